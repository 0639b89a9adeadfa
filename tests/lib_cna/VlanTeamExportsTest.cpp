// VLAN and NIC team exports end to end, through the intermediate driver
// layer into the network configuration stand-in and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "AgtLibEthPort.h"
#include "CnaExports.h"
#include "CnaHost.hpp"
#include "kvxl_kvi.h"

namespace {

using namespace cnatest;
using libtest::ExportRow;
using libtest::q;
using libtest::req;

using Vlans = CnaHost;
using Teams = CnaHost;

// Collects the ids into a set, so order and duplicates in the reply do not matter to the tests. A
// null list gives an empty set.
std::set<uint32_t> vlanIds(const Json::Value &list) {
    std::set<uint32_t> ids;
    for (const Json::Value &v : list)
        ids.insert(v["vlanId"].asUInt());
    return ids;
}

// Reads the VLANs back through the port export, so a change is judged by what the port then
// reports and not by the reply of the call that made it.
std::set<uint32_t> portVlans(const std::string &mac) {
    return vlanIds(ok(getEthPortByEthMac, req({{"mac", q(mac)}}))["vlanList"]);
}

// The three lists are raw JSON text and go in unquoted, which lets a test pass a wrong type; the
// MAC alone is quoted here. A list left out is sent as an empty array.
std::string setVlans(const std::string &mac, const std::string &adds, const std::string &renames = "[]",
                     const std::string &removes = "[]") {
    return req({{"mac", q(mac)}, {"newVlanArray", adds}, {"modifyVlanArray", renames}, {"removeVlanArray", removes}});
}

TEST_F(Vlans, AddRenameCountAndRemoveOnAPort) {
    EXPECT_EQ(0, ok(setVlansForPort, setVlans(EMAC0, R"([{"vlanId": 10, "vlanName": "Sales"}, {"vlanId": 20}])"))
                     ["status"].asInt());
    std::set<uint32_t> ids = portVlans(EMAC0);
    EXPECT_TRUE(ids.count(10) && ids.count(20));

    // The rename finds the VLAN by the id in oldVlan and sends a name alone in newVlan, so the id
    // has to stay 10 while the name turns from Sales to Ops.
    ok(setVlansForPort, setVlans(EMAC0, "[]", R"([{"oldVlan": {"vlanId": 10}, "newVlan": {"vlanName": "Ops"}}])"));
    bool renamed = false;
    const Json::Value list = ok(getEthPortByEthMac, req({{"mac", q(EMAC0)}}))["vlanList"];
    for (const Json::Value &v : list)
        renamed |= v["vlanId"].asUInt() == 10 && v["vlanName"].asString() == "Ops";
    EXPECT_TRUE(renamed) << libtest::jsonText(list);

    const Json::Value stats =
        ok(getDynamicVlanStatisticsForPort, req({{"mac", q(EMAC0)}, {"vlanIds", "[10, 20]"}}));
    // One entry comes back for each requested id, and each entry is a list of six name rows in a
    // fixed order.
    ASSERT_EQ(2u, stats.size());
    for (const Json::Value &rows : stats) {
        ASSERT_EQ(6u, rows.size());
        const char *names[] = {"Tx Packets", "Rx Packets", "Tx Error Packets", "Rx Error Packets", "Duration", "Status"};
        for (Json::ArrayIndex i = 0; i < 6; ++i)
            EXPECT_EQ(names[i], rows[i]["name"].asString());
        EXPECT_FALSE(rows[0].isMember("id"));
    }
    // A VLAN id keeps its low 16 bits: 65546 is VLAN 10.
    ok(setVlansForPort, setVlans(EMAC0, "[]", "[]", R"([{"vlanId": 65546}, {"vlanId": 20}])"));
    // Both removals must have worked: the one sent as 65546, which is 65536 + 10, and the plain
    // 20.
    ids = portVlans(EMAC0);
    EXPECT_FALSE(ids.count(10) || ids.count(20));
}

TEST_F(Vlans, FailuresAreCollectedUnlessThePortIsMissing) {
    // Each row gives a label, the export, its request, the expected code and the expected text.
    // The first two rows belong together: a missing port is an error once a change is asked for,
    // but an empty request to the same MAC succeeds.
    const ExportRow rows[] = {
        {"nothing asked of no port", setVlansForPort, setVlans(NO_MAC, "[]"), 0, R"({"status": 0})"},
        {"no port", setVlansForPort, setVlans(NO_MAC, R"([{"vlanId": 5}])"), 2201, ""},
        {"a MAC with more behind it is no port", setVlansForPort, setVlans(EMAC0 + "0", R"([{"vlanId": 5}])"), 2201, ""},
        {"a name that is a number", setVlansForPort, setVlans(EMAC0, R"([{"vlanId": 5, "vlanName": 7}])"), 55, ""},
        {"adds not an array", setVlansForPort, req({{"mac", q(EMAC0)}, {"newVlanArray", "{}"}}), 55, ""},
        {"a VLAN that is a number", setVlansForPort, setVlans(EMAC0, "[5]"), 55, ""},
        {"a removal without its object", setVlansForPort, setVlans(EMAC0, "[]", "[]", "[10]"), 55, ""},
        {"stats, empty ids", getDynamicVlanStatisticsForPort, req({{"mac", q(EMAC0)}, {"vlanIds", "[]"}}), 0, "null"},
        {"stats, bad MAC", getDynamicVlanStatisticsForPort, req({{"mac", q(BAD_MAC)}, {"vlanIds", "[]"}}), 56, ""},
        {"stats, no such VLAN", getDynamicVlanStatisticsForPort, req({{"mac", q(EMAC0)}, {"vlanIds", "[77]"}}), 2402, ""},
        {"team stats, no such team", getDynamicVlanStatisticsForTeam, req({{"teamName", q("Nope")}, {"vlanIds", "[1]"}}),
         2403, ""},
        {"team stats, empty ids", getDynamicVlanStatisticsForTeam, req({{"teamName", q("Nope")}}), 0, "null"},
    };
    runRows(rows);
    // Several refused rows named VLAN 5 on this port, so finding it here would mean that a request
    // was carried out in part before its bad input was noticed.
    EXPECT_TRUE(portVlans(EMAC0).empty() || !portVlans(EMAC0).count(5));

    // The second of three adds fails (the id exists): the others are made,
    // and the message is the list alone.
    ok(setVlansForPort, setVlans(EMAC0, R"([{"vlanId": 10}])"));
    // An entry reads as the operation with its VLAN id, a semicolon, the reason and a closing
    // space; entries are joined by a comma and the whole list stands in brackets.
    EXPECT_EQ("[Create VLAN 10 ; Given VLAN id already exists ]",
              failsWith(2406, setVlansForPort, setVlans(EMAC0, R"([{"vlanId": 30}, {"vlanId": 10}, {"vlanId": 40}])")));
    // The export reported an error, yet VLANs 30 and 40 stay: a failed entry neither stops the
    // later ones nor undoes the earlier ones.
    const std::set<uint32_t> ids = portVlans(EMAC0);
    EXPECT_TRUE(ids.count(30) && ids.count(40));
    // Adds first, then removes, in request order.
    EXPECT_EQ("[Create VLAN 4095 ; Invalid VLAN ID ,Delete VLAN 99 ; VLAN ID doesn't exist ]",
              failsWith(2406, setVlansForPort, setVlans(EMAC0, R"([{"vlanId": 4095}])", "[]", R"([{"vlanId": 99}])")));
}

// Builds one member as JSON text. The hbaMAC is the same for whichever port is named, so members
// are told apart by portMacAddress.
std::string member(const std::string &mac, bool primary) {
    return R"({"hbaMAC": "00:0C:7E:B4:62:20", "portMacAddress": ")" + mac + R"(", "isPrimary": )" +
           (primary ? "true" : "false") + "}";
}

// The members text must bring its own brackets. The extra text is pasted in before the closing
// brace, so it has to begin with a comma, as in the link aggregation test.
std::string team(const std::string &name, const std::string &mode, const std::string &members,
                 const std::string &extra = "") {
    return R"({"teamId": ")" + name + R"(", "teamMode": ")" + mode + R"(", "delayTime": 0, "teamMembersList": )" +
           members + extra + "}";
}

TEST_F(Teams, AFailoverTeamIsCreatedListedChangedAndRemoved) {
    // The counts of teams below rely on a host that starts with none, and such a host answers
    // null, not an empty array.
    const ExportRow none[] = {{"no teams", getAllTeamsOnHost, "null", 0, "null"}};
    runRows(none);
    // The primary is the second member listed, so the activeLink check below proves that the flag
    // decides and not the position.
    EXPECT_TRUE(ok(addTeam, team("Red", "Failover", "[" + member(EMAC0, false) + "," + member(EMAC1, true) + "]"))
                    .isNull());
    Json::Value teams = ok(getAllTeamsOnHost, "null");
    ASSERT_EQ(1u, teams.size());
    // This refers into teams and is valid just until teams is assigned again after the rename;
    // later checks have to index the new list.
    const Json::Value &data = teams[0]["teamData"];
    EXPECT_EQ("Red", data["teamId"].asString());
    // The mode is sent as "Failover" but reported as "Fail Over"; the reported form is refused as
    // input, as RefusedRequests shows.
    EXPECT_EQ("Fail Over", data["teamMode"].asString());
    EXPECT_FALSE(data.isMember("xmitPolicy"));
    EXPECT_EQ(EMAC1, data["activeLink"].asString());
    ASSERT_EQ(2u, data["teamMembersList"].size());
    for (const Json::Value &m : data["teamMembersList"]) {
        EXPECT_EQ(m["portMacAddress"].asString() == EMAC1 ? 1 : 0, m["isPrimary"].asInt()) << m["portMacAddress"].asString();
        EXPECT_FALSE(m["ethDev"].asString().empty());
        EXPECT_FALSE(m["hbaMAC"].asString().empty());
    }

    const Json::Value stats = ok(getDynamicTeamStatistics, R"(["Red"])");
    ASSERT_EQ(1u, stats.size());
    ASSERT_EQ(6u, stats[0].size());
    EXPECT_EQ("Status", stats[0][5]["name"].asString());

    // Renamed first; the VLAN steps address the team by its new name.
    const std::string modify = R"({"teamName": "Red", "teamData": {"teamId": "Blue", "xmitPolicy": "L2"},
        "ModifiedParams": ["teamId"], "teamMemberList": {},
        "vlanList": {"addedVlans": [{"vlanId": 5, "vlanName": "five"}]}})";
    // ModifiedParams names teamId alone, although teamData carries an xmitPolicy too. The request
    // also holds an empty teamMemberList, which must be accepted as no member change.
    EXPECT_TRUE(ok(modifyTeam, modify).isNull());
    teams = ok(getAllTeamsOnHost, "null");
    ASSERT_EQ(1u, teams.size());
    EXPECT_EQ("Blue", teams[0]["teamData"]["teamId"].asString());
    EXPECT_TRUE(vlanIds(teams[0]["vlanList"]).count(5));
    // Asking by the name Blue shows that the added VLAN hangs on the renamed team.
    const Json::Value vlanStats =
        ok(getDynamicVlanStatisticsForTeam, req({{"teamName", q("Blue")}, {"vlanIds", "[5]"}}));
    ASSERT_EQ(1u, vlanStats.size());
    EXPECT_EQ(6u, vlanStats[0].size());

    // The second name fails: the first is removed, nothing after it tried.
    EXPECT_EQ("Unable to remove Team.[]", failsWith(2304, removeTeams, R"([["Blue", "Nope", "Blue"]])"));
    // The removal of Blue is not undone when Nope fails, so the host is left without teams even
    // though the call reported an error.
    EXPECT_TRUE(ok(getAllTeamsOnHost, "null").isNull());
}

