// NIC team operations.
#include "kvxl_team.h"

#include <cstring>
#include <string>
#include <vector>

#include "kvxl_handle.h"
#include "kvxl_kvi_ops.hpp"

using namespace kvxl::kvi;

namespace {

// Index of the last occurrence of the port, -1 when not a member.
int memberIndex(const std::vector<kvi_guid_s> &members, const kvi_guid_s *port) {
    // Signed so that -1 can mean absent; callers test for a negative value before using it as an
    // index.
    int at = -1;
    for (size_t i = 0; i < members.size(); ++i)
        if (kvi_guid_equal(&members[i], port))
            at = static_cast<int>(i);
    return at;
}

// A port the intermediate protocol is bound to already belongs to a team
// (114) or carries VLANs (115).
kvx_status portInUse(plat_netcfg cfg, const kvi_guid_s *port, uint32_t *hr) {
    // Zero means bound, so a nonzero result lets the port pass as free.
    if (kvi_inetcfg_is_port_bound(cfg, port) != 0)
        return KVX_STATUS_OK;
    uint32_t mode = 0;
    // The port is bound from here on; its Mode value tells by what.
    const uint32_t e = kvi_reg_get_dword_value(port, "Mode", &mode);
    if (e == KVI_HR_NOT_FOUND) {
        *hr = e;
        // A bound port without a Mode value of its own counts as a member of some team.
        return KVX_STATUS_PORT_IN_OTHER_TEAM;
    }
    if (e != 0)
        return failed(hr, e);
    if (isTeamMode(mode))
        return KVX_STATUS_PORT_IN_OTHER_TEAM;
    if (mode == KVI_MODE_PORT)
        return KVX_STATUS_PORT_HAS_VLANS;
    // Bound, but with a Mode that is neither a team's nor a port's: reported as a plain failure
    // with code 0.
    return failed(hr, 0);
}

// Sends a team request and gives the request's failure or the driver's status.
template <class Req> kvx_status request(uint32_t code, Req &rq) {
    // The status inside the request is looked at once the ioctl itself has succeeded. Req must
    // therefore have a status member, and zero means success at both levels.
    const kvx_status io = kvxl_kvi_ioctl(code, &rq);
    if (io != 0)
        return io;
    return rq.status;
}

// The driver's comparison of the members' settings: its mismatch status
// (with 1 in *hr) when they differ, 1 with the code in *hr when it failed.
kvx_status verifyTeamParams(plat_netcfg cfg, const kvi_guid_s *ports, uint32_t count, uint32_t *hr) {
    uint32_t mismatch = 0;
    // Three outcomes: 0 means the settings agree, 1 means they differ and mismatch holds the
    // status to return, and other values are failures of the comparison itself.
    const uint32_t v = kvi_inetcfg_verify_team_params(cfg, ports, count, &mismatch);
    if (v == 1) {
        *hr = 1;
        return mismatch;
    }
    return v != 0 ? failed(hr, v) : kvx_status{KVX_STATUS_OK};
}

// The session on an existing team, then the team's Mode.
kvx_status openTeamMode(Session &s, const kvi_guid_s *team, uint32_t &mode, uint32_t *hr) {
    // The session belongs to the caller, which goes on using s.cfg after this returns. A nonzero
    // status is a failure, here and in the other tests of this form.
    if (const kvx_status st = s.openOnTeam(team, hr))
        return st;
    return readDword(team, "Mode", mode, hr);
}

// Changes the driver's primary alone. Callers write the registry's "Primary" value themselves
// afterwards.
kvx_status sendPrimary(const kvi_guid_s *team, const kvi_guid_s &primary) {
    kvi_team_primary_req_s p;
    std::memset(&p, 0, sizeof p);
    p.team = *team;
    p.primary = primary;
    return request(KVI_IOCTL_TEAM_SET_PRIMARY, p);
}

// Clears q first, then the driver's answer lands in the same structure.
kvx_status sendTeamQuery(const kvi_guid_s *team, kvi_team_query_req_s &q) {
    std::memset(&q, 0, sizeof q);
    q.team = *team;
    return request(KVI_IOCTL_TEAM_QUERY, q);
}

// Returned by value, so the c_str() of the temporary stays valid until the call it is passed to
// has finished.
std::string idText(const kvi_guid_s &g) {
    char t[KVI_ID_TEXT_LEN + 1];
    kvi_guid_text(&g, t);
    return t;
}

} // namespace

