// VLAN operations on a port or team.
#include "kvxl_vlan.h"

#include <cstring>
#include <vector>

#include "kvxl_kvi_ops.hpp"

using namespace kvxl::kvi;

namespace kvxl::kvi {

// Adds, removes, renames, counts, lists and describes the VLANs of a port or team. Each operation
// opens a network configuration session, works out whether the parent is a port or a team and who
// its members are, and checks those members for a port VLAN before it goes on to the VLAN records.
// All but the add do the first two steps through Entry, whose session then serves the later calls.
// Changes insist that the port VLAN check succeeds, while the reading calls tolerate a member that
// cannot be read. A general failure leaves its code in *hr.
bool reservedName(const char *name) {
    uint16_t u[32];
    // The name is compared after conversion into the same 32 UTF-16 units the rename writes, so
    // the test sees what would be recorded. The match is exact, including case.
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
    // Cleared first, because a lenient lookup can return OK without an entry; p must not be used
    // unless found is true.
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
        // Both calls answer 0 for yes. A bound physical port without an entry belongs to a team,
        // and this is reported in lenient lookups too, ahead of the plain "no entry" result.
        if (kvi_inetcfg_is_physical_port(cfg, id) == 0 && kvi_inetcfg_is_port_bound(cfg, id) == 0)
            return KVX_STATUS_PORT_IN_TEAM;
        return how == Lookup::Strict ? KVX_STATUS_IM_NO_VLAN : kvx_status{KVX_STATUS_OK};
    }
    if (readCount) {
        if (const kvx_status st = readVlanCount(id, vmpCnt, hr))
            return st;
    }
    if (const kvx_status st = readDword(id, "Mode", p.mode, hr))
        return st;
    p.team = isTeamMode(p.mode);
    if (p.team) {
        if (const kvx_status st = readMembers(id, p.members, hr))
            return st;
    } else {
        // A port is made to look like a team of one, so the port VLAN check can run over p.members
        // without telling the two apart.
        p.mode = KVI_MODE_PORT;
        p.members.assign(1, *id);
    }
    found = true;
    return KVX_STATUS_OK;
}

// A port or team entry looked up under a session of its own.
struct Entry {
    // The session is a member so that s.cfg stays usable for the calls an operation makes after
    // open().
    Session s;
    Parent p;
    bool found = false;
    uint32_t vmpCnt = 0;

    // The session's failure or lookupEntry's.
    kvx_status open(const kvi_guid_s *id, Lookup how, bool readCount, uint32_t *hr) {
        // The session has to come first, since lookupEntry needs its cfg.
        if (const kvx_status st = s.open(hr))
            return st;
        return lookupEntry(s.cfg, id, how, readCount, p, found, vmpCnt, hr);
    }
};

// Returns the raw status, so the add, remove and rename stop on any failure here, not only on a
// port VLAN. Readers go through pvidSet instead.
kvx_status checkPvid(plat_netcfg cfg, const Parent &p, uint32_t *hr) {
    return kvi_inetcfg_verify_pvid(cfg, p.members.data(), static_cast<uint32_t>(p.members.size()), hr);
}

// Whether a member carries a port VLAN; a member that cannot be read counts
// as not carrying one.
bool pvidSet(plat_netcfg cfg, const Parent &p) {
    // The code goes to a local so that a tolerated failure does not leave a value in the caller's
    // *hr.
    uint32_t ignored = 0;
    return checkPvid(cfg, p, &ignored) == KVX_STATUS_PVID_SET;
}

// The Mode of a port's or team's entry. A bound port without an entry is a
// team member (150).
kvx_status entryMode(const kvi_guid_s *id, uint32_t &mode, uint32_t *hr) {
    const uint32_t e = kvi_reg_get_dword_value(id, "Mode", &mode);
    if (e == KVI_HR_NOT_FOUND)
        return KVX_STATUS_PORT_IN_TEAM;
    return e != 0 ? failed(hr, e) : kvx_status{KVX_STATUS_OK};
}

// The VLAN records of an entry sized from VmpCnt; 1 with the code in *hr.
kvx_status readRecords(const kvi_guid_s *id, uint32_t count, std::vector<kvi_vlan_rec_s> &recs, uint32_t *hr) {
    recs.assign(count, kvi_vlan_rec_s{});
    uint32_t n = 0;
    const uint32_t e = kvi_reg_get_vlans(recs.data(), count, id, &n);
    if (e != 0)
        return failed(hr, e);
    // The count and the table are read separately, so the vector is cut to the number of records
    // actually delivered.
    recs.resize(n);
    return KVX_STATUS_OK;
}

