// The intermediate driver's network configuration layer.
#include "kvxl_kvi_inetcfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/setupapi.h"
#include "platform/time.h"

namespace {

// Binds ports to the intermediate driver's protocol, installs and removes its VLAN interfaces and
// builds teams from ports, through the Windows network configuration object. A caller acquires
// that object first, with the write lock for changes, passes it to the other calls and releases it
// at the end. A change creates an action block, writes into it what is about to happen, and then
// binds, unbinds, installs or removes a component. Registry records give the instance ids, and
// HrFindInstance turns an id into a component. Yes-or-no queries answer 0 for yes and 1 for no, so
// a nonzero result is not necessarily an error.
constexpr uint32_t kS_FALSE = 1;
constexpr uint32_t kLockWaitMs = 2000;
// Each failed try can cost 2000 ms of waiting and then a pause of 15000 ms, the last one included,
// so ten tries may hold the caller for about 170 seconds.
constexpr int kLockTries = 10;
constexpr uint32_t kLockPauseMs = 15000;
constexpr uint32_t kChangePauseMs = 200;
constexpr uint32_t kUnbindPauseMs = 1000;

// The converged adapter's Ethernet functions, compared over 21 characters.
const char *const kPhysicalIds[] = {"pci\\ven_1e7c&dev_0014", "pci\\ven_1e7c&dev_0022"};

// Owns one component reference and releases it at the end of the scope. Copying is disabled
// because two owners would release the same reference twice. Lookups write into c without
// releasing an earlier value, so each lookup needs a fresh Comp.
struct Comp {
    plat_netcfg_comp c = nullptr;
    ~Comp() {
        if (c)
            plat_netcfg_comp_release(c);
    }
    Comp() = default;
    Comp(const Comp &) = delete;
    Comp &operator=(const Comp &) = delete;
};

// The action block of one change: written before it, removed after it.
struct Block {
    kvi_shared_mem_s *b = nullptr;
    uint32_t second = 0;
    uint32_t create() { return create_shared_memory(&b, &second); }
    // Call it only after create has succeeded, as b is passed on unchecked. One block can be
    // written several times: team creation reuses the same one for each of its steps.
    void write(uint32_t action, const kvi_guid_s *first, uint16_t vlan, const char *name, uint32_t mode,
               const kvi_guid_s *secondId) {
        kvi_shared_mem_set_action(b, action);
        initialize_shared_mem(b, first, vlan, name, mode, secondId);
    }
    // Lets the functions below return early at any step without closing the block themselves. When
    // no block was created there is nothing to close.
    ~Block() {
        if (b)
            close_shared_mem(b, second, 1);
    }
};

// Adds a port to a team: the action block written, then the port bound; the
// driver is given its pause after a binding that took.
uint32_t bindMember(Block &block, plat_netcfg cfg, const kvi_guid_s *team, const char *name, uint32_t mode,
                    const kvi_guid_s *port) {
    block.write(KVI_SHARED_MEM_ACTION_ADD_PORT_TO_TEAM, team, 0, name, mode, port);
    // A port that was already bound also reports 0, so the pause follows in that case too. Undoing
    // a failed binding is left to the caller.
    const uint32_t hr = kvi_inetcfg_bind_port(cfg, port, 1);
    if (hr == 0)
        plat_sleep_ms(kChangePauseMs);
    return hr;
}

// The buffer has one byte more than the text length, for the terminator. The result is compared
// with NetCfgInstanceId values without regard to case.
std::string idText(const kvi_guid_s *id) {
    char t[KVI_ID_TEXT_LEN + 1];
    kvi_guid_text(id, t);
    return t;
}

// A change that takes effect after a reboot still counts as made; treating that code as a failure
// would cancel or remove a good change.
bool applied(uint32_t hr) { return hr == 0 || hr == KVI_NETCFG_S_REBOOT; }

// Applies the pending changes, or cancels them when they do not apply: 0, or
// the apply's code.
uint32_t applyOrCancel(plat_netcfg cfg) {
    const uint32_t hr = plat_netcfg_apply(cfg);
    // The reboot code is folded into 0 here, so callers cannot tell from the result that a restart
    // is due.
    if (applied(hr))
        return 0;
    plat_netcfg_cancel(cfg);
    return hr;
}

// The network component of an instance id, with "no such component" as the
// not-found code.
uint32_t findInstance(plat_netcfg cfg, const kvi_guid_s *id, plat_netcfg_comp *out) {
    const uint32_t hr = HrFindInstance(cfg, id, out);
    return hr == kS_FALSE ? KVI_HR_NOT_FOUND : hr;
}

// Fetches both ends of a binding: the port's adapter into lower and the component named by upperId
// into upper. Both references belong to the caller's Comp objects, so one found before a failure
// is still released. A port that is not present gives 1, straight from HrFindInstance.
uint32_t bindingOf(plat_netcfg cfg, const char *upperId, const kvi_guid_s *port, Comp &upper, Comp &lower) {
    uint32_t hr = HrFindInstance(cfg, port, &lower.c);
    if (hr != 0)
        return hr;
    hr = plat_netcfg_find_component(cfg, upperId, &upper.c);
    return hr;
}

// The VLAN name the block and the interface carry.
std::string vlanName(uint16_t vlan, const char *name) {
    // VLAN 0 gets this fixed name even when the caller supplies one. For another VLAN, say 5, a
    // null or empty name becomes "VLAN_ID-5".
    if (vlan == 0)
        return "PASSTHRU VLAN";
    if (name == nullptr || *name == '\0')
        return "VLAN_ID-" + std::to_string(vlan);
    // Longer names are cut to KVI_NAME_MAX bytes rather than refused.
    return std::string(name).substr(0, KVI_NAME_MAX);
}

std::string readVlanRecordName(const kvi_vlan_rec_s &r) {
    char n[40];
    kvi_from_utf16(r.name, 33, n, sizeof n);
    return n;
}

// Reads the VLAN records of a port or team sized from "VmpCnt".
uint32_t readRecords(const kvi_guid_s *id, std::vector<kvi_vlan_rec_s> &recs) {
    recs.clear();
    uint32_t count = 0;
    uint32_t hr = kvi_reg_get_vlan_count(id, &count);
    if (hr != 0)
        return hr;
    // The count serves as the capacity, and n reports how many records were filled in. Shrinking
    // to n drops unused zeroed entries, and on an error the vector ends up empty, so callers never
    // see a partial list.
    recs.assign(count, kvi_vlan_rec_s{});
    uint32_t n = 0;
    hr = kvi_reg_get_vlans(recs.data(), count, id, &n);
    recs.resize(hr == 0 ? n : 0);
    return hr;
}

uint32_t setComponentName(plat_netcfg_comp c, const std::string &name) {
    return plat_netcfg_comp_set_display_name(c, name.c_str());
}

// Walks the present network devices; fn(set, dev, instanceText) returns true
// to stop. Error of the walk's device calls, 0 otherwise.
template <class Fn> uint32_t walkNetDevices(Fn fn) {
    plat_hdevinfo set = plat_setupdi_get_class_devs(&PLAT_GUID_DEVCLASS_NET, nullptr, PLAT_DIGCF_PRESENT);
    if (set == PLAT_INVALID_DEVINFO)
        return PLAT_ERROR_INVALID_HANDLE;
    uint32_t rc = 0;
    for (uint32_t i = 0;; ++i) {
        plat_devinfo_data dev{};
        dev.cbSize = sizeof dev;
        // The end of the list is not an error, so an id that no device carries still gives 0.
        // Callers recognise that case by their outputs keeping the values set before the walk.
        if (!plat_setupdi_enum_device_info(set, i, &dev))
            break;
        plat_devinstall_params ip{};
        ip.cbSize = sizeof ip;
        if (!plat_setupdi_get_device_install_params(set, &dev, &ip)) {
            rc = plat_get_last_error();
            break;
        }
        plat_hkey k = plat_setupdi_open_dev_reg_key(set, &dev, PLAT_DICS_FLAG_GLOBAL, 0, PLAT_DIREG_DRV, PLAT_KEY_READ);
        if (k == nullptr) {
            rc = plat_get_last_error();
            break;
        }
        char inst[64] = "";
        // One byte of the zeroed array is held back, so registry text stored without a terminator
        // still ends inside the buffer.
        uint32_t size = sizeof inst - 1, type = 0;
        rc = plat_reg_query_value(k, "NetCfgInstanceId", &type, inst, &size);
        bool stop = false;
        // fn also receives the open driver key and a reference to rc; setting rc to an error ends
        // the walk. The key is closed right after the call, so fn must not keep it.
        if (rc == 0)
            stop = fn(set, dev, k, std::string(inst, strnlen(inst, sizeof inst)), rc);
        plat_reg_close_key(k);
        if (rc != 0 || stop)
            break;
    }
    plat_setupdi_destroy_device_info_list(set);
    return rc;
}

// One setting that the ports of a team must share. The mismatch field is the status reported when
// two ports differ. The enum says what happens when the first port lacks the setting: Error fails
// the check, NotCompared skips the setting for all ports, and MinusOne lets "-1" stand for the
// missing value, so that two ports which both lack it agree.
struct TeamProperty {
    const char *name;
    kvx_status mismatch;
    enum { Error, NotCompared, MinusOne } whenFirstLacks;
};
// Order matters twice. The first row must stay "*HeaderDataSplit", because
// kvi_inetcfg_verify_team_params tolerates a member without it by testing for index 0. For each
// member the rows are also compared from the top, so the first differing row decides the status.
const TeamProperty kTeamProperties[] = {
    {"*HeaderDataSplit", 120, TeamProperty::NotCompared},
    {"*FlowControl", 187, TeamProperty::Error},
    {"*InterruptModeration", 188, TeamProperty::Error},
    {"*JumboPacket", 189, TeamProperty::Error},
    {"NetworkAddress", 190, TeamProperty::MinusOne},
    {"*VMQ", 191, TeamProperty::MinusOne},
    {"*IPChecksumOffloadIPv4", 121, TeamProperty::Error},
    {"*LsoV1IPv4", 121, TeamProperty::Error},
    {"*LsoV2IPv4", 121, TeamProperty::NotCompared},
    {"*LsoV2IPv6", 121, TeamProperty::NotCompared},
    {"*RSS", 119, TeamProperty::Error},
    {"*TCPUDPChecksumOffloadIPv4", 121, TeamProperty::Error},
    {"*TCPUDPChecksumOffloadIPv6", 121, TeamProperty::Error},
    {"VlanId", 116, TeamProperty::Error},
};
constexpr size_t kTeamPropertyCount = sizeof kTeamProperties / sizeof kTeamProperties[0];

// One port's property values; absent[i] when it lacks property i.
uint32_t readTeamProperties(plat_netcfg cfg, const kvi_guid_s *port, std::vector<std::string> &values,
                            std::vector<bool> &absent) {
    // Both vectors are refilled to one entry per table row, so the caller can reuse them from port
    // to port. A value that cannot be read, for whatever reason, is only marked absent; failing to
    // find the component or open its key is an error.
    Comp c;
    uint32_t hr = findInstance(cfg, port, &c.c);
    if (hr != 0)
        return hr;
    plat_hkey k = nullptr;
    hr = plat_netcfg_comp_open_param_key(c.c, &k);
    if (hr != 0)
        return hr;
    values.assign(kTeamPropertyCount, std::string());
    absent.assign(kTeamPropertyCount, false);
    for (size_t i = 0; i < kTeamPropertyCount; ++i) {
        char v[256] = "";
        // 255 of the 256 bytes are offered, which keeps a zero at the end, and strnlen then drops
        // the terminator and what follows it. The array is cleared for each property, so no text
        // carries over from the previous one.
        uint32_t size = sizeof v - 1, type = 0;
        if (plat_reg_query_value(k, kTeamProperties[i].name, &type, v, &size) != 0)
            absent[i] = true;
        else
            values[i].assign(v, strnlen(v, sizeof v));
    }
    plat_reg_close_key(k);
    return 0;
}

} // namespace

