// VLAN and NIC team exports of the converged adapters (unit CnaEthPort):
// the VLANs of a port in one request and their counters, and the NIC teams
// of the host with their members, VLANs and counters.
#include <cstdio>
#include <cstring>

#include "AgtLibCommon.h"
#include "AgtLibEthPort.h"
#include "AgtLibPortUtil.h"
#include "CnaExports.h"
#include "common/RorOvedeError.h"
#include "platform/time.h"

using namespace agt;

namespace {

// Expanded in each export below; the helpers take the resulting site as a parameter, so their
// refusals are logged under the export that called them.
#define CNA_ETH_SITE AGT_EXPORT_SITE(cnaEthPortLogger(), kCnaMessageSize)

// A team name as the services take it: at most 255 characters.
constexpr size_t kTeamNameSize = 256;

// The pause after each add or remove of a multi-VLAN request, which gives
// the network configuration time to settle between changes.
constexpr uint32_t kVlanPauseMs = 1000;

// Texts that must fit a record field: a longer one is refused (55), never cut
// silently into another team's or member's name.
void requireFits(const ExportSite &site, const std::string &text, size_t fieldSize, const char *what) {
    // The comparison is >= because the field also holds the terminator: a field of 18 takes 17
    // characters, and a text of 18 is refused.
    if (text.size() >= fieldSize)
        fail(site, ErrorBadJsonObject(), Lvl::Warn, "%s is longer than %zu characters", what, fieldSize - 1);
}

// A VLAN record from an element: id from "vlanId", name from "vlanName" cut
// to 33 characters (the VLAN layer's name rule then refuses it).
_agtVlan_s vlanOf(const ExportSite &site, const Json::Value &idFrom, const Json::Value &nameFrom) {
    // The two sources differ for a rename, where the id comes from "oldVlan" and the name from
    // "newVlan"; for an add both are the same element. The id's source must be a real object,
    // while a null name source passes and gives an empty name.
    if (!idFrom.isObject() || !isObjectOrNull(nameFrom))
        fail(site, ErrorBadJsonObject(), Lvl::Warn, "a VLAN is not an object");
    _agtVlan_s v;
    // An absent "vlanId" reads as 0 and is not refused here.
    v.vlanId = static_cast<uint32_t>(requireInteger(site, idFrom, "vlanId"));
    const std::string name = requireText(site, nameFrom, "vlanName");
    snprintf(v.vlanName, sizeof v.vlanName, "%.33s", name.c_str());
    return v;
}

// Removal needs the id alone, so a "vlanName" in the element is neither read nor checked.
uint16_t vlanIdOf(const ExportSite &site, const Json::Value &element) {
    if (!element.isObject())
        fail(site, ErrorBadJsonObject(), Lvl::Warn, "a VLAN is not an object");
    return static_cast<uint16_t>(requireInteger(site, element, "vlanId"));
}

void pauseBetweenChanges(const Json::Value &array) {
    // A lone change needs no settling time. With more, the pause follows each change including the
    // last, so three adds wait three seconds in all.
    if (array.size() <= 1)
        return;
    printf("In %s at %d - Waiting %d seconds....\n", "setVlansForPort", __LINE__, 1);
    plat_sleep_ms(kVlanPauseMs);
}

// Each row becomes a {name, value} object in the order given; no rows gives [] and not null.
Json::Value rowsOf(const std::vector<_dynamicStats_s> &rows) {
    Json::Value list(Json::arrayValue);
    for (const _dynamicStats_s &r : rows) {
        Json::Value item;
        item["name"] = r.name;
        item["value"] = r.value;
        list.append(item);
    }
    return list;
}

// The counters of chosen VLANs of a port or team, stopping at the first
// that fails.
template <class E>
Json::Value vlanStatistics(const ExportSite &site, const Json::Value &request, const std::string &owner,
                           int (*service)(const char *, uint16_t, std::vector<_dynamicStats_s> &)) {
    // Stays null when there are no ids. Otherwise it becomes an array with one list of rows per
    // id, in request order; the ids themselves are not repeated, so the caller matches them by
    // position.
    Json::Value reply;
    for (const Json::Value &id : requireArray(site, request, "vlanIds")) {
        // Checked as the loop goes, not up front: a bad third id is refused after two queries have
        // run. That changes nothing, since these calls read counters, and the rows collected so
        // far are dropped with the exception.
        if (!id.isInt64() && !id.isUInt64())
            fail(site, ErrorBadJsonObject(), Lvl::Warn, "vlanIds holds a value that is not a VLAN id");
        std::vector<_dynamicStats_s> rows;
        const uint16_t vlan = static_cast<uint16_t>(id.isInt64() ? id.asInt64() : int64_t(id.asUInt64()));
        if (service(owner.c_str(), vlan, rows) != 0)
            throw E();
        reply.append(rowsOf(rows));
    }
    return reply;
}

// A member record from the console's member object.
team_member_info_s memberOf(const ExportSite &site, const Json::Value &m) {
    // A null element passes and gives a record with empty MAC texts.
    if (!isObjectOrNull(m))
        fail(site, ErrorBadJsonObject(), Lvl::Warn, "a team member is not an object");
    team_member_info_s rec;
    const std::string hba = requireText(site, m, "hbaMAC");
    const std::string port = requireText(site, m, "portMacAddress");
    // Both lengths are checked before either copy, so a text too long for its field is refused and
    // not shortened into another address.
    requireFits(site, hba, sizeof rec.hbaMAC, "hbaMAC");
    requireFits(site, port, sizeof rec.portMacAddress, "portMacAddress");
    agtport::copyField(rec.hbaMAC, hba);
    agtport::copyField(rec.portMacAddress, port);
    rec.isPrimary = readFlag(m, "isPrimary") ? 1 : 0;
    return rec;
}

// With inner set, the member is taken from that object inside each element, as in
// {"newTeamMember": {...}}; without it the element is the member. An absent list gives an empty
// vector, and one bad element refuses the whole list.
std::vector<team_member_info_s> membersOf(const ExportSite &site, const Json::Value &list, const char *key,
                                          const char *inner = nullptr) {
    std::vector<team_member_info_s> out;
    for (const Json::Value &e : requireArray(site, list, key))
        out.push_back(memberOf(site, inner ? requireObjectMember(site, e, inner) : e));
    return out;
}

// Checks type and length only. An absent or null name comes back empty and goes on to the services
// like that.
std::string teamNameOf(const ExportSite &site, const Json::Value &value, const char *what) {
    const std::string name = requireTextOf(site, value, what);
    requireFits(site, name, kTeamNameSize, what);
    return name;
}

// The team names of a request array.
std::vector<std::string> teamNames(const ExportSite &site, const Json::Value &names) {
    if (!isArrayOrNull(names))
        fail(site, ErrorBadJsonObject(), Lvl::Warn, "team names are not an array");
    std::vector<std::string> out;
    // All names are read before the caller acts on the first, so a bad one late in the list stops
    // the request before anything is changed.
    for (const Json::Value &n : names)
        out.push_back(teamNameOf(site, n, "team name"));
    return out;
}

// Builds one element of the getAllTeamsOnHost reply. A failure to read the attributes throws and
// so ends the caller's whole listing, whereas a failure to read the VLANs does not.
Json::Value teamEntry(const ExportSite &site, const std::string &name, std::vector<std::string> &errors) {
    team_attr_s attr;
    const int st = cna_getTeamAttributes(name.c_str(), &attr, errors);
    if (st != 0)
        fail(site, errorWithList<ErrorTeam>(errors), Lvl::Error, "cna_getTeamAttributes returned error: %d", st);
    Json::Value data;
    data["teamId"] = name;
    data["teamMode"] = attr.teamMode;
    data["macAddress"] = attr.macAddress;
    // The reply holds either "xmitPolicy" or "activeLink", never both, so a reader can tell the
    // two kinds of team apart by which one is there.
    if (attr.isLacp)
        data["xmitPolicy"] = attr.xmitPolicy;
    else
        data["activeLink"] = attr.activeLink;
    Json::Value members(Json::arrayValue);
    // Bounded by the array size as well as by the reported count, so a count above
    // TEAM_MAX_MEMBERS cannot read past attr.members.
    for (uint32_t i = 0; i < attr.memberCount && i < TEAM_MAX_MEMBERS; ++i) {
        const team_member_info_s &m = attr.members[i];
        Json::Value item;
        // For a LACP team the member is left out, not sent as 0.
        if (!attr.isLacp)
            item["isPrimary"] = m.isPrimary ? 1 : 0;
        item["hbaMAC"] = m.hbaMAC;
        item["portMacAddress"] = m.portMacAddress;
        item["ethDev"] = m.ethDev;
        members.append(item);
    }
    Json::Value entry;
    data["teamMembersList"] = members;
    // The assignment copies data, so the member list has to be in it by now.
    entry["teamData"] = data;
    std::vector<_agtVlan_s> vlans;
    (void)cna_getVlansByTeam(name.c_str(), vlans); // a list that cannot be read is shown as read
    entry["vlanList"] = vlanListOf(vlans);
    return entry;
}

} // namespace

