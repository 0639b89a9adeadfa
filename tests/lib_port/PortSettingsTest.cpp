// The port setter (every change in its order, failures collected, later
// changes still applied), the PCI function setter, port state, alias and
// port log.
#include <algorithm>
#include <set>

#include "AgtLibPort.h"
#include "KvxlHost.hpp"
#include "PortHost.hpp"
#include "kvxl.h"

namespace {

using namespace porttest;
using PortSettings = PortHost;

std::string paramKey() { return KVXL_FC_PARAM_KEY; }
std::string param(const char *name) { return std::string(kSerialFc) + "_port0_" + name; }

// The requests among `all` whose codes are in `wanted`, in order.
std::vector<uint32_t> only(const std::vector<uint32_t> &all, const std::vector<uint32_t> &wanted) {
    std::set<uint32_t> keep(wanted.begin(), wanted.end());
    std::vector<uint32_t> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](uint32_t c) { return keep.count(c) != 0; });
    return out;
}

_hbaPortInfo fcRecord(uint32_t mask) {
    _hbaPortInfo info;
    strcpy(info.wwn, kFcPort);
    info.changeMask = mask;
    return info;
}

TEST_F(PortSettings, EveryFlaggedChangeIsSentInTableOrder) {
    // QoS cannot be switched on beside target rate limiting: the change
    // switches rate limiting off first.
    change([&](plat::emu::Host &h) { fcPort(h).rateLimit = true; });
    // Boot over SAN and the link beacon have tests of their own; the
    // Ethernet flags belong to the Ethernet port code.
    _hbaPortInfo info = fcRecord(~uint32_t{0} & ~(PORT_CHG_BOOT_OVER_SAN | PORT_CHG_LINK_BEACON_STATE |
                                                  PORT_CHG_ETH_LOG_LEVEL | PORT_CHG_PXE_BOOT_CONFIG));
    info.configuredTopology = 2;
    info.configuredSpeed = 8;
    info.hardAlpaNumber = 0x23;
    info.hardAlpaEnabled = false;
    info.attributes.PortMaxFrameSize = 1024;
    strcpy(info.alias, "renamed");
    info.pathTov = 45;
    info.rateLimit = false;
    info.qos = true;
    info.attributes.PortState = HBA_PORTSTATE_ONLINE;
    info.logging = 0;
    info.coalesce = 1;
    info.latency = 10;
    info.delay = 20;
    info.queueDepth = 64;
    info.loggingLevel = 3;
    info.beaconState = true;
    info.beaconDuration = 5;
    info.trlDefSpeed = 4;
    info.profileOn = true;
    info.lunMaskStatus = true;
    std::vector<std::string> msgs;
    EXPECT_EQ(0, hba_setPortAttributes(&info, msgs));
    EXPECT_TRUE(msgs.empty()) << msgs.front();

    const std::vector<uint32_t> order = {
        KVX_CMD_PORT_SET_TOPOLOGY,  KVX_CMD_PORT_SET_SPEED,    KVX_CMD_PORT_SET_HARDALPA,
        KVX_CMD_PORT_CLEAR_HARDALPA, KVX_CMD_PORT_SET_MAXFRSIZE, KVX_CMD_IOC_SET_PORT_NAME,
        KVX_CMD_FCPIM_SET_PATH_TOV, KVX_CMD_RATELIM_DISABLE,    KVX_CMD_QOS_ENABLE,
        KVX_CMD_PORT_ENABLE,        KVX_CMD_PORTLOG_SET,       KVX_CMD_IOCFC_SET_INTR,
        KVX_CMD_FCPIM_SET_QDEPTH,   KVX_CMD_LOG_SET_LEVEL,     KVX_CMD_DIAG_BEACON,
        KVX_CMD_RATELIM_DEFSPEED,   KVX_CMD_FCPIM_PROFILE_ON,  KVX_CMD_FCPIM_LUNMASK_ENABLE};
    EXPECT_EQ(order, only(commands(), order));

    change([&](plat::emu::Host &h) {
        const plat::emu::Function &f = fcPort(h);
        EXPECT_EQ(2, f.settings.topology);
        EXPECT_EQ(8, f.settings.speed);
        EXPECT_EQ(1024, f.settings.maxFrameSize);
        EXPECT_EQ(45, f.pathTov);
        EXPECT_FALSE(f.rateLimit);
        EXPECT_TRUE(f.qos);
        EXPECT_EQ(64, f.settings.queueDepth);
        EXPECT_TRUE(f.ioProfiling);
        EXPECT_TRUE(f.lunMaskEnabled);
        EXPECT_EQ("renamed", f.portName);
    });
    EXPECT_EQ(8u, kvxltest::regDword(paramKey(), param("speed")));
    EXPECT_EQ(45u, kvxltest::regDword(paramKey(), param("path_tov")));

    _hbaPortInfo read;
    strcpy(read.wwn, kFcPort);
    ASSERT_EQ(0, hba_getPortAttributes(&read));
    EXPECT_EQ(2u, read.configuredTopology);
    EXPECT_EQ(8u, read.configuredSpeed);
    EXPECT_EQ(45u, read.pathTov);
    EXPECT_EQ(4u, read.trlDefSpeed);
    EXPECT_EQ(0u, read.logging);
    EXPECT_TRUE(read.qos);
    EXPECT_FALSE(read.rateLimit);
    EXPECT_TRUE(read.profileOn);
    EXPECT_TRUE(read.lunMaskStatus);
    EXPECT_TRUE(read.beaconState);
    EXPECT_EQ(3u, read.loggingLevel);
    EXPECT_STREQ("renamed", read.alias);
}