extern "C" {

// Hands out an initialized configuration object that must go back through kvi_inetcfg_release with
// the same writeLock value. Each failure undoes the steps already taken, in reverse order, and
// leaves *out null. When the lock cannot be had, *holder keeps the text from the last try, and the
// caller has to free it with plat_com_free.
uint32_t kvi_inetcfg_acquire(int writeLock, const char *client, plat_netcfg *out, char **holder) {
    kvi_trace("--> %s()\n", __func__);
    *out = nullptr;
    if (holder)
        *holder = nullptr;
    uint32_t hr = plat_com_initialize();
    // 1 means COM was already initialized on this thread. That still counts as a successful call
    // and has to be balanced by an uninitialize, so it goes on like 0.
    if (hr != 0 && hr != kS_FALSE)
        return hr;
    plat_netcfg cfg = nullptr;
    hr = plat_netcfg_create(&cfg);
    if (hr != 0) {
        plat_com_uninitialize();
        return hr;
    }
    // The lock has to be taken before plat_netcfg_initialize, because a configuration object that
    // is already initialized cannot be locked for writing.
    if (writeLock) {
        bool locked = false;
        for (int i = 0; i < kLockTries && !locked; ++i) {
            char *h = nullptr;
            hr = plat_netcfg_acquire_write_lock(cfg, kLockWaitMs, client, &h);
            // Only 0 means the lock is held. The timeout result 1 is a success code in COM terms
            // but has to count as a failed try.
            if (hr == 0) {
                // An earlier try's holder has let go: nobody to name.
                locked = true;
                plat_com_free(h);
                if (holder) {
                    plat_com_free(*holder);
                    *holder = nullptr;
                }
                break;
            }
            if (holder) {
                // Frees the previous try's text before storing the new one, so at most one string
                // is outstanding.
                plat_com_free(*holder);
                *holder = h;
            } else {
                plat_com_free(h);
            }
            kvi_trace("AcquireWriteLock try %d failed (%x)\n", i + 1, hr);
            plat_sleep_ms(kLockPauseMs);
        }
        if (!locked) {
            plat_netcfg_release(cfg);
            plat_com_uninitialize();
            return KVI_NETCFG_E_NO_WRITE_LOCK;
        }
    }
    hr = plat_netcfg_initialize(cfg);
    if (hr != 0) {
        if (writeLock)
            plat_netcfg_release_write_lock(cfg);
        plat_netcfg_release(cfg);
        plat_com_uninitialize();
        return hr;
    }
    *out = cfg;
    kvi_trace("<-- %s()\n", __func__);
    return 0;
}

// The counterpart of kvi_inetcfg_acquire: it ends the session, drops the reference and balances
// the COM initialization. References to components should be gone by then. A null object is
// ignored, so it may follow a failed acquire.
void kvi_inetcfg_release(plat_netcfg cfg, int writeLock) {
    if (cfg == nullptr)
        return;
    if (plat_netcfg_uninitialize(cfg) == 0 && writeLock)
        plat_netcfg_release_write_lock(cfg);
    plat_netcfg_release(cfg);
    plat_com_uninitialize();
    kvi_trace("Released the INetCfg Lock\n");
}

// Goes through the network adapters one by one and compares instance GUIDs byte for byte. On a
// match the reference passes to the caller, who must release it; the others are released on the
// way. Returns 1 with *out null when the list ends without a match. The local findInstance wrapper
// turns that 1 into KVI_HR_NOT_FOUND.
uint32_t HrFindInstance(plat_netcfg cfg, const kvi_guid_s *instance, plat_netcfg_comp *out) {
    *out = nullptr;
    for (uint32_t i = 0;; ++i) {
        plat_netcfg_comp c = nullptr;
        const uint32_t hr = plat_netcfg_enum_components(cfg, PLAT_NETCFG_CLASS_NET, i, &c);
        if (hr != 0)
            return hr == kS_FALSE ? kS_FALSE : hr;
        plat_guid g;
        if (plat_netcfg_comp_get_instance_guid(c, &g) == 0 && std::memcmp(&g, instance, sizeof g) == 0) {
            *out = c;
            return 0;
        }
        plat_netcfg_comp_release(c);
    }
}

uint32_t kvi_inetcfg_is_kvi_driver_installed(plat_netcfg cfg) {
    Comp c;
    return plat_netcfg_find_component(cfg, KVI_PROTOCOL_ID, &c.c) == 0 ? 0 : kS_FALSE;
}

// With bind set to 0 this only asks: 0 when bound, 1 when not. With bind set, an existing binding
// is left alone and gives 0 without an apply, so repeating the call does no harm. A new binding
// takes effect only through the apply.
uint32_t kvi_inetcfg_bind_port(plat_netcfg cfg, const kvi_guid_s *port, int bind) {
    Comp proto, adapter;
    uint32_t hr = bindingOf(cfg, KVI_PROTOCOL_ID, port, proto, adapter);
    if (hr != 0)
        return hr;
    if (plat_netcfg_is_bound_to(proto.c, adapter.c) == 0)
        return 0;
    if (!bind)
        return kS_FALSE;
    hr = plat_netcfg_bind_to(proto.c, adapter.c);
    if (hr != 0) {
        kvi_trace("BindTo failed (%x)\n", hr);
        return hr;
    }
    hr = applyOrCancel(cfg);
    if (hr != 0)
        kvi_trace("Apply after bind failed (%x)\n", hr);
    return hr;
}

uint32_t kvi_inetcfg_unbind_port(plat_netcfg cfg, const kvi_guid_s *port) {
    Comp proto, adapter;
    uint32_t hr = bindingOf(cfg, KVI_PROTOCOL_ID, port, proto, adapter);
    if (hr != 0)
        return hr;
    // Nothing to undo gives 1, not 0. The rollback paths ignore this result, so they can call in
    // without knowing whether the binding was ever made.
    if (plat_netcfg_is_bound_to(proto.c, adapter.c) != 0)
        return kS_FALSE;
    hr = plat_netcfg_unbind_from(proto.c, adapter.c);
    if (hr != 0)
        return hr;
    // The pause sits between the unbind and the apply, not after both.
    plat_sleep_ms(kUnbindPauseMs);
    return applyOrCancel(cfg);
}

uint32_t kvi_inetcfg_is_port_bound(plat_netcfg cfg, const kvi_guid_s *port) {
    Comp proto, adapter;
    const uint32_t hr = bindingOf(cfg, KVI_PROTOCOL_ID, port, proto, adapter);
    if (hr != 0)
        return hr;
    return plat_netcfg_is_bound_to(proto.c, adapter.c) == 0 ? 0 : kS_FALSE;
}

// Takes a component the caller already holds and does not release it. When the Hyper-V component
// cannot be found the answer is simply 1, not bound.
uint32_t kvi_inetcfg_is_hyperv_bound(plat_netcfg cfg, plat_netcfg_comp comp) {
    Comp hv;
    if (plat_netcfg_find_component(cfg, KVI_HYPERV_ID, &hv.c) != 0)
        return kS_FALSE;
    return plat_netcfg_is_bound_to(hv.c, comp) == 0 ? 0 : kS_FALSE;
}

// Gives 1 both for an adapter that is not bound and for an id without a component, since
// HrFindInstance uses the same code.
uint32_t kvi_inetcfg_is_port_hyperv_bound(plat_netcfg cfg, const kvi_guid_s *instance) {
    Comp c;
    const uint32_t hr = HrFindInstance(cfg, instance, &c.c);
    if (hr != 0)
        return hr;
    return kvi_inetcfg_is_hyperv_bound(cfg, c.c);
}

uint32_t kvi_inetcfg_is_physical_port(plat_netcfg cfg, const kvi_guid_s *id) {
    Comp c;
    const uint32_t hr = HrFindInstance(cfg, id, &c.c);
    if (hr != 0)
        return hr;
    char cid[256] = "";
    plat_netcfg_comp_get_id(c.c, cid, sizeof cid);
    // Case is ignored and the comparison stops after the device number, so whatever follows it in
    // the id, such as a subsystem or revision part, does not matter.
    for (const char *p : kPhysicalIds)
        if (strncasecmp(cid, p, 21) == 0)
            return 0;
    return kS_FALSE;
}

// Creates one new interface of the intermediate miniport. The function takes neither a VLAN nor a
// team, so its callers write the action block beforehand to say what the interface is for.
uint32_t kvi_inetcfg_install_vmport(plat_netcfg cfg) {
    Comp c;
    uint32_t hr = plat_netcfg_class_install(cfg, PLAT_NETCFG_CLASS_NET, KVI_MINIPORT_ID, 0, &c.c);
    if (!applied(hr)) {
        uint32_t problem = 0;
        // A failed install may still have left a component behind. It is removed only when its
        // device status can be read and shows a problem.
        if (c.c && plat_netcfg_comp_get_device_status(c.c, &problem) == 0 && problem != 0)
            plat_netcfg_class_deinstall(cfg, c.c, PLAT_OBO_USER);
        kvi_trace("Install of %s failed (%x)\n", KVI_MINIPORT_ID, hr);
        return hr;
    }
    hr = plat_netcfg_apply(cfg);
    if (!applied(hr)) {
        // The new interface must not stay behind half made.
        plat_netcfg_class_deinstall(cfg, c.c, PLAT_OBO_USER);
        plat_netcfg_cancel(cfg);
        kvi_trace("Apply after install failed (%x)\n", hr);
        return hr;
    }
    return 0;
}

// Takes over the caller's reference: it is released and *comp set to null whether or not the
// removal worked. The caller's Comp then has nothing left to release.
uint32_t kvi_inetcfg_deinstall_vmport(plat_netcfg cfg, plat_netcfg_comp *comp) {
    uint32_t hr = plat_netcfg_class_deinstall(cfg, *comp, PLAT_OBO_USER);
    if (hr == 0)
        hr = applyOrCancel(cfg);
    plat_netcfg_comp_release(*comp);
    *comp = nullptr;
    return hr;
}

// Success is KVI_HR_FOUND, not 0, and only then does *out hold a reference. 0 means the port or
// team has records but none for this VLAN; no records at all, or a failed read, gives
// KVI_HR_NOT_FOUND. Callers must therefore compare with KVI_HR_FOUND.
uint32_t kvi_reg_get_vlan_component(plat_netcfg cfg, const kvi_guid_s *id, uint16_t vlan, plat_netcfg_comp *out) {
    *out = nullptr;
    std::vector<kvi_vlan_rec_s> recs;
    uint32_t hr = readRecords(id, recs);
    if (hr != 0 || recs.empty())
        return KVI_HR_NOT_FOUND;
    for (const auto &r : recs)
        if (r.vlan_id == vlan) {
            hr = findInstance(cfg, &r.instance, out);
            return hr == 0 ? KVI_HR_FOUND : hr;
        }
    return 0;
}

// Adds a VLAN interface to a port or, for a mode other than KVI_MODE_PORT, to a team. The action
// block is written before the bind and the install it describes and stays open until the function
// returns. If bind was requested, a failure in either step also unbinds the port.
uint32_t kvi_inetcfg_create_vlan(plat_netcfg cfg, const kvi_guid_s *id, uint16_t vlan, const char *name, int bind,
                                 uint32_t mode) {
    kvi_trace("--> %s()\n", __func__);
    Block block;
    uint32_t hr = block.create();
    if (hr != 0)
        return hr;
    const bool team = mode != KVI_MODE_PORT;
    uint32_t action = bind ? KVI_SHARED_MEM_ACTION_PORT_BIND_AND_VLAN_ADD : KVI_SHARED_MEM_ACTION_VLAN_ADD;
    if (team) {
        action = KVI_SHARED_MEM_ACTION_VLAN_ADD_ON_TEAM;
        char teamName[KVI_NAME_MAX + 2];
        // The name itself is not used afterwards; reading it makes sure the team has its registry
        // entry before anything is changed.
        hr = KVI_HR_FROM_WIN32(kvi_reg_get_regsz_value(id, "TeamName", teamName, sizeof teamName));
        if (hr != 0)
            return hr;
    }
    const std::string text = vlanName(vlan, name);
    block.write(action, id, vlan, text.c_str(), mode, id);
    if (bind) {
        hr = kvi_inetcfg_bind_port(cfg, id, 1);
        if (hr != 0) {
            kvi_inetcfg_unbind_port(cfg, id);
            return hr;
        }
    }
    plat_sleep_ms(kChangePauseMs);
    hr = kvi_inetcfg_install_vmport(cfg);
    if (hr != 0) {
        if (bind)
            kvi_inetcfg_unbind_port(cfg, id);
        return hr;
    }
    plat_sleep_ms(kChangePauseMs);
    kvi_trace("<-- %s()\n", __func__);
    return 0;
}

uint32_t kvi_inetcfg_delete_vlan(plat_netcfg cfg, const kvi_guid_s *id, uint16_t vlan, uint32_t mode) {
    kvi_trace("--> %s()\n", __func__);
    Comp comp;
    // A VLAN that is not among the records ends here with 0, so deleting it twice is not an error.
    uint32_t hr = kvi_reg_get_vlan_component(cfg, id, vlan, &comp.c);
    if (hr != KVI_HR_FOUND)
        return hr;
    // An interface that Hyper-V is using must not be pulled away, so this test comes before the
    // action block is created.
    if (kvi_inetcfg_is_hyperv_bound(cfg, comp.c) == 0)
        return KVI_HR_HYPERV;
    Block block;
    hr = block.create();
    if (hr != 0)
        return hr;
    block.write(mode == KVI_MODE_PORT ? KVI_SHARED_MEM_ACTION_VLAN_REMOVE : KVI_SHARED_MEM_ACTION_VLAN_REM_FROM_TEAM,
                id, vlan, nullptr, mode, nullptr);
    hr = kvi_inetcfg_deinstall_vmport(cfg, &comp.c);
    if (hr == 0)
        plat_sleep_ms(kChangePauseMs);
    return hr;
}

// Stores the name in the VLAN's own parameters and then builds the connection name from it. With
// VLAN 5 named "lab", a port shown as "Ethernet 2" gives "Ethernet 2-VLAN#5::lab", and a team
// named "T1" gives "TEAM#T1-VLAN#5::lab". If a later step fails, the stored VlanName keeps the new
// value.
uint32_t kvi_inetcfg_setdisplay_name(plat_netcfg cfg, const kvi_guid_s *id, const kvi_guid_s *vlanComponent,
                                     uint16_t vlan, const char *name, int portFlag) {
    Comp vc;
    uint32_t hr = findInstance(cfg, vlanComponent, &vc.c);
    if (hr != 0)
        return hr;
    plat_hkey k = nullptr;
    hr = plat_netcfg_comp_open_param_key(vc.c, &k);
    if (hr != 0)
        return hr;
    // The size of a string value in the registry includes the terminator, hence the added one.
    const uint32_t rc = plat_reg_set_value(k, "VlanName", PLAT_REG_SZ, name, static_cast<uint32_t>(std::strlen(name) + 1));
    plat_reg_close_key(k);
    if (rc != 0)
        return KVI_HR_FROM_WIN32(rc);
    std::string display;
    const std::string suffix = "-VLAN#" + std::to_string(vlan) + "::" + name;
    if (portFlag) {
        Comp pc;
        hr = findInstance(cfg, id, &pc.c);
        if (hr != 0)
            return hr;
        char own[256] = "";
        hr = plat_netcfg_comp_get_display_name(pc.c, own, sizeof own);
        if (hr != 0)
            return hr;
        display = own + suffix;
    } else {
        char team[KVI_NAME_MAX + 2] = "";
        const uint32_t e = kvi_reg_get_regsz_value(id, "TeamName", team, sizeof team);
        if (e != 0)
            return KVI_HR_FROM_WIN32(e);
        display = "TEAM#" + std::string(team) + suffix;
    }
    return setComponentName(vc.c, display);
}

// Rebuilds the connection names of the team's interfaces from the records. For the new name "T2",
// VLAN 0 becomes "TEAM#T2" and VLAN 5 named "lab" becomes "TEAM#T2-VLAN#5::lab". A failed lookup
// or rename ends the loop but still returns 0; only a failed read of the records is reported.
uint32_t kvi_inetcfg_change_vlan_display_name(plat_netcfg cfg, const kvi_guid_s *team, const char *newName) {
    std::vector<kvi_vlan_rec_s> recs;
    uint32_t hr = readRecords(team, recs);
    if (hr != 0)
        return hr;
    for (const auto &r : recs) {
        Comp c;
        if (HrFindInstance(cfg, &r.instance, &c.c) != 0)
            break;
        const std::string name = r.vlan_id == 0 ? "TEAM#" + std::string(newName)
                                                : "TEAM#" + std::string(newName) + "-VLAN#" +
                                                      std::to_string(r.vlan_id) + "::" + readVlanRecordName(r);
        if (setComponentName(c.c, name) != 0)
            break;
    }
    return 0;
}

// Needs the old team name from the registry to recognise the prefix, so it has to run before
// "TeamName" is overwritten. Renaming "T1" to "T2" turns "TEAM#T1-Ethernet 2" into
// "TEAM#T2-Ethernet 2". It stops at the first failing port, and ports renamed before that keep
// their new names.
uint32_t kvi_inetcfg_change_port_display_name(plat_netcfg cfg, const kvi_guid_s *team, const char *newName) {
    kvi_guid_s ports[KVI_MAX_TEAM_PORTS];
    uint32_t count = 0;
    uint32_t rc = kvi_reg_get_team_info(team, ports, KVI_MAX_TEAM_PORTS, &count);
    if (rc != 0)
        return KVI_HR_FROM_WIN32(rc);
    char old[KVI_NAME_MAX + 2] = "";
    rc = kvi_reg_get_regsz_value(team, "TeamName", old, sizeof old);
    if (rc != 0)
        return KVI_HR_FROM_WIN32(rc);
    const std::string oldPrefix = "TEAM#" + std::string(old) + "-";
    const std::string newPrefix = "TEAM#" + std::string(newName) + "-";
    for (uint32_t i = 0; i < count; ++i) {
        Comp c;
        uint32_t hr = findInstance(cfg, &ports[i], &c.c);
        if (hr != 0)
            return hr;
        char name[256] = "";
        hr = plat_netcfg_comp_get_display_name(c.c, name, sizeof name);
        if (hr != 0)
            return hr;
        // Only a leading "TEAM#<old>-" is replaced; a name without it keeps
        // all of its characters behind the new prefix.
        std::string own = name;
        if (own.compare(0, oldPrefix.size(), oldPrefix) == 0)
            own.erase(0, oldPrefix.size());
        hr = setComponentName(c.c, newPrefix + own);
        if (hr != 0)
            return hr;
    }
    return 0;
}

uint32_t kvi_inetcfg_create_team(plat_netcfg cfg, const kvi_guid_s *ports, uint32_t count, const char *name,
                                 uint32_t mode) {
    kvi_trace("--> %s()\n", __func__);
    plat_guid g;
    if (plat_guid_create(&g) != 0)
        return PLAT_E_FAIL;
    kvi_guid_s team;
    std::memcpy(&team, &g, sizeof team);
    if (count < 1)
        return 1;
    Block block;
    uint32_t hr = block.create();
    if (hr != 0)
        return hr;
    // Index of the port whose binding failed. It stays 0 when the first port or the team's
    // interface fails, and the rollback then undoes only port 0.
    uint32_t failedAt = 0;
    // The first port makes the team and its own interface (VLAN 0).
    block.write(KVI_SHARED_MEM_ACTION_TEAM_CREATE, &team, 0, name, mode, &ports[0]);
    hr = kvi_inetcfg_bind_port(cfg, &ports[0], 1);
    if (hr == 0) {
        // The block is rewritten between the two steps, because the bind creates the team while
        // the install that follows creates its interface.
        block.write(KVI_SHARED_MEM_ACTION_VLAN_ADD_ON_TEAM, &team, 0, "PASSTHRU VLAN", mode, &team);
        hr = kvi_inetcfg_install_vmport(cfg);
    }
    if (hr == 0) {
        plat_sleep_ms(kChangePauseMs);
        for (uint32_t i = 1; i < count && hr == 0; ++i) {
            hr = bindMember(block, cfg, &team, name, mode, &ports[i]);
            if (hr != 0)
                failedAt = i;
        }
    }
    if (hr != 0) {
        kvi_trace("Team creation failed at port %u (%x), rolling back\n", failedAt, hr);
        // Undoes in reverse order, starting with the port that failed. With three ports and a
        // failure at index 2, ports 2 and 1 are taken out as members, and port 0 goes last under
        // the team delete action. hr keeps the original error, as the unbind results are ignored.
        for (uint32_t j = failedAt; j >= 1; --j) {
            block.write(KVI_SHARED_MEM_ACTION_REM_PORT_FROM_TEAM, &team, 0, nullptr, mode, &ports[j]);
            kvi_inetcfg_unbind_port(cfg, &ports[j]);
        }
        block.write(KVI_SHARED_MEM_ACTION_TEAM_DELETE, &team, 0, nullptr, mode, &ports[0]);
        kvi_inetcfg_unbind_port(cfg, &ports[0]);
    }
    return hr;
}

uint32_t kvi_inetcfg_add_to_team(plat_netcfg cfg, const kvi_guid_s *team, const kvi_guid_s *port, const char *name,
                                 uint32_t mode) {
    Block block;
    uint32_t hr = block.create();
    if (hr != 0)
        return hr;
    return bindMember(block, cfg, team, name, mode, port);
}

uint32_t kvi_inetcfg_remove_from_team(plat_netcfg cfg, const kvi_guid_s *team, const kvi_guid_s *port, uint32_t mode,
                                      uint32_t action) {
    Block block;
    uint32_t hr = block.create();
    if (hr != 0)
        return hr;
    // Removing a member just unbinds its port. Any other action takes the path below, which
    // removes the team's VLAN 0 interface and does not use the port.
    if (action == KVI_SHARED_MEM_ACTION_REM_PORT_FROM_TEAM) {
        block.write(KVI_SHARED_MEM_ACTION_REM_PORT_FROM_TEAM, team, 0, nullptr, mode, port);
        hr = kvi_inetcfg_unbind_port(cfg, port);
        if (hr == 0)
            plat_sleep_ms(kChangePauseMs);
        return hr;
    }
    Comp comp;
    hr = kvi_reg_get_vlan_component(cfg, team, 0, &comp.c);
    if (hr != KVI_HR_FOUND)
        return hr;
    block.write(KVI_SHARED_MEM_ACTION_VLAN_REM_FROM_TEAM, team, 0, nullptr, mode, nullptr);
    hr = kvi_inetcfg_deinstall_vmport(cfg, &comp.c);
    if (hr == 0)
        plat_sleep_ms(kChangePauseMs);
    return hr;
}

// Works from the last port to the first. With three ports, 2 and 1 leave as members and port 0 is
// handled with the team delete action, which removes the team's own interface. A failure stops the
// loop, leaving the lower-numbered ports in the team. The other VLANs are not touched here;
// kvi_inetcfg_delete_all_vlans_on_team removes them.
uint32_t kvi_inetcfg_delete_team(plat_netcfg cfg, const kvi_guid_s *team, const kvi_guid_s *ports, uint32_t count,
                                 uint32_t mode) {
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t action =
            i == 0 ? KVI_SHARED_MEM_ACTION_TEAM_DELETE : KVI_SHARED_MEM_ACTION_REM_PORT_FROM_TEAM;
        const uint32_t hr = kvi_inetcfg_remove_from_team(cfg, team, &ports[i], mode, action);
        if (hr != 0) {
            kvi_trace("Adapter[%s] is not removed from the TEAM. ERROR = %x\n", idText(&ports[i]).c_str(), hr);
            return hr;
        }
        kvi_trace("Adapter[%s] is removed from the TEAM\n", idText(&ports[i]).c_str());
    }
    return 0;
}

