// Driver package installation stand-in over the emulated driver store. The
// store's records live in the registry stand-in; the INF files in the INF
// store. Installing on a device does what the device installer would: the
// device's service and driver key, the driver's service key, then the
// package's co-installer with the installation's function codes.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <strings.h>

#include "emu_internal.hpp"
#include "inf_package.hpp"
#include "platform/devinst.h"
#include "platform/difx.h"
#include "platform/infstore.h"
#include "platform/registry.h"
#include "platform/setupapi.h"
#include "root.hpp"

namespace plat::emu {

namespace {

// Records driver packages in the registry and puts their drivers onto matching devices.
// Preinstalling stores the INF and a record; installing also picks devices by hardware id, writes
// service and driver key, runs the co-installer and then marks the record installed. Uninstalling
// finds its devices again through the stored INF name in their driver keys, then deletes the file
// and the record. applyDriverStore later turns installed records into drivers of the emulated
// host. Records are keyed by the lower-case INF file name, and the log callback is shared state
// behind a lock.
const char kPackagesKey[] = "DRIVERS\\DriverDatabase\\DriverPackages";
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";

std::mutex g_logLock;
plat_difx_log_fn g_logFn = nullptr;
void *g_logContext = nullptr;

void difxLog(int event, uint32_t error, const char *format, ...) __attribute__((format(printf, 3, 4)));
void difxLog(int event, uint32_t error, const char *format, ...) {
    plat_difx_log_fn fn;
    void *ctx;
    {
        // The pair is copied under the lock and called after it is released, so a callback may log
        // or replace itself without deadlock. A call already under way can still use the old
        // function and context after a replacement, so the context should outlive such calls.
        std::lock_guard<std::mutex> g(g_logLock);
        fn = g_logFn;
        ctx = g_logContext;
    }
    if (!fn)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fn(event, error, text, ctx);
}

// ---- small registry helpers on HKLM paths ----

struct Key {
    plat_hkey h = nullptr;
    Key(const std::string &path, bool create) {
        if (create)
            plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_ALL_ACCESS, &h, nullptr);
        else if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_ALL_ACCESS, &h) != 0)
            h = nullptr;
    }
    // Takes over a handle opened elsewhere, such as a device's driver key, and closes it at the
    // end of the scope. Null is accepted and tests as false.
    explicit Key(plat_hkey k) : h(k) {}
    ~Key() {
        if (h)
            plat_reg_close_key(h);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    explicit operator bool() const { return h != nullptr; }

    std::string text(const char *name) const {
        char buf[1024] = {0};
        // One byte of the zeroed buffer is held back, so the text stays terminated even when the
        // stored value has no NUL of its own.
        uint32_t size = sizeof buf - 1, type = 0;
        if (!h || plat_reg_query_value(h, name, &type, buf, &size) != 0 ||
            (type != PLAT_REG_SZ && type != PLAT_REG_EXPAND_SZ))
            return std::string();
        return std::string(buf, strnlen(buf, size));
    }
    uint64_t qword(const char *name) const {
        uint64_t v = 0;
        uint32_t size = sizeof v, type = 0;
        // The size is checked but not the type. That lets the same reader take DateData, written
        // as a QWORD, and DriverDateData, written as eight bytes of binary.
        if (!h || plat_reg_query_value(h, name, &type, &v, &size) != 0 || size != sizeof v)
            return 0;
        return v;
    }
    uint32_t dword(const char *name) const {
        uint32_t v = 0, size = sizeof v, type = 0;
        if (!h || plat_reg_query_value(h, name, &type, &v, &size) != 0 || size != sizeof v)
            return 0;
        return v;
    }
    void setText(const char *name, const std::string &v) {
        plat_reg_set_value(h, name, PLAT_REG_SZ, v.c_str(), static_cast<uint32_t>(v.size() + 1));
    }
    void setDword(const char *name, uint32_t v) { plat_reg_set_value(h, name, PLAT_REG_DWORD, &v, sizeof v); }
    void setQword(const char *name, uint64_t v) { plat_reg_set_value(h, name, PLAT_REG_QWORD, &v, sizeof v); }
    void setBinary(const char *name, const void *data, uint32_t size) {
        plat_reg_set_value(h, name, PLAT_REG_BINARY, data, size);
    }
    void setMulti(const char *name, const std::vector<std::string> &values) {
        std::string blob;
        // Every string gets its own NUL, and one more closes the list: {"ab"} becomes the four
        // bytes a,b,0,0.
        for (auto &v : values)
            blob += v + '\0';
        blob += '\0';
        plat_reg_set_value(h, name, PLAT_REG_MULTI_SZ, blob.data(), static_cast<uint32_t>(blob.size()));
    }
};