// ---------------------------------------------------------------------------
// VLANs of a port
// ---------------------------------------------------------------------------

AGT_JSON_EXPORT(setVlansForPort) {
    // Works in two passes: the first reads the request and checks its elements, the second adds,
    // renames and removes, in that order. Failed changes are collected and do not stop the rest,
    // except when the port is not found. Nothing is rolled back.
    const ExportSite site = CNA_ETH_SITE;
    requireObject(site, request);
    // Not validated here: a MAC of no port (or no MAC) is -4 from the services.
    // A text longer than a MAC must match no port, not the MAC it starts with.
    const std::string macText = requireText(site, request, "mac");
    char mac[MAC_TEXT_SIZE] = {};
    if (macText.size() <= MAC_TEXT_LEN)
        copyField(mac, macText);
    const Json::Value &adds = requireArray(site, request, "newVlanArray");
    const Json::Value &renames = requireArray(site, request, "modifyVlanArray");
    const Json::Value &removes = requireArray(site, request, "removeVlanArray");
    // Every element's shape is checked before the first change.
    for (const Json::Value &e : adds)
        (void)vlanOf(site, e, e);
    // A missing "oldVlan" is refused here, since vlanOf needs an object for the id; a missing
    // "newVlan" passes as an empty name.
    for (const Json::Value &e : renames)
        (void)vlanOf(site, requireObjectMember(site, e, "oldVlan"), requireObjectMember(site, e, "newVlan"));
    for (const Json::Value &e : removes)
        (void)vlanIdOf(site, e);

    std::vector<std::string> errors;
    // Each list's failures are logged once, after it; a port that is not
    // there ends the request at once.
    auto outcome = [&](int st, ListFailures &failed, uint32_t vlan, const std::string &text) {
        if (st == 0)
            return;
        // Recorded before the port test, so that the status which ends the request is in the log
        // as well.
        failed.add(st, "vlanId " + std::to_string(vlan));
        if (st == PORT_NOT_FOUND) {
            // The throw skips the log call that follows the loop, so the current list is logged
            // here. Lists finished earlier have already been logged. The texts gathered in errors
            // are not passed on with this exception.
            failed.log(site);
            throw ErrorEthPort();
        }
        errors.push_back(text);
    };
    ListFailures addFailed("cna_addVlanToPort", adds.size());
    // The records are built again from the request, because the first pass kept none. vlanOf
    // throws nothing new here, as the same elements have already passed it.
    for (const Json::Value &e : adds) {
        _agtVlan_s v = vlanOf(site, e, e);
        std::string text;
        // outcome takes text by reference and so sees what the service wrote into it.
        outcome(cna_addVlanToPort(mac, &v, text), addFailed, v.vlanId, text);
        // Runs after a failed add too, but not when the port was not found, because outcome has
        // thrown by then.
        pauseBetweenChanges(adds);
    }
    addFailed.log(site);
    ListFailures renameFailed("cna_modifyVlanNameForPort", renames.size());
    // Renames follow one another without a pause, unlike the adds and removes.
    for (const Json::Value &e : renames) {
        // Plain indexing is enough, as the first pass has refused elements without an "oldVlan"
        // object.
        _agtVlan_s v = vlanOf(site, e["oldVlan"], e["newVlan"]);
        std::string text;
        outcome(cna_modifyVlanNameForPort(mac, &v, text), renameFailed, v.vlanId, text);
    }
    renameFailed.log(site);
    ListFailures removeFailed("cna_removeVlanFromPort", removes.size());
    for (const Json::Value &e : removes) {
        const uint16_t vlan = vlanIdOf(site, e);
        std::string text;
        outcome(cna_removeVlanFromPort(mac, vlan, text), removeFailed, vlan, text);
        pauseBetweenChanges(removes);
    }
    removeFailed.log(site);
    // Reached after all three lists have been tried. If the second of three adds fails, the first
    // and third stay in place and the caller gets an error that names the one failure.
    if (!errors.empty()) {
        // This error's message is the list alone, without the fixed text.
        ErrorSetVlanForPort error;
        replaceMessage(error, joinStringList(errors));
        throw error;
    }
    return statusReply();
}