extern "C" {

// Needs no session. A missing name and a failed lookup both give "not found", while a malformed
// name gets its own status.
kvx_status kvxl_team_get_id(const char *name, kvi_guid_s *team) {
    if (name == nullptr || name[0] == '\0')
        return KVX_STATUS_IM_TEAM_NOT_FOUND;
    if (!kvxl_kvi_validate_name(name))
        return KVX_STATUS_INVALID_TEAM_NAME;
    return kvi_reg_get_team_id(name, team) == 0 ? kvx_status{KVX_STATUS_OK} : KVX_STATUS_IM_TEAM_NOT_FOUND;
}

// All checks come before the one call that creates the team, so a refused request creates nothing.
// They run from cheap to costly: arguments, name, port identities, bindings, then the comparison
// of settings.
kvx_status kvxl_team_createEx(const char *name, uint32_t mode, struct kvxl_s *const *ports, uint32_t count,
                              uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    if (count > KVI_MAX_TEAM_PORTS)
        return KVX_STATUS_TEAM_PORTS_MAX;
    // A team without a name could never be looked up, listed or deleted.
    if (name == nullptr || name[0] == '\0' || nameRejected(name))
        return KVX_STATUS_INVALID_TEAM_NAME;
    Session s;
    if (const kvx_status st = s.openInstalled(hr))
        return st;
    int exists = 0;
    const uint32_t e = kvi_reg_is_team_exist(name, &exists);
    // FILE_NOT_FOUND is accepted: with nothing recorded to search, the name cannot be taken.
    if (e != 0 && e != PLAT_ERROR_FILE_NOT_FOUND)
        return failed(hr, KVI_HR_FROM_WIN32(e));
    if (exists)
        return KVX_STATUS_TEAM_EXISTS;
    std::vector<kvi_guid_s> ids(count);
    // Also rejects null handles, which the loops below rely on when they dereference ports[i].
    // ids[i] stays parallel to ports[i].
    for (uint32_t i = 0; i < count; ++i)
        if (ports[i] == nullptr || !kvi_guid_parse(ports[i]->guid, &ids[i]))
            return failed(hr, KVI_HR_NOT_FOUND);
    // Compares each pair once; three ports give (0,1), (0,2) and (1,2). Two handles with the same
    // adapter and ioc numbers share one physical port.
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j)
            if (ports[i]->adapter_num == ports[j]->adapter_num && ports[i]->ioc_num == ports[j]->ioc_num) {
                kvi_trace("VNICs from same port to form a TEAM\n");
                return KVX_STATUS_SAME_PHYSICAL_PORT;
            }
    for (uint32_t i = 0; i < count; ++i) {
        // Zero means bound here too.
        if (kvi_inetcfg_is_port_hyperv_bound(s.cfg, &ids[i]) == 0)
            return KVX_STATUS_IM_MS_HYPERV_ENABLED;
        if (ports[i]->pvid != 0)
            return KVX_STATUS_PVID_SET;
        if (const kvx_status st = portInUse(s.cfg, &ids[i], hr))
            return st;
    }
    if (const kvx_status st = verifyTeamParams(s.cfg, ids.data(), count, hr))
        return st;
    const uint32_t c = kvi_inetcfg_create_team(s.cfg, ids.data(), count, name, mode);
    // The creation code goes out unchanged, both in *hr and as the return value.
    if (c != 0) {
        *hr = c;
        return c;
    }
    kvi_trace("Team %s Created Successfully\n", name);
    // Passed 1 after a creation and 2 after a deletion, however many teams exist.
    kvi_reg_set_team_count(1);
    return KVX_STATUS_OK;
}

// Mode and members are read first because the removal calls need them. VLANs go before the team,
// and if removing them fails the team removal is not attempted.
kvx_status kvxl_team_delete(const kvi_guid_s *team, uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    Session s;
    uint32_t mode = 0;
    if (const kvx_status st = openTeamMode(s, team, mode, hr))
        return st;
    std::vector<kvi_guid_s> members;
    if (const kvx_status st = readMembers(team, members, hr))
        return st;
    if (const kvx_status st = kvi_inetcfg_delete_all_vlans_on_team(s.cfg, team, mode, hr))
        return st;
    const uint32_t d =
        kvi_inetcfg_delete_team(s.cfg, team, members.data(), static_cast<uint32_t>(members.size()), mode);
    if (d != 0)
        return failed(hr, d);
    kvi_reg_set_team_count(2);
    kvi_trace("Team Deleted successfully\n");
    return KVX_STATUS_OK;
}

