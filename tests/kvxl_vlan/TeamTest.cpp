// Team operations end to end, on a host with three converged ports.
#include <cstring>
#include <functional>

#include "KviTestSupport.hpp"

using namespace kvitest;

namespace {

// Gives the tests a handle and a GUID for each of the three ports. The adapter and IOC numbers
// match the host that loadThreePortHost describes. The start value 99 of hr is one that no test
// expects, so a call that leaves it unwritten can be noticed.
class TeamTest : public KviTest {
protected:
    void SetUp() override {
        // The reset has to come first; the three-port host is then loaded into a fresh emulator.
        KviTest::SetUp();
        loadThreePortHost();
    }
    kvxl_s ha = handleFor(kPortA, 1, 0), hb = handleFor(kPortB, 1, 1), hc = handleFor(kPortC, 1, 2);
    kvi_guid_s a = guid(kPortA), b = guid(kPortB), c = guid(kPortC);
    uint32_t hr = 99;

    // Makes a team that is expected to succeed and finds its id by name, as creation itself does
    // not return one. The checks are EXPECT because ASSERT needs a function that returns void.
    kvi_guid_s create(const char *name, uint32_t mode, std::vector<kvxl_s *> ports) {
        EXPECT_EQ(kvxl_team_createEx(name, mode, ports.data(), static_cast<uint32_t>(ports.size()), &hr), 0u)
            << name;
        kvi_guid_s t{};
        EXPECT_EQ(kvxl_team_get_id(name, &t), 0u);
        return t;
    }
    kvxl_team_query_s query(const kvi_guid_s &t) {
        kvxl_team_query_s q;
        EXPECT_EQ(kvxl_team_query(&t, &q, &hr), 0u);
        return q;
    }
    // The stored text has the same form as kPortA to kPortC and can be compared with them
    // directly.
    std::string primary(const kvi_guid_s &t) { return entryText(text(t), "Primary"); }
};

TEST_F(TeamTest, CreateQueryListAndDeleteAFailoverTeam) {
    const auto before = configSnapshot();
    const kvi_guid_s t = create("Red", KVI_MODE_FAILOVER, {&ha, &hb});
    EXPECT_EQ(entryDword("", "TeamCnt"), 1u); // KviList's own count
    uint32_t count = 0;
    ASSERT_EQ(kvxl_team_count(&count, &hr), 0u);
    EXPECT_EQ(count, 1u);
    // Lookup ignores case. An unknown name gives 152 and one starting with a digit 112; an empty
    // name counts as unknown here, whereas creation refuses it with 112.
    kvi_guid_s byCase{};
    EXPECT_EQ(kvxl_team_get_id("RED", &byCase), 0u);
    EXPECT_TRUE(kvi_guid_equal(&byCase, &t));
    EXPECT_EQ(kvxl_team_get_id("Blue", &byCase), 152u);
    EXPECT_EQ(kvxl_team_get_id("1x", &byCase), 112u);
    EXPECT_EQ(kvxl_team_get_id("", &byCase), 152u);

    // Joining a team puts "TEAM#", the team's name and a dash in front of the port's own name.
    EXPECT_EQ(displayName(kPortA), "TEAM#Red-Ethernet 1");
    EXPECT_EQ(displayName(kPortB), "TEAM#Red-Ethernet 2");
    const kvxl_team_query_s q = query(t);
    EXPECT_EQ(q.mode, 2u);
    EXPECT_EQ(q.port_count, 2);
    EXPECT_TRUE(kvi_guid_equal(&q.ports[0], &a));
    EXPECT_TRUE(kvi_guid_equal(&q.ports[1], &b));
    // The port given first becomes both the primary and the active one.
    EXPECT_TRUE(kvi_guid_equal(&q.u.primary, &a));
    EXPECT_TRUE(kvi_guid_equal(&q.active, &a));
    EXPECT_EQ(q.vlan_count, 1); // the team's own interface
    // 0x21 ends the MAC of port A in loadThreePortHost, so the team shows its first port's
    // address.
    EXPECT_EQ(q.mac[5], 0x21);
    EXPECT_EQ(q.stats.tx_packets, 1000u);
    EXPECT_EQ(utf8(q.conn_name, 65), "TEAM#Red");

    kvxl_team_list_s l[KVXL_TEAM_LIST_MAX];
    uint32_t filled = 0;
    ASSERT_EQ(kvxl_team_list(l, KVXL_TEAM_LIST_MAX, &filled, &hr), 0u);
    ASSERT_EQ(filled, 1u);
    EXPECT_EQ(utf8(l[0].name, 98), "Red");
    EXPECT_EQ(l[0].mode, 2u);
    EXPECT_EQ(l[0].mac[5], 0x21);

    kvxl_kvi_stats_s st;
    ASSERT_EQ(kvxl_team_get_stats(&t, &st, &hr), 0u);
    EXPECT_EQ(st.rx_packets, 2000u);

    // A port of the team cannot carry VLANs of its own.
    EXPECT_EQ(kvxl_vlan_add(&a, 5, "x", &hr), 150u);
    // Even reading the VLANs through a member port is refused, here on the second port.
    uint32_t n = 0;
    EXPECT_EQ(kvxl_vlan_count(&b, &n, &hr), 150u);

    ASSERT_EQ(kvxl_team_delete(&t, &hr), 0u);
    ASSERT_EQ(kvxl_team_count(&count, &hr), 0u);
    EXPECT_EQ(count, 0u);
    // 0xFFFFFFFF is entryDword's default and means that the value is absent, not that it holds
    // this number.
    EXPECT_EQ(entryDword("", "TeamCnt"), 0xFFFFFFFFu); // deleted at 0
    ASSERT_EQ(kvxl_team_list(l, KVXL_TEAM_LIST_MAX, &filled, &hr), 0u);
    EXPECT_EQ(filled, 0u);
    // Creation and deletion cancel out: bindings, names and counts are as they were before the
    // team.
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
}

TEST_F(TeamTest, VlansOnATeamAndARename) {
    const kvi_guid_s t = create("Red", KVI_MODE_FAILOVER, {&ha, &hb});
    // Blue is here for the name clash below and, with its single port C, for a second rename.
    const kvi_guid_s blue = create("Blue", KVI_MODE_8023AD, {&hc});
    ASSERT_EQ(kvxl_vlan_add(&t, 10, "v10", &hr), 0u);
    // VLAN 0 is the team's own interface and comes with the team, so it can be neither added nor
    // removed by the VLAN calls.
    EXPECT_EQ(kvxl_vlan_add(&t, 0, nullptr, &hr), 97u);
    EXPECT_EQ(kvxl_vlan_remove(&t, 0, &hr), 181u);
    kvi_vlan_rec_s l[KVXL_VLAN_LIST_MAX];
    uint32_t copied = 0;
    ASSERT_EQ(kvxl_vlan_list(&t, l, KVXL_VLAN_LIST_MAX, &copied, &hr), 0u);
    ASSERT_EQ(copied, 2u);
    EXPECT_EQ(l[0].vlan_id, 0);
    EXPECT_EQ(utf8(l[0].name, 33), "PASSTHRU VLAN");
    const std::string v10 = text(l[1].instance);
    EXPECT_EQ(displayName(v10), "TEAM#Red-VLAN#10::v10");

    // "BLUE" clashes with Blue because case is ignored (113), while "PORT VLAN" is not allowed as
    // a team name at all (112).
    EXPECT_EQ(kvxl_team_set_name(&t, "BLUE", &hr), 113u);
    EXPECT_EQ(kvxl_team_set_name(&t, "PORT VLAN", &hr), 112u);
    // Renaming a team to the name it already has succeeds and writes nothing.
    const auto same = configSnapshot();
    EXPECT_EQ(kvxl_team_set_name(&t, "Red", &hr), 0u);
    EXPECT_EQ(snapshotDiff(same, configSnapshot()), "");
    ASSERT_EQ(kvxl_team_set_name(&t, "Green", &hr), 0u);
    // A rename reaches the member ports, the VLAN interfaces, the team's own interface and the
    // stored "TeamName".
    EXPECT_EQ(displayName(kPortA), "TEAM#Green-Ethernet 1");
    EXPECT_EQ(displayName(v10), "TEAM#Green-VLAN#10::v10");
    EXPECT_EQ(displayName(text(l[0].instance)), "TEAM#Green");
    EXPECT_EQ(entryText(text(t), "TeamName"), "Green");
    // A member whose name lost the prefix keeps all of it behind the new one.
    ASSERT_EQ(kvxl_team_set_name(&blue, "Cyan", &hr), 0u);
    // The old prefix is replaced and not stacked: "Ethernet 3" stays behind the new team name.
    EXPECT_EQ(displayName(kPortC), "TEAM#Cyan-Ethernet 3");

    ASSERT_EQ(kvxl_vlan_set_name(&t, 10, "w10", &hr), 0u);
    // Renaming a VLAN changes the part after "::" and leaves the team name and the VLAN number in
    // place.
    EXPECT_EQ(displayName(v10), "TEAM#Green-VLAN#10::w10");
    kvxl_vlan_attr_s attr;
    ASSERT_EQ(kvxl_vlan_query(&t, 10, &attr, &hr), 0u);
    // 1010 differs from the 1000 of the team's own interface, so these are the counters of VLAN
    // 10.
    EXPECT_EQ(attr.stats.tx_packets, 1010u);
    // Deleting the team takes its VLANs with it.
    ASSERT_EQ(kvxl_team_delete(&t, &hr), 0u);
    EXPECT_FALSE(entryExists(text(t)));
    EXPECT_EQ(displayName(v10), "<none>");
    EXPECT_FALSE(protocolBound(kPortA));
    EXPECT_FALSE(protocolBound(kPortB));
    // Leaving the team gives a port its plain name back.
    EXPECT_EQ(displayName(kPortA), "Ethernet 1");
}

TEST_F(TeamTest, CreationChecks) {
    // Nine copies of one handle also share an IOC, which alone would give 218. The answer 125
    // shows that the number of ports is checked first.
    std::vector<kvxl_s> nine(9, handleFor(kPortA, 1, 0));
    std::vector<kvxl_s *> ninePtrs;
    for (auto &h : nine)
        ninePtrs.push_back(&h);
    EXPECT_EQ(kvxl_team_createEx("T", 2, ninePtrs.data(), 9, &hr), 125u);
    kvxl_s *ab[] = {&ha, &hb};
    EXPECT_EQ(kvxl_team_createEx("1T", 2, ab, 2, &hr), 112u);
    EXPECT_EQ(kvxl_team_createEx("PORT VLAN", 2, ab, 2, &hr), 112u);
    // Port B with the IOC number of port A: two members on the same adapter and IOC are refused.
    kvxl_s sameIoc = handleFor(kPortB, 1, 0);
    kvxl_s *same[] = {&ha, &sameIoc};
    EXPECT_EQ(kvxl_team_createEx("T", 2, same, 2, &hr), 218u);
    // A port VLAN id in the handle is enough for a refusal; nothing is set in the registry for
    // this case.
    kvxl_s withPvid = handleFor(kPortB, 1, 1, 5);
    kvxl_s *pv[] = {&ha, &withPvid};
    EXPECT_EQ(kvxl_team_createEx("T", 2, pv, 2, &hr), 140u);

    // Differing values of a compared property give 189 with hr 1. The value is then put back so
    // that the next case fails for its own reason.
    setPortProperty(kPortB, "*JumboPacket", "9014");
    hr = 0;
    EXPECT_EQ(kvxl_team_createEx("T", 2, ab, 2, &hr), 189u);
    EXPECT_EQ(hr, 1u);
    setPortProperty(kPortB, "*JumboPacket", "1514");
    // A further port without a property the first one has fails the check;
    // the first port without *LsoV2IPv6 takes it out of the comparison; a
    // missing NetworkAddress counts as "-1" on either side.
    setPortProperty(kPortB, "*LsoV2IPv6", nullptr);
    hr = 0;
    EXPECT_EQ(kvxl_team_createEx("T", 2, ab, 2, &hr), 1u);
    // The Windows code for "file not found": a property that cannot be read is told apart from one
    // that differs.
    EXPECT_EQ(hr, 0x80070002u);
    setPortProperty(kPortA, "*LsoV2IPv6", nullptr);
    // Both changes stay in force to the end. The creation of "T" below can succeed only if the
    // ports count as matching despite them.
    setPortProperty(kPortA, "NetworkAddress", "-1");

    kvi_guid_s a2 = guid(kPortA);
    // A port with VLANs of its own cannot become a member. The VLAN is removed again because port
    // A is needed for the team below.
    ASSERT_EQ(kvxl_vlan_add(&a2, 5, "v5", &hr), 0u);
    EXPECT_EQ(kvxl_team_createEx("T", 2, ab, 2, &hr), 115u);
    ASSERT_EQ(kvxl_vlan_remove(&a2, 5, &hr), 0u);

    create("T", 2, {&ha, &hb});
    // Port C is free, so the name "t" is the one reason for 113; in the next case the name is new
    // and port A, already in a team, is the reason for 114.
    kvxl_s *ct[] = {&hc};
    EXPECT_EQ(kvxl_team_createEx("t", 3, ct, 1, &hr), 113u);
    kvxl_s *ca[] = {&hc, &ha};
    EXPECT_EQ(kvxl_team_createEx("U", 3, ca, 2, &hr), 114u);
}

// A team without a name could never be addressed again: none is made, and
// the host's teams still list.
TEST_F(TeamTest, ANamelessTeamIsRefusedBeforeAnythingIsMade) {
    // Red takes port C and leaves A and B free, so the missing name is all that can stop the
    // creation.
    create("Red", KVI_MODE_FAILOVER, {&hc});
    const auto before = configSnapshot();
    kvxl_s *ab[] = {&ha, &hb};
    // The cast gives both list elements the same type; without it the loop's list could not be
    // deduced.
    for (const char *name : {static_cast<const char *>(nullptr), ""}) {
        // Set to a non-zero value so that the zero expected below proves the refusal writes hr.
        hr = 99;
        EXPECT_EQ(kvxl_team_createEx(name, KVI_MODE_FAILOVER, ab, 2, &hr), 112u) << (name ? "empty" : "absent");
        EXPECT_EQ(hr, 0u);
        EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
    }
    kvxl_team_list_s l[KVXL_TEAM_LIST_MAX];
    uint32_t filled = 0;
    ASSERT_EQ(kvxl_team_list(l, KVXL_TEAM_LIST_MAX, &filled, &hr), 0u);
    ASSERT_EQ(filled, 1u);
    EXPECT_EQ(utf8(l[0].name, 98), "Red");
}

// A team's "VmpCnt" past 4096 records is refused by every operation that
// reads the team's VLANs, before anything is changed.
TEST_F(TeamTest, TeamVlanCountsPastTheBoundAreRefused) {
    const kvi_guid_s t = create("Red", KVI_MODE_FAILOVER, {&ha, &hb});
    // The team now has two records, its own interface and VLAN 10. That is the count to be
    // restored at the end.
    ASSERT_EQ(kvxl_vlan_add(&t, 10, "v10", &hr), 0u);
    kvxl_team_query_s q;
    // The operations write the fixture's hr, the same variable that is passed to the helper for
    // its checks.
    expectCountsPastTheBoundRefused(t,
                                    {
                                        {"query", [&] { return kvxl_team_query(&t, &q, &hr); }},
                                        {"rename", [&] { return kvxl_team_set_name(&t, "Blue", &hr); }},
                                        {"delete", [&] { return kvxl_team_delete(&t, &hr); }},
                                    },
                                    hr);
    // The helper leaves the count at 0xFFFFFFFF. With 2 written back the query works again, so the
    // refused delete did no harm to the team.
    ASSERT_EQ(kvi_reg_set_dword_value(&t, "VmpCnt", 2), 0u);
    EXPECT_EQ(query(t).vlan_count, 2);
}

// A status the driver answers a team request with is the operation's, and
// nothing that was to follow the request is done.
TEST_F(TeamTest, DriverStatusesOfTeamRequestsChangeNothing) {
    const kvi_guid_s t = create("Red", KVI_MODE_FAILOVER, {&ha, &hb});
    // A second team is needed because the transmit policy does not apply to a failover team, which
    // would answer 153.
    const kvi_guid_s agg = create("Agg", KVI_MODE_8023AD, {&hc});
    kvxl_team_query_s q;
    kvxl_team_list_s l[KVXL_TEAM_LIST_MAX];
    // The 99 here and the 0xEE bytes below are there to be overwritten: the zeros checked after
    // the loop prove that failing calls clear their output.
    uint32_t filled = 99;
    kvxl_kvi_stats_s st;
    std::memset(&st, 0xEE, sizeof st);
    // Each row pairs an operation with the driver request that is made to fail during it. Removing
    // the primary A first asks the driver for a new primary, while removing B asks for the team's
    // state.
    const struct {
        const char *what;
        uint32_t code;
        std::function<kvx_status()> op;
    } rows[] = {
        {"set the primary", KVI_IOCTL_TEAM_SET_PRIMARY, [&] { return kvxl_team_set_primary(&t, &b, &hr); }},
        {"remove the primary", KVI_IOCTL_TEAM_SET_PRIMARY, [&] { return kvxl_team_rem_port(&t, &a, &hr); }},
        {"remove, the team's state", KVI_IOCTL_TEAM_QUERY, [&] { return kvxl_team_rem_port(&t, &b, &hr); }},
        {"transmit policy", KVI_IOCTL_TEAM_SET_XMIT_POLICY, [&] { return kvxl_team_set_xmit_policy(&agg, 2, &hr); }},
        {"query", KVI_IOCTL_TEAM_QUERY, [&] { return kvxl_team_query(&t, &q, &hr); }},
        {"list", KVI_IOCTL_TEAM_GET_MAC, [&] { return kvxl_team_list(l, KVXL_TEAM_LIST_MAX, &filled, &hr); }},
        {"counters", KVI_IOCTL_TEAM_STATS, [&] { return kvxl_team_get_stats(&t, &st, &hr); }},
    };
    for (const auto &r : rows) {
        const auto before = configSnapshot();
        armDriverStatus(r.code, 60);
        EXPECT_EQ(r.op(), 60u) << r.what;
        EXPECT_EQ(snapshotDiff(before, configSnapshot()), "") << r.what;
        // Drops a fault that was not used up, so it cannot hit the next row or the queries after
        // the loop.
        plat::emu::clearFaults();
    }
    EXPECT_EQ(filled, 0u);
    EXPECT_EQ(st.tx_packets, 0u);
    EXPECT_EQ(primary(t), kPortA);
    // Asks through the library as well, since the snapshots cover the registry alone.
    EXPECT_EQ(query(t).port_count, 2);
    EXPECT_EQ(entryDword(text(agg), "Xmit Policy"), 1u);
}

// A failure while the team is made takes apart what was made.
TEST_F(TeamTest, FailedCreationIsRolledBack) {
    // One row for each step of the creation that is made to fail. The install row names no
    // component, because the team's interface has no id when the fault is armed.
    struct Case {
        const char *what;
        const char *call;
        const char *component;
    } cases[] = {
        {"binding the first port", "bind", kPortA},
        {"making the team's interface", "install", ""},
        {"binding the second port", "bind", kPortB},
        {"binding the third port", "bind", kPortC},
    };
    for (const Case &c : cases) {
        const auto before = configSnapshot();
        armNetcfgFault(c.call, 0x8004A025u, c.component);
        kvxl_s *ports[] = {&ha, &hb, &hc};
        hr = 0;
        // This code is returned as the status itself as well as in hr. Other tests here use
        // 0x80004005, which gives the general status 1 and appears in hr alone.
        EXPECT_EQ(kvxl_team_createEx("Red", 2, ports, 3, &hr), 0x8004A025u) << c.what;
        EXPECT_EQ(hr, 0x8004A025u) << c.what;
        EXPECT_EQ(snapshotDiff(before, configSnapshot()), "") << c.what;
        plat::emu::clearFaults();
    }
}

TEST_F(TeamTest, MembersComeAndGoAndThePrimaryMoves) {
    const kvi_guid_s t = create("Red", KVI_MODE_FAILOVER, {&ha});
    ASSERT_EQ(kvxl_team_add_port(&t, &b, &hr), 0u);
    ASSERT_EQ(kvxl_team_add_port(&t, &c, &hr), 0u);
    // A port already in this very team gives 150; one in a different team gives 114, as at the end
    // of this test.
    EXPECT_EQ(kvxl_team_add_port(&t, &c, &hr), 150u);
    EXPECT_EQ(displayName(kPortC), "TEAM#Red-Ethernet 3");
    ASSERT_EQ(kvxl_team_set_primary(&t, &b, &hr), 0u);
    EXPECT_EQ(primary(t), kPortB);
    // A transmit policy does not fit a failover team, just as a primary does not fit an 802.3ad
    // one; both give 153.
    EXPECT_EQ(kvxl_team_set_xmit_policy(&t, 2, &hr), 153u);

    const kvi_guid_s stranger = guid("{00000000-0000-0000-0000-000000000009}");
    EXPECT_EQ(kvxl_team_rem_port(&t, &stranger, &hr), 123u);
    // Removing the primary B of A, B, C makes C the primary.
    ASSERT_EQ(kvxl_team_rem_port(&t, &b, &hr), 0u);
    EXPECT_EQ(primary(t), kPortC);
    EXPECT_EQ(displayName(kPortB), "Ethernet 2");
    // Removing C, the primary and last in the list, wraps round to A.
    ASSERT_EQ(kvxl_team_rem_port(&t, &c, &hr), 0u);
    EXPECT_EQ(primary(t), kPortA);
    EXPECT_EQ(kvxl_team_rem_port(&t, &a, &hr), 126u);
    // B has already left the team, yet the answer is 126 and not 123: a team with one member
    // refuses before it looks at which port is meant.
    EXPECT_EQ(kvxl_team_rem_port(&t, &b, &hr), 126u); // the last member first
    EXPECT_EQ(kvxl_team_set_primary(&t, &b, &hr), 123u);

    // A port with VLANs of its own, or in another team, cannot join.
    ASSERT_EQ(kvxl_vlan_add(&b, 5, "v5", &hr), 0u);
    EXPECT_EQ(kvxl_team_add_port(&t, &b, &hr), 115u);
    create("Blue", KVI_MODE_8023AD, {&hc});
    EXPECT_EQ(kvxl_team_add_port(&t, &c, &hr), 114u);
}

TEST_F(TeamTest, APortVlanIdOnTheJoiningPortOrOnAMemberRefusesTheJoin) {
    const kvi_guid_s t = create("Red", KVI_MODE_FAILOVER, {&ha});
    // The id is set on the joining port B first, then on the member A. B is the port that tries to
    // join in both rounds, and "0" counts as no id.
    for (const char *carrier : {kPortB, kPortA}) {
        setPortProperty(carrier, "VlanId", "7");
        EXPECT_EQ(kvxl_team_add_port(&t, &b, &hr), 140u) << carrier;
        setPortProperty(carrier, "VlanId", "0");
    }
    EXPECT_EQ(kvxl_team_add_port(&t, &b, &hr), 0u);
}

TEST_F(TeamTest, RemovingTheInterfaceMemberCyclesTheMembersEvenWhenItFails) {
    const kvi_guid_s t = create("Red", KVI_MODE_FAILBACK, {&ha, &hb, &hc});
    // A carries the team's interface: its removal takes every member down
    // and up again.
    armNetcfgFault("unbind", 0x80004005u, kPortA);
    EXPECT_EQ(kvxl_team_rem_port(&t, &a, &hr), 1u);
    EXPECT_EQ(hr, 0x80004005u);
    // After the failed removal all three ports must be enabled again; a member left down would
    // lose its network.
    for (const char *p : {kPortA, kPortB, kPortC})
        EXPECT_TRUE(interfaceEnabled(p)) << p;
    ASSERT_EQ(kvxl_team_rem_port(&t, &a, &hr), 0u);
    for (const char *p : {kPortA, kPortB, kPortC})
        EXPECT_TRUE(interfaceEnabled(p)) << p;
    const kvxl_team_query_s q = query(t);
    EXPECT_EQ(q.port_count, 2);
    // A was the primary, and the role passes to B, the next in the list.
    EXPECT_TRUE(kvi_guid_equal(&q.u.primary, &b));
}

TEST_F(TeamTest, ModeSettingsAndADisabledTeamInterface) {
    const kvi_guid_s t = create("Agg", KVI_MODE_8023AD, {&ha, &hb});
    EXPECT_EQ(kvxl_team_set_primary(&t, &a, &hr), 153u);
    ASSERT_EQ(kvxl_team_set_xmit_policy(&t, 2, &hr), 0u);
    EXPECT_EQ(entryDword(text(t), "Xmit Policy"), 2u);
    kvxl_team_query_s q = query(t);
    // What the union holds depends on the mode: the LACP settings here, the primary port for a
    // failover or failback team.
    EXPECT_EQ(q.u.lacp.xmit_policy, 2u);
    EXPECT_EQ(q.u.lacp.lacp_rate, 1u);

    kvi_vlan_rec_s l[KVXL_VLAN_LIST_MAX];
    uint32_t copied = 0;
    ASSERT_EQ(kvxl_vlan_list(&t, l, KVXL_VLAN_LIST_MAX, &copied, &hr), 0u);
    // The first record is the team's own interface. With it disabled the query still succeeds, but
    // reports link state 1 and zero counters.
    setInterfaceEnabled(text(l[0].instance), false);
    q = query(t);
    EXPECT_EQ(q.stats.link_state, 1u);
    EXPECT_EQ(q.stats.tx_packets, 0u);

    kvi_guid_s unknown = guid("{00000000-0000-0000-0000-000000000009}");
    EXPECT_EQ(kvxl_team_query(&unknown, &q, &hr), 152u);
    EXPECT_EQ(kvxl_team_delete(&unknown, &hr), 152u);
    // The team exists, so the missing output pointer alone causes the 2.
    EXPECT_EQ(kvxl_team_query(&t, nullptr, &hr), 2u);
}

} // namespace

