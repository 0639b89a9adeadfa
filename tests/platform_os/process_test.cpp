// Process creation: argv passed as given (no shell), working folder, output
// redirection and capture, exit codes including the full 32-bit one.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.hpp"
#include "platform/mutex.h"
#include "platform/process.h"

// Starts the helper program in two ways and compares what it did with what was asked. run() waits
// for the end and captures the output in memory, while spawnAndWait() takes a filled request,
// which may redirect to files, and returns the exit code. Both take a null-terminated array of
// borrowed pointers, so the strings behind it must stay in place until the child has started. The
// environment is needed here to hand a child an extended copy of it.
extern char **environ;

namespace {

class PlatProcess : public ::testing::Test {
protected:
    std::string child = kvxtest::binPath("kvx_platos_child");

    // ptrs points into the strings of words, so words must not change once built, and a copy of
    // this struct would still point into the original.
    struct Argv {
        std::vector<std::string> words;
        std::vector<char *> ptrs;
        Argv(std::initializer_list<std::string> w) : words(w) {
            for (auto &s : words)
                ptrs.push_back(s.data());
            // The null marks the end of the list, as exec expects.
            ptrs.push_back(nullptr);
        }
        char *const *get() { return ptrs.data(); }
    };

    // Runs the helper with the given arguments; returns its output.
    std::string run(std::initializer_list<std::string> args, uint32_t *code, const char *cwd = nullptr,
                    size_t max = 4096) {
        // The program's own path goes first, as argv[0]; the helper reads its mode from argv[1].
        std::vector<std::string> words{child};
        words.insert(words.end(), args);
        std::vector<char *> ptrs;
        // Taken after the insert, since growing the vector may move the strings.
        for (auto &s : words)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
        // max includes the terminator: 64 keeps at most 63 characters.
        std::vector<char> out(max);
        uint32_t rc = plat_process_run(child.c_str(), ptrs.data(), cwd, out.data(), max, code);
        // rc tells whether the program could be started and run; its exit code comes back
        // separately through code.
        EXPECT_EQ(rc, 0u);
        return out.data();
    }

    uint32_t spawnAndWait(plat_spawn_s &request) {
        plat_handle h = plat_process_spawn(&request);
        EXPECT_NE(h, PLAT_INVALID_HANDLE);
        // A value no case expects, so a wait that leaves code unset shows up.
        uint32_t code = 0xDEAD;
        EXPECT_EQ(plat_process_wait(h, PLAT_INFINITE, &code), (uint32_t)PLAT_WAIT_OBJECT_0);
        plat_close_handle(h);
        return code;
    }

