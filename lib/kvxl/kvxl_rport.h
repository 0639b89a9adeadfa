/*
 * Logical ports (the base port and its NPIV virtual ports), the remote ports
 * they have logged in to, the SCSI initiator-target nexus (ITN) between the
 * two, and the FCP initiator module's settings, statistics and LUN masks.
 *
 * Request layout shared by the logical-port, remote-port and nexus commands
 * (payload offsets): 6 u16 VF id (0 = base fabric), 8 u64 logical port WWN,
 * 16 u64 remote port WWN; the reply follows at 16 (logical port) or 24
 * (remote port, nexus). WWNs are 64-bit values holding the wire bytes.
 */
#ifndef KVXL_RPORT_H
#define KVXL_RPORT_H

#include "kvxl_handle.h"
#include "kvxl_stats.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVX_CMD_LPORT_GET_ATTR KVX_CMD(0x03, 0x01)
#define KVX_CMD_LPORT_GET_STATS KVX_CMD(0x03, 0x02)
#define KVX_CMD_LPORT_GET_RPORTS KVX_CMD(0x03, 0x03)
#define KVX_CMD_LPORT_RESET_STATS KVX_CMD(0x03, 0x04)
#define KVX_CMD_LPORT_GET_IOSTATS KVX_CMD(0x03, 0x05)
#define KVX_CMD_RPORT_GET_ATTR KVX_CMD(0x04, 0x03)
#define KVX_CMD_RPORT_GET_STATS KVX_CMD(0x04, 0x04)
#define KVX_CMD_RPORT_RESET_STATS KVX_CMD(0x04, 0x05)
#define KVX_CMD_RPORT_GET_SCSI_ADDR KVX_CMD(0x04, 0x06)
#define KVX_CMD_FCPIM_SET_PATH_TOV KVX_CMD(0x0D, 0x01)
#define KVX_CMD_FCPIM_SET_QDEPTH KVX_CMD(0x0D, 0x02)
#define KVX_CMD_FCPIM_GET_MODSTATS KVX_CMD(0x0D, 0x03)
#define KVX_CMD_FCPIM_CLR_MODSTATS KVX_CMD(0x0D, 0x04)
#define KVX_CMD_FCPIM_PROFILE_ON KVX_CMD(0x0D, 0x05)
#define KVX_CMD_FCPIM_PROFILE_OFF KVX_CMD(0x0D, 0x06)
#define KVX_CMD_FCPIM_GET_DEL_ITN_STATS KVX_CMD(0x0D, 0x07)
#define KVX_CMD_FCPIM_LUNMASK_ADD KVX_CMD(0x0D, 0x08)
#define KVX_CMD_FCPIM_LUNMASK_DELETE KVX_CMD(0x0D, 0x09)
#define KVX_CMD_FCPIM_LUNMASK_CLEAR KVX_CMD(0x0D, 0x10)
#define KVX_CMD_FCPIM_LUNMASK_DISABLE KVX_CMD(0x0D, 0x11)
#define KVX_CMD_FCPIM_LUNMASK_ENABLE KVX_CMD(0x0D, 0x12)
#define KVX_CMD_FCPIM_LUNMASK_QUERY KVX_CMD(0x0D, 0x13)
#define KVX_CMD_ITNIM_GET_ATTR KVX_CMD(0x11, 0x01)
#define KVX_CMD_ITNIM_GET_IOSTATS KVX_CMD(0x11, 0x02)
#define KVX_CMD_ITNIM_RESET_STATS KVX_CMD(0x11, 0x03)
#define KVX_CMD_ITNIM_GET_ITNSTATS KVX_CMD(0x11, 0x04)
#define KVX_CMD_ITNIM_GET_IOPROFILE KVX_CMD(0x11, 0x05)
#define KVX_CMD_FABRIC_GET_LPORTS KVX_CMD(0x14, 0x01)

#define KVX_MAX_RPORTS 1024u         /* list room of the remote-port list request */
#define KVX_MAX_LPORTS 256u          /* list room of the fabric's logical-port list request */
#define KVX_PATH_TOV_MAX 60u
#define KVX_QDEPTH_MAX 2000u
#define KVX_IOPROFILE_BUCKETS 14u
#define KVX_LUNMASK_ENTRIES 16u

/* Logical port types the library acts on. */
enum { KVX_LPORT_TYPE_P2P = 21, KVX_LPORT_TYPE_VPORT = 22 };
/* kvx_lport_attr_s.roles bits */
enum { KVX_LPORT_ROLE_INITIATOR = 1, KVX_LPORT_ROLE_TARGET = 2, KVX_LPORT_ROLE_IPFC = 4 };

