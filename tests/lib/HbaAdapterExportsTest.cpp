// The host, adapter, trunking and IOC statistics exports through the library
// on an emulated host: one row per request and answer.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "ExportCall.hpp"
#include "ExportHost.hpp"
#include "Fifo.hpp"
#include "HbaExports.h"
#include "kvxl.h"

namespace {

using libtest::callExport;
using libtest::ExportHost;
using libtest::ExportRow;
using namespace libtest::hostids;

// The rows depend on their order, because all of them talk to the same emulated host. The FC
// adapter stays disabled from its state row onwards, so the later trunking and IOC rows also show
// that these exports still answer for a disabled adapter. The row that enables an already enabled
// adapter names the CNA by its MAC, since no earlier row has disabled that one.
TEST_F(ExportHost, AdapterAndTrunkingExportsAnswerAsTheirRowsSay) {
    // Adapters are keyed by their node WWN, so the port WWN FC1 is turned into its node's first.
    // The IOC rows pass FC1 itself, because they name a port.
    const std::string fcAdapterWwn = nodeOf(FC1);
    // In the alias and state setters the length of the identifier picks the check: 17 characters
    // are checked as a MAC and fail with 56, while 23 characters or a missing identifier are
    // checked as a WWN and fail with 52. The getHba lookups have no such check, so a malformed key
    // ends as 1001, the same as an unknown adapter.
    const ExportRow rows[] = {
        // getHbaByWwn / getHbaByMac: neither key is checked; the WWN is looked up first, then the MAC.
        {"adapter by WWN", getHbaByWwn, R"({"wwn": ")" + fcAdapterWwn + R"("})", 0,
         R"({"hbaData": {"wwn": ")" + fcAdapterWwn + R"(", "cardMode": "HBA", "cardType": "FC", "hbaStatus": true,
             "portCount": 2, "trunkingSupported": "<bool>", "maxSpeed": "<int>", "alias": "<text>"},
             "firmware": {"version": "<text>", "biosVersion": "<text>", "name": "<text>", "efiVersion": "<text>",
                          "openBootVersion": "<text>", "status": "<text>"},
             "driver": {"version": "<text>", "name": "<text>", "countFCPContext": "<int>", "autoMap": true,
                        "ipofcStatus": false},
             "pcieInfo": {"vendorID": "<int>", "deviceID": "<int>", "subSystemID": "<int>",
                          "subSystemVendorID": "<int>", "pciDeviceFunction": "<uint>", "gen": "<uint>",
                          "currentNumOfPCILanes": "<uint>", "initialNegotiatedNumOfPCILanes": "<uint>"}})"},
        {"mezzanine CNA by MAC, MAC reported", getHbaByMac, R"({"mac": ")" + FMAC1 + R"("})", 0,
         R"({"hbaData": {"hbaMAC": "<text>", "wwn": ")" + nodeOf(FCOE1) +
             R"(", "cardMode": "Mezzanine CNA", "cardType": "Mezzanine CNA"}})"},
        {"unknown WWN, known MAC: the MAC's adapter", getHbaByWwn,
         R"({"wwn": "10:00:00:00:C9:00:00:99", "mac": ")" + FMAC1 + R"("})", 0,
         R"({"hbaData": {"wwn": ")" + nodeOf(FCOE1) + R"("}})"},
        {"neither key", getHbaByWwn, "{}", 1001, "Host Bus Adapter not found."},
        {"lower-case WWN is not found", getHbaByWwn, R"({"wwn": ")" + lower(fcAdapterWwn) + R"("})", 1001, ""},
        {"overlong WWN is cut to its field, then not found", getHbaByWwn,
         R"({"wwn": ")" + std::string(300, 'A') + R"("})", 1001, ""},
        {"WWN given as a number", getHbaByWwn, R"({"wwn": 5})", -1, "Type is not convertible to string"},

        // setAdapterAlias: either kind by length.
        {"alias by adapter WWN", setAdapterAlias, R"({"alias": "left", "wwn": ")" + fcAdapterWwn + R"("})", 0,
         R"({"status": 0})"},
        {"alias by MAC", setAdapterAlias, R"({"alias": "cna", "wwn": ")" + FMAC1 + R"("})", 0, R"({"status": 0})"},
        {"alias, bad WWN", setAdapterAlias, R"({"alias": "x", "wwn": "10:00:00:00:C9:00:00:0G"})", 52,
         "Invalid WWN format."},
        {"alias, bad MAC", setAdapterAlias, R"({"alias": "x", "wwn": "00:05:1E:00:01:0G"})", 56,
         "Invalid MAC format."},
        {"alias, unknown adapter", setAdapterAlias, R"({"alias": "x", "wwn": "10:00:00:00:C9:00:00:99"})", 1002,
         "Set Alias failed for Adapter."},
        {"alias, identifier missing", setAdapterAlias, R"({"alias": "x"})", 52, ""},

        // setAdapterState: the message is the lower failure text (empty for an unknown adapter).
        {"state, unknown adapter", setAdapterState, R"({"enableState": true, "indexStr": "10:00:00:00:C9:00:00:99"})",
         1003, "<empty>"},
        {"state, disable known adapter", setAdapterState, R"({"enableState": false, "indexStr": ")" + fcAdapterWwn +
                                                             R"("})",
         0, R"({"status": 0})"},
        {"state, bad MAC", setAdapterState, R"({"enableState": true, "indexStr": "00:05:1E:00:01:0G"})", 56, ""},
        {"state, enabling an enabled adapter: the lower text", setAdapterState,
         R"({"enableState": true, "indexStr": ")" + FMAC1 + R"("})", 1003, "Adapter is already enabled "},

        // Trunking: the statistics are stubs; the state setter checks only 23-character texts.
        {"trunk stats reset by MAC", resetTrunkingStatistics, R"({"indexStr": ")" + FMAC1 + R"("})", 0,
         R"({"status": 0})"},
        {"trunk stats reset, no identifier", resetTrunkingStatistics, "{}", 52, "Invalid WWN format."},
        {"trunk stats by MAC are null, unchecked", getDynamicTrunkingStatistics, R"({"indexStr": "00:05:1E:00:01:0G"})",
         0, "null"},
        {"trunk stats by WWN are null", getDynamicTrunkingStatistics, R"({"indexStr": ")" + fcAdapterWwn + R"("})", 0,
         "null"},
        {"trunk stats, bad 23-character WWN", getDynamicTrunkingStatistics,
         R"({"indexStr": "10:00:00:00:C9:00:00:0G"})", 52, ""},
        {"trunk state, bad 23-character WWN", setFcTrunkingState,
         R"({"enableState": true, "indexStr": "10:00:00:00:C9:00:00:0G"})", 52, ""},
        {"trunk state by MAC: unchecked, refused below with the status text", setFcTrunkingState,
         R"({"enableState": true, "indexStr": ")" + FMAC1 + R"("})", 1004, kvxl_status_text(1)},

        // IOC statistics: WWN only.
        {"IOC stats rows", getDynamicIocStatistics, R"({"pwwn": ")" + FC1 + R"("})", 0, R"("<array>")"},
        {"IOC stats, MAC refused", getDynamicIocStatistics, R"({"pwwn": ")" + FMAC1 + R"("})", 52, ""},
        {"IOC stats, unknown port", getDynamicIocStatistics, R"({"pwwn": "20:00:00:00:C9:00:00:99"})", 1801,
         "Unable to fetch Ioc Statistics."},
        {"IOC stats, lower-case WWN not found", getDynamicIocStatistics, R"({"pwwn": ")" + lower(FC1) + R"("})", 1801,
         ""},
        {"IOC reset", resetStatisticsForIoc, R"({"pwwn": ")" + FC1 + R"("})", 0, R"({"status": 0})"},
        {"IOC reset, MAC refused", resetStatisticsForIoc, R"({"pwwn": ")" + FMAC1 + R"("})", 52, ""},
        {"IOC reset, unknown port", resetStatisticsForIoc, R"({"pwwn": "20:00:00:00:C9:00:00:99"})", 1802,
         "Unable to reset Ioc Statistics."},
        {"IOC reset, pwwn as a number", resetStatisticsForIoc, R"({"pwwn": 20})", -1, ""},
    };
    runRows(rows);
}

