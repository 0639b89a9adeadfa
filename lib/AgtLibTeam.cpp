// NIC team services of the converged adapters' Ethernet ports (logger
// AgtLibEthPort): list, read, create, delete, change members, rename,
// transmit policy and counters. Every operation on an existing team first
// turns its name into the intermediate driver's GUID; members travel as the
// GUIDs of their network adapters.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibEthPort.h"
#include "AgtLibLog.h"
#include "AgtLibPortUtil.h"
#include "kvxl.h"
#include "kvxl_team.h"

// Serves each request with kvxl_team_* calls and converts between the driver's records and the
// caller's structures. The services return 0 on success and a status otherwise. A failed team
// command normally goes through teamFailure, which logs it and adds its status text to the
// caller's error list, while a failed name lookup is only logged. Callers name ports by MAC
// string, which becomes a handle or a GUID before it is passed to the driver. No state is kept
// here between calls, so the GUID is looked up afresh each time.
AGT_MODULE_LOGGER("AgtLibEthPort");

using agtport::copyField;

namespace {

// Callers test the result as a plain int, so this relies on KVX_STATUS_OK being 0. The GUID may be
// used only after a 0 return.
int teamLookup(const char *team, kvi_guid_s *guid) {
    const kvx_status st = kvxl_team_get_id(team, guid);
    if (st != KVX_STATUS_OK)
        AGT_ERROR("kvxl_team_get_id is failed with code %d - %s", int(st), kvxl_status_text(st));
    return int(st);
}

// A failing team call: logged as the format says, its status text listed.
int teamFailure(std::vector<std::string> &errors, kvx_status st, const std::string &logged) {
    // The text is passed as an argument and not as the format, so a percent sign inside it is
    // printed as it stands.
    AGT_ERROR("%s", logged.c_str());
    // The caller's list gets the status text alone; the name of the call and any reason code are
    // in the log line.
    errors.push_back(kvxl_status_text(st));
    return int(st);
}

// The connection name of the Ethernet function whose network adapter has
// this GUID, or null.
const char *connectionOf(const kvi_guid_s &id) {
    // The GUID takes two conversions, first to 8-bit text and then to UTF-16, the form the lookup
    // takes. Both buffers hold one unit more than KVI_ID_TEXT_LEN, for the terminator.
    char text[KVI_ID_TEXT_LEN + 1];
    kvi_guid_text(&id, text);
    uint16_t wide[KVI_ID_TEXT_LEN + 1];
    kvi_to_utf16(text, wide, KVI_ID_TEXT_LEN + 1);
    return kvxl_ioc_get_eth_name_by_guid(wide);
}

// Callers pass __LINE__, so the printed number follows the position of the call in the source and
// shifts when lines are added above it.
void printAt(const char *function, int line, const std::string &text) {
    printf("In %s at %d - %s\n", function, line, text.c_str());
}

} // namespace

// These texts are for display, through cna_getTeamAttributes. cna_addTeam compares with its own
// spellings, so a change here does not alter what creation accepts.
const char *teamModeText(uint32_t mode) {
    switch (mode) {
    case TEAM_MODE_FAILOVER:
        return "Fail Over";
    case TEAM_MODE_FAILBACK:
        return "Fail back";
    case TEAM_MODE_8023AD:
        return "802.3ad";
    default:
        return "unknown";
    }
}

// The match is exact and case-sensitive: "L2" gives TEAM_XMIT_L2, while "l2" or null gives
// TEAM_XMIT_OTHER. No error is raised here, so an unknown policy is passed on to the driver as
// TEAM_XMIT_OTHER.
uint32_t xmitPolicyOf(const char *text) {
    if (text != nullptr && strcmp(text, "L2") == 0)
        return TEAM_XMIT_L2;
    if (text != nullptr && strcmp(text, "L3_L4") == 0)
        return TEAM_XMIT_L3_L4;
    return TEAM_XMIT_OTHER;
}