// Deletes the team's VLANs except VLAN 0, the team's own interface, which goes with the team
// itself. The records are read once up front, so deleting does not disturb the loop. It stops at
// the first problem, and VLANs deleted before that stay deleted.
kvx_status kvi_inetcfg_delete_all_vlans_on_team(plat_netcfg cfg, const kvi_guid_s *team, uint32_t mode,
                                                uint32_t *hr) {
    *hr = 0;
    std::vector<kvi_vlan_rec_s> recs;
    uint32_t rc = readRecords(team, recs);
    if (rc != 0) {
        *hr = rc;
        return rc == KVI_HR_NO_MEMORY ? KVX_STATUS_ENOMEM : KVX_STATUS_FAILED;
    }
    for (const auto &r : recs) {
        Comp c;
        rc = HrFindInstance(cfg, &r.instance, &c.c);
        if (rc != 0) {
            *hr = rc;
            return KVX_STATUS_TEAM_VLAN_DELETE_FAILED;
        }
        // Tested ahead of the VLAN 0 skip, so Hyper-V on the team's own interface also blocks the
        // operation.
        if (kvi_inetcfg_is_hyperv_bound(cfg, c.c) == 0) {
            *hr = KVI_HR_HYPERV;
            return KVX_STATUS_IM_MS_HYPERV_ENABLED;
        }
        if (r.vlan_id == 0)
            continue;
        rc = kvi_inetcfg_delete_vlan(cfg, team, r.vlan_id, mode);
        if (rc != 0) {
            *hr = rc;
            return KVX_STATUS_TEAM_VLAN_DELETE_FAILED;
        }
    }
    return KVX_STATUS_OK;
}