// A modifyTeam request of member changes only, on the team "Red".
std::string memberChanges(const std::string &added, const std::string &removed = "[]",
                          const std::string &primary = "") {
    // A primary given as text is wrapped as newTeamMember in a list of one; with none given, an
    // empty list is sent.
    const std::string modified = primary.empty() ? "[]" : R"([{"newTeamMember": )" + primary + "}]";
    return R"({"teamName": "Red", "teamMemberList": {"addedTeamMembers": )" + added + R"(, "removedTeamMembers": )" +
           removed + R"(, "modifiedTeamMembers": )" + modified + "}}";
}

// The members of the host's one team: port MAC -> isPrimary.
std::map<std::string, int> teamMembers() {
    // Looks at the first team alone, so it suits tests that keep a single team. With no team the
    // lookups yield null and the map stays empty.
    const Json::Value teams = ok(getAllTeamsOnHost, "null");
    std::map<std::string, int> m;
    for (const Json::Value &x : teams[0]["teamData"]["teamMembersList"])
        m[x["portMacAddress"].asString()] = x["isPrimary"].asInt();
    return m;
}

// The steps build on one another. As EMAC0/EMAC1 flags the team goes from 1/- to 1/0, then 0/1,
// then -/1; the failed double add leaves -/1, and adding EMAC0 again gives 0/1, which the refused
// change of primary must keep.
TEST_F(Teams, MembersAreAddedRemovedAndMadePrimaryAndAFailedAddTakesItsAddsBack) {
    using Members = std::map<std::string, int>;
    ok(addTeam, team("Red", "Failover", "[" + member(EMAC0, true) + "]"));
    EXPECT_TRUE(ok(modifyTeam, memberChanges("[" + member(EMAC1, false) + "]")).isNull());
    EXPECT_EQ((Members{{EMAC0, 1}, {EMAC1, 0}}), teamMembers());
    // Making EMAC1 primary must also clear the flag on EMAC0, which the request does not mention.
    ok(modifyTeam, memberChanges("[]", "[]", member(EMAC1, true)));
    EXPECT_EQ((Members{{EMAC0, 0}, {EMAC1, 1}}), teamMembers());
    ok(modifyTeam, memberChanges("[]", "[" + member(EMAC0, false) + "]"));
    EXPECT_EQ((Members{{EMAC1, 1}}), teamMembers());

    // The second add fails (already a member): the first is taken back.
    EXPECT_EQ("Unable to modify Team.[Port is already part of the team ]",
              failsWith(2303, modifyTeam, memberChanges("[" + member(EMAC0, false) + "," + member(EMAC1, false) + "]")));
    // EMAC0 was added before EMAC1 was refused, so without the taking back it would show up here
    // with flag 0.
    EXPECT_EQ((Members{{EMAC1, 1}}), teamMembers());

    // The driver refusing the new primary fails the step and changes nothing.
    ok(modifyTeam, memberChanges("[" + member(EMAC0, false) + "]"));
    // Armed after EMAC0 has been added back, so that the refusal meets the request that asks for a
    // new primary and not the setup.
    failNext(KVI_IOCTL_TEAM_SET_PRIMARY, 60);
    EXPECT_EQ("Unable to modify Team.[Adapter is not disabled disable adapter first ]",
              failsWith(2303, modifyTeam, memberChanges("[]", "[]", member(EMAC0, true))));
    EXPECT_EQ((Members{{EMAC0, 0}, {EMAC1, 1}}), teamMembers());
}

