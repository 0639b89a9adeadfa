/*
 * Network configuration stand-in (COM's INetCfg family, with CoInitialize).
 *
 * Components: network adapters (class Net) are the devices of the device
 * installer stand-in (setupapi.h) whose driver key has a NetCfgInstanceId;
 * their component id is the driver key's "ComponentId", their display name
 * the device's friendly name (else its description), their parameter key
 * the driver key. Protocols, services and clients are kept under
 *   SYSTEM\CurrentControlSet\Control\Network\{class guid}\{instance id}
 *       ComponentId, DisplayName (REG_SZ), Bindings (REG_MULTI_SZ: instance
 *       ids of the adapters the component is bound to)
 * Installing "CRVNKVIM" (the intermediate driver's virtual miniport) creates
 * an adapter device "ROOT\CRVNKVIM\NNNN" of class Net.
 *
 * Changes (install, remove, bind, unbind, display name) are pending in the
 * configuration object until Apply, which writes them in order and runs the
 * notify object of the component concerned: the emulated intermediate
 * driver's notify object reads the action block "KviInfo" under
 * "SYSTEM\CurrentControlSet\Services\KVIP\Parameters" and updates that
 * driver's "Adapters\KviList" entries, and raises its VLAN and team events.
 * Uninitialize without Apply drops pending changes.
 *
 * The write lock is one machine-wide lock shared by every process of the
 * state root, with the holder's client description readable by the others.
 *
 * Results are HRESULTs: 0 S_OK, 1 S_FALSE, or the codes below. Faults on
 * demand (emulated host, kind "fail-netcfg", `device` naming the call:
 * "initialize", "apply", "install", "deinstall", "bind", "unbind",
 * "set-display-name"; `port` optionally the component id or instance id it
 * applies to, for "apply" that of any pending change; `status` the HRESULT)
 * make a call fail. A failed Apply commits nothing and keeps the changes
 * pending.
 */
#ifndef PLATFORM_NETCFG_H
#define PLATFORM_NETCFG_H

#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_S_OK 0x00000000u
#define PLAT_S_FALSE 0x00000001u
#define PLAT_E_FAIL 0x80004005u
#define PLAT_E_INVALIDARG 0x80070057u
#define PLAT_E_OUTOFMEMORY 0x8007000Eu
#define PLAT_E_POINTER 0x80004003u
#define PLAT_E_UNEXPECTED 0x8000FFFFu
#define PLAT_HRESULT_FROM_WIN32(e) \
    ((uint32_t)(e) == 0 ? 0u : ((int32_t)(e) <= 0 ? (uint32_t)(e) : (0x80070000u | ((uint32_t)(e) & 0xFFFFu))))

#define PLAT_NETCFG_E_ALREADY_INITIALIZED 0x8004A020u
#define PLAT_NETCFG_E_NOT_INITIALIZED 0x8004A021u
#define PLAT_NETCFG_E_IN_USE 0x8004A022u
#define PLAT_NETCFG_E_NO_WRITE_LOCK 0x8004A024u
#define PLAT_NETCFG_E_NEED_REBOOT 0x8004A025u
#define PLAT_NETCFG_E_COMPONENT_REMOVED_PENDING_REBOOT 0x8004A02Du
#define PLAT_NETCFG_S_REBOOT 0x0004A020u
#define PLAT_NETCFG_S_CAUSED_SETUP_CHANGE 0x0004A023u

/* Component classes (the class guids of setupapi.h). */
enum {
    PLAT_NETCFG_CLASS_NET = 1,
    PLAT_NETCFG_CLASS_NETTRANS = 2,
    PLAT_NETCFG_CLASS_NETSERVICE = 3,
    PLAT_NETCFG_CLASS_NETCLIENT = 4
};

/* On-behalf-of token types (OBO_TOKEN). */
enum { PLAT_OBO_USER = 1, PLAT_OBO_COMPONENT = 2, PLAT_OBO_SOFTWARE = 3 };

typedef struct plat_netcfg_s *plat_netcfg;
typedef struct plat_netcfg_comp_s *plat_netcfg_comp;

/* CoInitialize / CoUninitialize: S_OK, or S_FALSE when the thread already
 * initialised COM (each success needs one uninitialize). */
PLAT_API uint32_t plat_com_initialize(void);
PLAT_API void plat_com_uninitialize(void);
/* CoTaskMemFree for texts handed out below. */
PLAT_API void plat_com_free(void *p);

/* CoCreateInstance(CLSID_CNetCfg). E_UNEXPECTED when COM is not initialised
 * on the calling thread. */
PLAT_API uint32_t plat_netcfg_create(plat_netcfg *out);
/* Releases the object: pending changes are dropped; a write lock it still
 * holds is released. */