int cna_getTeamsOnHost(team_onHost_info_s *teams, std::vector<std::string> &errors) {
    if (teams == nullptr)
        return INVALID_INPUT_ERROR;
    // Cleared before the first driver call, so the structure shows no teams whenever a later step
    // fails.
    teams->count = 0;
    uint32_t count = 0, hr = 0;
    kvx_status st = kvxl_team_count(&count, &hr);
    if (st != KVX_STATUS_OK)
        return int(st);
    // The count is read as signed: 0xFFFFFFFF becomes -1 and ends here like 0, as a success with
    // no teams.
    if (int32_t(count) <= 0)
        return 0;
    kvxl_team_list_s list[TEAM_MAX_ON_HOST];
    memset(list, 0, sizeof list);
    uint32_t filled = 0;
    st = kvxl_team_list(list, TEAM_MAX_ON_HOST, &filled, &hr);
    if (st != KVX_STATUS_OK)
        return teamFailure(errors, st,
                           agt::format("kvxl_team_get_list is failed with code %d - %s,Error Reason Code:%d", int(st),
                                       kvxl_status_text(st), int32_t(hr)));
    // The list has room for 16 teams; the count may differ from what was filled.
    teams->count = std::min(std::min(count, filled), TEAM_MAX_ON_HOST);
    // The bound is the smallest of the two driver numbers and the list size: a count of 3 with 2
    // entries filled copies 2 names.
    for (uint32_t i = 0; i < teams->count; ++i) {
        const size_t units = sizeof teams->teamName[i] / sizeof teams->teamName[i][0];
        // Stops at the name's end or one unit short of the array. No terminator is written, so
        // teamName has to arrive zeroed.
        for (size_t u = 0; u + 1 < units && list[i].name[u] != 0; ++u)
            teams->teamName[i][u] = list[i].name[u];
    }
    return 0;
}

// Fills attr from one driver query; the port GUIDs in the reply become connection names, then
// handles, from which the MACs are read. attr is not cleared first: isLacp is written only for
// 802.3ad and activeLink only when the active port is found, so otherwise the caller's values
// remain.
int cna_getTeamAttributes(const char *team, team_attr_s *attr, std::vector<std::string> &errors) {
    if (attr == nullptr)
        return INVALID_INPUT_ERROR;
    kvi_guid_s guid;
    if (const int st = teamLookup(team, &guid))
        return st;
    kvxl_team_query_s q;
    memset(&q, 0, sizeof q);
    uint32_t hr = 0;
    const kvx_status st = kvxl_team_query(&guid, &q, &hr);
    if (st != KVX_STATUS_OK)
        return teamFailure(errors, st,
                           agt::format("kvxl_team_query is failed with code %d - %s,Error Reason Code: %d", int(st),
                                       kvxl_status_text(st), int32_t(hr)));
    // Stays null for 802.3ad, where the union is read as LACP data and not as a primary GUID;
    // isPrimary is then 0 for every member.
    const char *primaryName = nullptr;
    if (q.mode == TEAM_MODE_8023AD) {
        attr->isLacp = 1;
        copyField(attr->xmitPolicy, q.u.lacp.xmit_policy == TEAM_XMIT_L2 ? "L2" : "L3_L4");
    } else {
        primaryName = connectionOf(q.u.primary);
        const char *activeName = connectionOf(q.active);
        // An active port that cannot be resolved is no error and the read goes on, whereas an
        // unresolved member ends the call in the loop below.
        if (kvxl_s *active = activeName ? kvxl_ioc_get_by_eth_name(activeName) : nullptr) {
            uint8_t mac[6];
            macToString(kvxl_handle_get_mac(active, mac), attr->activeLink, sizeof attr->activeLink);
        }
    }
    attr->delayTime = q.delay;
    // Cut to TEAM_MAX_MEMBERS because this value also bounds the loop that writes attr->members.
    attr->memberCount = std::min<uint32_t>(q.port_count, TEAM_MAX_MEMBERS);
    copyField(attr->teamMode, teamModeText(q.mode));
    macToString(q.mac, attr->macAddress, sizeof attr->macAddress);
    for (uint32_t i = 0; i < attr->memberCount; ++i) {
        const char *name = connectionOf(q.ports[i]);
        kvxl_s *h = name ? kvxl_ioc_get_by_eth_name(name) : nullptr;
        // By now memberCount and the earlier members are already filled in, so attr is complete
        // only after a 0 return. Nothing is added to errors on this path.
        if (h == nullptr) {
            AGT_ERROR("kvxl_ioc_get_by_eth_name is failed in function %s", "cna_getTeamAttributes");
            return PORT_NOT_FOUND;
        }
        team_member_info_s &m = attr->members[i];
        uint8_t mac[6];
        macToString(kvxl_handle_get_mac(h, mac), m.portMacAddress, sizeof m.portMacAddress);
        // The lookup key is the MAC text written just above, so the order matters. A failed lookup
        // leaves hbaMAC empty and does not fail the call.
        if (get_adapter_mac_by_eth_mac(m.portMacAddress, m.hbaMAC) != 0)
            m.hbaMAC[0] = '\0';
        copyField(m.ethDev, name);
        m.isPrimary = primaryName != nullptr && strcmp(name, primaryName) == 0 ? 1 : 0;
    }
    return 0;
}