std::string baseName(const std::string &path) {
    // Both kinds of slash count as separators, and the name is lower-cased. "C:\drv\Disk.INF" and
    // "/tmp/disk.inf" therefore give the same "disk.inf" and share one package record.
    size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string packagePath(const std::string &name) { return std::string(kPackagesKey) + "\\" + name; }

// The INF read and parsed; 0 or the library's error.
uint32_t loadInf(const char *infPath, InfPackage &pkg) {
    if (!infPath || !*infPath)
        return PLAT_ERROR_INVALID_PARAMETER;
    std::string text;
    // errno is read straight after the failed read, before logging or another call can change it.
    if (!plat::readWholeFile(infPath, text)) {
        // Only a missing file is "not found"; any other failure keeps its reason.
        const uint32_t err = plat::errorFromErrno(errno);
        difxLog(PLAT_DIFXAPI_ERROR, err, "INF '%s' cannot be read.", infPath);
        return err;
    }
    // The parser returns the reason for a rejection as text; an empty string means that the
    // package was accepted.
    std::string why = parseInfPackage(text, pkg);
    if (!why.empty()) {
        difxLog(PLAT_DIFXAPI_ERROR, PLAT_ERROR_GENERAL_SYNTAX, "INF '%s' is not a driver package: %s.", infPath,
                why.c_str());
        return PLAT_ERROR_GENERAL_SYNTAX;
    }
    return 0;
}

// "difx-result" faults: the next `count` calls named by `device` ("install",
// "preinstall", "uninstall") for the package whose service is `driver` (any
// package when empty) end at once with `error`, 0 included, and ask for a
// restart when `value` is 1; the store and the devices stay as they were.
const struct RegisterFaults {
    // Runs during static initialisation, so the fault kind is registered before main starts.
    RegisterFaults() { registerFaultKind("difx-result"); }
} g_registerFaults;

// Looks for a scripted result for this call and uses it up if one matches. The three entry points
// ask here before they validate or change anything. An INF that is null or unreadable leaves the
// service name empty, and then just faults that name no driver can match.
std::optional<Fault> resultFault(const char *call, const char *infPath) {
    InfPackage pkg;
    std::string text;
    if (infPath && plat::readWholeFile(infPath, text))
        parseInfPackage(text, pkg);
    std::optional<Fault> f;
    withHost([&](Host &host) {
        // The fault is taken inside withHost, while logging waits until that call has returned, so
        // the log callback does not run inside it.
        f = takeFault(host, "difx-result", [&](const Fault &x) {
            return sameName(x.device, call) && (x.driver.empty() || sameName(x.driver, pkg.service));
        });
    });
    // A fault with error 0 still ends the call early, as a success, and is logged as information.
    // Callers must therefore test the optional and not the error code.
    if (f)
        difxLog(f->error ? PLAT_DIFXAPI_ERROR : PLAT_DIFXAPI_INFO, f->error, "Driver package '%s': %s ended early.",
                infPath ? infPath : "", call);
    return f;
}

std::string dateText(uint64_t fileTime, char sep) {
    // The file time counts 100-nanosecond steps from 1601, and the constant is the number of
    // seconds from there to 1970. For example 116444736000000000 becomes 0 and prints as 1/1/1970.
    // Month and day are not padded, and UTC keeps the day independent of the local time zone.
    time_t t = static_cast<time_t>(fileTime / 10000000ull) - 11644473600ll;
    struct tm u;
    gmtime_r(&t, &u);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d%c%d%c%d", u.tm_mon + 1, sep, u.tm_mday, sep, u.tm_year + 1900);
    return buf;
}

// Stores the package record and its INF; the stored INF's file name.
std::string storePackage(const char *infPath, const InfPackage &pkg, bool installed) {
    char stored[260] = {0};
    if (!plat_setup_copy_oem_inf(infPath, "", PLAT_SPOST_PATH, 0, stored, sizeof stored, nullptr))
        stored[0] = '\0';
    Key k(packagePath(baseName(infPath)), true);
    if (!k)
        return std::string();
    // Read before the record is overwritten, because Installed is sticky: storing the package
    // again with installed false keeps an earlier 1. Only plat_difx_uninstall clears it, by
    // deleting the record.
    bool wasInstalled = k.dword("Installed") != 0;
    k.setText("OriginalInf", infPath);
    k.setText("StoredInf", stored);
    k.setText("Service", pkg.service);
    k.setText("Class", pkg.className);
    k.setText("Provider", pkg.provider);
    k.setText("Version", pkg.versionText);
    k.setText("Date", dateText(pkg.dateFileTime, '/'));
    k.setQword("DateData", pkg.dateFileTime);
    k.setDword("Installed", installed || wasInstalled ? 1 : 0);
    // The record keeps the full stored path for deleting the file, while the caller gets the
    // lower-case file name that goes into each device's InfPath.
    return baseName(stored);
}

// Holds a snapshot of the present devices of all classes and releases it at scope end. Creation
// can fail, so users compare set with PLAT_INVALID_DEVINFO before enumerating.
struct DeviceSet {
    plat_hdevinfo set;
    DeviceSet() : set(plat_setupdi_get_class_devs(nullptr, nullptr, PLAT_DIGCF_ALLCLASSES | PLAT_DIGCF_PRESENT)) {}
    ~DeviceSet() {
        if (set != PLAT_INVALID_DEVINFO)
            plat_setupdi_destroy_device_info_list(set);
    }
    DeviceSet(const DeviceSet &) = delete;
    DeviceSet &operator=(const DeviceSet &) = delete;
};

std::vector<std::string> hardwareIds(plat_hdevinfo set, const plat_devinfo_data &dev) {
    std::vector<std::string> ids;
    uint32_t required = 0;
    // This call only asks for the size. A result of 0 covers both a device without hardware ids
    // and a failed query, and gives an empty list.
    plat_setupdi_get_device_registry_property(set, &dev, PLAT_SPDRP_HARDWAREID, nullptr, nullptr, 0, &required);
    if (required == 0)
        return ids;
    // The two spare zero bytes guarantee an end to the list even when the property lacks its
    // terminators. With "A", NUL, "BC", NUL, NUL the loop reads at 0 and 2 and stops at 5.
    std::vector<char> buf(required + 2, '\0');
    if (!plat_setupdi_get_device_registry_property(set, &dev, PLAT_SPDRP_HARDWAREID, nullptr, buf.data(), required,
                                                   nullptr))
        return ids;
    for (size_t i = 0; i < required && buf[i];) {
        std::string id(&buf[i], strnlen(&buf[i], required - i));
        ids.push_back(id);
        i += id.size() + 1;
    }
    return ids;
}

const InfModel *matchingModel(const InfPackage &pkg, const std::vector<std::string> &ids) {
    // The device's ids form the outer loop, so their order decides and not the order of models in
    // the INF. If the device lists X then Y, a model for X wins over an earlier model for Y. The
    // result points into pkg.models, so the package must outlive it and stay unchanged.
    for (const std::string &id : ids)
        for (const InfModel &m : pkg.models)
            for (const std::string &hw : m.hardwareIds)
                if (strcasecmp(hw.c_str(), id.c_str()) == 0)
                    return &m;
    return nullptr;
}

std::string instanceId(plat_hdevinfo set, const plat_devinfo_data &dev) {
    char id[512] = {0};
    plat_setupdi_get_device_instance_id(set, &dev, id, sizeof id, nullptr);
    return id;
}

void ensureServiceKey(const std::string &service) {
    Key k(std::string(kServicesKey) + "\\" + service, true);
    if (!k)
        return;
    // An ImagePath marks the service as already set up. Its start settings are then left alone, so
    // reinstalling does not undo changes made to them.
    if (k.text("ImagePath").empty()) {
        k.setDword("Type", 1);
        k.setDword("Start", 3);
        k.setDword("ErrorControl", 1);
        k.setText("ImagePath", "System32\\drivers\\" + service + ".sys");
    }
    // The storage drivers keep their per-device settings here; the package
    // creates the key and the driver and its tools fill it.
    Key params(std::string(kServicesKey) + "\\" + service + "\\Parameters\\Device", true);
}

// Writes the package's driver onto the device and runs its co-installer.
uint32_t installOnDevice(plat_hdevinfo set, plat_devinfo_data &dev, const InfPackage &pkg, const InfModel &model,
                         const std::string &storedInf) {
    const std::string &svc = pkg.service;
    // Service and description go first; if either fails, the function returns before a driver key
    // is created.
    if (!plat_setupdi_set_device_registry_property(set, &dev, PLAT_SPDRP_SERVICE, svc.c_str(),
                                                   static_cast<uint32_t>(svc.size() + 1)) ||
        !plat_setupdi_set_device_registry_property(set, &dev, PLAT_SPDRP_DEVICEDESC, model.description.c_str(),
                                                   static_cast<uint32_t>(model.description.size() + 1)))
        return plat_get_last_error();
    Key drv(plat_setupdi_create_dev_reg_key(set, &dev, PLAT_DICS_FLAG_GLOBAL, 0, PLAT_DIREG_DRV));
    if (!drv)
        return plat_get_last_error();
    drv.setText("DriverVersion", pkg.versionText);
    drv.setText("DriverDate", dateText(pkg.dateFileTime, '-'));
    drv.setBinary("DriverDateData", &pkg.dateFileTime, sizeof pkg.dateFileTime);
    // This name is the link back to the package: plat_difx_uninstall compares it with the record's
    // stored INF name to find the devices it must clear.
    drv.setText("InfPath", storedInf);
    drv.setText("InfSection", model.installSection);
    drv.setText("ProviderName", pkg.provider);
    drv.setText("DriverDesc", model.description);
    if (!pkg.coInstaller.empty())
        drv.setMulti("CoInstallers32", {pkg.coInstaller});
    ensureServiceKey(svc);
    if (pkg.coInstaller.empty())
        return 0;
    // The driver values and the service key are already in place when the co-installer is loaded,
    // so its code can read them. A load failure fails the installation but does not take those
    // values back.
    plat_coinstaller_fn fn = plat_devinst_load_coinstaller(pkg.coInstaller.c_str());
    if (!fn) {
        uint32_t err = plat_get_last_error();
        difxLog(PLAT_DIFXAPI_ERROR, err, "Co-installer '%s' could not be loaded.", pkg.coInstaller.c_str());
        return err;
    }
    uint32_t n = 0;
    const uint32_t *codes = plat_devinst_install_sequence(&n);
    // The co-installer gets the codes in sequence for this one device, and its first real error
    // becomes the result of the installation.
    return plat_devinst_call_coinstaller(fn, codes, n, set, &dev);
}

} // namespace

