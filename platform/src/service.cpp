// Service database and dispatcher. The database is the registry stand-in, so
// every process sharing a state root sees the same services and states. The
// dispatcher runs the entry point on a thread of its own and, while it waits
// for that thread, runs the control handler for every control sent, the way
// a service manager calls it on the dispatcher's thread.
#include "platform/service.h"

#include <condition_variable>
#include <cstring>
#include <strings.h>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "service_dispatch.hpp"

namespace plat {
namespace {

// Ends in a separator so that serviceKey can append the name directly.
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";

std::string serviceKey(const char *name) { return std::string(kServicesKey) + name; }

// A separator in the name would address a different key: "a\b" would mean the subkey b of service
// a.
bool validName(const char *name) { return name && *name && !std::strchr(name, '\\') && !std::strchr(name, '/'); }

// The stored size includes the terminator: "LocalSystem" has 11 characters and is written as 12
// bytes.
uint32_t setString(plat_hkey key, const char *value, uint32_t type, const std::string &text) {
    return plat_reg_set_value(key, value, type, text.c_str(), (uint32_t)text.size() + 1);
}

uint32_t setDword(plat_hkey key, const char *value, uint32_t v) {
    return plat_reg_set_value(key, value, PLAT_REG_DWORD, &v, sizeof v);
}

// A missing value, another type or another size all give the fallback, so callers can't tell them
// from a stored value equal to it.
uint32_t getDword(plat_hkey key, const char *value, uint32_t fallback) {
    uint32_t type = 0, v = 0, len = sizeof v;
    if (plat_reg_query_value(key, value, &type, &v, &len) != 0 || type != PLAT_REG_DWORD || len != sizeof v)
        return fallback;
    return v;
}

// A service is a key under Services with an image to run; keys without one
// (event-log sources, parameter keys left by drivers) are not services.
bool installed(const char *name, plat_hkey *keyOut = nullptr, uint32_t access = PLAT_KEY_READ) {
    if (!validName(name))
        return false;
    plat_hkey key = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, serviceKey(name).c_str(), access, &key) != 0)
        return false;
    uint32_t type = 0, len = 0;
    // Only the presence of the value matters here, so no buffer is passed.
    bool ok = plat_reg_query_value(key, "ImagePath", &type, nullptr, &len) == 0;
    // The open key passes to the caller only when the result is true and keyOut was given; the
    // caller must then close it. On every other path past the open it is closed here.
    if (ok && keyOut)
        *keyOut = key;
    else
        plat_reg_close_key(key);
    return ok;
}

// Opens the key anew for each report, so a service deleted in the meantime is noticed. The first
// failing write ends the chain and its error is returned; values set before it stay set.
uint32_t writeStatus(const std::string &name, const plat_service_status_s &st) {
    plat_hkey key = nullptr;
    if (!installed(name.c_str(), &key, PLAT_KEY_ALL_ACCESS))
        return PLAT_ERROR_SERVICE_DOES_NOT_EXIST;
    uint32_t rc = setDword(key, "CurrentState", st.currentState);
    if (rc == 0)
        rc = setDword(key, "ControlsAccepted", st.controlsAccepted);
    if (rc == 0)
        rc = setDword(key, "Win32ExitCode", st.win32ExitCode);
    if (rc == 0)
        rc = setDword(key, "ServiceSpecificExitCode", st.serviceSpecificExitCode);
    if (rc == 0)
        rc = setDword(key, "CheckPoint", st.checkPoint);
    if (rc == 0)
        rc = setDword(key, "WaitHint", st.waitHint);
    plat_reg_close_key(key);
    return rc;
}

struct Registration {
    std::string name;
    plat_service_handler_fn handler;
};

// Lives on the stack of plat_svc_start_dispatcher, and g_dispatcher points to it only while that
// call runs. mainDone and controls are read and changed under g_lock; the name stays fixed once
// the object is published.
struct Dispatcher {
    std::string name;
    bool mainDone = false;
    std::deque<uint32_t> controls;
};

std::mutex g_lock;
// Signalled for both events the dispatcher waits for: a queued control and the end of the
// service's entry point.
std::condition_variable g_wake;
std::map<plat_service_status_handle, Registration> g_handlers;
// Starts above zero because plat_svc_register_handler returns 0 for failure.
plat_service_status_handle g_nextHandle = 0x5C00;
Dispatcher *g_dispatcher = nullptr; // the one running in this process, if any

bool sameName(const std::string &a, const char *b) { return b && strcasecmp(a.c_str(), b) == 0; }