kvx_status kvxl_team_add_port(const kvi_guid_s *team, const kvi_guid_s *port, uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    Session s;
    if (const kvx_status st = s.open(hr))
        return st;
    // Neither the team nor the new port may be bound to Hyper-V; separate statuses tell the caller
    // which one is.
    if (kvi_inetcfg_is_port_hyperv_bound(s.cfg, team) == 0)
        return KVX_STATUS_IM_MS_HYPERV_TEAM;
    if (kvi_inetcfg_is_port_hyperv_bound(s.cfg, port) == 0)
        return KVX_STATUS_IM_MS_HYPERV_ENABLED;
    if (const kvx_status st = kvi_inetcfg_validate_team(s.cfg, team))
        return st;
    std::vector<kvi_guid_s> members;
    if (const kvx_status st = readMembers(team, members, hr))
        return st;
    // Neither the new port nor a member may carry a port VLAN.
    std::vector<kvi_guid_s> all(1, *port);
    // The new port stands first, followed by the current members.
    all.insert(all.end(), members.begin(), members.end());
    if (const kvx_status st = kvi_inetcfg_verify_pvid(s.cfg, all.data(), static_cast<uint32_t>(all.size()), hr))
        return st;
    // Must come before portInUse, which cannot tell this team from another and would report a
    // member as belonging to a different team.
    if (memberIndex(members, port) >= 0)
        return KVX_STATUS_PORT_IN_TEAM;
    if (const kvx_status st = portInUse(s.cfg, port, hr))
        return st;
    // Checked before the port is added, so a team already at the limit is refused.
    if (members.size() >= KVI_MAX_TEAM_PORTS)
        return KVX_STATUS_TEAM_PORTS_MAX;
    if (!members.empty()) {
        // The first member stands for the team in the comparison. The test for an empty list
        // protects members[0].
        const kvi_guid_s pair[2] = {members[0], *port};
        if (const kvx_status st = verifyTeamParams(s.cfg, pair, 2, hr))
            return st;
    }
    char name[KVI_NAME_MAX + 2] = "";
    // The add call below takes the team's name as well as its GUID.
    if (kvi_reg_get_regsz_value(team, "TeamName", name, sizeof name) != 0)
        return failed(hr, 0);
    // KVI_MODE_ADD_PORT is passed where the removal calls pass the team's own mode.
    const uint32_t e = kvi_inetcfg_add_to_team(s.cfg, team, port, name, KVI_MODE_ADD_PORT);
    if (e != 0)
        return failed(hr, e);
    kvi_trace("Added port to the team\n");
    return KVX_STATUS_OK;
}

