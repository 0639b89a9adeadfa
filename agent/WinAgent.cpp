#include "WinAgent.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "AdapterLibraryApi.hpp"
#include "AgentLogging.hpp"
#include "AgentPaths.hpp"
#include "AtomicFile.hpp"
#include "AuthThrottle.hpp"
#include "UriHandlers.hpp"
#include "common/FileIo.h"
#include "platform/debug.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/time.h"

namespace {

const char kInstanceMutexName[] = "Global\\nxmAgent";
const char kEventSource[] = "nxmAgent";
const char kDescription[] = "Monitors Corvane's Fibre Channel Host Bus Adapters on this system.";
// The accept loop gives requests in flight 5 s to finish once stopped; the
// stop path waits a little longer than that for it.
const uint32_t kLoopEndWaitMs = 8000;

// Process-wide state, set once on the start-up thread and read (and
// cleared) by the stop paths on other threads.
CWinAgent *g_agent = nullptr;
std::atomic<WebServer *> g_server{nullptr};
std::atomic<plat_handle> g_instanceMutex{PLAT_INVALID_HANDLE};
std::atomic<bool> g_libraryStarted{false};
std::atomic<bool> g_libraryReleased{false};
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_consoleLoop{false};
// The service status, reported from the service thread and from the control
// handler on the dispatcher's thread.
std::mutex g_statusMutex;
plat_service_status_handle g_statusHandle = 0;
plat_service_status_s g_status{};

// Whether a thread is inside WebServer::run, so a stop knows whether to
// wait for the loop to let its requests finish.
std::mutex g_loopMutex;
std::condition_variable g_loopEnded;
bool g_loopRunning = false;

void releaseLibrary() {
    if (g_libraryStarted.load() && !g_libraryReleased.exchange(true) && AdapterLibraryApi::free_hba_lib)
        AdapterLibraryApi::free_hba_lib();
}

void releaseInstanceMutex() {
    plat_handle handle = g_instanceMutex.exchange(PLAT_INVALID_HANDLE);
    if (handle != PLAT_INVALID_HANDLE)
        plat_mutex_close(handle);
}

// Stops accepting, lets the requests in flight finish (the library must
// not be released under a request, a flash update above all), then stops
// the timer of the recent valid logins and writes them when they changed
// since their last write, and releases the library once and the instance
// mutex.
void stopSteps() {
    if (WebServer *server = g_server.exchange(nullptr)) {
        WebServer::stop(server);
        std::unique_lock<std::mutex> lock(g_loopMutex);
        g_loopEnded.wait_for(lock, std::chrono::milliseconds(plat_scaled_ms(kLoopEndWaitMs)),
                             [] { return !g_loopRunning; });
    }
    AuthThrottle::saveKnownClients();
    releaseLibrary();
    releaseInstanceMutex();
}

// The accept loop; false when an exception left it.
bool runLoop(WebServer *server) {
    {
        std::lock_guard<std::mutex> lock(g_loopMutex);
        g_loopRunning = true;
    }
    bool normal = true;
    try {
        WebServer::run(server);
    } catch (...) {
        normal = false;
    }
    {
        std::lock_guard<std::mutex> lock(g_loopMutex);
        g_loopRunning = false;
    }
    g_loopEnded.notify_all();
    return normal;
}

// A stop on another thread ends the process itself; the thread whose loop
// it ended must not run on into destructors meanwhile.
void parkWhileStopping() {
    if (!g_stopping.load())
        return;
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void reportStatus(uint32_t state, uint32_t controls) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status.serviceType = PLAT_SERVICE_WIN32_OWN_PROCESS;
    g_status.currentState = state;
    g_status.controlsAccepted = controls;
    g_status.win32ExitCode = 0;
    g_status.serviceSpecificExitCode = 0;
    g_status.checkPoint = 0;
    if (g_statusHandle)
        plat_svc_set_status(g_statusHandle, &g_status);
}

const uint32_t kStopAndShutdown = PLAT_SERVICE_ACCEPT_STOP | PLAT_SERVICE_ACCEPT_SHUTDOWN;

void stopProcessThread() {
    ExitHandler();
    plat_sleep_ms(1000);
    plat_exit_process(0);
}

void serviceCtrlHandler(uint32_t control) {
    switch (control) {
    case PLAT_SERVICE_CONTROL_STOP:
    case PLAT_SERVICE_CONTROL_SHUTDOWN:
        plat_debug_output(control == PLAT_SERVICE_CONTROL_STOP ? "stop service" : "shutdown service");
        reportStatus(PLAT_SERVICE_STOP_PENDING, 0);
        if (g_stopping.exchange(true))
            return;
        stopSteps();
        std::thread(stopProcessThread).detach();
        reportStatus(PLAT_SERVICE_STOPPED, kStopAndShutdown);
        return;
    case PLAT_SERVICE_CONTROL_PAUSE:
        plat_debug_output("pause service");
        break;
    case PLAT_SERVICE_CONTROL_CONTINUE:
        plat_debug_output("continue service");
        break;
    case PLAT_SERVICE_CONTROL_INTERROGATE:
        plat_debug_output("interogate service");
        break;
    default:
        break;
    }
    std::lock_guard<std::mutex> lock(g_statusMutex);
    if (g_statusHandle)
        plat_svc_set_status(g_statusHandle, &g_status);
}

// Console control events: Ctrl+C (0), Ctrl+Break (1), close (2), log-off
// (5), shut-down (6).
int consoleCtrlHandler(uint32_t event) {
    if (event != 0 && event != 1 && event != 2 && event != 5 && event != 6)
        return 0;
    if (g_stopping.exchange(true))
        return 1;
    printf("Signal %u received. Exiting...\n", event);
    fflush(stdout);
    stopSteps();
    ExitHandler();
    plat_sleep_ms(1000);
    plat_exit_process(0);
}

int signalNumberOf(uint32_t consoleEvent) {
    switch (consoleEvent) {
    case 0: return SIGINT;
    case 1: return SIGQUIT;
    case 2: return SIGHUP;
    default: return SIGTERM;
    }
}

uint32_t setRegistryString(plat_hkey key, const char *name, const std::string &value) {
    return plat_reg_set_value(key, name, PLAT_REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1));
}

