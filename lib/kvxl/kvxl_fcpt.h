/*
 * FC ELS and CT pass-through: one frame sent from a logical port of the
 * adapter to the fabric (or a remote port) and its answer. On it: the
 * end-to-end link beacon, the fabric diagnostics (FC ping, trace route, ELS
 * echo), and the texts the diagnostics print for rejects.
 */
#ifndef KVXL_FCPT_H
#define KVXL_FCPT_H

#include "kvxl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kvxl_s;

#define KVX_CMD_FC_PASSTHRU KVX_CMD(0x10, 0x02)

/* Request layout: R is the fixed part; the buffer is 4216 bytes plus the
 * response room, the response lands at payload offset 4176. */
#define KVX_FCPT_REQ_SIZE 4184u
#define KVX_FCPT_BUF_BASE 4216u
#define KVX_FCPT_MAX_REQ 4096u
#define KVX_FCPT_RSP_OFF 4176u

/* Request words: ELS or CT, then two fixed words. */
enum { KVX_FCPT_WORD1_CT = 20, KVX_FCPT_WORD1_ELS = 21, KVX_FCPT_WORD2 = 0, KVX_FCPT_WORD3 = 8 };

/* Frame header, wire order. */
typedef struct kvx_fc_frame_hdr_s {
    uint8_t r_ctl;        /* 0 */
    uint8_t d_id[3];      /* 1 */
    uint8_t cs_ctl;       /* 4 */
    uint8_t s_id[3];      /* 5 */
    uint8_t type;         /* 8 */
    uint8_t f_ctl[3];     /* 9 */
    uint8_t seq_id;       /* 12 */
    uint8_t df_ctl;       /* 13 */
    uint8_t seq_cnt[2];   /* 14 */
    uint8_t ox_id[2];     /* 16 */
    uint8_t rx_id[2];     /* 18 */
    uint8_t param[4];     /* 20 */
} kvx_fc_frame_hdr_s;

/* CT_IU header. A reject (FS_RJT) carries its reason and explanation at
 * bytes 13 and 14. */
typedef struct kvx_ct_hdr_s {
    uint8_t revision;     /* 0: 0x01 */
    uint8_t in_id[3];
    uint8_t gs_type;      /* 4 */
    uint8_t gs_subtype;   /* 5 */
    uint8_t options;
    uint8_t rsvd7;
    uint8_t cmd_rsp[2];   /* 8: big-endian */
    uint8_t max_size[2];
    uint8_t rsvd12;
    uint8_t reason;       /* 13 */
    uint8_t explanation;  /* 14 */
    uint8_t vendor;       /* 15 */
} kvx_ct_hdr_s;

/* The pass-through payload up to the response (which follows at 4176). */
typedef struct kvx_fcpt_req_s {
    uint32_t status;      /* 0: written by the driver */
    uint16_t instance;    /* 4 */
    uint16_t vf_id;       /* 6 */
    uint64_t lpwwn;       /* 8: the sending logical port */
    uint64_t dpwwn;       /* 16: destination port, 0 for none */
    uint32_t word1;       /* 24 */
    uint32_t word2;       /* 28 */
    uint32_t word3;       /* 32 */
    uint8_t rsvd36[4];
    kvx_fc_frame_hdr_s hdr; /* 40 */
    uint32_t dpwwn_valid; /* 64 */
    uint32_t req_len;     /* 68 */
    uint32_t rsp_len;     /* 72: in the room, out the response length */
    uint8_t rsvd76[4];
    uint8_t req[KVX_FCPT_MAX_REQ]; /* 80 */
} kvx_fcpt_req_s;

#ifdef __cplusplus
static_assert(sizeof(kvx_fc_frame_hdr_s) == 24, "frame header: 24 bytes");
static_assert(offsetof(kvx_fc_frame_hdr_s, s_id) == 5 && offsetof(kvx_fc_frame_hdr_s, rx_id) == 18, "frame header");
static_assert(sizeof(kvx_ct_hdr_s) == 16 && offsetof(kvx_ct_hdr_s, cmd_rsp) == 8, "CT header");
static_assert(offsetof(kvx_fcpt_req_s, vf_id) == 6 && offsetof(kvx_fcpt_req_s, lpwwn) == 8, "pass-through");
static_assert(offsetof(kvx_fcpt_req_s, dpwwn) == 16 && offsetof(kvx_fcpt_req_s, word1) == 24, "pass-through");
static_assert(offsetof(kvx_fcpt_req_s, word3) == 32 && offsetof(kvx_fcpt_req_s, hdr) == 40, "pass-through");
static_assert(offsetof(kvx_fcpt_req_s, dpwwn_valid) == 64 && offsetof(kvx_fcpt_req_s, req_len) == 68, "pass-through");
static_assert(offsetof(kvx_fcpt_req_s, rsp_len) == 72 && offsetof(kvx_fcpt_req_s, req) == 80, "pass-through");
static_assert(sizeof(kvx_fcpt_req_s) == KVX_FCPT_RSP_OFF, "the response follows the request area");
#endif