// Drivers installed through the store run at the next start of the host, as
// after the restart a new driver needs.
void applyDriverStore(Host &host) {
    Key root(kPackagesKey, false);
    if (!root)
        return;
    // Enumeration stops at the first error, which includes the normal end of the list.
    for (uint32_t i = 0;; ++i) {
        char name[256];
        uint32_t len = sizeof name;
        if (plat_reg_enum_key(root.h, i, name, &len) != 0)
            break;
        Key k(packagePath(name), false);
        // Packages that were merely preinstalled have Installed 0 and start no driver.
        if (!k || !k.dword("Installed"))
            continue;
        std::string service = k.text("Service");
        Driver *d = strcasecmp(service.c_str(), "kvxd") == 0       ? &host.drivers.kvxd
                    : strcasecmp(service.c_str(), "kvxdfcoe") == 0 ? &host.drivers.kvxdfcoe
                    : strcasecmp(service.c_str(), "kvnd") == 0     ? &host.drivers.knvd
                                                                   : nullptr;
        if (!d)
            continue;
        // Entries are only switched on here, never off. If two installed packages name the same
        // service, the one enumerated last decides the version.
        d->present = true;
        d->version = k.text("Version");
    }
}

} // namespace plat::emu

using namespace plat::emu;

extern "C" void plat_difx_set_log_callback(plat_difx_log_fn fn, void *context) {
    // Function and context are replaced under one lock, so difxLog cannot pair a new function with
    // an old context. A null function turns logging off.
    std::lock_guard<std::mutex> g(g_logLock);
    g_logFn = fn;
    g_logContext = context;
}