AGT_JSON_EXPORT(getDynamicVlanStatisticsForPort) {
    const ExportSite site = CNA_ETH_SITE;
    requireObject(site, request);
    const std::string mac = requireText(site, request, "mac");
    IdFailLog how;
    how.macFormat = "mac %s is not in proper format";
    // Unlike setVlansForPort, this export refuses a malformed MAC itself, before the service is
    // asked.
    checkIdentifier(site, IdRule::MacOnly, mac, how);
    return vlanStatistics<ErrorVlanForPort>(site, request, mac, cna_getVlanStatisticsOfPortVlan);
}

AGT_JSON_EXPORT(getDynamicVlanStatisticsForTeam) {
    const ExportSite site = CNA_ETH_SITE;
    requireObject(site, request);
    // Null or absent reads as an empty name; whether such a team exists is left to the service.
    const std::string team = teamNameOf(site, member(request, "teamName"), "teamName");
    return vlanStatistics<ErrorVlanForTeam>(site, request, team, cna_getVlanStatisticsOfTeamedVlan);
}

// ---------------------------------------------------------------------------
// NIC teams
// ---------------------------------------------------------------------------

AGT_JSON_EXPORT(getAllTeamsOnHost) {
    (void)request;
    const ExportSite site = CNA_ETH_SITE;
    team_onHost_info_s teams;
    std::vector<std::string> errors;
    // Fetches the names alone. Modes, members and VLANs are then queried per team by teamEntry.
    const int st = cna_getTeamsOnHost(&teams, errors);
    if (st != 0)
        fail(site, errorWithList<ErrorTeam>(errors), Lvl::Error, "cna_getTeamsOnHost returned error: %d", st);
    Json::Value reply; // null for a host without teams
    for (uint32_t i = 0; i < teams.count; ++i) {
        char name[kTeamNameSize] = {};
        // The names are held in UTF-16, so the source size is given in code units (the array's
        // bytes divided by the size of one element) and the target size in bytes.
        kvi_from_utf16(teams.teamName[i], sizeof teams.teamName[i] / sizeof teams.teamName[i][0], name, sizeof name);
        // errors is shared by the calls, so a team that fails here throws with whatever texts have
        // gathered in it.
        reply.append(teamEntry(site, name, errors));
    }
    return reply;
}