TEST_F(PortSettings, AutomaticSpeedAndDefaultFrameSizeReachTheDriverAndTheRegistry) {
    // The reader shows automatic speed as 0; writing that back must not ask
    // the driver for speed 0.
    _hbaPortInfo info = fcRecord(PORT_CHG_CONFIGURED_SPEED | PORT_CHG_MAX_FRAME_SIZE);
    info.configuredSpeed = 0;
    info.attributes.PortMaxFrameSize = 0;
    std::vector<std::string> msgs;
    ASSERT_EQ(0, hba_setPortAttributes(&info, msgs));
    EXPECT_EQ(2112u, info.attributes.PortMaxFrameSize) << "the record shows what was sent";
    EXPECT_EQ(15u, kvxltest::regDword(paramKey(), param("speed")));
    EXPECT_EQ(2112u, kvxltest::regDword(paramKey(), param("maxfrsize")));

    _hbaPortInfo read;
    strcpy(read.wwn, kFcPort);
    ASSERT_EQ(0, hba_getPortAttributes(&read));
    EXPECT_EQ(0u, read.configuredSpeed) << "15 reads back as automatic";
    EXPECT_EQ(2112u, read.attributes.PortMaxFrameSize);
}

TEST_F(PortSettings, RefusedChangesAreListedInOrderAndLaterChangesStillApply) {
    change([&](plat::emu::Host &h) { fcPort(h).qos = true; }); // enabling again is refused
    failCommand(KVX_CMD_PORT_SET_TOPOLOGY, 2);
    _hbaPortInfo info = fcRecord(PORT_CHG_CONFIGURED_TOPOLOGY | PORT_CHG_QOS | PORT_CHG_QUEUE_DEPTH);
    info.configuredTopology = 1;
    info.qos = true;
    info.queueDepth = 128;
    std::vector<std::string> msgs = {"earlier message"};
    const int st = hba_setPortAttributes(&info, msgs);

    ASSERT_EQ(3u, msgs.size());
    EXPECT_EQ("earlier message", msgs[0]) << "the caller's vector is appended to";
    EXPECT_EQ(std::string("configuredTopology:") + kvxl_status_text(2), msgs[1]);
    EXPECT_EQ(0u, msgs[2].find("qos:")) << msgs[2];
    EXPECT_NE(0, st);
    EXPECT_EQ(std::string("qos:") + kvxl_status_text(static_cast<kvx_status>(st)), msgs[2])
        << "the result is the last failure";
    change([&](plat::emu::Host &h) { EXPECT_EQ(128, fcPort(h).settings.queueDepth); });
}

TEST_F(PortSettings, LinkBeaconGoesToTheFabricAndBlocksThePortBeaconAfterIt) {
    _hbaPortInfo info = fcRecord(PORT_CHG_LINK_BEACON_STATE | PORT_CHG_BEACON_STATE | PORT_CHG_TRL_DEF_SPEED);
    info.linkBeaconState = true;
    info.beaconState = true;
    info.beaconDuration = 10;
    info.trlDefSpeed = 8;
    std::vector<std::string> msgs;
    const int st = hba_setPortAttributes(&info, msgs);
    EXPECT_EQ(1u, sent(KVX_CMD_FC_PASSTHRU)) << "the link beacon request";
    change([&](plat::emu::Host &h) {
        EXPECT_TRUE(fcPort(h).linkBeacon);
        EXPECT_EQ(8u, fcPort(h).rateLimitDefaultSpeed) << "applied after the refusal";
    });
    ASSERT_EQ(1u, msgs.size());
    EXPECT_EQ(std::string("beaconState:") + kvxl_status_text(static_cast<kvx_status>(st)), msgs[0]);
    EXPECT_EQ(int(KVX_STATUS_LINK_BEACON_ON), st);
}

