/*
 * The network configuration layer of the intermediate driver: its protocol
 * "CRVNKVIP" bound to the ports that carry VLANs or belong to teams, one
 * virtual miniport "CRVNKVIM" per VLAN interface (and per team's own
 * interface), the checks before a change and the device calls for PVIDs,
 * device states and enabling. Every change writes the action block first
 * (kvxl_kvi_reg.h) so the driver's notify object knows what it means.
 * Results are HRESULTs (0, S_FALSE 1 for "not found / not bound") unless a
 * comment says kvx_status.
 */
#ifndef KVXL_KVI_INETCFG_H
#define KVXL_KVI_INETCFG_H

#include "kvxl_kvi_reg.h"
#include "platform/netcfg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVI_CLIENT_DESCRIPTION "LIBKVXL"
#define KVI_PROTOCOL_ID "CRVNKVIP"
#define KVI_MINIPORT_ID "CRVNKVIM"
#define KVI_HYPERV_ID "vms_pp"
#define KVI_VLAN_ID_MAX 4094
#define KVI_NETCFG_S_REBOOT 0x0004A020u
#define KVI_NETCFG_E_NO_WRITE_LOCK 0x8004A024u

/* Device state of an interface: 1 disabled, else its configuration flags. */
#define KVI_DEVICE_DISABLED 1u

/* A configuration session, with the write lock when writeLock. *holder (if
 * given) names the program that held the lock at the last failed try when
 * the lock was not taken (freed with plat_com_free), and is null otherwise. */
uint32_t kvi_inetcfg_acquire(int writeLock, const char *client, plat_netcfg *out, char **holder);
void kvi_inetcfg_release(plat_netcfg cfg, int writeLock);

uint32_t HrFindInstance(plat_netcfg cfg, const kvi_guid_s *instance, plat_netcfg_comp *out);
uint32_t kvi_inetcfg_is_kvi_driver_installed(plat_netcfg cfg);
uint32_t kvi_inetcfg_bind_port(plat_netcfg cfg, const kvi_guid_s *port, int bind);
uint32_t kvi_inetcfg_unbind_port(plat_netcfg cfg, const kvi_guid_s *port);
uint32_t kvi_inetcfg_is_port_bound(plat_netcfg cfg, const kvi_guid_s *port);
uint32_t kvi_inetcfg_is_hyperv_bound(plat_netcfg cfg, plat_netcfg_comp comp);
uint32_t kvi_inetcfg_is_port_hyperv_bound(plat_netcfg cfg, const kvi_guid_s *instance);
uint32_t kvi_inetcfg_is_physical_port(plat_netcfg cfg, const kvi_guid_s *id);
uint32_t kvi_inetcfg_install_vmport(plat_netcfg cfg);
uint32_t kvi_inetcfg_deinstall_vmport(plat_netcfg cfg, plat_netcfg_comp *comp);
uint32_t kvi_reg_get_vlan_component(plat_netcfg cfg, const kvi_guid_s *id, uint16_t vlan, plat_netcfg_comp *out);

uint32_t kvi_inetcfg_create_vlan(plat_netcfg cfg, const kvi_guid_s *id, uint16_t vlan, const char *name, int bind,
                                 uint32_t mode);
uint32_t kvi_inetcfg_delete_vlan(plat_netcfg cfg, const kvi_guid_s *id, uint16_t vlan, uint32_t mode);
uint32_t kvi_inetcfg_setdisplay_name(plat_netcfg cfg, const kvi_guid_s *id, const kvi_guid_s *vlanComponent,
                                     uint16_t vlan, const char *name, int portFlag);
uint32_t kvi_inetcfg_change_vlan_display_name(plat_netcfg cfg, const kvi_guid_s *team, const char *newName);
uint32_t kvi_inetcfg_change_port_display_name(plat_netcfg cfg, const kvi_guid_s *team, const char *newName);

uint32_t kvi_inetcfg_create_team(plat_netcfg cfg, const kvi_guid_s *ports, uint32_t count, const char *name,
                                 uint32_t mode);
uint32_t kvi_inetcfg_add_to_team(plat_netcfg cfg, const kvi_guid_s *team, const kvi_guid_s *port, const char *name,
                                 uint32_t mode);
uint32_t kvi_inetcfg_remove_from_team(plat_netcfg cfg, const kvi_guid_s *team, const kvi_guid_s *port, uint32_t mode,
                                      uint32_t action);
uint32_t kvi_inetcfg_delete_team(plat_netcfg cfg, const kvi_guid_s *team, const kvi_guid_s *ports, uint32_t count,
                                 uint32_t mode);
/* kvx_status: 0; 1 "VmpCnt" unreadable or past the bound; 3 no memory; 180 Hyper-V; 172 other. */
kvx_status kvi_inetcfg_delete_all_vlans_on_team(plat_netcfg cfg, const kvi_guid_s *team, uint32_t mode,
                                                uint32_t *hr);
/* kvx_status: 97, 127, 152, 180, 1, else 0 with the out flags. */
kvx_status kvi_inetcfg_validate_vlan(plat_netcfg cfg, const kvi_guid_s *id, uint16_t vlan, int *bound,
                                     int *physical, int *teamExists, int *vlanExists, uint32_t *hr);
/* kvx_status: 0, 127, 152, 1. */
kvx_status kvi_inetcfg_validate_team(plat_netcfg cfg, const kvi_guid_s *team);
/* kvx_status: 0, 140 a port has a PVID, 1 a PVID could not be read. */
kvx_status kvi_inetcfg_verify_pvid(plat_netcfg cfg, const kvi_guid_s *ports, uint32_t count, uint32_t *hr);
/* 0 all match; 1 with the mismatch status in *status; a failure's HRESULT. */
uint32_t kvi_inetcfg_verify_team_params(plat_netcfg cfg, const kvi_guid_s *ports, uint32_t count, uint32_t *status);

/* Device calls (error numbers). */
uint32_t kvi_get_port_pvid(const kvi_guid_s *port, uint32_t *pvid, int *set);
uint32_t kvi_get_device_state(const kvi_guid_s *component, uint32_t *state);
uint32_t kvi_disable_port(const kvi_guid_s *port, uint32_t state);
uint32_t kvi_inetcfg_disable_enable_ports(plat_netcfg cfg, const kvi_guid_s *ports, uint32_t count, uint32_t state);

/* 1 when the VLAN or team name follows the name rule, else 0. */
int kvxl_kvi_validate_name(const char *name);

#ifdef __cplusplus
}
#endif

#endif