AGT_JSON_EXPORT(addTeam) {
    const ExportSite site = CNA_ETH_SITE;
    requireObject(site, request);
    team_attr_s attr;
    const std::string name = teamNameOf(site, member(request, "teamId"), "teamId");
    const std::string mode = requireText(site, request, "teamMode");
    const std::string lacp = requireText(site, request, "lacpRate");
    const std::string xmit = requireText(site, request, "xmitPolicy");
    // The three texts are checked against their own fields before the first copy, so none is
    // silently shortened into a different setting.
    requireFits(site, mode, sizeof attr.teamMode, "teamMode");
    requireFits(site, lacp, sizeof attr.lacpRate, "lacpRate");
    requireFits(site, xmit, sizeof attr.xmitPolicy, "xmitPolicy");
    agtport::copyField(attr.teamMode, mode);
    agtport::copyField(attr.lacpRate, lacp);
    agtport::copyField(attr.xmitPolicy, xmit);
    // An absent "delayTime" becomes 0.
    attr.delayTime = static_cast<uint32_t>(requireInteger(site, request, "delayTime"));
    const std::vector<team_member_info_s> members = membersOf(site, request, "teamMembersList");
    std::vector<std::string> errors;
    // Must come before the copy below, which has no bound of its own and would write past
    // attr.members. With nine members cna_addTeam is not called at all; the log line and the error
    // text both carry status 125.
    if (members.size() > TEAM_MAX_MEMBERS) {
        // The records hold 8 members, as many as the driver puts in a team.
        errors.push_back(kvxl_status_text(125));
        fail(site, errorWithList<ErrorAddTeam>(errors), Lvl::Error, "cna_addTeam returned error: %d", 125);
    }
    for (size_t i = 0; i < members.size(); ++i)
        attr.members[i] = members[i];
    attr.memberCount = static_cast<uint32_t>(members.size());
    const int st = cna_addTeam(name.c_str(), &attr, errors);
    if (st != 0)
        fail(site, errorWithList<ErrorAddTeam>(errors), Lvl::Error, "cna_addTeam returned error: %d", st);
    // Success is a null reply here and in the other exports that change teams, not the statusReply
    // of setVlansForPort.
    return Json::Value();
}