// Checks whether a VLAN can be managed on a port or team and reports what it found through the
// four flags. KVX_STATUS_OK does not mean that the VLAN exists: the caller has to look at
// vlanExists. The flags start at 0 and may be partly filled in when an error is returned.
kvx_status kvi_inetcfg_validate_vlan(plat_netcfg cfg, const kvi_guid_s *id, uint16_t vlan, int *bound,
                                     int *physical, int *teamExists, int *vlanExists, uint32_t *hr) {
    *bound = *physical = *teamExists = *vlanExists = 0;
    *hr = 0;
    if (vlan > KVI_VLAN_ID_MAX)
        return KVX_STATUS_INVALID_VLAN_ID;
    if (kvi_inetcfg_is_kvi_driver_installed(cfg) != 0)
        return KVX_STATUS_IM_NOT_INSTALLED;
    if (kvi_inetcfg_is_physical_port(cfg, id) != 0) {
        // Neither a converged port nor a configured team: nothing to add to.
        const uint32_t rc = kvi_reg_is_kvi_exist(id, teamExists);
        if (rc != 0 || !*teamExists) {
            *hr = KVI_HR_FROM_WIN32(rc);
            return KVX_STATUS_IM_TEAM_NOT_FOUND;
        }
    } else {
        *physical = 1;
        if (kvi_inetcfg_is_port_hyperv_bound(cfg, id) == 0)
            return KVX_STATUS_IM_MS_HYPERV_ENABLED;
        uint32_t count = 0;
        // A readable "VmpCnt" shows that the driver already keeps records for this port, so it
        // counts as bound. If the value is missing, the binding itself is asked; on any other
        // error the port counts as not bound.
        const uint32_t rc = kvi_reg_get_dword_value(id, "VmpCnt", &count);
        if (rc == 0)
            *bound = 1;
        else if (rc == KVI_HR_NOT_FOUND || rc == 2)
            *bound = kvi_inetcfg_is_port_bound(cfg, id) == 0;
    }
    // An unbound port cannot carry a VLAN yet, so there is nothing more to look up.
    if (!*bound && !*teamExists)
        return KVX_STATUS_OK;
    // For a team, Hyper-V would be bound to the team's VLAN 0 interface, so that component is
    // needed for the test. A physical port was tested directly above.
    if (!*physical) {
        Comp c;
        const uint32_t rc = kvi_reg_get_vlan_component(cfg, id, 0, &c.c);
        if (rc != KVI_HR_FOUND) {
            *hr = rc;
            return KVX_STATUS_FAILED;
        }
        if (kvi_inetcfg_is_hyperv_bound(cfg, c.c) == 0)
            return KVX_STATUS_IM_MS_HYPERV_ENABLED;
    }
    int exists = 0;
    if (kvi_reg_is_vlan_exist(id, vlan, &exists) == 0)
        *vlanExists = exists;
    return KVX_STATUS_OK;
}