int cna_addTeam(const char *team, team_attr_s *attr, std::vector<std::string> &errors) {
    if (attr == nullptr)
        return INVALID_INPUT_ERROR;
    // Has to precede the loop below, which uses memberCount to index an array of TEAM_MAX_MEMBERS
    // handles.
    if (attr->memberCount > TEAM_MAX_MEMBERS) {
        // The driver takes at most 8 ports; its own text for more.
        errors.push_back(kvxl_status_text(125));
        return 125;
    }
    // All members are resolved before the team is created, so an unknown MAC ends the call with
    // nothing to undo.
    kvxl_s *ports[TEAM_MAX_MEMBERS] = {};
    for (uint32_t i = 0; i < attr->memberCount; ++i) {
        ports[i] = get_eth_kvxl_handler_by_mac(attr->members[i].portMacAddress);
        if (ports[i] == nullptr) {
            AGT_ERROR("get_eth_kvxl_handler_by_mac returns NULL - in cna_addTeam");
            return PORT_NOT_FOUND;
        }
    }
    uint32_t mode;
    // Only these three exact spellings are accepted; any other text is refused while no team
    // exists yet.
    if (strcmp(attr->teamMode, "Failover") == 0)
        mode = TEAM_MODE_FAILOVER;
    else if (strcmp(attr->teamMode, "Failback") == 0)
        mode = TEAM_MODE_FAILBACK;
    else if (strcmp(attr->teamMode, "802.3ad") == 0)
        mode = TEAM_MODE_8023AD;
    else {
        errors.push_back("Invlid TeamMode");
        return INVALID_INPUT_ERROR;
    }
    uint32_t hr = 0;
    kvx_status st = kvxl_team_createEx(team, mode, ports, attr->memberCount, &hr);
    if (st != KVX_STATUS_OK)
        return teamFailure(errors, st,
                           agt::format("kvxl_team_create is failed with code %d - %s,Error Reason:%d", int(st),
                                       kvxl_status_text(st), int32_t(hr)));
    // The create call hands back no GUID, yet the policy and primary calls need one, so the new
    // team is looked up by its name.
    kvi_guid_s guid;
    if (const int lookup = teamLookup(team, &guid))
        return lookup; // the team stays created
    // An 802.3ad team gets a transmit policy and no primary port. For the other modes xmitPolicy
    // is not read and the code goes on to the primary.
    if (mode == TEAM_MODE_8023AD) {
        st = kvxl_team_set_xmit_policy(&guid, xmitPolicyOf(attr->xmitPolicy), &hr);
        if (st != KVX_STATUS_OK)
            return teamFailure(errors, st,
                               agt::format("kvxl_team_set_xmit_policy is failed with code %d - %s,Error Reason:%d",
                                           int(st), kvxl_status_text(st), int32_t(hr)));
        return 0;
    }
    // Without a flagged member no primary is set and the call still succeeds. Several flagged
    // members cause one driver call each, in list order.
    for (uint32_t i = 0; i < attr->memberCount; ++i) {
        if (attr->members[i].isPrimary != 1)
            continue;
        kvi_guid_s port;
        if (ethPortGuid(attr->members[i].portMacAddress, &port) != 0) {
            const std::string text =
                agt::format("get_eth_kvxl_handler_by_mac failed for %s", attr->members[i].portMacAddress);
            AGT_ERROR("%s", text.c_str());
            printAt("cna_addTeam", __LINE__, text);
            return PORT_NOT_FOUND;
        }
        st = kvxl_team_set_primary(&guid, &port, &hr);
        if (st != KVX_STATUS_OK)
            return teamFailure(errors, st,
                               agt::format("kvxl_team_set_primary failed with code %d - %s", int(st),
                                           kvxl_status_text(st)));
    }
    return 0;
}

int cna_removeTeam(const char *team, std::vector<std::string> &errors) {
    kvi_guid_s guid;
    if (const int st = teamLookup(team, &guid))
        return st;
    uint32_t hr = 0;
    const kvx_status st = kvxl_team_delete(&guid, &hr);
    if (st != KVX_STATUS_OK)
        return teamFailure(errors, st,
                           agt::format("kvxl_team_delete failed with code %d - %s", int(st), kvxl_status_text(st)));
    return 0;
}