// A status of 0 only says that the setter accepted the request, so each change is read back
// through getHbaByWwn. The setter calls use ASSERT because a read-back after a refused change
// would say nothing.
TEST_F(ExportHost, AdapterSettersReachTheAdapter) {
    const std::string fcAdapterWwn = nodeOf(FC1);
    ASSERT_EQ(0, callExport(setAdapterAlias, R"({"alias": "left rack", "wwn": ")" + fcAdapterWwn + R"("})").code);
    EXPECT_EQ("left rack",
              callExport(getHbaByWwn, R"({"wwn": ")" + fcAdapterWwn + R"("})").reply["hbaData"]["alias"].asString());

    ASSERT_EQ(0, callExport(setAdapterState, R"({"enableState": false, "indexStr": ")" + fcAdapterWwn + R"("})").code);
    // A missing hbaStatus would also read as false here, since a null JSON value converts to
    // false. The read-back after enabling, which expects true, shows that the member is really
    // there.
    EXPECT_FALSE(callExport(getHbaByWwn, R"({"wwn": ")" + fcAdapterWwn + R"("})").reply["hbaData"]["hbaStatus"].asBool());
    // A flag given as the text "false" is a non-empty text, so it enables.
    ASSERT_EQ(0, callExport(setAdapterState, R"({"enableState": "false", "indexStr": ")" + fcAdapterWwn + R"("})").code);
    EXPECT_TRUE(callExport(getHbaByWwn, R"({"wwn": ")" + fcAdapterWwn + R"("})").reply["hbaData"]["hbaStatus"].asBool());
    // The number in parentheses is the flag as the library understood it. The 1 can only come from
    // the request that gave the text "false", so this line also pins that conversion. The find
    // checks presence, not order, and the text must match the log letter for letter.
    EXPECT_NE(std::string::npos, log().find("TRACE HbaAdaper hba_setAdapterState(1) Succeeded."));
    EXPECT_NE(std::string::npos, log().find("TRACE HbaAdaper hba_setAdapterState(0) Succeeded."));
}

