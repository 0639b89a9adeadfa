// Remote ports, their statistics and the nexus properties.
#include "AgtLibCommon.h"
#include "AgtLibTarget.h"
#include "PortHost.hpp"
#include "kvxl.h"

namespace {

using namespace porttest;
using RemotePorts = PortHost;

TEST_F(RemotePorts, RemotePortsAreAppendedInTheDriversOrder) {
    std::vector<std::string> out = {"kept"};
    // The vector starts with an entry of its own, so the sizes show that the call appends: 1 + 3 =
    // 4 entries after the first call and 4 + 3 = 7 after the second. Nothing is cleared, and
    // duplicates are not filtered out.
    ASSERT_EQ(0, hba_getAllRports(kFcPort, kFcPort, 0, out));
    const std::vector<std::string> once = {"kept", kTarget, kTarget2, kInitiator};
    EXPECT_EQ(once, out);
    ASSERT_EQ(0, hba_getAllRports(kFcPort, kFcPort, 0, out));
    EXPECT_EQ(7u, out.size()) << "each WWN twice";

    std::vector<std::string> none;
    // A port without remote ports is a success with an empty list. Only the unknown port WWN below
    // gives 1.
    EXPECT_EQ(0, hba_getAllRports(kFcPort2, kFcPort2, 0, none));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(1, hba_getAllRports("10:00:00:05:1E:00:00:99", kFcPort, 0, none));
}

TEST_F(RemotePorts, TargetIdentityAndOsAddress) {
    kvxl_s *h = get_kvxl_handler_by_pwwn(kFcPort);
    ASSERT_NE(nullptr, h);
    uint64_t lp = 0, rp = 0;
    // The WWNs are parsed as bytes straight into the integers, which is the form
    // hba_getTargetAttributes takes them in.
    stringToWwn(kFcPort, reinterpret_cast<uint8_t *>(&lp));
    stringToWwn(kTarget, reinterpret_cast<uint8_t *>(&rp));
    _hbaTargetInfo info;
    ASSERT_EQ(0, hba_getTargetAttributes(h, nullptr, lp, rp, 0, &info));
    // Vendor, product and revision are fixed-width SCSI inquiry fields of 8, 16 and 4 characters,
    // so the blanks are part of the expected text.
    EXPECT_STREQ("VENDA   ", info.vendor) << "trailing blanks kept";
    EXPECT_STREQ("ARRAY           ", info.product);
    EXPECT_STREQ("0101", info.revision);
    EXPECT_STREQ("Disk", info.deviceType);
    EXPECT_EQ(2u, info.portNumber);
    EXPECT_EQ(0u, info.busNumber);
    EXPECT_EQ(0u, info.targetId);

    // With the address command failing, the call still returns 0 and fills in the device type,
    // while port, bus and target number stay 0.
    failCommand(KVX_CMD_RPORT_GET_SCSI_ADDR, 2);
    _hbaTargetInfo noAddress;
    ASSERT_EQ(0, hba_getTargetAttributes(h, nullptr, lp, rp, 0, &noAddress)) << "the address is optional";
    EXPECT_STREQ("Disk", noAddress.deviceType);
    EXPECT_EQ(0u, noAddress.portNumber + noAddress.busNumber + noAddress.targetId);
}

TEST_F(RemotePorts, RemoteLinkStatisticsOfFcPortsOnly) {
    // The last counter is above 65535 on purpose: cut to 16 bits it would read 4464 instead of
    // 70000 in the sixth row.
    change([&](plat::emu::Host &h) { target(h).linkErrors = {1, 2, 3, 4, 5, 70000}; });
    Json::Value rows;
    ASSERT_EQ(0, adapter_getRemoteLinkStats(kFcPort, kFcPort, kTarget, rows));
    ASSERT_EQ(6u, rows.size());
    EXPECT_EQ(5401, rows[0]["id"].asInt());
    EXPECT_EQ("Invalid CRC Count", rows[5]["name"].asString());
    EXPECT_EQ("70000", rows[5]["value"].asString());
    Json::Value fcoe;
    // An FCoE port is refused with 1, and the JSON value passed in stays empty.
    EXPECT_EQ(1, adapter_getRemoteLinkStats(kFcoePort, kFcoePort, kTarget, fcoe));
    EXPECT_TRUE(fcoe.empty());
    EXPECT_EQ(1, adapter_getRemoteLinkStats("10:00:00:05:1E:00:00:99", kFcPort, kTarget, fcoe));
}

TEST_F(RemotePorts, RemotePortAndNexusCounters) {
    Json::Value rport;
    ASSERT_EQ(0, hba_getRPortStatistics(kFcPort, kFcPort, kTarget, 0, rport));
    EXPECT_EQ(28u + 37u, rport.size());
    Json::Value itn;
    ASSERT_EQ(0, hba_getFcpimStatistics(kFcPort, kFcPort, kTarget, 0, itn));
    // 11 nexus counters come first, then 54 + 1 rows that depend on the I/O statistics command.
    // The last of the 66 rows, index 65, carries id 0.
    ASSERT_EQ(11u + 54u + 1u, itn.size());
    EXPECT_EQ(5601, itn[0]["id"].asInt());
    EXPECT_EQ(0, itn[65]["id"].asInt());

    // Losing the I/O statistics costs their 55 rows but not the call, which still returns 0 with
    // the first 11.
    failCommand(KVX_CMD_ITNIM_GET_IOSTATS, 2);
    Json::Value only;
    ASSERT_EQ(0, hba_getFcpimStatistics(kFcPort, kFcPort, kTarget, 0, only));
    EXPECT_EQ(11u, only.size()) << "the nexus counters alone";

    EXPECT_EQ(1, hba_getRPortStatistics("10:00:00:05:1E:00:00:99", kFcPort, kTarget, 0, rport));
    EXPECT_EQ(1, hba_getFcpimStatistics("10:00:00:05:1E:00:00:99", kFcPort, kTarget, 0, rport));
    // The reset calls take the 0 as second argument, the reading calls as fourth. For an unknown
    // port a reset returns -4 where a read returns 1.
    EXPECT_EQ(0, hba_resetRportStatistics(kFcPort, 0, kFcPort, kTarget));
    EXPECT_EQ(0, hba_resetFcpimStatistics(kFcPort, 0, kFcPort, kTarget));
    EXPECT_EQ(-4, hba_resetRportStatistics("10:00:00:05:1E:00:00:99", 0, kFcPort, kTarget));
    EXPECT_EQ(-4, hba_resetFcpimStatistics("10:00:00:05:1E:00:00:99", 0, kFcPort, kTarget));
}

// Profile words: clock multiplier, divisor, buckets in use, start time, then
// five arrays of 14 (completions, min, max, sample count, summed latency).
std::vector<uint32_t> profile(uint32_t buckets, uint32_t start) {
    // 4 header words and 5 arrays of 14 make 74 words, so the last array starts at 60 and ends at
    // 73.
    std::vector<uint32_t> w(74, 0);
    w[0] = 1;
    w[1] = 1;
    w[2] = buckets;
    w[3] = start;
    for (uint32_t i = 0; i < 14; ++i) {
        w[4 + i] = 100 + i;       // completions
        w[18 + i] = 10 + i;       // smallest
        w[32 + i] = 90 + i;       // largest
        w[46 + i] = 2;            // samples
        w[60 + i] = 2 * (50 + i); // summed, an average of 50 + i once converted
    }
    return w;
}

TEST_F(RemotePorts, IoProfileBuckets) {
    struct Case {
        const char *name;
        uint32_t buckets, start;
        size_t rows;
        bool on;
    };
    // A start time of 0 means profiling is off, whatever the bucket count says. A count above the
    // 14 buckets of the arrays is cut to 14, so 20 gives 14 rows.
    const Case cases[] = {
        {"profiling off", 3, 0, 0, false},
        {"three buckets", 3, 1000, 3, true},
        {"started, no bucket in use", 0, 1000, 0, true},
        {"more buckets than there are", 20, 1000, 14, true},
    };
    for (const Case &c : cases) {
        change([&](plat::emu::Host &h) { target(h).ioProfile = profile(c.buckets, c.start); });
        // A new info for each case keeps rows of the previous case from being counted.
        hbaFcpimInfo_s info;
        ASSERT_EQ(0, hba_getFcpimProperties(kFcPort, kFcPort, kTarget, 0, &info)) << c.name;
        EXPECT_STREQ("online", info.state) << c.name;
        EXPECT_EQ(c.on, info.profilingOn != 0) << c.name;
        EXPECT_EQ(c.on ? c.start : 0u, info.profileStartTime) << c.name;
        ASSERT_EQ(c.rows, info.ioCompletions.size()) << c.name;
        ASSERT_EQ(c.rows, info.ioLatencies.size()) << c.name;
        // Column 0 is the size label. For bucket 2 the profile holds 100 + 2 completions, smallest
        // 10 + 2 and largest 90 + 2, hence 102, 12 and 92.
        if (c.rows >= 3) {
            EXPECT_EQ("<512B", info.ioCompletions[0][0]);
            EXPECT_EQ("512B - 1K", info.ioCompletions[1][0]);
            EXPECT_EQ("1K - 2K", info.ioLatencies[2][0]);
            EXPECT_EQ("102", info.ioCompletions[2][1]);
            EXPECT_EQ("12", info.ioLatencies[2][1]);
            EXPECT_EQ("92", info.ioLatencies[2][2]);
        }
        if (c.rows == 14) {
            EXPECT_EQ(">2M", info.ioCompletions[13][0]);
        }
    }
    hbaFcpimInfo_s info;
    EXPECT_EQ(1, hba_getFcpimProperties(kFcPort, kFcPort, kTarget, 0, nullptr));
    EXPECT_EQ(1, hba_getFcpimProperties("10:00:00:05:1E:00:00:99", kFcPort, kTarget, 0, &info));
    // The exact error is left open here, only success is ruled out.
    EXPECT_NE(0, hba_getFcpimProperties(kFcPort, kFcPort, kInitiator, 0, &info)) << "no nexus to an initiator";
}

TEST_F(RemotePorts, NexusFlagsAndAFailingProfile) {
    // The single 0 stands second, so it must show up in taskRetryIdSupported and nowhere else.
    change([&](plat::emu::Host &h) { target(h).itnFlags = {1, 0, 1, 1}; });
    failCommand(KVX_CMD_ITNIM_GET_IOPROFILE, 2);
    hbaFcpimInfo_s info;
    ASSERT_EQ(0, hba_getFcpimProperties(kFcPort, kFcPort, kTarget, 0, &info));
    EXPECT_EQ(1, info.dataRetransmissionSupported);
    EXPECT_EQ(0, info.taskRetryIdSupported);
    EXPECT_EQ(1, info.recSupported);
    EXPECT_EQ(1, info.confirmedCompletionSupported);
    // A failed profile read does not fail the properties: profiling is reported as off and the
    // tables stay empty.
    EXPECT_EQ(0, info.profilingOn);
    EXPECT_TRUE(info.ioCompletions.empty());
}

} // namespace