// Works in three stages: check that the port may leave, hand the primary role to another member if
// this port holds it, then remove the port. The removal takes one of two paths, depending on
// whether the port carries the team's interface.
kvx_status kvxl_team_rem_port(const kvi_guid_s *team, const kvi_guid_s *port, uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    Session s;
    uint32_t mode = 0;
    if (const kvx_status st = openTeamMode(s, team, mode, hr))
        return st;
    if (!isTeamMode(mode))
        return KVX_STATUS_INVALID_TEAM_NAME;
    std::vector<kvi_guid_s> members;
    if (const kvx_status st = readMembers(team, members, hr))
        return st;
    // Tested before membership, so a one-member team gives this status even for a port that is not
    // in it. An empty team falls through to "not in team".
    if (members.size() == 1)
        return KVX_STATUS_LAST_PORT_REMOVE;
    const int at = memberIndex(members, port);
    if (at < 0)
        return KVX_STATUS_PORT_NOT_IN_TEAM;
    // Asked before anything is changed; second_port decides the removal path further down.
    kvi_team_query_req_s q;
    if (const kvx_status st = sendTeamQuery(team, q))
        return st;
    // Other modes have no primary to hand over.
    if (mode == KVI_MODE_FAILOVER || mode == KVI_MODE_FAILBACK) {
        char primary[KVI_ID_TEXT_LEN + 2] = "";
        if (kvi_reg_get_regsz_value(team, "Primary", primary, sizeof primary) != 0)
            return failed(hr, 0);
        kvi_guid_s prim{};
        // A primary text that does not parse counts as not being this port, so no handover takes
        // place.
        if (kvi_guid_parse(primary, &prim) && kvi_guid_equal(&prim, port)) {
            // The member after the one leaving takes over, wrapping round.
            const kvi_guid_s &next = members[(static_cast<size_t>(at) + 1) % members.size()];
            // With three members, index 2 leaving gives (2 + 1) % 3 = 0. At least two members
            // remain at this point. The driver is told first, so its refusal leaves the registry
            // naming the old primary.
            if (const kvx_status st = sendPrimary(team, next))
                return st;
            if (kvi_reg_set_regsz_value(team, "Primary", idText(next).c_str()) != 0)
                return failed(hr, 0);
        }
    }
    if (kvi_guid_equal(&q.second_port, port)) {
        // The member that carries the team's interface: the driver needs the
        // members down while it moves the interface. They come up again
        // whatever the removal gave.
        const uint32_t n = static_cast<uint32_t>(members.size());
        // Takes the members down; the matching call with 4 below brings them back up.
        kvi_inetcfg_disable_enable_ports(s.cfg, members.data(), n, 5);
        // The result is held, not returned at once, so that the ports are enabled again first.
        const uint32_t e = kvi_inetcfg_remove_from_team(s.cfg, team, port, mode, KVI_SHARED_MEM_ACTION_REM_PORT_FROM_TEAM);
        if (e == 0)
            kvi_trace("Adapter[%s] is removed from the TEAM\n", idText(*port).c_str());
        kvi_inetcfg_disable_enable_ports(s.cfg, members.data(), n, 4);
        if (e != 0) {
            *hr = e;
            return e == KVI_HR_NOT_FOUND ? KVX_STATUS_PORT_NOT_IN_TEAM : kvx_status{KVX_STATUS_FAILED};
        }
        return KVX_STATUS_OK;
    }
    // A port that does not carry the interface is removed without taking the members down.
    const uint32_t e = kvi_inetcfg_remove_from_team(s.cfg, team, port, mode, KVI_SHARED_MEM_ACTION_REM_PORT_FROM_TEAM);
    if (e != 0)
        return failed(hr, e);
    kvi_trace("Successfully removed the port\n");
    return KVX_STATUS_OK;
}

// Merges three sources: the registry for members, mode and policy, the device state for the team's
// interface, and the driver for live data. The answer is built in r and copied at the end, so a
// failure after the null check leaves *out zeroed.
kvx_status kvxl_team_query(const kvi_guid_s *team, kvxl_team_query_s *out, uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    if (out == nullptr)
        return KVX_STATUS_EINVAL;
    std::memset(out, 0, sizeof *out);
    Session s;
    if (const kvx_status st = s.openOnTeam(team, hr))
        return st;
    kvxl_team_query_s r;
    std::memset(&r, 0, sizeof r);
    r.team = *team;
    uint32_t n = 0;
    uint32_t e = kvi_reg_get_team_info(team, r.ports, KVI_MAX_TEAM_PORTS, &n);
    if (e != 0)
        return failed(hr, KVI_HR_FROM_WIN32(e));
    r.port_count = static_cast<uint16_t>(n);
    uint32_t vlans = 0;
    if (const kvx_status st = readVlanCount(team, vlans, hr))
        return st;
    r.vlan_count = static_cast<uint16_t>(vlans);
    std::vector<kvi_vlan_rec_s> recs(vlans);
    uint32_t copied = 0;
    // copied, not vlans, is the number of records that may be read.
    e = kvi_reg_get_vlans(recs.data(), vlans, team, &copied);
    if (e != 0)
        return failed(hr, e);
    uint32_t state = 0;
    // The record with VLAN id 0 is the team's own interface. Failing to read its connection name
    // is traced and does not fail the query.
    for (uint32_t i = 0; i < copied; ++i)
        if (recs[i].vlan_id == 0) {
            if (!readConnName(&recs[i].instance, r.conn_name))
                kvi_trace("Connection name of the team interface not read\n");
            kvi_get_device_state(&recs[i].instance, &state);
            break;
        }
    kvi_team_query_req_s q;
    // Cleared here as well because a disabled interface skips sendTeamQuery, while the active port
    // and MAC are still taken from q below. They then come out as zeros.
    std::memset(&q, 0, sizeof q);
    if (state != KVI_DEVICE_DISABLED) {
        if (const kvx_status st = sendTeamQuery(team, q))
            return st;
        std::memcpy(&r.stats, q.stats, sizeof r.stats);
    } else {
        r.stats.link_state = 1; // a disabled interface is not asked
    }
    if (const kvx_status st = readDword(team, "Mode", r.mode, hr))
        return st;
    if (!isTeamMode(r.mode))
        return KVX_STATUS_IM_TEAM_NOT_FOUND;
    // Selects the union member: LACP settings for 802.3ad, the primary port for the other team
    // modes. Readers of the result must check r.mode in the same way.
    if (r.mode == KVI_MODE_8023AD) {
        e = kvi_reg_get_dword_value(team, "LacpRate", &r.u.lacp.lacp_rate);
        if (e == 0)
            e = kvi_reg_get_dword_value(team, "Xmit Policy", &r.u.lacp.xmit_policy);
        if (e != 0)
            return failed(hr, e);
    } else {
        char primary[KVI_ID_TEXT_LEN + 2] = "";
        if (kvi_reg_get_regsz_value(team, "Primary", primary, sizeof primary) != 0)
            return failed(hr, 0);
        kvi_guid_parse(primary, &r.u.primary);
        r.active = q.active_port;
    }
    std::memcpy(r.mac, q.mac, sizeof r.mac);
    *out = r;
    return KVX_STATUS_OK;
}