// The version exists in two forms: get_agt_version and agentRelease end in two blanks, while
// agentVersion has none. A caller that compares them as plain texts sees two different versions.
TEST_F(ExportHost, HostExportsAnswerTheHostAndTheVersions) {
    EXPECT_STREQ("3.0.0.0  ", get_agt_version());
    libtest::Outcome host = callExport(getHost, "{}");
    ASSERT_EQ(0, host.code) << host.message;
    std::string where;
    // Placeholders such as "<text>" check only the kind of a value, as the real ones depend on the
    // machine that runs the test. On a mismatch, where receives the place and is printed with the
    // failure.
    EXPECT_TRUE(libtest::matchesShape(
        libtest::parseJson(R"({"osType": "<text>", "osName": "<text>", "osVersion": "<text>", "hostName": "<text>",
            "osArchitecture": "<text>", "osPatchLevel": "<text>", "hostManufacturer": "<text>", "hostModel": "<text>",
            "osMajorVersion": "<text>", "osBaseRelease": "<text>", "agentVersion": "3.0.0.0",
            "agentRelease": "3.0.0.0  "})"),
        host.reply, &where))
        << where;
    // The shape check accepts members it does not list, as the shorter shapes in the adapter rows
    // show. Counting the members is what catches an added one.
    EXPECT_EQ(12u, host.reply.size());

    Json::Value now = getServerTime();
    EXPECT_EQ(Json::uintValue, now.type());
    // The clock is cut to 32 bits, the width of the answer, before the two are compared. Both
    // become double so that an answer one second behind gives a difference of 1 and not a wrapped
    // unsigned number.
    EXPECT_NEAR(double(uint32_t(time(nullptr))), double(now.asUInt()), 5.0);
}

// An install tree in the test's state root. It is no state root of its own:
// making one would move the library's running event threads into it, and
// they could make it again as it is removed.
std::string installTree(const kvxtest::TempRoot &root, const std::string &name) {
    const std::string folder = root.file("install/" + name);
    // create_directories answers false when the folder is already there, so two cases with the
    // same name fail here instead of sharing a log. Neither the bin nor the log folder is made.
    EXPECT_TRUE(std::filesystem::create_directories(folder)) << folder;
    return folder;
}

