// Module commands against the emulated drivers: statistics blocks with
// predictable counters, the checks made before a command, the settings
// persisted after one, virtual ports, persistent bindings and the
// adapter-wide binding switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "EthHost.hpp"

using namespace ethtest;
using namespace kvxltest;

namespace {

// W_VPORT as an integer: its eight bytes in text order, read on a little-endian host, so
// 24:00:00:05:1e:aa:00:01 gives 0x0100AA1E05000024.
const uint64_t VPORT = 0x0100AA1E05000024ull;
const uint32_t SEED = 1000; // the emulator's default statistics seed

// Copies the parsed bytes without swapping them, which gives the same integer form as the WWN
// fields the tests compare it with. The text has to be a well-formed WWN.
uint64_t wireWwn(const char *text) {
    plat::emu::Wwn w;
    plat::emu::parseWwn(text, w);
    uint64_t v;
    memcpy(&v, w.bytes.data(), 8);
    return v;
}

// Walks a descriptor over a block: every counter must read the emulator's
// seed plus its index in the block (64-bit ones 2^32 higher), or zero after
// a reset. Union alternatives whose type name lacks `filter` are skipped.
void checkCounters(const kvx_stats_desc_s *d, const uint8_t *block, size_t size, uint64_t base, bool zero,
                   const char *filter, int *checked) {
    // Members of a nested descriptor have offsets relative to that descriptor, so the recursion
    // passes the summed offset on as the new base. The index in the expected value still counts
    // from the start of the whole block.
    for (int32_t i = 0; i < d->member_count; ++i) {
        const kvx_stats_field_s &m = d->members[i];
        const uint64_t off = base + m.offset;
        if (m.nested) {
            // The filter applies to union alternatives alone; other nested blocks are walked
            // whatever their type is called. With a null filter each alternative is walked, and
            // the bytes they share are counted once for each.
            if (m.kind == KVX_STATS_KIND_ALTERNATIVE && filter && !strstr(m.nested->type_name, filter))
                continue;
            checkCounters(m.nested, block, size, off, zero, filter, checked);
            continue;
        }
        const bool wide = m.type == KVX_STATS_TYPE_U64;
        // The bound is checked before the copy, so a wrong descriptor fails here instead of
        // reading past the block. A failed assertion leaves just this level of the walk, and the
        // caller's total then falls short.
        ASSERT_LE(off + (wide ? 8 : 4), size) << m.label;
        uint64_t v = 0;
        memcpy(&v, block + off, wide ? 8 : 4);
        // The index counts in units of the counter's own width. At offset 8 a 32-bit counter must
        // read 1000 + 2 = 1002, a 64-bit one 4294967296 + 1000 + 1 = 4294968297. The high part
        // shows that all eight bytes were carried over.
        const uint64_t want = zero ? 0 : wide ? (1ull << 32) + SEED + off / 8 : SEED + off / 4;
        ASSERT_EQ(want, v) << d->type_name << " \"" << m.label << "\" at " << off;
        ++*checked;
    }
}

// One statistics block: the buffer size handed to the getter, the descriptor it must return and
// the number of counters the walk must visit. In a block of 64-bit counters alone the numbers tie
// up directly, as in 592 / 8 = 74 for ethport.
struct StatsRow {
    const char *name;
    size_t size;
    const kvx_stats_desc_s *desc;
    const char *filter;
    int counters;
    std::function<kvx_status(kvxl_s *, const kvx_stats_desc_s **, void *)> get;
    std::function<kvx_status(kvxl_s *)> reset; // null: the block cannot be reset
    bool eth;
};

using EthModules = EthHost;

TEST_F(EthModules, StatisticsBlocksCarryTheDriversCountersAtTheirDescriptorOffsets) {
    const StatsRow rows[] = {
        {"ethport", 592, &kvx_ethport_stats_t, nullptr, 74, kvxl_ethport_get_stats, nullptr, true},
        {"vnic", 78320, &kvx_vnic_stats_t, nullptr, 9790, kvxl_vnic_get_stats, kvxl_vnic_clear_stats, true},
        {"cee", 72, &kvx_cee_stats_t, nullptr, 18, kvxl_cee_get_stats, kvxl_cee_reset_stats, true},
        {"vf", 48, &kvx_vf_stats_t, nullptr, 11,
         [](kvxl_s *h, const kvx_stats_desc_s **d, void *o) { return kvxl_vf_get_stats(h, 0, d, o); },
         [](kvxl_s *h) { return kvxl_vf_reset_stats(h, 0); }, false},
        {"vport", 288, &kvx_vport_stats_t, nullptr, 71,
         [](kvxl_s *h, const kvx_stats_desc_s **d, void *o) { return kvxl_vport_get_stats(h, 0, VPORT, d, o); },
         [](kvxl_s *h) { return kvxl_vport_reset_stats(h, 0, VPORT); }, false},
        {"auth", 56, &kvx_auth_stats_t, nullptr, 14, kvxl_auth_get_stats, kvxl_auth_reset_stats, false},
        {"qos", 360, &kvx_fcport_stats_t, "qos", 9, kvxl_qos_get_stats, kvxl_qos_reset_stats, false},
    };
    for (const StatsRow &r : rows) {
        SCOPED_TRACE(r.name);
        kvxl_s *h = r.eth ? eth() : fc1();
        // The filler differs from both the seeded values and zero, so a counter the getter leaves
        // unwritten fails the comparison.
        std::vector<uint8_t> block(r.size, 0xEE);
        const kvx_stats_desc_s *desc = nullptr;
        ASSERT_EQ(0u, r.get(h, &desc, block.data()));
        // Compares pointers: the getter has to hand out the library's own descriptor object, not
        // one with equal contents.
        ASSERT_EQ(r.desc, desc);
        int checked = 0;
        checkCounters(desc, block.data(), block.size(), 0, false, r.filter, &checked);
        // Without the total, a descriptor with too few members or a filter that skips too much
        // would pass, because the walk compares only what it visits.
        EXPECT_EQ(r.counters, checked);
        if (!r.reset)
            continue;
        ASSERT_EQ(0u, r.reset(h));
        // The block still holds the seeded values of the first read, so the zeros checked next can
        // only come from this second read.
        ASSERT_EQ(0u, r.get(h, &desc, block.data()));
        checked = 0;
        checkCounters(desc, block.data(), block.size(), 0, true, r.filter, &checked);
    }
}

TEST_F(EthModules, QosAndRateLimitChecksComeBeforeAnyCommand) {
    // QoS is an FC setting: every QoS call on another port type is refused here.
    kvx_qos_attr_s qa;
    EXPECT_EQ(106u, kvxl_qos_enable(fcoe()));
    EXPECT_EQ(106u, kvxl_qos_get_attr(eth(), &qa));
    EXPECT_TRUE(log().empty()) << "nothing sent for a port that is not FC";

    // Rate limiting and QoS exclude each other.
    start(R"("rateLimit": true)");
    // start() has emptied the log, so the single attribute query counted below belongs to this
    // call. The refusal rests on that answer, and the enable command itself is not sent.
    EXPECT_EQ(87u, kvxl_qos_enable(fc1()));
    EXPECT_EQ(1u, logOf(0x0C7E0203).size()) << "the port attributes are read";
    EXPECT_TRUE(logOf(0x0C7E0B01).empty());

    start(R"("qos": true)");
    EXPECT_EQ(88u, kvxl_ratelim_enable(fc1()));
    EXPECT_TRUE(logOf(0x0C7E0C01).empty());

    // A failing attribute query is the result.
    plat::emu::Fault f;
    // The host still has QoS on, so without the fault this call would return 88 as above. Getting
    // 61 shows that a failed query ends the call before the exclusion check.
    f.kind = "fail-command";
    f.code = 0x0C7E0203;
    f.status = 61;
    plat::emu::armFault(f);
    EXPECT_EQ(61u, kvxl_ratelim_enable(fc1()));
}

// One setter call and the registry value it must leave behind. A non-null text selects the string
// comparison, and dword is then ignored.
struct PersistRow {
    const char *name;
    std::function<kvx_status(kvxl_s *)> call;
    const char *value;
    const char *text;   // REG_SZ expected, or null
    uint32_t dword;     // REG_DWORD expected otherwise
};

TEST_F(EthModules, AcceptedSettingsArePersistedRefusedOnesAreNot) {
    // The rows share one host, so their order matters. QoS is off again before rate limiting is
    // turned on, since the two exclude each other, and the checks after the loop rely on the end
    // state: speed 8, algorithm 3, QoS off.
    const PersistRow rows[] = {
        {"qos on", kvxl_qos_enable, "FCA1_port0_qos", "TRUE", 0},
        {"qos off", kvxl_qos_disable, "FCA1_port0_qos", "FALSE", 0},
        {"rate limit on", kvxl_ratelim_enable, "FCA1_port0_rate_limit", "TRUE", 0},
        {"rate limit off", kvxl_ratelim_disable, "FCA1_port0_rate_limit", "FALSE", 0},
        {"default speed", [](kvxl_s *h) { return kvxl_ratelim_set_defspeed(h, 8); }, "FCA1_port0_trl_defspd", nullptr,
         8},
        {"auth policy", [](kvxl_s *h) { return kvxl_auth_set_policy(h, 1); }, "FCA1_port0_auth_policy", nullptr, 1},
        {"auth algorithm", [](kvxl_s *h) { return kvxl_auth_set_algo(h, 3); }, "FCA1_port0_auth_algo", nullptr, 3},
    };
    for (const PersistRow &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(0u, r.call(fc1()));
        if (r.text) {
            EXPECT_EQ(r.text, regText(FC_KEY, r.value));
        } else {
            EXPECT_EQ(r.dword, regDword(FC_KEY, r.value));
        }
    }
    // Refused by the driver: the registry keeps the accepted value.
    EXPECT_EQ(23u, kvxl_ratelim_set_defspeed(fc1(), 0));
    EXPECT_EQ(8u, regDword(FC_KEY, "FCA1_port0_trl_defspd"));
    EXPECT_EQ(2u, kvxl_auth_set_algo(fc1(), 9));
    EXPECT_EQ(3u, regDword(FC_KEY, "FCA1_port0_auth_algo"));
    EXPECT_EQ(93u, kvxl_qos_disable(fc1())) << "already off";
}

TEST_F(EthModules, VirtualPortCreationChecksRolesAndTakesTheBaseNodeWwn) {
    kvx_vport_cfg_s cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.pwwn = wireWwn("24:00:00:05:1e:aa:00:09");
    strcpy(cfg.sym_name, "vp9");
    // The roles accepted further down read back as 5, which is bits 0 and 2. Each value here lacks
    // at least one of them: 0 and 2 lack both, 3 lacks bit 2 and 6 lacks bit 0.
    for (uint32_t roles : {0u, 2u, 3u, 6u}) {
        cfg.roles = roles;
        EXPECT_EQ(1u, kvxl_vport_create(fc1(), 0, &cfg)) << "roles " << roles;
    }
    EXPECT_TRUE(logOf(0x0C7E0501).empty()) << "no command for refused roles";

    cfg.roles = KVX_ROLE_IM | KVX_ROLE_IP;
    // A node WWN of zero asks for the base port's. The library writes the one it used back into
    // cfg, so the second create below already passes it filled in.
    cfg.nwwn = 0;
    ASSERT_EQ(0u, kvxl_vport_create(fc1(), 3, &cfg));
    EXPECT_EQ(fc1()->nwwn, cfg.nwwn) << "the caller's data holds the node WWN sent";
    kvx_vport_attr_s attr;
    ASSERT_EQ(0u, kvxl_vport_get_attr(fc1(), 3, cfg.pwwn, &attr));
    uint64_t nwwn, pwwn;
    uint32_t roles, type;
    // The logical port attributes arrive as raw bytes, so the fields are copied out by offset:
    // port WWN at 8, node WWN at 16, symbolic name at 24, roles at 152 and type at 184. A layout
    // change in the driver interface has to be followed here.
    memcpy(&pwwn, attr.lport_attr + 8, 8);
    memcpy(&nwwn, attr.lport_attr + 16, 8);
    memcpy(&roles, attr.lport_attr + 152, 4);
    memcpy(&type, attr.lport_attr + 184, 4);
    EXPECT_EQ(cfg.pwwn, pwwn);
    EXPECT_EQ(fc1()->nwwn, nwwn);
    EXPECT_EQ(5u, roles);
    EXPECT_EQ(22u, type);
    EXPECT_STREQ("vp9", reinterpret_cast<const char *>(attr.lport_attr + 24));
    EXPECT_EQ(6u, attr.vport_state);

    bool listed = false;
    plat::emu::Wwn created;
    plat::emu::parseWwn("24:00:00:05:1e:aa:00:09", created);
    // Looks at the emulator's own state, not at what the library reports. The entry must be
    // virtual, carry the WWN and sit on VF 3, the one given to the create call.
    withFunction(W_FC1, [&](plat::emu::Function &f) {
        for (auto &lp : f.lports)
            listed |= lp.virtualPort && lp.vfId == 3 && lp.pwwn == created;
    });
    EXPECT_TRUE(listed) << "a created virtual port is one of the port's logical ports";

    EXPECT_EQ(21u, kvxl_vport_create(fc1(), 3, &cfg)) << "exists";
    ASSERT_EQ(0u, kvxl_vport_delete(fc1(), 3, cfg.pwwn));
    // The second delete finds nothing, which proves that the first one removed the port.
    EXPECT_EQ(30u, kvxl_vport_delete(fc1(), 3, cfg.pwwn));
}

// Builds a bindings key with n entries for start(). The entry number forms the last two WWN bytes,
// so entries stay distinct up to 65536; the target is i % 128 and the bus i % 3. Entry 1023 gets
// 03:ff, target 127 and bus 0. Without lport that key is left out.
std::string bindings(int n, const char *lport = nullptr) {
    std::string s = R"("bindings": [)";
    for (int i = 0; i < n; ++i) {
        char b[160];
        snprintf(b, sizeof b, R"(%s{"rport": "50:00:00:00:00:00:%02x:%02x", "target": %d, "bus": %d%s%s%s})",
                 i ? ", " : "", (i >> 8) & 0xFF, i & 0xFF, i % 128, i % 3, lport ? R"(, "lport": ")" : "",
                 lport ? lport : "", lport ? "\"" : "");
        s += b;
    }
    return s + "]";
}

