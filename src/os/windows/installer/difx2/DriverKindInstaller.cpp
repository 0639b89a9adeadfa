/*
 * Installs, removes, stages and queries the driver package of one kind: FC, FCoE or Ethernet. The
 * constructor turns the kind into driver, service and class names, and dispatch() picks the
 * operation from the request. Package changes go through the platform's difx calls, while version
 * and INF queries find the kind's devices by service name and read the driver list of the first
 * one. The device set and the matches are kept in the object after the first successful listing,
 * so later steps share them.
 */
#include "DriverKindInstaller.h"

#include <cstdio>
#include <ctime>

#include "InstallerConfig.h"
#include "Prerequisites.h"
#include "platform/difx.h"
#include "platform/sysinfo.h"

namespace kvxinst {

namespace {

// The driver name chooses the prerequisites and the device class, the service name picks out
// devices, and the last name appears in log lines.
struct KindRow {
    uint32_t kind;
    const char *driver;
    const char *service;
    const char *name;
};

const KindRow kKinds[] = {
    {KIND_FC, "kvxd", "kvxd", "FC"},
    {KIND_FCOE, "kvxdfcoe", "kvxdfcoe", "FCoE"},
    {KIND_ETH, "kvnd6", "kvnd", "Eth"}, // "kvnd5" before 6.0 SP1
};

// A driver date (100 ns units since 1601) as the short date of local time.
std::string shortDate(uint64_t fileTime) {
    // Ticks become seconds, then the seconds between 1601 and 1970 are taken off:
    // 116444736000000000 gives 11644473600 and then 0, which is 1/1/1970 where local time is UTC.
    time_t t = static_cast<time_t>(fileTime / 10000000ull) - 11644473600ll;
    struct tm local;
    if (!::localtime_r(&t, &local))
        return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d/%d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return text;
}

HRESULT lastSetupError() { return fromSetupApi(plat_get_last_error()); }

} // namespace

DriverKindInstaller::DriverKindInstaller(const InstallRequest &request, InstallLog &log)
    : operation_(request.operation), packageFlags_(request.packageFlags), infPath_(request.infPath),
      hotfixText_(request.hotfixText), log_(log) {
    const KindRow *row = nullptr;
    for (const KindRow &k : kKinds)
        if (k.kind == request.kind)
            row = &k;
    if (!row) {
        log_.write("KVX: Invalid Driver Type.\n");
        return;
    }
    driverName_ = row->driver;
    // 6.0 without a service pack still gets "kvnd5". The service name is the same for both
    // drivers, so finding devices does not depend on this choice.
    if (row->kind == KIND_ETH && !plat_os_version_at_least(6, 0, 1))
        driverName_ = "kvnd5";
    serviceName_ = row->service;
    kindName_ = row->name;
    // The search also matches "kvxdfcoe", so both storage kinds get the storage class.
    // listDevices() looks up the class GUID by this name.
    className_ = driverName_.find("kvxd") != std::string::npos ? "SCSIAdapter" : "Net";
}

DriverKindInstaller::~DriverKindInstaller() {
    // The set is opened only when devices are first listed, so there may be nothing to release.
    if (devices_ != PLAT_INVALID_DEVINFO)
        plat_setupdi_destroy_device_info_list(devices_);
}

HRESULT DriverKindInstaller::dispatch() {
    switch (operation_) {
    case OP_INSTALL:
        return install();
    case OP_UNINSTALL:
        return uninstall();
    case OP_PREINSTALL: {
        HRESULT hr = preinstall();
        // Only logs the driver now in use; its result is dropped so that it cannot hide the
        // outcome of the pre-installation.
        version();
        return hr;
    }
    case OP_VERSION:
        return version();
    case OP_LOCATEINF:
        return locateInf();
    case OP_CHKPREREQUISITE: {
        HRESULT hr = checkPrerequisites(driverName_, hotfixText_, log_) ? S_OK : E_BAD_ENVIRONMENT;
        logStatusLine(log_, kindName_.c_str(), "PreRequisite", hr, true);
        return hr;
    }
    default:
        log_.write("KVX: Error - Unidentified option.\n");
        return E_UNKNOWN_OPERATION;
    }
}

HRESULT DriverKindInstaller::install() {
    log_.write("KVX: Installing %s Driver ...\n", kindName_.c_str());
    bool met = checkPrerequisites(driverName_, hotfixText_, log_);
    logStatusLine(log_, kindName_.c_str(), "PreRequisite", met ? S_OK : E_BAD_ENVIRONMENT, false);
    // Stands as the result when the prerequisites are not met; the package is then not touched.
    HRESULT hr = E_BAD_ENVIRONMENT;
    if (met) {
        // Has to run before the package call to log the driver that is about to be replaced. A
        // failure here does not stop the installation.
        version();
        int reboot = 0;
        uint32_t rc = plat_difx_install(infPath_.c_str(), packageFlags_, &reboot);
        hr = rc == PLAT_ERROR_NO_MORE_ITEMS ? E_NO_BETTER_DRIVER : fromSetupApi(rc);
        // Devices are asked only after a success without a reboot request, so an error code is
        // never replaced by the restart status.
        if (hr == S_OK && (reboot || anyDeviceNeedsRestart()))
            hr = E_RESTART_NEEDED;
    }
    logStatusLine(log_, kindName_.c_str(), "Install", hr, true);
    return hr;
}

// Answers false when the devices cannot be listed or none match, so install() then keeps its S_OK.
// A device whose status cannot be read is skipped.
bool DriverKindInstaller::anyDeviceNeedsRestart() {
    if (listDevices() != S_OK)
        return false;
    for (const plat_devinfo_data &dev : kindDevices_) {
        uint32_t status = 0, problem = 0;
        if (plat_cm_get_devnode_status(&status, &problem, dev.devInst, 0) == PLAT_CR_SUCCESS &&
            (status & PLAT_DN_NEED_RESTART))
            return true;
    }
    return false;
}

HRESULT DriverKindInstaller::preinstall() {
    log_.write("KVX: Pre-Installing %s Driver ...\n", kindName_.c_str());
    // Of the request's flags only the silent bit is passed on.
    HRESULT hr = fromSetupApi(plat_difx_preinstall(infPath_.c_str(), packageFlags_ & DRIVER_PACKAGE_SILENT));
    logStatusLine(log_, kindName_.c_str(), "PreInstall", hr, true);
    return hr;
}

HRESULT DriverKindInstaller::uninstall() {
    log_.write("KVX: Uninstalling %s Driver ...\n", kindName_.c_str());
    int reboot = 0;
    uint32_t rc = plat_difx_uninstall(infPath_.c_str(), DRIVER_PACKAGE_DELETE_FILES, &reboot);
    // An error outranks a reboot request.
    HRESULT hr = rc != 0 ? fromSetupApi(rc) : reboot ? E_RESTART_NEEDED : S_OK;
    logStatusLine(log_, kindName_.c_str(), "Uninstall", hr, true);
    // A package missing from the store is logged with its own status but returned as success, so
    // the combined sequence goes on to remove the FCoE package.
    return hr == E_NOT_IN_STORE ? S_OK : hr;
}

// S_FALSE means that no device matches, which both callers log and treat as success. The first
// listed device speaks for all of the kind, and out is written only on S_OK.
HRESULT DriverKindInstaller::currentDriver(DriverRecord &out) {
    HRESULT hr = listDevices();
    if (hr == E_NO_SUCH_DEVINST)
        return S_FALSE;
    if (hr != S_OK)
        return hr;
    std::vector<DriverRecord> records;
    hr = driverRecords(kindDevices_.front(), records);
    if (hr == S_OK && records.empty())
        hr = E_NOT_IN_STORE;
    if (hr == S_OK)
        out = records.front();
    return hr;
}

HRESULT DriverKindInstaller::version() {
    DriverRecord current;
    const HRESULT hr = currentDriver(current);
    if (hr == S_FALSE) {
        log_.write("KVX[INFO]: No %s devices found or no driver is installed yet.\n\n", kindName_.c_str());
        return S_OK;
    }
    if (hr != S_OK)
        return hr;
    std::string text = current.version + " (" + current.date + ")";
    log_.write("KVX[INFO]: Currently installed driver version for %s adapter is: %s\n\n", kindName_.c_str(),
               text.c_str());
    return S_OK;
}

HRESULT DriverKindInstaller::locateInf() {
    DriverRecord current;
    const HRESULT hr = currentDriver(current);
    if (hr == S_FALSE) {
        log_.write("KVX: No %s device found\n", kindName_.c_str());
        return S_OK;
    }
    if (hr != S_OK)
        return hr;
    log_.write("KVX: Currently applied inf is : %s\n", current.infPath.c_str());
    return S_OK;
}

// Goes from class name to GUID to the set of present devices, then keeps those bound to this
// kind's service. Only a non-empty result is marked as listed; after an empty one the next call
// walks the same set again.
HRESULT DriverKindInstaller::listDevices() {
    if (listed_)
        return S_OK;
    plat_guid guid;
    uint32_t count = 0;
    if (!plat_setupdi_class_guids_from_name(className_.c_str(), &guid, 1, &count))
        return lastSetupError();
    // The lookup can succeed without finding a class, and guid would then be unset.
    if (count == 0)
        return fromSetupApi(PLAT_ERROR_INVALID_CLASS);
    if (devices_ == PLAT_INVALID_DEVINFO) {
        devices_ = plat_setupdi_get_class_devs(&guid, nullptr, PLAT_DIGCF_PRESENT);
        if (devices_ == PLAT_INVALID_DEVINFO)
            return lastSetupError();
    }
    for (uint32_t i = 0;; ++i) {
        plat_devinfo_data dev = {};
        dev.cbSize = sizeof dev;
        if (!plat_setupdi_enum_device_info(devices_, i, &dev))
            break;
        // A device whose service cannot be read (none, or an unusual name)
        // is not one of ours; it must not hide the devices after it.
        char service[256] = {0};
        // One byte less than the zeroed buffer is offered, so the text is terminated whatever is
        // read.
        if (!plat_setupdi_get_device_registry_property(devices_, &dev, PLAT_SPDRP_SERVICE, nullptr, service,
                                                       sizeof service - 1, nullptr))
            continue;
        // The whole name must match, case included, so "kvxd" does not pick up "kvxdfcoe" devices.
        if (serviceName_ == service)
            kindDevices_.push_back(dev);
    }
    if (kindDevices_.empty())
        return E_NO_SUCH_DEVINST;
    listed_ = true;
    return S_OK;
}

// The flags must be stored in the device's parameters before the driver list is built, because
// they steer what the build puts in it. Needs the device set opened by listDevices().
HRESULT DriverKindInstaller::driverRecords(plat_devinfo_data &dev, std::vector<DriverRecord> &out) {
    plat_devinstall_params params = {};
    params.cbSize = sizeof params;
    if (!plat_setupdi_get_device_install_params(devices_, &dev, &params)) {
        HRESULT hr = lastSetupError();
        std::printf("SetupDiGetDeviceInstallParams Failed(0x%0X)", hr);
        return hr;
    }
    // The installed driver is the one the list should hold.
    params.flagsEx |= PLAT_DI_FLAGSEX_INSTALLEDDRIVER | PLAT_DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
    if (!plat_setupdi_set_device_install_params(devices_, &dev, &params) ||
        !plat_setupdi_build_driver_info_list(devices_, &dev, PLAT_SPDIT_COMPATDRIVER))
        return lastSetupError();

    // Keyed by driver date: records come out in ascending order, and a second driver with the same
    // date is not added.
    std::map<uint64_t, DriverRecord> byDate;
    HRESULT hr = S_OK;
    for (uint32_t i = 0;; ++i) {
        plat_drvinfo_data drv = {};
        drv.cbSize = sizeof drv;
        if (!plat_setupdi_enum_driver_info(devices_, &dev, PLAT_SPDIT_COMPATDRIVER, i, &drv))
            break;
        uint32_t required = 0;
        plat_setupdi_get_driver_info_detail(devices_, &dev, &drv, nullptr, 0, &required);
        plat_drvinfo_detail detail = {};
        detail.cbSize = sizeof detail;
        if (!plat_setupdi_get_driver_info_detail(devices_, &dev, &drv, &detail, sizeof detail, &required)) {
            hr = lastSetupError();
            // Leaves the loop rather than the method, so that the driver list is still released
            // below.
            break;
        }
        DriverRecord rec;
        char version[64];
        std::snprintf(version, sizeof version, "%d.%d.%d.%d", static_cast<int>((drv.driverVersion >> 48) & 0xFFFF),
                      static_cast<int>((drv.driverVersion >> 32) & 0xFFFF),
                      static_cast<int>((drv.driverVersion >> 16) & 0xFFFF),
                      static_cast<int>(drv.driverVersion & 0xFFFF));
        rec.version = version;
        rec.infPath = detail.infFileName;
        rec.date = shortDate(drv.driverDate);
        byDate.emplace(drv.driverDate, rec);
    }
    plat_setupdi_destroy_driver_info_list(devices_, &dev, PLAT_SPDIT_COMPATDRIVER);
    for (auto &entry : byDate)
        out.push_back(entry.second);
    return hr;
}

} // namespace kvxinst