// One log content and the answer expected for it. The name in what also becomes the install
// folder, so it must be unique and valid as a folder name. A null file and an empty one are
// different cases: no log answers "", an empty log answers one line feed.
struct StatusLogCase {
    const char *what;
    const char *file; // nullptr: no status log
    const char *text;
    bool reboot;
};

// The answer is built line by line, and each line gets a line feed, including whatever follows the
// last break. So "a\n" holds the lines "a" and "" and comes back as "a\n\n". The reboot flag
// depends on certain phrases occurring in the text.
TEST_F(ExportHost, DriverUpdateStatusReadsTheLogBesideTheBinFolder) {
    const StatusLogCase cases[] = {
        {"no log", nullptr, "", false},
        {"empty log", "", "\n", false},
        {"one line, no final break, reboot", "Install done; system requires reboot", "Install done; system requires reboot\n",
         true},
        {"final break adds a line", "a\n", "a\n\n", false},
        {"CR LF breaks read as line feeds", "x\r\nreboot required\r\n", "x\nreboot required\n\n", true},
        {"third reboot text", "works until the system is rebooted", "works until the system is rebooted\n", true},
        {"texts are case-sensitive", "Reboot Required", "Reboot Required\n", false},
    };
    for (const StatusLogCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string install = installTree(root_, c.what);
        if (c.file != nullptr)
            kvxtest::writeFile(install + "/log/StatusLog.log", c.file);
        // The path serves only to find the log: bin/nxmagent is replaced by log/StatusLog.log. The
        // program itself is never created, so the lookup must not require it to exist.
        Json::Value reply = agt::driverUpdateStatusFor(install + "/bin/nxmagent");
        EXPECT_EQ(c.text, reply["driverUpdateStatus"].asString());
        EXPECT_EQ(c.reboot, reply["rebootRequired"].asBool());
    }
    // A long log is cut to 2047 characters.
    const std::string install = installTree(root_, "long log");
    kvxtest::writeFile(install + "/log/StatusLog.log", std::string(5000, 'x') + "\nreboot required\n");
    Json::Value reply = agt::driverUpdateStatusFor(install + "/bin/nxmagent");
    // The cut falls inside the first line, so not even a line feed is added. The reboot phrase
    // starts at offset 5001, behind the cut, which is why the flag stays false.
    EXPECT_EQ(std::string(2047, 'x'), reply["driverUpdateStatus"].asString());
    EXPECT_FALSE(reply["rebootRequired"].asBool());
    // A program outside a bin folder named nxmagent has no status log.
    reply = getDriverUpdateStatus();
    EXPECT_EQ("", reply["driverUpdateStatus"].asString());
    EXPECT_FALSE(reply["rebootRequired"].asBool());
}

// A FIFO in the status log's place is no log: the answer comes at once, as
// for no log, without waiting for a writer, and the FIFO stays.
TEST_F(ExportHost, DriverUpdateStatusNeverWaitsOnAFifo) {
    const std::string install = installTree(root_, "fifo");
    // installTree makes only the install folder, and a FIFO cannot be created in a folder that
    // does not exist.
    mkdir((install + "/log").c_str(), 0700);
    const std::string log = install + "/log/StatusLog.log";
    kvxtest::makeFifo(log);
    Json::Value reply;
    // Opening a FIFO for reading normally blocks until a writer opens it, and there is none here.
    // The time limit turns such a wait into a failed expectation instead of a test run that hangs.
    // The lambda fills reply by reference, so it is read only after this call.
    EXPECT_TRUE(kvxtest::returnsWithin(std::chrono::seconds(10), log, [&] {
        reply = agt::driverUpdateStatusFor(install + "/bin/nxmagent");
    })) << "the read waited";
    EXPECT_EQ("", reply["driverUpdateStatus"].asString());
    EXPECT_FALSE(reply["rebootRequired"].asBool());
    // The answer alone would also fit a library that deleted the FIFO to get past it, so its
    // presence is checked too.
    EXPECT_TRUE(kvxtest::isFifo(log));
}

} // namespace
