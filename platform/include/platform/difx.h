/*
 * Driver package installation stand-in (DIFxAPI) over the emulated driver
 * store. A package is named by its INF file: "DriverVer=<m/d/yyyy>,<a.b.c.d>"
 * in [Version] gives its date and version, "AddService=<name>,..." its
 * service, the models sections of [Manufacturer] its hardware ids and
 * descriptions, and "HKR,,CoInstallers32,...,"<dll>,<entry>"" its
 * co-installer. The store is kept in the registry stand-in
 * (DRIVERS\DriverDatabase\DriverPackages\<inf name>), so every process of a
 * state root sees the same packages; installing on a device writes its
 * service, its driver key (SetupAPI layout) and the driver's service key, and
 * calls the package's co-installer as the device installer would.
 *
 * Results are the library's: 0, a Win32 error number, or a device installer
 * error (0xE00002xx). Install and uninstall report whether a restart is
 * needed through *needReboot.
 */
#ifndef PLATFORM_DIFX_H
#define PLATFORM_DIFX_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Package flags. */
enum {
    PLAT_DRIVER_PACKAGE_REPAIR = 0x1,
    PLAT_DRIVER_PACKAGE_SILENT = 0x2,
    PLAT_DRIVER_PACKAGE_FORCE = 0x4,
    PLAT_DRIVER_PACKAGE_ONLY_IF_DEVICE_PRESENT = 0x8,
    PLAT_DRIVER_PACKAGE_LEGACY_MODE = 0x10,
    PLAT_DRIVER_PACKAGE_DELETE_FILES = 0x20
};

/* Results beyond the Win32 numbers of types.h. */
#define PLAT_ERROR_GENERAL_SYNTAX 0xE0000003u               /* the INF is not a driver package */
#define PLAT_ERROR_DRIVER_PACKAGE_NOT_IN_STORE 0xE0000302u
/* PLAT_ERROR_NO_MORE_ITEMS (259): no device took the package, each already
 * has a driver at least as good; PLAT_ERROR_ALREADY_EXISTS (183): the package
 * is already in the store (pre-install); 0xE000020B (no such device
 * instance): no device of the package is present and the package was asked
 * to go only onto present devices. */

/* Message events of the log callback. */
enum { PLAT_DIFXAPI_SUCCESS = 0, PLAT_DIFXAPI_INFO = 1, PLAT_DIFXAPI_WARNING = 2, PLAT_DIFXAPI_ERROR = 3 };

typedef void (*plat_difx_log_fn)(int event, uint32_t error, const char *text, void *context);

/* DIFXAPISetLogCallback: every later message of this process goes to fn
 * (NULL: none). */
PLAT_API void plat_difx_set_log_callback(plat_difx_log_fn fn, void *context);

/* DriverPackageInstall: stores the package and installs it on every present
 * device whose hardware ids it lists and whose driver is not as good (any
 * device with PLAT_DRIVER_PACKAGE_FORCE). */
PLAT_API uint32_t plat_difx_install(const char *infPath, uint32_t flags, int *needReboot);

/* DriverPackagePreinstall: stores the package only. */
PLAT_API uint32_t plat_difx_preinstall(const char *infPath, uint32_t flags);

/* DriverPackageUninstall: removes the package named by this INF (by its file
 * name) from the store and its driver from the devices that use it. */
PLAT_API uint32_t plat_difx_uninstall(const char *infPath, uint32_t flags, int *needReboot);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <vector>
namespace plat {
// One stored package, for tests and tools.
struct DriverPackage {
    std::string name;        // INF file name, lower case ("kvxd.inf")
    std::string originalInf; // the path it was installed from
    std::string service;
    std::string version;     // "a.b.c.d"
    std::string date;        // "m/d/yyyy"
    bool installed = false;  // on at least one device (else pre-installed only)
};
PLAT_API std::vector<DriverPackage> driverStorePackages();
} // namespace plat
#endif

#endif
