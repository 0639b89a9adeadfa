// The shipped support-save script (agent/dist/kvx_supportsave.sh) run by the
// library's two saves in an install folder laid out as the agent's, with
// planted links, secrets and a process that carries a password on its
// command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>

#include "AgtLibSupportSave.h"
#include "LibLog.hpp"
#include "TempRoot.hpp"

namespace {


// "name: first line" per member; with text, only the names of the members
// whose data holds it.
std::string zipped(const std::string &archive, const std::string &text = "") {
    kvxtest::writeFile("zipped.py", "import sys, zipfile\n"
                                    "z = zipfile.ZipFile(sys.argv[1])\n"
                                    "assert z.testzip() is None\n"
                                    "for i in z.infolist():\n"
                                    "    data = z.read(i)\n"
                                    "    if len(sys.argv) > 2:\n"
                                    "        if sys.argv[2].encode() in data: print(i.filename)\n"
                                    "    else: print(i.filename)\n");
    return kvxtest::runCommand("python3 zipped.py '" + archive + "'" + (text.empty() ? "" : " '" + text + "'"));
}

std::string member(const std::string &archive, const std::string &name) {
    return kvxtest::runCommand("python3 -c \"import sys, zipfile; sys.stdout.write(zipfile.ZipFile('" + archive + "').read('" + name +
               "').decode(errors='replace'))\"");
}

class ShippedScript : public ::testing::Test {
protected:
    void SetUp() override {
        libtest::captureLog(root_.path());
        kvxtest::writeFile("kvx_supportsave.sh", kvxtest::readFile(KVX_SHIPPED_SUPPORTSAVE_SCRIPT));
        kvxtest::writeFile("conf/orvex.conf", "Port 8080\nSSLKeyFile conf/tls/agent.crt\n");
        kvxtest::writeFile("conf/log4j.properties", "log4j.rootLogger=INFO");
        kvxtest::writeFile("conf/agent.passwd", "admin:SECRET-PASSWD");
        kvxtest::writeFile("conf/tls/agent.crt", "SECRET-KEY-BY-SETTING");
        kvxtest::writeFile("log/rorOvede.log", "agent log");
        kvxtest::writeFile("outside/shadow", "SECRET-OUTSIDE");
    }
    void TearDown() override { libtest::stopLog(); }

    kvxtest::TempRoot root_;
    kvxtest::WorkIn work_{root_.path()};
};

TEST_F(ShippedScript, CollectsRegularFilesOnlyAndNeverTheSecrets) {
    const std::string outside = root_.path() + "/outside/shadow";
    ASSERT_EQ(0, symlink(outside.c_str(), "log/innocent.log"));
    ASSERT_EQ(0, symlink("../conf/agent.passwd", "log/pw.log"));
    ASSERT_EQ(0, symlink("../outside", "log/folder"));
    ASSERT_EQ(0, link("conf/agent.passwd", "log/hard.log"));
    ASSERT_EQ(0, link("conf/tls/agent.crt", "log/cert.log"));
    ::unlink("conf/nxm_vport.dat");
    ASSERT_EQ(0, symlink(outside.c_str(), "conf/nxm_vport.dat"));
    kvxtest::writeFile("log/agent.passwd", "admin:SECRET-PASSWD");
    kvxtest::writeFile("log/agent.passwd.tmp.12.1", "admin:SECRET-PASSWD");
    kvxtest::writeFile("log/server.key", "SECRET-KEY");
    kvxtest::writeFile("log/agent-key.pem", "SECRET-KEY");
    kvxtest::writeFile("log/heartbeat_failure.zip.tmp.4242.1", "SECRET-HALF-ARCHIVE");
    ASSERT_EQ(0, create_support_save_file("ss.zip"));
    const std::string names = zipped("ss.zip");
    EXPECT_NE(std::string::npos, names.find("kvx_ss_out/rorovedelog/rorOvede.log\n")) << names;
    EXPECT_NE(std::string::npos, names.find("kvx_ss_out/conf/orvex.conf\n")) << names;
    EXPECT_EQ("", zipped("ss.zip", "SECRET")) << names;
    for (const char *name : {"innocent.log", "pw.log", "hard.log", "cert.log", "agent.passwd", "server.key",
                             "agent-key.pem", ".tmp.", "nxm_vport.dat"})
        EXPECT_EQ(std::string::npos, names.find(name)) << name << "\n" << names;
}

// A download made with a password on its command line (wget --password=...)
// is running while the save is taken: the process list names it, without
// its arguments.
TEST_F(ShippedScript, TheProcessListCarriesNamesIdsAndTimesWithoutArguments) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A group of its own, ended whole below; no descriptor of the test's.
        if (setpgid(0, 0) != 0 || !freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(127);
        execl("/bin/sh", "sh", "-c", "sleep 600; :", "download", "--password=SECRET-ARGUMENT",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // Started once its command line is in place.
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    for (int i = 0; i < 2000 && kvxtest::readFile(cmdline).find("SECRET") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string name = kvxtest::readFile("/proc/" + std::to_string(pid) + "/comm");
    name = name.substr(0, name.find('\n'));
    const int saved = create_support_save_file("ss.zip");
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(0, saved);
    EXPECT_EQ("", zipped("ss.zip", "SECRET")) << zipped("ss.zip");
    const std::string processes = member("ss.zip", "kvx_ss_out/system/processes.txt");
    bool listed = false;
    for (size_t at = processes.find(std::to_string(pid)); at != std::string::npos;
         at = processes.find(std::to_string(pid), at + 1)) {
        const size_t end = processes.find('\n', at);
        listed = listed || processes.substr(at, end - at).find(" " + name) != std::string::npos;
    }
    EXPECT_TRUE(listed) << "the process is listed by id and name (" << pid << " " << name << ")\n" << processes;
}

// Every heartbeat run takes log/ with it; the archive of the previous run,
// which lies there, is not taken, so the archive does not grow.
// The member names of an archive, one per line ("name: first line" cut).
std::string memberNames(const std::string &listing) {
    std::istringstream lines(listing);
    std::string names, line;
    while (std::getline(lines, line))
        names += line.substr(0, line.find(": ")) + "\n";
    return names;
}

TEST_F(ShippedScript, HeartbeatArchivesDoNotNest) {
    std::string first;
    for (int save = 0; save < 3; ++save) {
        ASSERT_EQ(0, create_ss_after_heartbeat_failure());
        const std::string names = memberNames(zipped("log/heartbeat_failure.zip"));
        EXPECT_NE(std::string::npos, names.find("rorOvede.log")) << names;
        EXPECT_EQ(std::string::npos, names.find("heartbeat_failure.zip")) << "save " << save << "\n" << names;
        // Every save holds the same files (their contents, such as the
        // process list, may differ): nothing of an earlier save comes in.
        if (save == 0)
            first = names;
        EXPECT_EQ(first, names) << "save " << save;
        struct utimbuf t;
        t.actime = t.modtime = time(nullptr) - 301;
        utime("log/heartbeat_failure.zip", &t);
    }
    // The on-request save captures it (and then deletes it).
    ASSERT_EQ(0, create_support_save_file("ss.zip"));
    EXPECT_NE(std::string::npos, zipped("ss.zip").find("kvx_ss_out/rorovedelog/heartbeat_failure.zip\n"));
    EXPECT_NE(0, access("log/heartbeat_failure.zip", F_OK));
}

} // namespace
