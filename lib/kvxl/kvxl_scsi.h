/*
 * SCSI commands sent to a LUN behind a remote FC port through the port's
 * driver, and the operating system's device names at a SCSI address.
 */
#ifndef KVXL_SCSI_H
#define KVXL_SCSI_H

#include "kvxl_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVX_CMD_SCSI_CMND KVX_CMD(0x10, 0x01)

#define SCSI_OP_READ_CAPACITY 0x25
#define SCSI_OP_READ_CAPACITY16 0x9E
#define SCSI_OP_REPORT_LUNS 0xA0
#define SCSI_SA_READ_CAPACITY16 0x10
#define SCSI_STATUS_GOOD 0x00
#define SCSI_STATUS_CHECK_CONDITION 0x02

#define KVX_SCSI_CDB_LEN 16u
#define KVX_SCSI_SENSE_LEN 256u
#define KVX_REPORTLUNS_FIRST_LEN 816u          /* header and 101 LUNs */
#define KVX_REPORTLUNS_MAX_LEN (1024u * 1024u)

/* Request and reply layout, payload offsets (the data follows at 320). */
typedef struct kvx_scsi_cmnd_s {
    uint32_t status;
    uint16_t instance;
    uint16_t vf_id;
    uint64_t lpwwn;
    uint64_t rpwwn;
    uint8_t lun[8];
    uint8_t cdb[KVX_SCSI_CDB_LEN];
    uint32_t control;
    uint32_t data_len;
    uint8_t rsvd56[3];
    uint8_t scsi_status;
    uint32_t sense_len;
    uint8_t sense[KVX_SCSI_SENSE_LEN];
} kvx_scsi_cmnd_s;

/* One SCSI command. lun is the 8-byte SCSI LUN in wire order held as a
 * 64-bit value. *sense_len: in, the sense buffer's size (256 at most); out,
 * the length of the sense data returned. A CHECK CONDITION reporting that the
 * LUN inventory changed (3F/0E) is sent once more. */
kvx_status kvxl_scsi_cmnd(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint64_t lun,
                          const uint8_t *cdb, uint32_t control, void *data, uint32_t data_len, uint8_t *scsi_status,
                          uint8_t *sense, uint32_t *sense_len);
/* READ CAPACITY(10) into 8 bytes of data; fills the opcode into cdb. */
kvx_status kvxl_scsi_readcapacity(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint64_t lun,
                                  uint8_t *cdb, void *data, uint8_t *scsi_status, uint8_t *sense,
                                  uint32_t *sense_len);
/* READ CAPACITY(16); data_len is also the allocation length. */
kvx_status kvxl_scsi_readcapacity16(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint64_t lun,
                                    uint8_t *cdb, void *data, uint32_t data_len, uint8_t *scsi_status,
                                    uint8_t *sense, uint32_t *sense_len);
/* The head of a REPORT LUNS list: lun_list_length, the bytes of LUN entries
 * behind this 8-byte head (big-endian), then one 8-byte LUN per entry. */
typedef struct kvx_reportluns_hdr_s {
    uint8_t lun_list_length[4];
    uint8_t rsvd[4];
} kvx_reportluns_hdr_s;

/* REPORT LUNS into a list the function allocates (the caller frees it with
 * free(), also after a failure); *list_size gets the list buffer's size. A
 * list longer than the first 816 bytes is asked for once more with a buffer
 * of its size (at most 1 MiB). */
kvx_status kvxl_scsi_reportluns(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint64_t lun,
                                uint8_t *cdb, uint8_t **list, uint32_t *list_size, uint8_t *scsi_status,
                                uint8_t *sense, uint32_t *sense_len);

#define KVX_OSNAME_LEN 64u

/* Names of the OS devices (PhysicalDriveN, TapeN, ScannerN, ChangerN and
 * CD-ROM drive letters) at this SCSI address, into slots of 64 bytes.
 * *count: in, the number of slots; out, the names written. Always 0. */
int kvxl_get_osname(uint32_t port, uint32_t path_id, uint32_t target_id, uint32_t lun, char (*names)[KVX_OSNAME_LEN],
                    uint32_t *count);

#ifdef __cplusplus
}
#endif

#endif
