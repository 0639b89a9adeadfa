/*
 * Device installer stand-in: how the system's device installer calls a
 * driver package's co-installer while it installs a device. A co-installer
 * is a shared library of this tree with an entry point of the co-installer
 * type below; the package names it "<name>.dll,<entry>" as the system's
 * packages do, and "<name>.dll" is loaded as "lib<name>.so" from the
 * running program's own folder (never from a path the package gives).
 */
#ifndef PLATFORM_DEVINST_H
#define PLATFORM_DEVINST_H

#include "platform/setupapi.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* COINSTALLER_CONTEXT_DATA. */
typedef struct plat_coinstaller_context {
    int postProcessing;      /* 1 on the call after the class installer */
    uint32_t installResult;  /* the class installer's result then */
    void *privateData;
} plat_coinstaller_context;

/* The co-installer entry point: NO_ERROR (0), or
 * PLAT_ERROR_DI_POSTPROCESSING_REQUIRED to be called again afterwards, or an
 * error that fails the installation. */
typedef uint32_t (*plat_coinstaller_fn)(uint32_t installFunction, plat_hdevinfo set, plat_devinfo_data *dev,
                                        plat_coinstaller_context *context);
#define PLAT_ERROR_DI_POSTPROCESSING_REQUIRED 0xE0000226u

/* Further install function codes of the installation sequence. */
enum {
    PLAT_DIF_INSTALLDEVICEFILES = 0x15,
    PLAT_DIF_SELECTBESTCOMPATDRV = 0x17,
    PLAT_DIF_ALLOW_INSTALL = 0x18,
    PLAT_DIF_INSTALLINTERFACES = 0x20,
    PLAT_DIF_REGISTER_COINSTALLERS = 0x22
};

/* The codes of one device installation, in the order the device installer
 * sends them; count in *n. */
PLAT_API const uint32_t *plat_devinst_install_sequence(uint32_t *n);

/* Loads a co-installer named "<name>.dll,<entry>" (see above). NULL with the
 * last error set (2 when the library or its entry is not there, 87 for a
 * name with a path in it). */
PLAT_API plat_coinstaller_fn plat_devinst_load_coinstaller(const char *coinstaller);

/* Loads a co-installer library by its path (for the device installer
 * harness); NULL with the last error set. */
PLAT_API plat_coinstaller_fn plat_devinst_load_coinstaller_file(const char *path, const char *entry);

/* Sends each code to the co-installer as the device installer does: a call
 * before the class installer, and one after it when the co-installer asked
 * for post-processing. Returns 0, or the first error a co-installer gave. */
PLAT_API uint32_t plat_devinst_call_coinstaller(plat_coinstaller_fn fn, const uint32_t *codes, uint32_t n,
                                                plat_hdevinfo set, plat_devinfo_data *dev);

#ifdef __cplusplus
}
#endif

#endif
