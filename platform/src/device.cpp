// Device namespace: names map to the drivers of the emulated host; every open
// is a handle of its own. The table lock only guards the name table and the
// list of open files: a driver's ioctl never runs under it, because a request
// may block for as long as its driver waits for an event, and requests on
// other handles must go on meanwhile.
#include "platform/device.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "emu_hooks.hpp"
#include "handles.hpp"
#include "platform/devdrv.hpp"

namespace plat {
namespace {

// "\\.\Scsi2:", "\\?\Scsi2:" and "Scsi2:" all name the same device.
std::string deviceKey(const std::string &name) {
    std::string s = name;
    if (s.size() >= 4 && s[0] == '\\' && s[1] == '\\' && (s[2] == '.' || s[2] == '?') && s[3] == '\\')
        s.erase(0, 4);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return s;
}

class OpenDevice final : public DeviceFile, public HandleObject {
public:
    OpenDevice(std::string name, std::string key, uint32_t access, std::shared_ptr<DeviceDriver> driver)
        : name_(std::move(name)), key_(std::move(key)), access_(access), driver_(std::move(driver)) {}

    const std::string &name() const override { return name_; }
    uint32_t access() const override { return access_; }
    bool cancelled() const override {
        std::lock_guard<std::mutex> g(m_);
        return cancelled_;
    }
    const std::string &key() const { return key_; }

    // One request. The driver runs without any lock of ours held.
    uint32_t request(uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                     uint32_t *returned) {
        {
            std::lock_guard<std::mutex> g(m_);
            if (removed_)
                return PLAT_ERROR_DEVICE_NOT_CONNECTED;
            if (cancelled_)
                return PLAT_ERROR_OPERATION_ABORTED;
            ++inFlight_;
        }
        uint32_t rc = driver_->ioctl(*this, code, in, inLen, out, outLen, returned);
        {
            std::lock_guard<std::mutex> g(m_);
            if (--inFlight_ == 0)
                idle_.notify_all();
        }
        return rc;
    }

    // Cancels the requests in flight, waits for them to return and gives the
    // handle back to the driver (once, whoever comes first: the handle's
    // close or the device's removal).
    void shutDown(bool deviceRemoved) {
        {
            std::lock_guard<std::mutex> g(m_);
            cancelled_ = true;
            if (deviceRemoved)
                removed_ = true;
            if (driverClosed_ || shuttingDown_) {
                // The other path is already handing it back; nothing more to do.
                return;
            }
            shuttingDown_ = true;
        }
        driver_->cancel(*this);
        {
            std::unique_lock<std::mutex> g(m_);
            idle_.wait(g, [this] { return inFlight_ == 0; });
        }
        driver_->close(*this);
        std::lock_guard<std::mutex> g(m_);
        driverClosed_ = true;
    }

    void close() override;

private:
    std::string name_;
    std::string key_;
    uint32_t access_;
    std::shared_ptr<DeviceDriver> driver_;
    mutable std::mutex m_;
    std::condition_variable idle_;
    int inFlight_ = 0;
    bool cancelled_ = false;
    bool removed_ = false;
    bool shuttingDown_ = false;
    bool driverClosed_ = false;
};

struct Device {
    std::shared_ptr<DeviceDriver> driver;
    std::vector<std::weak_ptr<OpenDevice>> files;
};

std::mutex g_tableLock;
std::map<std::string, Device> g_devices;

// Takes the open files of a device out of the table (caller holds the lock).
std::vector<std::shared_ptr<OpenDevice>> detachFiles(Device &dev) {
    std::vector<std::shared_ptr<OpenDevice>> out;
    for (auto &w : dev.files)
        if (auto f = w.lock())
            out.push_back(std::move(f));
    dev.files.clear();
    return out;
}

void removeFiles(const std::vector<std::shared_ptr<OpenDevice>> &files) {
    for (auto &f : files)
        f->shutDown(true);
}

void OpenDevice::close() {
    {
        std::lock_guard<std::mutex> g(g_tableLock);
        auto it = g_devices.find(key_);
        if (it != g_devices.end()) {
            auto &files = it->second.files;
            files.erase(std::remove_if(files.begin(), files.end(),
                                       [this](const std::weak_ptr<OpenDevice> &w) {
                                           auto f = w.lock();
                                           return !f || f.get() == this;
                                       }),
                        files.end());
        }
    }
    shutDown(false);
}

} // namespace

void registerDevice(const std::string &name, std::shared_ptr<DeviceDriver> driver) {
    std::vector<std::shared_ptr<OpenDevice>> old;
    {
        std::lock_guard<std::mutex> g(g_tableLock);
        Device &dev = g_devices[deviceKey(name)];
        // Handles opened on a replaced driver belong to a device that is gone.
        old = detachFiles(dev);
        dev.driver = std::move(driver);
    }
    removeFiles(old);
}

void unregisterDevice(const std::string &name) {
    std::vector<std::shared_ptr<OpenDevice>> old;
    {
        std::lock_guard<std::mutex> g(g_tableLock);
        auto it = g_devices.find(deviceKey(name));
        if (it == g_devices.end())
            return;
        old = detachFiles(it->second);
        g_devices.erase(it);
    }
    removeFiles(old);
}

bool deviceExists(const std::string &name) {
    std::lock_guard<std::mutex> g(g_tableLock);
    return g_devices.count(deviceKey(name)) != 0;
}

void unregisterAllDevices() {
    std::vector<std::shared_ptr<OpenDevice>> old;
    {
        std::lock_guard<std::mutex> g(g_tableLock);
        for (auto &entry : g_devices) {
            auto files = detachFiles(entry.second);
            old.insert(old.end(), files.begin(), files.end());
        }
        g_devices.clear();
    }
    removeFiles(old);
}

} // namespace plat

