/*
 * IOC commands (module 01 beyond discovery), driver log level (0A), IOC FC
 * commands (16) and the adapter-level operations built from them: enable,
 * disable and name a whole adapter.
 */
#ifndef KVXL_IOC_CMD_H
#define KVXL_IOC_CMD_H

#include "kvxl_handle.h"
#include "kvxl_stats.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVX_CMD_IOC_ENABLE KVX_CMD(0x01, 0x03)
#define KVX_CMD_IOC_DISABLE KVX_CMD(0x01, 0x04)
#define KVX_CMD_IOC_GET_STATS KVX_CMD(0x01, 0x07)
#define KVX_CMD_IOC_RESET_STATS KVX_CMD(0x01, 0x08)
#define KVX_CMD_IOC_SET_ADAPTER_NAME KVX_CMD(0x01, 0x0C)
#define KVX_CMD_IOC_SET_PORT_NAME KVX_CMD(0x01, 0x0D)
#define KVX_CMD_IOC_GET_FWSTATS KVX_CMD(0x01, 0x0E)
#define KVX_CMD_IOC_RESET_FWSTATS KVX_CMD(0x01, 0x0F)
#define KVX_CMD_IOC_GET_PCIFN_CFG KVX_CMD(0x01, 0x10)
#define KVX_CMD_LOG_SET_LEVEL KVX_CMD(0x0A, 0x01)
#define KVX_CMD_LOG_GET_LEVEL KVX_CMD(0x0A, 0x02)
#define KVX_CMD_IOCFC_GET_ATTR KVX_CMD(0x16, 0x01)
#define KVX_CMD_IOCFC_SET_INTR KVX_CMD(0x16, 0x02)

/* IOC states the enable and disable wait for. */
enum { KVX_IOC_STATE_OPERATIONAL = 6, KVX_IOC_STATE_DISABLED = 10 };

/* The state poll after an IOC enable or disable: rounds and pause. */
#define KVXL_IOC_STATE_POLLS 20u
#define KVXL_IOC_STATE_POLL_MS 1000u

/* Log module the FC port callers pass; Ethernet callers pass 0. */
#define KVX_LOG_MODULE_FC 19u

/* Name fields of 0x0C7E010C and 0x0C7E010D: 63 characters and a NUL. */
#define KVX_NAME_LEN 64u

/* IOC FC attributes (0x0C7E1601), 60 bytes. */
typedef struct kvx_iocfc_attr_s {
    uint8_t rsvd0[52];
    uint8_t intr_coalesce;      /* 52: interrupt coalescing on */
    uint8_t rsvd53[3];
    uint16_t intr_latency;      /* 56 */
    uint16_t intr_delay;        /* 58 */
} kvx_iocfc_attr_s;

/* One entry of the PCI function configuration, for PCI function f at f. */
typedef struct kvx_pcifn_entry_s {
    uint8_t rsvd0[4];
    uint8_t configured;         /* 4 */
    uint8_t rsvd5[7];
    uint32_t bandwidth;         /* 12: unit 100 Mbps */
} kvx_pcifn_entry_s;

#define KVX_PCIFN_ENTRIES 34u

/* PCI function configuration (0x0C7E0110), 560 bytes. */
typedef struct kvx_pcifn_cfg_s {
    uint8_t rsvd0[8];
    kvx_pcifn_entry_s entries[KVX_PCIFN_ENTRIES]; /* 8 */
    uint8_t rsvd552[8];
} kvx_pcifn_cfg_s;

/* Counter blocks: the driver's IOC statistics (kvx_ioc_drv_stats_t covers
 * the first 44 bytes) and the firmware statistics (kvx_fw_stats_t). */
typedef struct kvx_ioc_stats_s {
    uint32_t counters[18];      /* 72 bytes */
} kvx_ioc_stats_s;

typedef struct kvx_fw_stats_s {
    uint32_t counters[199];     /* 796 bytes */
} kvx_fw_stats_s;

#define KVX_IOCFC_ATTR_LEN 60u
#define KVX_PCIFN_CFG_LEN 560u
#define KVX_IOC_STATS_LEN 72u
#define KVX_FW_STATS_LEN 796u

/* ---- IOC (module 01) ---- */
kvx_status kvxl_ioc_enable(kvxl_s *h);
kvx_status kvxl_ioc_disable(kvxl_s *h);
kvx_status kvxl_ioc_get_stats(kvxl_s *h, kvx_ioc_stats_s *stats, const kvx_stats_desc_s **desc);
kvx_status kvxl_ioc_reset_stats(kvxl_s *h);
/* 0x0C7E010C on one port; persists the adapter name on success. A name of
 * 64 characters or more gives 2 and nothing is sent. */
kvx_status kvxl_ioc_set_adapter_name(kvxl_s *h, const char *name);
/* 0x0C7E010D; the handle's port name follows and is persisted on success. */
kvx_status kvxl_port_set_name(kvxl_s *h, const char *name);
kvx_status kvxl_ioc_get_fwstats(kvxl_s *h, kvx_fw_stats_s *stats, const kvx_stats_desc_s **desc);
kvx_status kvxl_ioc_reset_fwstats(kvxl_s *h);
kvx_status kvxl_ioc_get_pcifn_cfg(kvxl_s *h, kvx_pcifn_cfg_s *cfg);
/* "<speed>G <FC|Eth>" into out (at most 15 bytes with its NUL). */
kvx_status kvxl_ioc_get_model_desc(kvxl_s *h, char *out);

/* ---- log level (module 0A) ---- */
kvx_status kvxl_log_set_level(kvxl_s *h, uint32_t level, uint16_t module);
/* *level is 0 unless transport and status succeeded. */
void kvxl_log_get_level(kvxl_s *h, uint32_t *level, uint16_t module);

/* ---- IOC FC (module 16): FC and FCoE ports only, else 1 ---- */
kvx_status kvxl_iocfc_get_attr(kvxl_s *h, kvx_iocfc_attr_s *attr);
kvx_status kvxl_iocfc_set_intr(kvxl_s *h, uint32_t coalesce, uint16_t delay, uint16_t latency);

/* ---- adapter level (1-based adapter number) ---- */
int kvxl_adapter_is_operational(uint32_t adapter_num);
int kvxl_adapter_is_disabled(uint32_t adapter_num);
kvx_status kvxl_adapter_enable(uint32_t adapter_num);
kvx_status kvxl_adapter_disable(uint32_t adapter_num);
/* Outcome in the calling thread's last-error cell: 0, 27 (no such adapter),
 * 2 (name too long) or the first failing port's status. */
void kvxl_adapter_set_name(uint32_t adapter_num, const char *name);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(kvx_iocfc_attr_s) == 60, "IOC FC attributes are 60 bytes");
static_assert(offsetof(kvx_iocfc_attr_s, intr_latency) == 56 && offsetof(kvx_iocfc_attr_s, intr_delay) == 58,
              "interrupt moderation at 52, 56, 58");
static_assert(sizeof(kvx_pcifn_entry_s) == 16, "PCI function entries are 16 bytes");
static_assert(sizeof(kvx_pcifn_cfg_s) == 560, "PCI function configuration is 560 bytes");
static_assert(offsetof(kvx_pcifn_cfg_s, entries) == 8, "entries from 8");
static_assert(sizeof(kvx_ioc_stats_s) == 72, "IOC statistics are 72 bytes");
static_assert(sizeof(kvx_fw_stats_s) == 796, "firmware statistics are 796 bytes");
#endif

#endif
