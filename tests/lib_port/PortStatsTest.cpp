// Port and module statistics: rows appended in the descriptor's order,
// 64-bit counters kept whole, the composed firmware reply, and the
// computed throughput row.
#include <set>

#include "AgtLibPort.h"
#include "AgtLibTarget.h"
#include "PortHost.hpp"
#include "kvxl.h"

namespace {

using namespace porttest;
using PortStats = PortHost;

std::set<int> idsOf(const Json::Value &rows) {
    std::set<int> ids;
    for (const Json::Value &r : rows)
        ids.insert(r["id"].asInt());
    return ids;
}

uint64_t byName(const Json::Value &rows, const std::string &name) {
    for (const Json::Value &r : rows)
        if (r["name"].asString() == name)
            return std::stoull(r["value"].asString());
    ADD_FAILURE() << "no row " << name;
    return 0;
}

bool hasRange(const std::set<int> &ids, int first) { return ids.count(first) != 0; }

std::string valueOf(const Json::Value &rows, int id) {
    for (const Json::Value &r : rows)
        if (r.isObject() && r["id"].asInt() == id)
            return r["value"].asString();
    return "";
}

TEST_F(PortStats, PortCountersAreAppendedAndFillTheClassicRecordWhole) {
    Json::Value rows(Json::arrayValue);
    rows.append("kept");
    ASSERT_EQ(0, hba_getDynamicPortStatistics(kFcPort, rows));
    ASSERT_GT(rows.size(), 20u);
    EXPECT_EQ("kept", rows[0].asString()) << "the reply is appended to";
    EXPECT_EQ(1401, rows[1]["id"].asInt());

    _hbaPortStats_s stats;
    strcpy(stats.wwn, kFcPort);
    ASSERT_EQ(0, hba_getPortStatistics(&stats));
    EXPECT_EQ(std::to_string(stats.txFrames), valueOf(rows, 1402));
    EXPECT_EQ(std::to_string(stats.encodingErrOutsideFrame), valueOf(rows, 1429));
    EXPECT_GT(stats.txFrames, uint64_t{0xFFFFFFFF}) << "64-bit counters are not cut to 31 bits";
    EXPECT_EQ(0u, stats.invalidTxWord) << "no counter fills it";

    _hbaPortStats_s fcoe;
    strcpy(fcoe.wwn, kFcoePort);
    ASSERT_EQ(0, hba_getPortStatistics(&fcoe)) << "an FCoE function reports Ethernet counters";
    EXPECT_EQ(0u, fcoe.txFrames + fcoe.rxFrames);

    _hbaPortStats_s missing;
    strcpy(missing.wwn, "10:00:00:05:1E:00:00:99");
    EXPECT_EQ(-4, hba_getPortStatistics(&missing));
    EXPECT_EQ(-1, hba_getPortStatistics(nullptr));
}

TEST_F(PortStats, PortStatisticsResetAndLookupsByLength) {
    EXPECT_EQ(0, hba_resetPortStatistics(kFcPort));
    Json::Value rows;
    ASSERT_EQ(0, hba_getDynamicPortStatistics(kFcPort, rows));
    EXPECT_EQ("0", valueOf(rows, 1402)) << "a reset block reads zero";

    Json::Value fcoe;
    EXPECT_EQ(0, cna_getFcoeStatistics(kFcoeMac, fcoe));
    EXPECT_EQ(0, cna_getFcoeStatistics(kFcoePort, fcoe));
    EXPECT_EQ(-4, cna_getFcoeStatistics("20:00:00:05:1E:00:01", fcoe)) << "20 characters";
    EXPECT_EQ(-1, cna_getFcoeStatistics(nullptr, fcoe));
    EXPECT_EQ(0, cna_resetFcoeStatistics(kFcoeMac));
    Json::Value cee;
    EXPECT_EQ(0, cna_getCeeStatistics(kEthMac, cee));
    EXPECT_FALSE(cee.empty());
    EXPECT_EQ(-4, cna_getCeeStatistics("00:05:1E:00:09:09", cee));
}

TEST_F(PortStats, FirmwareBlocksFollowTheRolesOfTheLogicalPortsAndTheTrunk) {
    struct Case {
        const char *name;
        uint32_t extraRoles; // 0: no extra logical port
        bool trunked;
        bool initiator, target, trunk;
    };
    const Case cases[] = {
        {"initiators only", 0, false, true, false, false},
        {"an initiator and a target", 2, false, true, true, false},
        {"trunked port", 0, true, true, false, true},
    };
    for (const Case &c : cases) {
        change([&](plat::emu::Host &h) {
            fcPort(h).lports.resize(1);
            if (c.extraRoles) {
                plat::emu::LogicalPort lp = fcPort(h).lports[0];
                lp.pwwn.bytes[7] = 0x0B;
                lp.roles = c.extraRoles;
                fcPort(h).lports.push_back(lp);
            }
            fcPort(h).settings.trunked = c.trunked;
        });
        Json::Value rows;
        ASSERT_EQ(0, adapter_getDynamicFirmwareStatistics(kFcPort, rows)) << c.name;
        const std::set<int> ids = idsOf(rows);
        EXPECT_EQ(1001, rows[0]["id"].asInt()) << c.name;
        EXPECT_TRUE(hasRange(ids, 8801)) << c.name << ": IOC FC block";
        EXPECT_EQ(c.initiator, hasRange(ids, 6401)) << c.name;
        EXPECT_EQ(c.target, hasRange(ids, 6201)) << c.name;
        EXPECT_TRUE(hasRange(ids, 6601)) << c.name << ": port block";
        EXPECT_EQ(c.trunk, hasRange(ids, 8401) && hasRange(ids, 8601)) << c.name;
        EXPECT_FALSE(hasRange(ids, 8001)) << c.name << ": never shown";
    }
    Json::Value none;
    EXPECT_EQ(1, adapter_getDynamicFirmwareStatistics("10:00:00:05:1E:00:00:99", none));
    EXPECT_EQ(1, adapter_resetFirmwareStatistics("10:00:00:05:1E:00:00:99"));
    EXPECT_EQ(0, adapter_resetFirmwareStatistics(kFcPort));
}

TEST_F(PortStats, ModuleReadersAddTheThroughputRowAsA64BitSum) {
    // 32-bit counters near their top: read plus write passes 2^32.
    change([&](plat::emu::Host &h) { fcPort(h).statsSeed = 0xFFFFFF00u; });
    Json::Value vhba;
    ASSERT_EQ(0, hba_getDynamicvHBAStatistics(kFcPort, vhba));
    Json::Value mod;
    ASSERT_EQ(0, hba_getDynamicFcpimModStatistics(kFcPort, mod));
    ASSERT_EQ(54u + 1u + 8u, mod.size());
    const Json::Value &total = mod[54];
    EXPECT_EQ(0, total["id"].asInt());
    EXPECT_EQ("Total data transfered in bytes", total["name"].asString());
    EXPECT_EQ(byName(mod, "Read data transferred in bytes") + byName(mod, "Write data transferred in bytes"),
              std::stoull(total["value"].asString()));
    EXPECT_GT(std::stoull(total["value"].asString()), uint64_t{0xFFFFFFFF}) << "no wrap at 2^32";
    EXPECT_EQ(10001, mod[55]["id"].asInt());
    EXPECT_NE(std::string::npos, vhba.toStyledString().find("Total data transfered in bytes"));
    EXPECT_EQ(1201, vhba[0]["id"].asInt());

    EXPECT_EQ(-4, hba_getDynamicFcpimModStatistics("10:00:00:05:1E:00:00:99", mod));
    EXPECT_EQ(-4, hba_resetStatisticsForFcpimMod(""));
    EXPECT_EQ(0, hba_resetStatisticsForFcpimMod(kFcoeMac));
}

TEST_F(PortStats, VhbaResetReportsAFailedIocReset) {
    failCommand(KVX_CMD_IOC_RESET_STATS, 2);
    EXPECT_EQ(2, hba_resetvHBAStatistics(kFcPort)) << "not hidden by the good module clear";
    EXPECT_EQ(1u, sent(KVX_CMD_FCPIM_CLR_MODSTATS)) << "the clear still runs";
    EXPECT_EQ(0, hba_resetvHBAStatistics(kFcPort));
    EXPECT_EQ(-4, hba_resetvHBAStatistics("10:00:00:05:1E:00:00:99"));
}

TEST_F(PortStats, LogicalPortFabricAndQos) {
    Json::Value lport;
    ASSERT_EQ(0, hba_getLportStats(kFcPort, kFcPort, 0, lport));
    EXPECT_EQ(4601, lport[0]["id"].asInt());
    EXPECT_EQ(0, lport[lport.size() - 1]["id"].asInt()) << "throughput row last";
    Json::Value fabric, qos;
    EXPECT_EQ(0, hba_getFabricStatistics(kFcPort, 0, fabric));
    EXPECT_EQ(4001, fabric[0]["id"].asInt());
    EXPECT_EQ(0, hba_getQosStatistics(kFcPort, qos));
    EXPECT_FALSE(qos.empty());
    EXPECT_EQ(-4, hba_getQosStatistics("10:00:00:05:1E:00:00:99", qos));
    EXPECT_EQ(0, hba_resetLPortStatistics(kFcPort, 0, kFcPort));
    EXPECT_EQ(0, hba_resetStatisticsForFabric(kFcPort, 0));
    EXPECT_EQ(0, hba_resetStatisticsForQos(kFcPort));
}

} // namespace
