/*
 * Ethernet side of the converged adapters: the network driver's own port
 * requests, vNICs (module 23) and CEE (module 19).
 *
 * Results as in kvxl_mod.h: 42 for a failed request, a library status for a
 * failed precondition, else the driver's status word.
 */
#ifndef KVXL_ETH_H
#define KVXL_ETH_H

#include "kvxl_handle.h"
#include "kvxl_stats.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The network driver's own request codes (buffer: u32 status, u16 instance,
 * then the reply from offset 8). */
#define KVX_ETH_REQ_GET_STATS 0x0BEA0204u /* 600 bytes */
#define KVX_ETH_REQ_GET_ATTR 0x0BEA0210u  /* 24 bytes */
#define KVX_ETH_REQ_STATS_LEN 600u
#define KVX_ETH_REQ_ATTR_LEN 24u

#define KVX_CMD_CEE_GET_ATTR KVX_CMD(0x19, 0x01)    /* P 852, E 848, R 20 */
#define KVX_CMD_CEE_GET_STATS KVX_CMD(0x19, 0x02)   /* P 92, E 88, R 20 */
#define KVX_CMD_CEE_RESET_STATS KVX_CMD(0x19, 0x03) /* P 8, E 8, R 8 */
#define KVX_CMD_VNIC_GET_ATTR KVX_CMD(0x23, 0x01)   /* P 39080, E 39080, R 24 */
#define KVX_CMD_VNIC_GET_STATS KVX_CMD(0x23, 0x04)  /* P 78344, E 78344, R 24 */
#define KVX_CMD_VNIC_CLR_STATS KVX_CMD(0x23, 0x05)  /* P 8, E 8, R 8 */

#define KVX_ETHPORT_STATS_LEN 592u /* kvx_ethport_stats_t */
#define KVX_CEE_ATTR_LEN 832u
#define KVX_CEE_STATS_LEN 72u      /* kvx_cee_stats_t */
#define KVX_VNIC_ATTR_LEN 39056u
#define KVX_VNIC_STATS_LEN 78320u  /* kvx_vnic_stats_t */

/* Ethernet port link attributes. */
typedef struct kvx_ethport_attr_s {
    uint32_t speed;         /* 0: Gbit/s */
    uint32_t duplex;        /* 4 */
    uint32_t port_state;    /* 8: port state codes; 7 Disabling, 8 Disabled */
    uint32_t mtu;           /* 12 */
} kvx_ethport_attr_s;

/* One LLDP identifier of the peer. */
typedef struct kvx_lldp_tlv_s {
    uint8_t subtype;
    uint8_t len;
    uint8_t rsvd[2];
    char value[128];
} kvx_lldp_tlv_s;

typedef struct kvx_cee_attr_s {
    uint8_t cee_status;     /* 0: kvxl_cee_link_state_text */
    uint8_t reason;         /* 1: kvxl_cee_reason_text */
    kvx_lldp_tlv_s chassis_id;  /* 2 */
    kvx_lldp_tlv_s port_id;     /* 134 */
    kvx_lldp_tlv_s port_desc;   /* 266 */
    kvx_lldp_tlv_s sys_name;    /* 398 */
    kvx_lldp_tlv_s sys_desc;    /* 530 */
    kvx_lldp_tlv_s mgmt_addr;   /* 662 */
    uint16_t ttl;           /* 794 */
    uint16_t sys_caps;      /* 796 */
    uint8_t pgid[8];        /* 798: group of priority p */
    uint8_t pg_bw[8];       /* 806: bandwidth percent of group g */
    uint8_t pfc_map;        /* 814 */
    uint8_t fcoe_map;       /* 815 */
    uint8_t iscsi_map;      /* 816 */
    uint8_t dcbx_version;   /* 817 */
    uint8_t fcoe_link;      /* 818 */
    uint8_t rsvd819[10];
    uint8_t net_priority;   /* 829 */
    uint8_t rsvd830[2];
} kvx_cee_attr_s;

typedef struct kvx_vnic_attr_s {
    uint16_t mtu;           /* 0 */
    uint16_t iscsi_priority;    /* 2 */
    uint16_t def_priority;  /* 4 */
    uint16_t tx_functions;  /* 6 */
    uint16_t rx_functions;  /* 8 */
    uint8_t offloads;       /* 10: bits 0-5 checksum offloads, bit 6 LSO */
    uint8_t rsvd11[39045];
} kvx_vnic_attr_s;

/* ---- network driver requests (Ethernet handles) ---- */
kvx_status kvxl_ethport_get_stats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats /* 592 */);
kvx_status kvxl_ethport_get_attr(kvxl_s *h, kvx_ethport_attr_s *attr);
/* The port statistics reset (0x0C7E0205), also taken by Ethernet functions. */
kvx_status kvxl_ethport_reset_stats(kvxl_s *h);

/* ---- CEE (FCoE and Ethernet functions; FC ports give 26) ---- */
kvx_status kvxl_cee_get_attr(kvxl_s *h, kvx_cee_attr_s *attr);
kvx_status kvxl_cee_get_stats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats /* 72 */);
kvx_status kvxl_cee_reset_stats(kvxl_s *h);

/* ---- vNIC (the handle's PCI function) ---- */
kvx_status kvxl_vnic_get_attr(kvxl_s *h, kvx_vnic_attr_s *attr);
kvx_status kvxl_vnic_get_stats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats /* 78320 */);
kvx_status kvxl_vnic_clear_stats(kvxl_s *h);

#ifdef __cplusplus
}
#endif

#endif
