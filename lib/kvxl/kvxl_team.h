/*
 * NIC teams of the converged adapters' Ethernet ports: create, delete, add
 * and remove members, rename, primary member, transmit policy, lookups and
 * counters. Every function but kvxl_team_get_id runs as one operation under
 * the network configuration write lock, sets *hr to 0 first and to the
 * underlying failure's HRESULT where it gives status 1, and returns a
 * kvx_status.
 */
#ifndef KVXL_TEAM_H
#define KVXL_TEAM_H

#include "kvxl_kvi_reg.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kvxl_s;

#define KVXL_TEAM_QUERY_PORTS 360
#define KVXL_TEAM_LIST_MAX 16

typedef struct kvxl_team_query_s {
    kvi_guid_s team;
    uint16_t conn_name[65];   /* the team's own interface, UTF-16 */
    uint32_t mode;
    uint8_t mac[6];
    kvi_guid_s ports[KVXL_TEAM_QUERY_PORTS];
    uint32_t delay;           /* left 0 */
    uint16_t port_count;
    uint16_t vlan_count;
    union {
        struct {
            uint32_t xmit_policy;
            uint32_t lacp_rate;
        } lacp;               /* mode 4 */
        kvi_guid_s primary;   /* modes 2 and 3 */
    } u;
    kvi_guid_s active;        /* modes 2 and 3 */
    kvxl_kvi_stats_s stats;
} kvxl_team_query_s;

kvx_status kvxl_team_get_id(const char *name, kvi_guid_s *team);
kvx_status kvxl_team_createEx(const char *name, uint32_t mode, struct kvxl_s *const *ports, uint32_t count,
                              uint32_t *hr);
kvx_status kvxl_team_delete(const kvi_guid_s *team, uint32_t *hr);
kvx_status kvxl_team_add_port(const kvi_guid_s *team, const kvi_guid_s *port, uint32_t *hr);
kvx_status kvxl_team_rem_port(const kvi_guid_s *team, const kvi_guid_s *port, uint32_t *hr);
kvx_status kvxl_team_query(const kvi_guid_s *team, kvxl_team_query_s *out, uint32_t *hr);
/* Fills at most cap records (*filled how many). */
kvx_status kvxl_team_list(kvxl_team_list_s *list, uint32_t cap, uint32_t *filled, uint32_t *hr);
kvx_status kvxl_team_count(uint32_t *count, uint32_t *hr);
kvx_status kvxl_team_set_name(const kvi_guid_s *team, const char *name, uint32_t *hr);
kvx_status kvxl_team_set_primary(const kvi_guid_s *team, const kvi_guid_s *port, uint32_t *hr);
kvx_status kvxl_team_set_xmit_policy(const kvi_guid_s *team, uint32_t policy, uint32_t *hr);
kvx_status kvxl_team_get_stats(const kvi_guid_s *team, kvxl_kvi_stats_s *stats, uint32_t *hr);

#ifdef __cplusplus
}
#endif

#endif
