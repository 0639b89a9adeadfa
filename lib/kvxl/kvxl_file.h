/* File and thread wrappers, so that the layers above name no run-time call. */
#ifndef KVXL_FILE_H
#define KVXL_FILE_H

#include "kvxl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t kvxl_thread_t; /* 0: no thread */
typedef void *(*kvxl_thread_fn)(void *arg);

enum { KVXL_SEEK_SET = 0, KVXL_SEEK_CUR = 1, KVXL_SEEK_END = 2 };

bool FileOpen(int *fd, const char *path, int flags);
bool FileCreate(int *fd, const char *path, int flags); /* flags | create, mode 0600 */
bool FileWrite(int *fd, const void *buf, uint32_t count);
int FileRead(int *fd, void *buf, uint32_t count);     /* bytes, 0 at the end, -1 on failure */
bool FileSeek(int *fd, int64_t offset, int origin);
int64_t FileLength(int *fd);                           /* -1 on failure */
bool FileClose(int *fd);

bool ThreadCreate(kvxl_thread_t *thread, kvxl_thread_fn start, void *arg);
void ThreadExit(kvxl_thread_t thread, uint32_t exit_code);
void threadClose(kvxl_thread_t *thread);

#ifdef __cplusplus
}
#endif

#endif
