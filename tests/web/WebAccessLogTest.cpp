// The access log when a roll goes wrong: a new file that cannot be opened
// (descriptors short), a folder that refuses the move, a file that can be
// neither moved nor emptied. Lines go on where they can, the bound on the
// disk holds, each trouble and its end are printed once, and a failed step
// is tried again at most once a second, not for every line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TempRoot.hpp"
#include "platform/time.h"
#include "web/WebServer.hpp"

namespace {

const size_t kLine = 1024;            // with its line end
const size_t kPerFile = (1u << 20) / kLine;  // lines that fill a file of 1 MiB

// A server with an access log of 1 MiB files in a fresh folder, and the
// time scale set for the test (given back afterwards).
struct LogFixture : ::testing::Test {
    kvxtest::TempRoot root;
    WebServer server;
    double savedScale = plat_time_scale();
    size_t written = 0;

    void SetUp() override {
        WebServer::create(&server, "HTTPServer", 0, root.path().c_str(), nullptr, "127.0.0.1");
        server.logMaxSize = 1;
    }
    void TearDown() override {
        WebServer::free(&server);
        plat_time_set_scale(savedScale);
    }
    void open(uint32_t backups) {
        server.logBackups = backups;
        ASSERT_EQ(WebServer::openLog(&server, root.file("access.log").c_str()), 1);
    }
    // Lines of kLine bytes, numbered from 0 over the whole test.
    void lines(size_t count) {
        char line[kLine + 16];
        const std::string filler(kLine - 10, 'x');
        for (size_t i = 0; i < count; ++i, ++written) {
            snprintf(line, sizeof line, "%08zu %s", written, filler.c_str());
            WebServer::logLine(&server, line);
        }
    }
    // The printed messages of `count` lines.
    std::string linesPrinting(size_t count) {
        testing::internal::CaptureStdout();
        lines(count);
        return testing::internal::GetCapturedStdout();
    }
    std::string file(const std::string &name) { return kvxtest::readFile(root.file(name)); }
    bool exists(const std::string &name) { return access(root.file(name).c_str(), F_OK) == 0; }
};

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// No descriptor can be opened while it lives: the soft limit is set to the
// lowest free descriptor number.
class DescriptorsShort {
public:
    DescriptorsShort() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int lowest = dup(0);
        close(lowest);
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &low);
    }
    ~DescriptorsShort() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_;
};

TEST_F(LogFixture, ANewFileThatCannotBeOpenedLeavesLinesInTheHeldOneUntilItCanBe) {
    plat_time_set_scale(0.01);  // the retry a second after comes after 10 ms
    open(2);
    lines(kPerFile);
    testing::internal::CaptureStdout();  // opens its file while it can
    {
        DescriptorsShort limit;
        // The roll moves the full file to access.log.1; the new one cannot
        // be opened, so lines go on to the file just moved, and so on for
        // every later line until the open works.
        lines(10);
        plat_sleep_ms(1500);
        lines(10);
    }
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(printed, "Can't open log file '" + root.file("access.log") + "'"), 1u) << printed;
    EXPECT_FALSE(exists("access.log"));
    EXPECT_EQ(file("access.log.1").size(), (kPerFile + 20) * kLine);
    // Descriptors are back: the next line after a second opens the file again.
    plat_sleep_ms(1500);
    printed = linesPrinting(3);
    EXPECT_EQ(occurrences(printed, "Log file '" + root.file("access.log") + "' is open again"), 1u) << printed;
    EXPECT_EQ(file("access.log").substr(0, 9), "00001044 ");
    EXPECT_EQ(file("access.log").size(), 3 * kLine);
    EXPECT_EQ(file("access.log.1").size(), (kPerFile + 20) * kLine);
    // The roll after it is an ordinary one: the held file moves up.
    lines(kPerFile);
    EXPECT_EQ(file("access.log.2").size(), (kPerFile + 20) * kLine);
    EXPECT_EQ(file("access.log.1").size(), kPerFile * kLine);
}

TEST_F(LogFixture, WhileTheNewFileCannotBeOpenedTheHeldOneStopsAtTwiceTheMaximum) {
    plat_time_set_scale(1000);  // no retry within the test
    open(1);
    lines(kPerFile);
    {
        DescriptorsShort limit;
        lines(2 * kPerFile);
    }
    EXPECT_EQ(file("access.log.1").size(), 2 * kPerFile * kLine);
    EXPECT_FALSE(exists("access.log"));
}

TEST_F(LogFixture, AFolderThatRefusesTheMoveEmptiesTheFileAtEachRollSayingSoOnce) {
    // A non-empty folder where the old file should go cannot be replaced by
    // it, whoever runs the test.
    kvxtest::writeFile(root.file("access.log.1/keep"), "");
    open(1);
    lines(kPerFile);
    const std::string printed = linesPrinting(2 * kPerFile + 5);
    EXPECT_EQ(occurrences(printed, "Can't roll over log file '" + root.file("access.log") + "'"), 1u) << printed;
    EXPECT_EQ(file("access.log").size(), 5 * kLine);
    EXPECT_EQ(file("access.log").substr(0, 9), "00003072 ");
}

// An append-only file can be neither moved nor emptied (by root too).
class AppendOnly {
public:
    explicit AppendOnly(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY)) {
        int flags = 0;
        set_ = fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
               (flags |= FS_APPEND_FL, ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
    }
    ~AppendOnly() { clear(); }
    bool set() const { return set_; }
    void clear() {
        int flags = 0;
        if (set_ && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_APPEND_FL;
            ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        set_ = false;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool set_ = false;
};

TEST_F(LogFixture, AFileThatCanBeNeitherMovedNorEmptiedDropsLinesAndIsRolledAgainAfterASecond) {
    plat_time_set_scale(1000);  // no retry until the scale changes again
    open(2);
    lines(kPerFile);
    AppendOnly locked(root.file("access.log"));
    if (!locked.set())
        GTEST_SKIP() << "this file system or user cannot make a file append-only";
    std::string printed = linesPrinting(1);
    // An old file put in place now would move up at each try of the roll.
    kvxtest::writeFile(root.file("access.log.1"), "old\n");
    printed += linesPrinting(100);
    EXPECT_EQ(occurrences(printed, "Can't roll over or empty log file '" + root.file("access.log") + "'"), 1u)
        << printed;
    EXPECT_EQ(file("access.log").size(), kPerFile * kLine);
    EXPECT_EQ(file("access.log.1"), "old\n");
    EXPECT_FALSE(exists("access.log.2"));
    // Once the file can move, the next line after the retry time rolls it.
    locked.clear();
    plat_time_set_scale(0.01);
    plat_sleep_ms(1500);
    printed = linesPrinting(1);
    EXPECT_EQ(occurrences(printed, "Log file '" + root.file("access.log") + "' rolls over again"), 1u) << printed;
    EXPECT_EQ(file("access.log.1").size(), kPerFile * kLine);
    EXPECT_EQ(file("access.log.2"), "old\n");
    EXPECT_EQ(file("access.log").size(), kLine);
}

} // namespace
