// The zip writer and the two support saves, with the archives opened by
// Python's zipfile and checked by `unzip -t`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgtLibEvent.h"
#include "AgtLibInit.h"
#include "AgtLibSupportSave.h"
#include "AgtLibZip.h"
#include "LibHost.hpp"
#include "LibLog.hpp"
#include "ReadFault.hpp"
#include "TempRoot.hpp"
#include "kvxl.h"
#include "platform/emu.hpp"

namespace {


// "name size yyyy-mm-dd-hh-mm-ss sha" per member, in archive order, as
// Python's zipfile reads it (it also checks every member's CRC).
std::string members(const std::string &archive) {
    // The script goes into the working folder, so a caller must already be inside its state root.
    // Each line ends with the compression method, which zipfile reports as 8 for deflate. If
    // testzip finds a bad member, the assert stops the script before it lists anything, so a
    // comparison with the expected entries fails.
    kvxtest::writeFile("list_zip.py", "import sys, zipfile, hashlib\n"
                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                      "assert z.testzip() is None\n"
                                      "for i in z.infolist():\n"
                                      "    d = '-'.join('%02d' % x for x in i.date_time)\n"
                                      "    h = hashlib.sha1(z.read(i)).hexdigest()[:8]\n"
                                      "    print(i.filename, i.file_size, d, h, i.compress_type)\n");
    // The name stands in single quotes for the shell, so it may hold spaces but no single quote.
    return kvxtest::runCommand("python3 list_zip.py '" + archive + "'");
}

// Names of the members whose data holds text (one per line).
std::string membersHolding(const std::string &archive, const std::string &text) {
    // The search runs over each member's unpacked bytes. Looking for the text in the archive file
    // itself would miss it, because deflated data no longer holds it in plain form. An archive
    // where no member matches gives an empty string, which is what the secrecy checks compare
    // with.
    kvxtest::writeFile("grep_zip.py", "import sys, zipfile\n"
                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                      "for i in z.infolist():\n"
                                      "    if sys.argv[2].encode() in z.read(i):\n"
                                      "        print(i.filename)\n");
    return kvxtest::runCommand("python3 grep_zip.py '" + archive + "' '" + text + "'");
}

// First eight hex digits of the SHA-1 of content, the same cut that members() prints. The content
// travels through the file sha_in and not on the command line, so quotes or binary bytes need no
// escaping; each call overwrites that file.
std::string sha8(const std::string &content) {
    kvxtest::writeFile("sha_in", content);
    std::string out = kvxtest::runCommand("python3 -c \"import hashlib;print(hashlib.sha1(open('sha_in','rb').read()).hexdigest()[:8])\"");
    // Cuts off the newline that print adds after the eight digits.
    return out.substr(0, 8);
}

// Modification time of path in the form members() prints. The zip format keeps local time without
// a zone, hence localtime_r and not gmtime_r.
std::string dosDate(const std::string &path) {
    struct stat st;
    stat(path.c_str(), &st);
    struct tm t;
    time_t w = st.st_mtime;
    localtime_r(&w, &t);
    char buf[96];
    // Zip times have a resolution of two seconds, so the seconds are rounded down to an even
    // number: 37 / 2 * 2 gives 36, and 36 stays 36. Without this, files written in an odd second
    // would fail the comparison.
    snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec / 2 * 2);
    return buf;
}

// Builds the line members() should print for one file: entry("x", "x", "new") gives "x 3 <time>
// <sha> 8" and a newline. The time is read from path at the moment of the call, so the file must
// still exist and must not have been touched since it was packed. The closing 8 expects deflate
// even for an empty file.
std::string entry(const std::string &name, const std::string &path, const std::string &content) {
    return name + " " + std::to_string(content.size()) + " " + dosDate(path) + " " + sha8(content) + " 8\n";
}

// Moves the access and modification times back by seconds from now. A negative value puts them in
// the future, which the heartbeat test uses for a clock that was set back.
void setAge(const std::string &path, int seconds) {
    struct utimbuf t;
    t.actime = t.modtime = time(nullptr) - seconds;
    utime(path.c_str(), &t);
}

