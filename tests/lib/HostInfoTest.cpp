// Host information: the OS texts by version, the gathering thread and the
// copies handed out.
#include <chrono>
#include <cstring>
#include <thread>

#include "AgtLibAdapter.h"
#include "LibHost.hpp"
#include "platform/emu.hpp"

namespace {

using HostInfo = libtest::LibHost;

// Sets the emulated operating system's fields and checks the texts that GetOSDisplayString() and
// hba_getHostInfo() derive from them. The struct is one row of the version table: what goes into
// the host, then the two texts expected back. The later tests follow the host information cache,
// which getSystemDetails() fills on a thread of its own and hba_getHostInfo() copies, or gathers
// for itself while there is nothing to copy. Those tests call resetHostInfoCache() first, because
// they rely on starting with an empty cache.
struct OsCase {
    uint32_t major, minor;
    uint8_t productType; // 1 workstation
    uint16_t suite;
    // Selects the edition in the 6.0 rows, for example 12 for Datacenter core and 1 for Ultimate.
    // The 5.x rows leave it at 0 and get their edition from the other fields.
    uint32_t productInfo;
    // 9 gives x64, 6 gives IA64 and 5 no bit text. The XP Professional row has 0 and still ends as
    // x64, so this field alone doesn't decide the text.
    uint16_t arch;
    // Nonzero sets system metric 89, by which Windows tells Server 2003 R2 from Server 2003.
    int serverR2;
    const char *osType;
    const char *arch_;
};

TEST_F(HostInfo, OsTextsFollowTheVersionTable) {
    // Version 6.2 has no name here, yet the call succeeds and answers "Microsoft , 64-bit. ".
    // Commas and the trailing blank are part of the texts and are compared too.
    const OsCase cases[] = {
        {6, 1, 3, 0x110, 7, 9, 0, "Microsoft Windows Server 2008 R2, 64-bit. ", "x64"},
        {6, 1, 1, 0, 1, 9, 0, "Microsoft Windows 7, 64-bit. ", "x64"},
        {6, 0, 3, 0, 12, 9, 0, "Microsoft Windows Server 2008, Datacenter Edition (core installation), 64-bit. ", "x64"},
        {6, 0, 1, 0, 1, 9, 0, "Microsoft Windows Vista, Ultimate Edition, 64-bit. ", "x64"},
        {6, 0, 3, 0, 0, 9, 0, "Microsoft Windows Server 2008, Standard Edition, 64-bit. ", "x64"},
        {6, 0, 3, 0, 10, 6, 0, "Microsoft Windows Server 2008, Enterprise Edition, 64-bit Itanium. ", "IA64"},
        {6, 2, 3, 0, 0, 9, 0, "Microsoft , 64-bit. ", "x64"},
        {5, 2, 3, 0x80, 0, 9, 1, "Microsoft Windows Server 2003 R2, Datacenter Edition, 64-bit. ", "x64"},
        {5, 2, 3, 0x2000, 0, 9, 0, "Microsoft Windows Storage Server 2003, Standard Edition, 64-bit. ", "x64"},
        {5, 2, 3, 0x4002, 0, 9, 0, "Microsoft Windows Server 2003, Compute Cluster Edition, 64-bit. ", "x64"},
        {5, 2, 1, 0, 0, 0, 0, "Microsoft Windows XP Professional, 64-bit. ", "x64"},
        {5, 1, 1, 0x200, 0, 9, 0, "Microsoft Windows XP Home Edition, 64-bit. ", "x64"},
        {5, 0, 3, 0x82, 0, 9, 0, "Microsoft Windows 2000 Datacenter Server, 64-bit. ", "x64"},
        {5, 0, 1, 0, 0, 9, 0, "Microsoft Windows 2000 Professional, , 64-bit. ", "x64"},
        {6, 1, 3, 0, 0, 5, 0, "Microsoft Windows Server 2008 R2. ", ""},
    };
    for (const OsCase &c : cases) {
        plat::emu::withHost([&](plat::emu::Host &h) {
            h.os.major = c.major;
            h.os.minor = c.minor;
            h.os.productType = c.productType;
            h.os.suiteMask = c.suite;
            h.os.productInfo = c.productInfo;
            h.os.architecture = c.arch;
            // Without this, the metric set for the 2003 R2 row would still be there for the
            // Storage Server row after it, which expects a text without R2.
            h.os.systemMetrics.clear();
            if (c.serverR2)
                h.os.systemMetrics.push_back({89, 1});
        });
        // Zeroed for each row, so nothing from the row before can pass for a result.
        _hostInfo_s info = {};
        EXPECT_EQ(1, GetOSDisplayString(&info)) << c.osType;
        EXPECT_STREQ(c.osType, info.osType);
        EXPECT_STREQ(c.arch_, info.osArchitecture) << c.osType;
    }
}

TEST_F(HostInfo, UnsupportedVersionWritesNothing) {
    // Major version 4 alone is enough for a refusal: the result is 0, and the reason is given in
    // the log.
    plat::emu::withHost([](plat::emu::Host &h) { h.os.major = 4; });
    _hostInfo_s info = {};
    EXPECT_EQ(0, GetOSDisplayString(&info));
    EXPECT_STREQ("", info.osType);
    EXPECT_NE(std::string::npos, log().find("Agent is running on unsupported version of Windows."));
}

TEST_F(HostInfo, ServicePackAndBuildTexts) {
    // The build stands alone as "Build 6001" without a service pack and in brackets after one.
    // Build 0 adds nothing, so without a service pack both texts stay empty.
    struct Case {
        const char *csd;
        uint32_t build;
        const char *version, *patch;
    } cases[] = {
        {"", 6001, "Build 6001", ""},
        {"Service Pack 1", 7601, "Service Pack 1 (build 7601)", "Service Pack 1"},
        {"", 0, "", ""},
    };
    for (const Case &c : cases) {
        plat::emu::withHost([&](plat::emu::Host &h) {
            h.os.csdVersion = c.csd;
            h.os.build = c.build;
        });
        _hostInfo_s info = {};
        GetOSDisplayString(&info);
        EXPECT_STREQ(c.version, info.osVersion);
        EXPECT_STREQ(c.patch, info.osPatchLevel);
    }
}

TEST_F(HostInfo, CopiesBeforeTheFillAreGatheredOnTheCallersThread) {
    // A filled cache would be copied instead of gathered on this thread, so it is emptied first.
    resetHostInfoCache();
    plat::emu::withHost([](plat::emu::Host &h) {
        h.os.manufacturer = "Maker Inc";
        h.os.model = "Box 9";
        h.os.computerName = "HOST-A";
    });
    _hostInfo_s info;
    // The 0x55 pattern makes an unwritten field visible: the empty strings expected below have to
    // be written by the call and can't be left over from a zeroed struct.
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(0, hba_getHostInfo(&info));
    EXPECT_EQ(1, info.detailsGathered);
    EXPECT_STREQ("HOST-A", info.hostName);
    EXPECT_STREQ("Maker Inc", info.hostManufacturer);
    EXPECT_STREQ("Box 9", info.hostModel);
    EXPECT_STREQ("", info.osName);
    EXPECT_STREQ("", info.osBaseRelease);
    EXPECT_STREQ("", info.osMajorVersion);
    EXPECT_EQ(-1, hba_getHostInfo(nullptr));
}

TEST_F(HostInfo, TheFilledCacheIsCopiedWithAFreshComputerName) {
    resetHostInfoCache();
    plat::emu::withHost([](plat::emu::Host &h) {
        h.os.manufacturer = "First Maker";
        h.os.computerName = "HOST-A";
    });
    getSystemDetails();
    // The gathering runs on another thread, so the test polls up to 500 times 10 ms, about five
    // seconds, and goes on early once the flag is set. The assertion after the loop catches a
    // timeout.
    for (int i = 0; i < 500 && !hostInfoCacheIsFilled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(hostInfoCacheIsFilled());
    // Changed only after the fill, so that an old value proves a copy and a new one a fresh read.
    plat::emu::withHost([](plat::emu::Host &h) {
        h.os.manufacturer = "Second Maker";
        h.os.computerName = "HOST-B";
    });
    _hostInfo_s info = {};
    ASSERT_EQ(0, hba_getHostInfo(&info));
    EXPECT_STREQ("First Maker", info.hostManufacturer); // gathered once
    EXPECT_STREQ("HOST-B", info.hostName);              // refreshed on every copy
    // Leaves no "First Maker" behind for a later test in the same process.
    resetHostInfoCache();
}

TEST_F(HostInfo, AFailedWmiQueryLeavesManufacturerAndModelEmptyAndFillsTheRest) {
    resetHostInfoCache();
    plat::emu::withHost([](plat::emu::Host &h) {
        h.os.manufacturer = "Maker Inc";
        h.os.model = "Box 9";
        h.os.computerName = "HOST-A";
    });
    plat::emu::Fault f;
    f.kind = "fail-wmi";
    // The cache has to be empty by now: a filled one would be copied without a query, and the
    // fault would not be met.
    plat::emu::armFault(f);
    _hostInfo_s info = {};
    ASSERT_EQ(0, hba_getHostInfo(&info));
    EXPECT_STREQ("", info.hostManufacturer);
    EXPECT_STREQ("", info.hostModel);
    EXPECT_EQ(1, info.detailsGathered);
    EXPECT_STREQ("HOST-A", info.hostName);
    // Presence is enough here: the point is that a failed query doesn't stop the remaining fields
    // from being gathered.
    EXPECT_STRNE("", info.osType);
    EXPECT_STRNE("", info.osArchitecture);

    // The fault was for one query: the next copy asks again and gets both.
    _hostInfo_s again = {};
    // This works because gathering for a caller doesn't leave a filled cache behind; otherwise the
    // empty manufacturer and model would be handed out again.
    ASSERT_EQ(0, hba_getHostInfo(&again));
    EXPECT_STREQ("Maker Inc", again.hostManufacturer);
    EXPECT_STREQ("Box 9", again.hostModel);
}

TEST_F(HostInfo, StartingTheGatheringAgainClearsAFilledCache) {
    resetHostInfoCache();
    plat::emu::withHost([](plat::emu::Host &h) { h.os.manufacturer = "First Maker"; });
    getSystemDetails();
    for (int i = 0; i < 500 && !hostInfoCacheIsFilled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(hostInfoCacheIsFilled());
    // The new name separates the outcomes: "First Maker" in the copy would mean that the old
    // contents had outlived the second start.
    plat::emu::withHost([](plat::emu::Host &h) { h.os.manufacturer = "Second Maker"; });
    getSystemDetails(); // the flag stays set, so its thread gathers nothing
    EXPECT_TRUE(hostInfoCacheIsFilled());
    _hostInfo_s info = {};
    // A set flag over cleared contents is not an error: the call gathers for itself and still
    // answers 0.
    ASSERT_EQ(0, hba_getHostInfo(&info));
    EXPECT_STREQ("Second Maker", info.hostManufacturer); // gathered afresh for this copy
    // The flag stays set, so the second thread finds nothing to do whenever it runs.
}

} // namespace
