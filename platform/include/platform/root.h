/*
 * The state root: one folder that holds all persistent platform state
 * (registry hives, service database, lock files, the emulated host's files,
 * the debugger output). $KVX_PLATFORM_ROOT, default "<working folder>/platform".
 * Created on first use with mode 0700; files below it are created 0600.
 */
#ifndef PLATFORM_ROOT_H
#define PLATFORM_ROOT_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Absolute path of the state root, created when missing. NULL (and the last
 * error set) when it cannot be created. The text lives until plat_root_reset. */
PLAT_API const char *plat_root(void);

/* Absolute path of a file or folder below the root ("registry/HKLM.json").
 * Creates the parent folders (0700). 0 on success, else an error number:
 * PLAT_ERROR_INVALID_PARAMETER for an absolute path or one with "..",
 * PLAT_ERROR_INSUFFICIENT_BUFFER when out cannot hold the path. */
PLAT_API uint32_t plat_root_path(const char *relative, char *out, size_t outSize);

/* Forgets the cached root so the next call reads $KVX_PLATFORM_ROOT again and
 * drops every cached state that belongs to the old root (registry cache,
 * service database, emulated host). For tests that switch roots. */
PLAT_API void plat_root_reset(void);

#ifdef __cplusplus
}
#endif

#endif
