// The port readers: an FC port, a converged port found by WWN or MAC, the
// fallbacks of failing queries, and the PCI function record.
#include "AgtLibPort.h"
#include "PortHost.hpp"
#include "kvxl.h"

namespace {

using namespace porttest;
using PortReader = PortHost;

TEST_F(PortReader, FcPortOfAnHbaHasNoEthernetFields) {
    change([&](plat::emu::Host &h) {
        fcPort(h).settings.speed = 15;
        fcPort(h).creditRecovery = true;
        fcPort(h).portType = 21;
        fcPort(h).qos = true;
    });
    _hbaPortInfo info;
    strcpy(info.wwn, kFcPort);
    ASSERT_EQ(0, hba_getPortAttributes(&info));
    EXPECT_TRUE(info.isFcPort);
    EXPECT_FALSE(info.isCnaPort || info.isEthOnly || info.isMezz);
    EXPECT_STREQ("", info.mac);
    EXPECT_STREQ("", info.ethMac);
    EXPECT_STREQ("", info.ethPortStateText);
    EXPECT_EQ(0u, info.configuredSpeed) << "15 (automatic) shows as 0";
    EXPECT_EQ(8u, info.attributes.PortSpeed);
    EXPECT_EQ(HBA_PORTSTATE_ONLINE, info.attributes.PortState);
    EXPECT_EQ(21u, info.attributes.PortType);
    EXPECT_FALSE(info.fabricModeSwitched) << "point-to-point";
    EXPECT_TRUE(info.fcCreditRecovery);
    EXPECT_TRUE(info.qos);
    EXPECT_STREQ("Linkup", info.portStateText);
    EXPECT_STREQ("8G FC", info.portTypeText);
    EXPECT_STREQ("High, Medium, Low", info.priorityLevels);
    EXPECT_EQ(60u, info.qosBwHigh);
    EXPECT_EQ(10u, info.qosBwLow);
    EXPECT_STREQ("fc0", info.alias);
    EXPECT_EQ(0x010200u, __builtin_bswap32(info.attributes.PortFcId) >> 8) << "address bytes, domain first";
    EXPECT_EQ(0, memcmp(info.attributes.PortWWN.wwn, "\x10\x00\x00\x05\x1e\x00\x00\x01", 8));
    EXPECT_STREQ("", info.attributes.OSDeviceName);
}

TEST_F(PortReader, ConvergedPortFoundByWwnFillsItsMacAndTheEthernetFunction) {
    _hbaPortInfo info;
    strcpy(info.wwn, kFcoePort);
    ASSERT_EQ(0, hba_getPortAttributes(&info));
    EXPECT_TRUE(info.isCnaPort);
    EXPECT_TRUE(info.isMezz);
    EXPECT_STREQ(kFcoeMac, info.mac);
    EXPECT_STREQ(kEthMac, info.ethMac);
    EXPECT_STREQ("Mezz", info.media);
    EXPECT_STREQ("Local Area Connection 2", info.ethDev);
    EXPECT_STREQ("eth0", info.portName);
    EXPECT_EQ(HBA_PORTSTATE_ONLINE, info.ethPortState);
    EXPECT_STREQ("Linkup", info.ethPortStateText);
    EXPECT_STREQ("CNA", info.portMode);

    _hbaPortInfo byMac;
    strcpy(byMac.mac, kEthMac);
    ASSERT_EQ(0, hba_getPortAttributes(&byMac));
    EXPECT_STREQ(kFcoePort, byMac.wwn) << "the FCoE function of the MAC's port";
    EXPECT_STREQ(kEthMac, byMac.ethMac);
}

TEST_F(PortReader, FailingQueriesLeaveFallbacksAndTheIocFcStatusIsTheResult) {
    failCommand(KVX_CMD_IOCFC_GET_ATTR, 2);
    failCommand(KVX_CMD_QOS_GET_ATTR, 2);
    _hbaPortInfo info;
    strcpy(info.wwn, kFcPort);
    EXPECT_EQ(2, hba_getPortAttributes(&info));
    EXPECT_STREQ("fc0", info.alias) << "the record is still filled";
    EXPECT_STREQ("Linkup", info.portStateText);
    EXPECT_STREQ("", info.qosOperState);
    EXPECT_EQ(0u, info.qosBwHigh + info.qosBwMed + info.qosBwLow);

    _hbaPortInfo first;
    strcpy(first.wwn, kFcPort);
    failCommand(KVX_CMD_PORT_GET_ATTR, 2);
    EXPECT_EQ(2, hba_getPortAttributes(&first)) << "port attributes end the read at once";
    EXPECT_STREQ("", first.alias);
}

TEST_F(PortReader, AdvancedPortData) {
    change([&](plat::emu::Host &h) {
        fcPort(h).settings.queueDepth = 77;
        fcPort(h).settings.intrLatency = 5;
        fcPort(h).settings.intrDelay = 6;
    });
    _hbaPortInfo info;
    strcpy(info.wwn, kFcPort);
    ASSERT_EQ(0, hba_getAdvPortData(&info));
    EXPECT_EQ(77u, info.queueDepth);
    EXPECT_EQ(5u, info.latency);
    EXPECT_EQ(6u, info.delay);
    EXPECT_EQ(1u, info.coalesce);
    _hbaPortInfo none;
    EXPECT_EQ(-4, hba_getAdvPortData(&none));
    EXPECT_EQ(-1, hba_getAdvPortData(nullptr));
}

TEST_F(PortReader, PciFunctionBandwidthTexts) {
    struct Case {
        int bandwidth; // -1: no configuration entry
        const char *text;
    };
    const Case cases[] = {{25, "2.5 Gbps"}, {20, "2 Gbps"}, {5, "500 Mbps"}, {-1, "--"}};
    for (const Case &c : cases) {
        change([&](plat::emu::Host &h) {
            h.adapters[0].pciFunctionConfig.clear();
            if (c.bandwidth >= 0)
                h.adapters[0].pciFunctionConfig.push_back({0, static_cast<uint32_t>(c.bandwidth)});
        });
        _vhbaPortInfo v;
        strcpy(v.wwn, kFcPort);
        ASSERT_EQ(0, hba_getvhbaPortAttributes(&v, true)) << c.bandwidth;
        EXPECT_STREQ(c.text, v.bandwidth) << c.bandwidth;
        EXPECT_STREQ("operational", v.state);
        EXPECT_TRUE(v.portStatus);
        EXPECT_STREQ("FC", v.portType);
        EXPECT_STREQ(kFcPort, v.portWwn);
        EXPECT_STREQ("1/0/0", v.pcifnNumber);
    }
    _vhbaPortInfo none;
    EXPECT_EQ(-4, hba_getvhbaPortAttributes(&none, false));
}

} // namespace

