// The installer log: file and console copies, the closing lines, the status
// texts of the summary and the final result line with its exit code.
#include <gtest/gtest.h>

#include "InstallLog.h"
#include "InstallerRun.h"
#include "TempRoot.hpp"

using namespace kvxinst;

namespace {

// A known code has its own text; otherwise the facility in the upper half decides. 0x8004A0FF has
// no text of its own and falls to the INetCfg message, 0x8007FFF0 to the win32 one and 0x800F0003
// to the SetupAPI one. Facility 0, as in 0x8000FFFF, gives the general text.
TEST(StatusText, ByCodeThenByFacility) {
    const struct {
        uint32_t status;
        const char *text;
    } cases[] = {
        {0, "Success"},
        {0x8004A024, "Error: Another application currently owns the lock on network configuration."},
        {0x0004A020, "Info: A system reboot is required after installing the component."},
        {0x8004A0FF, "Check INetCfg error"},
        {0x80070005, "Access is denied."},
        {0x80070BC2, "The requested operation is successful. Changes will not be effective until the system is "
                     "rebooted."},
        {0x8007FFF0, "Check win32 error"},
        {0x800F0302, "INFO: The package being tried to uninstall is not installed on the system."},
        {0x800F0003, "Check SetupAPI error"},
        {0x00000001, "Unknown error, see logs for details"},
        {0x8000FFFF, "Unknown error, see logs for details"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.text, InstallLog::statusText(c.status)) << std::hex << c.status;
}

TEST(InstallLogFile, HoldsOnlyTheLastRunBetweenBeginAndEnd) {
    kvxtest::TempRoot root;
    std::string path = root.file("inst.log");
    for (const char *word : {"first", "second"}) {
        testing::internal::CaptureStdout();
        // Each pass opens the same path again, and the log is destroyed at the end of the pass.
        // That writes the closing lines and lets the second run replace the first.
        InstallLog log(path);
        EXPECT_EQ(0u, log.status());
        log.write("run %s\n", word);
        // Only the written text is expected, so the title and Begin lines go to the file and not
        // to the console.
        EXPECT_EQ(std::string("run ") + word + "\n", testing::internal::GetCapturedStdout());
    }
    std::string text = kvxtest::readFile(path);
    EXPECT_EQ(0u, text.find("[Corvane HBA driver installer]\n[")) << text;
    EXPECT_NE(std::string::npos, text.find("]\nKVX: Begin\nrun second\n[")) << text;
    EXPECT_EQ(std::string::npos, text.find("first")) << text;
    // "KVX: End" with its line end is 9 characters, so this position means nothing follows it.
    EXPECT_EQ(text.size() - 9, text.rfind("KVX: End\n")) << text;
}

TEST(InstallLogFile, ThatCannotBeOpenedStillEchoesToTheConsole) {
    kvxtest::TempRoot root;
    testing::internal::CaptureStdout();
    {
        // The parent folders do not exist, so the file cannot be created. The inner block destroys
        // the log before the output is collected, which shows that closing it prints nothing
        // either.
        InstallLog log(root.file("no/such/folder/inst.log"));
        EXPECT_EQ(0x80070570u, log.status());
        log.write("still %d\n", 1);
    }
    EXPECT_EQ("still 1\n", testing::internal::GetCapturedStdout());
}

// The formatted entry and the plain one are both given without a line end, and the summary adds
// one to each.
TEST(InstallLogSummary, EntriesEndWithALineEnd) {
    kvxtest::TempRoot root;
    testing::internal::CaptureStdout();
    InstallLog log(root.file("inst.log"));
    log.addToSummary("*** %s %X", "FC", 0x10u);
    log.addToSummary("second");
    // Ends the capture and drops whatever was echoed; only the summary matters here.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("*** FC 10\nsecond\n", log.summary());
}

// The last argument is the context pointer, through which the static sink finds its log. An error
// of 0 leaves out the "Error =" part altogether.
TEST(PackageMessages, CarryTheErrorOnlyWhenThereIsOne) {
    kvxtest::TempRoot root;
    InstallLog log(root.file("inst.log"));
    testing::internal::CaptureStdout();
    InstallLog::packageMessageSink(3, 5, "denied", &log);
    InstallLog::packageMessageSink(1, 0, "fine", &log);
    EXPECT_EQ("KVX: 3, Error = 5, denied\nKVX: 1, fine\n", testing::internal::GetCapturedStdout());
}

// Without the OEM variant the exit code is the status itself, unchanged. The OEM variant reduces
// it to 0, 172 for unmet prerequisites or 171 for other failures: 0x80070BC2 counts as success and
// becomes 0, while its line still shows the full status.
TEST(MapInstallResult, ByTheLowSixteenBitsWithAndWithoutTheOemVariant) {
    const struct {
        uint32_t status;
        uint32_t exitCode, oemExitCode;
        const char *line, *oemLine;
    } cases[] = {
        {0, 0, 0, "KVX:Install operation Succeeded(0x0)\n", "Installation Succeeded (0x0)\n"},
        {0x80070BC2, 0x80070BC2, 0, "KVX:Install operation Succeeded(0x80070BC2)\n",
         "Installation Succeeded (0x80070BC2)\n"},
        {0x8007000A, 0x8007000A, 172, "KVX[Error]: Pre-requisites not met. \n", "Pre-requisites not met. \n"},
        {0x8007064A, 0x8007064A, 172, "KVX[Error]: Pre-requisites not met. \n", "Pre-requisites not met. \n"},
        {0x8007029E, 0x8007029E, 172, "KVX[Error]: Pre-requisites not met. \n", "Pre-requisites not met. \n"},
        {0x800F020B, 0x800F020B, 171, "KVX[Error]: Installation Failed(0x800F020B)\n",
         "Installation Failed (0x800F020B)\n"},
        {0x80070654, 0x80070654, 171, "KVX[Error]: Installation Failed(0x80070654)\n",
         "Installation Failed (0x80070654)\n"},
    };
    kvxtest::TempRoot root;
    InstallLog log(root.file("inst.log"));
    for (auto &c : cases) {
        for (bool oem : {false, true}) {
            testing::internal::CaptureStdout();
            uint32_t code = mapInstallResult(oem, c.status, log, 1);
            std::string line = testing::internal::GetCapturedStdout();
            EXPECT_EQ(oem ? c.oemExitCode : c.exitCode, code) << std::hex << c.status << " oem " << oem;
            EXPECT_EQ(oem ? c.oemLine : c.line, line) << std::hex << c.status << " oem " << oem;
        }
        // Only the line is of interest in this call, so the returned code is ignored.
        testing::internal::CaptureStdout();
        mapInstallResult(false, c.status, log, 0);
        EXPECT_EQ("", testing::internal::GetCapturedStdout()) << "no line without the print flag";
    }
}

} // namespace