typedef struct kvx_lport_attr_s {
    uint32_t state;           /* 0: 2 = enabled (online) */
    uint32_t pid;             /* 4: FC port id field, 0 without an address */
    uint64_t pwwn;            /* 8 */
    uint64_t nwwn;            /* 16 */
    char sym_name[128];       /* 24 */
    uint32_t roles;           /* 152 */
    uint8_t rsvd156[28];
    uint32_t port_type;       /* 184 */
    uint8_t rsvd188[4];
    uint64_t fabric_name;     /* 192: node WWN of the attached switch */
    char fabric_ip[16];       /* 200: empty when the first byte is 0 */
    uint8_t fabric_mac[6];    /* 216: FCoE ports */
    uint8_t rsvd222[2];
} kvx_lport_attr_s;

/* kvx_rport_attr_s.state */
enum {
    KVX_RPORT_STATE_UNINIT = 0,
    KVX_RPORT_STATE_OFFLINE = 1,
    KVX_RPORT_STATE_PLOGI = 2,
    KVX_RPORT_STATE_ONLINE = 3
};

typedef struct kvx_rport_attr_s {
    uint64_t nwwn;            /* 0 */
    uint64_t pwwn;            /* 8 */
    uint32_t cos_supported;   /* 16: 0x2 class 1, 0x4 class 2, 0x8 class 3 */
    uint32_t pid;             /* 20: 0 when not logged in */
    uint32_t df_sz;           /* 24: largest frame payload */
    uint32_t state;           /* 28 */
    uint8_t rsvd32[8];
    char sym_name[256];       /* 40 */
    uint32_t scsi_function;   /* 296: 2 = target */
    uint8_t qos_priority;     /* 300: 1 high, 2 medium, 3 low */
    uint8_t rsvd301[3];
    uint32_t qos_flow_id;     /* 304 */
    uint32_t curr_speed;      /* 308 */
    uint32_t trl_enforced;    /* 312 */
    uint8_t rsvd316[4];
} kvx_rport_attr_s;

typedef struct kvx_itnim_attr_s {
    uint32_t state;           /* texts: kvxl_enum */
    uint8_t seq_recovery;     /* data retransmission supported */
    uint8_t task_retry_id;    /* task retry identification supported */
    uint8_t rec_support;      /* REC supported */
    uint8_t conf_comp;        /* confirmed completion supported */
} kvx_itnim_attr_s;

typedef struct kvx_itnim_ioprofile_s {
    uint32_t clock_res_mul;                           /* 0 */
    uint32_t clock_res_div;                           /* 4 */
    uint32_t buckets;                                 /* 8: in use, at most 14 */
    uint32_t start_time;                              /* 12: 0 while profiling is off */
    uint32_t io_comps[KVX_IOPROFILE_BUCKETS];         /* 16 */
    uint32_t min_latency[KVX_IOPROFILE_BUCKETS];      /* 72 */
    uint32_t max_latency[KVX_IOPROFILE_BUCKETS];      /* 128 */
    uint32_t count[KVX_IOPROFILE_BUCKETS];            /* 184: latency samples */
    uint32_t avg_latency[KVX_IOPROFILE_BUCKETS];      /* 240: summed, an average once converted */
} kvx_itnim_ioprofile_s;

/* The LUN-mask configuration is the query's whole payload; its entries start
 * at the unaligned offset 14, hence the packing. */
#pragma pack(push, 1)
typedef struct kvx_lunmask_entry_s {
    uint64_t lp_wwn;
    uint64_t rp_wwn;
    uint8_t lun[8];           /* SCSI LUN */
    uint8_t rsvd[7];
    uint8_t state;            /* 1 = entry in use */
} kvx_lunmask_entry_s;

typedef struct kvx_lunmask_s {
    uint32_t status;
    uint16_t instance;
    uint8_t state;            /* 6: 1 = LUN masking enabled */
    uint8_t rsvd7[7];
    kvx_lunmask_entry_s lun_list[KVX_LUNMASK_ENTRIES]; /* 14 */
    uint8_t rsvd526[2];
} kvx_lunmask_s;
#pragma pack(pop)

/* Statistics block sizes as the driver returns them. */
#define KVX_LPORT_STATS_LEN 208u
#define KVX_ITNIM_IOSTATS_LEN 216u
#define KVX_RPORT_STATS_LEN 264u     /* the descriptor spans 260 */
#define KVX_ITNIM_STATS_LEN 48u      /* the descriptor spans 44 */
#define KVX_DEL_ITN_STATS_WORDS 8u
#define KVX_RPORT_LINK_STATS_WORDS 6u