namespace {

using porttest::PortHost;
using EthernetOnlyPort = PortHost;

const char *const kNicMac = "00:05:1E:00:03:02";

TEST_F(EthernetOnlyPort, ReadByMacFillsTheEthernetFieldsOnly) {
    rebuild([](Json::Value &h) {
        Json::Value nic;
        nic["serial"] = "NIC1";
        nic["name"] = "nic adapter";
        nic["model"] = "nic model";
        nic["hwPath"] = "0000:0c:00";
        nic["kind"] = 4;
        nic["cna"] = true;
        nic["cardModel"] = 1010;
        Json::Value ioc;
        ioc["number"] = 0;
        ioc["pciFunction"] = 2;
        ioc["pciPath"] = "0000:0c:00.2";
        ioc["portMode"] = 3;
        ioc["portMode2"] = 3;
        Json::Value eth;
        eth["type"] = "Ethernet";
        eth["ethFunction"] = 1;
        eth["mac"] = "00:05:1e:00:03:02";
        eth["portName"] = "eth1";
        eth["connectionName"] = "Local Area Connection 3";
        eth["guid"] = "{00000000-0000-0000-0000-000000000003}";
        eth["state"] = 4;
        eth["beacon"] = true;
        ioc["functions"].append(eth);
        nic["iocs"].append(ioc);
        h["adapters"].append(nic);
    });
    _hbaPortInfo info;
    strcpy(info.mac, kNicMac);
    ASSERT_EQ(0, hba_getPortAttributes(&info));
    EXPECT_TRUE(info.isEthOnly);
    EXPECT_FALSE(info.isFcPort || info.isCnaPort);
    EXPECT_STREQ("", info.wwn);
    EXPECT_STREQ("NIC", info.portMode);
    EXPECT_TRUE(info.beaconState);
    EXPECT_STREQ(kNicMac, info.ethMac);
    EXPECT_STREQ("Local Area Connection 3", info.ethDev);
    EXPECT_EQ(HBA_PORTSTATE_LINKDOWN, info.ethPortState);
    EXPECT_EQ(4u, info.optState) << "the Ethernet link state stands in for the port state";
    EXPECT_STREQ("3/0/2", info.pcifnNumber);

    _hbaPortInfo none;
    strcpy(none.mac, "00:05:1E:00:09:09");
    EXPECT_EQ(-4, hba_getPortAttributesByMac(&none));
}

} // namespace