extern "C" uint32_t plat_difx_preinstall(const char *infPath, uint32_t flags) {
    (void)flags;
    if (auto f = resultFault("preinstall", infPath))
        return f->error;
    InfPackage pkg;
    if (uint32_t rc = loadInf(infPath, pkg))
        return rc;
    difxLog(PLAT_DIFXAPI_INFO, 0, "Preinstalling '%s' ...", infPath);
    Key existing(packagePath(baseName(infPath)), false);
    // Both version and date must match for the package to count as already there. Any difference,
    // older or newer, overwrites the record under the same INF name.
    if (existing && existing.text("Version") == pkg.versionText && existing.qword("DateData") == pkg.dateFileTime) {
        difxLog(PLAT_DIFXAPI_INFO, PLAT_ERROR_ALREADY_EXISTS, "Driver package '%s' is already preinstalled.", infPath);
        return PLAT_ERROR_ALREADY_EXISTS;
    }
    // Passing false does not downgrade a package: storePackage keeps the mark of one that was
    // installed before.
    storePackage(infPath, pkg, false);
    difxLog(PLAT_DIFXAPI_SUCCESS, 0, "Driver package '%s' preinstalled.", infPath);
    return 0;
}

extern "C" uint32_t plat_difx_install(const char *infPath, uint32_t flags, int *needReboot) {
    // Cleared before anything can return, so the caller finds a defined value on the error paths
    // too. The pointer may be null.
    if (needReboot)
        *needReboot = 0;
    if (auto f = resultFault("install", infPath)) {
        if (needReboot)
            *needReboot = f->value == 1;
        return f->error;
    }
    InfPackage pkg;
    if (uint32_t rc = loadInf(infPath, pkg))
        return rc;
    difxLog(PLAT_DIFXAPI_INFO, 0, "Installing INF file '%s' (Plug and Play).", infPath);
    DeviceSet devices;
    if (devices.set == PLAT_INVALID_DEVINFO)
        return plat_get_last_error();

    // Pairs a device with the model chosen for it. The model pointer leads into pkg, which lives
    // until the function ends.
    struct Target {
        plat_devinfo_data dev;
        const InfModel *model;
    };
    // Matching is finished before anything is written. The case of no device can then be settled
    // without touching the store, and the enumeration does not run while devices are being
    // changed.
    std::vector<Target> targets;
    for (uint32_t i = 0;; ++i) {
        plat_devinfo_data dev = {};
        dev.cbSize = sizeof dev;
        if (!plat_setupdi_enum_device_info(devices.set, i, &dev))
            break;
        if (const InfModel *m = matchingModel(pkg, hardwareIds(devices.set, dev)))
            targets.push_back({dev, m});
    }
    if (targets.empty()) {
        // With this flag the call fails before storePackage, so the store stays as it was. Without
        // it the package is kept as preinstalled and the call succeeds.
        if (flags & PLAT_DRIVER_PACKAGE_ONLY_IF_DEVICE_PRESENT) {
            difxLog(PLAT_DIFXAPI_ERROR, PLAT_ERROR_NO_SUCH_DEVINST,
                    "No matching devices found in INF '%s' on the machine.", infPath);
            return PLAT_ERROR_NO_SUCH_DEVINST;
        }
        storePackage(infPath, pkg, false);
        difxLog(PLAT_DIFXAPI_SUCCESS, 0, "Driver package '%s' preinstalled; no device present.", infPath);
        return 0;
    }

    // Stored before the devices are touched because each driver key needs the stored INF name. It
    // is not marked installed yet, so a failure below does not set that mark.
    std::string stored = storePackage(infPath, pkg, false);
    int updated = 0;
    for (Target &t : targets) {
        std::string id = instanceId(devices.set, t.dev);
        // Opened for reading; a device without a driver key gives a null handle, an empty version
        // and date 0.
        Key current(plat_setupdi_open_dev_reg_key(devices.set, &t.dev, PLAT_DICS_FLAG_GLOBAL, 0, PLAT_DIREG_DRV,
                                                  PLAT_KEY_READ));
        std::string curVersion = current ? current.text("DriverVersion") : std::string();
        uint64_t curDate = current ? current.qword("DriverDateData") : 0;
        uint64_t curVer = 0;
        if (!curVersion.empty()) {
            unsigned p[4] = {0, 0, 0, 0};
            std::sscanf(curVersion.c_str(), "%u.%u.%u.%u", &p[0], &p[1], &p[2], &p[3]);
            curVer = (uint64_t)(p[0] & 0xFFFF) << 48 | (uint64_t)(p[1] & 0xFFFF) << 32 | (p[2] & 0xFFFF) << 16 |
                     (p[3] & 0xFFFF);
        }
        // The device installer ranks drivers by date, then by version.
        bool better = curVersion.empty() || pkg.dateFileTime > curDate ||
                      (pkg.dateFileTime == curDate && pkg.version > curVer);
        if (!better && !(flags & PLAT_DRIVER_PACKAGE_FORCE)) {
            difxLog(PLAT_DIFXAPI_INFO, 0, "Device '%s' already has a driver at least as good (%s).", id.c_str(),
                    curVersion.c_str());
            continue;
        }
        difxLog(PLAT_DIFXAPI_INFO, 0, "Installing driver %s on device '%s'.", pkg.versionText.c_str(), id.c_str());
        uint32_t rc = installOnDevice(devices.set, t.dev, pkg, *t.model, stored);
        if (rc != 0) {
            difxLog(PLAT_DIFXAPI_ERROR, rc, "Installing on device '%s' failed.", id.c_str());
            // The first failing device ends the call. Devices handled before it keep their new
            // driver, and needReboot keeps what they set.
            return rc;
        }
        // A driver replaced while it runs is swapped at the next restart.
        if (!curVersion.empty() && needReboot)
            *needReboot = 1;
        // Counts devices written and not devices matched, so skipped ones do not turn the result
        // into a success.
        ++updated;
    }
    // Reached when all matching devices were skipped. The package is in the store by now, but this
    // call does not mark it installed.
    if (updated == 0) {
        difxLog(PLAT_DIFXAPI_WARNING, PLAT_ERROR_NO_MORE_ITEMS,
                "No device was updated: each already has a driver at least as good.");
        return PLAT_ERROR_NO_MORE_ITEMS;
    }
    // The second store sets Installed, which applyDriverStore looks for. It comes after the device
    // loop, so it takes at least one updated device and no failure to get here.
    storePackage(infPath, pkg, true);
    difxLog(PLAT_DIFXAPI_SUCCESS, 0, "Install completed on %d device(s).", updated);
    return 0;
}

