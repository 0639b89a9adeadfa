// Network configuration stand-in (see platform/netcfg.h): the committed
// component store over the registry stand-in and the device set, the
// machine-wide write lock, and configuration sessions whose changes wait for
// Apply, which commits them in order and runs the notify objects.
#include "platform/netcfg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devset.hpp"
#include "emu_internal.hpp"
#include "netcfg_internal.hpp"
#include "platform/mutex.h"
#include "platform/setupapi.h"

namespace plat::emu::netcfg {

namespace {

const char kVirtualMiniport[] = "crvnkvim";

struct ClassRow {
    int cls;
    const plat_guid *guid;
};
const ClassRow kClassRows[] = {
    {PLAT_NETCFG_CLASS_NET, &PLAT_GUID_DEVCLASS_NET},
    {PLAT_NETCFG_CLASS_NETTRANS, &PLAT_GUID_DEVCLASS_NETTRANS},
    {PLAT_NETCFG_CLASS_NETSERVICE, &PLAT_GUID_DEVCLASS_NETSERVICE},
    {PLAT_NETCFG_CLASS_NETCLIENT, &PLAT_GUID_DEVCLASS_NETCLIENT},
};

// Returns null for a code outside the table; components() turns that into an empty list.
const plat_guid *classGuid(int cls) {
    for (const ClassRow &r : kClassRows)
        if (r.cls == cls)
            return r.guid;
    return nullptr;
}

// Dereferences classGuid without a check, so the class passed in has to be one from kClassRows.
std::string classPath(int cls) { return std::string(devset::kNetworkRoot) + "\\" + devset::guidText(*classGuid(cls)); }

} // namespace

// The cast to unsigned char is needed because tolower is undefined for a negative char, which a
// byte above 0x7F can be.
std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Built afresh from the store at each call. Adapters come from the device set and their driver
// keys, the other classes from the subkeys of their class key.
std::vector<Component> components(int cls) {
    std::vector<Component> out;
    if (!classGuid(cls))
        return out;
    if (cls == PLAT_NETCFG_CLASS_NET) {
        for (const auto &id : devset::devices(&PLAT_GUID_DEVCLASS_NET, true)) {
            const std::string drv = devset::driverKeyPath(id);
            Component c;
            c.cls = cls;
            c.device = id;
            // Without a driver key or NetCfgInstanceId a device has no id to be addressed by, so
            // it is left out.
            if (drv.empty() || !devset::readText(drv, "NetCfgInstanceId", c.instance))
                continue;
            devset::readText(drv, "ComponentId", c.componentId);
            out.push_back(c);
        }
        // Gives adapters an order that does not depend on the device set, which matters to callers
        // that walk the list by index.
        std::sort(out.begin(), out.end(), [](const Component &a, const Component &b) { return a.instance < b.instance; });
        return out;
    }
    for (const auto &inst : devset::subkeys(classPath(cls))) {
        Component c;
        c.cls = cls;
        c.instance = inst;
        // ComponentId is what makes a subkey a component. A key holding just Parameters, as
        // plat_netcfg_comp_open_param_key can create for a pending install, is skipped.
        if (!devset::readText(classPath(cls) + "\\" + inst, "ComponentId", c.componentId))
            continue;
        out.push_back(c);
    }
    return out;
}

// Tries the classes in table order, adapters first. When several miniports share one id, the first
// in the sorted list is returned.
bool findById(const std::string &componentId, Component &out) {
    for (const ClassRow &r : kClassRows)
        for (const auto &c : components(r.cls))
            if (devset::sameText(c.componentId, componentId)) {
                out = c;
                return true;
            }
    return false;
}

bool findByInstance(const std::string &instance, Component &out) {
    for (const ClassRow &r : kClassRows)
        for (const auto &c : components(r.cls))
            if (devset::sameText(c.instance, instance)) {
                out = c;
                return true;
            }
    return false;
}

namespace {

// Empty for an unknown instance and also for an adapter, because bindings are stored with the
// upper component and an adapter cannot be one.
std::string upperKey(const std::string &upper) {
    Component c;
    if (!findByInstance(upper, c) || c.cls == PLAT_NETCFG_CLASS_NET)
        return "";
    return classPath(c.cls) + "\\" + c.instance;
}

} // namespace

bool isBound(const std::string &upper, const std::string &lowerInst) {
    const std::string key = upperKey(upper);
    std::vector<std::string> b;
    if (key.empty() || !devset::readMulti(key, "Bindings", b))
        return false;
    return std::any_of(b.begin(), b.end(), [&](const std::string &x) { return devset::sameText(x, lowerInst); });
}

void setBound(const std::string &upper, const std::string &lowerInst, bool bound) {
    const std::string key = upperKey(upper);
    if (key.empty())
        return;
    std::vector<std::string> b;
    devset::readMulti(key, "Bindings", b);
    // The old entry goes first in both cases, so binding twice leaves one entry. With Bindings {A,
    // B}, binding A again gives {B, A} and unbinding A gives {B}.
    b.erase(std::remove_if(b.begin(), b.end(), [&](const std::string &x) { return devset::sameText(x, lowerInst); }),
            b.end());
    if (bound)
        b.push_back(lowerInst);
    devset::writeMulti(key, "Bindings", b);
}

// Writes the keys that components() reads back, under an instance id chosen by the caller.
bool installComponent(int cls, const std::string &componentId, const std::string &inst) {
    if (cls == PLAT_NETCFG_CLASS_NET) {
        // Only the intermediate driver's virtual miniport is a software
        // adapter that can be installed; real adapters come with hardware.
        if (!devset::sameText(componentId, kVirtualMiniport))
            return false;
        const std::string enumerator = "ROOT\\" + std::string("CRVNKVIM");
        const auto taken = devset::subkeys(std::string(devset::kEnumRoot) + "\\" + enumerator);
        std::string id;
        // Takes the lowest free number: with 0000 and 0001 present the device becomes
        // ROOT\CRVNKVIM\0002. The limit keeps names at four digits; if no number is free, id stays
        // empty and the install fails.
        for (unsigned n = 0; n < 10000 && id.empty(); ++n) {
            char name[8];
            std::snprintf(name, sizeof name, "%04u", n);
            if (std::none_of(taken.begin(), taken.end(), [&](const std::string &t) { return devset::sameText(t, name); }))
                id = enumerator + "\\" + name;
        }
        if (id.empty() || !devset::createDevice(id, PLAT_GUID_DEVCLASS_NET, "Corvane Virtual Miniport"))
            return false;
        const std::string drv = devset::createDriverKey(id);
        devset::writeMulti(devset::enumPath(id), "HardwareID", {kVirtualMiniport});
        devset::writeText(devset::enumPath(id), "Service", "kvim");
        devset::writeText(devset::enumPath(id), "Mfg", "Corvane");
        // Has to be in the driver key, since Apply looks the adapter up by this id right after the
        // install.
        devset::writeText(drv, "NetCfgInstanceId", inst);
        devset::writeText(drv, "ComponentId", kVirtualMiniport);
        devset::writeText(drv, "DriverDesc", "Corvane Virtual Miniport");
        return true;
    }
    const std::string key = classPath(cls) + "\\" + inst;
    devset::writeText(key, "ComponentId", lower(componentId));
    devset::writeText(key, "DisplayName", componentId);
    devset::writeMulti(key, "Bindings", {});
    return true;
}

// Changes the store without calling the notify object. An unknown instance is ignored, so removing
// a component that is already gone has no effect.
void removeComponent(const std::string &instance) {
    Component c;
    if (!findByInstance(instance, c))
        return;
    if (c.cls == PLAT_NETCFG_CLASS_NET) {
        // Nothing stays bound to an adapter that is gone.
        for (const ClassRow &r : kClassRows)
            if (r.cls != PLAT_NETCFG_CLASS_NET)
                for (const auto &u : components(r.cls))
                    if (isBound(u.instance, instance))
                        setBound(u.instance, instance, false);
        devset::removeDevice(c.device);
        // The adapter's key under the network root is separate from the device; the notify object
        // puts the Connection name there.
        plat_reg_delete_tree(PLAT_HKEY_LOCAL_MACHINE,
                             (classPath(PLAT_NETCFG_CLASS_NET) + "\\" + c.instance).c_str());
        return;
    }
    plat_reg_delete_tree(PLAT_HKEY_LOCAL_MACHINE, (classPath(c.cls) + "\\" + c.instance).c_str());
}

std::string displayName(const Component &c) {
    std::string name;
    if (c.cls == PLAT_NETCFG_CLASS_NET) {
        if (!devset::readText(devset::enumPath(c.device), "FriendlyName", name))
            devset::readText(devset::enumPath(c.device), "DeviceDesc", name);
        return name;
    }
    devset::readText(classPath(c.cls) + "\\" + c.instance, "DisplayName", name);
    return name;
}

void setDisplayName(const Component &c, const std::string &name) {
    if (c.cls == PLAT_NETCFG_CLASS_NET)
        devset::writeText(devset::enumPath(c.device), "FriendlyName", name);
    else
        devset::writeText(classPath(c.cls) + "\\" + c.instance, "DisplayName", name);
}

// Adapters keep parameters in the driver key itself, other components in a subkey. The path can be
// empty when a device has no driver key.
std::string paramKeyPath(const Component &c) {
    if (c.cls == PLAT_NETCFG_CLASS_NET)
        return devset::driverKeyPath(c.device);
    return classPath(c.cls) + "\\" + c.instance + "\\Parameters";
}

// Copies the MAC of the first matching Ethernet function. mac is left untouched when none matches,
// so a caller that ignores the result has to zero it beforehand.
bool macOfAdapter(const std::string &instance, uint8_t mac[6]) {
    bool found = false;
    withHost([&](Host &h) {
        for (const auto &a : h.adapters)
            for (const auto &i : a.iocs)
                for (const auto &f : i.functions)
                    if (!found && f.type == FunctionType::Ethernet && devset::sameText(f.guid, instance)) {
                        std::memcpy(mac, f.mac.bytes.data(), 6);
                        found = true;
                    }
    });
    return found;
}

} // namespace plat::emu::netcfg

