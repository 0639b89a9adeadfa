/*
 * Named mutexes shared between processes: a lock file <root>/locks/<name>.lock
 * held with flock, plus an in-process owner thread and recursion count
 * (the mutexes are recursive and owned by a thread). Names may carry a
 * "Global\" or "Local\" prefix; characters unsafe in a file name are encoded.
 * Lock files are mode 0660 in the private state root.
 */
#ifndef PLATFORM_MUTEX_H
#define PLATFORM_MUTEX_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PLAT_WAIT_OBJECT_0 = 0,
    PLAT_WAIT_ABANDONED = 0x80,
    PLAT_WAIT_TIMEOUT = 258,
    PLAT_WAIT_FAILED = 0xFFFFFFFFu
};
#define PLAT_INFINITE 0xFFFFFFFFu

/* Creates or opens the named mutex. When another handle of that name is open
 * in this or another process, the result is a handle to it and the last error
 * is PLAT_ERROR_ALREADY_EXISTS; otherwise the last error is 0. initialOwner:
 * take it at once (only for a new mutex). PLAT_INVALID_HANDLE on failure. */
PLAT_API plat_handle plat_mutex_create(const char *name, int initialOwner);

/* Waits for ownership. timeoutMs is scaled by the time scale (PLAT_INFINITE
 * waits for ever). PLAT_WAIT_OBJECT_0, PLAT_WAIT_ABANDONED (the previous owner
 * died holding it; the caller now owns it), PLAT_WAIT_TIMEOUT or
 * PLAT_WAIT_FAILED (last error set). The owning thread may wait again; each
 * successful wait needs one release. */
PLAT_API uint32_t plat_mutex_wait(plat_handle h, uint32_t timeoutMs);

/* Releases one level. 0 with PLAT_ERROR_NOT_OWNER when the calling thread
 * does not own it; 1 otherwise. */
PLAT_API int plat_mutex_release(plat_handle h);

/* Closes the handle (same as plat_close_handle). A handle closed while its
 * thread still owns the mutex leaves it abandoned. */
PLAT_API int plat_mutex_close(plat_handle h);

#ifdef __cplusplus
}
#endif

#endif