AGT_JSON_EXPORT(removeTeams) {
    const ExportSite site = CNA_ETH_SITE;
    if (!isArrayOrNull(request))
        fail(site, ErrorBadJsonObject(), Lvl::Warn, "request is not an array of team names");
    // The names lie one level down, as in [["teamA", "teamB"]]: element 0 is the list and later
    // elements are ignored. A null or empty request gives no names and succeeds without removing
    // anything. The index is written 0u because a plain 0 could also be taken for a null key
    // pointer.
    const std::vector<std::string> names = teamNames(site, request.isArray() && !request.empty() ? request[0u]
                                                                                                  : Json::Value());
    std::vector<std::string> errors;
    for (const std::string &name : names) {
        const int st = cna_removeTeam(name.c_str(), errors);
        // The first failure ends the request. With three teams and a failure on the second, the
        // first stays removed and the third is not tried.
        if (st != 0)
            fail(site, errorWithList<ErrorRemoveTeam>(errors), Lvl::Error, "cna_removeTeam returned error: %d", st);
    }
    return Json::Value();
}

AGT_JSON_EXPORT(modifyTeam) {
    // Everything is read and checked first, so a malformed request changes nothing. Then come the
    // member changes, the named parameters and the VLAN lists, in that order. A failure in the
    // first two steps ends the request at once, while VLAN failures are collected to the end.
    // Steps already done are not undone.
    const ExportSite site = CNA_ETH_SITE;
    requireObject(site, request);
    // Not const, because a rename further down replaces it.
    std::string name = teamNameOf(site, member(request, "teamName"), "teamName");
    const Json::Value &data = requireObjectMember(site, request, "teamData");
    const Json::Value &params = requireArray(site, request, "ModifiedParams");
    const Json::Value &memberList = requireObjectMember(site, request, "teamMemberList");
    const Json::Value &vlanList = requireObjectMember(site, request, "vlanList");
    std::vector<team_member_info_s> removed = membersOf(site, memberList, "removedTeamMembers");
    // Only this list wraps its members, so it alone passes the inner key.
    std::vector<team_member_info_s> modified = membersOf(site, memberList, "modifiedTeamMembers", "newTeamMember");
    std::vector<team_member_info_s> added = membersOf(site, memberList, "addedTeamMembers");
    // Read whether or not "ModifiedParams" names it. If it is named but absent from "teamData",
    // the service is given an empty text.
    const std::string xmit = requireText(site, data, "xmitPolicy");
    const std::string newName = teamNameOf(site, member(data, "teamId"), "teamId");
    const Json::Value &removedVlans = requireArray(site, vlanList, "removedVlans");
    const Json::Value &addedVlans = requireArray(site, vlanList, "addedVlans");
    const Json::Value &modifiedVlans = requireArray(site, vlanList, "modifiedVlans");
    // Makes sure asString below meets nothing but text or null; a null becomes an empty text,
    // which matches no parameter.
    for (const Json::Value &p : params)
        (void)requireTextOf(site, p, "ModifiedParams");
    for (const Json::Value &e : removedVlans)
        (void)vlanIdOf(site, e);
    for (const Json::Value &e : addedVlans)
        (void)vlanOf(site, e, e);
    for (const Json::Value &e : modifiedVlans)
        (void)vlanOf(site, requireObjectMember(site, e, "oldVlan"), requireObjectMember(site, e, "newVlan"));

    std::vector<std::string> errors;
    // Called even when all three lists are empty. The order is added, removed, modified, which
    // differs from the order they are read in; they share one type, so the compiler would not
    // notice a swap.
    int st = cna_modifyTeamPorts(name.c_str(), added, removed, modified, errors);
    if (st != 0)
        fail(site, errorWithList<ErrorModifyTeam>(errors), Lvl::Error, "cna_modifyTeam returned error: %d", st);
    // Applied in the order the request gives. With ["teamId", "xmitPolicy"] the team is renamed
    // first and the policy is then set under the new name.
    for (const Json::Value &p : params) {
        const std::string param = p.asString();
        if (param == "xmitPolicy") {
            st = cna_setXmitPolicy(name.c_str(), xmit.c_str(), errors);
        } else if (param == "teamId") {
            st = cna_setTeamName(name.c_str(), newName.c_str(), errors);
            if (st == 0)
                name = newName; // later steps address the team by its new name
        } else {
            // Other parameter names are skipped without an error, so the caller is not told that
            // they had no effect.
            continue;
        }
        if (st != 0)
            fail(site, errorWithList<ErrorModifyTeam>(errors), Lvl::Error, "cna_modifyTeam returned error: %d", st);
    }
    // Each VLAN list's failures are logged once, after it.
    ListFailures removeFailed("cna_removeVlanFromTeam", removedVlans.size());
    ListFailures addFailed("cna_addVlanToTeam", addedVlans.size());
    ListFailures renameFailed("cna_modifyVlanNameForTeam", modifiedVlans.size());
    // Unlike its namesake in setVlansForPort, this one never throws on a status: a team that is
    // not found fails for each VLAN in turn, and all of those texts are collected.
    auto outcome = [&errors](int status, ListFailures &failed, uint32_t vlan, const std::string &text) {
        if (status == 0)
            return;
        failed.add(status, "vlanId " + std::to_string(vlan));
        errors.push_back(text);
    };
    // Removes come first here, then adds, then renames, whereas setVlansForPort adds first and
    // removes last. An id in both lists is thus removed and then added again. There is no pause
    // between the changes.
    for (const Json::Value &e : removedVlans) {
        const uint16_t id = vlanIdOf(site, e);
        std::string text;
        outcome(cna_removeVlanFromTeam(name.c_str(), id, text), removeFailed, id, text);
    }
    removeFailed.log(site);
    for (const Json::Value &e : addedVlans) {
        _agtVlan_s v = vlanOf(site, e, e);
        std::string text;
        outcome(cna_addVlanToTeam(name.c_str(), &v, text), addFailed, v.vlanId, text);
    }
    addFailed.log(site);
    for (const Json::Value &e : modifiedVlans) {
        // An absent "newVlan" reads as null and gives an empty name, just as it did in the check
        // above.
        _agtVlan_s v = vlanOf(site, e["oldVlan"], e["newVlan"]);
        std::string text;
        outcome(cna_modifyVlanNameForTeam(name.c_str(), &v, text), renameFailed, v.vlanId, text);
    }
    renameFailed.log(site);
    // Member and parameter changes have already taken effect by now, so this error can stand for a
    // request that was carried out in part.
    if (!errors.empty())
        throw errorWithList<ErrorModifyTeam>(errors);
    return Json::Value();
}

AGT_JSON_EXPORT(getDynamicTeamStatistics) {
    const ExportSite site = CNA_ETH_SITE;
    Json::Value reply;
    std::vector<std::string> errors;
    // The request itself is the array of names, not wrapped in another one as for removeTeams. A
    // null request runs no loop and gives a null reply.
    for (const std::string &name : teamNames(site, request)) {
        std::vector<_dynamicStats_s> rows;
        const int st = cna_getTeamStatistics(name.c_str(), rows, errors);
        if (st != 0)
            fail(site, errorWithList<ErrorFetchTeamStats>(errors), Lvl::Error,
                 "cna_getTeamStatistics returned error %d \n", st);
        // One list of rows per team, in request order and without its name, so the caller matches
        // by position. A failing team throws, and the rows gathered before it are lost.
        reply.append(rowsOf(rows));
    }
    return reply;
}