// ---- The C interface ---------------------------------------------------

using namespace plat::emu;
using plat::emu::netcfg::Component;

// A handle given to the caller: a copy of the component as it was when the handle was made, plus
// its session. The session is not owned and has to outlive calls that go through cfg, such as
// binding or renaming.
struct plat_netcfg_comp_s {
    plat_netcfg cfg = nullptr;
    Component c;
};

namespace {

enum class OpKind { Install, Remove, Bind, Unbind };
// One queued change. It holds components by value, so the handles it was made from can be released
// before Apply.
struct Op {
    OpKind kind;
    Component upper; // the component installed or removed, or the protocol
    Component lower; // the adapter of a binding change
    int cls = 0;     // Install: class and id
    std::string componentId;
};

// Nesting count of plat_com_initialize for this thread; plat_netcfg_create refuses to work while
// it is zero.
thread_local int t_comInit = 0;

const char kLockName[] = "Global\\NetCfgWriteLock";
const char kLockHolderValue[] = "WriteLockHolder";
using netcfg::lower;

} // namespace

// State of one session. To change something, a caller acquires the lock, initializes, queues
// changes and applies them. The lock comes first because an initialized session is refused it; a
// session that just reads can do without. The mutex handle is created at the first acquire and
// kept until the session is released.
struct plat_netcfg_s {
    plat_handle mutex = PLAT_INVALID_HANDLE;
    bool locked = false;
    bool initialized = false;
    std::vector<Op> pending;
};

