// CEE and LLDP texts, boot over SAN attributes and LUN masks.
#include "AgtLibPort.h"
#include "HbaExports.h"
#include "PortHost.hpp"
#include "kvxl.h"

namespace {

using namespace porttest;
using CeeLldp = PortHost;
using BootOverSan = PortHost;
using LunMask = PortHost;

// Fills the LLDP neighbour and the CEE settings of an emulated function in place. The priorities
// and PFC bits are picked so that one read shows an enabled, a disabled and an inconsistent group.
void peer(plat::emu::Function &f) {
    f.lldp.present = true;
    f.lldp.chassisIdSubtype = 7; // locally assigned
    f.lldp.chassisId = "switch-7";
    f.lldp.portIdSubtype = 7;
    f.lldp.portId = "te0/1";
    f.lldp.systemName = "core";
    f.lldp.systemDescription = "core switch";
    f.lldp.portDescription = "uplink";
    f.lldp.ttl = 90;
    // 0x0014 is 0x04 + 0x10, the bridge and router bits, which the test expects as "BRIDGE,
    // ROUTER".
    f.lldp.systemCapabilities = 0x0014;
    // The index is the priority and the value its group: 0 to 2 are in group 0, 3 and 4 in group
    // 1, 5 to 7 in group 2.
    f.cee.priorityMap = {0, 0, 0, 1, 1, 2, 2, 2};
    f.cee.pfcMap = 0x08 | 0xE0; // priority 3 of group 1's 3 and 4; all of group 2's 5, 6 and 7
    // Indexed by group, in percent of the bandwidth; the three groups in use add up to 100.
    f.cee.priorityGroups = {50, 30, 20, 0, 0, 0, 0, 0};
    // A bit map with one bit for each priority: 0x08 is bit 3 and is read back as the list {3}.
    // The 0x10 below is bit 4 and gives {4}.
    f.cee.fcoePriorityMap = 0x08;
    f.cee.iscsiPriorityMap = 0x10;
    f.cee.networkPriority = 3;
    f.cee.version = 2;
}

TEST_F(CeeLldp, ActiveLinkWithPeerData) {
    change([&](plat::emu::Host &h) { peer(fcoePort(h)); });
    _cnaInfo_s info;
    // The data was set on the FCoE port but is looked up by the Ethernet MAC; the port WWN checked
    // below shows that both lead to the same port.
    strcpy(info.mac, kEthMac);
    ASSERT_EQ(0, cna_getCeeAttributes(&info));
    EXPECT_STREQ("Active", info.status);
    EXPECT_STREQ("DCB Linkup", info.state);
    EXPECT_STREQ("", info.errorReason);
    EXPECT_STREQ(kFcoePort, info.portWwn);
    EXPECT_TRUE(info.operationalValid && info.networkPriorityValid && info.lldpValid);
    EXPECT_EQ(3, info.networkPriority);
    EXPECT_STREQ("DCB", info.dcbxVersion);
    EXPECT_STREQ("core", info.lldp.sysName);
    EXPECT_STREQ("uplink", info.lldp.portDescription);
    EXPECT_STREQ("BRIDGE, ROUTER", info.lldp.sysCapabilities);
    EXPECT_EQ(90u, info.lldp.timeToLive);

    const _ceePriorityGroups_s &pg = info.remoteCee;
    // A group is "Enabled" when all its priorities have their PFC bit, "Disabled" when none has
    // and "Error" when only some have. The map is 0xE8, bits 3, 5, 6 and 7, so group 0 with
    // priorities 0 to 2 has none and group 2 has all.
    EXPECT_STREQ("Disabled", pg.groups[0].pfcStatusString);
    EXPECT_STREQ("Error", pg.groups[1].pfcStatusString) << "3 and 4 map to group 1, but only 3 has PFC";
    EXPECT_STREQ("Enabled", pg.groups[2].pfcStatusString);
    EXPECT_STREQ("Disabled", pg.groups[5].pfcStatusString) << "no priority maps to group 5";
    EXPECT_EQ(50u, pg.groups[0].percentBandwidth);
    EXPECT_EQ(1u, pg.priorities[4].ceePriorityGroupID);
    EXPECT_EQ(std::vector<uint32_t>{3}, pg.fcoePriorities);
    EXPECT_EQ(std::vector<uint32_t>{4}, pg.iscsiPriorities);
    EXPECT_STREQ(pg.groups[2].pfcStatusString, info.operationalCee.groups[2].pfcStatusString);
}

TEST_F(CeeLldp, LoopbackAndAPeerWithoutLldp) {
    change([&](plat::emu::Host &h) {
        fcoePort(h).cee.state = 2;
        fcoePort(h).cee.reason = 1;
        // Set although the link is in loopback, to show that the reader does not pass it on: the
        // result must be 0 and networkPriorityValid false.
        fcoePort(h).cee.networkPriority = 3;
    });
    _cnaInfo_s info;
    strcpy(info.mac, kFcoeMac);
    ASSERT_EQ(0, cna_getCeeAttributes(&info));
    EXPECT_STREQ("Inactive", info.status);
    EXPECT_STREQ("Loopback", info.state);
    EXPECT_STRNE("", info.errorReason);
    EXPECT_STREQ("", info.dcbxVersion);
    EXPECT_STREQ("", info.fcoeLinkStatus);
    EXPECT_EQ(0, info.networkPriority);
    EXPECT_FALSE(info.operationalValid || info.networkPriorityValid || info.lldpValid);
    // Without a neighbour these LLDP texts read "--", while the DCBX version and the FCoE link
    // status above are empty strings.
    for (const char *text : {info.lldp.sysName, info.lldp.sysDescription, info.lldp.chassisId, info.lldp.portId,
                             info.lldp.portDescription, info.lldp.sysCapabilities})
        EXPECT_STREQ("--", text);
    EXPECT_TRUE(info.operationalCee.fcoePriorities.empty());

    _cnaInfo_s missing;
    strcpy(missing.mac, "00:05:1E:00:09:09");
    EXPECT_EQ(-4, cna_getCeeAttributes(&missing));
    EXPECT_EQ(-1, cna_getCeeAttributes(nullptr));
}

TEST_F(CeeLldp, CapabilityNames) {
    struct Case {
        uint16_t bits;
        const char *text;
    };
    // Names are listed from the lowest bit up. 0x0801 is bits 0 and 11: bit 0 is "OTHER" and bit
    // 11 has no name, so it prints "UNKNOWN". 0x0780 is bits 7 to 10, which all have names, and no
    // bits at all gives "--".
    const Case cases[] = {{0x0014, "BRIDGE, ROUTER"}, {0x0801, "OTHER, UNKNOWN"}, {0, "--"},
                          {0x0780, "END STATION, C-VLAN, S-VLAN, TPMR"}};
    for (const Case &c : cases) {
        kvx_cee_attr_s cee;
        // The structure is handed straight to fillLldpInfo without a host behind it, so every
        // field the test does not set has to be cleared first.
        memset(&cee, 0, sizeof cee);
        cee.sys_caps = c.bits;
        _lldpInfo_s lldp;
        fillLldpInfo(&cee, &lldp, true);
        EXPECT_STREQ(c.text, lldp.sysCapabilities) << std::hex << c.bits;
    }
    EXPECT_STREQ("UNKNOWN", lldpCapabilityName(3));
    EXPECT_EQ(-1, fillCeePriorityGroups(nullptr, nullptr));
}

// Builds a boot record of 144 bytes: a 16-byte header, then boot entries of 16 bytes with the WWN
// in the first eight. That leaves room for (144 - 16) / 16 = 8 entries, so callers must pass no
// more than eight WWNs.
std::vector<uint8_t> biosRecord(uint8_t enable, uint8_t option, const std::vector<uint64_t> &wwns) {
    std::vector<uint8_t> r(144, 0);
    r[0] = 1;
    r[4] = enable;
    r[5] = 15;
    r[6] = 2;
    r[7] = option;
    for (size_t i = 0; i < wwns.size(); ++i) {
        memcpy(&r[16 + 16 * i], &wwns[i], 8);
        // The LUN follows the WWN within the entry. Entry 0 has its WWN at 16 and this byte at 25,
        // which makes the LUN bytes 00 01 and the text "0001-0000-0000-0000". The number counts
        // slots, whether or not the slot holds a usable WWN.
        r[16 + 16 * i + 9] = static_cast<uint8_t>(i + 1); // LUN i + 1
    }
    return r;
}

// Returns a number whose bytes in memory are the WWN in its written order, so that copying it into
// a record gives 50 first on any host. wireWwn(1) reads back as 50:00:00:00:00:00:00:01.
uint64_t wireWwn(uint8_t last) {
    uint8_t b[8] = {0x50, 0, 0, 0, 0, 0, 0, last};
    uint64_t v;
    memcpy(&v, b, 8);
    return v;
}

TEST_F(BootOverSan, EmptyEntriesAreSkipped) {
    change([&](plat::emu::Host &h) {
        // Slots 1 and 3 are empty, one marked by a zero WWN and the other by all ones. Both must
        // be dropped, so the WWN of slot 2 moves up to index 1 of the result.
        fcPort(h).biosConfig = biosRecord(1, 2, {wireWwn(1), 0, wireWwn(3), ~uint64_t{0}});
    });
    _bosCfg_s cfg;
    strcpy(cfg.pwwn, kFcPort);
    ASSERT_EQ(0, hba_getBootOverSanAttributes(&cfg));
    EXPECT_TRUE(cfg.enable);
    EXPECT_EQ(1u, cfg.option) << "the driver's 2";
    EXPECT_EQ(0u, cfg.speed) << "automatic";
    EXPECT_EQ(2u, cfg.topology);
    ASSERT_EQ(2u, cfg.bootLuns.size());
    EXPECT_STREQ("50:00:00:00:00:00:00:01", cfg.bootLuns[0].remotePortWwn);
    EXPECT_STREQ("0001-0000-0000-0000", cfg.bootLuns[0].lunNumber);
    EXPECT_STREQ("50:00:00:00:00:00:00:03", cfg.bootLuns[1].remotePortWwn);
    EXPECT_STREQ("", cfg.bootLuns[1].preBootConfigured) << "not a mezzanine card";
    EXPECT_FALSE(cfg.preBootValid);
}

TEST_F(BootOverSan, BusyIsRetriedThreeTimesInAll) {
    change([&](plat::emu::Host &h) { fcPort(h).biosConfig = biosRecord(1, 2, {wireWwn(1)}); });
    // Only the first query is answered busy, so the second succeeds and two queries are counted.
    failCommand(KVX_CMD_BIOS_QUERY, kStatusBusy, 1);
    _bosCfg_s once;
    strcpy(once.pwwn, kFcPort);
    EXPECT_EQ(0, hba_getBootOverSanAttributes(&once));
    EXPECT_EQ(1u, once.bootLuns.size());
    EXPECT_EQ(2u, sent(KVX_CMD_BIOS_QUERY));

    // Without this the count below would include the two queries of the first read and be 5
    // instead of 3.
    clearCommands();
    // Busy for as many attempts as the reader makes, so the busy status itself reaches the caller
    // and the configuration stays empty.
    failCommand(KVX_CMD_BIOS_QUERY, kStatusBusy, 3);
    _bosCfg_s busy;
    strcpy(busy.pwwn, kFcPort);
    EXPECT_EQ(int(kStatusBusy), hba_getBootOverSanAttributes(&busy));
    EXPECT_EQ(3u, sent(KVX_CMD_BIOS_QUERY));
    EXPECT_FALSE(busy.enable);
    EXPECT_TRUE(busy.bootLuns.empty());
    // The log still holds the line of the first read, so the total covers both. A line is written
    // for each busy answer, including the last one, after which no further query follows: three
    // attempts give three lines.
    const std::string log = this->log();
    size_t retries = 0;
    for (size_t at = log.find("Retrying kvxl_bios_query"); at != std::string::npos;
         at = log.find("Retrying kvxl_bios_query", at + 1))
        ++retries;
    EXPECT_EQ(3u + 1u, retries) << "one retry line for the first read, three for the second";

    // The refusal covers one command only. A retry would therefore succeed and return 0, so
    // getting 2 back proves that there was none.
    failCommand(KVX_CMD_BIOS_QUERY, 2, 1);
    _bosCfg_s refused;
    strcpy(refused.pwwn, kFcPort);
    EXPECT_EQ(2, hba_getBootOverSanAttributes(&refused)) << "other failures are not retried";
}

// The console may list a property twice; the second reading replaces the
// first, the boot LUN list included.
TEST_F(BootOverSan, ABootLunListNamedTwiceIsReplacedNotAppended) {
    // Appending would give 4 and 6 LUNs instead of 2 and 3. The first row also shows that the list
    // is stored and read back while boot is disabled.
    const struct {
        bool enable;
        int luns;
    } cases[] = {{false, 2}, {true, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.luns) + " LUNs, boot " + (c.enable ? "on" : "off"));
        Json::Value bos;
        bos["enable"] = c.enable;
        bos["option"] = 2;
        for (int i = 0; i < c.luns; ++i) {
            Json::Value lun;
            // The digit is pasted behind fixed zeros, here and in the LUN number, so a row can
            // have at most nine LUNs before the texts get too long.
            lun["remotePortWwn"] = "50:00:00:00:00:00:00:0" + std::to_string(i + 1);
            lun["lunNumber"] = "000" + std::to_string(i + 1) + "-0000-0000-0000";
            bos["remotePortLunArray"].append(lun);
        }
        Json::Value request;
        request["indexStr"] = kFcPort;
        request["port"]["bootOverSanData"] = bos;
        request["propArray"].append("bootOverSanData");
        request["propArray"].append("bootOverSanData");
        int code = 0;
        // setPortByWwn reports a failure by throwing. Catching it turns the code into an ordinary
        // comparison, and the loop goes on to the next check.
        try {
            setPortByWwn(request);
        } catch (const RorOvedeError &e) {
            code = e.code;
        }
        EXPECT_EQ(0, code);
        _bosCfg_s cfg;
        strcpy(cfg.pwwn, kFcPort);
        ASSERT_EQ(0, hba_getBootOverSanAttributes(&cfg));
        ASSERT_EQ(static_cast<size_t>(c.luns), cfg.bootLuns.size());
        // The last LUN's number shows that the entries kept their order and that the list is the
        // one of this row.
        EXPECT_STREQ(("000" + std::to_string(c.luns) + "-0000-0000-0000").c_str(), cfg.bootLuns.back().lunNumber);
    }
}

