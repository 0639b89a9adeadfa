// The support saves at the library's start and stop: temporary archives left
// by a crash go at start-up, and a stop does not wait for ever on a heartbeat
// save whose script hangs. Each case runs init_hba_lib and free_hba_lib in a
// child process of its own (start-up configures the process's logging).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "AgtLibInit.h"
#include "LibLog.hpp"
#include "TempRoot.hpp"
#include "platform/emu.hpp"
#include "platform/time.h"

namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(const std::string &path, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (access(path.c_str(), F_OK) != 0) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A process that is still there and not yet a zombie.
bool running(pid_t pid) {
    const std::string stat = kvxtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool gone(pid_t pid) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (running(pid) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !running(pid);
}

pid_t pidIn(const std::string &path) { return static_cast<pid_t>(atoi(kvxtest::readFile(path).c_str())); }

class SupportSaveStop : public ::testing::Test {
protected:
    void SetUp() override {
        libtest::writeLogConfig(root_.file("conf/log4j.properties"), "log/lib.log");
        mkdir(root_.file("log").c_str(), 0700);
    }
    void TearDown() override {
        // Whatever a failed case left running.
        for (const char *f : {"script.pid", "child.pid"})
            if (pid_t p = pidIn(root_.file(f)))
                kill(p, SIGKILL);
    }
    // Runs body in a child working in the state root; its exit status, or -1
    // when it had to be killed after limit.
    template <class Body> int inChild(Body body, std::chrono::seconds limit) {
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(root_.path().c_str()) != 0 || freopen("stdout.txt", "w", stdout) == nullptr)
                _exit(99);
            body();
            fflush(stdout);
            _exit(0);
        }
        const auto end = Clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
    }
    std::string out() const { return kvxtest::readFile(root_.file("stdout.txt")); }

    kvxtest::TempRoot root_;
};

TEST_F(SupportSaveStop, StaleTemporaryArchivesAreDeletedAtStartUp) {
    kvxtest::writeFile(root_.file("log/heartbeat_failure.zip.tmp.4242.1"), "left by a crash");
    kvxtest::writeFile(root_.file("log/heartbeat_failure.zip"), "kept");
    kvxtest::writeFile(root_.file("log/other.tmp.1"), "not an archive of ours");
    const int status = inChild(
        [] {
            plat::emu::loadHostJson(R"({"adapters": []})", "none.json");
            plat::emu::start();
            init_hba_lib();
            printf("stale %s\n", access("log/heartbeat_failure.zip.tmp.4242.1", F_OK) == 0 ? "kept" : "gone");
            free_hba_lib();
        },
        std::chrono::seconds(60));
    EXPECT_EQ(0, status) << out();
    EXPECT_NE(std::string::npos, out().find("stale gone\n")) << out();
    EXPECT_EQ("kept", kvxtest::readFile(root_.file("log/heartbeat_failure.zip")));
    EXPECT_EQ("not an archive of ours", kvxtest::readFile(root_.file("log/other.tmp.1")));
}

// The script of the heartbeat save never ends (a df on a dead network mount
// would look the same). The stop waits its bound (30 s, scaled to 300 ms
// here), ends the script and its children, leaves no archive, temporary or
// whole, and finishes.
TEST_F(SupportSaveStop, AStopEndsAHungHeartbeatSaveAfterItsBound) {
    kvxtest::writeFile(root_.file("kvx_supportsave.sh"), "mkdir -p \"$1\"; printf x > \"$1/x\"\n"
                                                         "echo $$ > script.pid\n"
                                                         "sleep 100000 &\n"
                                                         "echo $! > child.pid\nwait\n");
    const int status = inChild(
        [] {
            plat_time_set_scale(0.01);
            plat::emu::loadHostJson(plat::emu::defaultHostJson(), "default.json");
            plat::emu::start();
            init_hba_lib();
            plat::emu::Event e;
            e.category = 9;
            e.event = 2;
            plat::emu::injectEvent("10:00:00:0c:7e:a1:04:70", e);
            if (!waitFor("child.pid", std::chrono::seconds(30))) {
                printf("the script did not start\n");
                return;
            }
            // The save's temporary archive, as the writer names it.
            FILE *temp = fopen(("log/heartbeat_failure.zip.tmp." + std::to_string(getpid()) + ".9").c_str(), "w");
            if (temp)
                fclose(temp);
            const auto t0 = Clock::now();
            free_hba_lib();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
            printf("stopped after %lld ms\n", static_cast<long long>(ms));
        },
        std::chrono::seconds(60));
    ASSERT_NE(-1, status) << "the stop did not end\n" << out();
    EXPECT_EQ(0, status) << out();
    const std::string o = out();
    const size_t at = o.find("stopped after ");
    ASSERT_NE(std::string::npos, at) << o;
    const long ms = atol(o.c_str() + at + 14);
    EXPECT_GE(ms, 300) << "the stop waits its bound first";
    EXPECT_LT(ms, 20000) << o;
    EXPECT_TRUE(gone(pidIn(root_.file("script.pid")))) << "the script is ended";
    EXPECT_TRUE(gone(pidIn(root_.file("child.pid")))) << "and its children with it";
    EXPECT_EQ(std::string::npos, kvxtest::readFile(root_.file("log/lib.log")).find("Generated support save"));
    EXPECT_NE(0, access(root_.file("log/heartbeat_failure.zip").c_str(), F_OK));
    std::string listing = kvxtest::runCommand("ls -a " + root_.file("log"));
    EXPECT_EQ(std::string::npos, listing.find(".tmp.")) << listing;
}

} // namespace
