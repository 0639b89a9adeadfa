/*
 * Basic codes of the adapter access library: the status word every command
 * returns and the driver command codes 0x0C7Emmnn (family 0x0C7E, module mm,
 * operation nn).
 */
#ifndef KVXL_TYPES_H
#define KVXL_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t kvx_status;
typedef uint32_t kvx_ioctl_cmd;

/* Status codes the library itself names. Every code 0..219 has a text
 * (kvxl_status_text). */
enum {
    KVX_STATUS_OK = 0,
    KVX_STATUS_FAILED = 1,
    KVX_STATUS_EINVAL = 2,
    KVX_STATUS_ENOMEM = 3,
    KVX_STATUS_ETIMER = 5,
    KVX_STATUS_EPROTOCOL = 6,
    KVX_STATUS_FCPT_LS_RJT = 20,
    KVX_STATUS_NOT_PERSISTED = 25,
    KVX_STATUS_FABRIC_RJT = 29,
    KVX_STATUS_EIO = 42,
    KVX_STATUS_REGISTRY = 95,
    KVX_STATUS_NO_DRIVER = 133,
    KVX_STATUS_NO_PERMISSION = 144,
    KVX_STATUS_IM_VLAN_NOT_FOUND = 151,
    KVX_STATUS_IM_TEAM_NOT_FOUND = 152,
    KVX_STATUS_VPORT_LOCK = 178,
    KVX_STATUS_IM_MS_HYPERV_ENABLED = 180,
    KVX_STATUS_MAX = 219
};

#define KVX_CMD_FAMILY 0x0C7E0000u
#define KVX_CMD(module, op) (KVX_CMD_FAMILY | ((uint32_t)(module) << 8) | (uint32_t)(op))

/* IOC module commands of discovery and the driver parameters. */
#define KVX_CMD_IOC_DRV_CHECK KVX_CMD(0x01, 0x01)
#define KVX_CMD_IOC_ETH_FN_MAP KVX_CMD(0x01, 0x02)
#define KVX_CMD_IOC_GET_ATTR KVX_CMD(0x01, 0x05)
#define KVX_CMD_IOC_GET_INFO KVX_CMD(0x01, 0x06)
#define KVX_CMD_IOC_DRV_PARAM KVX_CMD(0x01, 0x12)

/* Driver interface version this library is written for. */
#define KVX_DRV_INTERFACE_VERSION 0x1026

/* IOC types of a port handle. */
enum { KVX_IOC_TYPE_FC = 1, KVX_IOC_TYPE_FCOE = 2, KVX_IOC_TYPE_ETH = 3 };

#ifdef __cplusplus
}
#endif

#endif
