// The Ethernet statistics exports: the port, IOC and vNIC counters and their
// resets, the vNIC record walked by its counts, and the graph sums.
#include <gtest/gtest.h>

#include "CnaExports.h"
#include "CnaHost.hpp"

namespace {

using namespace cnatest;
using libtest::ExportRow;
using libtest::q;
using libtest::req;

using EthStats = CnaHost;

// Command codes for failNext: reading the vNIC counters, clearing them, and resetting the port's
// counters.
constexpr uint32_t kVnicStats = 0x0C7E2304, kVnicClear = 0x0C7E2305, kPortReset = 0x0C7E0205;

// Counter i of a 64-bit block reads 2^32 + seed + i in the emulator.
std::string counter(uint64_t seed, size_t offset) { return std::to_string((1ull << 32) + seed + offset / 8); }

TEST_F(EthStats, EveryExportRefusesBadMacsAndNamesItsOwnError) {
    const std::string none = req({{"mac", q(NO_MAC)}});
    // A WWN is a format error here, 56. The FCoE function's MAC is well formed but belongs to no
    // Ethernet function, so it gets the same 2206 as an unknown address. Each operation has its
    // own code for that case, except that the vNIC counters and their graph share 2701.
    const ExportRow rows[] = {
        {"port stats, no mac", getDynamicEthernetPortStatistics, "{}", 56, ""},
        {"port stats, not hex", getDynamicEthernetPortStatistics, req({{"mac", q(BAD_MAC)}}), 56, ""},
        {"port stats, a WWN", getDynamicEthernetPortStatistics, req({{"mac", q(FCOE0)}}), 56, ""},
        {"IOC stats, not hex", getDynamicIOCEthernetStatistics, req({{"mac", q(BAD_MAC)}}), 56, ""},
        {"vNIC stats, not hex", getDynamicvNICStatistics, req({{"mac", q(BAD_MAC)}}), 56, ""},
        {"graph, no mac", getDynamicvNICStatisticsForGraph, "{}", 56, ""},
        {"IOC reset, not hex", resetIOCEthernetStatistics, req({{"mac", q(BAD_MAC)}}), 56, ""},
        {"port reset, not hex", resetEthernetPortStatistics, req({{"mac", q(BAD_MAC)}}), 56, ""},
        {"vNIC reset, no mac", resetvNICStatistics, "{}", 56, ""},
        {"port stats, no function", getDynamicEthernetPortStatistics, none, 2206, ""},
        {"port stats, an FCoE MAC", getDynamicEthernetPortStatistics, req({{"mac", q(FMAC0)}}), 2206, ""},
        {"IOC stats, no function", getDynamicIOCEthernetStatistics, none, 2204, ""},
        {"vNIC stats, no function", getDynamicvNICStatistics, none, 2701, ""},
        {"graph, no function", getDynamicvNICStatisticsForGraph, none, 2701, ""},
        {"IOC reset, no function", resetIOCEthernetStatistics, none, 2205, ""},
        {"port reset, no function: no texts", resetEthernetPortStatistics, none, 2207,
         "Unable to reset Ethernet Port Statistics.[]"},
        {"vNIC reset, no function: no texts", resetvNICStatistics, none, 2702, "Unable to reset vNIC Statistics.[]"},
    };
    runRows(rows);
    EXPECT_NE(std::string::npos, log().find("WARN CnaEthPort mac " + BAD_MAC + " is not in proper format\n"));
    // Comes from a vNIC query that found no function; statuses armed in the emulator are logged as
    // positive numbers instead.
    EXPECT_NE(std::string::npos, log().find("cna_getvNICStatistics returned error: -4"));
}

TEST_F(EthStats, GettersAnswerRowsAndResetsClearThem) {
    uint64_t seed = 0;
    // Expected values are worked out from the live host's seed, so they hold for whatever seed it
    // has.
    change([&](plat::emu::Host &h) { seed = ethFunction(h, 0).statsSeed; });
    const std::string mac = req({{"mac", q(EMAC0)}});
    for (auto *getter : {getDynamicEthernetPortStatistics, getDynamicIOCEthernetStatistics, getDynamicvNICStatistics}) {
        const Json::Value rows = ok(getter, mac);
        ASSERT_TRUE(rows.isArray());
        // Ends the test on an empty reply, before row 0 is read.
        ASSERT_GT(rows.size(), 0u);
        EXPECT_TRUE(rows[0]["value"].isString());
        EXPECT_TRUE(rows[0]["name"].isString());
    }
    // 64-bit counters are reported whole, as unsigned decimal text.
    Json::Value vnic = ok(getDynamicvNICStatistics, mac);
    EXPECT_EQ(counter(seed, 0), rowValue(vnic, "Link toggle count"));
    EXPECT_EQ(counter(seed, 8), rowValue(vnic, "CEE toggle count"));
    // The RAD counters begin at byte 400 and take eight bytes each: number 12 is at byte 496,
    // which is counter 62 of the record, so it reads 2^32 + seed + 62.
    EXPECT_EQ(counter(seed, 400 + 12 * 8), rowValue(vnic, "RAD Stats - Rx drops"));
    EXPECT_EQ(counter(seed, 400 + 8 * 8), rowValue(vnic, "RAD Stats - mcast vlan"));

    for (auto *reset : {resetIOCEthernetStatistics, resetEthernetPortStatistics, resetvNICStatistics})
        EXPECT_EQ(0, ok(reset, mac)["status"].asInt());
    vnic = ok(getDynamicvNICStatistics, mac);
    EXPECT_EQ("0", rowValue(vnic, "Link toggle count"));
    // One row holds eight counters, joined by commas.
    EXPECT_EQ("0, 0, 0, 0, 0, 0, 0, 0", rowValue(vnic, "BPC stats - Rx First Pause"));
}

TEST_F(EthStats, FailingResetsReportTheDriversText) {
    const std::string mac = req({{"mac", q(EMAC0)}});
    // The text for the armed status stands in the brackets, which stay empty when the function is
    // not found. Status 2 reads "Invalid params" and status 3, armed below, "Out of resources".
    failNext(kPortReset, 2);
    EXPECT_EQ("Unable to reset Ethernet Port Statistics.[Invalid params Check input parameters ]",
              failsWith(2207, resetEthernetPortStatistics, mac));
    failNext(kVnicClear, 3);
    EXPECT_EQ("Unable to reset vNIC Statistics.[Out of resources ]", failsWith(2702, resetvNICStatistics, mac));
    EXPECT_NE(std::string::npos, log().find("cna_resetvNICStatistics returned error: 3"));
}

// The vNIC walk: rows per transmit function and queue, receive function,
// path and queue, each row reading its own counter.
TEST_F(EthStats, VnicRowsFollowTheRecordsCounts) {
    uint64_t seed = 0;
    // With statsLayout set, the record's count fields hold the numbers given here, and the walk
    // follows them.
    change([&](plat::emu::Host &h) {
        plat::emu::Vnic &v = ethFunction(h, 0).vnic;
        v.statsLayout = true;
        v.txFunctions = 1;
        v.statsTxQueues = 2;
        v.rxFunctions = 1;
        v.statsRxPaths = 1;
        v.statsRxQueues = 2;
        seed = ethFunction(h, 0).statsSeed;
    });
    const Json::Value rows = ok(getDynamicvNICStatistics, req({{"mac", q(EMAC0)}}));
    // Other rows may come before the vNIC record's, so sizes and positions are counted from its
    // first row.
    const int first = rowIndex(rows, "Link toggle count");
    ASSERT_GE(first, 0);
    // 21 fixed rows, 12 + 2 x 17 transmit rows, 10 + 2 + 2 x 13 receive rows, all with id 0.
    ASSERT_EQ(static_cast<int>(rows.size()) - first, 21 + 12 + 34 + 10 + 2 + 26);
    for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(first); i < rows.size(); ++i)
        EXPECT_EQ(0, rows[i]["id"].asInt()) << rows[i]["name"].asString();

