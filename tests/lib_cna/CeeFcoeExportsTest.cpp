// LLDP/CEE exports and FCoE port exports on the default host's converged
// ports: counters, resets, the CEE picture and the peer's LLDP data, and
// the FCoE function switched on and off.
#include <gtest/gtest.h>

#include "CnaExports.h"
#include "CnaHost.hpp"

namespace {

using namespace cnatest;
using libtest::ExportRow;
using libtest::q;
using libtest::req;

using CeeExports = CnaHost;
using FcoeExports = CnaHost;

// Command codes for failNext, which makes the emulator refuse the next switch-on or switch-off.
constexpr uint32_t kFcoeEnable = 0x0C7E1D03, kFcoeDisable = 0x0C7E1D04;

// Ids must run without a gap from first: 1801 with a count of 18 ends at 1818. A wrong size ends
// just this helper, because ASSERT returns from the function it stands in; the calling test goes
// on.
void expectIds(const Json::Value &rows, int first, int count) {
    ASSERT_EQ(static_cast<Json::ArrayIndex>(count), rows.size());
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(first + i, rows[i]["id"].asInt()) << rows[i]["name"].asString();
}

TEST_F(CeeExports, CountersResetsAndTheirErrors) {
    const Json::Value rows = ok(getDynamicLldpStatistics, req({{"mac", q(EMAC0)}}));
    expectIds(rows, 1801, 18);
    EXPECT_EQ("LLDP Tx Frames", rows[0]["name"].asString());
    EXPECT_EQ("DCB invalid cfg", rows[17]["name"].asString());
    // A missing address, one of 18 characters and one with a G in it are refused alike with 56.
    // For a well-formed address without a port the three getters share 1101, while the reset has
    // its own 2100.
    const ExportRow cases[] = {
        {"reset", resetLldpStatistics, req({{"mac", q(FMAC0)}}), 0, R"({"status": 0})"},
        {"no mac", getDynamicLldpStatistics, "{}", 56, ""},
        {"18 characters", getCee, req({{"mac", q(EMAC0 + "0")}}), 56, ""},
        {"not hex", getLldp, req({{"mac", q(BAD_MAC)}}), 56, ""},
        {"not hex, reset", resetLldpStatistics, req({{"mac", q(BAD_MAC)}}), 56, ""},
        {"no port: stats", getDynamicLldpStatistics, req({{"mac", q(NO_MAC)}}), 1101, ""},
        {"no port: CEE", getCee, req({{"mac", q(NO_MAC)}}), 1101, ""},
        {"no port: LLDP", getLldp, req({{"mac", q(NO_MAC)}}), 1101, ""},
        {"no port: reset is its own error", resetLldpStatistics, req({{"mac", q(NO_MAC)}}), 2100, ""},
    };
    runRows(cases);
    // The table above has reset the counters through this same address, so the first one now reads
    // zero.
    const Json::Value after = ok(getDynamicLldpStatistics, req({{"mac", q(FMAC0)}}));
    EXPECT_EQ("0", after[0]["value"].asString());
}

TEST_F(CeeExports, TheCeePictureFollowsTheLinkState) {
    // Link up without DCB: inactive, no operational data or network priority.
    Json::Value cee = ok(getCee, req({{"mac", q(FMAC0)}}));
    EXPECT_EQ("Inactive", cee["status"].asString());
    EXPECT_EQ("Linkup", cee["state"].asString());
    EXPECT_EQ(1u, cee["ceeStatus"].asUInt());
    EXPECT_TRUE(cee.isMember("errorReason"));
    // Tested with isMember because a missing key and a key holding null look the same once read
    // through the index operator.
    EXPECT_FALSE(cee.isMember("networkPriority"));
    EXPECT_FALSE(cee.isMember("operationalCeeData"));
    // This check has to stay ahead of the next line: cee is not const, so indexing it with a
    // missing key would add that key with a null value. Here the local list is present but null.
    EXPECT_TRUE(cee["localCeeData"].isMember("ceeFcoePriorityList"));
    EXPECT_TRUE(cee["localCeeData"]["ceeFcoePriorityList"].isNull());
    ASSERT_EQ(8u, cee["remoteCeeData"]["ceePriorityGroupList"].size());
    ASSERT_EQ(8u, cee["remoteCeeData"]["ceePriorityList"].size());
    EXPECT_EQ(3u, cee["remoteCeeData"]["ceeFcoePriorityList"][0].asUInt());

    // Changes the running host between two queries, so the next reply must come from fresh driver
    // data. State 0 becomes "DCB Linkup", version 2 becomes "DCB", and the priority 5 is passed
    // through as it is.
    change([&](plat::emu::Host &h) {
        fcoeFunction(h, 0).cee.state = 0;
        fcoeFunction(h, 0).cee.version = 2;
        fcoeFunction(h, 0).cee.networkPriority = 5;
    });
    cee = ok(getCee, req({{"mac", q(FMAC0)}}));
    EXPECT_EQ("Active", cee["status"].asString());
    EXPECT_EQ("DCB Linkup", cee["state"].asString());
    EXPECT_EQ("DCB", cee["DCBCXPversion"].asString());
    EXPECT_EQ(5, cee["networkPriority"].asInt());
    EXPECT_FALSE(cee.isMember("errorReason"));
    // Must come before the index below, which would create the member if it were missing.
    ASSERT_TRUE(cee.isMember("operationalCeeData"));
    // Both references point into cee and are good until cee is assigned again further down.
    const Json::Value &op = cee["operationalCeeData"], &remote = cee["remoteCeeData"];
    // The operational lists equal the peer's here. The iSCSI list is the difference: the
    // operational data has it, the remote data does not.
    EXPECT_EQ(remote["ceePriorityGroupList"], op["ceePriorityGroupList"]);
    EXPECT_EQ(remote["ceeFcoePriorityList"], op["ceeFcoePriorityList"]);
    EXPECT_TRUE(op["ceeIscsiPriorityList"].isArray());
    EXPECT_FALSE(remote.isMember("ceeIscsiPriorityList"));

    // The host still holds version 2 from the change above, so the empty version text comes from
    // the state alone.
    change([&](plat::emu::Host &h) { fcoeFunction(h, 0).cee.state = 2; });
    cee = ok(getCee, req({{"mac", q(FMAC0)}}));
    EXPECT_EQ("", cee["DCBCXPversion"].asString());
    EXPECT_EQ("", cee["FCoELLStatus"].asString());
}

TEST_F(CeeExports, LldpIsAOneElementArray) {
    const Json::Value lldp = ok(getLldp, req({{"mac", q(FMAC0)}}));
    ASSERT_EQ(1u, lldp.size());
    EXPECT_EQ("dcb-switch-1", lldp[0]["sysName"].asString());
    EXPECT_EQ("--", lldp[0]["sysDescription"].asString());
    EXPECT_TRUE(lldp[0]["timeToLive"].isNumeric());
    // Without a neighbour the reply still has its one element, with "--" in each of the text
    // fields checked below, so a reader finds the same keys either way.
    change([&](plat::emu::Host &h) { fcoeFunction(h, 0).lldp.present = false; });
    const Json::Value none = ok(getLldp, req({{"mac", q(FMAC0)}}))[0];
    for (const char *key : {"description", "sysCapabilities", "sysName", "chassisID", "portID", "sysDescription"})
        EXPECT_EQ("--", none[key].asString()) << key;
}

TEST_F(FcoeExports, StatisticsAndTheirErrors) {
    // 45 rows from 9801 end at id 9845.
    const Json::Value rows = ok(getDynamicFcoeStatistics, req({{"indexStr", q(FCOE0)}}));
    expectIds(rows, 9801, 45);
    EXPECT_EQ("Seconds since stats reset", rows[0]["name"].asString());
    EXPECT_EQ("Rx FCoE broadcast vlan frames", rows[44]["name"].asString());
    // 64-bit counters above 2^32 come back whole.
    EXPECT_GT(std::stoull(rows[1]["value"].asString()), 1ull << 32);
    // The index may also be the FCoE function's MAC, here that of the other port.
    expectIds(ok(getDynamicFcoeStatistics, req({{"indexStr", q(FMAC1)}})), 9801, 45);
    // The index's form decides the first error: 17 characters are judged as a MAC and give 56,
    // while the 23-character text and a missing index give 52. A well-formed WWN without a port
    // then gets the error of the operation asked for: 2502 for reading, 2503 for the reset, 1101
    // for attributes and 2504 for the switch, whose brackets stay empty because no property was
    // tried.
    const ExportRow cases[] = {
        {"reset", resetFcoeStatistics, req({{"indexStr", q(FCOE0)}}), 0, R"({"status": 0})"},
        {"17 characters, no MAC", getDynamicFcoeStatistics, req({{"indexStr", q(BAD_MAC)}}), 56, ""},
        {"23 characters, no WWN", getDynamicFcoeStatistics, req({{"indexStr", q(BAD_WWN)}}), 52, ""},
        {"no index", resetFcoeStatistics, "{}", 52, ""},
        {"no port", getDynamicFcoeStatistics, req({{"indexStr", q(NO_WWN)}}), 2502, ""},
        {"no port, reset", resetFcoeStatistics, req({{"indexStr", q(NO_WWN)}}), 2503, ""},
        {"no port, attributes", getFcoeByPort, req({{"indexStr", q(NO_WWN)}}), 1101, ""},
        {"no port, switch", setFcoeByPort,
         req({{"indexStr", q(NO_WWN)}, {"fcoePort", R"({"portStatus": true})"}, {"propArray", R"(["portStatus"])"}}),
         2504, "Fcoe port set failed.[]"},
        {"switch without a port object", setFcoeByPort,
         req({{"indexStr", q(FCOE0)}, {"fcoePort", "[]"}, {"propArray", R"(["portStatus"])"}}), 55, ""},
    };
    runRows(cases);
    // Row 1 was above 2^32 before the table ran its reset.
    EXPECT_EQ("0", ok(getDynamicFcoeStatistics, req({{"indexStr", q(FCOE0)}}))[1]["value"].asString());
    // The two spaces in a row are where the index would stand; the request without one leaves it
    // empty.
    EXPECT_NE(std::string::npos, log().find("ERROR CnaFcoePort wwn  is not in proper format \n"));
    EXPECT_NE(std::string::npos, log().find("WARN CnaFcoePort Mac " + BAD_MAC + " is not in proper format \n"));
}

TEST_F(FcoeExports, TheSwitchTurnsTheFunctionOnAndOffOnlyWhenNamed) {
    // Reads the setting from the emulated host itself, so the checks do not rest on the status in
    // the reply. The change helper is used for reading here and alters nothing.
    auto enabled = [&] {
        bool on = false;
        change([&](plat::emu::Host &h) { on = fcoeFunction(h, 0).settings.fcoeEnabled; });
        return on;
    };
    // Both arguments are raw JSON text and go in unquoted, unlike the index, which q wraps as a
    // string.
    auto set = [&](const char *port, const char *props) {
        return req({{"indexStr", q(FCOE0)}, {"fcoePort", port}, {"propArray", props}});
    };
    // Switching off and then on again shows both directions, whatever state the function started
    // in.
    EXPECT_EQ(0, ok(setFcoeByPort, set(R"({"portStatus": false})", R"(["portStatus"])"))["status"].asInt());
    EXPECT_FALSE(enabled());
    EXPECT_EQ(0, ok(setFcoeByPort, set(R"({"portStatus": true})", R"(["portStatus"])"))["status"].asInt());
    EXPECT_TRUE(enabled());
    // Naming nothing changes nothing (the function stays on).
    EXPECT_EQ(0, ok(setFcoeByPort, set(R"({"portStatus": false})", "[]"))["status"].asInt());
    // The opposite case: the property is named but fcoePort has no value for it, and the function
    // stays on as well.
    EXPECT_EQ(0, ok(setFcoeByPort, set("{}", R"(["portStatus"])"))["status"].asInt());
    EXPECT_TRUE(enabled());

    // One failure is armed, which the call below uses up. The driver's status text appears after
    // the property's name inside the brackets, and the log carries it too.
    failNext(kFcoeDisable, 60);
    EXPECT_EQ("Fcoe port set failed.[portStatus:Adapter is not disabled disable adapter first ]",
              failsWith(2504, setFcoeByPort, set(R"({"portStatus": false})", R"(["portStatus"])")));
    EXPECT_NE(std::string::npos, log().find("port disabled : Adapter is not disabled disable adapter first "));
    // The enable command has its own code, so it needs a fault of its own.
    failNext(kFcoeEnable, 2);
    EXPECT_EQ("Fcoe port set failed.[portStatus:Invalid params Check input parameters ]",
              failsWith(2504, setFcoeByPort, set(R"({"portStatus": true})", R"(["portStatus"])")));
}

TEST_F(FcoeExports, AttributesOfTheFcoePortByWwnOrMac) {
    // Port 0 is found by WWN and port 1 by MAC, with VLANs 1002 and 1003 given as text. A port of
    // the FC adapter is no error: it answers with type FC, an empty FCoE MAC and VLAN "0".
    const ExportRow rows[] = {
        {"by WWN", getFcoeByPort, req({{"indexStr", q(FCOE0)}}), 0,
         R"({"ifType": "-", "fcoePortData": {"portWwn": ")" + FCOE0 + R"(", "fcoePortWwn": ")" + FCOE0 +
             R"(", "fcoeMacAddress": ")" + FMAC0 + R"(", "portType": "FCoE", "mtu": "<uint>", "maxFrameSize": "<uint>",
             "nodeWwn": "<text>", "fabricWWN": "<text>", "supportedClasses": "<text>", "state": "<text>",
             "trlState": "<bool>", "beaconState": "<bool>", "portLogEnabled": "<bool>", "portStatus": "<bool>",
             "profileOn": "<bool>", "pathTov": "<uint>", "coalesce": "<int>", "latency": "<uint>", "delay": "<uint>",
             "vlanId": "1002", "hardwarePath": "<text>", "trlDefaultSpeed": "<uint>",
             "pcifnData": {"pcifnNumber": "<text>", "bandwidth": "<text>"}}})"},
        {"by MAC", getFcoeByPort, req({{"indexStr", q(FMAC1)}}), 0,
         R"({"fcoePortData": {"portWwn": ")" + FCOE1 + R"(", "fcoeMacAddress": ")" + FMAC1 + R"(", "vlanId": "1003"}})"},
        {"an FC port", getFcoeByPort, req({{"indexStr", q(FC0)}}), 0,
         R"({"fcoePortData": {"portType": "FC", "fcoeMacAddress": "", "vlanId": "0"}})"},
        {"bad MAC", getFcoeByPort, req({{"indexStr", q(BAD_MAC)}}), 56, ""},
    };
    runRows(rows);
    const Json::Value data = ok(getFcoeByPort, req({{"indexStr", q(FCOE0)}}))["fcoePortData"];
    // Two names for one value in the reply, so they must agree.
    EXPECT_EQ(data["mtu"], data["maxFrameSize"]);
    // The FCoE VLAN is the one the driver reports now.
    change([&](plat::emu::Host &h) { fcoeFunction(h, 0).pvid = 2001; });
    // Asked by MAC this time, after the WWN above; the value replaces the 1002 seen in the table.
    EXPECT_EQ("2001", ok(getFcoeByPort, req({{"indexStr", q(FMAC0)}}))["fcoePortData"]["vlanId"].asString());
    EXPECT_NE(std::string::npos, log().find("Index " + BAD_MAC + " is not in proper format "));
}

} // namespace
