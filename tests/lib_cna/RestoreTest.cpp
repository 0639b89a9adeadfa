// The VLAN/team restore: the script found beside the install tree, run by
// full path with its one argument, its exit code as the reply, and one
// restore at a time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "CnaExports.h"
#include "ExportCall.hpp"
#include "LibLog.hpp"
#include "TempRoot.hpp"
#include "common/RorOvedeError.h"

namespace {

class Restore : public ::testing::Test {
protected:
    kvxtest::TempRoot root;
    // Members are initialised in declaration order, so root has to stand before install, and
    // install before program.
    std::string install = root.path() + "/X/";
    // Nothing creates this file: SetUp makes just the folder it would sit in, and
    // restoreVlanTeamFor gets the path as text to find the script from.
    std::string program = install + "rorovede/bin/nxmagent";

    void SetUp() override {
        libtest::captureLog(root.path());
        ASSERT_EQ(0, system(("mkdir -p '" + install + "rorovede/bin'").c_str()));
    }
    void TearDown() override { libtest::stopLog(); }
    void script(const std::string &body) {
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before run starts it.
        std::ofstream(install + "kvi_config.sh") << body;
    }
    // What restoreVlanTeamFor gave: the reply, or the error's code and message.
    libtest::Outcome run(const std::string &path) {
        libtest::Outcome out;
        try {
            out.reply = agt::restoreVlanTeamFor(path);
        } catch (const RorOvedeError &e) {
            out.code = e.code;
            out.message = e.message;
        }
        return out;
    }
};

// Exit codes 1 and 2 have an error text of their own; 3 and 255 are samples of codes without one,
// which raise no error but give a null reply instead of a status.
TEST_F(Restore, TheExitCodeBecomesTheReply) {
    const struct {
        int exitCode;
        int code;
        const char *message;
    } cases[] = {
        {0, 0, ""},
        {1, 2414, "All or some commands failed"},
        {2, 2414, "No saved configuration"},
        {3, 0, ""},
        {255, 0, ""},
    };
    for (const auto &c : cases) {
        script("exit " + std::to_string(c.exitCode) + "\n");
        const libtest::Outcome out = run(program);
        EXPECT_EQ(c.code, out.code) << c.exitCode;
        EXPECT_EQ(c.message, out.message) << c.exitCode;
        if (c.code == 0 && c.exitCode == 0) {
            EXPECT_EQ(0, out.reply["status"].asInt());
        } else if (c.code == 0) {
            EXPECT_TRUE(out.reply.isNull()) << c.exitCode;
        }
    }
    EXPECT_NE(std::string::npos, libtest::capturedLog(root.path()).find("Vlan/Teaming Restore failed: Got into default state"));
}

TEST_F(Restore, TheScriptRunsInTheInstallFolderWithItsOneArgument) {
    // The first redirect creates the file and the later ones append, so with one argument it holds
    // three lines: folder, argument, script path. A second argument would push the script path
    // down and leave a fourth line.
    script("pwd > seen; for a in \"$@\"; do echo \"$a\" >> seen; done; echo \"$0\" >> seen; exit 0\n");
    EXPECT_EQ(0, run(program).code);
    std::ifstream seen(install + "seen");
    std::string cwd, arg, self, more;
    std::getline(seen, cwd);
    std::getline(seen, arg);
    std::getline(seen, self);
    EXPECT_EQ(install, cwd + "/");
    EXPECT_EQ("/a:restore", arg);
    EXPECT_EQ(install + "kvi_config.sh", self);
    EXPECT_FALSE(std::getline(seen, more));
}

TEST_F(Restore, WithoutTheInstallTreeTheScriptCannotStart) {
    script("exit 0\n");
    // The script exists, but this path lies directly in the install folder instead of in
    // rorovede/bin below it, so the script is not found from it.
    const libtest::Outcome out = run(install + "nxmagent");
    EXPECT_EQ(2414, out.code);
    EXPECT_EQ("Unexpected Error Occurred.", out.message);
    EXPECT_TRUE(run("").reply.isNull()); // no program path: nothing run
}

TEST_F(Restore, ASecondRestoreIsRefusedWhileOneRuns) {
    // The script says it started, then waits (bounded) for the test's go.
    script("touch started; i=0; while [ ! -f go ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; exit 0\n");
    libtest::Outcome first;
    std::thread t([&] { first = run(program); });
    struct stat st;
    // Waits up to 2000 x 5 ms, about 10 s, while the script holds on for about 20 s, so the first
    // restore is still running when the second is tried.
    for (int i = 0; i < 2000 && stat((install + "started").c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const libtest::Outcome second = run(program);
    // Creating the file is enough to release the script. It must come after the second call, or
    // the first restore could end too early, and before join.
    std::ofstream(install + "go") << "";
    t.join();
    EXPECT_EQ(2414, second.code);
    EXPECT_EQ("Restore Already in Progress..", second.message);
    EXPECT_EQ(0, first.code);
    EXPECT_EQ(0, first.reply["status"].asInt());
    // Free again afterwards.
    EXPECT_EQ(0, run(program).code);
}

TEST(RestoreExport, TheTestProgramIsNoInstallTree) {
    kvxtest::TempRoot root;
    const libtest::Outcome out = libtest::callExport(OnRestoreVlanTeam, "null");
    EXPECT_EQ(2414, out.code);
    EXPECT_EQ("Unexpected Error Occurred.", out.message);
}

} // namespace
