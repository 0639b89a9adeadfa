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

/* Every status code with its name, KVX_STATUS_<name>; the texts are in
 * kvxl_status.def too (kvxl_status_text). In C++ they are kvx_status values
 * rather than enumerators, so that they mix with other statuses anywhere. */
#ifdef __cplusplus
#define KVX_STATUS_ROW(code, name, text) static constexpr kvx_status KVX_STATUS_##name = code;
#include "kvxl_status.def"
#undef KVX_STATUS_ROW
static constexpr kvx_status KVX_STATUS_MAX = KVX_STATUS_LOOPBACK_HBA_ONLY;
#else
enum {
#define KVX_STATUS_ROW(code, name, text) KVX_STATUS_##name = code,
#include "kvxl_status.def"
#undef KVX_STATUS_ROW
    KVX_STATUS_MAX = KVX_STATUS_LOOPBACK_HBA_ONLY
};
#endif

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
