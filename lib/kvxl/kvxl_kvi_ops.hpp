// The frame shared by the VLAN and team operations: one configuration
// session under the network configuration write lock, released on every
// path.
#pragma once

#include <cstring>
#include <vector>

#include "kvxl_kvi_inetcfg.h"

namespace kvxl::kvi {


// One configuration session with the write lock.
class Session {
public:
    Session() = default;
    ~Session() {
        if (cfg)
            kvi_inetcfg_release(cfg, 1);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // 0, 141 (another client holds the lock) or 142, with the code in *hr.
    kvx_status open(uint32_t *hr) {
        char *holder = nullptr;
        const uint32_t rc = kvi_inetcfg_acquire(1, KVI_CLIENT_DESCRIPTION, &cfg, &holder);
        if (rc == 0)
            return KVX_STATUS_OK;
        *hr = rc;
        cfg = nullptr;
        const bool named = holder != nullptr && holder[0] != '\0';
        if (named)
            kvi_trace("INetCfg write lock held by %s\n", holder);
        plat_com_free(holder);
        return rc == KVI_NETCFG_E_NO_WRITE_LOCK && named ? KVX_STATUS_NET_LOCK_FAILED : KVX_STATUS_NET_HANDLE_FAILED;
    }

    // open(), then 127 when the intermediate driver is not installed.
    kvx_status openInstalled(uint32_t *hr) {
        if (const kvx_status st = open(hr))
            return st;
        return kvi_inetcfg_is_kvi_driver_installed(cfg) != 0 ? KVX_STATUS_IM_NOT_INSTALLED : kvx_status{KVX_STATUS_OK};
    }

    // open(), then the team checks of kvi_inetcfg_validate_team.
    kvx_status openOnTeam(const kvi_guid_s *team, uint32_t *hr) {
        if (const kvx_status st = open(hr))
            return st;
        return kvi_inetcfg_validate_team(cfg, team);
    }

    plat_netcfg cfg = nullptr;
};

// A port or team whose KviList entry was found.
struct Parent {
    bool team = false;
    uint32_t mode = KVI_MODE_PORT;
    std::vector<kvi_guid_s> members;
};

bool reservedName(const char *name);
// A VLAN or team name the user may not give: malformed, or one the driver
// keeps for its own interfaces.
inline bool nameRejected(const char *name) { return !kvxl_kvi_validate_name(name) || reservedName(name); }

inline bool isTeamMode(uint32_t mode) { return mode >= KVI_MODE_FAILOVER && mode <= KVI_MODE_8023AD; }

// Fails an operation step with its code in *hr.
inline kvx_status failed(uint32_t *hr, uint32_t code) {
    *hr = code;
    return KVX_STATUS_FAILED;
}

// A DWORD value of a port's or team's entry; 1 with the code in *hr.
inline kvx_status readDword(const kvi_guid_s *id, const char *name, uint32_t &value, uint32_t *hr) {
    const uint32_t e = kvi_reg_get_dword_value(id, name, &value);
    return e != 0 ? failed(hr, e) : kvx_status{KVX_STATUS_OK};
}

// The number of VLAN records of a port or team; 1 with the code in *hr,
// also for a count past the bound.
inline kvx_status readVlanCount(const kvi_guid_s *id, uint32_t &count, uint32_t *hr) {
    const uint32_t e = kvi_reg_get_vlan_count(id, &count);
    return e != 0 ? failed(hr, e) : kvx_status{KVX_STATUS_OK};
}

// The members of a team in "PortList" order; 1 with the code in *hr.
inline kvx_status readMembers(const kvi_guid_s *team, std::vector<kvi_guid_s> &members, uint32_t *hr) {
    members.assign(KVI_MAX_TEAM_PORTS, kvi_guid_s{});
    uint32_t n = 0;
    const uint32_t e = kvi_reg_get_team_info(team, members.data(), KVI_MAX_TEAM_PORTS, &n);
    if (e != 0)
        return failed(hr, KVI_HR_FROM_WIN32(e));
    members.resize(n);
    return KVX_STATUS_OK;
}

// The connection name of a VLAN interface into out (65 UTF-16 units, empty
// when it cannot be read); false when it could not be read.
inline bool readConnName(const kvi_guid_s *instance, uint16_t *out) {
    char conn[65] = "";
    const bool read = kvi_reg_get_vlan_ifname(instance, "Name", conn, sizeof conn) == 0;
    kvi_to_utf16(conn, out, 65);
    return read;
}

// The counters of the interface of a VLAN (VLAN 0 of a team is the team's
// own interface) from the driver: the request's failure or the driver's
// status; out is written only when both are 0.
inline kvx_status readInterfaceStats(uint32_t code, const kvi_guid_s *parent, uint16_t vlan, kvxl_kvi_stats_s &out) {
    kvi_vlan_stats_req_s rq;
    std::memset(&rq, 0, sizeof rq);
    rq.vlan_id = vlan;
    rq.parent = *parent;
    const kvx_status io = kvxl_kvi_ioctl(code, &rq);
    if (io != 0)
        return io;
    if (rq.status != 0)
        return rq.status;
    out.tx_packets = rq.tx_packets;
    out.rx_packets = rq.rx_packets;
    out.tx_errors = rq.tx_errors;
    out.rx_errors = rq.rx_errors;
    out.duration = rq.duration;
    out.link_state = rq.link_state;
    return KVX_STATUS_OK;
}

} // namespace kvxl::kvi
