// Signals. The asynchronous ones (INT, TERM, HUP, QUIT) are blocked in every
// thread and taken by one thread with sigwait, so the handlers they reach run
// as ordinary code: they may lock, log and free. Fault signals cannot be
// handled safely at all; their handler only says so and ends the process.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "platform/service.h"
#include "service_dispatch.hpp"

namespace plat {
namespace {

std::atomic<plat_console_handler_fn> g_consoleHandler{nullptr};
std::once_flag g_initOnce;

sigset_t waitedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&set, s);
    return set;
}

// Async-signal-safe: write(2) and _exit only.
void onFault(int sig) {
    char msg[64] = "Fatal signal ";
    size_t len = std::strlen(msg);
    char digits[8];
    int n = 0;
    for (int v = sig; v > 0 && n < 7; v /= 10)
        digits[n++] = (char)('0' + v % 10);
    while (n > 0)
        msg[len++] = digits[--n];
    const char tail[] = " received. Exiting...\n";
    std::memcpy(msg + len, tail, sizeof tail - 1);
    len += sizeof tail - 1;
    if (::write(2, msg, len) < 0) {
    }
    ::_exit(1);
}

uint32_t consoleEventOf(int sig) {
    switch (sig) {
    case SIGINT: return 0;  // Ctrl+C
    case SIGQUIT: return 1; // Ctrl+Break
    case SIGHUP: return 2;  // close
    default: return 6;      // SIGTERM: shut-down
    }
}

void deliver(int sig) {
    // A running service hears TERM and INT as controls, like a service
    // manager's shut-down and stop.
    if (sig == SIGTERM && serviceDeliverControl(nullptr, PLAT_SERVICE_CONTROL_SHUTDOWN))
        return;
    if (sig == SIGINT && serviceDeliverControl(nullptr, PLAT_SERVICE_CONTROL_STOP))
        return;
    plat_console_handler_fn fn = g_consoleHandler.load();
    if (fn && fn(consoleEventOf(sig)))
        return;
    // Nobody handled it: end the process, as the default console handler
    // does. _exit, not exit: other threads may still run, and static
    // destructors must not pull their state away under them.
    char msg[64];
    int len = std::snprintf(msg, sizeof msg, "Signal %d received. Exiting...\n", sig);
    std::fflush(nullptr);
    if (len > 0 && ::write(2, msg, (size_t)len) < 0) {
    }
    ::_exit(1);
}

void signalThread() {
    sigset_t set = waitedSignals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        deliver(sig);
    }
}

void initOnce() {
    sigset_t set = waitedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);

    struct sigaction fault {};
    fault.sa_handler = onFault;
    sigemptyset(&fault.sa_mask);
    fault.sa_flags = SA_RESETHAND;
    for (int s : {SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS})
        sigaction(s, &fault, nullptr);

    // Started after the mask is set, so it waits with the signals blocked
    // like every thread the caller starts later.
    std::thread(signalThread).detach();
}

} // namespace
} // namespace plat

extern "C" int plat_console_set_handler(plat_console_handler_fn handler) {
    plat::g_consoleHandler.store(handler);
    return 1;
}

extern "C" void plat_signals_init(void) { std::call_once(plat::g_initOnce, plat::initOnce); }