TEST_F(Teams, ALinkAggregationTeamReportsItsPolicyAndNoPrimary) {
    ok(addTeam, team("Agg", "802.3ad", "[" + member(EMAC0, true) + "," + member(EMAC1, false) + "]",
                     R"(, "xmitPolicy": "L2", "lacpRate": "fast")"));
    // Copied by value, because the list that ok returns is a temporary that ends with this
    // statement.
    const Json::Value data = ok(getAllTeamsOnHost, "null")[0]["teamData"];
    EXPECT_EQ("802.3ad", data["teamMode"].asString());
    EXPECT_EQ("L2", data["xmitPolicy"].asString());
    // EMAC0 was sent as primary, yet in this mode the reply carries neither an active link nor a
    // primary flag.
    EXPECT_FALSE(data.isMember("activeLink"));
    for (const Json::Value &m : data["teamMembersList"])
        EXPECT_FALSE(m.isMember("isPrimary"));
    ok(modifyTeam, R"({"teamName": "Agg", "teamData": {"xmitPolicy": "L3_L4"}, "ModifiedParams": ["xmitPolicy"]})");
    EXPECT_EQ("L3_L4", ok(getAllTeamsOnHost, "null")[0]["teamData"]["xmitPolicy"].asString());
    EXPECT_TRUE(ok(removeTeams, R"([["Agg"]])").isNull());
}

