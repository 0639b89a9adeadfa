// Faults on demand. A row per kind: kinds that act at once (a driver's
// interface version, loading the intermediate driver) change the host when
// armed; the others stay armed until their count runs out and are taken by
// the code that checks for them (device open, dispatcher, handlers).
#include <map>

#include "emu_internal.hpp"

namespace plat::emu {

namespace {

using ApplyNow = std::function<void(Host &, const Fault &)>;

std::mutex &kindLock() {
    static std::mutex m;
    return m;
}

std::map<std::string, ApplyNow> &kinds() {
    static std::map<std::string, ApplyNow> k;
    return k;
}

Driver *driverByName(Host &h, const std::string &name) {
    for (DriverKind k : {DriverKind::Fc, DriverKind::Fcoe, DriverKind::Net, DriverKind::Im})
        if (sameName(name, driverName(k)))
            return &driverOf(h, k);
    return nullptr;
}

[[maybe_unused]] const bool builtInKinds = [] {
    registerFaultKind("deny-open");
    registerFaultKind("delay-open");
    registerFaultKind("fail-command");
    registerFaultKind("fail-wmi"); // the next `count` WMI queries fail
    registerFaultKind("interface-version", [](Host &h, const Fault &f) {
        Driver *d = driverByName(h, f.driver);
        if (!d)
            throw std::runtime_error("fault interface-version: unknown driver \"" + f.driver + "\"");
        if (f.value > 0xFFFF)
            throw std::runtime_error("fault interface-version: value above 0xFFFF");
        d->interfaceVersion = static_cast<uint16_t>(f.value);
    });
    registerFaultKind("remove-kvid", [](Host &h, const Fault &) { h.drivers.kvid.loaded = false; });
    registerFaultKind("add-kvid", [](Host &h, const Fault &) {
        h.drivers.kvid.present = true;
        h.drivers.kvid.loaded = true;
    });
    return true;
}();

} // namespace

void registerFaultKind(const std::string &kind, ApplyNow applyNow) {
    std::lock_guard<std::mutex> g(kindLock());
    kinds()[kind] = std::move(applyNow);
}

bool faultKindKnown(const std::string &kind) {
    std::lock_guard<std::mutex> g(kindLock());
    return kinds().count(kind) != 0;
}

void armFaultLocked(Host &host, const Fault &fault) {
    ApplyNow now;
    {
        std::lock_guard<std::mutex> g(kindLock());
        auto it = kinds().find(fault.kind);
        if (it == kinds().end())
            throw std::runtime_error("unknown fault kind \"" + fault.kind + "\"");
        now = it->second;
    }
    if (now)
        now(host, fault);
    else
        host.faults.push_back(fault);
}

std::optional<Fault> takeFault(Host &host, const std::string &kind, const std::function<bool(const Fault &)> &match) {
    for (auto it = host.faults.begin(); it != host.faults.end(); ++it) {
        if (it->kind != kind || (match && !match(*it)))
            continue;
        // A command fault can let its first `value` matching requests pass.
        if (kind == "fail-command" && it->value > 0) {
            --it->value;
            return std::nullopt;
        }
        Fault f = *it;
        if (it->count == 1)
            host.faults.erase(it);
        else if (it->count > 1)
            --it->count;
        return f;
    }
    return std::nullopt;
}

uint64_t openDelayMs(Host &host, const std::string &device) {
    auto f = takeFault(host, "delay-open", [&](const Fault &x) { return sameName(x.device, device); });
    return f ? f->value : 0;
}

bool openDenied(Host &host, const std::string &device) {
    return takeFault(host, "deny-open", [&](const Fault &f) { return sameName(f.device, device); }).has_value();
}

} // namespace plat::emu
