/*
 * Service control manager stand-in. Services live in the registry stand-in
 * under HKLM "SYSTEM\CurrentControlSet\Services\<name>" (DisplayName,
 * ImagePath, Start, Type, and the current state in "CurrentState"). The
 * dispatcher runs a service's entry point on a thread of its own; SIGTERM and
 * SIGINT reach the control handler as stop and shutdown.
 */
#ifndef PLATFORM_SERVICE_H
#define PLATFORM_SERVICE_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PLAT_SERVICE_STOPPED = 1,
    PLAT_SERVICE_START_PENDING = 2,
    PLAT_SERVICE_STOP_PENDING = 3,
    PLAT_SERVICE_RUNNING = 4,
    PLAT_SERVICE_CONTINUE_PENDING = 5,
    PLAT_SERVICE_PAUSE_PENDING = 6,
    PLAT_SERVICE_PAUSED = 7
};
enum {
    PLAT_SERVICE_CONTROL_STOP = 1,
    PLAT_SERVICE_CONTROL_PAUSE = 2,
    PLAT_SERVICE_CONTROL_CONTINUE = 3,
    PLAT_SERVICE_CONTROL_INTERROGATE = 4,
    PLAT_SERVICE_CONTROL_SHUTDOWN = 5
};
enum { PLAT_SERVICE_ACCEPT_STOP = 1, PLAT_SERVICE_ACCEPT_PAUSE_CONTINUE = 2, PLAT_SERVICE_ACCEPT_SHUTDOWN = 4 };
enum { PLAT_SERVICE_AUTO_START = 2, PLAT_SERVICE_DEMAND_START = 3 };
enum { PLAT_SERVICE_WIN32_OWN_PROCESS = 0x10 };

typedef struct plat_service_status_s {
    uint32_t serviceType;
    uint32_t currentState;
    uint32_t controlsAccepted;
    uint32_t win32ExitCode;
    uint32_t serviceSpecificExitCode;
    uint32_t checkPoint;
    uint32_t waitHint;
} plat_service_status_s;

/* Service database. 0 on success, else PLAT_ERROR_SERVICE_EXISTS,
 * PLAT_ERROR_SERVICE_DOES_NOT_EXIST or a registry error. */
PLAT_API uint32_t plat_svc_create(const char *name, const char *displayName, const char *imagePath,
                                  uint32_t startType);
PLAT_API uint32_t plat_svc_delete(const char *name);
PLAT_API int plat_svc_exists(const char *name);
PLAT_API uint32_t plat_svc_query_status(const char *name, plat_service_status_s *status);

typedef void (*plat_service_main_fn)(uint32_t argc, char **argv);
typedef void (*plat_service_handler_fn)(uint32_t control);
typedef intptr_t plat_service_status_handle;

/* Runs the service's entry point on a new thread and returns when it ends
 * (StartServiceCtrlDispatcher). 1, or 0 with the last error set (1060 when
 * the service is not in the database). */
PLAT_API int plat_svc_start_dispatcher(const char *name, plat_service_main_fn main);
/* Called by the entry point: registers the control handler. 0 on failure. */
PLAT_API plat_service_status_handle plat_svc_register_handler(const char *name, plat_service_handler_fn handler);
/* Records the status in the database. */
PLAT_API int plat_svc_set_status(plat_service_status_handle h, const plat_service_status_s *status);

enum { PLAT_ERROR_SERVICE_ALREADY_RUNNING = 1056, PLAT_ERROR_SERVICE_NOT_ACTIVE = 1062 };

/* Sends a control to a service whose dispatcher runs in this process
 * (ControlService for our own process; the signal thread uses the same path).
 * The handler runs on the dispatcher's thread, as it would under a service
 * manager. 1, or 0 with PLAT_ERROR_SERVICE_NOT_ACTIVE when no handler of
 * that name is registered. */
PLAT_API int plat_svc_control(const char *name, uint32_t control);

/* Console control events (SetConsoleCtrlHandler). A signal-waiting thread
 * maps SIGINT to 0 (Ctrl+C), SIGQUIT to 1 (Ctrl+Break), SIGHUP to 2 (close)
 * and SIGTERM to 6 (shutdown); while a service handler is registered, SIGTERM
 * and SIGINT go to it as SHUTDOWN and STOP instead. Fault signals
 * (SEGV, ILL, FPE, ABRT, BUS) write a message with write(2) and _exit(1).
 * SIGPIPE is ignored. The handler returns non-zero when it handled the event;
 * when there is no handler or it returns 0, the process writes "Signal N
 * received. Exiting..." to standard error and ends with exit code 1. Handlers
 * run on the signal-waiting thread (service controls on the dispatcher's). */
typedef int (*plat_console_handler_fn)(uint32_t event);
PLAT_API int plat_console_set_handler(plat_console_handler_fn handler);
/* Blocks the asynchronous signals in the calling thread and starts the
 * signal-waiting thread; call early in main(), before other threads start. */
PLAT_API void plat_signals_init(void);

#ifdef __cplusplus
}
#endif

#endif