TEST_F(Teams, RefusedRequests) {
    // Nine entries that alternate between two ports, five times EMAC0 and four times EMAC1. The
    // expected text is about the number of ports, so the count must win over the repeated members.
    std::string nine = "[";
    for (int i = 0; i < 9; ++i)
        nine += (i ? "," : "") + member(i % 2 ? EMAC1 : EMAC0, false);
    nine += "]";
    const std::string two = "[" + member(EMAC0, true) + "," + member(EMAC1, false) + "]";
    // Code 55 marks requests whose shape is wrong, 2302 and its neighbours those that fail later.
    // The last row names a missing team and still expects 55, so the member lists are read before
    // the team is looked up; the row above it gets 2303.
    const ExportRow rows[] = {
        {"the reported mode text", addTeam, team("Red", "Fail Over", two), 2302, "Unable to add Team.[Invlid TeamMode]"},
        {"nine members", addTeam, team("Red", "Failover", nine), 2302,
         "Unable to add Team.[Exceeding maximum ports per team ]"},
        {"a member of no port", addTeam, team("Red", "Failover", "[" + member(NO_MAC, true) + "]"), 2302,
         "Unable to add Team.[]"},
        {"a name that is not text", addTeam, R"({"teamId": 5, "teamMode": "Failover"})", 55, ""},
        {"a name past 255 characters", addTeam, team(std::string(256, 'a'), "Failover", two), 55, ""},
        {"an empty name", addTeam, team("", "Failover", two), 2302, "Unable to add Team.[Invalid team name ]"},
        {"no name", addTeam, R"({"teamMode": "Failover", "teamMembersList": )" + two + "}", 2302,
         "Unable to add Team.[Invalid team name ]"},
        {"statistics of no team", getDynamicTeamStatistics, R"(["Nope"])", 2306, "Unable to fetch Team statistics.[]"},
        {"statistics of nothing", getDynamicTeamStatistics, "[]", 0, "null"},
        {"remove nothing", removeTeams, "[[]]", 0, "null"},
        {"modify no team", modifyTeam, R"({"teamName": "Nope"})", 2303, "Unable to modify Team.[]"},
        {"modify with members not a list", modifyTeam,
         R"({"teamName": "Nope", "teamMemberList": {"addedTeamMembers": 3}})", 55, ""},
    };
    runRows(rows);
    // None of the refused adds may leave a team behind, not even one created before its members
    // were rejected.
    EXPECT_TRUE(ok(getAllTeamsOnHost, "null").isNull());
}