/* ---- Logical ports ---- */
kvx_status kvxl_lport_get_attr(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, kvx_lport_attr_s *attr);
kvx_status kvxl_lport_get_stats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, const kvx_stats_desc_s **desc,
                                void *stats /* 208 */);
/* *count: in, the room of wwns; out, the number copied (at most the room and
 * KVX_MAX_RPORTS). */
kvx_status kvxl_lport_get_rports(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t *wwns, uint32_t *count);
kvx_status kvxl_lport_reset_stats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn);
kvx_status kvxl_lport_get_iostats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, const kvx_stats_desc_s **desc,
                                  void *stats /* 216 */);
/* As kvxl_lport_get_rports, at most KVX_MAX_LPORTS. */
kvx_status kvxl_fabric_get_lports(kvxl_s *h, uint16_t vf_id, uint64_t *wwns, uint32_t *count);

/* ---- Remote ports (logical port WWN 0: the physical port's own) ---- */
kvx_status kvxl_rport_get_attr(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, kvx_rport_attr_s *attr);
kvx_status kvxl_rport_get_stats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn,
                                const kvx_stats_desc_s **desc, void *stats /* 264 */);
kvx_status kvxl_rport_reset_stats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn);
kvx_status kvxl_rport_get_scsi_address(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint32_t *host,
                                       uint32_t *bus, uint32_t *target);
/* Symbolic name from the fabric name server; out has room for 256 bytes. */
kvx_status kvxl_get_rport_symname(kvxl_s *h, uint16_t vf_id, uint32_t rpid, uint64_t lpwwn, uint64_t rpwwn,
                                  char *out);
/* Link error status block of the remote port (RLS): link failure, loss of
 * sync, loss of signal, primitive sequence protocol errors, invalid
 * transmission words, invalid CRC. */
kvx_status kvxl_rport_get_remote_link_error_status(kvxl_s *h, uint64_t lpwwn, uint64_t rpwwn,
                                                   const kvx_stats_desc_s **desc, uint32_t *stats /* 6 */);

/* ---- FCP initiator module ---- */
kvx_status kvxl_fcpim_set_path_tov(kvxl_s *h, uint16_t tov);
kvx_status kvxl_fcpim_set_qdepth(kvxl_s *h, uint16_t qdepth);
kvx_status kvxl_fcpim_get_modstats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats /* 216 */);
kvx_status kvxl_fcpim_clr_modstats(kvxl_s *h);
kvx_status kvxl_fcpim_profile_on(kvxl_s *h);
kvx_status kvxl_fcpim_profile_off(kvxl_s *h);
kvx_status kvxl_fcpim_get_del_itn_stats(kvxl_s *h, const kvx_stats_desc_s **desc, uint32_t *stats /* 8 */);
/* *lpwwn 0 comes back as the base port's WWN. The LUN argument carries the
 * SCSI LUN's first two bytes packed as the LUN-mask service passes them. */
kvx_status kvxl_fcpim_lunmask_add(kvxl_s *h, uint16_t vf_id, uint64_t *lpwwn, uint64_t rpwwn, uint64_t lun);
kvx_status kvxl_fcpim_lunmask_delete(kvxl_s *h, uint16_t vf_id, uint64_t *lpwwn, uint64_t rpwwn, uint64_t lun);
kvx_status kvxl_fcpim_lunmask_clear(kvxl_s *h);
kvx_status kvxl_fcpim_lunmask_disable(kvxl_s *h);
kvx_status kvxl_fcpim_lunmask_enable(kvxl_s *h);
kvx_status kvxl_fcpim_lunmask_query(kvxl_s *h, kvx_lunmask_s *out);

/* ---- Nexus ---- */
kvx_status kvxl_itnim_get_attr(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, kvx_itnim_attr_s *attr);
kvx_status kvxl_itnim_get_iostats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn,
                                  const kvx_stats_desc_s **desc, void *stats /* 216 */);
kvx_status kvxl_itnim_reset_stats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn);
kvx_status kvxl_itnim_get_itnstats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn,
                                   const kvx_stats_desc_s **desc, void *stats /* 48 */);
/* Latencies come back converted by the driver's clock (mul / div) and the
 * summed latency as an average; status 0 with a divisor of 0 gives 1. */
kvx_status kvxl_itnim_get_ioprofile(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn,
                                    kvx_itnim_ioprofile_s *profile);
/* Read plus write bytes of an I/O statistics block, summed in 64 bits so a
 * busy nexus does not wrap. */
uint64_t kvxl_itnim_get_iothroughput(const kvx_stats_desc_s *desc, const void *stats);

#ifdef __cplusplus
}
#endif

#endif
