// VLAN operations end to end: the library's calls, the network
// configuration changes they make and the entries the emulated driver keeps.
#include <chrono>
#include <cstring>
#include <thread>

#include "KviTestSupport.hpp"
#include "platform/netcfg.h"
#include "platform/registry.h"

using namespace kvitest;

namespace {

// Tests here work on one port, named by `a`. The out HRESULT starts at 99 so that a later check
// for 0 proves the library wrote it, and a test that has already used `hr` sets it again before
// relying on that.
class VlanTest : public KviTest {
protected:
    kvi_guid_s a = guid(kPortA);
    uint32_t hr = 99;

    // Reads the records into an array of KVXL_VLAN_LIST_MAX and returns just the `copied` ones.
    // `copied` starts at 0, so a call that fails without setting it gives an empty vector. A wrong
    // status doesn't stop the test, so check the size before indexing unless a record is certain
    // to exist.
    std::vector<kvi_vlan_rec_s> list(const kvi_guid_s &parent, kvx_status expect = 0) {
        kvi_vlan_rec_s l[KVXL_VLAN_LIST_MAX];
        uint32_t copied = 0;
        EXPECT_EQ(kvxl_vlan_list(&parent, l, KVXL_VLAN_LIST_MAX, &copied, &hr), expect);
        return std::vector<kvi_vlan_rec_s>(l, l + copied);
    }
};

TEST_F(VlanTest, AddListQueryRenameRemoveOnAPort) {
    // Taken before the trace level is touched, because the comparison at the end covers the whole
    // life cycle, registry values included.
    const auto before = configSnapshot();
    setTraceLevel(1);
    ASSERT_EQ(kvxl_vlan_add(&a, 10, "v10", &hr), 0u);
    EXPECT_EQ(hr, 0u);
    EXPECT_TRUE(protocolBound(kPortA));
    EXPECT_EQ(entryDword(kPortA, "Mode"), 1u);
    // The first VLAN binds the protocol (action 3); the second does not (4).
    const std::string first = debugLog();
    EXPECT_NE(first.find("KVI_SHARED_MEM_ACTION_PORT_BIND_AND_VLAN_ADD"), std::string::npos);
    ASSERT_EQ(kvxl_vlan_add(&a, 11, nullptr, &hr), 0u);
    // The log keeps growing, so cutting off the length of the first text leaves what the second
    // add wrote. The search for the plain action can't match the binding one, where PORT_BIND_AND_
    // stands between ACTION_ and VLAN_ADD.
    const std::string second = debugLog().substr(first.size());
    EXPECT_NE(second.find("KVI_SHARED_MEM_ACTION_VLAN_ADD\n"), std::string::npos) << second;
    EXPECT_EQ(second.find("PORT_BIND_AND_VLAN_ADD"), std::string::npos);
    EXPECT_EQ(entryDword(kPortA, "VmpCnt"), 2u);
    // The driver reported both interfaces on its event queue.
    const auto events = plat::emu::hostSnapshot().imEvents;
    // Must stop the test on a mismatch, since the loop below indexes two events.
    ASSERT_EQ(events.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].category, 12u);
        EXPECT_EQ(events[i].event, 1u);
        EXPECT_EQ(events[i].data[5], 0x21); // the port's MAC
        // Events come in the order of the adds: 10 + 0 is the first VLAN's id, 10 + 1 the
        // second's.
        EXPECT_EQ(events[i].data[6], 10 + i);
    }

    uint32_t count = 0;
    ASSERT_EQ(kvxl_vlan_count(&a, &count, &hr), 0u);
    EXPECT_EQ(count, 2u);
    auto l = list(a);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].vlan_id, 10);
    EXPECT_EQ(utf8(l[0].name, 33), "v10");
    // VLAN 11 was added with a null name, so the library made one from the id.
    EXPECT_EQ(utf8(l[1].name, 33), "VLAN_ID-11");
    EXPECT_EQ(l[1].state, 0u);
    EXPECT_EQ(displayName(text(l[0].instance)), "Local Area Connection 2-VLAN#10::v10");

    kvxl_vlan_attr_s attr;
    // A non-zero fill shows up any checked field that the query fails to write, such as the link
    // state and state expected to be 0.
    std::memset(&attr, 0xAB, sizeof attr);
    ASSERT_EQ(kvxl_vlan_query(&a, 10, &attr, &hr), 0u);
    EXPECT_EQ(attr.stats.tx_packets, 1010u);
    EXPECT_EQ(attr.stats.rx_packets, 2010u);
    EXPECT_EQ(attr.stats.link_state, 0u);
    EXPECT_EQ(attr.state, 0u);
    EXPECT_EQ(utf8(attr.conn_name, 65), "Local Area Connection 2-VLAN#10::v10");
    EXPECT_EQ(kvxl_vlan_query(&a, 12, &attr, &hr), 151u);

    ASSERT_EQ(kvxl_vlan_set_name(&a, 10, "blue", &hr), 0u);
    // `l` was read before the rename. Its instance still finds the interface, so a rename changes
    // the display name and keeps the interface itself.
    EXPECT_EQ(displayName(text(l[0].instance)), "Local Area Connection 2-VLAN#10::blue");
    EXPECT_EQ(utf8(list(a)[0].name, 33), "blue");
    // An unknown VLAN id changes nothing and is no error.
    const auto renamed = configSnapshot();
    EXPECT_EQ(kvxl_vlan_set_name(&a, 99, "red", &hr), 0u);
    EXPECT_EQ(snapshotDiff(renamed, configSnapshot()), "");
    // Id 0 is refused as an invalid argument with 147, unlike the well-formed but unknown 99
    // above, which succeeds without doing anything.
    EXPECT_EQ(kvxl_vlan_set_name(&a, 0, "red", &hr), 147u);

    // The id decides what counts as a duplicate: the name "again" is new, yet the add is refused.
    EXPECT_EQ(kvxl_vlan_add(&a, 10, "again", &hr), 101u);
    ASSERT_EQ(kvxl_vlan_remove(&a, 10, &hr), 0u);
    EXPECT_EQ(kvxl_vlan_remove(&a, 10, &hr), 151u);
    ASSERT_EQ(kvxl_vlan_remove(&a, 11, &hr), 0u);
    // The port's last VLAN gone: the driver lets go of the port.
    EXPECT_FALSE(protocolBound(kPortA));
    setTraceLevel(0);
    // Setting the level to 0 is not enough for the final comparison: the first snapshot was taken
    // before the level was set, so the value has to be deleted.
    plat_hkey k = nullptr;
    ASSERT_EQ(plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, KVI_REG_PARAMETERS, PLAT_KEY_ALL_ACCESS, &k), 0u);
    plat_reg_delete_value(k, "TraceLevel");
    plat_reg_close_key(k);
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
}

