// Event delivery stops for good however quickly it is stopped after it was
// started: many start/stop cycles in several processes at once, each with a
// deadline, so a port thread that waits for ever shows as a failure instead
// of a hung test run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "KvxlHost.hpp"
#include "TempRoot.hpp"
#include "kvxl_aen.h"
#include "platform/emu.hpp"
#include "platform/time.h"

namespace {

using kvxltest::adapter;
using kvxltest::eth;
using kvxltest::fc;
using kvxltest::fcoe;
using kvxltest::host;
using kvxltest::ioc;

constexpr int kProcesses = 6;
constexpr int kCycles = 40;

// One process's share: its own state root and host, then the cycles. The
// pauses between thread starts and end-the-wait requests are nearly zero, so
// threads often open their handles after the stop has begun.
[[noreturn]] void cycles(int seed) {
    int failed = 0;
    {
        kvxtest::TempRoot root;
        plat_time_set_scale(0.0001);
        plat::emu::loadHostJson(
            host({adapter("SER1", "0000:0a:00", {ioc(0, 0, {fc(2, "20:00:00:00:C9:00:00:01")}),
                                                 ioc(1, 1, {fc(3, "20:00:00:00:C9:00:00:02")})}),
                  adapter("SER2", "0000:0b:00", {ioc(0, 0, {fcoe(4, "20:00:00:05:1E:00:01:01", "00:05:1E:00:01:01"),
                                                            eth(0, "00:05:1E:00:01:02")})},
                          "\"cna\": true, \"kind\": 2")}),
            "stress.json");
        plat::emu::start();
        if (kvxl_libinit(1) != KVX_STATUS_OK || kvxl_adapter_scan() != 2)
            failed = 1;
        for (int i = 0; i < kCycles && !failed; ++i) {
            if (kvxl_aen_init() != KVX_STATUS_OK)
                failed = 2;
            // Some cycles stop at once, some after a moment.
            if ((i + seed) % 3 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200 * ((i + seed) % 5)));
            kvxl_aen_exit();
        }
        kvxl_libexit();
        plat::emu::reset();
    }
    _exit(failed);
}

TEST(EventStopStress, ManyStartStopCyclesInParallelProcessesAllEnd) {
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            cycles(p);
        children.push_back(pid);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int hung = 0;
    for (pid_t pid : children) {
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ++hung;
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status)) << "child " << pid << " status " << status;
        EXPECT_EQ(0, WEXITSTATUS(status)) << "child " << pid;
    }
    EXPECT_EQ(0, hung) << "processes whose event threads never stopped";
}

} // namespace