    kvxtest::TempRoot root;
};

TEST_F(PlatProcess, ArgumentsReachTheProgramUntouched) {
    uint32_t code = 99;
    // A shell would split, unquote or expand these words. The last one is empty and must still
    // arrive, as a pair of brackets with nothing between them.
    std::string out = run({"args", "two words", "it's \"quoted\"", "a;rm -rf x", "$(id) `id` *", ""}, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(out, "[two words]\n[it's \"quoted\"]\n[a;rm -rf x]\n[$(id) `id` *]\n[]\n");
}

TEST_F(PlatProcess, RunReportsMissingProgramAndBoundsCapture) {
    Argv argv{"/nonexistent/program"};
    char out[16];
    uint32_t code = 0;
    // The error is the return value here, and out must still be left as a valid string.
    EXPECT_EQ(plat_process_run("/nonexistent/program", argv.get(), nullptr, out, sizeof out, &code),
              (uint32_t)PLAT_ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(out, "");

    // 100 kB of output into 64 bytes: kept, terminated, and the child is not
    // left blocked on a full pipe.
    std::string kept = run({"bulk", "1000"}, &code, nullptr, 64);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(kept.size(), 63u);

    EXPECT_EQ(run({"streams"}, &code), "to stdout\nto stderr\n");
}

TEST_F(PlatProcess, ExitCodes) {
    struct Case {
        std::vector<std::string> args;
        uint32_t expected;
    } cases[] = {
        {{"exit", "0"}, 0},
        {{"exit", "3"}, 3},
        {{"exit", "255"}, 255},
        {{"kill", "9"}, 0xC0000009u},
        {{"kill", "15"}, 0xC000000Fu},
    };
    // An ordinary exit comes back as it is. A death by signal comes back as 0xC0000000 plus the
    // signal number, so 15 gives 0xC000000F and cannot be mistaken for an exit code of 0 to 255.
    for (auto &c : cases) {
        std::vector<char *> argv{child.data()};
        for (auto &a : c.args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        plat_spawn_s request{};
        request.path = child.c_str();
        request.argv = argv.data();
        EXPECT_EQ(spawnAndWait(request), c.expected) << c.args[0] << " " << c.args[1];
    }
}

TEST_F(PlatProcess, WorkingFolderAndRedirectedOutput) {
    std::string out = root.file("out.txt");
    Argv cwdArgs{child, "cwd"};
    // One request serves all the steps below; fields not set again keep their value from the step
    // before.
    plat_spawn_s request{};
    request.path = child.c_str();
    request.argv = cwdArgs.get();
    request.cwd = root.path().c_str();
    request.stdoutFile = out.c_str();
    EXPECT_EQ(spawnAndWait(request), 0u);
    // getcwd gives the resolved path, so this holds only while root.path() contains no symbolic
    // links.
    EXPECT_EQ(kvxtest::readFile(out), root.path() + "\n");

    // Append keeps what was there; both streams into one file.
    Argv streams{child, "streams"};
    request.argv = streams.get();
    request.stderrFile = out.c_str();
    request.appendOutput = 1;
    // The helper flushes stdout before it writes to stderr, which fixes the order of the two
    // lines.
    EXPECT_EQ(spawnAndWait(request), 0u);
    EXPECT_EQ(kvxtest::readFile(out), root.path() + "\nto stdout\nto stderr\n");

    // Without append the file starts over; stderr to a file of its own.
    std::string err = root.file("err.txt");
    request.stderrFile = err.c_str();
    request.appendOutput = 0;
    EXPECT_EQ(spawnAndWait(request), 0u);
    EXPECT_EQ(kvxtest::readFile(out), "to stdout\n");
    EXPECT_EQ(kvxtest::readFile(err), "to stderr\n");

    // A bad folder must fail the spawn itself, not show up later as the exit code of a child.
    request.cwd = "/nonexistent/folder";
    EXPECT_EQ(plat_process_spawn(&request), PLAT_INVALID_HANDLE);
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatProcess, WaitTimesOutOnScaledTime) {
    Argv argv{child, "sleep", "300"};
    plat_spawn_s request{};
    request.path = child.c_str();
    request.argv = argv.get();
    plat_handle h = plat_process_spawn(&request);
    ASSERT_NE(h, PLAT_INVALID_HANDLE);
    uint32_t code = 0;
    // The child sleeps 300 ms of real time, so without the scaling this wait of 1000 ms would see
    // it finish.
    EXPECT_EQ(plat_process_wait(h, 1000, &code), (uint32_t)PLAT_WAIT_TIMEOUT); // 10 ms at the test scale
    EXPECT_EQ(plat_process_wait(h, PLAT_INFINITE, &code), (uint32_t)PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(code, 7u);
    // A finished process can be waited for again.
    EXPECT_EQ(plat_process_wait(h, 0, &code), (uint32_t)PLAT_WAIT_OBJECT_0);
    EXPECT_TRUE(plat_close_handle(h));
    // Once the handle is closed, even a finished process can no longer be asked about.
    EXPECT_EQ(plat_process_wait(h, 0, &code), (uint32_t)PLAT_WAIT_FAILED);
}

TEST_F(PlatProcess, FullExitCodeGoesToTheExitCodeFile) {
    std::string file = root.file("exitcode");
    std::vector<std::string> env;
    // Copies the whole environment so the child keeps what the parent has, with one entry added.
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back("KVX_EXIT_CODE_FILE=" + file);
    std::vector<char *> envp;
    // Collected after the last push_back, which could have moved the strings.
    for (auto &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    Argv argv{child, "exit32", "0xC0000005"};
    plat_spawn_s request{};
    request.path = child.c_str();
    request.argv = argv.get();
    request.envp = envp.data();
    // An exit status has 8 bits, so 0xC0000005 shrinks to 0x05.
    EXPECT_EQ(spawnAndWait(request), 0x05u); // what Linux keeps
    // 0xC0000005 written in decimal, without a newline.
    EXPECT_EQ(kvxtest::readFile(file), "3221225477");
}

} // namespace
