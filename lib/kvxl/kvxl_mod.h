/*
 * Driver modules behind the port: virtual ports (05), virtual fabrics (06),
 * the port log (09), QoS (0B), target rate limiting (0C), FC-SP
 * authentication (13), persistent binding (1C) and vHBAs (25).
 *
 * Every function takes the port handle first, then the command's own
 * arguments in request order, then its outputs (for statistics the
 * descriptor pointer before the block). The result is 42 for a failed
 * request, the library's status for a failed precondition, else the
 * driver's status word. Settings the driver accepted are also written to
 * the driver parameters; a failure to write them is not reported.
 */
#ifndef KVXL_MOD_H
#define KVXL_MOD_H

#include "kvxl_handle.h"
#include "kvxl_stats.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- command codes and lengths (P payload, E network driver, R request size word) ---- */
#define KVX_CMD_VPORT_CREATE KVX_CMD(0x05, 0x01)      /* P 192, E 0, R 192 */
#define KVX_CMD_VPORT_DELETE KVX_CMD(0x05, 0x02)      /* P 16, E 0, R 16 */
#define KVX_CMD_VPORT_GET_ATTR KVX_CMD(0x05, 0x05)    /* P 248, E 0, R 248 */
#define KVX_CMD_VPORT_GET_STATS KVX_CMD(0x05, 0x06)   /* P 304, E 0, R 304 */
#define KVX_CMD_VPORT_RESET_STATS KVX_CMD(0x05, 0x07) /* P 16, E 0, R 16 */
#define KVX_CMD_VF_GET_STATS KVX_CMD(0x06, 0x08)      /* P 56, E 0, R 56 */
#define KVX_CMD_VF_RESET_STATS KVX_CMD(0x06, 0x09)    /* P 8, E 0, R 8 */
#define KVX_CMD_PORTLOG_CLR KVX_CMD(0x09, 0x06)       /* P 8, E 0, R 8 */
#define KVX_CMD_PORTLOG_SET KVX_CMD(0x09, 0x07)       /* P 16, E 0, R 16 */
#define KVX_CMD_QOS_ENABLE KVX_CMD(0x0B, 0x01)        /* P 8, E 0, R 8 */
#define KVX_CMD_QOS_DISABLE KVX_CMD(0x0B, 0x02)
#define KVX_CMD_QOS_GET_ATTR KVX_CMD(0x0B, 0x03)      /* P 16, E 0, R 16 */
#define KVX_CMD_QOS_GET_STATS KVX_CMD(0x0B, 0x05)     /* P 368, E 0, R 368 */
#define KVX_CMD_QOS_RESET_STATS KVX_CMD(0x0B, 0x06)
#define KVX_CMD_RATELIM_ENABLE KVX_CMD(0x0C, 0x01)    /* P 8, E 0, R 8 */
#define KVX_CMD_RATELIM_DISABLE KVX_CMD(0x0C, 0x02)
#define KVX_CMD_RATELIM_DEFSPEED KVX_CMD(0x0C, 0x03)  /* P 12, E 0, R 12 */
#define KVX_CMD_AUTH_GET_ATTR KVX_CMD(0x13, 0x01)     /* P 32, E 0, R 32 */
#define KVX_CMD_AUTH_GET_STATS KVX_CMD(0x13, 0x02)    /* P 64, E 0, R 64 */
#define KVX_CMD_AUTH_SET_POLICY KVX_CMD(0x13, 0x04)   /* P 16, E 0, R 16 */
#define KVX_CMD_AUTH_SET_ALGO KVX_CMD(0x13, 0x05)     /* P 16, E 0, R 16 */
#define KVX_CMD_AUTH_SET_SECRET KVX_CMD(0x13, 0x08)   /* P 1288, E 0, R 1288 */
#define KVX_CMD_AUTH_RESET_STATS KVX_CMD(0x13, 0x09)  /* P 8, E 0, R 8 */
#define KVX_CMD_PBIND_ENABLE KVX_CMD(0x1C, 0x01)      /* P 8, E 0, R 8 */
#define KVX_CMD_PBIND_DISABLE KVX_CMD(0x1C, 0x02)
#define KVX_CMD_PBIND_LIST_MAP KVX_CMD(0x1C, 0x03)    /* P 24600, E 0, R 24 */
#define KVX_CMD_VHBA_GET_ATTR KVX_CMD(0x25, 0x01)     /* P 40, E 40, R 40 */
#define KVX_CMD_VHBA_ENABLE KVX_CMD(0x25, 0x02)       /* P 8, E 8, R 8 */
#define KVX_CMD_VHBA_DISABLE KVX_CMD(0x25, 0x03)

