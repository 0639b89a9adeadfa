/*
 * The system's INF store (SetupCopyOEMInf): third-party INF files copied to
 * "<state root>/windows/inf/oemN.inf". A file whose content is already in
 * the store is the same INF: it keeps its oemN name.
 */
#ifndef PLATFORM_INFSTORE_H
#define PLATFORM_INFSTORE_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PLAT_SPOST_NONE = 0, PLAT_SPOST_PATH = 1, PLAT_SPOST_URL = 2 };
enum { PLAT_SP_COPY_REPLACEONLY = 0x2, PLAT_SP_COPY_NOOVERWRITE = 0x8 };
#ifndef PLAT_ERROR_FILE_EXISTS
#define PLAT_ERROR_FILE_EXISTS 80u
#endif

/* Copies sourceInf into the store. copyStyle PLAT_SP_COPY_NOOVERWRITE: 0
 * with PLAT_ERROR_FILE_EXISTS (and the stored name in destName) when the INF
 * is already there; PLAT_SP_COPY_REPLACEONLY: only replaces an INF that is
 * there, else 0 with PLAT_ERROR_FILE_NOT_FOUND. 1 on success with the stored
 * file's full path in destName (cut to destSize - 1) and its length with the
 * terminator in *required. A missing source gives 0 with
 * PLAT_ERROR_FILE_NOT_FOUND; a source, or an INF of the store, that is there
 * but cannot be read gives 0 with the reason (nothing stored). */
PLAT_API int plat_setup_copy_oem_inf(const char *sourceInf, const char *mediaLocation, uint32_t mediaType,
                                     uint32_t copyStyle, char *destName, uint32_t destSize, uint32_t *required);

/* Full path of the INF store folder (created when missing), or NULL. */
PLAT_API const char *plat_inf_store_dir(void);

#ifdef __cplusplus
}
#endif

#endif
