// Driver parameters in the registry, against the emulated host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "KvxlHost.hpp"
#include "platform/mutex.h"
#include "platform/time.h"

using namespace kvxltest;

namespace {

const std::string FC_KEY = KVXL_FC_PARAM_KEY;
const std::string FCOE_KEY = KVXL_FCOE_PARAM_KEY;
const std::string W1 = "20:00:00:05:1e:aa:00:01";
const std::string W2 = "20:00:00:05:1e:aa:00:02";

using DrvParam = KvxlHost;

// The first port of an adapter in the tree, by its id counted from 1. The tests hand it to the
// setters, so a scan must have found the adapter before.
kvxl_s *firstPort(uint32_t adapter = 1) { return kvxl_adapter_get_first_port(kvxl_adapter_get_by_id(adapter)); }

TEST_F(DrvParam, StartUpCreatesMissingDefaultsOnceAndKeepsWhatExists) {
    // IOC number 0 on PCI function 1: the value names must say "port1", which shows which of the
    // two numbers is used.
    std::string h = host({adapter("ABC123", "0000:0a:00.0", {ioc(0, 1, {fcoe(5, W1, "00:05:1e:00:00:01")})})});
    ASSERT_EQ(1, scan(h));
    EXPECT_EQ("ABC123", regText(FCOE_KEY, "DriverParameter"));
    // A name that is not set is stored as a single space, not as an empty text.
    EXPECT_EQ(" ", regText(FCOE_KEY, "ABC123_adapter_name"));
    EXPECT_EQ(" ", regText(FCOE_KEY, "ABC123_port1_name"));
    EXPECT_EQ("TRUE", regText(FCOE_KEY, "ABC123_port1_enable"));
    EXPECT_EQ("FALSE", regText(FCOE_KEY, "ABC123_port1_pbind_enable"));
    EXPECT_EQ(0u, regDword(FCOE_KEY, "ABC123_port1_speed"));
    EXPECT_EQ(30u, regDword(FCOE_KEY, "ABC123_port1_path_tov"));
    EXPECT_EQ(1u, regDword(FCOE_KEY, "ABC123_port1_intr_coalesce"));
    EXPECT_EQ(1u, regDword(FCOE_KEY, "ABC123_port1_trl_defspd"));
    EXPECT_EQ(" ", regText(FCOE_KEY, "ABC123_port1_trunk_ad"));
    // An empty list still has room for one entry: 2 bytes of count and 184 bytes of entry, all
    // zero.
    EXPECT_EQ(std::vector<uint8_t>(186, 0), regBinary(FCOE_KEY, "ABC123_port1_vport"));
    EXPECT_FALSE(regExists(FCOE_KEY, "ABC123_port0_speed")) << "named by the PCI function, not the IOC number";
    EXPECT_FALSE(regExists(FC_KEY, "ABC123_port1_speed")) << "an FCoE port's values go under the FCoE driver";

    // Both values exist now and differ from their defaults, so the second scan would reveal any
    // default written over them.
    regSetDword(FCOE_KEY, "ABC123_port1_speed", 4);
    regSetText(FCOE_KEY, "ABC123_adapter_name", "lab");
    ASSERT_EQ(1, kvxl_adapter_scan());
    EXPECT_EQ(4u, regDword(FCOE_KEY, "ABC123_port1_speed"));
    EXPECT_EQ("lab", regText(FCOE_KEY, "ABC123_adapter_name"));
    EXPECT_EQ("ABC123", regText(FCOE_KEY, "DriverParameter")) << "a known serial is not added twice";
}

// One serial with the driver's list before and after the scan. `defaults` tells whether the port's
// values are expected too, which goes with the serial being accepted.
struct RegisterCase {
    const char *serial;
    const char *before;
    const char *after;
    bool defaults;
};

TEST_F(DrvParam, RegistersEachAlphanumericSerialAsAWholeToken) {
    // Entries are compared whole between semicolons: "B2" inside "AB23" or at the start of "B23"
    // does not count as listed. An empty list gets the serial without a leading semicolon. A
    // hyphen or a space in the serial keeps it out of the list and its port without defaults.
    const RegisterCase cases[] = {
        {"C3", "A1;B2", "A1;B2;C3", true},
        {"B2", "A1;B2", "A1;B2", true},
        {"B2", "A1;AB23", "A1;AB23;B2", true}, // a longer serial containing it is another adapter
        {"B2", "B23", "B23;B2", true},
        {"B2", "", "B2", true},
        {"AB-12", "A1", "A1", false},
        {"AB 12", "A1", "A1", false},
    };
    for (const RegisterCase &c : cases) {
        SCOPED_TRACE(std::string("serial \"") + c.serial + "\" in \"" + c.before + "\"");
        // Each case has its own root, so values written for one serial cannot satisfy the next
        // case. The library is shut down at the end of the pass, before this root goes away.
        kvxtest::TempRoot root;
        load(host({adapter(c.serial, "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)})})}));
        // The list is set after the host is loaded and before the scan, which is what extends it.
        regSetText(FC_KEY, "DriverParameter", c.before);
        ASSERT_EQ(1, kvxl_adapter_scan());
        EXPECT_EQ(c.after, regText(FC_KEY, "DriverParameter"));
        EXPECT_EQ(c.defaults, regExists(FC_KEY, std::string(c.serial) + "_port0_speed"));
        kvxl_libexit();
    }
}

// One scan of several adapters under both drivers: every serial is added to
// its driver's list, after what was there, and every port gets its defaults.
TEST_F(DrvParam, ScanOfSeveralAdaptersRegistersEachUnderItsDriver) {
    // AA1 has two functions, so its serial must be listed once while its defaults are written for
    // port0 and port1.
    load(host({adapter("AA1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)}), ioc(1, 1, {fc(3, W2)})}),
                adapter("BB2", "0000:0b:00.0", {ioc(0, 0, {fc(4, "20:00:00:05:1e:aa:00:03")})}),
                adapter("CC3", "0000:0c:00.0", {ioc(0, 0, {fcoe(5, "20:00:00:05:1e:aa:00:04", "00:05:1e:00:00:04")})})}));
    regSetText(FC_KEY, "DriverParameter", "OLD9");
    // 45 differs from the default of 30, so a default written over it would show.
    regSetDword(FC_KEY, "BB2_port0_path_tov", 45);
    ASSERT_EQ(3, kvxl_adapter_scan());
    EXPECT_EQ("OLD9;AA1;BB2", regText(FC_KEY, "DriverParameter"));
    EXPECT_EQ("CC3", regText(FCOE_KEY, "DriverParameter"));
    EXPECT_EQ(30u, regDword(FC_KEY, "AA1_port0_path_tov"));
    EXPECT_EQ(30u, regDword(FC_KEY, "AA1_port1_path_tov"));
    EXPECT_EQ(45u, regDword(FC_KEY, "BB2_port0_path_tov")) << "an existing value stays";
    EXPECT_EQ(30u, regDword(FCOE_KEY, "CC3_port0_path_tov"));
    EXPECT_EQ(" ", regText(FCOE_KEY, "CC3_adapter_name"));
    EXPECT_FALSE(regExists(FC_KEY, "CC3_adapter_name"));
}

TEST_F(DrvParam, NoDefaultsWhileDriverParameterCannotBeRead) {
    load(host({adapter("ABC1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)})})}));
    plat_hkey key = nullptr;
    ASSERT_EQ(0u, plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, FC_KEY.c_str(), PLAT_KEY_ALL_ACCESS, &key));
    // A missing list is not the same as an empty one: an empty list takes the serial, a missing
    // one stops both the registration and the defaults.
    ASSERT_EQ(0u, plat_reg_delete_value(key, "DriverParameter"));
    plat_reg_close_key(key);
    kvxl_set_last_error(0);
    EXPECT_EQ(1, kvxl_adapter_scan()) << "the adapters are found all the same";
    EXPECT_EQ(95u, kvxl_get_last_error());
    EXPECT_FALSE(regExists(FC_KEY, "ABC1_port0_speed"));
}

// The start-up steps one by one: each gathers its values, and the key is
// written only by the batch, in one update, keeping what exists meanwhile.
TEST_F(DrvParam, StartUpStepsGatherTheirValuesForOneWriteOfTheKey) {
    // The scan is needed only for a port to work with. The defaults it wrote are then deleted with
    // the rest of the key, so the steps below start from nothing.
    ASSERT_EQ(1, scan(host({adapter("VP1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)})})})));
    plat_hkey key = nullptr;
    ASSERT_EQ(0u, plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, FC_KEY.c_str(), PLAT_KEY_ALL_ACCESS, &key));
    ASSERT_EQ(0u, plat_reg_delete_tree(key, nullptr));
    plat_reg_close_key(key);

    // A batch of its own, so the failed registration leaves nothing behind in the batch used
    // below.
    kvxl_drvparam_batch_s unreadable;
    unreadable.path = KVXL_FC_PARAM_KEY;
    EXPECT_EQ(0, kvxl_drvparam_register_adapter(unreadable, "VP1")) << "no DriverParameter to add to";

    regSetText(FC_KEY, "DriverParameter", "A1");
    kvxl_drvparam_batch_s batch;
    batch.path = KVXL_FC_PARAM_KEY;
    ASSERT_EQ(1, kvxl_drvparam_register_adapter(batch, "VP1"));
    kvxl_drvparam_default_name(batch, "VP1");
    kvxl_drvparam_default_port(batch, firstPort());
    kvxl_drvparam_default_vports(batch, firstPort());
    // 1 + 22 + 1 gives 24 values. The extended DriverParameter list is not among them, although
    // the same write stores it.
    EXPECT_EQ(KVXL_DRV_PARAM_ROWS, batch.values.size()) << "the adapter name, 22 port values, the vport list";
    EXPECT_EQ("A1", regText(FC_KEY, "DriverParameter"));
    EXPECT_FALSE(regExists(FC_KEY, "VP1_port0_path_tov")) << "nothing is written before the batch";

    // The batch already holds a default speed of its own. This value arrives between gathering and
    // writing, so the write itself must check what exists, not only the gathering step.
    regSetDword(FC_KEY, "VP1_port0_speed", 8);
    // Starts at 1, so the 0 expected below must have been set by the write.
    uint32_t defaultsErr = 1;
    EXPECT_EQ(0u, batch.write(&defaultsErr));
    EXPECT_EQ(0u, defaultsErr);
    EXPECT_EQ("A1;VP1", regText(FC_KEY, "DriverParameter"));
    EXPECT_EQ(" ", regText(FC_KEY, "VP1_adapter_name"));
    EXPECT_EQ(30u, regDword(FC_KEY, "VP1_port0_path_tov"));
    EXPECT_EQ(8u, regDword(FC_KEY, "VP1_port0_speed")) << "a value written meanwhile stays";
    EXPECT_EQ(std::vector<uint8_t>(186, 0), regBinary(FC_KEY, "VP1_port0_vport"));
}

TEST_F(DrvParam, SettersWriteTheTypedValueUnderThePortsDriver) {
    // The FCoE and the Ethernet port share one IOC, so the setters must go by the type of the port
    // and not by its adapter.
    ASSERT_EQ(1, scan(host({adapter("ABC123", "0000:0a:00.0",
                                    {ioc(0, 1, {fcoe(5, W1, "00:05:1e:00:00:01"), eth(0, "00:05:1e:00:00:02")})},
                                    R"("cna": true, "kind": 2)")})));
    kvxl_ioc_s *ioc0 = kvxl_adapter_get_ioc(kvxl_adapter_get_by_id(1), 0);
    kvxl_s *fcoePort = kvxl_ioc_get_fc_port(ioc0, 0);
    kvxl_s *ethPort = kvxl_ioc_get_eth_port(ioc0, 0);
    ASSERT_NE(nullptr, fcoePort);
    ASSERT_NE(nullptr, ethPort);

    EXPECT_EQ(0u, kvxl_persist_speed(fcoePort, 4));
    EXPECT_EQ(4u, regDword(FCOE_KEY, "ABC123_port1_speed"));
    EXPECT_EQ(0u, kvxl_persist_name(fcoePort, "boot port"));
    EXPECT_EQ("boot port", regText(FCOE_KEY, "ABC123_port1_name"));
    // The flag is stored as the text "TRUE" or "FALSE", while speeds, sizes and delays are stored
    // as numbers.
    EXPECT_EQ(0u, kvxl_persist_enable(fcoePort, 0));
    EXPECT_EQ("FALSE", regText(FCOE_KEY, "ABC123_port1_enable"));
    EXPECT_EQ(0u, kvxl_persist_maxfrsize(fcoePort, 2112));
    EXPECT_EQ(2112u, regDword(FCOE_KEY, "ABC123_port1_maxfrsize"));
    // One call stores several values; delay and latency differ so that swapping them would show.
    EXPECT_EQ(0u, kvxl_persist_intr(fcoePort, 1, 75, 25));
    EXPECT_EQ(75u, regDword(FCOE_KEY, "ABC123_port1_intr_delay"));
    EXPECT_EQ(25u, regDword(FCOE_KEY, "ABC123_port1_intr_latency"));

    EXPECT_EQ(1u, kvxl_persist_speed(ethPort, 4)) << "Ethernet ports have no driver parameters";
    EXPECT_EQ(25u, kvxl_persist_param(fcoePort, 99, "x"));
    char name[255];
    // The parameter rows are numbered 0 to 23, so 24 is the first number outside the table.
    EXPECT_EQ(25u, kvxl_drvparam_value_name(fcoePort, 24, name));

    // Here 1 means that the name was stored and 0 that there is no such adapter. The port setters
    // above work the other way round, with 0 for success.
    EXPECT_EQ(1, kvxl_persist_adapter_name(1, "lab cna"));
    EXPECT_EQ("lab cna", regText(FCOE_KEY, "ABC123_adapter_name"));
    EXPECT_FALSE(regExists(FC_KEY, "ABC123_adapter_name"));
    EXPECT_EQ(0, kvxl_persist_adapter_name(2, "none"));
}

TEST_F(DrvParam, DriverWideValuesGoUnderTheChosenDriver) {
    ASSERT_EQ(1, scan(host({adapter("ABC123", "0000:0a:00.0",
                                    {ioc(0, 0, {fcoe(5, W1, "00:05:1e:00:00:01"), eth(0, "00:05:1e:00:00:02")})},
                                    R"("cna": true, "kind": 2)")})));
    // The last argument picks the driver key, 0 for FC and 1 for FCoE. The name is used as it
    // stands, without serial or port. The values 1 and 2 differ, so a write under the wrong key
    // would show.
    EXPECT_EQ(0u, kvxl_set_drv_param("pbind_enable", 1, 0));
    EXPECT_EQ(1u, regDword(FC_KEY, "pbind_enable"));
    EXPECT_EQ(0u, kvxl_set_drv_param("pbind_enable", 2, 1)) << "the network driver takes the notice";
    EXPECT_EQ(2u, regDword(FCOE_KEY, "pbind_enable"));
}

TEST_F(DrvParam, AMissingDriverKeyGives133) {
    ASSERT_EQ(1, scan(host({adapter("ABC1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)})})},
                           R"("kvxdfcoe": {"present": false})")));
    // The FC driver is still there, but the value must not go to its key instead: a missing FCoE
    // key ends the call with 133.
    EXPECT_EQ(133u, kvxl_set_drv_param("pbind_enable", 1, 1));
}

// Fills the creation data with `tag` and then puts the WWN over its first eight bytes. Entries
// thus differ in the WWN that identifies them and in the bytes behind it, so a comparison over the
// full length also notices mixed entries.
std::vector<uint8_t> cfgFor(const std::string &wwnText, uint8_t tag) {
    std::vector<uint8_t> cfg(KVXL_VPORT_CFG_LEN, tag);
    // The creation data opens with the virtual port's WWN.
    unsigned b[8];
    sscanf(wwnText.c_str(), "%x:%x:%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]);
    for (int i = 0; i < 8; ++i)
        cfg[i] = (uint8_t)b[i];
    return cfg;
}

// The list opens with its count in two bytes. A value too short to hold them counts as empty.
uint16_t countOf(const std::vector<uint8_t> &v) {
    uint16_t c = 0;
    if (v.size() >= 2)
        memcpy(&c, v.data(), 2);
    return c;
}

TEST_F(DrvParam, VirtualPortListRoundTrip) {
    ASSERT_EQ(1, scan(host({adapter("VP1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)})})})));
    kvxl_s *h = firstPort();
    const std::string value = "VP1_port0_vport";
    const auto x = cfgFor("21:00:00:05:1e:aa:10:01", 0x11);
    const auto y = cfgFor("21:00:00:05:1e:aa:10:02", 0x22);

    ASSERT_EQ(0u, kvxl_persist_vport(h, 7, x.data(), 0));
    std::vector<uint8_t> v = regBinary(FC_KEY, value);
    // One entry gives 2 + 184 = 186 bytes, the same size as the empty list. Only the count tells
    // the two apart.
    ASSERT_EQ(186u, v.size());
    EXPECT_EQ(1, countOf(v));
    EXPECT_EQ(7, v[2]) << "the fabric id opens the entry";
    // The creation data starts at offset 10: 2 bytes of count, then the 8 bytes that open the
    // entry.
    EXPECT_EQ(0, memcmp(v.data() + 10, x.data(), x.size()));

    ASSERT_EQ(0u, kvxl_persist_vport(h, 7, x.data(), 0));
    EXPECT_EQ(v, regBinary(FC_KEY, value)) << "a port WWN already listed changes nothing";

    ASSERT_EQ(0u, kvxl_persist_vport(h, 0, y.data(), 0));
    v = regBinary(FC_KEY, value);
    ASSERT_EQ(2u + 2 * 184, v.size());
    EXPECT_EQ(2, countOf(v));

    // Removing the first entry must move the second one up: y, which was stored behind x, is now
    // found at offset 10, and the value shrinks from 370 to 186 bytes.
    ASSERT_EQ(0u, kvxl_persist_vport(h, 7, x.data(), 1));
    v = regBinary(FC_KEY, value);
    ASSERT_EQ(186u, v.size());
    EXPECT_EQ(1, countOf(v));
    EXPECT_EQ(0, memcmp(v.data() + 10, y.data(), y.size()));

    ASSERT_EQ(0u, kvxl_persist_vport(h, 7, x.data(), 1)) << "deleting an unknown vport is no failure";
    // Removing the last entry restores the zeroed value of 186 bytes instead of leaving only a
    // count.
    ASSERT_EQ(0u, kvxl_persist_vport(h, 0, y.data(), 1));
    EXPECT_EQ(std::vector<uint8_t>(186, 0), regBinary(FC_KEY, value));
}

TEST_F(DrvParam, AVirtualPortCountBeyondTheValueIsNotTrusted) {
    ASSERT_EQ(1, scan(host({adapter("VP1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)})})})));
    std::vector<uint8_t> forged(186, 0);
    // Fifty entries would need 2 + 50 * 184 = 9202 bytes, but the value has 186. The count is
    // therefore cut to the one entry that fits, and adding x makes it 2.
    forged[0] = 50; // fifty entries claimed, one present
    regSetBinary(FC_KEY, "VP1_port0_vport", forged);
    const auto x = cfgFor("21:00:00:05:1e:aa:10:01", 0x11);
    ASSERT_EQ(0u, kvxl_persist_vport(firstPort(), 0, x.data(), 0));
    std::vector<uint8_t> v = regBinary(FC_KEY, "VP1_port0_vport");
    EXPECT_EQ(2, countOf(v));
    EXPECT_EQ(2u + 2 * 184, v.size());
}

TEST_F(DrvParam, AHeldLockGivesUp178AfterTheScaledWait) {
    ASSERT_EQ(1, scan(host({adapter("VP1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)})})})));
    std::atomic<bool> held{false}, done{false};
    // A second thread owns the lock during the whole call below, so the calling thread really has
    // to wait.
    std::thread holder([&] {
        plat_handle m = plat_mutex_create(KVXL_VPORT_LOCK_NAME, 0);
        ASSERT_EQ(PLAT_WAIT_OBJECT_0, plat_mutex_wait(m, PLAT_INFINITE));
        held = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        plat_mutex_release(m);
        plat_mutex_close(m);
    });
    // Without this wait the call below could get the lock first and succeed.
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto x = cfgFor("21:00:00:05:1e:aa:10:01", 0x11);
    uint64_t start = plat_tick_ms();
    EXPECT_EQ(178u, kvxl_persist_vport(firstPort(), 0, x.data(), 0));
    uint64_t waited = plat_tick_ms() - start;
    done = true;
    holder.join();
    // The 5 ms allow for the coarseness of the two tick readings.
    EXPECT_GE(waited + 5, plat_scaled_ms(KVXL_VPORT_LOCK_WAIT_MS));
    EXPECT_LT(waited, 10000u) << "the wait follows the time scale";
    // Giving up must leave the list untouched.
    EXPECT_EQ(std::vector<uint8_t>(186, 0), regBinary(FC_KEY, "VP1_port0_vport"));

    // The holder has been joined and the lock released, so the same call now succeeds. The attempt
    // that gave up has left nothing that blocks it.
    EXPECT_EQ(0u, kvxl_persist_vport(firstPort(), 0, x.data(), 0)) << "free again once released";
}

} // namespace