kvx_status kvi_inetcfg_validate_team(plat_netcfg cfg, const kvi_guid_s *team) {
    if (kvi_inetcfg_is_kvi_driver_installed(cfg) != 0)
        return KVX_STATUS_IM_NOT_INSTALLED;
    int exists = 0;
    if (kvi_reg_is_kvi_exist(team, &exists) != 0)
        return KVX_STATUS_FAILED;
    if (!exists)
        return KVX_STATUS_IM_TEAM_NOT_FOUND;
    // Ports and teams are both looked up by id in the registry, so existing is not enough: an
    // entry in port mode is not a team.
    uint32_t mode = 0;
    if (kvi_reg_get_dword_value(team, "Mode", &mode) != 0 || mode == KVI_MODE_PORT)
        return KVX_STATUS_FAILED;
    return KVX_STATUS_OK;
}

// Stops at the first port with a port VLAN id other than 0 and returns KVX_STATUS_PVID_SET; *hr
// stays 0 then, as it only carries read errors.
kvx_status kvi_inetcfg_verify_pvid(plat_netcfg cfg, const kvi_guid_s *ports, uint32_t count, uint32_t *hr) {
    (void)cfg;
    *hr = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t pvid = 0;
        int set = 0;
        const uint32_t rc = kvi_get_port_pvid(&ports[i], &pvid, &set);
        if (rc != 0) {
            *hr = KVI_HR_FROM_WIN32(rc);
            return KVX_STATUS_FAILED;
        }
        if (set)
            return KVX_STATUS_PVID_SET;
    }
    return KVX_STATUS_OK;
}

