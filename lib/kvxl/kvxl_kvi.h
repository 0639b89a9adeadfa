/*
 * Requests to the network intermediate (VLAN/teaming) driver's device and the
 * one registration through which its VLAN and team events reach the library.
 */
#ifndef KVXL_KVI_H
#define KVXL_KVI_H

#include "kvxl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kvxl_s;

#define KVXL_KVI_DEVICE "\\\\.\\kvid"

/* Request codes; every buffer is sent and received in place, of the size
 * kvxl_kvi_ioctl_size gives for its code. */
#define KVI_IOCTL_VLAN_STATS 0x80800400u
#define KVI_IOCTL_TEAM_QUERY 0x80800404u
#define KVI_IOCTL_TEAM_GET_MAC 0x80800408u
#define KVI_IOCTL_TEAM_SET_PRIMARY 0x8080040Cu
#define KVI_IOCTL_TEAM_SET_XMIT_POLICY 0x80800414u
#define KVI_IOCTL_ETH_LOOPBACK 0x80800428u
#define KVI_IOCTL_TEAM_STATS 0x8080042Cu
/* Event read and end of the event wait: sent by the event thread itself. */
#define KVI_IOCTL_AEN_GET 0x80800434u
#define KVI_IOCTL_AEN_CLOSE 0x80800438u

#define KVI_VLAN_STATS_LEN 80u
#define KVI_TEAM_QUERY_LEN 112u
#define KVI_TEAM_MAC_LEN 28u
#define KVI_TEAM_PRIMARY_LEN 36u
#define KVI_TEAM_XMIT_LEN 24u
#define KVI_TEAM_STATS_LEN 80u
#define KVI_ETH_LOOPBACK_LEN 128u
#define KVI_AEN_GET_LEN 4184u
#define KVI_AEN_CLOSE_LEN 88u

/* Team transmit policies. */
enum { KVI_XMIT_POLICY_L2 = 1, KVI_XMIT_POLICY_L3_L4 = 2 };

/* A GUID in its 16-byte form. */
typedef struct kvi_guid_s {
    uint8_t b[16];
} kvi_guid_s;

#pragma pack(push, 4)
typedef struct kvi_vlan_stats_req_s {
    uint32_t status;          /* 0 */
    uint32_t rsvd4;
    uint64_t tx_packets;      /* 8 */
    uint64_t rx_packets;      /* 16 */
    uint64_t tx_errors;       /* 24 */
    uint64_t rx_errors;       /* 32 */
    uint64_t duration;        /* 40 */
    uint64_t link_state;      /* 48: 0 connected */
    uint16_t vlan_id;         /* 56 */
    uint16_t rsvd58;
    kvi_guid_s parent;        /* 60: the port or team carrying the VLAN */
    uint32_t rsvd76;
} kvi_vlan_stats_req_s;
typedef kvi_vlan_stats_req_s kvi_team_stats_req_s;

typedef struct kvi_team_query_req_s {
    uint32_t status;          /* 0 */
    kvi_guid_s team;          /* 4 */
    kvi_guid_s active_port;   /* 20 */
    kvi_guid_s second_port;   /* 36 */
    uint32_t rsvd52;
    uint64_t stats[6];        /* 56 */
    uint8_t mac[6];           /* 104 */
    uint8_t rsvd110[2];
} kvi_team_query_req_s;

typedef struct kvi_team_mac_req_s {
    uint32_t status;
    kvi_guid_s team;          /* 4 */
    uint8_t mac[6];           /* 20 */
    uint8_t rsvd26[2];
} kvi_team_mac_req_s;

typedef struct kvi_team_primary_req_s {
    uint32_t status;
    kvi_guid_s team;          /* 4 */
    kvi_guid_s primary;       /* 20 */
} kvi_team_primary_req_s;

typedef struct kvi_team_xmit_req_s {
    uint32_t status;
    kvi_guid_s team;          /* 4 */
    uint32_t policy;          /* 20 */
} kvi_team_xmit_req_s;
#pragma pack(pop)

/* The six counters of a VLAN or team interface. */
typedef struct kvxl_kvi_stats_s {
    uint64_t tx_packets;
    uint64_t rx_packets;
    uint64_t tx_errors;
    uint64_t rx_errors;
    uint64_t duration;
    uint64_t link_state;
} kvxl_kvi_stats_s;

/* Buffer size of a request code; 0 for a code the driver does not take. */
uint32_t kvxl_kvi_ioctl_size(uint32_t code);

/* Sends one request on a device handle of its own. 0 when the request went
 * through (the driver's status is then at offset 0 of the buffer); 96 for an
 * unknown code, 40 when the device cannot be opened, 1 when the request
 * fails. */
kvx_status kvxl_kvi_ioctl(uint32_t code, void *buf);

/* ---- VLAN and team events ---- */

/* The driver's time stamp, passed on unchanged. */
typedef struct kvx_timeval_s {
    uint32_t tv_sec;
    uint32_t tv_usec;
} kvx_timeval_s;

typedef void (*kvxl_vlan_aen_cbfn)(uint32_t event, void *data, kvx_timeval_s tv);
typedef void (*kvxl_team_aen_cbfn)(uint32_t event, void *data, kvx_timeval_s tv);

typedef struct kvxl_vlan_team_aen_rec_s {
    kvxl_vlan_aen_cbfn vlan_cbfn;
    void *vlan_rsvd;
    kvxl_team_aen_cbfn team_cbfn;
    void *team_rsvd1;
    void *team_rsvd2;
} kvxl_vlan_team_aen_rec_s;

/* Keeps the one registration of the process (a later one replaces it).
 * arg3 and arg4 are not used. 0, or 3 without memory. */
kvx_status kvxl_vlan_team_aen_register(kvxl_vlan_aen_cbfn vlan_cbfn, kvxl_team_aen_cbfn team_cbfn, void *arg3,
                                       void *arg4, kvxl_vlan_team_aen_rec_s **handle);
/* Drops the registration, whatever handle is given. 0, or 1 when none. */
kvx_status kvxl_vlan_team_aen_unregister(kvxl_vlan_team_aen_rec_s *handle);

/* Deliver one VLAN (category 12) or team (category 11) event to the
 * registration; h is the receiving port (NULL from the intermediate driver's
 * own thread) and is not used. Always 0. */
kvx_status kvxl_vlan_aen_dispatch(struct kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv);
kvx_status kvxl_team_aen_dispatch(struct kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv);

#ifdef __cplusplus
}
#endif

#endif