// Runs in a fresh state root that is also the install folder.
class SupportSave : public ::testing::Test {
protected:
    // The relative folder names work because the members root_ and work_ are constructed before
    // SetUp runs, so the process is already in the state root.
    void SetUp() override {
        libtest::captureLog(root_.path());
        mkdir("log", 0700);
        mkdir("conf", 0700);
    }
    // Runs before the fixture's members are destroyed, so logging ends while root_ still exists.
    void TearDown() override { libtest::stopLog(); }
    // A script that writes the given files below its output folder.
    void script(const std::vector<std::pair<std::string, std::string>> &files) {
        // The save passes its output folder as the script's first argument. The script creates it
        // itself, so a test without a script has no output at all.
        std::string s = "out=\"$1\"\nmkdir -p \"$out\"\n";
        for (const auto &f : files) {
            // A name with a folder part needs that folder first: "rorovedelog/rorOvede.log" adds a
            // mkdir for rorovedelog, while "a.txt" adds none.
            const size_t slash = f.first.rfind('/');
            if (slash != std::string::npos)
                s += "mkdir -p \"$out/" + f.first.substr(0, slash) + "\"\n";
            // printf '%s' adds no newline, so a member's size equals the length of the given text;
            // the tests rely on this when they look for "a.txt 5 " after writing "first". The text
            // sits in single quotes and must not contain one.
            s += "printf '%s' '" + f.second + "' > \"$out/" + f.first + "\"\n";
        }
        // Copies an existing heartbeat archive into the output, which is how an on-request save
        // captures it. When there is none, the test in brackets fails and would become the
        // script's exit status; the closing exit 0 prevents that.
        s += "[ -f log/heartbeat_failure.zip ] && mkdir -p \"$out/rorovedelog\" && "
             "cp log/heartbeat_failure.zip \"$out/rorovedelog/\"\nexit 0\n";
        kvxtest::writeFile("kvx_supportsave.sh", s);
    }
    std::string log() const { return libtest::capturedLog(root_.path()); }

    // Must stay declared before work_, whose initializer uses its path. Members are destroyed in
    // reverse order, so work_ goes before the root it refers to.
    kvxtest::TempRoot root_;
    kvxtest::WorkIn work_{root_.path()};
};

// ---- zip writer ---------------------------------------------------------------

TEST_F(SupportSave, ZipWriterStoresRelativeSlashNamesWithTheirFilesTimes) {
    kvxtest::writeFile("log/a.txt", "alpha alpha alpha");
    kvxtest::writeFile("top.dmp", "dump");
    kvxtest::writeFile("empty", "");
    // An age of three days and seven seconds sets this file's time well apart from the moment of
    // packing, so a writer that stored the current time would be caught.
    setAge("log/a.txt", 3600 * 24 * 3 + 7);
    // The first element names the archive and the rest are the files to pack. "missing" does not
    // exist and "log" is a folder; both are passed over without turning the result into an error,
    // and the other members keep the order of the list.
    ASSERT_EQ(0, zipFiles({"out.zip", "./log/a.txt", "./top.dmp", "missing", "empty", "log"}));
    EXPECT_EQ(entry("log/a.txt", "log/a.txt", "alpha alpha alpha") + entry("top.dmp", "top.dmp", "dump") +
                  entry("empty", "empty", ""),
              members("out.zip"));
    int st = 0;
    // A second reader besides Python's zipfile, so that an archive only one of them tolerates does
    // not pass.
    const std::string test = kvxtest::runCommand("unzip -t out.zip", &st);
    EXPECT_EQ(0, st) << test;
    EXPECT_NE(std::string::npos, test.find("No errors detected"));
    struct stat s;
    ASSERT_EQ(0, stat("out.zip", &s));
    // The archive holds logs and system data, so just its owner may read or write it.
    EXPECT_EQ(0600u, s.st_mode & 0777);
}