// With g_lock held: the handler registered for a name (the latest).
plat_service_handler_fn handlerFor(const char *name) {
    plat_service_handler_fn fn = nullptr;
    // Handles grow and the map is sorted by them, so the last match is the newest: with 0x5C00 and
    // 0x5C01 registered for one name, the handler of 0x5C01 wins. A null name matches every entry.
    for (auto &entry : g_handlers)
        if (!name || sameName(entry.second.name, name))
            fn = entry.second.handler;
    return fn;
}

} // namespace

bool serviceDeliverControl(const char *name, uint32_t control) {
    plat_service_handler_fn fn = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Looked up even when the control is going to be queued, so that false reliably means no
        // handler. The lock ends with this block, before a direct call, because a handler that
        // reports its status through plat_svc_set_status takes g_lock itself.
        fn = handlerFor(name);
        if (!fn)
            return false;
        if (g_dispatcher && (!name || sameName(g_dispatcher->name, name))) {
            g_dispatcher->controls.push_back(control);
            g_wake.notify_all();
            return true;
        }
    }
    // A handler registered outside a dispatcher has no thread to run on but
    // the caller's.
    fn(control);
    return true;
}

} // namespace plat

extern "C" uint32_t plat_svc_create(const char *name, const char *displayName, const char *imagePath,
                                    uint32_t startType) {
    if (!plat::validName(name) || !imagePath)
        return PLAT_ERROR_INVALID_PARAMETER;
    // A key without an ImagePath does not count as installed, so the create call below may open an
    // existing key and fill it in.
    if (plat::installed(name))
        return PLAT_ERROR_SERVICE_EXISTS;
    plat_hkey key = nullptr;
    uint32_t disposition = 0;
    uint32_t rc = plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, plat::serviceKey(name).c_str(), PLAT_KEY_ALL_ACCESS,
                                      &key, &disposition);
    if (rc != 0)
        return rc;
    rc = plat::setString(key, "DisplayName", PLAT_REG_SZ, displayName ? displayName : name);
    if (rc == 0)
        rc = plat::setString(key, "ImagePath", PLAT_REG_EXPAND_SZ, imagePath);
    if (rc == 0)
        rc = plat::setDword(key, "Start", startType);
    if (rc == 0)
        rc = plat::setDword(key, "Type", PLAT_SERVICE_WIN32_OWN_PROCESS);
    if (rc == 0)
        rc = plat::setDword(key, "ErrorControl", 1);
    if (rc == 0)
        rc = plat::setString(key, "ObjectName", PLAT_REG_SZ, "LocalSystem");
    if (rc == 0)
        rc = plat::setDword(key, "CurrentState", PLAT_SERVICE_STOPPED);
    plat_reg_close_key(key);
    // Undo only a key this call made. A key that was there before may hold other data and is kept,
    // along with whatever was written to it.
    if (rc != 0 && disposition == PLAT_REG_CREATED_NEW_KEY)
        plat_reg_delete_tree(PLAT_HKEY_LOCAL_MACHINE, plat::serviceKey(name).c_str());
    return rc;
}

extern "C" uint32_t plat_svc_delete(const char *name) {
    if (!plat::installed(name))
        return PLAT_ERROR_SERVICE_DOES_NOT_EXIST;
    return plat_reg_delete_tree(PLAT_HKEY_LOCAL_MACHINE, plat::serviceKey(name).c_str());
}

extern "C" int plat_svc_exists(const char *name) { return plat::installed(name) ? 1 : 0; }

extern "C" uint32_t plat_svc_query_status(const char *name, plat_service_status_s *status) {
    plat_hkey key = nullptr;
    if (!plat::installed(name, &key))
        return PLAT_ERROR_SERVICE_DOES_NOT_EXIST;
    // A null status turns the call into a check for existence. A service that has never reported
    // reads as stopped, with zeros for the rest.
    if (status) {
        status->serviceType = plat::getDword(key, "Type", PLAT_SERVICE_WIN32_OWN_PROCESS);
        status->currentState = plat::getDword(key, "CurrentState", PLAT_SERVICE_STOPPED);
        status->controlsAccepted = plat::getDword(key, "ControlsAccepted", 0);
        status->win32ExitCode = plat::getDword(key, "Win32ExitCode", 0);
        status->serviceSpecificExitCode = plat::getDword(key, "ServiceSpecificExitCode", 0);
        status->checkPoint = plat::getDword(key, "CheckPoint", 0);
        status->waitHint = plat::getDword(key, "WaitHint", 0);
    }
    plat_reg_close_key(key);
    return 0;
}