extern "C" uint32_t plat_difx_uninstall(const char *infPath, uint32_t flags, int *needReboot) {
    (void)flags;
    if (needReboot)
        *needReboot = 0;
    if (auto f = resultFault("uninstall", infPath)) {
        if (needReboot)
            *needReboot = f->value == 1;
        return f->error;
    }
    if (!infPath || !*infPath)
        return PLAT_ERROR_INVALID_PARAMETER;
    std::string name = baseName(infPath);
    std::string stored, service;
    {
        // The inner scope closes the record's key before the function goes on to delete it. The
        // two texts are copied out because they are needed afterwards.
        Key k(packagePath(name), false);
        if (!k) {
            difxLog(PLAT_DIFXAPI_ERROR, PLAT_ERROR_DRIVER_PACKAGE_NOT_IN_STORE,
                    "Driver package '%s' is not in the driver store.", infPath);
            return PLAT_ERROR_DRIVER_PACKAGE_NOT_IN_STORE;
        }
        stored = k.text("StoredInf");
        service = k.text("Service");
    }
    difxLog(PLAT_DIFXAPI_INFO, 0, "Uninstalling driver package '%s' ...", infPath);
    DeviceSet devices;
    std::string storedName = baseName(stored);
    // The set is tested in the loop condition: if it could not be created, no device is cleared,
    // but the stored file and the record are still removed.
    for (uint32_t i = 0; devices.set != PLAT_INVALID_DEVINFO; ++i) {
        plat_devinfo_data dev = {};
        dev.cbSize = sizeof dev;
        if (!plat_setupdi_enum_device_info(devices.set, i, &dev))
            break;
        Key drv(plat_setupdi_open_dev_reg_key(devices.set, &dev, PLAT_DICS_FLAG_GLOBAL, 0, PLAT_DIREG_DRV,
                                              PLAT_KEY_ALL_ACCESS));
        // The check for an empty name is essential. A driver key without InfPath also reads as
        // empty, so the comparison alone would match it and strip drivers of other packages.
        if (!drv || storedName.empty() || strcasecmp(drv.text("InfPath").c_str(), storedName.c_str()) != 0)
            continue;
        // These are the values installOnDevice writes. Clearing them makes a later install see no
        // version and treat the device as new; other values in the key stay.
        for (const char *v : {"DriverVersion", "DriverDate", "DriverDateData", "InfPath", "InfSection",
                              "ProviderName", "DriverDesc", "CoInstallers32"})
            plat_reg_delete_value(drv.h, v);
        plat_setupdi_set_device_registry_property(devices.set, &dev, PLAT_SPDRP_SERVICE, nullptr, 0);
        // The running driver stays loaded until the next restart.
        if (needReboot)
            *needReboot = 1;
    }
    // The full stored path is used here, while the devices above were matched by its file name.
    if (!stored.empty())
        std::remove(stored.c_str());
    plat_reg_delete_tree(PLAT_HKEY_LOCAL_MACHINE, packagePath(name).c_str());
    plat_reg_delete_key(PLAT_HKEY_LOCAL_MACHINE, packagePath(name).c_str());
    difxLog(PLAT_DIFXAPI_SUCCESS, 0, "Driver package '%s' uninstalled.", infPath);
    return 0;
}

std::vector<plat::DriverPackage> plat::driverStorePackages() {
    std::vector<DriverPackage> out;
    Key root(kPackagesKey, false);
    // A store without the packages key gives an empty list, as the loop condition tests the
    // handle.
    for (uint32_t i = 0; root; ++i) {
        char name[256];
        uint32_t len = sizeof name;
        if (plat_reg_enum_key(root.h, i, name, &len) != 0)
            break;
        // A record that cannot be opened still yields an entry with its name, blank texts and
        // installed false, because the readers accept a null handle.
        Key k(packagePath(name), false);
        DriverPackage p;
        p.name = name;
        p.originalInf = k.text("OriginalInf");
        p.service = k.text("Service");
        p.version = k.text("Version");
        p.date = k.text("Date");
        p.installed = k.dword("Installed") != 0;
        out.push_back(p);
    }
    return out;
}
