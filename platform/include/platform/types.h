/*
 * Basic types, Win32-compatible error numbers and the per-thread last-error
 * value of the platform layer. Everything above platform/ sees the operating
 * system only through the plat_ functions declared in this folder.
 */
#ifndef PLATFORM_TYPES_H
#define PLATFORM_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_API __attribute__((visibility("default")))

/* An open object of the platform: device, named mutex, process. */
typedef intptr_t plat_handle;
#define PLAT_INVALID_HANDLE ((plat_handle)-1)

/* Error numbers keep their Win32 values, so code above can test them as the
 * system it was written for does. */
enum {
    PLAT_ERROR_SUCCESS = 0,
    PLAT_ERROR_INVALID_FUNCTION = 1,
    PLAT_ERROR_FILE_NOT_FOUND = 2,
    PLAT_ERROR_PATH_NOT_FOUND = 3,
    PLAT_ERROR_ACCESS_DENIED = 5,
    PLAT_ERROR_INVALID_HANDLE = 6,
    PLAT_ERROR_NOT_ENOUGH_MEMORY = 8,
    PLAT_ERROR_INVALID_DATA = 13,
    PLAT_ERROR_GEN_FAILURE = 31,
    PLAT_ERROR_NOT_SUPPORTED = 50,
    PLAT_ERROR_INVALID_PARAMETER = 87,
    PLAT_ERROR_INSUFFICIENT_BUFFER = 122,
    PLAT_ERROR_ALREADY_EXISTS = 183,
    PLAT_ERROR_MORE_DATA = 234,
    PLAT_ERROR_WAIT_TIMEOUT = 258,
    PLAT_ERROR_NO_MORE_ITEMS = 259,
    PLAT_ERROR_NOT_OWNER = 288,
    PLAT_ERROR_OPERATION_ABORTED = 995,
    PLAT_ERROR_IO_DEVICE = 1117,
    PLAT_ERROR_KEY_DELETED = 1018,
    PLAT_ERROR_SERVICE_DOES_NOT_EXIST = 1060,
    PLAT_ERROR_SERVICE_EXISTS = 1073,
    PLAT_ERROR_SERVICE_MARKED_FOR_DELETE = 1072,
    PLAT_ERROR_DEVICE_NOT_CONNECTED = 1167,
    PLAT_ERROR_TIMEOUT = 1460
};

/* Last error of the calling thread (GetLastError / SetLastError). */
PLAT_API uint32_t plat_get_last_error(void);
PLAT_API void plat_set_last_error(uint32_t err);

/* Text for an error number, without a trailing line end; "" when unknown. */
PLAT_API const char *plat_error_text(uint32_t err);

/* Closes any handle of the platform (device, mutex, process). 1 on success,
 * 0 with PLAT_ERROR_INVALID_HANDLE otherwise. */
PLAT_API int plat_close_handle(plat_handle h);

#ifdef __cplusplus
}
#endif

#endif