namespace {

TEST_F(TeamTest, FailedMemberChangesLeaveTheTeamAsItWas) {
    const kvi_guid_s t = create("Red", KVI_MODE_FAILOVER, {&ha, &hb});
    // Taken with the team in place, so the failed join must leave the two-member team untouched.
    auto before = configSnapshot();
    armNetcfgFault("bind", 0x80004005u, kPortC);
    EXPECT_EQ(kvxl_team_add_port(&t, &c, &hr), 1u);
    EXPECT_EQ(hr, 0x80004005u);
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
    plat::emu::clearFaults();

    // A deletion stops at the first member it cannot remove.
    armNetcfgFault("unbind", 0x80004005u, kPortB);
    EXPECT_EQ(kvxl_team_delete(&t, &hr), 1u);
    EXPECT_TRUE(entryExists(text(t)));
    // A has no fault armed and is still a member, so the deletion did not remove it ahead of B.
    EXPECT_EQ(query(t).port_count, 2);
    uint32_t count = 0;
    ASSERT_EQ(kvxl_team_count(&count, &hr), 0u);
    EXPECT_EQ(count, 1u);
    plat::emu::clearFaults();
    // The stopped deletion leaves a team that can still be deleted once the cause is gone.
    ASSERT_EQ(kvxl_team_delete(&t, &hr), 0u);
    EXPECT_FALSE(entryExists(text(t)));
}

} // namespace
