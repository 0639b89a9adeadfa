// Port settings, port and FCoE enable, trunking and the Ethernet boot
// configuration against the emulated host: what the driver keeps, what the
// registry keeps, and what is sent in which order.
#include <gtest/gtest.h>

#include <ostream>
#include <cstring>
#include <functional>

#include "IocHost.hpp"
#include "platform/time.h"

namespace iocstest {
namespace {

using Port = IocHost;

// Starts from a zeroed record, so a field the query leaves alone reads 0. A failed query is
// recorded by EXPECT and the record is returned anyway, since ASSERT cannot be used in a function
// that returns a value.
kvx_port_attr_s attrOf(kvxl_s *h) {
    kvx_port_attr_s a;
    memset(&a, 0, sizeof a);
    EXPECT_EQ(KVX_STATUS_OK, kvxl_port_get_attr(h, &a));
    return a;
}

// A setting: applied, read back from the port attributes and found in the
// driver's registry parameters.
struct SettingCase {
    const char *name;
    std::function<kvx_status(kvxl_s *)> apply;
    const char *param;
    // Kept apart from want because the two views can differ: the hard address 0x12 is stored as
    // 0x12 but read back as 0x112, together with its enabled flag.
    uint32_t persisted;
    std::function<uint32_t(const kvx_port_attr_s &)> readBack;
    uint32_t want;
};
void PrintTo(const SettingCase &c, std::ostream *os) {
    *os << c.name;
}

// Each persisted value here differs from 0, which the test needs to tell a written value from the
// start-up one. HardAlpa checks two fields in one number: flag 1 shifted by 8 is 0x100, and with
// address 0x12 it makes 0x112.
const SettingCase kSettings[] = {
    {"Speed", [](kvxl_s *h) { return kvxl_port_set_speed(h, 8); }, "speed", 8,
     [](const kvx_port_attr_s &a) { return uint32_t(a.cfg_speed); }, 8},
    {"Topology", [](kvxl_s *h) { return kvxl_port_set_topology(h, 2); }, "topology", 2,
     [](const kvx_port_attr_s &a) { return uint32_t(a.cfg_topology); }, 2},
    {"HardAlpa", [](kvxl_s *h) { return kvxl_port_set_hardalpa(h, 0x12); }, "hardalpa", 0x12,
     [](const kvx_port_attr_s &a) { return uint32_t(a.hardalpa_enabled << 8 | a.hardalpa); }, 0x112},
    {"MaxFrameSize", [](kvxl_s *h) { return kvxl_port_set_maxfrsize(h, 2048); }, "maxfrsize", 2048,
     [](const kvx_port_attr_s &a) { return uint32_t(a.maxfrsize); }, 2048},
};

class Setting : public IocHost, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(Setting, AcceptedSettingRoundTripsAndIsPersisted) {
    const SettingCase &c = GetParam();
    start();
    kvxl_s *p = fcPort(kHba, 1);
    const std::string value = kSerialHba + "_port1_" + c.param;
    EXPECT_EQ(0u, kvxltest::regDword(fcKey(), value)) << "start-up default";
    ASSERT_EQ(KVX_STATUS_OK, c.apply(p)) << c.name;
    EXPECT_EQ(c.want, c.readBack(attrOf(p))) << c.name;
    EXPECT_EQ(c.persisted, kvxltest::regDword(fcKey(), value)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Settings, Setting, ::testing::ValuesIn(kSettings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Port, RejectedSettingsAreNotPersisted) {
    start();
    kvxl_s *p = fcPort(kHba, 0);
    // Speed 3 and frame size 100 are refused with 23 and 24. The registry is checked as well as
    // the status, because a setter that stored first and asked the driver afterwards would leave
    // the refused value behind.
    EXPECT_EQ(23u, kvxl_port_set_speed(p, 3));
    EXPECT_EQ(24u, kvxl_port_set_maxfrsize(p, 100));
    EXPECT_EQ(0u, kvxltest::regDword(fcKey(), kSerialHba + "_port0_speed"));
    EXPECT_EQ(0u, kvxltest::regDword(fcKey(), kSerialHba + "_port0_maxfrsize"));
}

TEST_F(Port, ClearedHardAlpaPersistsZero) {
    start();
    kvxl_s *p = fcPort(kHba, 0);
    // Gives the clear something to undo: both checks below expect 0, which an address never set
    // could meet as well.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_port_set_hardalpa(p, 0x20));
    ASSERT_EQ(KVX_STATUS_OK, kvxl_port_clear_hardalpa(p));
    EXPECT_EQ(0, attrOf(p).hardalpa_enabled);
    EXPECT_EQ(0u, kvxltest::regDword(fcKey(), kSerialHba + "_port0_hardalpa"));
}

TEST_F(Port, InterruptModerationRoundTripsInItsOwnOrder) {
    start();
    kvxl_s *p = fcPort(kHba, 0);
    // The call takes the delay before the latency. Using 20 and 10 makes a swap show up in the
    // attributes or the registry; equal numbers would hide it.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_iocfc_set_intr(p, 1, /*delay*/ 20, /*latency*/ 10));
    kvx_iocfc_attr_s a;
    memset(&a, 0, sizeof a);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_iocfc_get_attr(p, &a));
    EXPECT_EQ(1, a.intr_coalesce);
    EXPECT_EQ(10, a.intr_latency);
    EXPECT_EQ(20, a.intr_delay);
    EXPECT_EQ(1u, kvxltest::regDword(fcKey(), kSerialHba + "_port0_intr_coalesce"));
    EXPECT_EQ(10u, kvxltest::regDword(fcKey(), kSerialHba + "_port0_intr_latency"));
    EXPECT_EQ(20u, kvxltest::regDword(fcKey(), kSerialHba + "_port0_intr_delay"));
}

TEST_F(Port, LogLevelIsKeptPerModuleAndPersistedForTheFcModuleOnly) {
    start();
    kvxl_s *p = fcPort(kHba, 0);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_log_set_level(p, 5, 19));
    // Set after module 19 and to another level, so that one shared level, or a registry value
    // written for module 0 as well, would turn the 5 expected below into 7.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_log_set_level(p, 7, 0));
    uint32_t level = 0;
    kvxl_log_get_level(p, &level, 19);
    EXPECT_EQ(5u, level);
    kvxl_log_get_level(p, &level, 0);
    EXPECT_EQ(7u, level);
    EXPECT_EQ(5u, kvxltest::regDword(fcKey(), kSerialHba + "_port0_log_level"));