TEST(TeamTexts, ModesAndPoliciesAndDurations) {
    EXPECT_STREQ("Fail Over", teamModeText(2));
    EXPECT_STREQ("Fail back", teamModeText(3));
    EXPECT_STREQ("802.3ad", teamModeText(4));
    EXPECT_STREQ("unknown", teamModeText(5));
    EXPECT_EQ(1u, xmitPolicyOf("L2"));
    EXPECT_EQ(2u, xmitPolicyOf("L3_L4"));
    // The comparison is case sensitive, and a text it does not know gives 0.
    EXPECT_EQ(0u, xmitPolicyOf("l2"));
    // The day part appears from 86400 seconds on: 90061 is 86400 + 3661, hence one day and
    // 01:01:01. The last row has a day count beyond 32 bits, so the arithmetic and the format must
    // both be 64 bits wide.
    const struct {
        uint64_t seconds;
        const char *text;
    } durations[] = {{5, "00:00:05"},           {86399, "23:59:59"}, {3661, "01:01:01"},
                     {86400, "1 days, 00:00:00"}, {90061, "1 days, 01:01:01"},
                     {86400ull * 30000000000ull, "30000000000 days, 00:00:00"}};
    for (const auto &d : durations) {
        char text[128];
        formatDuration(d.seconds, text, sizeof text);
        EXPECT_STREQ(d.text, text) << d.seconds;
    }
}

TEST_F(Vlans, AListOfFailingVlanChangesIsReportedOnce) {
    // Asks for the removal of VLANs 100 to 139, which the port does not have, so that each of the
    // 40 entries fails.
    std::string removes = "[";
    for (int i = 0; i < 40; ++i)
        removes += (i ? ", " : "") + std::string(R"({"vlanId": )") + std::to_string(100 + i) + "}";
    // The length of the log before the call, so that just the text written by this call is
    // searched below.
    const size_t before = log().size();
    failsWith(2406, setVlansForPort, setVlans(EMAC0, "[]", "[]", removes + "]"));
    // The export's own report; the VLAN layer still logs each failed change.
    const std::string written = log().substr(before);
    const std::string line = "WARN CnaEthPort cna_removeVlanFromPort failed for 40 of 40 entries, the first for "
                             "vlanId 100 with error: ";
    EXPECT_NE(std::string::npos, written.find(line)) << written;
    // The added newline lets a warning on the very first line match the search text, which begins
    // with a newline so that WARN inside a line is not counted.
    const std::string lines = "\n" + written;
    size_t warnings = 0;
    for (size_t at = lines.find("\nWARN "); at != std::string::npos; at = lines.find("\nWARN ", at + 1))
        ++warnings;
    EXPECT_EQ(1u, warnings) << written;
}

} // namespace
