/*
 * Process creation: posix_spawn with an argv (never a shell on outside input),
 * optional working folder and redirected output, waits with time-outs, and
 * the full 32-bit exit code.
 */
#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plat_spawn_s {
    const char *path;          /* program, by full path */
    char *const *argv;         /* argv[0] first, NULL-terminated */
    const char *cwd;           /* NULL: the caller's */
    const char *stdoutFile;    /* NULL: inherit; output appended when appendOutput */
    const char *stderrFile;    /* NULL: inherit; same as stdoutFile joins them */
    int appendOutput;
    char *const *envp;         /* NULL: the caller's environment */
    int newProcessGroup;       /* non-zero: the program leads a process group of its own */
} plat_spawn_s;

/* Starts the program. A process handle, or PLAT_INVALID_HANDLE with the last
 * error set (2 when the program does not exist, 5 when it may not run). */
PLAT_API plat_handle plat_process_spawn(const plat_spawn_s *request);

/* Waits (timeoutMs scaled; PLAT_INFINITE for ever): PLAT_WAIT_OBJECT_0 with
 * *exitCode set, PLAT_WAIT_TIMEOUT, or PLAT_WAIT_FAILED. A process killed by
 * a signal gives 0xC0000000 | signal number. */
PLAT_API uint32_t plat_process_wait(plat_handle h, uint32_t timeoutMs, uint32_t *exitCode);

/* Ends a process that has not yet been waited for, at once (SIGKILL), with
 * every process of its group when it was started as a group's leader. 0, or
 * an error number (6 for a handle that is not a process). */
PLAT_API uint32_t plat_process_kill(plat_handle h);

/* Runs a program to its end and captures its standard output and error
 * (at most maxOutput bytes kept, always terminated). 0 on success with
 * *exitCode set, else an error number. */
PLAT_API uint32_t plat_process_run(const char *path, char *const *argv, const char *cwd, char *output,
                                   size_t maxOutput, uint32_t *exitCode);

/* Ends the calling process with a 32-bit exit code. Linux keeps 8 bits; the
 * full value is written first to $KVX_EXIT_CODE_FILE when that is set, as
 * decimal text without a line end. Standard I/O buffers are flushed; static
 * destructors and atexit functions do not run (other threads may still use
 * what they would destroy). */
PLAT_API void plat_exit_process(uint32_t code) __attribute__((noreturn));

/* Records the full exit code in $KVX_EXIT_CODE_FILE without exiting (for a
 * main() that returns its code). */
PLAT_API void plat_record_exit_code(uint32_t code);

#ifdef __cplusplus
}
#endif

#endif
