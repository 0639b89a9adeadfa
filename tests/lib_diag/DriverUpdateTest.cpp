// The driver update with a fake update program that records its arguments
// and ends with a chosen exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "HbaDiagExports.h"
#include "HbaExports.h"
#include "LibLog.hpp"
#include "TempRoot.hpp"

namespace {

// gtest builds a new fixture object for each test, so folder, record and reply start fresh. SetUp
// makes only the folder; a test that needs the program calls installProgram.
class DriverUpdate : public ::testing::Test {
protected:
    void SetUp() override { mkdir(dir().c_str(), 0755); }
    std::string dir() const { return root_.file("bin"); }
    std::string record() const { return root_.file("argv.txt"); }
    // The fake program: one line per argument, then its own name.
    void installProgram(int exitCode) {
        // Each argument goes on its own line in square brackets, so a name split at a space would
        // show as two bracketed lines and raise argc. The last line gives the name the script ran
        // under, which tells the copy from the original.
        const std::string path = dir() + "/DriverUpdate.exe";
        kvxtest::writeFile(path, "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + record() + "'; done\n"
                                 "printf 'argc=%s prog=%s\\n' \"$#\" \"$(basename \"$0\")\" >> '" + record() + "'\n"
                                 "exit " + std::to_string(exitCode) + "\n");
        chmod(path.c_str(), 0755);
    }
    std::string package(const std::string &name) {
        const std::string path = root_.file(name);
        kvxtest::writeFile(path, "package");
        return path;
    }
    // Clears the reply first, because one test calls this twice and must not match text left by
    // the earlier call. In these tests 0 means the program ran, -1 that the package path was
    // refused and -2 that nothing could be started.
    int update(const std::string &path) {
        reply_[0] = '\0';
        return agt::updateDriverIn(dir(), path.c_str(), reply_, sizeof reply_);
    }

