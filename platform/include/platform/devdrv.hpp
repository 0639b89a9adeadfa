// Driver side of the device namespace. The emulated host registers one
// DeviceDriver per device name; plat_dev_* calls reach it. Not used by the
// system's own code, which sees only platform/device.h.
#ifndef PLATFORM_DEVDRV_HPP
#define PLATFORM_DEVDRV_HPP

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/types.h"

namespace plat {

// One open handle of a device, as the driver sees it.
class DeviceFile {
public:
    virtual ~DeviceFile() = default;
    virtual const std::string &name() const = 0;   // the name as opened
    virtual uint32_t access() const = 0;            // PLAT_GENERIC_* bits
    // True once the handle is being closed or its device removed; a driver's
    // blocking request must then return PLAT_ERROR_OPERATION_ABORTED.
    virtual bool cancelled() const = 0;
    // Driver's own per-handle data.
    std::shared_ptr<void> driverData;
};

class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;
    // Called for each open; 0 or an error number (2 not found, 5 access denied).
    virtual uint32_t open(DeviceFile &file) = 0;
    // One request; 0 with *returned set, or an error number.
    virtual uint32_t ioctl(DeviceFile &file, uint32_t code, const void *in, uint32_t inLen, void *out,
                           uint32_t outLen, uint32_t *returned) = 0;
    // The handle is being closed or the device removed: wake every blocking
    // request on it. Called before close(); may run while ioctl() runs.
    virtual void cancel(DeviceFile &file) { (void)file; }
    // Last call for the handle, after every request on it has returned.
    virtual void close(DeviceFile &file) { (void)file; }
};

// Registers (or replaces) the driver of a device name. Names match without
// regard to case.
PLAT_API void registerDevice(const std::string &name, std::shared_ptr<DeviceDriver> driver);
// Removes a device: open handles are cancelled (blocking requests fail with
// PLAT_ERROR_OPERATION_ABORTED, later requests with PLAT_ERROR_DEVICE_NOT_CONNECTED).
PLAT_API void unregisterDevice(const std::string &name);
PLAT_API bool deviceExists(const std::string &name);
// Removes every device (emulator reset).
PLAT_API void unregisterAllDevices();

} // namespace plat

#endif