// The VLAN records of an entry that has some: 135 when VmpCnt is 0.
kvx_status readExistingRecords(const kvi_guid_s *id, std::vector<kvi_vlan_rec_s> &recs, uint32_t *hr) {
    uint32_t count = 0;
    if (const kvx_status st = readVlanCount(id, count, hr))
        return st;
    // The list does not use this helper, because there an entry without VLANs is an empty result
    // and not an error.
    if (count == 0)
        return KVX_STATUS_IM_NO_VLAN;
    return readRecords(id, count, recs, hr);
}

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
    // The four flags steer the rest of the add: physical tells a port from a team, and bound and
    // teamExists tell whether there is already an entry with VLANs to count.
    kvx_status st = kvi_inetcfg_validate_vlan(s.cfg, parent, vlan, &bound, &physical, &teamExists, &vlanExists, hr);
    if (st != 0)
        return st;
    // VLAN 0 already present on a team gives KVX_STATUS_INVALID_VLAN_ID; VLAN 0 on a port, or VLAN
    // 5 on either, gives KVX_STATUS_VLAN_EXISTS.
    if (vlanExists)
        return !physical && vlan == 0 ? KVX_STATUS_INVALID_VLAN_ID : KVX_STATUS_VLAN_EXISTS;
    Parent p;
    if (physical) {
        p.members.assign(1, *parent);
    } else {
        st = entryMode(parent, p.mode, hr);
        if (st != 0)
            return st;
        p.team = true;
        st = readMembers(parent, p.members, hr);
        if (st != 0)
            return st;
    }
    st = checkPvid(s.cfg, p, hr);
    if (st != 0)
        return st;
    // Only a bound port has its mode read. A team mode in its entry, or no entry at all, means
    // that a team owns the port, and VLANs then belong on the team.
    if (physical && bound) {
        st = entryMode(parent, p.mode, hr);
        if (st != 0)
            return st;
        if (isTeamMode(p.mode))
            return KVX_STATUS_PORT_IN_TEAM;
    }
    // Binding is requested only when the parent is neither a bound port nor an existing team.
    // Otherwise the entry's count is checked first: at KVI_MAX_VLANS the add is refused, one below
    // it still passes.
    int bind = 1;
    if (bound || teamExists) {
        uint32_t count = 0;
        st = readVlanCount(parent, count, hr);
        if (st != 0)
            return st;
        if (count >= KVI_MAX_VLANS)
            return KVX_STATUS_VLANS_PER_PORT_MAX;
        bind = 0;
    }
    // A port passes the fixed port mode because p.mode was never read if the port is unbound.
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
    Entry en;
    kvx_status st = en.open(parent, Lookup::Strict, false, hr);
    if (st != 0)
        return st;
    // VLAN 0 cannot be removed from a team, but it can from a port.
    if (en.p.team && vlan == 0)
        return KVX_STATUS_TEAM_RESERVED_VLAN;
    st = checkPvid(en.s.cfg, en.p, hr);
    if (st != 0)
        return st;
    int exists = 0;
    const uint32_t e = kvi_reg_is_vlan_exist(parent, vlan, &exists);
    // An absent VLAN shows up either as this code or as a cleared exists flag; both give the same
    // status and leave *hr at 0.
    if (e == KVI_HR_NOT_FOUND)
        return KVX_STATUS_IM_VLAN_NOT_FOUND;
    if (e != 0)
        return failed(hr, e);
    if (!exists)
        return KVX_STATUS_IM_VLAN_NOT_FOUND;
    const uint32_t d = kvi_inetcfg_delete_vlan(en.s.cfg, parent, vlan, en.p.mode);
    // This code gets a status of its own instead of the general failure, and is still handed to
    // the caller in *hr.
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
    // Refused before the session is opened, for ports and teams alike.
    if (vlan == 0)
        return KVX_STATUS_PASSTHRU_VLAN_EDIT;
    if (nameRejected(name))
        return KVX_STATUS_RESERVED_VLAN_NAME;
    Entry en;
    kvx_status st = en.open(parent, Lookup::Strict, false, hr);
    if (st != 0)
        return st;
    st = checkPvid(en.s.cfg, en.p, hr);
    if (st != 0)
        return st;
    std::vector<kvi_vlan_rec_s> recs;
    st = readExistingRecords(parent, recs, hr);
    if (st != 0)
        return st;
    for (auto &r : recs) {
        if (r.vlan_id != vlan)
            continue;
        char current[40];
        kvi_from_utf16(r.name, 33, current, sizeof current);
        // An unchanged name ends the call here, without writing the records or the display name.
        if (std::strcmp(current, name) == 0)
            return KVX_STATUS_OK;
        // The whole field is cleared so that no tail of a longer old name survives. The conversion
        // is limited to 32 units, which leaves the 33rd zero.
        std::memset(r.name, 0, sizeof r.name);
        kvi_to_utf16(name, r.name, 32);
        // The full table goes back, not just the edited record, so recs must still hold every
        // record that was read.
        uint32_t w = kvi_reg_Set_Vlans(recs.data(), parent, static_cast<uint32_t>(recs.size()));
        if (w != 0)
            return failed(hr, w);
        w = kvi_inetcfg_setdisplay_name(en.s.cfg, parent, &r.instance, vlan, name, en.p.team ? 0 : 1);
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
    Entry en;
    const kvx_status st = en.open(parent, Lookup::Lenient, true, hr);
    // A parent without an entry is a success with the count still 0.
    if (st != 0 || !en.found)
        return st;
    uint32_t extra = 0;
    if (en.p.team) {
        if (pvidSet(en.s.cfg, en.p))
            return KVX_STATUS_PVID_SET;
    } else {
        uint32_t pvid = 0;
        int set = 0;
        // A port VLAN is not part of VmpCnt, so it is added here: VmpCnt 3 with a port VLAN gives
        // 4. If it cannot be read, it is simply not counted, whereas the list fails in that case.
        if (kvi_get_port_pvid(parent, &pvid, &set) == 0 && set)
            extra = 1; // the port VLAN entry
    }
    *count = en.vmpCnt + extra;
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
    Entry en;
    kvx_status st = en.open(parent, Lookup::Lenient, false, hr);
    if (st != 0 || !en.found)
        return st;
    uint32_t pvid = 0;
    int hasPvid = 0;
    if (en.p.team) {
        if (pvidSet(en.s.cfg, en.p))
            return KVX_STATUS_PVID_SET;
    } else {
        const uint32_t e = kvi_get_port_pvid(parent, &pvid, &hasPvid);
        if (e != 0)
            return failed(hr, KVI_HR_FROM_WIN32(e));
    }
    uint32_t vmpCnt = 0;
    st = readVlanCount(parent, vmpCnt, hr);
    if (st != 0)
        return st;
    uint32_t n = 0;
    if (vmpCnt > 0) {
        std::vector<kvi_vlan_rec_s> recs;
        st = readRecords(parent, vmpCnt, recs, hr);
        if (st != 0)
            return st;
        // All states are read before anything is copied, so a failure here leaves the caller's
        // list untouched and *copied at 0. Records that will not fit are asked too.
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
    // The port VLAN has no record of its own, so one is built and put last. hasPvid stays 0 for
    // teams, so only ports get it. With 64 records and a cap of 65 it lands at index 64; with a
    // cap of 64 it is left out.
    if (hasPvid && n < cap) {
        kvi_vlan_rec_s &r = list[n++];
        std::memset(&r, 0, sizeof r);
        r.vlan_id = static_cast<uint16_t>(pvid);
        kvi_to_utf16("PORT VLAN", r.name, 33);
        // With no other VLANs on the port, the state stays at the 0 set by the memset.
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
    // Cleared up front so that a disabled interface, whose counters are never read, reports zeros.
    std::memset(&attr->stats, 0, sizeof attr->stats);
    Entry en;
    kvx_status st = en.open(parent, Lookup::Strict, false, hr);
    if (st != 0)
        return st;
    if (pvidSet(en.s.cfg, en.p))
        return KVX_STATUS_PVID_SET;
    std::vector<kvi_vlan_rec_s> recs;
    st = readExistingRecords(parent, recs, hr);
    if (st != 0)
        return st;
    // The scan does not stop at a match, so if an id occurs twice the last record is used.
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
    // The connection name is extra information: failing to read it is traced and does not fail the
    // query.
    if (!readConnName(&rec->instance, attr->conn_name))
        kvi_trace("Connection name of VLAN %d not read\n", vlan);
    if (kvi_get_device_state(&rec->instance, &attr->state) != 0)
        kvi_trace("Device state of VLAN %d not read\n", vlan);
    if (attr->state == KVI_DEVICE_DISABLED) {
        attr->stats.link_state = 1; // a disabled interface is not asked
        return KVX_STATUS_OK;
    }
    // The descriptive fields are already filled by now, but a failure to read the statistics still
    // becomes the result of the query.
    return readInterfaceStats(KVI_IOCTL_VLAN_STATS, parent, vlan, attr->stats);
}

} // extern "C"