TEST_F(VlanTest, NamesFollowTheNameRule) {
    struct Case {
        const char *name;
        int valid;
    } cases[] = {
        {"v", 1},
        {"v-l_1", 1},
        {"abcdefghijklmnopqrstuvwxyz01234", 1}, // 31
        {"abcdefghijklmnopqrstuvwxyz012345", 0}, // 32
        {"1vlan", 0},
        {"v.1", 0},
        {"PORT VLAN", 0},
        {"", 0},
        {nullptr, 0},
    };
    // The cases fix the rule: a letter first, then letters, digits, '-' or '_', 31 characters at
    // most. A leading digit, a dot, a space, an empty text and null are refused.
    for (const Case &c : cases)
        EXPECT_EQ(kvxl_kvi_validate_name(c.name), c.valid) << (c.name ? c.name : "(null)");
    // This is the name the list gives to the port's own VLAN id. Its space breaks the name rule,
    // so no added VLAN can be confused with that entry.
    EXPECT_EQ(kvxl_vlan_add(&a, 10, "PORT VLAN", &hr), 145u);
    EXPECT_EQ(kvxl_vlan_add(&a, 10, "1vlan", &hr), 145u);
    EXPECT_EQ(kvxl_vlan_add(&a, 10, "v%s%n", &hr), 145u);
    // The name is checked before anything is created, so three refused adds leave no driver entry
    // behind.
    EXPECT_FALSE(entryExists(kPortA));
}

