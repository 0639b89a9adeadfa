// Helper program for the process and signal tests. The first argument picks
// what it does; the tests check what comes out.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "platform/service.h"

namespace {

// Runs one mode, picked in main by name, and answers through printed text and the exit code. In
// the console and service modes main starts the signal layer, the process signals itself, and a
// handler prints what arrived and leaves with _exit, so main's own returns there report a failure.
// The handlers add the received number to a base, which lets the exit code alone tell which event
// came.
int g_exitBase = 40;

int consoleHandler(uint32_t event) {
    std::printf("console event %u\n", event);
    // _exit does not flush stdio, so without this the line would be lost when stdout is a pipe or
    // a file. Event 6 then gives exit code 46.
    std::fflush(stdout);
    _exit(g_exitBase + (int)event);
}

const char *g_service = "kvxChildSvc";
plat_service_status_handle g_status = 0;

void serviceHandler(uint32_t control) {
    std::printf("control %u\n", control);
    std::fflush(stdout);
    plat_service_status_s st{};
    st.serviceType = PLAT_SERVICE_WIN32_OWN_PROCESS;
    st.currentState = PLAT_SERVICE_STOPPED;
    plat_svc_set_status(g_status, &st);
    _exit(50 + (int)control);
}

void serviceMain(uint32_t, char **) {
    g_status = plat_svc_register_handler(g_service, serviceHandler);
    plat_service_status_s st{};
    st.serviceType = PLAT_SERVICE_WIN32_OWN_PROCESS;
    st.currentState = PLAT_SERVICE_RUNNING;
    st.controlsAccepted = PLAT_SERVICE_ACCEPT_STOP | PLAT_SERVICE_ACCEPT_SHUTDOWN;
    plat_svc_set_status(g_status, &st);
    // Sent after RUNNING and the accepted controls are reported, so the shutdown meets a service
    // that takes it.
    kill(getpid(), SIGTERM);
    sleep(30);
}

int signalNumber(const char *name) {
    if (!std::strcmp(name, "INT"))
        return SIGINT;
    if (!std::strcmp(name, "QUIT"))
        return SIGQUIT;
    if (!std::strcmp(name, "HUP"))
        return SIGHUP;
    return SIGTERM;
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") { // each further argument in brackets, one a line
        for (int i = 2; i < argc; ++i)
            std::printf("[%s]\n", argv[i]);
        return 0;
    }
    if (mode == "cwd") {
        char buf[4096];
        std::printf("%s\n", getcwd(buf, sizeof buf) ? buf : "?");
        return 0;
    }
    if (mode == "streams") {
        std::printf("to stdout\n");
        // Redirected stdout is buffered and stderr is not; without the flush the second line could
        // come out first where both share a file.
        std::fflush(stdout);
        std::fprintf(stderr, "to stderr\n");
        return 0;
    }
    if (mode == "exit" && argc > 2)
        return std::atoi(argv[2]);
    if (mode == "exit32" && argc > 2)
        plat_exit_process((uint32_t)std::strtoul(argv[2], nullptr, 0));
    if (mode == "kill" && argc > 2)
        kill(getpid(), std::atoi(argv[2]));
    if (mode == "sleep" && argc > 2) {
        // Milliseconds to microseconds: 300 becomes 300000. The 7 shows that the sleep ran to its
        // end.
        usleep((useconds_t)std::atoi(argv[2]) * 1000);
        return 7;
    }
    if (mode == "bulk" && argc > 2) {
        // 99 characters and the newline make 100 bytes a line, so a count of 1000 prints 100000
        // bytes.
        std::string line(99, 'x');
        for (int i = std::atoi(argv[2]); i > 0; --i)
            std::printf("%s\n", line.c_str());
        return 0;
    }
    if (mode == "console" && argc > 2) { // a console event from a signal
        plat_signals_init();
        plat_console_set_handler(consoleHandler);
        kill(getpid(), signalNumber(argv[2]));
        sleep(30);
        return 2;
    }
    if (mode == "unhandled") { // no handler at all: the default ends the process
        plat_signals_init();
        kill(getpid(), SIGTERM);
        sleep(30);
        return 2;
    }
    if (mode == "service") { // SIGTERM reaches a running service as SHUTDOWN
        plat_signals_init();
        // The dispatcher refuses a name that is missing from the service database.
        plat_svc_create(g_service, "Child service", "/bin/true", PLAT_SERVICE_DEMAND_START);
        if (!plat_svc_start_dispatcher(g_service, serviceMain))
            return 3;
        return 4;
    }
    if (mode == "fault" && argc > 2) {
        plat_signals_init();
        raise(std::atoi(argv[2]));
        return 2;
    }
    if (mode == "pipe") { // SIGPIPE must not end the process
        plat_signals_init();
        int fds[2];
        if (pipe(fds) != 0)
            return 3;
        // With no reader left, the write raises SIGPIPE, and fails with EPIPE if the process
        // survives that.
        close(fds[0]);
        ssize_t n = write(fds[1], "x", 1);
        return (n < 0 && errno == EPIPE) ? 0 : 4;
    }
    std::fprintf(stderr, "unknown mode\n");
    return 99;
}
