// The shared whole-file reader: only "no such file" means absent; every
// other failure of the open or of a read, real or injected, and a path that
// names no regular file, is a failure and leaves the caller's content as it
// was. A FIFO fails at once: the reader never waits for a writer. A file
// longer than the caller's limit fails too (EFBIG), also when its size did
// not say so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Fifo.hpp"
#include "TempRoot.hpp"
#include "common/FileIo.h"

namespace {

const char *outcomeName(ReadOutcome o) {
    switch (o) {
    case ReadOutcome::Done:
        return "Done";
    case ReadOutcome::Absent:
        return "Absent";
    case ReadOutcome::Failed:
        return "Failed";
    }
    return "?";
}

// One read of "0123456789" against what it should give: the content on
// success; on failure the reason, and the caller's content left alone.
void expectOutcome(const char *name, ReadOutcome want, int wantError, ReadOutcome got, int error,
                   const std::string &content) {
    EXPECT_STREQ(outcomeName(want), outcomeName(got)) << name;
    if (want == ReadOutcome::Done) {
        EXPECT_EQ("0123456789", content) << name;
    } else {
        EXPECT_EQ(wantError, error) << name << ": " << strerror(error);
        EXPECT_EQ("kept", content) << name;
    }
}

struct Case {
    const char *name;
    std::string path;
    const char *fault; // KVX_READ_FAULT, or nullptr
    ReadOutcome outcome;
    int error;
    size_t limit = SIZE_MAX;  // the most bytes the caller takes
};

// Reads each case's path ten bytes long ("0123456789") and checks the outcome,
// errno, and that a failure left the content alone and the file as it was.
// Each read must return at once; one that waits on a FIFO fails the case.
void expectOutcomes(const std::string &file, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        if (c.fault)
            setenv("KVX_READ_FAULT", c.fault, 1);
        std::string content = "kept";
        ReadOutcome got = ReadOutcome::Done;
        int error = 0;
        EXPECT_TRUE(kvxtest::returnsWithin(std::chrono::seconds(10), c.path, [&] {
            errno = 0;
            got = readFileContent(c.path, content, c.limit);
            error = errno;
        })) << c.name << ": the read waited";
        unsetenv("KVX_READ_FAULT");
        expectOutcome(c.name, c.outcome, c.error, got, error, content);
    }
    EXPECT_EQ("0123456789", kvxtest::readFile(file));
}

TEST(ReadFileContent, OnlyANoSuchFileIsAbsentAndAFailureKeepsTheContent) {
    kvxtest::TempRoot root;
    const std::string file = root.file("data.txt");
    kvxtest::writeFile(file, "0123456789");
    mkdir(root.file("folder").c_str(), 0700);
    const std::string fifo = root.file("fifo");
    kvxtest::makeFifo(fifo);
    const std::string loop = root.file("loop");
    ASSERT_EQ(0, symlink(loop.c_str(), loop.c_str()));
    expectOutcomes(file, {
        {"a file", file, nullptr, ReadOutcome::Done, 0},
        {"no file", root.file("none.txt"), nullptr, ReadOutcome::Absent, ENOENT},
        {"no folder on the path", root.file("none/data.txt"), nullptr, ReadOutcome::Absent, ENOENT},
        {"a folder", root.file("folder"), nullptr, ReadOutcome::Failed, EISDIR},
        {"a file below a file", file + "/x", nullptr, ReadOutcome::Failed, ENOTDIR},
        {"a link to itself", loop, nullptr, ReadOutcome::Failed, ELOOP},
        {"a FIFO without a writer", fifo, nullptr, ReadOutcome::Failed, EINVAL},
        {"a device", "/dev/null", nullptr, ReadOutcome::Failed, EINVAL},
        {"a file as long as the limit", file, nullptr, ReadOutcome::Done, 0, 10},
        {"a file a byte over the limit", file, nullptr, ReadOutcome::Failed, EFBIG, 9},
        // Its size says 0 bytes: the limit stops the read itself.
        {"a file that yields more than its size said", "/proc/self/maps", nullptr, ReadOutcome::Failed, EFBIG, 16},
    });
    EXPECT_TRUE(kvxtest::isFifo(fifo)) << "the FIFO stays";
    struct stat st;
    EXPECT_TRUE(stat(root.file("folder").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "the folder stays";
}

// The reader of a file named at start-up takes a pipe too, bounded, and
// still nothing else that is no regular file.
TEST(ReadFileOrPipe, TakesAPipeBoundedAndNothingElseButAFile) {
    kvxtest::TempRoot root;
    const std::string file = root.file("data.txt");
    kvxtest::writeFile(file, "0123456789");
    mkdir(root.file("folder").c_str(), 0700);
    int ends[2];
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
    ASSERT_EQ(10, write(ends[1], "0123456789", 10));
    close(ends[1]);
    const std::string pipe = "/dev/fd/" + std::to_string(ends[0]);
    struct {
        const char *name;
        std::string path;
        size_t limit;
        ReadOutcome outcome;
        int error;
    } cases[] = {
        {"a file at the bound", file, 10, ReadOutcome::Done, 0},
        {"a file past the bound", file, 9, ReadOutcome::Failed, EFBIG},
        {"a pipe past the bound", pipe, 9, ReadOutcome::Failed, EFBIG},
        {"no file", root.file("none.txt"), 10, ReadOutcome::Absent, ENOENT},
        {"a folder", root.file("folder"), 10, ReadOutcome::Failed, EISDIR},
        {"a device", "/dev/null", 10, ReadOutcome::Failed, EINVAL},
    };
    for (const auto &c : cases) {
        std::string content = "kept";
        const ReadOutcome got = readFileOrPipe(c.path, content, c.limit);
        const int error = errno;
        expectOutcome(c.name, c.outcome, c.error, got, error, content);
    }
    close(ends[0]);
    // The pipe's bytes, read to the end its writer's close makes.
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
    ASSERT_EQ(10, write(ends[1], "0123456789", 10));
    close(ends[1]);
    std::string content;
    EXPECT_STREQ("Done", outcomeName(readFileOrPipe("/dev/fd/" + std::to_string(ends[0]), content, 10)));
    EXPECT_EQ("0123456789", content);
    close(ends[0]);
}

#ifdef KVX_READ_FAULTS
// A file that yields fewer bytes than it held when opened was cut while being
// read ("0:<bytes>" ends it there): that is a failed read (EIO), never the
// shorter file.
TEST(ReadFileContent, InjectedFaultsFailTheReadAndKeepTheContent) {
    kvxtest::TempRoot root;
    const std::string file = root.file("data.txt");
    kvxtest::writeFile(file, "0123456789");
    expectOutcomes(file, {
        {"open EMFILE", file, "24:-:data.txt", ReadOutcome::Failed, EMFILE},
        {"open EACCES", file, "13:-:data.txt", ReadOutcome::Failed, EACCES},
        {"open ENOENT", file, "2:-:data.txt", ReadOutcome::Absent, ENOENT},
        {"read EIO after 4 bytes", file, "5:4:data.txt", ReadOutcome::Failed, EIO},
        {"read EIO at the start", file, "5:0:data.txt", ReadOutcome::Failed, EIO},
        {"the file ends after 4 of its 10 bytes", file, "0:4:data.txt", ReadOutcome::Failed, EIO},
        {"the file ends before its first byte", file, "0:0:data.txt", ReadOutcome::Failed, EIO},
        {"the file ends after all its bytes", file, "0:10:data.txt", ReadOutcome::Done, 0},
        {"a fault on another file", file, "5:0:other.txt", ReadOutcome::Done, 0},
    });
}
#endif

} // namespace