TEST_F(VlanTest, VlanIdsAboveTheHighestAreRefused) {
    EXPECT_EQ(kvxl_vlan_add(&a, 4095, "v", &hr), 97u);
    // 40000 has the top bit of its 16 bits set. Read as signed it would be -25536 and pass a plain
    // "greater than" check, so this case pins an unsigned comparison.
    EXPECT_EQ(kvxl_vlan_add(&a, static_cast<uint16_t>(40000), "v", &hr), 97u);
    // The query refuses before it takes the lock: it answers even while
    // another client holds it.
    plat_com_initialize();
    plat_netcfg cfg = nullptr;
    ASSERT_EQ(plat_netcfg_create(&cfg), 0u);
    ASSERT_EQ(plat_netcfg_acquire_write_lock(cfg, 100, "holder", nullptr), 0u);
    uint32_t rc = 0;
    // The query runs on its own thread while this one keeps the lock, which makes it a different
    // client. `rc` and `hr` are captured by reference and may be read only after the join.
    std::thread other([&] {
        kvxl_vlan_attr_s attr;
        rc = kvxl_vlan_query(&a, 4095, &attr, &hr);
    });
    other.join();
    EXPECT_EQ(rc, 97u);
    plat_netcfg_release(cfg);
    plat_com_uninitialize();
}

TEST_F(VlanTest, SixtyFifthVlanIsRefused) {
    ASSERT_EQ(kvxl_vlan_add(&a, 1, "v1", &hr), 0u);
    // The driver's count says 64 interfaces.
    kvi_guid_s g = guid(kPortA);
    // Overwriting the count stands in for creating 64 VLANs. One interface really exists, so the
    // refusal below rests on this value alone.
    ASSERT_EQ(kvi_reg_set_dword_value(&g, "VmpCnt", 64), 0u);
    // Reset so that the 0 expected after the refused add must have been written by that add. The
    // limit is the library's own, so no HRESULT failure goes with it.
    hr = 99;
    EXPECT_EQ(kvxl_vlan_add(&a, 65, "v65", &hr), 128u);
    EXPECT_EQ(hr, 0u);
    // The edge from the other side: 63 plus the new one makes 64, which is still allowed.
    ASSERT_EQ(kvi_reg_set_dword_value(&g, "VmpCnt", 63), 0u);
    EXPECT_EQ(kvxl_vlan_add(&a, 65, "v65", &hr), 0u);
}

// Other programs can edit the driver's "VmpCnt": a count past 4096 records
// is refused before anything is sized from it, and changes nothing.
TEST_F(VlanTest, VlanCountsPastTheBoundAreRefused) {
    ASSERT_EQ(kvxl_vlan_add(&a, 10, "v10", &hr), 0u);
    kvxl_vlan_attr_s attr;
    kvi_vlan_rec_s l[KVXL_VLAN_LIST_MAX];
    uint32_t n = 0;
    // The six operations are passed as callables so that each meets the same oversized counts.
    // They capture by reference, so `attr`, `l` and `n` have to live until this call returns.
    expectCountsPastTheBoundRefused(a,
                                    {
                                        {"count", [&] { return kvxl_vlan_count(&a, &n, &hr); }},
                                        {"list", [&] { return kvxl_vlan_list(&a, l, KVXL_VLAN_LIST_MAX, &n, &hr); }},
                                        {"query", [&] { return kvxl_vlan_query(&a, 10, &attr, &hr); }},
                                        {"rename", [&] { return kvxl_vlan_set_name(&a, 10, "w10", &hr); }},
                                        {"add", [&] { return kvxl_vlan_add(&a, 11, "v11", &hr); }},
                                        {"remove", [&] { return kvxl_vlan_remove(&a, 10, &hr); }},
                                    },
                                    hr);
    // The bound itself is read.
    ASSERT_EQ(kvi_reg_set_dword_value(&a, "VmpCnt", 4096), 0u);
    ASSERT_EQ(kvxl_vlan_count(&a, &n, &hr), 0u);
    // The count call returns the stored number as it is, while the list below returns the single
    // record that exists. The two may therefore differ when the value was edited.
    EXPECT_EQ(n, 4096u);
    EXPECT_EQ(list(a).size(), 1u);
}

TEST_F(VlanTest, TheDriversStatusOnTheCountersIsTheQuerys) {
    ASSERT_EQ(kvxl_vlan_add(&a, 10, "v10", &hr), 0u);
    // Makes the counter request fail with status 60, which the query has to hand on unchanged as
    // its own result.
    armDriverStatus(KVI_IOCTL_VLAN_STATS, 60);
    kvxl_vlan_attr_s attr;
    // With this fill, the zero counters and link state below show that the query cleared them
    // although the driver gave no figures.
    std::memset(&attr, 0xEE, sizeof attr);
    EXPECT_EQ(kvxl_vlan_query(&a, 10, &attr, &hr), 60u);
    EXPECT_EQ(attr.stats.tx_packets, 0u);
    EXPECT_EQ(attr.stats.link_state, 0u);
}