/* Block sizes of the statistics replies (descriptors in kvxl_stats.h). */
#define KVX_VPORT_STATS_LEN 288u  /* kvx_vport_stats_t */
#define KVX_VF_STATS_LEN 48u      /* kvx_vf_stats_t */
#define KVX_QOS_STATS_LEN 360u    /* kvx_fcport_stats_t */
#define KVX_AUTH_STATS_LEN 56u    /* kvx_auth_stats_t */

/* Roles of a virtual port (kvxl_lport_role_text). */
enum { KVX_ROLE_IM = 1, KVX_ROLE_TM = 2, KVX_ROLE_IP = 4 };

/* Virtual port creation data (also the persisted vport list's entry body). */
typedef struct kvx_vport_cfg_s {
    uint64_t pwwn;          /* 0 */
    uint64_t nwwn;          /* 8: 0 takes the base port's node WWN */
    char sym_name[128];     /* 16 */
    uint32_t roles;         /* 144: 1 IM, 4 IP, 5 IM and IP */
    uint8_t rsvd148[28];
} kvx_vport_cfg_s;

/* Virtual port attributes: the logical port attributes of the virtual port
 * (224 bytes, laid out as kvx_lport_attr_s), then its own state. */
typedef struct kvx_vport_attr_s {
    uint8_t lport_attr[224];
    uint32_t vport_state;   /* 224: kvxl_vport_state_text */
    uint32_t preboot;       /* 228: created by the pre-boot environment */
} kvx_vport_attr_s;

typedef struct kvx_qos_attr_s {
    uint8_t state;          /* 0: 1 online, 2 offline */
    uint8_t rsvd1[3];
    uint32_t total_bb_cr;   /* 4 */
} kvx_qos_attr_s;

typedef struct kvx_auth_attr_s {
    uint32_t state;         /* 0: kvxl_auth_state_text */
    uint32_t algo;          /* 4 */
    uint32_t dh_group;      /* 8 */
    uint32_t rjt_reason;    /* 12 */
    uint32_t rjt_expl;      /* 16 */
    uint32_t secret_set;    /* 20: non-zero when a secret is configured */
} kvx_auth_attr_s;

typedef struct kvx_pbind_entry_s {
    uint64_t rpwwn;         /* 0: remote port WWN */
    uint64_t lpwwn;         /* 8: logical port WWN */
    uint16_t mapping;       /* 16: bits 0-6 target, bits 7-14 bus */
    uint8_t rsvd18[6];
} kvx_pbind_entry_s;

#define KVX_PBIND_MAX_ENTRIES 1024u

typedef struct kvx_vhba_attr_s {
    uint32_t enabled;       /* 0 */
    uint32_t pci_fn;        /* 4 */
    uint64_t pwwn;          /* 8 */
    uint32_t ioc_state;     /* 16 */
    uint32_t profiling;     /* 20 */
    uint32_t port_log;      /* 24 */
    uint16_t path_tov;      /* 28 */
    uint16_t rsvd30;
} kvx_vhba_attr_s;

/* The FC-SP secret: at most 255 characters, one encoded table entry each. */
#define KVX_AUTH_SECRET_MAX 256u

/* Secret encoding shared with the storage drivers: each character c (a
 * signed byte) becomes c^exponent mod modulus. The drivers and the library
 * read the pair from the DWORD values below under the driver's "Parameters"
 * key; missing values mean the built-in defaults. */
#define KVX_AUTH_KEY_EXPONENT_VALUE "auth_secret_exponent"
#define KVX_AUTH_KEY_MODULUS_VALUE "auth_secret_modulus"
#define KVX_AUTH_KEY_EXPONENT_DEFAULT 65537u
#define KVX_AUTH_KEY_MODULUS_DEFAULT 4292870399u /* 65519 x 65521 */
#define KVXL_FC_DRIVER_KEY "SYSTEM\\CurrentControlSet\\Services\\kvxd\\Parameters"
#define KVXL_FCOE_DRIVER_KEY "SYSTEM\\CurrentControlSet\\Services\\kvxdfcoe\\Parameters"

