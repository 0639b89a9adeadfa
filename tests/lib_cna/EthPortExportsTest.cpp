// The Ethernet port attribute exports: one function's attributes, vNIC
// information, VLANs and PXE boot settings; all functions of a port; and
// the log level and PXE boot settings applied and read back.
#include <gtest/gtest.h>

#include <thread>

#include "CnaExports.h"
#include "CnaHost.hpp"

namespace {

using namespace cnatest;
using libtest::ExportRow;
using libtest::q;
using libtest::req;

using EthPort = CnaHost;

// Command codes for failNext: the query for the vNIC attributes and the setting of the log level.
constexpr uint32_t kVnicAttr = 0x0C7E2301, kLogSetLevel = 0x0C7E0A01;

TEST_F(EthPort, AttributesOfAnEthernetFunction) {
    // The query for one function answers an unknown MAC with 2203, while the query for the whole
    // port answers null and succeeds. The latter also accepts the port's FCoE MAC and still lists
    // the Ethernet function. Dropping the first character leaves 16, which is a format error, 56;
    // a number in place of the text is a type error, 55.
    const ExportRow rows[] = {
        {"one function", getEthPortByEthMac, req({{"mac", q(EMAC0)}}), 0,
         R"({"ethData": {"ifType": "eth", "macAddress": ")" + EMAC0 + R"(", "ethDev": "<text>", "ethLogLevel": "<uint>",
             "hardwarePath": "<text>", "currMacAddress": "<text>", "ethFactoryMacAddress": "<text>",
             "status": "<text>", "mtu": 1500, "iSCSIPriority": 4, "defaultNwPriority": "<uint>",
             "totalTxFunctions": "<uint>", "totalRxFunctions": "<uint>", "lso": "Enabled",
             "txIPv4HeaderChecksum": "Enabled", "rxUDPChecksum": "Enabled",
             "pcifnData": {"pcifnNumber": "<text>", "bandwidth": "<text>"},
             "pxeData": {"pxeBootEnabled": "<bool>", "vlanId": "<uint>"}},
             "vlanList": []})"},
        {"all functions of the port", getAllEthPortByEthMac, req({{"mac", q(EMAC1)}}), 0,
         R"([{"ethData": {"macAddress": ")" + EMAC1 + R"("}}])"},
        {"all functions, by the port's FCoE MAC", getAllEthPortByEthMac, req({{"mac", q(FMAC0)}}), 0,
         R"([{"ethData": {"macAddress": ")" + EMAC0 + R"("}}])"},
        {"all functions of no port", getAllEthPortByEthMac, req({{"mac", q(NO_MAC)}}), 0, "null"},
        {"no such function", getEthPortByEthMac, req({{"mac", q(NO_MAC)}}), 2203, ""},
        {"not a MAC", getEthPortByEthMac, req({{"mac", q(BAD_MAC)}}), 56, ""},
        {"16 characters", getAllEthPortByEthMac, req({{"mac", q(EMAC0.substr(1))}}), 56, ""},
        {"a MAC given as a number", getEthPortByEthMac, req({{"mac", "7"}}), 55, ""},
    };
    runRows(rows);
}

// The FCoE port query and the Ethernet function query of one converged port
// both refresh and read the function's current MAC; side by side each still
// reports it whole (ThreadSanitizer sees the unguarded access itself).
TEST_F(EthPort, FcoeAndEthernetQueriesOfOnePortRunSideBySide) {
    constexpr int kRounds = 200;
    // From here to the join, nothing may leave the test early: destroying a thread that has not
    // been joined ends the program. That is why the loop below uses EXPECT and not ASSERT, which
    // would return.
    std::thread fcoe([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(FMAC0, ok(getFcoeByPort, req({{"indexStr", q(FMAC0)}}))["fcoePortData"]["fcoeMacAddress"].asString());
    });
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(EMAC0, ok(getEthPortByEthMac, req({{"mac", q(EMAC0)}}))["ethData"]["currMacAddress"].asString());
    fcoe.join();
}

TEST_F(EthPort, VnicDetailsAreLeftOutWhenTheyCannotBeRead) {
    // 65535 makes the reply drop the iSCSI priority, which is 4 on the default host. The mtu check
    // shows that the other attributes stay.
    change([&](plat::emu::Host &h) { ethFunction(h, 0).vnic.iscsiPriority = 65535; });
    Json::Value eth = ok(getEthPortByEthMac, req({{"mac", q(EMAC0)}}))["ethData"];
    EXPECT_FALSE(eth.isMember("iSCSIPriority"));
    EXPECT_TRUE(eth.isMember("mtu"));

    // One failing attribute query takes away what it would have filled in, yet the export still
    // succeeds. The function number and the PXE settings remain, so a reply may be partial without
    // any error code.
    failNext(kVnicAttr, 26);
    eth = ok(getEthPortByEthMac, req({{"mac", q(EMAC0)}}))["ethData"];
    for (const char *key : {"mtu", "status", "lso", "totalTxFunctions"})
        EXPECT_FALSE(eth.isMember(key)) << key;
    EXPECT_TRUE(eth["pcifnData"].isMember("pcifnNumber"));
    EXPECT_FALSE(eth["pcifnData"].isMember("bandwidth"));
    EXPECT_TRUE(eth["pxeData"].isObject());
}

