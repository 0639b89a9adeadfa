/*
 * Adapter flash: the flash module's commands (attributes, partition write and
 * read, update end) and the image update that writes a boot image package
 * into one adapter, or into every adapter of the host in parallel.
 */
#ifndef KVXL_FLASH_H
#define KVXL_FLASH_H

#include "kvxl_bootpkg.h"
#include "kvxl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kvxl_s;

#define KVX_CMD_FLASH_GET_ATTR KVX_CMD(0x20, 0x01)
#define KVX_CMD_FLASH_WRITE_PART KVX_CMD(0x20, 0x03)
#define KVX_CMD_FLASH_READ_PART KVX_CMD(0x20, 0x04)
#define KVX_CMD_FLASH_UPDATE_END KVX_CMD(0x20, 0x06)

/* Flash partition types. */
enum {
    KVX_FLASH_PART_NULL = 0,
    KVX_FLASH_PART_OPTROM = 1,
    KVX_FLASH_PART_FW = 2,
    KVX_FLASH_PART_CFG = 3,
    KVX_FLASH_PART_DRV = 4,
    KVX_FLASH_PART_BOOT = 5,
    KVX_FLASH_PART_ASIC = 6,
    KVX_FLASH_PART_MFG = 7,
    KVX_FLASH_PART_OPTROM2 = 8,
    KVX_FLASH_PART_VPD = 9,
    KVX_FLASH_PART_PBC = 10,
    KVX_FLASH_PART_BOOTOVL = 11,
    KVX_FLASH_PART_LOG = 12,
    KVX_FLASH_PART_PXECFG = 13,
    KVX_FLASH_PART_PXEOVL = 14,
    KVX_FLASH_PART_PORTCFG = 15,
    KVX_FLASH_PART_ASICBK = 16
};
/* "optrom", "fw", ...; "unknown" past the table. */
const char *kvxl_flash_part_name(uint32_t type);

/* Flash states: the first word of the flash attributes. */
enum { KVX_FLASH_GOOD = 0, KVX_FLASH_ABSENT, KVX_FLASH_UNINIT, KVX_FLASH_BAD, KVX_FLASH_EMPTY, KVX_FLASH_BADCKSUM };

#define KVX_FLASH_MAX_PARTS 64
typedef struct kvx_flash_part_attr_s {
    uint32_t type;
    uint32_t instance;
    uint32_t length;
    uint32_t rsvd;
} kvx_flash_part_attr_s;

/* Flash attributes (0x0C7E2001): 1032 bytes at payload offset 8. */
typedef struct kvx_flash_attr_s {
    uint32_t state;
    uint32_t num_parts;
    kvx_flash_part_attr_s parts[KVX_FLASH_MAX_PARTS];
} kvx_flash_attr_s;

#define KVX_FLASH_ATTR_PLEN 1040u
#define KVX_FLASH_END_PLEN 8u
/* Partition request: fields, the chunk at 20, four unused bytes behind it. */
#define KVX_FLASH_PART_HDR 20u
#define KVX_FLASH_PART_OVERHEAD 24u
/* Chunk size when the port cannot tell its transfer limit. */
#define KVX_FLASH_DEFAULT_CHUNK 16384u
#define KVX_FLASH_MAX_CHUNK (16u * 1024 * 1024)

/* The standard capability query of a SCSI port (24 bytes). */
typedef struct kvx_io_scsi_capabilities_s {
    uint32_t Length;
    uint32_t MaximumTransferLength;
    uint32_t MaximumPhysicalPages;
    uint32_t SupportedAsynchronousEvents;
    uint32_t AlignmentMask;
    uint8_t TaggedQueuing;
    uint8_t AdapterScansDown;
    uint8_t AdapterUsesPio;
    uint8_t rsvd;
} kvx_io_scsi_capabilities_s;

#define KVXL_MAX_ADAPTERS 16
#define KVXL_FW_UPDATE_WAIT_MS 500000u

/* The model text of the OEM mezzanine converged adapter whose VPD the update
 * rewrites, and the VPD image it starts from. */
extern const char kvxl_oem_vpd_model[];
extern const uint8_t kvxl_oem_vpd_template[512];

/* ---- flash commands ---- */
kvx_status kvxl_flash_get_attr(struct kvxl_s *h, kvx_flash_attr_s *attr);
kvx_status kvxl_flash_update_part(struct kvxl_s *h, uint32_t type, uint8_t instance, const void *src,
                                  int from_file, uint32_t length);
kvx_status kvxl_flash_read_part(struct kvxl_s *h, uint32_t type, uint8_t instance, void *dst, uint32_t length,
                                int to_file);
kvx_status kvxl_flash_update_end(struct kvxl_s *h);
/* Chunk size for the handle's port. */
uint32_t kvxl_flash_chunk_size(struct kvxl_s *h);

/* ---- image update ---- */
/* h: that port's adapter; NULL: every adapter in parallel, with mask (bit
 * n-1 for adapter n updated) and results (status per adapter, 16 entries).
 * card_type 0 takes the adapter's own card type. */
kvx_status kvxl_boot_fwupdate(struct kvxl_s *h, const char *path, uint16_t card_type, uint16_t *mask,
                              uint32_t *results);
kvx_status kvxl_fw_update_adapter(struct kvxl_s *h, uint16_t card_type, uint32_t card_model, int member_count,
                                  int rec_count);
kvx_status kvxl_fw_patch_optrom(uint8_t *image, uint32_t length, uint16_t card_type, int first);
kvx_status kvxl_fw_update_all(uint16_t *mask, uint32_t *results, int member_count, int rec_count);
/* The ROM version text ("02.03.00.00" and one '0') the option ROM patch took
 * in the calling thread's current adapter update; 12 characters and NUL. */
const char *kvxl_fw_rom_version(void);
void kvxl_fw_rom_version_reset(void);
/* The OEM VPD image the update writes for these IOC attributes. */
struct kvx_ioc_attr_s;
void kvxl_fw_build_oem_vpd(const struct kvx_ioc_attr_s *attr, uint8_t vpd[512]);

#ifdef __cplusplus
}
#endif

#endif