uint32_t setRegistryDword(plat_hkey key, const char *name, uint32_t value) {
    return plat_reg_set_value(key, name, PLAT_REG_DWORD, &value, sizeof value);
}

std::string quotedWhenBlank(const std::string &path) {
    return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

} // namespace

int onSignal(uint32_t consoleEvent) {
    if (g_consoleLoop.load())
        return consoleCtrlHandler(consoleEvent);
    if (g_stopping.exchange(true))
        return 1;
    stopSteps();
    ExitHandler();
    printf("Signal %d received. Exiting...\n\n", signalNumberOf(consoleEvent));
    fflush(stdout);
    plat_exit_process(1);
}

CWinAgent::CWinAgent(const char *serviceName, const char *displayName)
    : serviceName_(serviceName), displayName_(displayName) {
    g_agent = this;
    g_status.serviceType = PLAT_SERVICE_WIN32_OWN_PROCESS;
    g_status.currentState = PLAT_SERVICE_STOPPED;
    g_status.controlsAccepted = PLAT_SERVICE_ACCEPT_STOP;
    g_status.waitHint = 10000;
}

CWinAgent::~CWinAgent() {
    // The runs that end without a stop step (the service not installed, its
    // dispatcher not started) still stop the set's writer.
    AuthThrottle::saveKnownClients();
    releaseLibrary();
    g_server.store(nullptr);
    releaseInstanceMutex();
    g_agent = nullptr;
}

int CWinAgent::install() {
    if (plat_svc_exists(serviceName_.c_str())) {
        printf("\nError: the service %s is already installed\n", serviceName_.c_str());
        return -1;
    }
    std::string program = agentProgramPath();
    if (program.empty()) {
        printf("\nError(%d): GetModuleFileName failed\n", errno);
        return errno ? errno : -1;
    }
    // The install root is the program's folder's parent (".../bin/nxmagent").
    std::string root = program.substr(0, program.rfind('/'));
    root = root.substr(0, root.rfind('/'));
    std::string commandLine = quotedWhenBlank(program) + " -d -c " + quotedWhenBlank(root + "/" + kServerConfigFile);
    uint32_t rc = plat_svc_create(serviceName_.c_str(), displayName_.c_str(), commandLine.c_str(),
                                  PLAT_SERVICE_DEMAND_START);
    if (rc != 0) {
        printf("\nError(%u): could not create the service %s\n", rc, serviceName_.c_str());
        return static_cast<int>(rc);
    }
    plat_hkey key = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\nxmAgent",
                          PLAT_KEY_ALL_ACCESS, &key) == 0) {
        setRegistryString(key, "Description", kDescription);
        plat_reg_close_key(key);
    }
    std::string eventKey = std::string("SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\") + kEventSource;
    uint32_t disposition = 0;
    if (plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, eventKey.c_str(), PLAT_KEY_ALL_ACCESS, &key, &disposition) == 0) {
        setRegistryDword(key, "CategoryCount", 6);
        setRegistryString(key, "CategoryMessageFile", program);
        setRegistryString(key, "EventMessageFile", program);
        setRegistryDword(key, "TypesSupported", 7);
        plat_reg_close_key(key);
    }
    printf("\nThe service %s is successfully installed\n", serviceName_.c_str());
    return 0;
}

int CWinAgent::uninstall() {
    if (!plat_svc_exists(serviceName_.c_str())) {
        printf("\nError: the service %s is not installed\n", serviceName_.c_str());
        return -1;
    }
    uint32_t rc = plat_svc_delete(serviceName_.c_str());
    if (rc != 0) {
        printf("\nError(%u): could not delete the service %s\n", rc, serviceName_.c_str());
        return static_cast<int>(rc);
    }
    printf("\nThe service %s is successfully uninstalled\n", serviceName_.c_str());
    return 0;
}

