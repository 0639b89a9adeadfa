// The emulator's life: started once per state root (by the first device open,
// system query or control call), replaced by another host description on
// request, forgotten when the state root changes.
#include <cstdlib>
#include <thread>

#include "emu_hooks.hpp"
#include "emu_internal.hpp"
#include "fatal.hpp"
#include "platform/devdrv.hpp"
#include "platform/root.h"
#include "root.hpp"

namespace plat::emu {

void applyControlFrom(const std::string &text, const std::string &source, const std::atomic<bool> *stop);

Emu &emu() {
    static Emu *e = new Emu; // never destroyed: other threads may reach it during exit
    return *e;
}

namespace {

bool envIs(const char *name, const char *value) {
    const char *v = std::getenv(name);
    return v && std::string(v) == value;
}

Host readHostFile(const std::string &path) {
    std::string text;
    if (!plat::readWholeFile(path, text))
        throw std::runtime_error(path + ": cannot be read");
    return parseHost(text, path);
}

// Initial faults of a description go through the same table as faults armed
// later, so a kind that acts at once (interface version) takes effect here.
void prepareHost(Host &h) {
    std::vector<Fault> initial;
    initial.swap(h.faults);
    for (size_t i = 0; i < initial.size(); ++i) {
        try {
            armFaultLocked(h, initial[i]);
        } catch (const std::exception &e) {
            throw std::runtime_error(h.source + ": faults[" + std::to_string(i) + "]: " + e.what());
        }
    }
}

Host hostFromEnvironment() {
    const char *path = std::getenv("KVX_EMU_HOST");
    Host h = (path && *path) ? readHostFile(path) : parseHost(defaultHostJson(), "<built-in host>");
    prepareHost(h);
    return h;
}

// Puts a prepared host in place. Devices are registered outside the host
// lock: removing a device cancels its handles, which takes that lock.
void install(Host h) {
    Emu &e = emu();
    unregisterAllDevices();
    Host copy;
    {
        std::lock_guard<std::mutex> g(e.hostLock);
        e.host = std::make_shared<Host>(std::move(h));
        applyDriverStore(*e.host);
        seedOsValues(*e.host);
        seedRegistry(*e.host);
        applyDriverParameters(*e.host);
        copy = *e.host;
    }
    e.changed.notify_all();
    registerDevices(copy);
}

// Set while this thread starts the emulator: seeding the registry goes
// through the registry functions, which ask for a started emulator.
thread_local bool t_starting = false;

void startLocked(Host h) {
    Emu &e = emu();
    struct Starting {
        Starting() { t_starting = true; }
        ~Starting() { t_starting = false; }
    } starting;
    e.log = envIs("KVX_EMU_LOG", "1");
    const char *root = plat_root();
    e.root = root ? root : "";
    install(std::move(h));
    e.started = true;
    // Only a process that asks for it (the agent under test) polls the
    // inbox: a poller thread in every process would race with fork() in
    // programs and tests that start children.
    if (!e.root.empty() && envIs("KVX_EMU_INBOX", "1"))
        startInbox(e.root);
}

// The inbox poller must never block on the start lock: reset holds it while
// joining the poller.
std::unique_lock<std::mutex> lockStart(const std::atomic<bool> *stop) {
    std::unique_lock<std::mutex> g(emu().startLock, std::defer_lock);
    if (!stop) {
        g.lock();
        return g;
    }
    while (!g.try_lock()) {
        if (*stop)
            throw std::runtime_error("interrupted");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return g;
}

void loadHost(Host h, const std::atomic<bool> *stop) {
    prepareHost(h);
    auto g = lockStart(stop);
    if (!emu().started)
        startLocked(std::move(h));
    else
        install(std::move(h));
}

// After a change that may load or unload the intermediate driver.
void syncKvid() {
    bool loaded;
    {
        std::lock_guard<std::mutex> g(emu().hostLock);
        if (!emu().host)
            return;
        loaded = emu().host->drivers.kvid.present && emu().host->drivers.kvid.loaded;
    }
    syncIntermediateDevice(loaded);
}

} // namespace

void ensureStarted() {
    Emu &e = emu();
    if (e.started || t_starting)
        return;
    auto g = lockStart(nullptr);
    if (e.started)
        return;
    Host h;
    try {
        h = hostFromEnvironment();
    } catch (const std::exception &ex) {
        plat::fatal(ex.what());
    }
    startLocked(std::move(h));
}

void reset() {
    auto g = lockStart(nullptr);
    Emu &e = emu();
    stopInbox();
    unregisterAllDevices();
    {
        std::lock_guard<std::mutex> hg(e.hostLock);
        e.host.reset();
    }
    e.changed.notify_all();
    e.started = false;
    e.log = false;
    e.root.clear();
}

void resetForNewRoot() { reset(); }

bool takeWmiFault() {
    ensureStarted();
    std::lock_guard<std::mutex> g(emu().hostLock);
    Host *h = emu().host.get();
    return h != nullptr && takeFault(*h, "fail-wmi", nullptr).has_value();
}

HostSystem hostSystem() {
    ensureStarted();
    HostSystem s;
    std::lock_guard<std::mutex> g(emu().hostLock);
    const Host *h = emu().host.get();
    if (!h)
        return s;
    const OsSystem &os = h->os;
    s.osMajor = os.major;
    s.osMinor = os.minor;
    s.osBuild = os.build;
    s.servicePackMajor = os.servicePackMajor;
    s.servicePackMinor = os.servicePackMinor;
    s.csdVersion = os.csdVersion;
    s.suiteMask = os.suiteMask;
    s.productType = os.productType;
    s.productInfo = os.productInfo;
    s.architecture = os.architecture;
    s.processors = os.processors;
    for (const auto &m : os.systemMetrics)
        s.systemMetrics[m.first] = m.second;
    s.computerName = os.computerName;
    s.manufacturer = os.manufacturer;
    s.model = os.model;
    s.hotfixes = os.hotfixes;
    for (const auto &fv : os.fileVersions) {
        FileVersion v;
        unsigned a = 0, b = 0, c = 0, d = 0;
        std::sscanf(fv.second.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
        v.major = static_cast<uint16_t>(a);
        v.minor = static_cast<uint16_t>(b);
        v.build = static_cast<uint16_t>(c);
        v.revision = static_cast<uint16_t>(d);
        s.fileVersions[fv.first] = v;
    }
    s.dosDevices = os.dosDevices;
    for (const auto &d : h->osDevices)
        s.dosDevices.push_back(d.name);
    return s;
}

// ---- Control ----------------------------------------------------------------

void start() { ensureStarted(); }

void loadHostFile(const std::string &path) { loadHost(readHostFile(path), nullptr); }

void loadHostJson(const std::string &jsonText, const std::string &sourceName) {
    loadHost(parseHost(jsonText, sourceName), nullptr);
}

void withHost(const std::function<void(Host &)> &fn) {
    ensureStarted();
    {
        std::lock_guard<std::mutex> g(emu().hostLock);
        if (emu().host)
            fn(*emu().host);
    }
    emu().changed.notify_all();
    syncKvid();
}

Host hostSnapshot() {
    ensureStarted();
    std::lock_guard<std::mutex> g(emu().hostLock);
    return emu().host ? *emu().host : Host{};
}

void armFault(const Fault &fault) {
    withHost([&](Host &h) { armFaultLocked(h, fault); });
}

void clearFaults() {
    withHost([](Host &h) { h.faults.clear(); });
}

namespace {
void queueEvent(Host &h, const std::string &port, const Event &ev) {
    if (port.empty() || sameName(port, "kvid")) {
        h.imEvents.push_back(ev);
        return;
    }
    PortRef ref = findPort(h, port);
    if (!ref)
        throw std::runtime_error("no port with WWN or MAC \"" + port + "\"");
    queuePortEvent(*ref.function, ev);
}
} // namespace

void injectEvent(const std::string &port, const Event &event) {
    withHost([&](Host &h) { queueEvent(h, port, event); });
}

void setIntermediateDriverLoaded(bool loaded) {
    withHost([&](Host &h) {
        if (loaded)
            h.drivers.kvid.present = true;
        h.drivers.kvid.loaded = loaded;
    });
}

void setCommandLog(bool on) {
    ensureStarted();
    emu().log = on;
}

void applyControl(const std::string &jsonText, const std::string &sourceName) {
    applyControlFrom(jsonText, sourceName, nullptr);
}

// A control document is checked whole before anything in it is applied, so
// a bad file changes nothing.
void applyControlFrom(const std::string &text, const std::string &source, const std::atomic<bool> *stop) {
    ControlDoc doc = parseControl(text, source);
    std::optional<Host> newHost;
    if (!doc.host.empty())
        newHost = readHostFile(doc.host);
    else if (!doc.hostJson.isNull())
        newHost = parseHost(Json::writeString(Json::StreamWriterBuilder(), doc.hostJson), source + " hostJson");
    if (newHost)
        loadHost(std::move(*newHost), stop);
    else if (!stop)
        ensureStarted(); // the poller runs only while started, and must not wait for a reset

    {
        std::lock_guard<std::mutex> g(emu().hostLock);
        Host *h = emu().host.get();
        if (!h)
            throw std::runtime_error(source + ": the emulated host is not running");
        for (size_t i = 0; i < doc.events.size(); ++i) {
            const std::string &port = doc.events[i].port;
            if (!port.empty() && !sameName(port, "kvid") && !findPort(*h, port))
                throw std::runtime_error(source + ": events[" + std::to_string(i) + "].port: no port with WWN or MAC \"" +
                                         port + "\"");
        }
        Host trial = *h; // faults that act at once may still fail (unknown driver)
        for (size_t i = 0; i < doc.faults.size(); ++i) {
            try {
                armFaultLocked(trial, doc.faults[i]);
            } catch (const std::exception &e) {
                throw std::runtime_error(source + ": faults[" + std::to_string(i) + "]: " + e.what());
            }
        }
        for (size_t i = 0; i < doc.standardVports.size(); ++i) {
            const StandardVportOp &op = doc.standardVports[i];
            try {
                standardVportLocked(trial, op.port, op.vwwn, op.nwwn, op.remove);
            } catch (const std::exception &e) {
                throw std::runtime_error(source + ": standardVports[" + std::to_string(i) + "]: " + e.what());
            }
        }
        for (const auto &f : doc.faults)
            armFaultLocked(*h, f);
        for (const auto &ev : doc.events)
            queueEvent(*h, ev.port, ev.event);
        for (const auto &op : doc.standardVports)
            standardVportLocked(*h, op.port, op.vwwn, op.nwwn, op.remove);
        if (doc.kvid == "remove")
            h->drivers.kvid.loaded = false;
        else if (doc.kvid == "add")
            h->drivers.kvid.present = h->drivers.kvid.loaded = true;
    }
    emu().changed.notify_all();
    syncKvid();
}

// ---- Helpers for handlers ---------------------------------------------------

void notifyHostChanged() { emu().changed.notify_all(); }

std::condition_variable &hostChanged() { return emu().changed; }

} // namespace plat::emu