namespace {

const struct Register {
    Register() { registerFaultKind("fail-netcfg"); }
} g_register;

// A "fail-netcfg" fault armed for this call (and component)?
std::optional<uint32_t> faultFor(const char *call, const Component *c) {
    std::optional<Fault> f;
    withHost([&](Host &host) {
        f = takeFault(host, "fail-netcfg", [&](const Fault &x) {
            // A fault's device field carries the call name, such as "install", and its port field
            // a component id or instance id. An empty port matches whichever component the call is
            // for.
            if (!devset::sameText(x.device, call))
                return false;
            return x.port.empty() ||
                   (c && (devset::sameText(x.port, c->componentId) || devset::sameText(x.port, c->instance)));
        });
    });
    if (!f)
        return std::nullopt;
    return f->status;
}

// Apply faults may name a component of one of the pending changes.
std::optional<uint32_t> applyFault(plat_netcfg cfg) {
    std::optional<Fault> f;
    withHost([&](Host &host) {
        f = takeFault(host, "fail-netcfg", [&](const Fault &x) {
            if (!devset::sameText(x.device, "apply"))
                return false;
            if (x.port.empty())
                return true;
            // Install and Remove leave op.lower blank. Its empty texts cannot match, since x.port
            // is known to be non-empty here.
            for (const Op &op : cfg->pending)
                for (const Component *c : {&op.upper, &op.lower})
                    if (devset::sameText(x.port, c->componentId) || devset::sameText(x.port, c->instance))
                        return true;
            return false;
        });
    });
    if (!f)
        return std::nullopt;
    return f->status;
}

// Gate for calls that change something. PLAT_S_OK is zero, so callers return the result when it is
// non-zero.
uint32_t changeAllowed(plat_netcfg cfg) {
    if (!cfg)
        return PLAT_E_POINTER;
    if (!cfg->initialized)
        return PLAT_NETCFG_E_NOT_INITIALIZED;
    if (!cfg->locked)
        return PLAT_NETCFG_E_NO_WRITE_LOCK;
    return PLAT_S_OK;
}

// The caller owns the new handle and frees it with plat_netcfg_comp_release.
plat_netcfg_comp makeComp(plat_netcfg cfg, const Component &c) {
    auto *p = new plat_netcfg_comp_s;
    p->cfg = cfg;
    p->c = c;
    return p;
}

// The session's view: committed components with pending installs and
// removals applied.
std::vector<Component> view(plat_netcfg cfg, int cls) {
    // Replays the queue in order over the committed list, so pending installs stand after the
    // committed components. Bindings are not part of this view.
    std::vector<Component> v = netcfg::components(cls);
    for (const Op &op : cfg->pending) {
        if (op.kind == OpKind::Install && op.upper.cls == cls)
            v.push_back(op.upper);
        if (op.kind == OpKind::Remove)
            v.erase(std::remove_if(v.begin(), v.end(),
                                   [&](const Component &x) { return devset::sameText(x.instance, op.upper.instance); }),
                    v.end());
    }
    return v;
}

bool pendingInstall(plat_netcfg cfg, const std::string &instance) {
    return std::any_of(cfg->pending.begin(), cfg->pending.end(), [&](const Op &op) {
        return op.kind == OpKind::Install && devset::sameText(op.upper.instance, instance);
    });
}

std::string holderText() {
    std::string h;
    devset::readText(devset::kNetworkRoot, kLockHolderValue, h);
    return h;
}

// Uses malloc because the caller frees the text through plat_com_free, which calls free.
char *dupText(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// A text that does not fit is cut, still terminated, and reported as success: "crvnkvip" with size
// 5 gives "crvn".
uint32_t copyOut(const std::string &s, char *out, size_t size) {
    if (!out || size == 0)
        return PLAT_E_POINTER;
    std::snprintf(out, size, "%s", s.c_str());
    return PLAT_S_OK;
}

} // namespace

extern "C" {

// Nested calls return PLAT_S_FALSE but raise the count as well, so they too need a matching
// plat_com_uninitialize.
uint32_t plat_com_initialize(void) { return t_comInit++ == 0 ? PLAT_S_OK : PLAT_S_FALSE; }

void plat_com_uninitialize(void) {
    if (t_comInit > 0)
        --t_comInit;
}

void plat_com_free(void *p) { std::free(p); }

uint32_t plat_netcfg_create(plat_netcfg *out) {
    if (!out)
        return PLAT_E_POINTER;
    *out = nullptr;
    if (t_comInit == 0)
        return 0x800401F0u; // CO_E_NOTINITIALIZED
    start();
    *out = new plat_netcfg_s;
    return PLAT_S_OK;
}

// Unapplied changes are lost. The lock has to be given up before the mutex is closed, because
// releasing it still uses the handle.
void plat_netcfg_release(plat_netcfg cfg) {
    if (!cfg)
        return;
    cfg->pending.clear();
    if (cfg->locked)
        plat_netcfg_release_write_lock(cfg);
    if (cfg->mutex != PLAT_INVALID_HANDLE)
        plat_mutex_close(cfg->mutex);
    delete cfg;
}

// Waits up to timeoutMs for the mutex. On a timeout the result is PLAT_S_FALSE and holder receives
// the present owner's name, to be freed with plat_com_free.
uint32_t plat_netcfg_acquire_write_lock(plat_netcfg cfg, uint32_t timeoutMs, const char *client, char **holder) {
    if (holder)
        *holder = nullptr;
    if (!cfg || !client)
        return PLAT_E_POINTER;
    if (cfg->initialized)
        return PLAT_NETCFG_E_ALREADY_INITIALIZED;
    // Succeeds without a second wait, so the mutex is taken once and one release lets it go.
    if (cfg->locked)
        return PLAT_S_OK;
    if (cfg->mutex == PLAT_INVALID_HANDLE) {
        cfg->mutex = plat_mutex_create(kLockName, 0);
        if (cfg->mutex == PLAT_INVALID_HANDLE)
            return PLAT_HRESULT_FROM_WIN32(plat_get_last_error());
    }
    const uint32_t w = plat_mutex_wait(cfg->mutex, timeoutMs);
    // An abandoned wait also grants ownership: the previous owner ended without releasing. A name
    // it left behind is overwritten here.
    if (w == PLAT_WAIT_OBJECT_0 || w == PLAT_WAIT_ABANDONED) {
        cfg->locked = true;
        devset::writeText(devset::kNetworkRoot, kLockHolderValue, client);
        return PLAT_S_OK;
    }
    if (w == PLAT_WAIT_TIMEOUT) {
        if (holder)
            *holder = dupText(holderText());
        return PLAT_S_FALSE;
    }
    return PLAT_HRESULT_FROM_WIN32(plat_get_last_error());
}

uint32_t plat_netcfg_release_write_lock(plat_netcfg cfg) {
    if (!cfg)
        return PLAT_E_POINTER;
    if (!cfg->locked)
        return PLAT_S_FALSE;
    // Deleted while the mutex is still held. After the release another session could already have
    // stored its own name, and this would wipe it out.
    devset::deleteValue(devset::kNetworkRoot, kLockHolderValue);
    cfg->locked = false;
    plat_mutex_release(cfg->mutex);
    return PLAT_S_OK;
}

// Answers from the stored holder name rather than the mutex, so a lock held by another session is
// reported too.
uint32_t plat_netcfg_is_write_locked(plat_netcfg cfg, char **holder) {
    if (holder)
        *holder = nullptr;
    if (!cfg)
        return PLAT_E_POINTER;
    const std::string h = holderText();
    if (h.empty())
        return PLAT_S_FALSE;
    if (holder)
        *holder = dupText(h);
    return PLAT_S_OK;
}

// Does not ask for the write lock, since finding and enumerating work without it. After a fault
// the session stays uninitialized and the call can be repeated.
uint32_t plat_netcfg_initialize(plat_netcfg cfg) {
    if (!cfg)
        return PLAT_E_POINTER;
    if (cfg->initialized)
        return PLAT_NETCFG_E_ALREADY_INITIALIZED;
    if (auto f = faultFor("initialize", nullptr))
        return *f;
    cfg->initialized = true;
    return PLAT_S_OK;
}

// Drops pending changes but keeps the write lock, which has its own release call.
uint32_t plat_netcfg_uninitialize(plat_netcfg cfg) {
    if (!cfg)
        return PLAT_E_POINTER;
    if (!cfg->initialized)
        return PLAT_NETCFG_E_NOT_INITIALIZED;
    cfg->pending.clear();
    cfg->initialized = false;
    return PLAT_S_OK;
}

// The session stays initialized and locked. A changed display name is not undone, as it went
// straight to the store.
uint32_t plat_netcfg_cancel(plat_netcfg cfg) {
    if (!cfg)
        return PLAT_E_POINTER;
    cfg->pending.clear();
    return PLAT_S_OK;
}

uint32_t plat_netcfg_apply(plat_netcfg cfg) {
    if (const uint32_t rc = changeAllowed(cfg))
        return rc;
    if (auto f = applyFault(cfg))
        return *f; // nothing committed; the changes stay pending
    // Emptying the queue before the first commit keeps a later Apply from running the same changes
    // twice.
    std::vector<Op> ops;
    ops.swap(cfg->pending);
    // Order matters: for Install P, then Bind P to A, the install creates P's key with empty
    // Bindings and the bind makes it {A}. The other way round, setBound would find no P and do
    // nothing.
    for (const Op &op : ops) {
        netcfg::Notification n{};
        switch (op.kind) {
        case OpKind::Install: {
            // The instance id handed out at install time is the one kept.
            Component c;
            // The lookup is needed because the queued copy has no device id; c carries the one
            // assigned by the commit. If either step fails, no notification is sent.
            if (!netcfg::installComponent(op.cls, op.componentId, op.upper.instance) ||
                !netcfg::findByInstance(op.upper.instance, c))
                continue;
            n.change = netcfg::Change::Install;
            n.upper = c;
            break;
        }
        case OpKind::Remove:
            n.change = netcfg::Change::Remove;
            // The queued copy is used because the store no longer describes the component once it
            // is removed.
            n.upper = op.upper;
            netcfg::removeComponent(op.upper.instance);
            break;
        case OpKind::Bind:
        case OpKind::Unbind:
            netcfg::setBound(op.upper.instance, op.lower.instance, op.kind == OpKind::Bind);
            n.change = op.kind == OpKind::Bind ? netcfg::Change::Bind : netcfg::Change::Unbind;
            n.upper = op.upper;
            n.lower = op.lower;
            break;
        }
        // Runs after this change is committed and before the next. The notify object may change
        // the store as well, for instance remove a team's other interfaces; a queued Remove for
        // one of those then deletes nothing.
        netcfg::kviNotify(n);
    }
    return PLAT_S_OK;
}

// Searches the session's view, so a pending install is found and a component queued for removal is
// not.
uint32_t plat_netcfg_find_component(plat_netcfg cfg, const char *componentId, plat_netcfg_comp *out) {
    if (!cfg || !componentId || !out)
        return PLAT_E_POINTER;
    *out = nullptr;
    if (!cfg->initialized)
        return PLAT_NETCFG_E_NOT_INITIALIZED;
    for (int cls : {PLAT_NETCFG_CLASS_NET, PLAT_NETCFG_CLASS_NETTRANS, PLAT_NETCFG_CLASS_NETSERVICE,
                    PLAT_NETCFG_CLASS_NETCLIENT})
        for (const auto &c : view(cfg, cls))
            if (devset::sameText(c.componentId, componentId)) {
                *out = makeComp(cfg, c);
                return PLAT_S_OK;
            }
    return PLAT_S_FALSE;
}

// Callers count index up from 0 until PLAT_S_FALSE. The view is rebuilt at each call, so queuing
// an install or removal during the walk can shift positions.
uint32_t plat_netcfg_enum_components(plat_netcfg cfg, int cls, uint32_t index, plat_netcfg_comp *out) {
    if (!cfg || !out)
        return PLAT_E_POINTER;
    *out = nullptr;
    if (!cfg->initialized)
        return PLAT_NETCFG_E_NOT_INITIALIZED;
    if (cls < PLAT_NETCFG_CLASS_NET || cls > PLAT_NETCFG_CLASS_NETCLIENT)
        return PLAT_E_INVALIDARG;
    const auto v = view(cfg, cls);
    if (index >= v.size())
        return PLAT_S_FALSE;
    *out = makeComp(cfg, v[index]);
    return PLAT_S_OK;
}

// Queues the install and returns a handle that can be bound or deinstalled before Apply. out may
// be null if no handle is wanted.
uint32_t plat_netcfg_class_install(plat_netcfg cfg, int cls, const char *componentId, uint32_t oboType,
                                   plat_netcfg_comp *out) {
    (void)oboType;
    if (out)
        *out = nullptr;
    if (!componentId)
        return PLAT_E_POINTER;
    if (const uint32_t rc = changeAllowed(cfg))
        return rc;
    if (cls < PLAT_NETCFG_CLASS_NET || cls > PLAT_NETCFG_CLASS_NETCLIENT)
        return PLAT_E_INVALIDARG;
    if (cls == PLAT_NETCFG_CLASS_NET && !devset::sameText(componentId, "crvnkvim"))
        return 0x800F0203u; // SPAPI_E_NO_DRIVER_SELECTED: no such software adapter
    // No instance id exists yet, so a fault can match this install by component id but not by
    // instance.
    Component probe;
    probe.cls = cls;
    probe.componentId = componentId;
    if (auto f = faultFor("install", &probe))
        return *f;
    // The session's view includes the queue, so a second install before Apply returns the pending
    // component. Adapters skip this check, so repeated installs of the miniport give separate
    // adapters.
    if (cls != PLAT_NETCFG_CLASS_NET) {
        // Protocols, services and clients exist once: installing again is done.
        for (const auto &c : view(cfg, cls))
            if (devset::sameText(c.componentId, componentId)) {
                if (out)
                    *out = makeComp(cfg, c);
                return PLAT_S_OK;
            }
    }
    plat_guid g;
    if (plat_guid_create(&g) != 0)
        return PLAT_E_FAIL;
    Op op;
    op.kind = OpKind::Install;
    op.cls = cls;
    op.componentId = lower(componentId);
    op.upper.cls = cls;
    op.upper.componentId = op.componentId;
    // Fixed now rather than at Apply, so bindings queued before the commit can already refer to
    // it.
    op.upper.instance = devset::guidText(g);
    cfg->pending.push_back(op);
    if (out)
        *out = makeComp(cfg, op.upper);
    return PLAT_S_OK;
}

uint32_t plat_netcfg_class_deinstall(plat_netcfg cfg, plat_netcfg_comp comp, uint32_t oboType) {
    (void)oboType;
    if (!comp)
        return PLAT_E_POINTER;
    if (const uint32_t rc = changeAllowed(cfg))
        return rc;
    if (auto f = faultFor("deinstall", &comp->c))
        return *f;
    if (pendingInstall(cfg, comp->c.instance)) {
        // Removing what this session installed only forgets the install.
        cfg->pending.erase(std::remove_if(cfg->pending.begin(), cfg->pending.end(),
                                          [&](const Op &op) {
                                              // Queued bindings that name the component on either
                                              // side go too. With Install V, Bind P to V and
                                              // Install W queued, deinstalling V leaves Install W.
                                              return devset::sameText(op.upper.instance, comp->c.instance) ||
                                                     devset::sameText(op.lower.instance, comp->c.instance);
                                          }),
                           cfg->pending.end());
        return PLAT_S_OK;
    }
    Component c;
    // The handle's copy may be out of date, so the committed component is looked up again and that
    // fresh copy is queued.
    if (!netcfg::findByInstance(comp->c.instance, c))
        return 0x8004A027u; // NETCFG_E_NOT_INSTALLED stand-in: already gone
    Op op;
    op.kind = OpKind::Remove;
    op.upper = c;
    cfg->pending.push_back(op);
    return PLAT_S_OK;
}

void plat_netcfg_comp_release(plat_netcfg_comp comp) { delete comp; }

int plat_netcfg_comp_class(plat_netcfg_comp comp) { return comp ? comp->c.cls : 0; }

uint32_t plat_netcfg_comp_get_id(plat_netcfg_comp comp, char *out, size_t size) {
    if (!comp)
        return PLAT_E_POINTER;
    return copyOut(comp->c.componentId, out, size);
}

uint32_t plat_netcfg_comp_get_instance_guid(plat_netcfg_comp comp, plat_guid *out) {
    if (!comp || !out)
        return PLAT_E_POINTER;
    return plat_guid_from_text(comp->c.instance.c_str(), out) == 0 ? PLAT_S_OK : PLAT_E_FAIL;
}

uint32_t plat_netcfg_comp_get_display_name(plat_netcfg_comp comp, char *out, size_t size) {
    if (!comp)
        return PLAT_E_POINTER;
    return copyOut(netcfg::displayName(comp->c), out, size);
}

// Takes effect at once instead of waiting for Apply, though it needs the same lock and initialized
// session as a queued change.
uint32_t plat_netcfg_comp_set_display_name(plat_netcfg_comp comp, const char *name) {
    if (!comp || !name)
        return PLAT_E_POINTER;
    if (const uint32_t rc = changeAllowed(comp->cfg))
        return rc;
    if (auto f = faultFor("set-display-name", &comp->c))
        return *f;
    netcfg::setDisplayName(comp->c, name);
    return PLAT_S_OK;
}

uint32_t plat_netcfg_comp_get_device_status(plat_netcfg_comp comp, uint32_t *problem) {
    if (!comp || !problem)
        return PLAT_E_POINTER;
    if (comp->c.cls != PLAT_NETCFG_CLASS_NET)
        return PLAT_E_UNEXPECTED;
    uint32_t p = 0;
    devset::readDword(devset::enumPath(comp->c.device), "Problem", p);
    *problem = p;
    return PLAT_S_OK;
}

// Creates the key if it does not exist. The caller has to close it.
uint32_t plat_netcfg_comp_open_param_key(plat_netcfg_comp comp, plat_hkey *out) {
    if (!comp || !out)
        return PLAT_E_POINTER;
    *out = nullptr;
    const std::string path = netcfg::paramKeyPath(comp->c);
    if (path.empty())
        return PLAT_HRESULT_FROM_WIN32(PLAT_ERROR_FILE_NOT_FOUND);
    const uint32_t rc =
        plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_ALL_ACCESS, out, nullptr);
    return PLAT_HRESULT_FROM_WIN32(rc);
}

uint32_t plat_netcfg_is_bound_to(plat_netcfg_comp upper, plat_netcfg_comp lowerComp) {
    if (!upper || !lowerComp)
        return PLAT_E_POINTER;
    // The latest pending change of this pair wins over the committed state.
    const auto &p = upper->cfg ? upper->cfg->pending : std::vector<Op>{};
    // Goes from the newest change back: with Bind, then Unbind queued for a pair, the Unbind is
    // met first and the answer is PLAT_S_FALSE.
    for (auto it = p.rbegin(); it != p.rend(); ++it)
        if ((it->kind == OpKind::Bind || it->kind == OpKind::Unbind) &&
            devset::sameText(it->upper.instance, upper->c.instance) &&
            devset::sameText(it->lower.instance, lowerComp->c.instance))
            return it->kind == OpKind::Bind ? PLAT_S_OK : PLAT_S_FALSE;
    return netcfg::isBound(upper->c.instance, lowerComp->c.instance) ? PLAT_S_OK : PLAT_S_FALSE;
}

// The change joins the queue of the upper component's session, and that session's lock and state
// are the ones checked.
static uint32_t changeBinding(plat_netcfg_comp upper, plat_netcfg_comp lowerComp, bool bind) {
    if (!upper || !lowerComp)
        return PLAT_E_POINTER;
    if (const uint32_t rc = changeAllowed(upper->cfg))
        return rc;
    // A binding runs from a protocol, service or client down to an adapter; the opposite direction
    // has no Bindings value to live in.
    if (upper->c.cls == PLAT_NETCFG_CLASS_NET || lowerComp->c.cls != PLAT_NETCFG_CLASS_NET)
        return PLAT_E_INVALIDARG;
    // The fault is matched against the adapter, so its port field has to name the lower side.
    if (auto f = faultFor(bind ? "bind" : "unbind", &lowerComp->c))
        return *f;
    Op op;
    op.kind = bind ? OpKind::Bind : OpKind::Unbind;
    op.upper = upper->c;
    op.lower = lowerComp->c;
    upper->cfg->pending.push_back(op);
    return PLAT_S_OK;
}

uint32_t plat_netcfg_bind_to(plat_netcfg_comp upper, plat_netcfg_comp lowerComp) {
    return changeBinding(upper, lowerComp, true);
}

uint32_t plat_netcfg_unbind_from(plat_netcfg_comp upper, plat_netcfg_comp lowerComp) {
    return changeBinding(upper, lowerComp, false);
}

} // extern "C"