// Dot parts are dropped, not resolved: "a/../b" becomes "a/b" and not "b", and ".." alone leaves
// an empty name. Backslashes count as separators, and a leading slash goes, so no member name is
// absolute or climbs out of the folder it is unpacked in.
TEST(ZipMemberName, RelativeSlashSeparatedWithoutDotParts) {
    const struct {
        const char *path, *name;
    } cases[] = {
        {"./log/a.txt", "log/a.txt"}, {".\\log\\a.txt", "log/a.txt"}, {"kvx_ss_out/x", "kvx_ss_out/x"},
        {"/abs/x", "abs/x"},          {"a/../b", "a/b"},                  {"..", ""},
        {"a//b/./c", "a/b/c"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.name, zipMemberName(c.path)) << c.path;
}

TEST_F(SupportSave, ZipWriterResultsForNoMembersMissingMembersAndAnExistingArchive) {
    // A list with nothing but the archive name is refused with -102 before a file is created. The
    // next case differs: members were asked for but none exists, which succeeds and leaves a valid
    // archive with no entries.
    EXPECT_EQ(-102, zipFiles({"only.zip"}));
    EXPECT_NE(0, access("only.zip", F_OK)) << "no archive for a list without members";
    EXPECT_EQ(0, zipFiles({"none.zip", "gone1", "gone2"}));
    EXPECT_EQ("", members("none.zip")) << "an archive without entries";
    kvxtest::writeFile("x", "new");
    // The existing bytes are no zip archive, so the call can succeed only by replacing the file,
    // not by adding to it.
    kvxtest::writeFile("over.zip", "old bytes, not an archive");
    ASSERT_EQ(0, zipFiles({"over.zip", "x"}));
    EXPECT_EQ(entry("x", "x", "new"), members("over.zip"));
    // The archive's folder does not exist, so the archive cannot be created; that has its own
    // code, -103.
    EXPECT_EQ(-103, zipFiles({"nofolder/a.zip", "x"}));
}

TEST_F(SupportSave, AnArchiveInsideACollectedFolderIsNotItsOwnMember) {
    kvxtest::writeFile("log/one", "1");
    std::vector<std::string> list{"log/self.zip"};
    // The earlier archive has to exist before the folder is listed, or the listing would not
    // contain it and the test would show nothing. listFilesInFolder adds to the list, so the
    // archive name stays in front as the target and also turns up again among the members.
    kvxtest::writeFile("log/self.zip", "previous");
    listFilesInFolder("log", "*", list);
    ASSERT_EQ(0, zipFiles(list));
    EXPECT_EQ(entry("log/one", "log/one", "1"), members("log/self.zip"));
}

TEST_F(SupportSave, ArchiveWriterKilledHalfWayLeavesThePreviousArchive) {
    kvxtest::writeFile("small", "kept");
    ASSERT_EQ(0, zipFiles({"keep.zip", "small"}));
    // Snapshot of the complete small archive. After each kill the file must either still equal it
    // or be a whole new archive.
    const std::string before = kvxtest::readFile("keep.zip");
    // Incompressible data, so that writing takes a while.
    std::string big(8 << 20, '\0');
    // A fixed start value gives the same bytes on each run. The top byte of the generator's state
    // is used because its low bits repeat after short periods and would compress.
    uint32_t x = 12345;
    for (char &c : big) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    kvxtest::writeFile("big", big);
    for (int round = 0; round < 3; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child packs over and over and never returns into the test framework; the SIGKILL
        // below is what ends it. The loop makes it likely that the kill lands in the middle of a
        // write.
        if (pid == 0) {
            for (;;)
                zipFiles({"keep.zip", "big", "small"});
        }
        // The waits are 50, 90 and 130 ms, so the kills hit different stages of the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 40 * round));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const std::string now = kvxtest::readFile("keep.zip");
        // A changed file must be a complete archive: members() checks the CRCs and must list big
        // with its full 8 << 20 = 8388608 bytes. A torn file fails here. No change is fine too,
        // since the child may have been killed before its first archive was finished.
        if (now != before) {
            EXPECT_NE(std::string::npos, members("keep.zip").find("big 8388608 ")) << "round " << round;
        }
    }
}

// ---- on request -----------------------------------------------------------------

TEST_F(SupportSave, ScriptOutputWithTheAgentLogIsArchivedAlone) {
    script({{"rorovedelog/rorOvede.log", "agent log"}, {"sys.txt", "system"}, {"deep/er/x", "two levels"}});
    // Present so that its absence from the archive means something: the fallback set would collect
    // conf/, but a script output with the agent log is packed without that set.
    kvxtest::writeFile("conf/orvex.conf", "port 8080");
    ASSERT_EQ(0, create_support_save_file("ss.zip"));
    const std::string m = members("ss.zip");
    EXPECT_NE(std::string::npos, m.find("kvx_ss_out/rorovedelog/rorOvede.log 9 ")) << m;
    EXPECT_NE(std::string::npos, m.find("kvx_ss_out/sys.txt 6 ")) << m;
    // The member sys.txt lies directly in the output folder and rorOvede.log one level down; both
    // are collected, while deep/er/x lies one level further.
    EXPECT_EQ(std::string::npos, m.find("deep")) << "files two levels down are not collected";
    EXPECT_EQ(std::string::npos, m.find("conf/")) << m;
    // The fallback writes this file, so its absence shows that the fallback did not run.
    EXPECT_NE(0, access("log/AgentSysinfo.txt", F_OK)) << "no fallback";
}

TEST_F(SupportSave, WithoutTheScriptTheFallbackSetIsCollectedWithSecretsMasked) {
    // Every name that looks like it holds a secret, whatever its case.
    const char *const secretNames[] = {"KVX_TEST_DB_PASSWORD", "KVX_TEST_DB_PASS", "KVX_TEST_SMTP_PWD",
                                       "KVX_TEST_AUTH",        "kvx_test_private_key", "KVX_TEST_Api_Token"};
    for (const char *name : secretNames)
        setenv(name, "hunter2", 1);
    // The counterpart to the secret names: its value must appear unmasked, which shows that the
    // masking goes by name and does not blank the whole environment.
    setenv("KVX_TEST_PLAIN", "visible", 1);
    kvxtest::writeFile("log/lib.txt", "library log");
    kvxtest::writeFile("core.DMP", "dump");
    kvxtest::writeFile("conf/log4j.properties", "log4j.rootLogger=INFO");
    // Lies beside log4j.properties, which is collected, so the checks below tell a choice of
    // single files from a copy of the whole conf folder.
    kvxtest::writeFile("conf/agent.passwd", "admin:$crvn1$x$y");
    ASSERT_EQ(0, create_support_save_file("fb.zip"));
    for (const char *name : secretNames)
        unsetenv(name);
    // The environment belongs to the whole test process, so the variables are removed again before
    // later tests can see them.
    unsetenv("KVX_TEST_PLAIN");
    EXPECT_NE(std::string::npos, log().find("Agent log files does NOT exist in kvx_ss_out."));
    const std::string m = members("fb.zip");
    for (const char *name : {"log/AgentSysinfo.txt ", "log/lib.txt ", "core.DMP ", "conf/log4j.properties "})
        EXPECT_NE(std::string::npos, m.find(name)) << name << "\n" << m;
    EXPECT_EQ(std::string::npos, m.find("orvex.conf")) << "a missing configuration file is skipped";
    EXPECT_EQ(std::string::npos, m.find("agent.passwd"));
    EXPECT_NE(std::string::npos, log().find("Error in opening file, conf/orvex.conf, for adding to the ZIP."));
    const std::string info = kvxtest::readFile("log/AgentSysinfo.txt");
    // The name stays in the listing and just the value is replaced, so a reader can still see that
    // the variable was set.
    for (const char *name : secretNames)
        EXPECT_NE(std::string::npos, info.find(std::string(name) + "=***\n")) << name;
    EXPECT_EQ(std::string::npos, info.find("hunter2"));
    EXPECT_NE(std::string::npos, info.find("KVX_TEST_PLAIN=visible\n"));
}

TEST_F(SupportSave, TheCapturedHeartbeatArchiveIsDeletedAfterASuccessfulSave) {
    script({{"rorovedelog/rorOvede.log", "agent log"}});
    kvxtest::writeFile("log/heartbeat_failure.zip", "heartbeat archive");
    // Once the copy is inside ss.zip, the file in log/ is deleted. The order matters: the deletion
    // depends on a finished archive that holds the capture.
    ASSERT_EQ(0, create_support_save_file("ss.zip"));
    EXPECT_NE(std::string::npos, members("ss.zip").find("kvx_ss_out/rorovedelog/heartbeat_failure.zip "));
    EXPECT_NE(0, access("log/heartbeat_failure.zip", F_OK));
    // A stale copy left in the output folder by an earlier run is not taken
    // for this run's capture: the folder is emptied before the script runs.
    kvxtest::writeFile("log/heartbeat_failure.zip", "newer archive");
    script({{"rorovedelog/rorOvede.log", "agent log"}});
    // This script leaves the heartbeat archive alone. With nothing captured in this run, the file
    // in log/ must survive, since deleting it would lose its one copy.
    kvxtest::writeFile("kvx_supportsave.sh", "mkdir -p \"$1/rorovedelog\"; printf x > \"$1/rorovedelog/rorOvede.log\"\n");
    ASSERT_EQ(0, create_support_save_file("ss2.zip"));
    EXPECT_EQ("newer archive", kvxtest::readFile("log/heartbeat_failure.zip"));
}

// ---- after a heartbeat failure ------------------------------------------------------

TEST_F(SupportSave, HeartbeatSaveAtMostOnceInThreeHundredSeconds) {
    // The one file left out is MEMORY.DMP directly in the output folder. The lower-case name and
    // the same name in a subfolder are there to show that the match is exact in case and place.
    script({{"a.txt", "first"}, {"MEMORY.DMP", "top dump"}, {"memory.dmp", "lower case"}, {"sub/MEMORY.DMP", "sub"}});
    ASSERT_EQ(0, create_ss_after_heartbeat_failure());
    const std::string m = members("log/heartbeat_failure.zip");
    EXPECT_NE(std::string::npos, m.find("hbfail_kvx_ss_out/a.txt 5 ")) << m;
    EXPECT_NE(std::string::npos, m.find("hbfail_kvx_ss_out/memory.dmp ")) << m;
    EXPECT_NE(std::string::npos, m.find("hbfail_kvx_ss_out/sub/MEMORY.DMP ")) << m;
    EXPECT_EQ(std::string::npos, m.find("hbfail_kvx_ss_out/MEMORY.DMP ")) << m;

    // The new text has 10 bytes where "first" had 5, so the size of a.txt tells which run made the
    // archive. The call within the interval still returns 0, and just the log line shows that
    // nothing was done.
    script({{"a.txt", "second run"}});
    ASSERT_EQ(0, create_ss_after_heartbeat_failure());
    EXPECT_NE(std::string::npos, log().find("Last Support save taken in less than 5 minutes ago."));
    EXPECT_NE(std::string::npos, members("log/heartbeat_failure.zip").find("a.txt 5 ")) << "unchanged";

    // The age comes from the archive's modification time, so setting it to 301 seconds, one past
    // the limit, stands in for waiting five minutes.
    setAge("log/heartbeat_failure.zip", 301);
    ASSERT_EQ(0, create_ss_after_heartbeat_failure());
    EXPECT_NE(std::string::npos, members("log/heartbeat_failure.zip").find("a.txt 10 ")) << "replaced";

    // An age of -3600 is less than 300, so a plain comparison would suppress saves until the clock
    // caught up. A time in the future must therefore count as expired.
    setAge("log/heartbeat_failure.zip", -3600); // the clock stepped back
    script({{"a.txt", "third"}});
    ASSERT_EQ(0, create_ss_after_heartbeat_failure());
    EXPECT_NE(std::string::npos, members("log/heartbeat_failure.zip").find("a.txt 5 ")) << "a future time has expired";
}

TEST_F(SupportSave, HeartbeatSaveWithoutScriptOutputFailsAndKeepsTheOldArchive) {
    kvxtest::writeFile("log/heartbeat_failure.zip", "old");
    // An age of 1000 seconds is past the 300 second limit, so the save is really attempted. With a
    // fresh file the call would return 0 early and not reach the failure tested here.
    setAge("log/heartbeat_failure.zip", 1000);
    EXPECT_EQ(-5, create_ss_after_heartbeat_failure());
    EXPECT_EQ("old", kvxtest::readFile("log/heartbeat_failure.zip"));
}

// The password file and TLS keys, as a planted link, a hard link, a copy in
// another folder or a leftover temporary copy, and a link to a file outside
// the install folder: none of them reaches an archive, whether the script
// collected them or the fallback set did.
TEST_F(SupportSave, SecretFilesAndLinksAreNeverArchived) {
    // Each secret text contains the word SECRET, so one search over the unpacked members finds any
    // of them, whatever name it was packed under.
    kvxtest::writeFile("conf/agent.passwd", "admin:SECRET-PASSWD");
    kvxtest::writeFile("conf/orvex.conf", "Port 8080\nSSLKeyFile conf/tls/server.crt\n");
    kvxtest::writeFile("conf/tls/server.crt", "SECRET-KEY-BY-SETTING");
    kvxtest::writeFile("outside/shadow", "SECRET-OUTSIDE");
    kvxtest::writeFile("log/agent.log", "plain log");
    const std::string outside = root_.path() + "/outside/shadow";
    // How a case is planted follows from its fields: with content it is a plain file, with neither
    // content nor target a symbolic link to the outside file, and with a target a hard link if
    // what begins with "hard", otherwise a symbolic link. A new case must keep to that wording.
    const struct {
        const char *what;
        const char *name; // below log/ (fallback) and below the script's output
        std::string content;  // empty: a link
        const char *target;
    } cases[] = {
        {"link to a file outside", "innocent.log", "", nullptr},
        {"link to the password file", "pw.log", "", "conf/agent.passwd"},
        {"hard link to the password file", "hard.log", "", "conf/agent.passwd"},
        {"hard link to the key file of the setting", "cert.log", "", "conf/tls/server.crt"},
        {"copy of the password file", "agent.passwd", "admin:SECRET-PASSWD", nullptr},
        {"its writer's temporary file", "agent.passwd.tmp.77.1", "admin:SECRET-PASSWD", nullptr},
        {"a private key", "server.key", "SECRET-KEY", nullptr},
        {"a PEM file", "tls.PEM", "SECRET-KEY", nullptr},
        {"a PKCS#12 file", "id.p12", "SECRET-KEY", nullptr},
    };
    // The agent log has to be in the output, because without it the save would turn to the
    // fallback set and the second run would repeat the first.
    std::string s = "out=\"$1\"\nmkdir -p \"$out/rorovedelog\"\nprintf log > \"$out/rorovedelog/rorOvede.log\"\n";
    for (const auto &c : cases) {
        const std::string inLog = std::string("log/") + c.name;
        if (!c.content.empty()) {
            kvxtest::writeFile(inLog, c.content);
            s += std::string("cp log/") + c.name + " \"$out/rorovedelog/\"\n";
        } else if (c.target == nullptr) {
            ASSERT_EQ(0, symlink(outside.c_str(), inLog.c_str())) << c.what;
            s += std::string("ln -s '") + outside + "' \"$out/rorovedelog/" + c.name + "\"\n";
        } else if (std::string(c.what).find("hard") == 0) {
            ASSERT_EQ(0, link(c.target, inLog.c_str())) << c.what;
            s += std::string("ln ") + c.target + " \"$out/" + c.name + "\"\n";
        } else {
            // A symbolic link's target is resolved from the folder that holds the link, here log/,
            // so it needs the leading "../". The script's links lie elsewhere and use an absolute
            // path through $PWD instead.
            ASSERT_EQ(0, symlink((std::string("../") + c.target).c_str(), inLog.c_str())) << c.what;
            s += std::string("ln -s \"$PWD/") + c.target + "\" \"$out/rorovedelog/" + c.name + "\"\n";
        }
    }
    const struct {
        const char *what;
        std::string script;
    } runs[] = {{"fallback set", ""}, {"script output", s}};
    // The first run has no script and packs the files planted in log/; the second runs the script
    // that plants the same names in its output folder.
    for (const auto &r : runs) {
        SCOPED_TRACE(r.what);
        ::unlink("kvx_supportsave.sh");
        if (!r.script.empty())
            kvxtest::writeFile("kvx_supportsave.sh", r.script);
        ASSERT_EQ(0, create_support_save_file("ss.zip"));
        const std::string m = members("ss.zip");
        // Proves that the intended set was really packed. An empty archive would pass all the
        // checks for absent names below.
        EXPECT_NE(std::string::npos, m.find(r.script.empty() ? "log/agent.log " : "rorOvede.log ")) << m;
        // The slash before the name and the space after it match a whole file name, so a longer
        // name that merely contains it does not count.
        for (const auto &c : cases)
            EXPECT_EQ(std::string::npos, m.find(std::string("/") + c.name + " ")) << c.what << "\n" << m;
        EXPECT_EQ("", membersHolding("ss.zip", "SECRET")) << m;
    }
}

// Needs the read-fault switch (built with KVX_READ_FAULTS).
#ifdef KVX_READ_FAULTS
// The key file is known only from the server configuration: when that is
// there but cannot be read, no save is packed (a hard link to the key under
// another name would otherwise go out), and the configuration stays.
TEST_F(SupportSave, AConfigurationThatCannotBeReadPacksNoSave) {
    const std::string config = "Port 8080\nSSLKeyFile conf/tls/server.crt\n";
    kvxtest::writeFile("conf/orvex.conf", config);
    kvxtest::writeFile("conf/tls/server.crt", "SECRET-KEY-BY-SETTING");
    kvxtest::writeFile("log/agent.log", "plain log");
    // The link's name gives no hint of a key. What ties it to the key file is the SSLKeyFile line
    // of the configuration, which is why the save cannot go on without reading it.
    ASSERT_EQ(0, link("conf/tls/server.crt", "log/cert.log"));
    for (const kvxtest::ReadFaultCase &c : kvxtest::kReadFaults) {
        kvxtest::ReadFault fault("conf/orvex.conf", c.error, c.after);
        EXPECT_EQ(-5, create_support_save_file("ss.zip")) << c.name;
        struct stat st;
        EXPECT_NE(0, stat("ss.zip", &st)) << c.name << ": an archive was written";
        EXPECT_NE(std::string::npos, log().find("conf/orvex.conf cannot be read (" + std::string(strerror(c.error)) +
                                                 "): the key file it names is unknown; no support save is packed."))
            << c.name;
        EXPECT_EQ(config, kvxtest::readFile("conf/orvex.conf")) << c.name;
    }
    // With the faults gone the save succeeds again, and the hard link is now recognised and left
    // out.
    ASSERT_EQ(0, create_support_save_file("ss.zip"));
    EXPECT_EQ("", membersHolding("ss.zip", "SECRET")) << members("ss.zip");
}
#endif

// After a crash a temporary archive stays behind in log/; no later save
// packs it, and the heartbeat archive never holds an earlier heartbeat
// archive (the script copies log/ into every run's output).
TEST_F(SupportSave, HeartbeatArchiveNeverHoldsAnEarlierOneNorATemporaryArchive) {
    script({{"a.txt", "run"}});
    kvxtest::writeFile("log/heartbeat_failure.zip.tmp.4242.1", "half an archive");
    kvxtest::writeFile("kvx_supportsave.sh", kvxtest::readFile("kvx_supportsave.sh") +
                                                 "mkdir -p \"$1/logs\"; cp log/* \"$1/logs/\"\n");
    std::vector<uintmax_t> sizes;
    for (int save = 0; save < 3; ++save) {
        ASSERT_EQ(0, create_ss_after_heartbeat_failure());
        const std::string m = members("log/heartbeat_failure.zip");
        EXPECT_NE(std::string::npos, m.find("hbfail_kvx_ss_out/a.txt ")) << m;
        // The first save finds no heartbeat archive. From the second on, the script copies the one
        // in log/ into its rorovedelog folder, so the packing step has to leave it out.
        EXPECT_EQ(std::string::npos, m.find("heartbeat_failure.zip")) << "save " << save << "\n" << m;
        struct stat st;
        ASSERT_EQ(0, stat("log/heartbeat_failure.zip", &st));
        sizes.push_back(static_cast<uintmax_t>(st.st_size));
        // Ages the new archive past the 300 second limit; otherwise the next round would return 0
        // without saving.
        setAge("log/heartbeat_failure.zip", 301);
    }
    // The script's files are the same in each round, so equal sizes mean that nothing from an
    // earlier archive was carried along.
    EXPECT_EQ(sizes.front(), sizes.back()) << "the archive does not grow from save to save";
    // The on-request save still captures the heartbeat archive, but not the
    // temporary one.
    kvxtest::writeFile("log/heartbeat_failure.zip.tmp.4242.1", "half an archive");
    script({{"rorovedelog/rorOvede.log", "agent log"}});
    kvxtest::writeFile("kvx_supportsave.sh", kvxtest::readFile("kvx_supportsave.sh") +
                                                 "mkdir -p \"$1/logs\"; cp log/* \"$1/logs/\"\n");
    ASSERT_EQ(0, create_support_save_file("ss.zip"));
    const std::string m = members("ss.zip");
    EXPECT_NE(std::string::npos, m.find("rorovedelog/heartbeat_failure.zip ")) << m;
    EXPECT_EQ(std::string::npos, m.find(".tmp.")) << m;
    EXPECT_EQ("", membersHolding("ss.zip", "half an archive")) << m;
}

// The script's output folders hold copies of whole log folders; they are
// removed once the archive is written (or could not be).
TEST_F(SupportSave, StagingFoldersAreRemovedOnceTheArchiveIsWritten) {
    script({{"rorovedelog/rorOvede.log", "agent log"}, {"copy/big.log", "lots of log"}});
    ASSERT_EQ(0, create_support_save_file("ss.zip"));
    EXPECT_NE(std::string::npos, members("ss.zip").find("kvx_ss_out/copy/big.log ")) << "collected before removal";
    EXPECT_NE(0, access("kvx_ss_out", F_OK)) << "on-request staging folder removed";
    ASSERT_EQ(0, create_ss_after_heartbeat_failure());
    EXPECT_NE(std::string::npos, members("log/heartbeat_failure.zip").find("hbfail_kvx_ss_out/copy/big.log "));
    EXPECT_NE(0, access("hbfail_kvx_ss_out", F_OK)) << "heartbeat staging folder removed";
    kvxtest::writeFile("nofolder", "");
    // The line above makes nofolder a plain file, so no archive can be created below it. The
    // script has already filled its output folder by then, which gives the cleanup after a failure
    // something to remove.
    EXPECT_EQ(-5, create_support_save_file("nofolder/ss.zip"));
    EXPECT_NE(0, access("kvx_ss_out", F_OK)) << "removed after a failed archive too";
}

// Two heartbeat failures reported by the driver make one archive.
class HeartbeatEvent : public libtest::LibHost {};

TEST_F(HeartbeatEvent, TwoFailuresMakeOneArchive) {
    kvxtest::WorkIn work(root_.path());
    mkdir("log", 0700);
    // Each run appends one line to the file runs, so the number of lines counts how often the
    // script ran.
    kvxtest::writeFile("kvx_supportsave.sh", "mkdir -p \"$1\"; date +%s%N >> runs; printf x > \"$1/x\"\n");
    ASSERT_EQ(0, build(plat::emu::defaultHostJson()));
    plat::emu::Event e;
    e.category = 9;
    e.event = 2;
    plat::emu::Wwn w;
    plat::emu::parseWwn("10:00:00:0c:7e:a1:04:70", w);
    std::copy(w.bytes.begin(), w.bytes.end(), e.data.begin());
    plat::emu::injectEvent("10:00:00:0c:7e:a1:04:70", e);
    // The save runs in the background after the event. Waiting for the archive file first makes
    // sure the save has begun before waitForHeartbeatSupportSave is asked to wait for its end.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access("log/heartbeat_failure.zip", F_OK) != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    waitForHeartbeatSupportSave();
    // The archive is now only moments old, so this second failure falls within the 300 seconds and
    // must not start the script again.
    plat::emu::injectEvent("10:00:00:0c:7e:a1:04:70", e);
    const auto end2 = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint32_t count = 0;
    while (std::chrono::steady_clock::now() < end2) {
        std::vector<hbaEventInfo_t> area(EVENT_RING_SLOTS);
        // The count goes in as the capacity of the area and comes back as the number of events, so
        // it has to be set again for each call.
        count = EVENT_RING_SLOTS;
        if (hba_getEvents(0, &count, area.data()) == 0 && count >= 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(2u, count);
    // A second save, if one had wrongly been started, gets time to finish here and would then show
    // up as another line in runs.
    waitForHeartbeatSupportSave();
    EXPECT_NE(std::string::npos, members("log/heartbeat_failure.zip").find("hbfail_kvx_ss_out/x 1 "));
    const std::string runs = kvxtest::readFile("runs");
    EXPECT_EQ(1, (int)std::count(runs.begin(), runs.end(), '\n')) << "the script ran once";
    EXPECT_NE(std::string::npos, log().find("Event generated due to IOC heart beat failure"));
}

TEST_F(HeartbeatEvent, AQueuedFailureIsSavedDuringStartUp) {
    kvxtest::WorkIn work(root_.path());
    mkdir("log", 0700);
    kvxtest::writeFile("kvx_supportsave.sh", "mkdir -p \"$1\"; printf queued > \"$1/q\"\n");
    plat::emu::loadHostJson(plat::emu::defaultHostJson(), "queued.json");
    plat::emu::start();
    plat::emu::Event e;
    e.category = 9;
    e.event = 2;
    // The event is injected before agent_kvxl_init, so it is already waiting when the library
    // starts and has to be picked up by the start-up itself.
    plat::emu::injectEvent("10:00:00:0c:7e:a1:04:71", e);
    kvxl_drv_check_reset();
    ASSERT_EQ(0, agent_kvxl_init());
    waitForHeartbeatSupportSave();
    // The 6 is the length of "queued", which shows that this test's script made the archive.
    EXPECT_NE(std::string::npos, members("log/heartbeat_failure.zip").find("hbfail_kvx_ss_out/q 6 "));
}

} // namespace