// Compares each further port with the first one, not with its neighbour. A difference returns 1
// with the property's own code in *status, for example 189 for "*JumboPacket"; a port or property
// that cannot be read gives its error code with *status 1. Fewer than two ports always agree.
uint32_t kvi_inetcfg_verify_team_params(plat_netcfg cfg, const kvi_guid_s *ports, uint32_t count, uint32_t *status) {
    *status = 0;
    if (count < 2)
        return 0;
    std::vector<std::string> first, other;
    std::vector<bool> firstAbsent, otherAbsent;
    uint32_t hr = readTeamProperties(cfg, &ports[0], first, firstAbsent);
    if (hr != 0) {
        *status = 1;
        return hr;
    }
    for (size_t i = 0; i < kTeamPropertyCount; ++i)
        if (firstAbsent[i]) {
            if (kTeamProperties[i].whenFirstLacks == TeamProperty::Error) {
                *status = 1;
                return KVI_HR_NOT_FOUND;
            }
            // Written into the first port's values once, so the loop below can compare plain
            // strings.
            if (kTeamProperties[i].whenFirstLacks == TeamProperty::MinusOne)
                first[i] = "-1";
        }
    for (uint32_t p = 1; p < count; ++p) {
        hr = readTeamProperties(cfg, &ports[p], other, otherAbsent);
        if (hr != 0) {
            *status = 1;
            return hr;
        }
        for (size_t i = 0; i < kTeamPropertyCount; ++i) {
            const TeamProperty &prop = kTeamProperties[i];
            // The first port sets the terms: when it lacks such a property, members may have any
            // value.
            if (firstAbsent[i] && prop.whenFirstLacks == TeamProperty::NotCompared)
                continue;
            std::string value = other[i];
            // Here the first port's value is settled, and only this member lacks the property.
            // Depending on the row it becomes "-1", is passed over for the first row, or fails the
            // whole check.
            if (otherAbsent[i]) {
                if (prop.whenFirstLacks == TeamProperty::MinusOne) {
                    value = "-1";
                } else if (i == 0) {
                    continue; // a member without header-data split is tolerated
                } else {
                    *status = 1;
                    return KVI_HR_NOT_FOUND;
                }
            }
            if (value != first[i]) {
                kvi_trace("Team member property %s differs\n", prop.name);
                *status = prop.mismatch;
                return 1;
            }
        }
    }
    return 0;
}