/* Frame header fields. */
#define KVX_FC_RCTL_ELS_REQ 0x22
#define KVX_FC_RCTL_CT_REQ 0x02
#define KVX_FC_TYPE_ELS 0x01
#define KVX_FC_TYPE_CT 0x20

/* ELS command codes (first byte of the payload). */
#define KVX_ELS_LS_RJT 0x01
#define KVX_ELS_LS_ACC 0x02
#define KVX_ELS_RLS 0x0F
#define KVX_ELS_ECHO 0x10
#define KVX_ELS_LINK_BEACON 0x81

/* CT services and commands. */
#define KVX_CT_GS_MGMT 0xFA
#define KVX_CT_GS_MGMT_FCDIAG 0x01
#define KVX_CT_GS_DIR 0xFC
#define KVX_CT_GS_DIR_NS 0x02
#define KVX_CT_FCTRACE 0x0400
#define KVX_CT_FCPING 0x0401
#define KVX_CT_GSPN_ID 0x0118
#define KVX_CT_FS_RJT 0x8001
#define KVX_CT_FS_ACC 0x8002

/* The tag the switch returns in its accept of a fabric diagnostic. */
#define KVX_FCDIAG_VENDOR_TAG 0x4352564Eu

/* Echo payload bounds; the link beacon answer needs at least 12 bytes. */
#define KVX_FCECHO_MIN 4u
#define KVX_FCECHO_MAX 128u
#define KVX_LINK_BEACON_RSP_MIN 12u

/* Parameter word the port settings send with the link beacon. */
#define KVX_LINK_BEACON_PARAM 0x0302u

/* Well-known fabric addresses, wire order. */
extern const uint8_t kvx_fc_fabric_ctlr[3];   /* FF FF FD */
extern const uint8_t kvx_fc_mgmt_server[3];   /* FF FF FA */
extern const uint8_t kvx_fc_dir_server[3];    /* FF FF FC */

/* Fills a frame header with this family's fixed fields (CS_CTL 0, F_CTL
 * 29 00 00, RX_ID FF FF, the rest 0). d_id and s_id are three bytes in wire
 * order; an FC port id field gives them as its first three bytes in memory. */
void kvxl_fc_hdr_init(kvx_fc_frame_hdr_s *hdr, uint8_t r_ctl, const uint8_t *d_id, const uint8_t *s_id,
                      uint8_t type);

/* Sends one frame. *rsp_len: in, the room of rsp; out, the bytes copied
 * (never more than the room). 2 for a request above 4096 bytes, 3 without
 * memory, 42 for a transport failure, else the driver's status. */
kvx_status kvxl_fc_passthru(struct kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t dpwwn, uint32_t word1,
                            uint32_t word2, uint32_t word3, const kvx_fc_frame_hdr_s *hdr, const void *req,
                            uint32_t req_len, void *rsp, uint32_t *rsp_len);

kvx_status kvxl_diag_link_beacon(struct kvxl_s *h, uint32_t on, uint32_t param, uint8_t *rsp, uint32_t *rsp_len);
kvx_status kvxl_fcdiag_fcping(struct kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint8_t *rsp,
                              uint32_t *rsp_len);
kvx_status kvxl_fcdiag_fctraceroute(struct kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint8_t *rsp,
                                    uint32_t *rsp_len);
kvx_status kvxl_fcdiag_fcecho(struct kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint8_t *rsp,
                              uint32_t *len);

/* Reject and reason texts into a 64-byte buffer; nothing for a null one. */
#define KVX_RJT_TEXT_LEN 64
void kvxl_els_rjt_reason_text(uint8_t code, char *buf);
void kvxl_els_rjt_expl_text(uint8_t code, char *buf);
void kvxl_fctrace_reason_text(uint8_t code, char *buf);
void kvxl_ct_rjt_reason_text(uint8_t code, char *buf);
void kvxl_ct_rjt_expl_text(uint8_t code, char *buf);

#ifdef __cplusplus
}
#endif

#endif