TEST_F(PortSettings, ChangesThatAskNothingOfTheDriver) {
    struct Case {
        const char *name;
        uint32_t mask;
        std::function<void(_hbaPortInfo &)> fill;
        std::vector<std::string> msgs;
    };
    const Case cases[] = {
        {"no change", 0, [](_hbaPortInfo &) {}, {}},
        {"hard AL_PA kept on", PORT_CHG_HARD_ALPA_STATE, [](_hbaPortInfo &i) { i.hardAlpaEnabled = true; }, {}},
        {"port state neither online nor offline", PORT_CHG_PORT_STATUS,
         [](_hbaPortInfo &i) { i.attributes.PortState = HBA_PORTSTATE_LINKDOWN; }, {"portStatus:Invalid input"}},
    };
    for (const Case &c : cases) {
        clearCommands();
        _hbaPortInfo info = fcRecord(c.mask);
        c.fill(info);
        std::vector<std::string> msgs;
        EXPECT_EQ(0, hba_setPortAttributes(&info, msgs)) << c.name;
        EXPECT_EQ(c.msgs, msgs) << c.name;
        EXPECT_EQ(0u, sent(KVX_CMD_PORT_CLEAR_HARDALPA) + sent(KVX_CMD_PORT_ENABLE) + sent(KVX_CMD_PORT_DISABLE))
            << c.name;
    }
}

TEST_F(PortSettings, APortNamedByNothingKnownIsNotFound) {
    _hbaPortInfo none;
    none.changeMask = PORT_CHG_QOS;
    std::vector<std::string> msgs;
    EXPECT_EQ(-4, hba_setPortAttributes(&none, msgs));
    EXPECT_EQ(-4, hba_getPortAttributes(&none));
    EXPECT_EQ(-1, hba_setPortAttributes(nullptr, msgs));
    EXPECT_EQ(-1, hba_getPortAttributes(nullptr));
    EXPECT_TRUE(msgs.empty());
}

_bosLun_s bootLun(int i) {
    _bosLun_s l;
    snprintf(l.remotePortWwn, sizeof l.remotePortWwn, "50:00:00:00:00:00:00:%02X", i + 1);
    snprintf(l.lunNumber, sizeof l.lunNumber, "00%02x-0000-0000-0000", i);
    return l;
}

TEST_F(PortSettings, BootOverSanHoldsEightLunsAndRefusesANinth) {
    for (size_t count : {size_t{8}, size_t{9}}) {
        clearCommands();
        _hbaPortInfo info = fcRecord(PORT_CHG_BOOT_OVER_SAN);
        info.bootOverSan.enable = false; // the driver takes more than 4 LUNs only while boot is off
        info.bootOverSan.option = 2;
        for (size_t i = 0; i < count; ++i)
            info.bootOverSan.bootLuns.push_back(bootLun(static_cast<int>(i)));
        std::vector<std::string> msgs;
        const int st = hba_setPortAttributes(&info, msgs);
        if (count == 8) {
            EXPECT_EQ(0, st);
            EXPECT_EQ(1u, sent(KVX_CMD_BIOS_SET_CFG));
            change([&](plat::emu::Host &h) {
                const std::vector<uint8_t> &cfg = fcPort(h).biosConfig;
                ASSERT_EQ(144u, cfg.size());
                EXPECT_EQ(1, cfg[0]) << "version";
                EXPECT_EQ(15, cfg[5]) << "speed 0 is sent as automatic";
                EXPECT_EQ(1, cfg[7]) << "option 2 is the driver's 1";
                EXPECT_EQ(8, cfg[8]) << "LUN count";
                EXPECT_EQ(0x08, cfg[16 + 7 * 16 + 7]) << "last WWN byte of entry 8";
                EXPECT_EQ(0x07, cfg[16 + 7 * 16 + 8 + 1]) << "LUN of entry 8";
            });
        } else {
            EXPECT_EQ(2, st);
            EXPECT_EQ(0u, sent(KVX_CMD_BIOS_SET_CFG)) << "nothing is sent for 9 LUNs";
            ASSERT_EQ(1u, msgs.size());
            EXPECT_EQ(std::string("bootOverSanData:") + kvxl_status_text(2), msgs[0]);
        }
    }
}