// Fills at most cap records. They are collected in recs and copied out once every MAC address has
// been fetched, so a failure leaves list untouched and *filled at 0.
kvx_status kvxl_team_list(kvxl_team_list_s *list, uint32_t cap, uint32_t *filled, uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    if (filled)
        *filled = 0;
    if (list == nullptr)
        return KVX_STATUS_FAILED;
    Session s;
    if (const kvx_status st = s.openInstalled(hr))
        return st;
    uint32_t count = 0;
    kvi_reg_get_team_count(&count);
    if (count == 0)
        return KVX_STATUS_OK;
    // A shorter array is not an error: five teams with cap 2 give two records. kvxl_team_count
    // tells how much room is needed.
    if (count > cap)
        count = cap;
    std::vector<kvxl_team_list_s> recs(count);
    uint32_t n = 0;
    const uint32_t e = kvi_reg_get_team_list(recs.data(), count, &n);
    if (e == PLAT_ERROR_NOT_ENOUGH_MEMORY) {
        *hr = KVI_HR_NO_MEMORY;
        return KVX_STATUS_ENOMEM;
    }
    if (e != 0)
        return failed(hr, KVI_HR_FROM_WIN32(e));
    for (uint32_t i = 0; i < n; ++i) {
        char name[100];
        kvi_from_utf16(recs[i].name, 98, name, sizeof name);
        kvi_team_mac_req_s m;
        std::memset(&m, 0, sizeof m);
        // The MAC request is keyed by GUID, so the team's name is looked up first.
        kvi_reg_get_team_id(name, &m.team);
        if (const kvx_status st = request(KVI_IOCTL_TEAM_GET_MAC, m))
            return st;
        std::memcpy(recs[i].mac, m.mac, sizeof m.mac);
    }
    for (uint32_t i = 0; i < n; ++i)
        list[i] = recs[i];
    if (filled)
        *filled = n;
    return KVX_STATUS_OK;
}

kvx_status kvxl_team_count(uint32_t *count, uint32_t *hr) {
    *hr = 0;
    *count = 0;
    // Both outputs are zeroed above, so a failed open still leaves a defined count of 0.
    Session s;
    if (const kvx_status st = s.openInstalled(hr))
        return st;
    kvi_reg_get_team_count(count);
    return KVX_STATUS_OK;
}