using plat::OpenDevice;

extern "C" plat_handle plat_dev_open(const char *name, uint32_t access, uint32_t share) {
    (void)share;
    if (!name) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return PLAT_INVALID_HANDLE;
    }
    plat::emu::ensureStarted();
    std::string key = plat::deviceKey(name);
    std::shared_ptr<plat::DeviceDriver> driver;
    {
        std::lock_guard<std::mutex> g(plat::g_tableLock);
        auto it = plat::g_devices.find(key);
        if (it != plat::g_devices.end())
            driver = it->second.driver;
    }
    if (!driver) {
        plat_set_last_error(PLAT_ERROR_FILE_NOT_FOUND);
        return PLAT_INVALID_HANDLE;
    }
    auto file = std::make_shared<OpenDevice>(name, key, access, driver);
    uint32_t rc = driver->open(*file);
    if (rc != 0) {
        plat_set_last_error(rc);
        return PLAT_INVALID_HANDLE;
    }
    bool attached = false;
    {
        std::lock_guard<std::mutex> g(plat::g_tableLock);
        auto it = plat::g_devices.find(key);
        // The device may have been removed or replaced while the driver opened.
        if (it != plat::g_devices.end() && it->second.driver == driver) {
            it->second.files.push_back(file);
            attached = true;
        }
    }
    if (!attached) {
        file->shutDown(true);
        plat_set_last_error(PLAT_ERROR_FILE_NOT_FOUND);
        return PLAT_INVALID_HANDLE;
    }
    plat_set_last_error(0);
    return plat::addHandle(file);
}

extern "C" int plat_dev_ioctl(plat_handle h, uint32_t code, const void *in, uint32_t inLen, void *out,
                              uint32_t outLen, uint32_t *returned) {
    auto file = plat::findHandleAs<OpenDevice>(h);
    if (!file) {
        plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
        return 0;
    }
    uint32_t dummy = 0;
    uint32_t *ret = returned ? returned : &dummy;
    *ret = 0;
    uint32_t rc = file->request(code, in, inLen, out, outLen, ret);
    if (rc != 0) {
        plat_set_last_error(rc);
        return 0;
    }
    plat_set_last_error(0);
    return 1;
}

extern "C" int plat_dev_close(plat_handle h) {
    if (!plat::findHandleAs<OpenDevice>(h)) {
        plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
        return 0;
    }
    return plat_close_handle(h);
}

extern "C" uint32_t plat_dev_query_dos_devices(char *buffer, uint32_t size) {
    plat::emu::HostSystem host = plat::emu::hostSystem();
    size_t need = 1;
    for (auto &n : host.dosDevices)
        need += n.size() + 1;
    if (!buffer || need > size) {
        plat_set_last_error(PLAT_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char *p = buffer;
    for (auto &n : host.dosDevices) {
        std::memcpy(p, n.c_str(), n.size() + 1);
        p += n.size() + 1;
    }
    *p = '\0';
    plat_set_last_error(0);
    return (uint32_t)need;
}