TEST_F(VlanTest, PortVlanIdShowsAsOneMoreEntryAndBlocksChanges) {
    for (uint16_t v : {20, 21, 22})
        ASSERT_EQ(kvxl_vlan_add(&a, v, nullptr, &hr), 0u);
    // Has to come after the adds: once the port has its own VLAN id, adding is refused with 140,
    // as checked further down.
    setPortProperty(kPortA, "VlanId", "7");
    uint32_t count = 0;
    ASSERT_EQ(kvxl_vlan_count(&a, &count, &hr), 0u);
    // Three added VLANs plus the port's own id. That extra entry is listed last, with state 2.
    EXPECT_EQ(count, 4u);
    auto l = list(a);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[3].vlan_id, 7);
    EXPECT_EQ(utf8(l[3].name, 33), "PORT VLAN");
    EXPECT_EQ(l[3].state, 2u);
    // Room for fewer: what fits is copied.
    kvi_vlan_rec_s two[2];
    uint32_t copied = 0;
    ASSERT_EQ(kvxl_vlan_list(&a, two, 2, &copied, &hr), 0u);
    EXPECT_EQ(copied, 2u);
    EXPECT_EQ(kvxl_vlan_add(&a, 23, nullptr, &hr), 140u);
    EXPECT_EQ(kvxl_vlan_remove(&a, 20, &hr), 140u);
    EXPECT_EQ(kvxl_vlan_set_name(&a, 20, "x", &hr), 140u);
    kvxl_vlan_attr_s attr;
    // Even the query, which changes nothing, is refused while the port has its own VLAN id. Count
    // and list still work.
    EXPECT_EQ(kvxl_vlan_query(&a, 20, &attr, &hr), 140u);
    EXPECT_EQ(hr, 0u);
}

TEST_F(VlanTest, DisabledInterfaceIsQueriedWithoutTheDriver) {
    ASSERT_EQ(kvxl_vlan_add(&a, 30, "v30", &hr), 0u);
    auto l = list(a);
    ASSERT_EQ(l.size(), 1u);
    // The interface is addressed by the instance in its list record, so the VLAN must be listed
    // before it can be disabled.
    setInterfaceEnabled(text(l[0].instance), false);
    EXPECT_EQ(list(a)[0].state, 1u);
    kvxl_vlan_attr_s attr;
    // A disabled interface is no error for the query: it succeeds with state 1, link state 1 and
    // zero counters, where an enabled one reports state 0 and traffic.
    ASSERT_EQ(kvxl_vlan_query(&a, 30, &attr, &hr), 0u);
    EXPECT_EQ(attr.state, 1u);
    EXPECT_EQ(attr.stats.link_state, 1u);
    EXPECT_EQ(attr.stats.tx_packets, 0u);
    EXPECT_EQ(attr.stats.rx_packets, 0u);
}