TEST_F(BootOverSan, MezzanineCardAddsThePreBootConfiguration) {
    // The pre-boot block has a header of 8 bytes and entries of 16, so 136 bytes hold (136 - 8) /
    // 16 = 8 entries.
    std::vector<uint8_t> pbc(136, 0);
    pbc[0] = 1;
    pbc[1] = 4;
    const uint64_t w = wireWwn(9);
    // Fills the first and the eighth entry and leaves the six between them zero. The eighth starts
    // at 8 + 16 * 7 = 120. Two pre-boot LUNs are expected, so the reader has to look at every slot
    // and skip the empty ones.
    memcpy(&pbc[8], &w, 8);
    memcpy(&pbc[8 + 16 * 7], &w, 8);
    change([&](plat::emu::Host &h) {
        fcoePort(h).biosConfig = biosRecord(1, 2, {wireWwn(1)});
        fcoePort(h).pbcConfig = pbc;
    });
    _bosCfg_s cfg;
    strcpy(cfg.mac, kFcoeMac);
    strcpy(cfg.pwwn, kFcPort); // the MAC wins
    ASSERT_EQ(0, hba_getBootOverSanAttributes(&cfg));
    ASSERT_EQ(1u, cfg.bootLuns.size());
    EXPECT_STREQ("false", cfg.bootLuns[0].preBootConfigured);
    EXPECT_TRUE(cfg.preBootValid);
    EXPECT_TRUE(cfg.preBootBIOSEnable);
    EXPECT_EQ(4u, cfg.preBootBIOSSpeed);
    ASSERT_EQ(2u, cfg.preBootLuns.size());
    EXPECT_STREQ("true", cfg.preBootLuns[1].preBootConfigured);

    // The record still carries a WWN, but with boot disabled it must not be listed. The pre-boot
    // block is not touched here, so its two LUNs remain.
    change([&](plat::emu::Host &h) { fcoePort(h).biosConfig = biosRecord(0, 0, {wireWwn(1)}); });
    _bosCfg_s off;
    strcpy(off.mac, kFcoeMac);
    ASSERT_EQ(0, hba_getBootOverSanAttributes(&off));
    EXPECT_FALSE(off.enable);
    EXPECT_TRUE(off.bootLuns.empty()) << "only the pre-boot part on a disabled mezzanine boot";
    EXPECT_EQ(2u, off.preBootLuns.size());

    _bosCfg_s missing;
    strcpy(missing.mac, "00:05:1E:00:09:09");
    EXPECT_EQ(-4, hba_getBootOverSanAttributes(&missing));
    EXPECT_NE(std::string::npos, log().find("Port 00:05:1E:00:09:09 Not found"));
    EXPECT_EQ(-1, hba_getBootOverSanAttributes(nullptr));
}