TEST_F(EthPort, OffloadBitsNameTheirSettings) {
    // 0x41 sets bits 0 and 6, so two of the seven settings checked here read Enabled and the other
    // five Disabled.
    change([&](plat::emu::Host &h) { ethFunction(h, 0).vnic.offloads = 0x41; });
    const Json::Value eth = ok(getEthPortByEthMac, req({{"mac", q(EMAC0)}}))["ethData"];
    EXPECT_EQ("Enabled", eth["txIPv4HeaderChecksum"].asString());
    EXPECT_EQ("Enabled", eth["lso"].asString());
    for (const char *key : {"txTCPChecksum", "txUDPChecksum", "rxIPv4HeaderChecksum", "rxTCPChecksum", "rxUDPChecksum"})
        EXPECT_EQ("Disabled", eth[key].asString()) << key;
}

TEST_F(EthPort, SettingsNamedInThePropertyListAreAppliedAndReadBack) {
    const std::string mac = q(EMAC0);
    // Carries more than the calls name: propArray decides what is applied, and the first call
    // names pxeData alone. Naming it covers both fields inside, the VLAN and the boot switch.
    const std::string port = R"({"ethLogLevel": 4, "pxeData": {"vlanId": 7, "pxeBootEnabled": true}})";
    EXPECT_EQ(0, ok(setEthPort, req({{"mac", mac}, {"ethPort", port}, {"propArray", R"(["pxeData"])"}}))["status"].asInt());
    Json::Value eth = ok(getEthPortByEthMac, req({{"mac", mac}}))["ethData"];
    EXPECT_TRUE(eth["pxeData"]["pxeBootEnabled"].asBool());
    EXPECT_EQ(7u, eth["pxeData"]["vlanId"].asUInt());
    // Compared again after the second call, which also names pxeData and nothing else.
    const uint32_t levelBefore = eth["ethLogLevel"].asUInt();

    // Already enabled is no failure; the VLAN is set again.
    const std::string again = R"({"pxeData": {"vlanId": 9, "pxeBootEnabled": true}})";
    EXPECT_EQ(0, ok(setEthPort, req({{"mac", mac}, {"ethPort", again}, {"propArray", R"(["pxeData"])"}}))["status"].asInt());
    EXPECT_EQ(9u, ok(getEthPortByEthMac, req({{"mac", mac}}))["ethData"]["pxeData"]["vlanId"].asUInt());
    EXPECT_EQ(levelBefore, ok(getEthPortByEthMac, req({{"mac", mac}}))["ethData"]["ethLogLevel"].asUInt());

    // Nothing named: nothing changes, the reply is still a success.
    EXPECT_EQ(0, ok(setEthPort, req({{"mac", mac}, {"ethPort", port}, {"propArray", "[]"}}))["status"].asInt());
    // The ethPort sent here asks for VLAN 7, so still reading 9 shows that unnamed properties are
    // ignored.
    EXPECT_EQ(9u, ok(getEthPortByEthMac, req({{"mac", mac}}))["ethData"]["pxeData"]["vlanId"].asUInt());
}

TEST_F(EthPort, SettingShapesAndFailures) {
    const std::string mac = q(EMAC0);
    // Wrong JSON types give 55, even for an ethPort whose properties are not named. The malformed
    // MAC gives 56 although the request has no ethPort at all. An unknown function ends in 2202
    // with empty brackets, as there is no driver text to report.
    const ExportRow rows[] = {
        {"pxeData not an object", setEthPort,
         req({{"mac", mac}, {"ethPort", R"({"pxeData": 5})"}, {"propArray", R"(["pxeData"])"}}), 55, ""},
        {"ethPort an array", setEthPort, req({{"mac", mac}, {"ethPort", "[]"}, {"propArray", "[]"}}), 55, ""},
        {"log level as text", setEthPort,
         req({{"mac", mac}, {"ethPort", R"({"ethLogLevel": "4"})"}, {"propArray", R"(["ethLogLevel"])"}}), 55, ""},
        {"bad MAC", setEthPort, req({{"mac", q(BAD_MAC)}}), 56, ""},
        {"no such function", setEthPort, req({{"mac", q(NO_MAC)}, {"propArray", R"(["ethLogLevel"])"}}), 2202,
         "EthPort set failed.[]"},
    };
    runRows(rows);
    // Armed after the table has run, so that none of its rows can use up the fault. Status 2 turns
    // into the text after the property's name.
    failNext(kLogSetLevel, 2);
    EXPECT_EQ("EthPort set failed.[ethLogLevel:Invalid params Check input parameters ]",
              failsWith(2202, setEthPort,
                        req({{"mac", mac}, {"ethPort", R"({"ethLogLevel": 3})"}, {"propArray", R"(["ethLogLevel"])"}})));
}

} // namespace