int CWinAgent::run(WebServer *server, bool serviceMode) {
    g_server.store(server);
    plat_handle mutex = plat_mutex_create(kInstanceMutexName, 0);
    if (mutex == PLAT_INVALID_HANDLE || plat_get_last_error() == PLAT_ERROR_ALREADY_EXISTS) {
        if (mutex != PLAT_INVALID_HANDLE)
            plat_mutex_close(mutex);
        WebServer::free(server);
        g_server.store(nullptr);
        printf("\nWARNING: Found another instance of Agent running. Exiting current instance..\n");
        fflush(stdout);
        return 0;
    }
    g_instanceMutex.store(mutex);
    // This is the only instance: whatever temporary files of the agent's
    // own replacements, uploads and support-save archives lie beside its
    // files, a killed run left them.
    for (const char *file : {kPasswordFile, kLoggingConfigFile, kServerConfigFile, kRecentLoginsFile})
        removeStaleTemporaries(file);
    removeStaleUploads(server->filesPath);
    removeTempsBeside(supportSaveArchive(server));

    std::string program = agentProgramPath();
    size_t cut = program.find("/rorovede");
    if (cut != std::string::npos)
        program.resize(cut);
    const char *oldPath = getenv("PATH");
    std::string path = std::string(oldPath ? oldPath : "") + ":" + program;
    if (path.size() > 1023 - 5)
        path.resize(1023 - 5);
    setenv("PATH", path.c_str(), 1);

    g_libraryStarted.store(true);
    hba_api_init();
    warnIfPlainHttp(server->secureServer != 0);
    // After the logging set-up, so that a file that cannot be used is told
    // in the agent's log; before the first request is accepted.
    AuthThrottle::keepKnownClientsIn(kRecentLoginsFile);

    if (serviceMode) {
        plat_debug_output("run");
        if (!plat_svc_exists(serviceName_.c_str())) {
            printf("\nError: the service %s is not installed\n", serviceName_.c_str());
            fflush(stdout);
            return -1;
        }
        plat_debug_output("StartServiceCtrlDispatcher");
        if (!plat_svc_start_dispatcher(serviceName_.c_str(), serviceMain)) {
            plat_debug_output("StartServiceCtrlDispatcher failed!");
            return static_cast<int>(plat_get_last_error());
        }
        parkWhileStopping();
        return 0;
    }

    g_consoleLoop.store(true);
    printf("\nServer is running on port = %d secure port = %d\n", server->port, server->securePort);
    fflush(stdout);
    if (!runLoop(server)) {
        parkWhileStopping();
        g_stopping.store(true);
        printf("Got Exception in %s at %d. Exiting...\n", "CWinAgent::run", __LINE__);
        fflush(stdout);
        stopSteps();
        ExitHandler();
        return 0;
    }
    parkWhileStopping();
    return 0;
}

void CWinAgent::serviceMain(uint32_t, char **) {
    plat_debug_output("serviceMain");
    const char *name = g_agent ? g_agent->serviceName().c_str() : "nxmagent";
    plat_service_status_handle handle = plat_svc_register_handler(name, serviceCtrlHandler);
    {
        std::lock_guard<std::mutex> lock(g_statusMutex);
        g_statusHandle = handle;
    }
    if (!handle) {
        plat_debug_output("RegisterServiceCtrlHandler failed");
        return;
    }
    reportStatus(PLAT_SERVICE_RUNNING, kStopAndShutdown);
    WebServer *server = g_server.load();
    if (!server)
        return;
    plat_debug_printf("Server is running on port=%d secure port=%d\n", server->port, server->securePort);
    if (!runLoop(server) && !g_stopping.exchange(true)) {
        plat_debug_printf("Got Exception in %s at %d. Exiting...\n", "CWinAgent::serviceMain", __LINE__);
        stopSteps();
        ExitHandler();
    }
    reportStatus(PLAT_SERVICE_STOPPED, kStopAndShutdown);
}

int rewriteServerRoot(const std::string &programPath) {
    const std::string ending = "/bin/nxmagent";
    size_t at = programPath.find(ending);
    if (at == std::string::npos)
        return 0;
    std::string root = programPath.substr(0, at);
    std::string file = root + "/" + kServerConfigFile;
    std::string text;
    const ReadOutcome read = readFileContent(file, text);
    if (read == ReadOutcome::Failed) {
        // Nothing is written from a file that was not read whole.
        fprintf(stderr, "nxmagent: cannot read %s: %s; nothing was changed\n", file.c_str(), strerror(errno));
        return 0;
    }
    if (read == ReadOutcome::Absent)
        return 0;
    size_t key = text.rfind("ServerRoot ");
    if (key == std::string::npos)
        return 0;
    size_t end = text.find_first_of("\r\n", key);
    text.replace(key, end == std::string::npos ? std::string::npos : end - key, "ServerRoot " + root);
    std::string error;
    // The configuration keeps the mode it was installed with.
    if (!replaceFileAtomically(file, text, error, currentFileMode(file, 0644)))
        fprintf(stderr, "nxmagent: cannot write %s: %s\n", file.c_str(), error.c_str());
    return 0;
}
