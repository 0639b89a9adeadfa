/*
 * Version and system information, and the WMI stand-in. Values come from the
 * emulated host description (OS version, product type, computer name,
 * manufacturer and model, hotfixes, file versions).
 */
#ifndef PLATFORM_SYSINFO_H
#define PLATFORM_SYSINFO_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* OSVERSIONINFOEX. */
typedef struct plat_os_version_s {
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    uint32_t platformId;      /* 2: NT */
    char csdVersion[128];     /* "Service Pack 1" or "" */
    uint16_t servicePackMajor;
    uint16_t servicePackMinor;
    uint16_t suiteMask;
    uint8_t productType;      /* 1 workstation, 2 domain controller, 3 server */
} plat_os_version_s;

PLAT_API int plat_get_os_version(plat_os_version_s *out);

/* GetProductInfo's product type code (0 when the host gives none). */
PLAT_API uint32_t plat_get_product_info(void);

/* Processor architecture (9 AMD64, 0 x86, 6 IA64) and count. */
PLAT_API void plat_get_system_info(uint16_t *architecture, uint32_t *processors);

/* GetSystemMetrics values the system asks for (e.g. 89 SM_SERVERR2). */
PLAT_API int plat_get_system_metrics(int index);

/* Computer name; *size: in buffer size, out length. 0 with
 * PLAT_ERROR_MORE_DATA when the buffer is short, 1 on success. */
PLAT_API int plat_get_computer_name(char *buffer, uint32_t *size);

/* Version resource of a file (VS_FIXEDFILEINFO): 1 and the four parts, or 0
 * when the host knows no version for that file name. */
PLAT_API int plat_get_file_version(const char *path, uint16_t *major, uint16_t *minor, uint16_t *build,
                                   uint16_t *revision);

/* The system folder (GetSystemDirectory): "<state root>/windows/system32",
 * without a trailing '/'. Its length, or 0 with the last error set (122 when
 * the buffer is short). */
PLAT_API uint32_t plat_get_system_directory(char *buffer, uint32_t size);

/* VerifyVersionInfo for "at least major.minor with service pack spMajor",
 * comparing the three together in that order: 1 when the emulated system is
 * at least that, else 0 with the last error 1150 (old Windows version). */
PLAT_API int plat_os_version_at_least(uint32_t major, uint32_t minor, uint16_t spMajor);

/* Folder of the running program (no trailing '/'), from /proc/self/exe: 1 on
 * success, 0 with the last error set (122 when the buffer is short). */
PLAT_API int plat_get_program_dir(char *buffer, size_t size);
/* Full path of the running program: 1 on success, 0 as above. */
PLAT_API int plat_get_program_path(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <map>
#include <string>
#include <vector>
namespace plat {
// One WMI row: property name -> text value.
using WmiRow = std::map<std::string, std::string>;
// Runs a WQL query against the emulated host: "SELECT * FROM
// Win32_ComputerSystemProduct" and "SELECT * FROM Win32_QuickFixEngineering
// WHERE HotFixID='...'" (with the WQL escapes of '\' and '''). Returns 0 and
// the rows, or an HRESULT-style error (0x80041010 invalid class,
// 0x80041017 invalid query).
PLAT_API uint32_t wmiQuery(const std::string &wql, std::vector<WmiRow> &rows);
} // namespace plat
#endif

#endif
