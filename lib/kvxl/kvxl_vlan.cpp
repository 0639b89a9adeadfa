// VLAN operations on a port or team.
#include "kvxl_vlan.h"

#include <cstring>
#include <vector>

#include "kvxl_kvi_ops.hpp"

using namespace kvxl::kvi;

namespace kvxl::kvi {

bool reservedName(const char *name) {
    uint16_t u[32];
    kvi_to_utf16(name, u, 32);
    char back[40];
    kvi_from_utf16(u, 32, back, sizeof back);
    return std::strcmp(back, "PORT VLAN") == 0 || std::strcmp(back, "PASSTHRU VLAN") == 0;
}

} // namespace kvxl::kvi

namespace {

enum class Lookup { Strict, Lenient }; // remove, rename, query / count, list

// The entry of the parent id, or why there is none. With Lenient, an
// absent entry gives 0 and *found false.
kvx_status lookupEntry(plat_netcfg cfg, const kvi_guid_s *id, Lookup how, bool readCount, Parent &p, bool &found,
                       uint32_t &vmpCnt, uint32_t *hr) {
    found = false;
    if (kvi_inetcfg_is_kvi_driver_installed(cfg) != 0)
        return KVX_STATUS_IM_NOT_INSTALLED;
    int exists = 0;
    const uint32_t rc = kvi_reg_is_kvi_exist(id, &exists);
    if (rc == PLAT_ERROR_FILE_NOT_FOUND)
        return how == Lookup::Strict ? KVX_STATUS_IM_NO_VLAN : kvx_status{KVX_STATUS_OK};
    if (rc != 0)
        return failed(hr, KVI_HR_FROM_WIN32(rc));
    if (!exists) {
        if (kvi_inetcfg_is_physical_port(cfg, id) == 0 && kvi_inetcfg_is_port_bound(cfg, id) == 0)
            return KVX_STATUS_PORT_IN_TEAM;
        return how == Lookup::Strict ? KVX_STATUS_IM_NO_VLAN : kvx_status{KVX_STATUS_OK};
    }
    if (readCount) {
        const uint32_t e = kvi_reg_get_dword_value(id, "VmpCnt", &vmpCnt);
        if (e != 0)
            return failed(hr, e);
    }
    uint32_t e = kvi_reg_get_dword_value(id, "Mode", &p.mode);
    if (e != 0)
        return failed(hr, e);
    p.team = p.mode >= KVI_MODE_FAILOVER && p.mode <= KVI_MODE_8023AD;
    if (p.team) {
        p.members.assign(KVI_MAX_TEAM_PORTS, kvi_guid_s{});
        uint32_t n = 0;
        e = kvi_reg_get_team_info(id, p.members.data(), KVI_MAX_TEAM_PORTS, &n);
        if (e != 0)
            return failed(hr, KVI_HR_FROM_WIN32(e));
        p.members.resize(n);
    } else {
        p.mode = KVI_MODE_PORT;
        p.members.assign(1, *id);
    }
    found = true;
    return KVX_STATUS_OK;
}

kvx_status checkPvid(plat_netcfg cfg, const Parent &p, uint32_t *hr) {
    return kvi_inetcfg_verify_pvid(cfg, p.members.data(), static_cast<uint32_t>(p.members.size()), hr);
}

// The VLAN records of an entry sized from VmpCnt; 1 with the code in *hr.
kvx_status readRecords(const kvi_guid_s *id, uint32_t count, std::vector<kvi_vlan_rec_s> &recs, uint32_t *hr) {
    recs.assign(count, kvi_vlan_rec_s{});
    uint32_t n = 0;
    const uint32_t e = kvi_reg_get_vlans(recs.data(), count, id, &n);
    if (e != 0)
        return failed(hr, e);
    recs.resize(n);
    return KVX_STATUS_OK;
}

bool nameRejected(const char *name) { return !kvxl_kvi_validate_name(name) || reservedName(name); }

} // namespace