    // The Ethernet function is named by the instance at 8.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_log_set_level(ethPort(), 3, 0));
    kvxl_log_get_level(ethPort(), &level, 0);
    EXPECT_EQ(3u, level);
}

TEST_F(Port, PlainPortDisableAndEnableSwitchTheStateAndPersist) {
    HostShape shape;
    // A delay of 50000 ms holds the port between states long enough for the first check to see
    // state 7. The two sleeps of 80000 ms are longer than that, so the change has finished by the
    // next check.
    shape.hbaIoc0 = R"("stateDelayMs": 50000)";
    start(shape);
    kvxl_s *p = fcPort(kHba, 0);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_port_disable(p));
    EXPECT_EQ(7u, attrOf(p).port_state) << "disabling until the delay passed";
    // The registry already says FALSE while the port is still in state 7: storing the setting does
    // not wait for the state to reach 8.
    EXPECT_EQ("FALSE", kvxltest::regText(fcKey(), kSerialHba + "_port0_enable"));
    plat_sleep_ms(80000);
    EXPECT_EQ(8u, attrOf(p).port_state);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_port_enable(p));
    plat_sleep_ms(80000);
    EXPECT_EQ(5u, attrOf(p).port_state);
    EXPECT_EQ("TRUE", kvxltest::regText(fcKey(), kSerialHba + "_port0_enable"));
}

// A converged port: which command goes out depends on the Ethernet side.
struct ConvergedCase {
    const char *name;
    bool enable;
    uint32_t ethState;
    std::vector<std::string> sent;
    const char *persisted;
};
void PrintTo(const ConvergedCase &c, std::ostream *os) {
    *os << c.name;
}