// Reads "VlanId" from the driver key of the port's device. The text "100" gives *pvid 100 and *set
// 1, while "0" gives *set 0. A port without the value returns the registry error; an id that no
// present device carries returns 0 with both outputs 0.
uint32_t kvi_get_port_pvid(const kvi_guid_s *port, uint32_t *pvid, int *set) {
    *pvid = 0;
    *set = 0;
    const std::string want = idText(port);
    uint32_t result = 0;
    const uint32_t rc = walkNetDevices([&](plat_hdevinfo, plat_devinfo_data &, plat_hkey k, const std::string &inst,
                                           uint32_t &) {
        if (strcasecmp(inst.c_str(), want.c_str()) != 0)
            return false;
        char v[21] = "";
        // At most 20 bytes are read into 21, so strtoul always finds a terminator.
        uint32_t size = 20, type = 0;
        result = plat_reg_query_value(k, "VlanId", &type, v, &size);
        if (result == 0) {
            v[20] = '\0';
            *pvid = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
            *set = *pvid > 0;
        }
        return true;
    });
    return rc != 0 ? rc : result;
}

// Gives KVI_DEVICE_DISABLED when the device manager reports the device as disabled, and otherwise
// the raw configuration flags from the registry. *state stays 0xFFFFFFFF when no present device
// has the id, although the return value is 0, so callers have to check for it.
uint32_t kvi_get_device_state(const kvi_guid_s *component, uint32_t *state) {
    *state = 0xFFFFFFFFu;
    const std::string want = idText(component);
    uint32_t result = 0;
    const uint32_t rc = walkNetDevices([&](plat_hdevinfo set, plat_devinfo_data &dev, plat_hkey,
                                           const std::string &inst, uint32_t &) {
        if (strcasecmp(inst.c_str(), want.c_str()) != 0)
            return false;
        uint32_t status = 0, problem = 0;
        if (plat_cm_get_devnode_status(&status, &problem, dev.devInst, 0) == PLAT_CR_SUCCESS &&
            problem == PLAT_CM_PROB_DISABLED) {
            *state = KVI_DEVICE_DISABLED;
            return true;
        }
        uint32_t flags = 0, need = 0;
        if (!plat_setupdi_get_device_registry_property(set, &dev, PLAT_SPDRP_CONFIGFLAGS, nullptr, &flags,
                                                       sizeof flags, &need))
            result = plat_get_last_error();
        else
            *state = flags;
        return true;
    });
    return rc != 0 ? rc : result;
}