TEST_F(LunMask, AddedLunsReachTheDriverAsFirstLevelNumbers) {
    struct Case {
        const char *lun;
        uint8_t b0, b1;
    };
    // The first four hex digits are the two bytes of the first level: "4001" becomes 0x40 0x01,
    // with the upper bits passed on as they are.
    const Case cases[] = {{"0005-0000-0000-0000", 0x00, 0x05}, {"4001-0000-0000-0000", 0x40, 0x01}};
    for (const Case &c : cases) {
        ASSERT_EQ(0, hba_setLunMaskParam(LUNMASK_OP_ADD, kFcPort, kFcPort, kTarget, c.lun)) << c.lun;
        // Looks at the newest entry, so this check has to run before the next row adds another
        // one.
        change([&](plat::emu::Host &h) {
            const plat::emu::LunMaskEntry &e = fcPort(h).lunMasks.back();
            // Passed as the memory bytes 00 .. 00 b0 b1, the driver gets the
            // first-level SCSI LUN b0 b1.
            const std::array<uint8_t, 8> want = {c.b0, c.b1, 0, 0, 0, 0, 0, 0};
            EXPECT_EQ(want, e.lun) << c.lun;
        });
    }
    std::vector<_lun_mask_list_s> list;
    ASSERT_EQ(0, hba_getLunMaskData(kFcPort, list));
    ASSERT_EQ(2u, list.size());
    EXPECT_STREQ(kFcPort, list[0].lportWwn);
    EXPECT_STREQ(kTarget, list[0].rportWwn);

    // Removes one of the two masks, which leaves the 4001 one for the clear below. Clearing works
    // on the whole port and takes no WWNs or LUN, hence the null arguments.
    EXPECT_EQ(0, hba_setLunMaskParam(LUNMASK_OP_DELETE, kFcPort, kFcPort, kTarget, "0005-0000-0000-0000"));
    EXPECT_EQ(0, hba_setLunMaskParam(LUNMASK_OP_CLEAR, kFcPort, nullptr, nullptr, nullptr));
    list.clear();
    ASSERT_EQ(0, hba_getLunMaskData(kFcPort, list));
    EXPECT_TRUE(list.empty());
}