    std::string bpc;
    // Each group of eight per-priority counters takes 64 bytes. The sixth group starts at byte 16
    // + 5 x 64 = 336, so this row joins counters 42 to 49.
    for (int prio = 0; prio < 8; ++prio)
        bpc += (prio ? ", " : "") + counter(seed, 16 + 5 * 64 + prio * 8);
    EXPECT_EQ(bpc, rowValue(rows, "BPC stats - Rx First Pause"));
    // Offsets are built from the record's parts. Transmit function 0 starts at byte 616, with 112
    // bytes of its own and then 152 for each queue. Receive function 0 starts at 11248, with 96
    // bytes of its own, 32 for the path and 112 for each queue. The last case is thus byte 11592,
    // counter 1449.
    const struct {
        const char *name;
        size_t offset;
    } cases[] = {
        {"Tx Function 0 - ucast packets", 616 + 16},
        {"Tx Function 0 - ucast bytes", 616 + 8},
        {"Tx Function 0 - Filter MAC", 616 + 96},
        {"Tx Function 0 - Tx Queue 0 - Tx stops", 616 + 112 + 8},
        {"Tx Function 0 - Tx Queue 1 - HW consumer index ", 616 + 112 + 152 + 144},
        {"Rx Function 0 - frame drops", 11248 + 80},
        {"Rx Function 0 - Rx Path 0 - tcq hw index", 11248 + 96 + 16},
        {"Rx Function 0 - Rx Path 0 - Rx Queue 1 - consumer index", 11248 + 96 + 32 + 112 + 104},
    };
    for (const auto &c : cases)
        EXPECT_EQ(counter(seed, c.offset), rowValue(rows, c.name)) << c.name;
    // The names just past the counts must be missing, so the walk does not run one too far.
    EXPECT_EQ(-1, rowIndex(rows, "Tx Function 1 - ucast packets"));
    EXPECT_EQ(-1, rowIndex(rows, "Rx Function 0 - Rx Path 1 - tcq hw index"));
    // The rows of a path come right before those of its queues.
    EXPECT_EQ(rowIndex(rows, "Rx Function 0 - Rx Path 0 - tcq hw index") + 1,
              rowIndex(rows, "Rx Function 0 - Rx Path 0 - Rx Queue 0 - Rx cleanups"));
}