// State 4 enables the port and any other value disables it. The change is made by running the
// class installer on the matching device. If several devices match, the last error is returned.
uint32_t kvi_disable_port(const kvi_guid_s *port, uint32_t state) {
    const std::string want = idText(port);
    uint32_t result = 0;
    const uint32_t rc = walkNetDevices([&](plat_hdevinfo set, plat_devinfo_data &dev, plat_hkey,
                                           const std::string &inst, uint32_t &) {
        if (strcasecmp(inst.c_str(), want.c_str()) != 0)
            return false;
        plat_propchange_params p{};
        // The header's size field covers the header alone, while the whole structure's size goes
        // to the set call. The parameters must be set before the installer is called, because it
        // reads them from the device set.
        p.header.cbSize = sizeof p.header;
        p.header.installFunction = PLAT_DIF_PROPERTYCHANGE;
        p.stateChange = state == 4 ? PLAT_DICS_ENABLE : PLAT_DICS_DISABLE;
        p.scope = PLAT_DICS_FLAG_CONFIGSPECIFIC;
        p.hwProfile = 0;
        if (!plat_setupdi_set_class_install_params(set, &dev, &p.header, sizeof p) ||
            !plat_setupdi_call_class_installer(PLAT_DIF_PROPERTYCHANGE, set, &dev)) {
            result = plat_get_last_error();
            return false;
        }
        plat_devinstall_params ip{};
        ip.cbSize = sizeof ip;
        if (plat_setupdi_get_device_install_params(set, &dev, &ip) &&
            (ip.flags & (PLAT_DI_NEEDRESTART | PLAT_DI_NEEDREBOOT)))
            kvi_trace("Device Needs Reboot\n");
        return false; // every device of that id
    });
    return rc != 0 ? rc : result;
}

// Tries the whole list even when a port fails, and the single results are dropped. The 1 returned
// for an empty list is the only error a caller can see.
uint32_t kvi_inetcfg_disable_enable_ports(plat_netcfg cfg, const kvi_guid_s *ports, uint32_t count, uint32_t state) {
    (void)cfg;
    if (count == 0)
        return 1;
    for (uint32_t i = 0; i < count; ++i)
        kvi_disable_port(&ports[i], state);
    return 0;
}

// Accepts 1 to KVI_NAME_MAX characters, starting with a letter and going on with letters, digits,
// "-" or "_". So "Lab_2" passes, while "2Lab", "Lab 2" and an empty name do not. The letter test
// uses explicit ASCII ranges, which keeps the result independent of the locale.
int kvxl_kvi_validate_name(const char *name) {
    if (name == nullptr)
        return 0;
    const size_t n = std::strlen(name);
    if (n < 1 || n > KVI_NAME_MAX)
        return 0;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0]))
        return 0;
    for (size_t i = 1; i < n; ++i) {
        const char c = name[i];
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_')
            return 0;
    }
    return 1;
}

} // extern "C"
