/*
 * Driver command transport: every driver command is one device I/O control
 * request on the port's device, carrying the request buffer below.
 */
#ifndef KVXL_IOCTL_H
#define KVXL_IOCTL_H

#include "kvxl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kvxl_s;

/* The miniport request header as the storage drivers expect it. */
typedef struct kvx_srb_io_control_s {
    uint32_t header_length; /* 28 */
    char signature[8];      /* "kvx" and five NULs */
    uint32_t timeout;       /* 0 */
    uint32_t control_code;  /* the command code */
    uint32_t return_code;   /* not set */
    uint32_t length;        /* buffer length - 28 */
} kvx_srb_io_control_s;

/* Request buffer: header, request size word, then the payload at offset 32. */
typedef struct kvx_ioctl_req_s {
    kvx_srb_io_control_s srb;
    uint32_t req_size;
} kvx_ioctl_req_s;

#define KVX_IOCTL_HDR_LEN 32u
#define KVX_SRB_HDR_LEN 28u
#define KVX_SRB_SIGNATURE "kvx"

/* Common payload header of every command but the event requests. */
typedef struct kvx_ioctl_hdr_s {
    uint32_t status;   /* the command's kvx_status, written by the driver */
    uint16_t instance; /* driver instance of the port */
    uint16_t arg;      /* argument of some commands */
} kvx_ioctl_hdr_s;

#define KVX_PAYLOAD(buf) ((uint8_t *)(buf) + KVX_IOCTL_HDR_LEN)

/* Network driver I/O control code for a command: the low 14 bits of the
 * command become the function number (a 12-bit function would spill module
 * bits into the access field). */
#define KVX_ETH_IOCTL_CODE(cmd) (0x0C7E0000u | (((uint32_t)(cmd) & 0x3FFFu) << 2))

/* Sends buf (buflen = P + 32 bytes, at least max(P, E) + 32 allocated) to
 * the driver of the handle. 0 when the request completed, else 42 (also left
 * in the calling thread's last-error cell). The command's own status is the
 * payload's status word. */
kvx_status kvxl_ioctl(struct kvxl_s *h, kvx_ioctl_cmd code, void *buf, uint32_t buflen, uint32_t eth_len,
                      uint32_t req_size);

/* Sends buf as input and output of one request with the given I/O control
 * code on the handle's device. 0 or 42; the last-error cell is not touched. */
kvx_status kvxl_ioctl_raw(struct kvxl_s *h, uint32_t ioctl_code, void *buf, uint32_t len);

/* Convenience for command wrappers: builds the request around a payload of
 * max(P, E) bytes held by the caller, sends it and copies the reply payload
 * back. The caller fills the instance and arguments. Result as kvxl_ioctl. */
kvx_status kvxl_ioctl_payload(struct kvxl_s *h, kvx_ioctl_cmd code, void *payload, uint32_t plen,
                              uint32_t eth_len, uint32_t req_size);

/* Status texts (each ends with a blank); "Unknown Failure" above 219. */
const char *kvxl_status_text(kvx_status status);

/* The last-error cell, one per thread. */
void kvxl_set_last_error(kvx_status status);
kvx_status kvxl_get_last_error(void);

/* Prints "Error(%d): %s\n" for the calling thread's OS error number. */
void kvxl_print_os_error(void);

#ifdef __cplusplus
}
#endif

#endif