class Converged : public IocHost, public ::testing::WithParamInterface<ConvergedCase> {};

TEST_P(Converged, EthernetStateDecidesBetweenFcoeAndWholePort) {
    const ConvergedCase &c = GetParam();
    HostShape shape;
    shape.eth = "\"state\": " + std::to_string(c.ethState);
    start(shape);
    kvxl_s *fcoe = fcPort(kCna, 0);
    // Neither TRUE nor FALSE, so the text found at the end must have been written by the call
    // under test.
    kvxltest::regSetText(fcoeKey(), kSerialCna + "_port0_enable", "unset");
    const size_t m = mark();
    ASSERT_EQ(KVX_STATUS_OK, c.enable ? kvxl_port_enable(fcoe) : kvxl_port_disable(fcoe));
    EXPECT_EQ(c.sent, since(m)) << c.name;
    EXPECT_EQ(c.persisted, kvxltest::regText(fcoeKey(), kSerialCna + "_port0_enable")) << c.name;
}

// The choice is mirrored between the two calls. Enable sends the FCoE command 1D03 when Ethernet
// is up (5) and the port command 0201 when it is disabled (8); disable sends the FCoE command 1D04
// when Ethernet is disabled and the port command 0202 when it is up. In each case a command to
// KVND goes first, and the registry text follows the request, not the command chosen.
INSTANTIATE_TEST_SUITE_P(
    Cases, Converged,
    ::testing::Values(ConvergedCase{"EnableWithEthernetUpSendsOnlyFcoe", true, 5,
                                    {"0x0BEA0210@KVND", "1D03@Scsi4:"}, "TRUE"},
                      ConvergedCase{"EnableWithEthernetDisabledSendsPortEnable", true, 8,
                                    {"0x0BEA0210@KVND", "0201@Scsi4:"}, "TRUE"},
                      ConvergedCase{"DisableWithEthernetDisabledSendsOnlyFcoe", false, 8,
                                    {"0x0BEA0210@KVND", "1D04@Scsi4:"}, "FALSE"},
                      ConvergedCase{"DisableWithEthernetUpSendsPortDisable", false, 5,
                                    {"0x0BEA0210@KVND", "0202@Scsi4:"}, "FALSE"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- trunking ----

TEST_F(Port, TrunkEnableQueryAndDisableOnBothIocs) {
    start();
    ASSERT_EQ(KVX_STATUS_OK, kvxl_trunk_enable(kHba));
    EXPECT_EQ(1, attrOf(fcPort(kHba, 0)).trunked);
    EXPECT_EQ(1, attrOf(fcPort(kHba, 1)).trunked);
    kvx_trunk_attr_s t;
    memset(&t, 0, sizeof t);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_trunk_query(kHba, &t));
    EXPECT_EQ(1u, t.state) << "both members link up";
    EXPECT_EQ(2u, t.member_count);
    EXPECT_EQ(16u, t.speed);
    EXPECT_EQ(164u, kvxl_trunk_enable(kHba));

    const size_t m = mark();
    ASSERT_EQ(KVX_STATUS_OK, kvxl_trunk_disable(kHba));
    EXPECT_EQ((std::vector<std::string>{"1F02@Scsi3:", "1F02@Scsi2:"}), since(m)) << "descending IOC order";
    EXPECT_EQ(165u, kvxl_trunk_disable(kHba));
}

// When one IOC refuses, the IOCs already switched are switched back, nearest
// first, and the refusal is the result.
struct RollbackCase {
    const char *name;
    bool enable;
    const char *failingDevice;
    // The full 32-bit code, while the lists in sent show its last four hex digits: 0x0C7E1F01
    // appears there as 1F01.
    uint32_t failingCode;
    std::vector<std::string> sent;
};
void PrintTo(const RollbackCase &c, std::ostream *os) {
    *os << c.name;
}

class TrunkRollback : public IocHost, public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(TrunkRollback, HalfDoneChangeIsUndone) {
    const RollbackCase &c = GetParam();
    start();
    // A disable needs an existing trunk. It is made before the mark, so its 1F01 commands stay out
    // of the compared list.
    if (!c.enable) {
        ASSERT_EQ(KVX_STATUS_OK, kvxl_trunk_enable(kHba));
    }
    plat::emu::Fault f;
    f.kind = "fail-command";
    f.code = c.failingCode;
    // The fault is tied to one code on one device. The undo uses the opposite code on the other
    // device, so it goes through.
    f.device = c.failingDevice;
    f.status = 166;
    plat::emu::armFault(f);
    const size_t m = mark();
    EXPECT_EQ(166u, c.enable ? kvxl_trunk_enable(kHba) : kvxl_trunk_disable(kHba));
    EXPECT_EQ(c.sent, since(m)) << c.name;
    // The state before the call: 0 when an enable is undone, 1 when a disable is undone.
    const uint8_t want = c.enable ? 0 : 1;
    EXPECT_EQ(want, attrOf(fcPort(kHba, 0)).trunked) << c.name;
    EXPECT_EQ(want, attrOf(fcPort(kHba, 1)).trunked) << c.name;
}

// Enable works upwards: Scsi2 is switched, Scsi3 refuses, and 1F02 takes Scsi2 back. Disable works
// downwards: Scsi3 is switched, Scsi2 refuses, and 1F01 restores Scsi3. The refused command itself
// is part of the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrunkRollback,
    ::testing::Values(RollbackCase{"EnableFailingOnSecondIoc", true, "\\\\.\\Scsi3:", 0x0C7E1F01,
                                   {"1F01@Scsi2:", "1F01@Scsi3:", "1F02@Scsi2:"}},
                      RollbackCase{"DisableFailingOnFirstIoc", false, "\\\\.\\Scsi2:", 0x0C7E1F02,
                                   {"1F02@Scsi3:", "1F02@Scsi2:", "1F01@Scsi3:"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct TrunkRefusalCase {
    const char *name;
    HostShape shape;
    uint32_t adapter;
    kvx_status want;
};
void PrintTo(const TrunkRefusalCase &c, std::ostream *os) {
    *os << c.name;
}

class TrunkRefusal : public IocHost, public ::testing::WithParamInterface<TrunkRefusalCase> {};

TEST_P(TrunkRefusal, AdaptersThatCannotTrunkSendNoTrunkCommand) {
    const TrunkRefusalCase &c = GetParam();
    start(c.shape);
    const size_t m = mark();
    EXPECT_EQ(c.want, kvxl_trunk_enable(c.adapter)) << c.name;
    // Counts the trunk enable code alone, so queries the library makes before refusing do not
    // matter.
    EXPECT_EQ(0u, count(m, "0x0C7E1F01")) << c.name;
}

HostShape mezzanine() {
    HostShape s;
    s.hba = R"("mezzanine": true)";
    return s;
}
HostShape singleIoc() {
    HostShape s;
    s.secondIoc = false;
    return s;
}
// Marks one port alone as trunked, which is enough for the whole adapter to be refused with 164.
HostShape oneTrunked() {
    HostShape s;
    s.fc1 = R"("settings": {"trunked": true})";
    return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, TrunkRefusal,
                         ::testing::Values(TrunkRefusalCase{"Mezzanine", mezzanine(), kHba, 214},
                                           TrunkRefusalCase{"Cna", HostShape(), kCna, 215},
                                           TrunkRefusalCase{"SingleIoc", singleIoc(), kHba, 163},
                                           TrunkRefusalCase{"AlreadyTrunked", oneTrunked(), kHba, 164},
                                           TrunkRefusalCase{"NoAdapter", HostShape(), 5, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Port, LoopbackTrunkCheckNeedsEveryTrunkedPortDisabled) {
    start();
    kvxl_s *p = fcPort(kHba, 0);
    EXPECT_EQ(KVX_STATUS_OK, kvxl_diag_check_trunk(p)) << "no trunk";
    ASSERT_EQ(KVX_STATUS_OK, kvxl_trunk_enable(kHba));
    EXPECT_EQ(184u, kvxl_diag_check_trunk(p));
    ASSERT_EQ(KVX_STATUS_OK, kvxl_port_disable(fcPort(kHba, 0)));
    EXPECT_EQ(184u, kvxl_diag_check_trunk(p)) << "the second port is still up";
    ASSERT_EQ(KVX_STATUS_OK, kvxl_port_disable(fcPort(kHba, 1)));
    EXPECT_EQ(KVX_STATUS_OK, kvxl_diag_check_trunk(p));
}

// ---- Ethernet boot ----

kvx_ethboot_cfg_s storedBoot() {
    std::vector<uint8_t> b = plat::emu::hostSnapshot().adapters[1].iocs[0].functions[1].settings.ethBoot;
    kvx_ethboot_cfg_s cfg;
    // With 0xEE in place, a missing record or one of another size comes back with valid at 0xEE,
    // so the checks for 1 fail.
    memset(&cfg, 0xEE, sizeof cfg);
    if (b.size() == sizeof cfg)
        memcpy(&cfg, b.data(), sizeof cfg);
    return cfg;
}

TEST_F(Port, EthbootQueryWritesTheDefaultWhenNothingValidIsStored) {
    start();
    const size_t m = mark();
    kvx_ethboot_cfg_s cfg;
    memset(&cfg, 0xEE, sizeof cfg);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_ethboot_query(ethPort(), &cfg));
    EXPECT_EQ((std::vector<std::string>{"2602@KVND", "2601@KVND"}), since(m));
    EXPECT_EQ(1, cfg.valid);
    EXPECT_EQ(0, cfg.enabled);
    EXPECT_EQ(0, cfg.vlan);
    EXPECT_EQ(0x0001, cfg.check);
    EXPECT_EQ(1, storedBoot().valid) << "the driver keeps the default";
}

TEST_F(Port, EthbootChangesWriteOnlyWhatChanged) {
    start();
    kvxl_s *e = ethPort();
    kvx_ethboot_cfg_s cfg;
    // Gets the default record stored first. Otherwise the first change below could add a write of
    // the default to the compared commands.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_ethboot_query(e, &cfg));

    size_t m = mark();
    ASSERT_EQ(KVX_STATUS_OK, kvxl_ethboot_set_vlan(e, 0));
    EXPECT_EQ(std::vector<std::string>{"2602@KVND"}, since(m)) << "an unchanged VLAN writes nothing";
    ASSERT_EQ(KVX_STATUS_OK, kvxl_ethboot_set_vlan(e, 12));
    EXPECT_EQ(12, storedBoot().vlan);

    m = mark();
    ASSERT_EQ(KVX_STATUS_OK, kvxl_ethboot_enable(e));
    EXPECT_EQ((std::vector<std::string>{"2602@KVND", "2601@KVND"}), since(m));
    const kvx_ethboot_cfg_s s = storedBoot();
    EXPECT_EQ(1, s.enabled);
    // Enabling must carry the VLAN set before through its own write of the record.
    EXPECT_EQ(12, s.vlan);
    // Recomputed over the stored bytes, this shows that the check word was renewed along with the
    // change.
    EXPECT_EQ(kvxl_ethboot_check_word(&s), s.check);
    EXPECT_EQ(173u, kvxl_ethboot_enable(e));
    ASSERT_EQ(KVX_STATUS_OK, kvxl_ethboot_disable(e));
    EXPECT_EQ(174u, kvxl_ethboot_disable(e));
}

TEST_F(Port, EthbootIsNotForPortsInHbaMode) {
    HostShape shape;
    shape.cnaIoc = R"("portMode": 1)";
    start(shape);
    kvx_ethboot_cfg_s cfg;
    const size_t m = mark();
    EXPECT_EQ(26u, kvxl_ethboot_query(ethPort(), &cfg));
    // Status 26 has to come from a check made before the read: no 2602 reaches the driver.
    EXPECT_EQ(0u, count(m, "0x0C7E2602"));
}

} // namespace
} // namespace iocstest
