/*
 * The port's boot code configuration (boot over SAN) and the configuration
 * that the pre-boot environment created.
 */
#ifndef KVXL_BOOT_H
#define KVXL_BOOT_H

#include "kvxl_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVX_CMD_BIOS_SET_CFG KVX_CMD(0x0F, 0x01)
#define KVX_CMD_BIOS_QUERY KVX_CMD(0x0F, 0x02)
#define KVX_CMD_BIOS_PBC_QUERY KVX_CMD(0x0F, 0x04)

#define KVX_BOOT_LUNS 8u
#define KVX_BIOS_MAX_BOOT_LUNS 4u
#define KVX_BIOS_CFG_VERSION 1u
#define KVX_BIOS_CFG_UNINIT 255u
#define KVX_BIOS_SPEED_AUTO 15u

/* A boot LUN: remote port WWN and SCSI LUN; a WWN of 0 or all ones is empty. */
typedef struct kvx_boot_lun_s {
    uint64_t pwwn;
    uint8_t lun[8];
} kvx_boot_lun_s;

typedef struct kvx_bios_cfg_s {
    uint8_t version;          /* 1: holds a configuration; 255: never initialised */
    uint8_t rsvd1;
    uint16_t cksum;           /* XOR of the record's 72 words, itself taken as 0 */
    uint8_t bios_enable;
    uint8_t speed;            /* 15 automatic, 0 not set */
    uint8_t topology;
    uint8_t boot_lun_option;
    uint32_t nbluns;          /* at most 4 while enabled */
    uint32_t rsvd12;
    kvx_boot_lun_s blun[KVX_BOOT_LUNS];
} kvx_bios_cfg_s;

typedef struct kvx_bios_pbc_s {
    uint8_t pbc_enable;
    uint8_t speed;
    uint8_t rsvd2[6];
    kvx_boot_lun_s blun[KVX_BOOT_LUNS];
} kvx_bios_pbc_s;

/* The check word of a record, over its 72 little-endian words with cksum
 * counted as 0. */
uint16_t kvxl_bios_cksum(const kvx_bios_cfg_s *cfg);

/* Reads the record; an adapter without a configuration gets the default
 * (enabled, automatic speed, no boot LUNs) written and returned. */
kvx_status kvxl_bios_query(kvxl_s *h, kvx_bios_cfg_s *cfg);
/* Writes the record with its check word; 2 for an enabled record without a
 * speed or with more than 4 boot LUNs (nothing sent). */
kvx_status kvxl_bios_set_cfg(kvxl_s *h, const kvx_bios_cfg_s *cfg);
kvx_status kvxl_bios_pbc_query(kvxl_s *h, kvx_bios_pbc_s *pbc);

#ifdef __cplusplus
}
#endif

#endif