// Renames the VLAN and port display names first and the registry's "TeamName" last.
kvx_status kvxl_team_set_name(const kvi_guid_s *team, const char *name, uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    if (name == nullptr || nameRejected(name))
        return KVX_STATUS_INVALID_TEAM_NAME;
    Session s;
    if (const kvx_status st = s.openOnTeam(team, hr))
        return st;
    char current[KVI_NAME_MAX + 2] = "";
    if (kvi_reg_get_regsz_value(team, "TeamName", current, sizeof current) != 0)
        return failed(hr, 0);
    // Must come before the lookup, which would find the team's own name and report it as taken.
    // The comparison is case-sensitive.
    if (std::strcmp(current, name) == 0) {
        kvi_trace("Same TEAM name\n");
        return KVX_STATUS_OK;
    }
    int exists = 0;
    const uint32_t e = kvi_reg_is_team_exist(name, &exists);
    // Unlike in kvxl_team_createEx, FILE_NOT_FOUND is a failure here, since the team being renamed
    // is itself recorded.
    if (e != 0)
        return failed(hr, KVI_HR_FROM_WIN32(e));
    if (exists)
        return KVX_STATUS_TEAM_EXISTS;
    uint32_t w = kvi_inetcfg_change_vlan_display_name(s.cfg, team, name);
    if (w != 0)
        return failed(hr, w);
    w = kvi_inetcfg_change_port_display_name(s.cfg, team, name);
    if (w != 0)
        return failed(hr, w);
    // Written last: if a display name change fails, the old name is still stored, and a retry is
    // not cut short by the same-name test.
    w = kvi_reg_set_regsz_value(team, "TeamName", name);
    if (w != 0)
        return failed(hr, KVI_HR_FROM_WIN32(w));
    kvi_trace("Team Name %s changed to %s\n", current, name);
    return KVX_STATUS_OK;
}

kvx_status kvxl_team_set_primary(const kvi_guid_s *team, const kvi_guid_s *port, uint32_t *hr) {
    *hr = 0;
    Session s;
    uint32_t mode = 0;
    if (const kvx_status st = openTeamMode(s, team, mode, hr))
        return st;
    // These are the modes in which kvxl_team_rem_port hands a primary over.
    if (mode != KVI_MODE_FAILOVER && mode != KVI_MODE_FAILBACK)
        return KVX_STATUS_TEAM_MODE_SETTING;
    std::vector<kvi_guid_s> members;
    if (const kvx_status st = readMembers(team, members, hr))
        return st;
    if (memberIndex(members, port) < 0)
        return KVX_STATUS_PORT_NOT_IN_TEAM;
    // Driver first, registry second: a primary the driver refuses is never stored.
    if (const kvx_status st = sendPrimary(team, *port))
        return st;
    // Stored as text; kvxl_team_query and kvxl_team_rem_port parse it back from this value.
    const uint32_t w = kvi_reg_set_regsz_value(team, "Primary", idText(*port).c_str());
    if (w != 0)
        return failed(hr, KVI_HR_FROM_WIN32(w));
    kvi_trace("Team Primary changed\n");
    return KVX_STATUS_OK;
}

kvx_status kvxl_team_set_xmit_policy(const kvi_guid_s *team, uint32_t policy, uint32_t *hr) {
    *hr = 0;
    Session s;
    uint32_t mode = 0;
    if (const kvx_status st = openTeamMode(s, team, mode, hr))
        return st;
    // The policy applies to 802.3ad teams, the mode for which kvxl_team_query reads it back.
    if (mode != KVI_MODE_8023AD)
        return KVX_STATUS_TEAM_MODE_SETTING;
    kvi_team_xmit_req_s x;
    std::memset(&x, 0, sizeof x);
    x.team = *team;
    // The value is not range-checked here; the driver's status decides whether it is accepted.
    x.policy = policy;
    if (const kvx_status st = request(KVI_IOCTL_TEAM_SET_XMIT_POLICY, x))
        return st;
    // Reached once the driver has taken the policy, so the registry does not record a refused one.
    const uint32_t w = kvi_reg_set_dword_value(team, "Xmit Policy", policy);
    if (w != 0)
        return failed(hr, KVI_HR_FROM_WIN32(w));
    kvi_trace("Team Xmit Policy changed\n");
    return KVX_STATUS_OK;
}

kvx_status kvxl_team_get_stats(const kvi_guid_s *team, kvxl_kvi_stats_s *stats, uint32_t *hr) {
    *hr = 0;
    if (stats == nullptr)
        return KVX_STATUS_EINVAL;
    // Cleared before the session opens, so a caller that gets a failure from opening it sees
    // zeros.
    std::memset(stats, 0, sizeof *stats);
    Session s;
    if (const kvx_status st = s.openOnTeam(team, hr))
        return st;
    // Fills the caller's structure directly. hr is not passed on, so a failure here shows in the
    // return value while *hr keeps what opening the session left.
    return readInterfaceStats(KVI_IOCTL_TEAM_STATS, team, 0, *stats);
}

} // extern "C"