    kvxtest::TempRoot root_;
    char reply_[256] = {};
};

TEST_F(DriverUpdate, AnOddPackageNameReachesTheProgramAsOneArgument) {
    installProgram(3);
    // Spaces, quotes, a semicolon and both command substitution forms would be split or expanded
    // by a shell. The exit code 3 also shows that a program's failure does not change the return
    // value.
    const std::string pkg = package("drv pkg \"v2\"; rm -rf x $(id) `id`.zip");
    EXPECT_EQ(0, update(pkg)) << "the program ran; its verdict is in its status log";
    EXPECT_EQ("[" + pkg + "]\nargc=1 prog=DriverUpdate_previous.exe\n", kvxtest::readFile(record()));
    struct stat st {};
    EXPECT_EQ(0, stat((dir() + "/DriverUpdate_previous.exe").c_str(), &st));
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

// The operator reads the reply, not the log: it names the program that is
// missing or cannot run, and why.
TEST_F(DriverUpdate, AProgramThatCannotStartIsAFailureNamingIt) {
    const std::string pkg = package("pkg.zip");
    EXPECT_EQ(-2, update(pkg));
    EXPECT_EQ("The driver update program " + dir() + "/DriverUpdate.exe could not be started: "
              "The system cannot find the file specified. (error 2)",
              std::string(reply_));
    // One that is there but is no program: the copy it runs is named.
    kvxtest::writeFile(dir() + "/DriverUpdate.exe", "not a program\n");
    // Without an execute bit the start fails, and the reply gives error 5 instead of the error 2
    // of a missing file.
    chmod((dir() + "/DriverUpdate.exe").c_str(), 0644);
    EXPECT_EQ(-2, update(pkg));
    EXPECT_EQ("The driver update program " + dir() + "/DriverUpdate_previous.exe (the copy of " + dir() +
                  "/DriverUpdate.exe) could not be started: Access is denied. (error 5)",
              std::string(reply_));
}

TEST_F(DriverUpdate, WithoutTheProgramsFolderNothingIsRun) {
    const std::string pkg = package("pkg.zip");
    reply_[0] = '\0';
    EXPECT_EQ(-2, agt::updateDriverIn("", pkg.c_str(), reply_, sizeof reply_));
    EXPECT_EQ("The driver update program's folder is unknown", std::string(reply_));
}

TEST_F(DriverUpdate, AFailedCopyLogsItsErrorAndRunsTheProgramByItsFullPath) {
    installProgram(0);
    // A folder in the copy's place: the copy cannot replace it.
    ASSERT_EQ(0, mkdir((dir() + "/DriverUpdate_previous.exe").c_str(), 0755));
    // Capture must begin before the update so that the copy's error is recorded, and the text is
    // fetched before stopLog ends the capture.
    libtest::captureLog(root_.path());
    EXPECT_EQ(0, update(package("pkg.zip")));
    const std::string log = libtest::capturedLog(root_.path());
    libtest::stopLog();
    EXPECT_NE(std::string::npos, log.find("DriverUpdate: CopyFile Error: 21 (Is a directory)")) << log;
    EXPECT_NE(std::string::npos, kvxtest::readFile(record()).find("prog=DriverUpdate.exe")) << "the original ran";
}

TEST(DriverUpdateStatus, TheStatusLogIsReadOnlyForAProgramPathEndingInBinNxmagent) {
    kvxtest::TempRoot install;
    kvxtest::writeFile(install.file("log/StatusLog.log"), "installed");
    const struct {
        const char *program;
        const char *text;
    } cases[] = {
        {"bin/nxmagent", "installed\n"},
        {"bin/nxmagent-old", ""},
        {"bin/nxmagent/other", ""},
        {"log/../bin/nxmagentd", ""},
    };
    // Each path is joined to the temporary install root, where the status log does exist, so the
    // rows differ only in the program path.
    for (const auto &c : cases)
        EXPECT_EQ(c.text, agt::driverUpdateStatusFor(install.file(c.program))["driverUpdateStatus"].asString())
            << c.program;
}

TEST_F(DriverUpdate, PackagePathsThatNameNoUploadedFileAreRefused) {
    // The installed program could run, so a record without content shows that the path check comes
    // before the start.
    installProgram(0);
    EXPECT_EQ(-1, agt::updateDriverIn(dir(), nullptr, reply_, sizeof reply_));
    EXPECT_EQ(-1, update("relative/pkg.zip"));
    EXPECT_EQ(-1, update(root_.file("missing.zip")));
    EXPECT_EQ(-1, update(dir()));
    EXPECT_EQ(-1, update(""));
    char none[1] = {};
    EXPECT_EQ(-1, agtUpdateDriver(nullptr, none, 0));
    EXPECT_FALSE(kvxtest::readFile(record()).size()) << "nothing ran";
}

TEST_F(DriverUpdate, TwoUploadsAtOnceRunOneAfterTheOther) {
    const std::string path = dir() + "/DriverUpdate.exe";
    // The script creates the busy marker, holds it for 0.2 seconds and removes it. A second run
    // that begins in that time finds the marker and records overlap, which breaks the final
    // comparison with two done lines.
    const std::string busy = root_.file("busy");
    kvxtest::writeFile(path, "#!/bin/sh\n"
                             "if [ -e '" + busy + "' ]; then echo overlap >> '" + record() + "'; fi\n"
                             ": > '" + busy + "'\n"
                             "sleep 0.2\n"
                             "rm -f '" + busy + "'\n"
                             "echo done >> '" + record() + "'\n");
    chmod(path.c_str(), 0755);
    const std::string a = package("a.zip"), b = package("b.zip");
    int ra = 1, rb = 1;
    std::thread other([&] {
        // The thread needs its own buffer, as update() writes reply_ at the same time.
        char reply[64];
        rb = agt::updateDriverIn(dir(), b.c_str(), reply, sizeof reply);
    });
    ra = update(a);
    other.join();
    EXPECT_EQ(0, ra);
    EXPECT_EQ(0, rb);
    EXPECT_EQ("done\ndone\n", kvxtest::readFile(record()));
}

} // namespace