extern "C" {

kvx_status kvxl_vlan_add(const kvi_guid_s *parent, uint16_t vlan, const char *name, uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    const bool named = name != nullptr && name[0] != '\0';
    if (named && nameRejected(name))
        return KVX_STATUS_RESERVED_VLAN_NAME;
    Session s;
    if (const kvx_status st = s.open(hr))
        return st;
    int bound = 0, physical = 0, teamExists = 0, vlanExists = 0;
    kvx_status st = kvi_inetcfg_validate_vlan(s.cfg, parent, vlan, &bound, &physical, &teamExists, &vlanExists, hr);
    if (st != 0)
        return st;
    if (vlanExists)
        return !physical && vlan == 0 ? KVX_STATUS_INVALID_VLAN_ID : KVX_STATUS_VLAN_EXISTS;
    Parent p;
    if (physical) {
        p.members.assign(1, *parent);
    } else {
        uint32_t e = kvi_reg_get_dword_value(parent, "Mode", &p.mode);
        if (e == KVI_HR_NOT_FOUND)
            return KVX_STATUS_PORT_IN_TEAM;
        if (e != 0)
            return failed(hr, e);
        p.team = true;
        p.members.assign(KVI_MAX_TEAM_PORTS, kvi_guid_s{});
        uint32_t n = 0;
        e = kvi_reg_get_team_info(parent, p.members.data(), KVI_MAX_TEAM_PORTS, &n);
        if (e != 0)
            return failed(hr, KVI_HR_FROM_WIN32(e));
        p.members.resize(n);
    }
    st = checkPvid(s.cfg, p, hr);
    if (st != 0)
        return st;
    if (physical && bound) {
        const uint32_t e = kvi_reg_get_dword_value(parent, "Mode", &p.mode);
        if (e == KVI_HR_NOT_FOUND)
            return KVX_STATUS_PORT_IN_TEAM; // bound without an entry: a team member
        if (e != 0)
            return failed(hr, e);
        if (p.mode >= KVI_MODE_FAILOVER && p.mode <= KVI_MODE_8023AD)
            return KVX_STATUS_PORT_IN_TEAM;
    }
    int bind = 1;
    if (bound || teamExists) {
        uint32_t count = 0;
        const uint32_t e = kvi_reg_get_dword_value(parent, "VmpCnt", &count);
        if (e != 0)
            return failed(hr, e);
        if (count >= KVI_MAX_VLANS)
            return KVX_STATUS_VLANS_PER_PORT_MAX;
        bind = 0;
    }
    const uint32_t e = kvi_inetcfg_create_vlan(s.cfg, parent, vlan, named ? name : "", bind,
                                               physical ? uint32_t{KVI_MODE_PORT} : p.mode);
    if (e != 0)
        return failed(hr, e);
    kvi_trace("VLAN %d created successfully\n", vlan);
    return KVX_STATUS_OK;
}

kvx_status kvxl_vlan_remove(const kvi_guid_s *parent, uint16_t vlan, uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    Session s;
    if (const kvx_status st = s.open(hr))
        return st;
    Parent p;
    bool found = false;
    uint32_t count = 0;
    kvx_status st = lookupEntry(s.cfg, parent, Lookup::Strict, false, p, found, count, hr);
    if (st != 0)
        return st;
    if (p.team && vlan == 0)
        return KVX_STATUS_TEAM_RESERVED_VLAN;
    st = checkPvid(s.cfg, p, hr);
    if (st != 0)
        return st;
    int exists = 0;
    const uint32_t e = kvi_reg_is_vlan_exist(parent, vlan, &exists);
    if (e == KVI_HR_NOT_FOUND)
        return KVX_STATUS_IM_VLAN_NOT_FOUND;
    if (e != 0)
        return failed(hr, e);
    if (!exists)
        return KVX_STATUS_IM_VLAN_NOT_FOUND;
    const uint32_t d = kvi_inetcfg_delete_vlan(s.cfg, parent, vlan, p.mode);
    if (d == KVI_HR_HYPERV) {
        *hr = d;
        return KVX_STATUS_IM_MS_HYPERV_ENABLED;
    }
    if (d != 0)
        return failed(hr, d);
    return KVX_STATUS_OK;
}

kvx_status kvxl_vlan_set_name(const kvi_guid_s *parent, uint16_t vlan, const char *name, uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    if (vlan == 0)
        return KVX_STATUS_PASSTHRU_VLAN_EDIT;
    if (nameRejected(name))
        return KVX_STATUS_RESERVED_VLAN_NAME;
    Session s;
    if (const kvx_status st = s.open(hr))
        return st;
    Parent p;
    bool found = false;
    uint32_t count = 0;
    kvx_status st = lookupEntry(s.cfg, parent, Lookup::Strict, false, p, found, count, hr);
    if (st != 0)
        return st;
    st = checkPvid(s.cfg, p, hr);
    if (st != 0)
        return st;
    const uint32_t e = kvi_reg_get_dword_value(parent, "VmpCnt", &count);
    if (e != 0)
        return failed(hr, e);
    if (count == 0)
        return KVX_STATUS_IM_NO_VLAN;
    std::vector<kvi_vlan_rec_s> recs;
    st = readRecords(parent, count, recs, hr);
    if (st != 0)
        return st;
    for (auto &r : recs) {
        if (r.vlan_id != vlan)
            continue;
        char current[40];
        kvi_from_utf16(r.name, 33, current, sizeof current);
        if (std::strcmp(current, name) == 0)
            return KVX_STATUS_OK;
        std::memset(r.name, 0, sizeof r.name);
        kvi_to_utf16(name, r.name, 32);
        uint32_t w = kvi_reg_Set_Vlans(recs.data(), parent, static_cast<uint32_t>(recs.size()));
        if (w != 0)
            return failed(hr, w);
        w = kvi_inetcfg_setdisplay_name(s.cfg, parent, &r.instance, vlan, name, p.team ? 0 : 1);
        if (w != 0)
            return failed(hr, w);
        kvi_trace("VLAN name modified successfully\n");
        return KVX_STATUS_OK;
    }
    return KVX_STATUS_OK; // an unknown VLAN id changes nothing
}

kvx_status kvxl_vlan_count(const kvi_guid_s *parent, uint32_t *count, uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    *count = 0;
    Session s;
    if (const kvx_status st = s.open(hr))
        return st;
    Parent p;
    bool found = false;
    uint32_t vmpCnt = 0;
    const kvx_status st = lookupEntry(s.cfg, parent, Lookup::Lenient, true, p, found, vmpCnt, hr);
    if (st != 0 || !found)
        return st;
    uint32_t extra = 0;
    if (p.team) {
        uint32_t ignored = 0;
        if (checkPvid(s.cfg, p, &ignored) == KVX_STATUS_PVID_SET)
            return KVX_STATUS_PVID_SET;
    } else {
        uint32_t pvid = 0;
        int set = 0;
        if (kvi_get_port_pvid(parent, &pvid, &set) == 0 && set)
            extra = 1; // the port VLAN entry
    }
    *count = vmpCnt + extra;
    return KVX_STATUS_OK;
}

kvx_status kvxl_vlan_list(const kvi_guid_s *parent, kvi_vlan_rec_s *list, uint32_t cap, uint32_t *copied,
                          uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    if (copied)
        *copied = 0;
    if (list == nullptr)
        return KVX_STATUS_FAILED;
    Session s;
    if (const kvx_status st = s.open(hr))
        return st;
    Parent p;
    bool found = false;
    uint32_t vmpCnt = 0;
    kvx_status st = lookupEntry(s.cfg, parent, Lookup::Lenient, false, p, found, vmpCnt, hr);
    if (st != 0 || !found)
        return st;
    uint32_t pvid = 0;
    int hasPvid = 0;
    if (p.team) {
        uint32_t ignored = 0;
        if (checkPvid(s.cfg, p, &ignored) == KVX_STATUS_PVID_SET)
            return KVX_STATUS_PVID_SET;
    } else {
        const uint32_t e = kvi_get_port_pvid(parent, &pvid, &hasPvid);
        if (e != 0)
            return failed(hr, KVI_HR_FROM_WIN32(e));
    }
    const uint32_t e = kvi_reg_get_dword_value(parent, "VmpCnt", &vmpCnt);
    if (e != 0)
        return failed(hr, e);
    uint32_t n = 0;
    if (vmpCnt > 0) {
        std::vector<kvi_vlan_rec_s> recs;
        st = readRecords(parent, vmpCnt, recs, hr);
        if (st != 0)
            return st;
        for (auto &r : recs) {
            const uint32_t d = kvi_get_device_state(&r.instance, &r.state);
            if (d != 0)
                return failed(hr, KVI_HR_FROM_WIN32(d));
        }
        // The count can change between count and list: copy what fits.
        for (const auto &r : recs)
            if (n < cap)
                list[n++] = r;
    }
    if (hasPvid && n < cap) {
        kvi_vlan_rec_s &r = list[n++];
        std::memset(&r, 0, sizeof r);
        r.vlan_id = static_cast<uint16_t>(pvid);
        kvi_to_utf16("PORT VLAN", r.name, 33);
        if (vmpCnt > 0)
            r.state = 2;
    }
    if (copied)
        *copied = n;
    kvi_trace("VLAN List operation succeeded\n");
    return KVX_STATUS_OK;
}

kvx_status kvxl_vlan_query(const kvi_guid_s *parent, uint16_t vlan, kvxl_vlan_attr_s *attr, uint32_t *hr) {
    kvi_trace("--> %s()\n", __func__);
    *hr = 0;
    if (vlan > KVI_VLAN_ID_MAX)
        return KVX_STATUS_INVALID_VLAN_ID;
    std::memset(&attr->stats, 0, sizeof attr->stats);
    Session s;
    if (const kvx_status st = s.open(hr))
        return st;
    Parent p;
    bool found = false;
    uint32_t count = 0;
    kvx_status st = lookupEntry(s.cfg, parent, Lookup::Strict, false, p, found, count, hr);
    if (st != 0)
        return st;
    uint32_t ignored = 0;
    if (checkPvid(s.cfg, p, &ignored) == KVX_STATUS_PVID_SET)
        return KVX_STATUS_PVID_SET;
    const uint32_t e = kvi_reg_get_dword_value(parent, "VmpCnt", &count);
    if (e != 0)
        return failed(hr, e);
    if (count == 0)
        return KVX_STATUS_IM_NO_VLAN;
    std::vector<kvi_vlan_rec_s> recs;
    st = readRecords(parent, count, recs, hr);
    if (st != 0)
        return st;
    const kvi_vlan_rec_s *rec = nullptr;
    for (const auto &r : recs)
        if (r.vlan_id == vlan)
            rec = &r;
    if (rec == nullptr)
        return KVX_STATUS_IM_VLAN_NOT_FOUND;
    attr->parent = *parent;
    attr->instance = rec->instance;
    attr->vlan_id = rec->vlan_id;
    std::memcpy(attr->name, rec->name, sizeof attr->name);
    char conn[65] = "";
    if (kvi_reg_get_vlan_ifname(&rec->instance, "Name", conn, sizeof conn) != 0)
        kvi_trace("Connection name of VLAN %d not read\n", vlan);
    kvi_to_utf16(conn, attr->conn_name, 65);
    if (kvi_get_device_state(&rec->instance, &attr->state) != 0)
        kvi_trace("Device state of VLAN %d not read\n", vlan);
    if (attr->state == KVI_DEVICE_DISABLED) {
        attr->stats.link_state = 1; // a disabled interface is not asked
        return KVX_STATUS_OK;
    }
    kvi_vlan_stats_req_s rq;
    std::memset(&rq, 0, sizeof rq);
    rq.vlan_id = vlan;
    rq.parent = *parent;
    const kvx_status io = kvxl_kvi_ioctl(KVI_IOCTL_VLAN_STATS, &rq);
    if (io != 0)
        return io;
    if (rq.status != 0)
        return rq.status;
    attr->stats.tx_packets = rq.tx_packets;
    attr->stats.rx_packets = rq.rx_packets;
    attr->stats.tx_errors = rq.tx_errors;
    attr->stats.rx_errors = rq.rx_errors;
    attr->stats.duration = rq.duration;
    attr->stats.link_state = rq.link_state;
    return KVX_STATUS_OK;
}

} // extern "C"