TEST_F(VlanTest, OperationsWithoutAnEntry) {
    // Starts at a wrong value so that the 0 below must come from the call. Count and list treat a
    // port without an entry as having no VLANs, while remove, query and rename need the entry and
    // return 135.
    uint32_t count = 99;
    EXPECT_EQ(kvxl_vlan_count(&a, &count, &hr), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(list(a).empty());
    EXPECT_EQ(kvxl_vlan_remove(&a, 5, &hr), 135u);
    kvxl_vlan_attr_s attr;
    EXPECT_EQ(kvxl_vlan_query(&a, 5, &attr, &hr), 135u);
    EXPECT_EQ(kvxl_vlan_set_name(&a, 5, "x", &hr), 135u);
    // An id that is neither a converged port nor a team.
    kvi_guid_s unknown = guid("{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(kvxl_vlan_add(&unknown, 5, "x", &hr), 152u);
}

TEST_F(VlanTest, WithoutTheIntermediateDriverNothingIsConfigured) {
    // Replaces the emulated host with one that lacks the driver. Its absence is reported as 127 by
    // the VLAN and team calls alike, and a count is an error here instead of 0.
    plat::emu::loadHostJson(R"({"drivers": {"kvid": {"present": false}}, "adapters": []})", "nokvid.json");
    uint32_t count = 0;
    EXPECT_EQ(kvxl_vlan_add(&a, 5, "x", &hr), 127u);
    EXPECT_EQ(kvxl_vlan_count(&a, &count, &hr), 127u);
    EXPECT_EQ(kvxl_team_count(&count, &hr), 127u);
}

TEST_F(VlanTest, PortBoundToTheVirtualSwitchIsRefused) {
    plat_com_initialize();
    {
        plat_netcfg cfg = nullptr;
        ASSERT_EQ(plat_netcfg_create(&cfg), 0u);
        // As with INetCfg on Windows, the write lock is taken before initializing, so that the
        // configuration is opened for changes.
        ASSERT_EQ(plat_netcfg_acquire_write_lock(cfg, 100, "test", nullptr), 0u);
        ASSERT_EQ(plat_netcfg_initialize(cfg), 0u);
        plat_netcfg_comp hv = nullptr, port = nullptr;
        ASSERT_EQ(plat_netcfg_class_install(cfg, PLAT_NETCFG_CLASS_NETSERVICE, "vms_pp", PLAT_OBO_USER, &hv), 0u);
        // The service is applied first so that it is in place before it is bound to the port. The
        // binding then needs an apply of its own.
        ASSERT_EQ(plat_netcfg_apply(cfg), 0u);
        ASSERT_EQ(HrFindInstance(cfg, &a, &port), 0u);
        ASSERT_EQ(plat_netcfg_bind_to(hv, port), 0u);
        ASSERT_EQ(plat_netcfg_apply(cfg), 0u);
        plat_netcfg_comp_release(hv);
        plat_netcfg_comp_release(port);
        plat_netcfg_uninitialize(cfg);
        plat_netcfg_release(cfg);
    }
    plat_com_uninitialize();
    // Runs after the test has released its configuration object, so that 180 comes from the
    // binding to the switch and not from a lock the test still holds.
    EXPECT_EQ(kvxl_vlan_add(&a, 5, "x", &hr), 180u);
}

// A failure at each step of a VLAN creation leaves the configuration as it
// was, and the failing step's code in the out HRESULT.
TEST_F(VlanTest, FailedCreationIsRolledBack) {
    struct Case {
        const char *what;
        const char *call;
        // Narrows the fault to one component. "apply" occurs twice, and this field tells the
        // protocol's apply from the interface's; an empty text names no particular component.
        const char *component;
    } cases[] = {
        {"binding the protocol", "bind", ""},
        {"applying the binding", "apply", "crvnkvip"},
        {"installing the interface", "install", ""},
        {"applying the install", "apply", "crvnkvim"},
    };
    for (const Case &c : cases) {
        const auto before = configSnapshot();
        armNetcfgFault(c.call, 0x80004005u, c.component);
        // Cleared so that the error code expected below can't be left over from the case before.
        hr = 0;
        EXPECT_EQ(kvxl_vlan_add(&a, 10, "v10", &hr), 1u) << c.what;
        EXPECT_EQ(hr, 0x80004005u) << c.what;
        EXPECT_EQ(snapshotDiff(before, configSnapshot()), "") << c.what;
        // A fault left armed could stop the next case at an earlier step than the one it is meant
        // to test.
        plat::emu::clearFaults();
    }
    // The same on a port that has a VLAN already (no binding involved).
    ASSERT_EQ(kvxl_vlan_add(&a, 10, "v10", &hr), 0u);
    // This snapshot includes VLAN 10, so the rollback of VLAN 11 must keep both that VLAN and the
    // protocol binding it uses.
    const auto before = configSnapshot();
    armNetcfgFault("apply", 0x80004005u, "crvnkvim");
    EXPECT_EQ(kvxl_vlan_add(&a, 11, "v11", &hr), 1u);
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
}

TEST_F(VlanTest, FailedRemovalKeepsTheVlan) {
    ASSERT_EQ(kvxl_vlan_add(&a, 10, "v10", &hr), 0u);
    const auto before = configSnapshot();
    armNetcfgFault("deinstall", 0x80004005u);
    EXPECT_EQ(kvxl_vlan_remove(&a, 10, &hr), 1u);
    EXPECT_EQ(hr, 0x80004005u);
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
    // Nothing clears the fault in between, so this relies on the first removal having used it up.
    // Success also shows that the failed attempt left the VLAN in a removable state.
    EXPECT_EQ(kvxl_vlan_remove(&a, 10, &hr), 0u);
}

} // namespace