/* ---- virtual ports and fabrics ---- */
/* A zero node WWN becomes the base port's, so that what is recorded before
 * the creation is what the driver creates. */
kvx_status kvxl_vport_cfg_complete(kvxl_s *h, kvx_vport_cfg_s *cfg);
kvx_status kvxl_vport_create(kvxl_s *h, uint16_t vf_id, kvx_vport_cfg_s *cfg);
kvx_status kvxl_vport_delete(kvxl_s *h, uint16_t vf_id, uint64_t vwwn);
kvx_status kvxl_vport_get_attr(kvxl_s *h, uint16_t vf_id, uint64_t vwwn, kvx_vport_attr_s *attr);
kvx_status kvxl_vport_get_stats(kvxl_s *h, uint16_t vf_id, uint64_t vwwn, const kvx_stats_desc_s **desc,
                                void *stats /* 288 */);
kvx_status kvxl_vport_reset_stats(kvxl_s *h, uint16_t vf_id, uint64_t vwwn);
kvx_status kvxl_vf_get_stats(kvxl_s *h, uint16_t vf_id, const kvx_stats_desc_s **desc, void *stats /* 48 */);
kvx_status kvxl_vf_reset_stats(kvxl_s *h, uint16_t vf_id);

/* ---- port log ---- */
kvx_status kvxl_debug_portlog_clr(kvxl_s *h);
kvx_status kvxl_debug_portlog_set(kvxl_s *h, uint32_t on);

/* ---- QoS (FC ports only) and target rate limiting ---- */
kvx_status kvxl_qos_enable(kvxl_s *h);
kvx_status kvxl_qos_disable(kvxl_s *h);
kvx_status kvxl_qos_get_attr(kvxl_s *h, kvx_qos_attr_s *attr);
kvx_status kvxl_qos_get_stats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats /* 360 */);
kvx_status kvxl_qos_reset_stats(kvxl_s *h);
kvx_status kvxl_ratelim_enable(kvxl_s *h);
kvx_status kvxl_ratelim_disable(kvxl_s *h);
kvx_status kvxl_ratelim_set_defspeed(kvxl_s *h, uint32_t speed);

/* ---- authentication ---- */
kvx_status kvxl_auth_get_attr(kvxl_s *h, kvx_auth_attr_s *attr);
kvx_status kvxl_auth_get_stats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats /* 56 */);
kvx_status kvxl_auth_set_policy(kvxl_s *h, uint32_t policy);
kvx_status kvxl_auth_set_algo(kvxl_s *h, uint32_t algo);
/* secret may be NULL (no secret). A secret of 256 characters or more gives
 * 2 without a command. */
kvx_status kvxl_auth_set_secret(kvxl_s *h, const char *secret);
kvx_status kvxl_auth_reset_stats(kvxl_s *h);
/* The encoding pair of the handle's driver (the defaults when not set). */
void kvxl_auth_secret_key(kvxl_s *h, uint32_t *exponent, uint32_t *modulus);

/* ---- persistent binding ---- */
kvx_status kvxl_pbind_enable_port(kvxl_s *h);
kvx_status kvxl_pbind_disable_port(kvxl_s *h);
/* pwwn 0 lists the handle's own port. On status 0 *list is a new array of
 * *count entries (NULL when 0) that the caller frees with free(). */
kvx_status kvxl_pbind_list_map(kvxl_s *h, uint64_t pwwn, kvx_pbind_entry_s **list, uint32_t *count);
/* Every FC/FCoE port of every adapter, then the driver-wide "pbind_enable". */
kvx_status kvxl_pbind_enable(void);
kvx_status kvxl_pbind_disable(void);

/* ---- vHBA (the handle's PCI function) ---- */
kvx_status kvxl_vhba_get_attr(kvxl_s *h, kvx_vhba_attr_s *attr);
kvx_status kvxl_vhba_enable(kvxl_s *h);
kvx_status kvxl_vhba_disable(kvxl_s *h);

#ifdef __cplusplus
}
#endif

#endif