TEST_F(EthModules, PersistentBindingListsAreCountedAndClampedToTheRoom) {
    // Both outputs start with values that cannot be right, so the test proves that the call writes
    // them even when there is nothing to list. This pointer must never reach free().
    kvx_pbind_entry_s *list = reinterpret_cast<kvx_pbind_entry_s *>(1);
    uint32_t count = 99;
    ASSERT_EQ(0u, kvxl_pbind_list_map(fc1(), 0, &list, &count));
    EXPECT_EQ(nullptr, list) << "no array for no binding";
    EXPECT_EQ(0u, count);

    start(bindings(3));
    ASSERT_EQ(0u, kvxl_pbind_list_map(fc1(), 0, &list, &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(wireWwn("50:00:00:00:00:00:00:02"), list[2].rpwwn);
    EXPECT_EQ(fc1()->pwwn, list[2].lpwwn) << "WWN 0 lists the handle's own port";
    // The target sits in the low seven bits and the bus starts at bit 7. Entry 2 has target 2 and
    // bus 2, so its mapping is 2 + 256 = 258.
    EXPECT_EQ(2 | (2 << 7), list[2].mapping);
    // The caller owns the returned array and releases it with free() before the pointer is used
    // for the next call.
    free(list);
    ASSERT_EQ(0u, kvxl_pbind_list_map(fc1(), VPORT, &list, &count));
    EXPECT_EQ(0u, count) << "another logical port has none";

    // The driver counts every binding, also those past the room it was given.
    start(bindings(1100));
    ASSERT_EQ(0u, kvxl_pbind_list_map(fc1(), 0, &list, &count));
    // Of 1100 bindings the list keeps 1024. Its last entry is number 1023, or 0x3FF, hence the WWN
    // ending in 03:ff. Taking the driver's count as it is would lead callers past the array.
    EXPECT_EQ(1024u, count);
    EXPECT_EQ(wireWwn("50:00:00:00:00:00:03:ff"), list[1023].rpwwn);
    free(list);
}

TEST_F(EthModules, AdapterWideBindingReachesEveryStoragePortThenBothDrivers) {
    // Starting from enabled gives the failing disables below something to leave alone: a value
    // that still reads 1 was not changed for good.
    ASSERT_EQ(0u, kvxl_pbind_enable());
    for (const char *w : {W_FC1, W_FC2, W_FCOE})
        withFunction(w, [&](plat::emu::Function &f) { EXPECT_TRUE(f.persistentBinding) << w; });
    EXPECT_EQ(1u, regDword(FCOE_KEY, "pbind_enable"));
    EXPECT_EQ(1u, regDword(FC_KEY, "pbind_enable"));
    EXPECT_EQ(1u, logOf(0x0C7E0112).size()) << "the network driver is told of the FCoE value";

    // The FCoE value comes first: when telling the network driver fails, the
    // FC value stays as it was.
    plat::emu::Fault f;
    f.kind = "fail-command";
    f.code = 0x0C7E0112;
    f.transport = true;
    plat::emu::armFault(f);
    // The failed transport comes back as status 42. Both registry values still read 1 afterwards,
    // so the two drivers' settings do not drift apart.
    EXPECT_EQ(42u, kvxl_pbind_disable());
    EXPECT_EQ(1u, regDword(FC_KEY, "pbind_enable"));
    EXPECT_EQ(1u, regDword(FCOE_KEY, "pbind_enable"));
    plat::emu::clearFaults();

    // The first port that fails ends the walk before any value is written.
    f = plat::emu::Fault();
    // The fresh Fault drops the transport flag of the previous one; this time the command itself
    // answers with status 56, and the call returns it.
    f.kind = "fail-command";
    f.code = 0x0C7E1C02;
    f.status = 56;
    plat::emu::armFault(f);
    clearLog();
    EXPECT_EQ(56u, kvxl_pbind_disable());
    // The adapter-wide call covers three storage ports, so one logged command shows that the walk
    // stopped at the first. The log was cleared just before to keep earlier commands out of the
    // count.
    EXPECT_EQ(1u, logOf(0x0C7E1C02).size());
    EXPECT_EQ(1u, regDword(FC_KEY, "pbind_enable"));
    plat::emu::clearFaults();

    ASSERT_EQ(0u, kvxl_pbind_disable());
    EXPECT_EQ(0u, regDword(FC_KEY, "pbind_enable"));
    EXPECT_EQ(0u, regDword(FCOE_KEY, "pbind_enable"));
}

TEST_F(EthModules, CeeVnicAndEthernetAttributesReadTheDriversValues) {
    kvx_cee_attr_s cee;
    // The three CEE calls refuse the FC handle with the same status, 26, and the empty log shows
    // that the port type is checked first.
    EXPECT_EQ(26u, kvxl_cee_get_attr(fc1(), &cee));
    const kvx_stats_desc_s *desc = nullptr;
    uint8_t block[72];
    EXPECT_EQ(26u, kvxl_cee_get_stats(fc1(), &desc, block));
    EXPECT_EQ(26u, kvxl_cee_reset_stats(fc1()));
    EXPECT_TRUE(log().empty()) << "no CEE command on an FC port";

    // Writes the values straight into the emulated Ethernet function, so the attribute call below
    // has to fetch them from the driver side.
    withFunction(MAC_ETH, [](plat::emu::Function &f) {
        f.cee.state = 2;
        f.cee.reason = 38;
        f.cee.fcoePriorityMap = 0x28;
        f.lldp.present = true;
        f.lldp.chassisId = "switch-7";
        f.lldp.chassisIdSubtype = 7;
        f.lldp.ttl = 90;
    });
    ASSERT_EQ(0u, kvxl_cee_get_attr(eth(), &cee));
    EXPECT_EQ(2, cee.cee_status);
    EXPECT_EQ(38, cee.reason);
    EXPECT_EQ(0x28, cee.fcoe_map);
    EXPECT_EQ(7, cee.chassis_id.subtype);
    // The length counts the eight characters of "switch-7" without a terminator, yet the string
    // comparison below needs one, so the library has to supply both.
    EXPECT_EQ(8, cee.chassis_id.len);
    EXPECT_STREQ("switch-7", cee.chassis_id.value);
    EXPECT_EQ(90, cee.ttl);

    auto vnic = std::make_unique<kvx_vnic_attr_s>();
    ASSERT_EQ(0u, kvxl_vnic_get_attr(eth(), vnic.get()));
    // The expected numbers are those of the vnic object in testHost(); change them together.
    EXPECT_EQ(9000, vnic->mtu);
    EXPECT_EQ(5, vnic->iscsi_priority);
    EXPECT_EQ(2, vnic->def_priority);
    EXPECT_EQ(3, vnic->tx_functions);
    EXPECT_EQ(4, vnic->rx_functions);
    EXPECT_EQ(65, vnic->offloads);

    withFunction(MAC_ETH, [](plat::emu::Function &f) {
        f.state = 8;
        f.speed = 10;
    });
    kvx_ethport_attr_s ea;
    ASSERT_EQ(0u, kvxl_ethport_get_attr(eth(), &ea));
    EXPECT_EQ(8u, ea.port_state);
    EXPECT_EQ(10u, ea.speed);
}

} // namespace