// Blocks the caller until the entry point has returned and the queued controls are used up. One
// dispatcher at a time can run in a process; a second call fails with
// PLAT_ERROR_SERVICE_ALREADY_RUNNING.
extern "C" int plat_svc_start_dispatcher(const char *name, plat_service_main_fn main) {
    if (!main) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!plat::installed(name)) {
        plat_set_last_error(PLAT_ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    plat::Dispatcher dispatcher;
    dispatcher.name = name;
    {
        std::lock_guard<std::mutex> g(plat::g_lock);
        if (plat::g_dispatcher) {
            plat_set_last_error(PLAT_ERROR_SERVICE_ALREADY_RUNNING);
            return 0;
        }
        plat::g_dispatcher = &dispatcher;
    }
    // The entry point takes writable strings, so it gets a copy of the name with its own
    // terminator.
    std::vector<char> nameCopy(dispatcher.name.begin(), dispatcher.name.end());
    nameCopy.push_back('\0');
    // Captures locals by reference; the join at the end keeps them alive for as long as the thread
    // uses them.
    std::thread serviceThread([&] {
        char *argv[] = {nameCopy.data(), nullptr};
        main(1, argv);
        // The flag changes under the lock the waiter holds while testing it, so the wake-up can't
        // fall between its test and its sleep.
        std::lock_guard<std::mutex> g(plat::g_lock);
        dispatcher.mainDone = true;
        plat::g_wake.notify_all();
    });
    std::unique_lock<std::mutex> g(plat::g_lock);
    for (;;) {
        plat::g_wake.wait(g, [&] { return dispatcher.mainDone || !dispatcher.controls.empty(); });
        // Leaves only on an empty queue, not as soon as mainDone is set: if two controls are
        // pending when the entry point returns, two more passes deliver them and the third ends
        // the loop.
        if (dispatcher.controls.empty())
            break;
        uint32_t control = dispatcher.controls.front();
        dispatcher.controls.pop_front();
        // Looked up for each control, so a handler registered again while the service runs takes
        // over from the next control. The call is made unlocked, as the handler may call back into
        // functions that take g_lock.
        plat_service_handler_fn fn = plat::handlerFor(name);
        g.unlock();
        if (fn)
            fn(control);
        g.lock();
    }
    // Cleared under the same hold of the lock that found the queue empty, so no control can be
    // queued after the last look at it.
    plat::g_dispatcher = nullptr;
    // The service's handles end with its run: plat_svc_set_status answers
    // PLAT_ERROR_INVALID_HANDLE for them afterwards. Handlers of other services stay.
    for (auto it = plat::g_handlers.begin(); it != plat::g_handlers.end();)
        it = plat::sameName(it->second.name, name) ? plat::g_handlers.erase(it) : std::next(it);
    g.unlock();
    serviceThread.join();
    plat_set_last_error(0);
    return 1;
}

extern "C" plat_service_status_handle plat_svc_register_handler(const char *name, plat_service_handler_fn handler) {
    if (!handler) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!plat::installed(name)) {
        plat_set_last_error(PLAT_ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    std::lock_guard<std::mutex> g(plat::g_lock);
    // Registering a name again adds an entry and leaves the older handle valid for status reports;
    // only control delivery moves to the new handler.
    plat_service_status_handle h = plat::g_nextHandle++;
    plat::g_handlers[h] = plat::Registration{name, handler};
    plat_set_last_error(0);
    return h;
}

extern "C" int plat_svc_set_status(plat_service_status_handle h, const plat_service_status_s *status) {
    std::string name;
    {
        std::lock_guard<std::mutex> g(plat::g_lock);
        auto it = plat::g_handlers.find(h);
        if (it == plat::g_handlers.end() || !status) {
            plat_set_last_error(status ? PLAT_ERROR_INVALID_HANDLE : PLAT_ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Copied so that the registry writes run without g_lock and don't hold up the delivery of
        // controls.
        name = it->second.name;
    }
    uint32_t rc = plat::writeStatus(name, *status);
    if (rc != 0) {
        plat_set_last_error(rc);
        return 0;
    }
    return 1;
}

extern "C" int plat_svc_control(const char *name, uint32_t control) {
    // Handlers are known per process, so an installed service running elsewhere also gives
    // PLAT_ERROR_SERVICE_NOT_ACTIVE. Success means the control was queued or its handler called,
    // not that the service has acted on it.
    if (!name || !plat::serviceDeliverControl(name, control)) {
        plat_set_last_error(PLAT_ERROR_SERVICE_NOT_ACTIVE);
        return 0;
    }
    return 1;
}