TEST_F(EthStats, CountsBeyondTheRecordsRoomAreLimitedToIt) {
    // Unlaid, every count field reads seed + index: far above the room.
    const Json::Value rows = ok(getDynamicvNICStatistics, req({{"mac", q(EMAC0)}}));
    const int first = rowIndex(rows, "Link toggle count");
    // The room is 8 transmit functions of 8 queues, and 16 receive functions of 16 paths with 2
    // queues each. That makes 21 + 1184 + 7328 = 8533 rows.
    EXPECT_EQ(21 + 8 * (12 + 8 * 17) + 16 * (10 + 16 * (2 + 2 * 13)), static_cast<int>(rows.size()) - first);
    // The last receive queue of the last path, so the walk reaches the end of the room.
    EXPECT_NE(-1, rowIndex(rows, "Rx Function 15 - Rx Path 15 - Rx Queue 1 - consumer index"));
}

TEST_F(EthStats, AFailingVnicQueryReportsZerosAndSucceeds) {
    // Two failures, one for each of the two queries below.
    failNext(kVnicStats, 3, 2);
    const Json::Value rows = ok(getDynamicvNICStatistics, req({{"mac", q(EMAC0)}}));
    // Counts of zero leave the 21 fixed rows and none for functions or queues.
    EXPECT_EQ(21, static_cast<int>(rows.size()) - rowIndex(rows, "Link toggle count"));
    EXPECT_EQ("0", rowValue(rows, "Link toggle count"));
    const Json::Value graph = ok(getDynamicvNICStatisticsForGraph, req({{"mac", q(EMAC0)}}));
    // The graph keeps its six rows even when there is nothing to sum.
    ASSERT_EQ(6u, graph.size());
    EXPECT_EQ("0", graph[0]["value"].asString());
}

TEST_F(EthStats, GraphRowsSumTheFunctions) {
    uint64_t seed = 0;
    // Two transmit functions make a real sum, while the single receive function must come through
    // unchanged.
    change([&](plat::emu::Host &h) {
        plat::emu::Vnic &v = ethFunction(h, 0).vnic;
        v.statsLayout = true;
        v.txFunctions = 2;
        v.rxFunctions = 1;
        seed = ethFunction(h, 0).statsSeed;
    });
    const Json::Value rows = ok(getDynamicvNICStatisticsForGraph, req({{"mac", q(EMAC0)}}));
    ASSERT_EQ(6u, rows.size());
    // The reply's order is fixed but not ascending: packets come before octets although their id
    // is higher.
    const int ids[] = {12006, 12005, 12007, 12009, 12008, 12010};
    const char *names[] = {"Txf ucast packets", "Txf ucast octets", "Txf errors",
                           "Rxf ucast packets", "Rxf ucast octets", "Rxf frame drops"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ids[i], rows[i]["id"].asInt());
        EXPECT_EQ(names[i], rows[i]["name"].asString());
    }
    // Gives a number where counter gives text, because two values are added below.
    auto at = [&](size_t off) { return (1ull << 32) + seed + off / 8; };
    // Transmit function 1 lies 1328 bytes after function 0: 112 + 8 x 152, the room for eight
    // queues however many are in use. Bytes 632 and 1960 are counters 79 and 245, so the row reads
    // 2^33 + 2 x seed + 324.
    EXPECT_EQ(std::to_string(at(616 + 16) + at(616 + 1328 + 16)), rows[0]["value"].asString());
    EXPECT_EQ(std::to_string(at(11248 + 80)), rows[5]["value"].asString());
}

} // namespace