PLAT_API void plat_netcfg_release(plat_netcfg cfg);

/* INetCfgLock. AcquireWriteLock waits up to timeoutMs (scaled by the time
 * scale) for the machine-wide lock: S_OK when taken; S_FALSE when another
 * client holds it, with *holder (when given) its description, to be freed
 * with plat_com_free; NETCFG_E_ALREADY_INITIALIZED after initialize. The
 * lock is owned by the calling thread. */
PLAT_API uint32_t plat_netcfg_acquire_write_lock(plat_netcfg cfg, uint32_t timeoutMs, const char *client,
                                                 char **holder);
PLAT_API uint32_t plat_netcfg_release_write_lock(plat_netcfg cfg);
/* IsWriteLocked: S_OK with *holder when some client holds it, S_FALSE when not. */
PLAT_API uint32_t plat_netcfg_is_write_locked(plat_netcfg cfg, char **holder);

/* INetCfg. Initialize reads the configuration; Apply writes the pending
 * changes (NETCFG_S_REBOOT when a notify object asked for a reboot);
 * Cancel drops them; Uninitialize drops them and ends the session. Changes
 * need the write lock (NETCFG_E_NO_WRITE_LOCK otherwise). */
PLAT_API uint32_t plat_netcfg_initialize(plat_netcfg cfg);
PLAT_API uint32_t plat_netcfg_uninitialize(plat_netcfg cfg);
PLAT_API uint32_t plat_netcfg_apply(plat_netcfg cfg);
PLAT_API uint32_t plat_netcfg_cancel(plat_netcfg cfg);

/* FindComponent by component id (without regard to case): S_OK with the
 * component, S_FALSE when there is none. */
PLAT_API uint32_t plat_netcfg_find_component(plat_netcfg cfg, const char *componentId, plat_netcfg_comp *out);
/* EnumComponents of one class: S_OK with the index-th component, S_FALSE
 * past the end. Order: by instance id. */
PLAT_API uint32_t plat_netcfg_enum_components(plat_netcfg cfg, int cls, uint32_t index, plat_netcfg_comp *out);

/* INetCfgClassSetup::Install: a new instance of the component (adapters:
 * only the virtual miniport "CRVNKVIM"; other classes: any id, once).
 * S_OK (or NETCFG_S_REBOOT) with the new component in *out when out is
 * given. oboType: one of PLAT_OBO_*, 0 for none. */
PLAT_API uint32_t plat_netcfg_class_install(plat_netcfg cfg, int cls, const char *componentId, uint32_t oboType,
                                            plat_netcfg_comp *out);
/* INetCfgClassSetup::DeInstall of the component. */
PLAT_API uint32_t plat_netcfg_class_deinstall(plat_netcfg cfg, plat_netcfg_comp comp, uint32_t oboType);

/* INetCfgComponent. */
PLAT_API void plat_netcfg_comp_release(plat_netcfg_comp comp);
PLAT_API int plat_netcfg_comp_class(plat_netcfg_comp comp);
/* Texts: S_OK with the text copied (cut to size - 1), E_POINTER for size 0. */
PLAT_API uint32_t plat_netcfg_comp_get_id(plat_netcfg_comp comp, char *out, size_t size);
PLAT_API uint32_t plat_netcfg_comp_get_instance_guid(plat_netcfg_comp comp, plat_guid *out);
PLAT_API uint32_t plat_netcfg_comp_get_display_name(plat_netcfg_comp comp, char *out, size_t size);
PLAT_API uint32_t plat_netcfg_comp_set_display_name(plat_netcfg_comp comp, const char *name);
/* GetDeviceStatus: the configuration manager's problem number (0 working). */
PLAT_API uint32_t plat_netcfg_comp_get_device_status(plat_netcfg_comp comp, uint32_t *problem);
/* OpenParamKey: adapters their driver key, others "<their key>\Parameters"
 * (created when missing). Close with plat_reg_close_key. */
PLAT_API uint32_t plat_netcfg_comp_open_param_key(plat_netcfg_comp comp, plat_hkey *out);

/* INetCfgComponentBindings of a protocol or service against an adapter:
 * IsBoundTo S_OK / S_FALSE; BindTo, UnbindFrom pending until Apply. */
PLAT_API uint32_t plat_netcfg_is_bound_to(plat_netcfg_comp upper, plat_netcfg_comp lower);
PLAT_API uint32_t plat_netcfg_bind_to(plat_netcfg_comp upper, plat_netcfg_comp lower);
PLAT_API uint32_t plat_netcfg_unbind_from(plat_netcfg_comp upper, plat_netcfg_comp lower);

#ifdef __cplusplus
}
#endif

#endif