// Works in three phases: adds, removals, then the primary, so a port added by this call can become
// primary in the same call. Each phase stops at its first failure, and an empty vector skips its
// phase.
int cna_modifyTeamPorts(const char *team, std::vector<team_member_info_s> &added,
                        std::vector<team_member_info_s> &removed, std::vector<team_member_info_s> &primary,
                        std::vector<std::string> &errors) {
    kvi_guid_s guid;
    if (const int st = teamLookup(team, &guid))
        return st;
    const std::string noHandle =
        agt::format("get_eth_kvxl_handler_by_mac failed in function: %s \n", "cna_modifyTeamPorts");
    uint32_t hr = 0;

    // Members added by this call, taken out again when a later add fails.
    std::vector<kvi_guid_s> addedNow;
    for (const team_member_info_s &m : added) {
        kvi_guid_s port;
        if (ethPortGuid(m.portMacAddress, &port) != 0) {
            AGT_ERROR("%s", noHandle.c_str());
            return PORT_NOT_FOUND;
        }
        const kvx_status st = kvxl_team_add_port(&guid, &port, &hr);
        if (st != KVX_STATUS_OK) {
            teamFailure(errors, st,
                        agt::format("kvxl_team_add_port failed with code %d - %s", int(st), kvxl_status_text(st)));
            // If A and B were added and the driver refuses C, A and B are removed again and C's
            // status is returned. Results of these removals are ignored, so the caller sees the
            // original failure.
            for (const kvi_guid_s &undo : addedNow) {
                uint32_t ignored = 0;
                (void)kvxl_team_rem_port(&guid, &undo, &ignored);
            }
            return int(st);
        }
        // Recorded only once the driver has accepted the port, so the undo loop does not touch the
        // refused one.
        addedNow.push_back(port);
    }
    for (const team_member_info_s &m : removed) {
        kvi_guid_s port;
        if (ethPortGuid(m.portMacAddress, &port) != 0) {
            AGT_ERROR("%s", noHandle.c_str());
            printAt("cna_modifyTeamPorts", __LINE__, noHandle);
            return PORT_NOT_FOUND;
        }
        const kvx_status st = kvxl_team_rem_port(&guid, &port, &hr);
        // A failure here ends the call without reverting the adds or the removals already made.
        if (st != KVX_STATUS_OK) {
            const std::string text =
                agt::format("kvxl_team_rem_port failed with code %d - %s", int(st), kvxl_status_text(st));
            printAt("cna_modifyTeamPorts", __LINE__, text);
            return teamFailure(errors, st, text);
        }
    }
    for (const team_member_info_s &m : primary) {
        // Entries not flagged are skipped, so the caller may pass a full member list.
        if (m.isPrimary != 1)
            continue;
        kvi_guid_s port;
        if (ethPortGuid(m.portMacAddress, &port) != 0) {
            AGT_ERROR("%s", noHandle.c_str());
            return PORT_NOT_FOUND;
        }
        const kvx_status st = kvxl_team_set_primary(&guid, &port, &hr);
        if (st != KVX_STATUS_OK)
            return teamFailure(errors, st,
                               agt::format("kvxl_team_set_primary failed with code %d - %s", int(st),
                                           kvxl_status_text(st)));
    }
    return 0;
}

int cna_setTeamName(const char *team, const char *newName, std::vector<std::string> &errors) {
    kvi_guid_s guid;
    if (const int st = teamLookup(team, &guid))
        return st;
    uint32_t hr = 0;
    // The GUID found by the old name identifies the team during the rename. The reason code in hr
    // is not reported.
    const kvx_status st = kvxl_team_set_name(&guid, newName, &hr);
    if (st != KVX_STATUS_OK)
        return teamFailure(errors, st,
                           agt::format("kvxl_team_set_name failed with code %d - %s", int(st), kvxl_status_text(st)));
    return 0;
}

// The team's mode is not checked here, unlike in cna_addTeam, which sets a policy only for
// 802.3ad; the driver's status decides.
int cna_setXmitPolicy(const char *team, const char *policy, std::vector<std::string> &errors) {
    kvi_guid_s guid;
    if (const int st = teamLookup(team, &guid))
        return st;
    uint32_t hr = 0;
    const kvx_status st = kvxl_team_set_xmit_policy(&guid, xmitPolicyOf(policy), &hr);
    if (st != KVX_STATUS_OK) {
        const std::string text =
            agt::format("kvxl_team_set_xmit_policy failed with code %d - %s", int(st), kvxl_status_text(st));
        printAt("cna_setXmitPolicy", __LINE__, text);
        return teamFailure(errors, st, text);
    }
    return 0;
}

int cna_getTeamStatistics(const char *team, std::vector<_dynamicStats_s> &rows, std::vector<std::string> &errors) {
    kvi_guid_s guid;
    if (const int st = teamLookup(team, &guid))
        return st;
    kvxl_kvi_stats_s stats;
    memset(&stats, 0, sizeof stats);
    uint32_t hr = 0;
    const kvx_status st = kvxl_team_get_stats(&guid, &stats, &hr);
    if (st != KVX_STATUS_OK)
        return teamFailure(errors, st,
                           agt::format("kvxl_team_get_stats is failed with code %d - %s,Error Reason Code: %d",
                                       int(st), kvxl_status_text(st), int32_t(hr)));
    // Rows are appended behind what the caller already holds, and only after a successful read, so
    // a failure leaves rows unchanged.
    appendKviStatsRows(stats, rows);
    return 0;
}
