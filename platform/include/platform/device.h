/*
 * Device namespace: "\\.\Scsi2:", "\\.\KVND", "\\.\kvid", OS device names.
 * Names are matched without regard to case. Each open gives a handle of its
 * own; device I/O control requests go to the driver that owns the name
 * (the emulated host, see platform/devdrv.hpp).
 */
#ifndef PLATFORM_DEVICE_H
#define PLATFORM_DEVICE_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PLAT_GENERIC_READ = 0x80000000u, PLAT_GENERIC_WRITE = 0x40000000u };
enum { PLAT_FILE_SHARE_READ = 1, PLAT_FILE_SHARE_WRITE = 2 };

/* I/O control code layout: CTL_CODE(type, function, method, access). */
#define PLAT_CTL_CODE(type, function, method, access) \
    (((uint32_t)(type) << 16) | ((uint32_t)(access) << 14) | ((uint32_t)(function) << 2) | (uint32_t)(method))
enum { PLAT_METHOD_BUFFERED = 0, PLAT_FILE_ANY_ACCESS = 0, PLAT_FILE_READ_ACCESS = 1, PLAT_FILE_WRITE_ACCESS = 2 };

#define PLAT_IOCTL_SCSI_BASE 0x00000004u
#define PLAT_IOCTL_SCSI_MINIPORT PLAT_CTL_CODE(PLAT_IOCTL_SCSI_BASE, 0x0402, PLAT_METHOD_BUFFERED, 3)
#define PLAT_IOCTL_SCSI_GET_CAPABILITIES PLAT_CTL_CODE(PLAT_IOCTL_SCSI_BASE, 0x0404, PLAT_METHOD_BUFFERED, 0)
#define PLAT_IOCTL_SCSI_PASS_THROUGH PLAT_CTL_CODE(PLAT_IOCTL_SCSI_BASE, 0x0401, PLAT_METHOD_BUFFERED, 3)
#define PLAT_IOCTL_SCSI_GET_ADDRESS PLAT_CTL_CODE(PLAT_IOCTL_SCSI_BASE, 0x0406, PLAT_METHOD_BUFFERED, 0)

/* Opens a device. PLAT_INVALID_HANDLE on failure with the last error:
 * PLAT_ERROR_FILE_NOT_FOUND (no such device) or PLAT_ERROR_ACCESS_DENIED. */
PLAT_API plat_handle plat_dev_open(const char *name, uint32_t access, uint32_t share);

/* One device I/O control request (DeviceIoControl). 1 on success with
 * *returned set; 0 on failure with the last error set. A blocking request
 * fails with PLAT_ERROR_OPERATION_ABORTED when its handle or its device is
 * closed while it waits. */
PLAT_API int plat_dev_ioctl(plat_handle h, uint32_t code, const void *in, uint32_t inLen, void *out,
                            uint32_t outLen, uint32_t *returned);

/* Closes a device handle (same as plat_close_handle). */
PLAT_API int plat_dev_close(plat_handle h);

/* MS-DOS device names (QueryDosDevice with no name): every name followed by
 * NUL, the list ended by a second NUL. Returns the characters stored, 0 with
 * PLAT_ERROR_INSUFFICIENT_BUFFER when the buffer is too small. */
PLAT_API uint32_t plat_dev_query_dos_devices(char *buffer, uint32_t size);

/* The target of one MS-DOS device name (QueryDosDevice with a name), as a
 * list like the above: the characters stored, or 0 with the last error
 * PLAT_ERROR_FILE_NOT_FOUND (unknown name, compared without regard to case)
 * or PLAT_ERROR_INSUFFICIENT_BUFFER. */
PLAT_API uint32_t plat_dev_query_dos_device(const char *name, char *buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
