/*
 * Adds or takes away the protocol component kImComponentId through the network configuration
 * interfaces. dispatch() picks the path; install() and remove() each run a session of their own,
 * from open() through close(). open() starts COM, creates the configuration object, takes its
 * write lock and initializes it, in that order, and close() undoes in reverse whatever was
 * reached, so it must follow open() even when that failed. install() copies the INF files before
 * the class installer runs, and both paths call apply to commit the change.
 */
#include "ImComponentInstaller.h"

#include <cstdio>

#include "InstallerConfig.h"
#include "platform/infstore.h"
#include "platform/netcfg.h"
#include "platform/time.h"

namespace kvxinst {

namespace {

constexpr char kLockClient[] = "kvx_installer";
constexpr int kLockTries = 10;
constexpr uint32_t kLockWaitMs = 2000;
// The pause follows each try that did not get the lock, so one that stays taken holds open() for
// up to 10 * (2 s + 15 s) = 170 s.
constexpr uint32_t kLockPauseMs = 15000;

} // namespace

// How far open() has come; close() undoes just the steps marked here, so a new step needs its own
// mark.
struct ImComponentInstaller::NetCfgSession {
    plat_netcfg cfg = nullptr;
    bool comInitialized = false;
    bool locked = false;
    bool initialized = false;
};

ImComponentInstaller::ImComponentInstaller(const InstallRequest &request, InstallLog &log)
    : operation_(request.operation), imInfPath_(request.infPath), log_(log) {}

ImComponentInstaller::~ImComponentInstaller() = default;

HRESULT ImComponentInstaller::dispatch() {
    switch (operation_) {
    case OP_INSTALL:
    case OP_PREINSTALL:
        return install();
    case OP_UNINSTALL:
        // This component goes first, without a status line; its result is dropped, so a failure
        // here does not stop the removal that follows.
        remove(kOldImComponentId, false);
        return remove(kImComponentId, true);
    case OP_VERSION:
    case OP_CHKPREREQUISITE:
        return S_OK;
    default:
        return E_NOT_SUPPORTED;
    }
}

HRESULT ImComponentInstaller::open(NetCfgSession &s) {
    HRESULT hr = plat_com_initialize();
    if (failed(hr))
        return hr;
    s.comInitialized = true;
    hr = plat_netcfg_create(&s.cfg);
    if (failed(hr))
        return hr;

    char *holder = nullptr;
    for (int i = 0; i < kLockTries; ++i) {
        if (holder) {
            plat_com_free(holder);
            holder = nullptr;
        }
        hr = plat_netcfg_acquire_write_lock(s.cfg, kLockWaitMs, kLockClient, &holder);
        if (hr == S_OK)
            break;
        plat_sleep_ms(kLockPauseMs);
    }
    if (hr != S_OK) {
        if (holder) {
            log_.write("INFO: Could not get the lock held by%s\n", holder);
            plat_com_free(holder);
        }
        if (hr == E_NETCFG_NEEDS_REBOOT)
            log_.write("Please reboot the system and then retry the installation\n");
        log_.write("INFO: AcquireWriteLock return value = 0x%0X\n", hr);
        log_.write("INFO: Error Code (%d)\n", static_cast<int>(plat_get_last_error()));
        // Another holder answers with a success code; not having the lock
        // is a failure all the same.
        return failed(hr) ? hr : E_NETCFG_LOCKED;
    }
    s.locked = true;

    // The write lock has to be held before Initialize, or the configuration could only be read.
    hr = plat_netcfg_initialize(s.cfg);
    if (failed(hr)) {
        log_.write("ERROR: INetCfg::Initialize failed (0x%0X)\n", hr);
        return hr;
    }
    s.initialized = true;
    return S_OK;
}

void ImComponentInstaller::close(NetCfgSession &s) {
    if (s.cfg) {
        if (s.initialized)
            plat_netcfg_uninitialize(s.cfg);
        // Only a lock this run took is given back.
        if (s.locked)
            plat_netcfg_release_write_lock(s.cfg);
        plat_netcfg_release(s.cfg);
        s.cfg = nullptr;
    }
    if (s.comInitialized)
        plat_com_uninitialize();
    s = NetCfgSession();
}

HRESULT ImComponentInstaller::copyInf(const std::string &path) {
    std::string media = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    char dest[260];
    if (plat_setup_copy_oem_inf(path.c_str(), media.c_str(), PLAT_SPOST_PATH, PLAT_SP_COPY_NOOVERWRITE, dest,
                                sizeof dest, nullptr))
        return S_OK;
    uint32_t err = plat_get_last_error();
    // An INF already in the store is the one failure that leads on to the replacing copy; other
    // errors go back to the caller at once.
    if (err != PLAT_ERROR_FILE_EXISTS)
        return fromSetupApi(err);
    if (plat_setup_copy_oem_inf(path.c_str(), media.c_str(), PLAT_SPOST_PATH, PLAT_SP_COPY_REPLACEONLY, dest,
                                sizeof dest, nullptr))
        return S_OK;
    HRESULT hr = fromSetupApi(plat_get_last_error());
    log_.write("ERROR(0x%0X): Copy file %s failed \n", hr, path.c_str());
    return hr;
}

HRESULT ImComponentInstaller::install() {
    NetCfgSession s;
    HRESULT hr = open(s);
    if (failed(hr)) {
        close(s);
        logStatusLine(log_, "IM", "COM Initialization failed", hr, true);
        return hr;
    }
    std::string protocol;
    // Without a derived name the protocol falls back to the intermediate INF itself, which then
    // goes through copyInf() twice.
    if (!protocolInfPath(imInfPath_, protocol))
        protocol = imInfPath_;
    std::printf("IM_Prot path: %s\n", protocol.c_str());
    hr = copyInf(protocol);
    if (!failed(hr))
        hr = copyInf(imInfPath_);
    if (!failed(hr)) {
        plat_netcfg_comp comp = nullptr;
        hr = plat_netcfg_class_install(s.cfg, PLAT_NETCFG_CLASS_NETTRANS, kImComponentId, PLAT_OBO_USER, &comp);
        if (comp)
            plat_netcfg_comp_release(comp);
        // The change is committed only by apply. Its success codes other than S_OK, such as
        // 0x0004A020 for a needed reboot, are kept and reach the status line.
        if (!failed(hr))
            hr = plat_netcfg_apply(s.cfg);
    }
    close(s);
    logStatusLine(log_, "IM", "Install", hr, true);
    return hr;
}

HRESULT ImComponentInstaller::remove(const char *componentId, bool statusLine) {
    NetCfgSession s;
    HRESULT hr = open(s);
    const char *operation = "COM Initialization failed";
    if (!failed(hr)) {
        operation = "Uninstall";
        plat_netcfg_comp comp = nullptr;
        hr = plat_netcfg_find_component(s.cfg, componentId, &comp);
        if (hr == S_OK) {
            hr = plat_netcfg_class_deinstall(s.cfg, comp, PLAT_OBO_USER);
            plat_netcfg_comp_release(comp);
            if (!failed(hr))
                hr = plat_netcfg_apply(s.cfg);
            // Success codes of the removal are flattened to S_OK, because S_FALSE tells the caller
            // that the component was not found.
            if (!failed(hr))
                hr = S_OK;
        } else if (!failed(hr)) {
            hr = S_FALSE;
        }
    }
    close(s);
    if (statusLine)
        logStatusLine(log_, "IM", operation, hr, true);
    return hr;
}

} // namespace kvxinst