TEST_F(PortSettings, VhbaSetterReportsTheLastFailureNotTheLastChange) {
    failCommand(KVX_CMD_VHBA_DISABLE, 2);
    _vhbaPortInfo v;
    strcpy(v.wwn, kFcPort);
    v.changeMask = VHBA_CHG_PORT_STATUS | VHBA_CHG_PATH_TOV;
    v.portStatus = false;
    v.pathTov = 20;
    EXPECT_EQ(2, hba_setvhbaPortAttributes(&v)) << "the later good path TOV does not hide the refusal";
    change([&](plat::emu::Host &h) { EXPECT_EQ(20, fcPort(h).pathTov); });
    v.changeMask = 0;
    EXPECT_EQ(0, hba_setvhbaPortAttributes(&v));
}

TEST_F(PortSettings, PortStateByWwnAndByMac) {
    EXPECT_TRUE(hba_getPortState(kFcPort));
    EXPECT_TRUE(hba_getPortState(kEthMac));
    ASSERT_EQ(0, hba_setPortState(kFcPort, false));
    change([&](plat::emu::Host &h) { fcPort(h).state = KVX_PORT_STATE_DISABLED; });
    EXPECT_FALSE(hba_getPortState(kFcPort));
    EXPECT_FALSE(hba_getPortState("10:00:00:05:1E:00:00:99"));

    // A converged port named by a MAC is enabled while either side is.
    change([&](plat::emu::Host &h) { fcoePort(h).state = KVX_PORT_STATE_DISABLED; });
    EXPECT_TRUE(hba_getPortState(kFcoeMac));
    EXPECT_FALSE(hba_getPortState(kFcoePort)) << "by WWN the FCoE function alone counts";
    change([&](plat::emu::Host &h) { h.adapters[1].iocs[0].functions[1].state = KVX_PORT_STATE_DISABLED; });
    EXPECT_FALSE(hba_getPortState(kFcoeMac));
    EXPECT_FALSE(hba_getPortState(kEthMac));
}

TEST_F(PortSettings, MalformedIdsAreRefusedBeforeAnyCommand) {
    for (const char *id : {"10:00:00:05:1E:00:00", "10-00-00-05-1E-00-00-01", "00:05:1E:00:01:0Z", ""}) {
        clearCommands();
        EXPECT_EQ(-1, hba_setPortState(id, false)) << id;
        EXPECT_FALSE(hba_getPortState(id)) << id;
        EXPECT_TRUE(commands().empty()) << id;
    }
    EXPECT_EQ(-4, hba_setPortState("10:00:00:05:1E:00:00:99", true));
}

TEST_F(PortSettings, AliasAndPortLog) {
    EXPECT_EQ(0, hba_setPortAlias(kFcPort, "alias one"));
    EXPECT_EQ("alias one", kvxltest::regText(paramKey(), param("name")));
    EXPECT_EQ(-1, hba_setPortAlias(kFcPort, nullptr));
    EXPECT_EQ(-4, hba_setPortAlias("10:00:00:05:1E:00:00:99", "x"));

    std::vector<std::string> msgs;
    EXPECT_EQ(0, adapter_clearPortLog(kFcPort, msgs));
    EXPECT_EQ(-4, adapter_clearPortLog("10:00:00:05:1E:00:00:99", msgs));
    EXPECT_EQ(-1, adapter_clearPortLog(nullptr, msgs));
    failCommand(KVX_CMD_PORTLOG_CLR, 2);
    EXPECT_EQ(2, adapter_clearPortLog(kFcPort, msgs));
    const std::vector<std::string> want = {"10:00:00:05:1E:00:00:99| Port Not Found",
                                           "Invalid Input",
                                           std::string(kFcPort) + "| " + kvxl_status_text(2)};
    EXPECT_EQ(want, msgs);

    // An id far longer than the message buffer is cut, not overrun.
    const std::string longId(300, 'A');
    msgs.clear();
    EXPECT_EQ(-4, adapter_clearPortLog(longId.c_str(), msgs));
    ASSERT_EQ(1u, msgs.size());
    EXPECT_EQ(127u, msgs[0].size());
}

} // namespace
