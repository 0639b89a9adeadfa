/*
 * VLAN interfaces of a converged adapter port or of a NIC team, one
 * operation per call under the network configuration write lock. Every
 * function takes the parent id (the port's network component instance id,
 * or the team id), sets *hr to 0 first and to the underlying failure's
 * HRESULT where it gives status 1, and returns a kvx_status.
 */
#ifndef KVXL_VLAN_H
#define KVXL_VLAN_H

#include "kvxl_kvi_reg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvxl_vlan_attr_s {
    uint16_t vlan_id;
    uint16_t name[33];        /* UTF-16, as recorded */
    kvi_guid_s instance;      /* the VLAN interface's component */
    uint32_t state;           /* 1 disabled, else the device's configuration flags */
    kvxl_kvi_stats_s stats;
    kvi_guid_s parent;
    uint16_t conn_name[65];   /* UTF-16, at most 64 characters */
} kvxl_vlan_attr_s;

/* Entries a list may hold: 64 interfaces and the port VLAN entry. */
#define KVXL_VLAN_LIST_MAX (KVI_MAX_VLANS + 1)

kvx_status kvxl_vlan_add(const kvi_guid_s *parent, uint16_t vlan, const char *name, uint32_t *hr);
kvx_status kvxl_vlan_remove(const kvi_guid_s *parent, uint16_t vlan, uint32_t *hr);
kvx_status kvxl_vlan_set_name(const kvi_guid_s *parent, uint16_t vlan, const char *name, uint32_t *hr);
kvx_status kvxl_vlan_count(const kvi_guid_s *parent, uint32_t *count, uint32_t *hr);
/* Copies at most cap entries (*copied how many); NULL list: 1. */
kvx_status kvxl_vlan_list(const kvi_guid_s *parent, kvi_vlan_rec_s *list, uint32_t cap, uint32_t *copied,
                          uint32_t *hr);
kvx_status kvxl_vlan_query(const kvi_guid_s *parent, uint16_t vlan, kvxl_vlan_attr_s *attr, uint32_t *hr);

#ifdef __cplusplus
}
#endif

#endif