TEST_F(LunMask, RequestsThatCannotBeSentAsAskedAreRefused) {
    struct Case {
        int op;
        const char *id, *lport, *rport, *lun;
        int result;
    };
    const Case cases[] = {
        {LUNMASK_OP_ADD, kFcPort, kFcPort, kTarget, "0005-0100-0000-0000", -1},    // a second level
        {LUNMASK_OP_ADD, kFcPort, kFcPort, kTarget, "0005", -1},                   // not a LUN text
        {LUNMASK_OP_ADD, kFcPort, kFcPort, "50:00:00", "0005-0000-0000-0000", -1}, // not a WWN
        {3, kFcPort, kFcPort, kTarget, "0005-0000-0000-0000", -1},                 // no such operation
        {LUNMASK_OP_ADD, "10:00:00:05:1E:00:00", kFcPort, kTarget, "0005-0000-0000-0000", -4}, // 20 characters
        {LUNMASK_OP_CLEAR, "10:00:00:05:1E:00:00:99", nullptr, nullptr, nullptr, -4},
    };
    for (const Case &c : cases) {
        // Starts each row with an empty command list, so that a command counted below belongs to
        // this row. A refusal must come before anything is sent, not as an answer to it.
        clearCommands();
        EXPECT_EQ(c.result, hba_setLunMaskParam(c.op, c.id, c.lport, c.rport, c.lun)) << c.id << " " << c.lun;
        EXPECT_EQ(0u, sent(KVX_CMD_FCPIM_LUNMASK_ADD) + sent(KVX_CMD_FCPIM_LUNMASK_CLEAR));
    }
    std::vector<_lun_mask_list_s> list;
    // The same short text that the setter refuses with -4 gives 1 here. An Ethernet MAC, in
    // contrast, is accepted.
    EXPECT_EQ(1, hba_getLunMaskData("10:00:00:05:1E:00:00", list)) << "looked up as a WWN";
    EXPECT_EQ(0, hba_getLunMaskData(kEthMac, list));
}

} // namespace
