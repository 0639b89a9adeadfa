// init_hba_lib and free_hba_lib end to end on emulated hosts, each in a child
// process of its own (start-up configures the process's logging and may end
// the process), with the driver command log showing the order of the steps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "AgtLibEvent.h"
#include "AgtLibInit.h"
#include "KvxlHost.hpp"
#include "LibHost.hpp"
#include "LibLog.hpp"
#include "TempRoot.hpp"
#include "kvxl.h"
#include "platform/emu.hpp"

namespace {

using kvxltest::adapter;
using kvxltest::eth;
using kvxltest::fc;
using kvxltest::fcoe;
using kvxltest::host;
using libtest::iocInMode;

const std::string FC_ONLY =
    host({adapter("FC1", "0000:0a:00",
                  {iocInMode(0, 1, {fc(2, "20:00:00:00:C9:00:00:01")}), iocInMode(1, 1, {fc(3, "20:00:00:00:C9:00:00:02")})},
                  R"("kind": 1)")});
const std::string CNA =
    host({adapter("CNA1", "0000:0b:00",
                  {iocInMode(0, 2, {fcoe(4, "20:00:00:05:1E:00:01:01", "00:05:1E:00:01:01"), eth(0, "00:05:1E:00:01:02")}),
                   iocInMode(1, 2, {fcoe(5, "20:00:00:05:1E:00:02:01", "00:05:1E:00:02:01"), eth(1, "00:05:1E:00:02:02")})},
                  R"("cna": true, "kind": 2)")});

struct Outcome {
    int exitCode = -1;
    std::string out;      // standard output of the child
    std::string commands; // the driver command log
};

// In a child: the working folder is the state root with "conf/log4j.properties";
// start, stop twice, end with 0 (or whatever start-up ends the process with).
Outcome startAndStop(const kvxtest::TempRoot &root, const std::string &hostJson, const plat::emu::Fault *fault) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(root.path().c_str()) != 0 || freopen("stdout.txt", "w", stdout) == nullptr)
            _exit(99);
        plat::emu::loadHostJson(hostJson, "start.json");
        plat::emu::start();
        if (fault)
            plat::emu::armFault(*fault);
        plat::emu::setCommandLog(true);
        init_hba_lib();
        init_hba_lib(); // a second start changes nothing
        printf("threads=%u\n", kvxl_aen_thread_count());
        free_hba_lib();
        printf("after free\n");
        free_hba_lib(); // nothing more
        fflush(stdout);
        _exit(0);
    }
    Outcome o;
    int status = 0;
    waitpid(pid, &status, 0);
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
    o.out = kvxtest::readFile(root.file("stdout.txt"));
    o.commands = kvxtest::readFile(root.file("emu/commands.log"));
    return o;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(root_.file("conf").c_str(), 0700);
        mkdir(root_.file("log").c_str(), 0700);
        libtest::writeLogConfig(root_.file("conf/log4j.properties"), "log/lib.log");
    }
    kvxtest::TempRoot root_;
};

TEST_F(Startup, HostsStartAndStopInOrder) {
    const struct {
        const char *what;
        std::string host;
        unsigned ports; // port handles: one event thread, one replay request, one end of wait each
    } cases[] = {
        {"no adapters", R"({"adapters": []})", 0},
        {"FC only", FC_ONLY, 2},
        {"CNA", CNA, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(root_.file("emu/commands.log").c_str());
        ::unlink(root_.file("log/lib.log").c_str());
        Outcome o = startAndStop(root_, c.host, nullptr);
        EXPECT_EQ(0, o.exitCode) << o.out;
        EXPECT_NE(std::string::npos, o.out.find("\nAgent INIT is success\n")) << o.out;
        EXPECT_NE(std::string::npos, o.out.find("threads=" + std::to_string(c.ports) + "\n")) << o.out;
        EXPECT_EQ(1u, count(o.out, "Agent INIT is success")) << "the second start did nothing";

        // Replay (no wait) for every port before any event thread's wait and
        // before any end of a wait; one end of the wait per port. (A waiting
        // request is logged when it ends.)
        size_t lastReplay = 0, firstWait = SIZE_MAX, firstEnd = SIZE_MAX, replays = 0, ends = 0;
        std::vector<std::string> log = lines(o.commands);
        for (size_t i = 0; i < log.size(); ++i) {
            const std::string &l = log[i];
            if (l.find("\"0x0C7E1501\"") != std::string::npos && l.find("wait=0") != std::string::npos) {
                lastReplay = i;
                ++replays;
            }
            if (l.find("\"0x0C7E1501\"") != std::string::npos && l.find("wait=1") != std::string::npos)
                firstWait = std::min(firstWait, i);
            if (l.find("\"0x0C7E1502\"") != std::string::npos) {
                firstEnd = std::min(firstEnd, i);
                ++ends;
            }
        }
        EXPECT_EQ(c.ports, replays);
        EXPECT_EQ(c.ports, ends) << "stopped once";
        if (c.ports) {
            EXPECT_LT(lastReplay, firstWait);
            EXPECT_LT(lastReplay, firstEnd);
        }
        const std::string libLog = kvxtest::readFile(root_.file("log/lib.log"));
        EXPECT_NE(std::string::npos, libLog.find("TRACE AgtLibInit Agent INIT is success.")) << "configured from conf/";
        EXPECT_EQ(1u, count(libLog, "INFO AgtLibInit Before kvxl_aen_exit")) << "stopped once";
    }
}

TEST_F(Startup, DriverVersionMismatchEndsTheProcessWithItsStatus) {
    plat::emu::Fault f;
    f.kind = "fail-command";
    // Discovery reads each port's attributes once; the scan's read that
    // follows answers 70, so the scan finds no adapter.
    f.code = KVX_CMD_IOC_GET_ATTR;
    f.value = 2;
    f.count = 0;
    f.status = 70;
    setenv("KVX_EXIT_CODE_FILE", root_.file("exit_code").c_str(), 1);
    Outcome o = startAndStop(root_, FC_ONLY, &f);
    unsetenv("KVX_EXIT_CODE_FILE");
    EXPECT_EQ(70, o.exitCode) << o.out;
    EXPECT_EQ("70", kvxtest::readFile(root_.file("exit_code")));
    EXPECT_NE(std::string::npos, o.out.find(std::string("ERROR: kvxl_get_last_error returns 70 - ") +
                                            kvxl_status_text(70) + "\n\n"))
        << o.out;
    EXPECT_NE(std::string::npos, o.out.find("ERROR:agent_kvxl_init() failed..")) << o.out;
    EXPECT_EQ(std::string::npos, o.out.find("Agent INIT is success"));
}

} // namespace
