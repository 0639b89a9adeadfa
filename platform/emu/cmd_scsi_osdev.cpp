// The host's OS devices (disks, tapes, CD-ROM drive letters...) as the
// storage stack shows them: each is a device "\\.\<name>" that answers the
// SCSI address query, and each name has an MS-DOS device target.
#include <cstring>

#include "emu_hooks.hpp"
#include "emu_internal.hpp"
#include "platform/devdrv.hpp"
#include "platform/device.h"

namespace plat::emu {
namespace {

// SCSI_ADDRESS: u32 Length, then PortNumber, PathId, TargetId, Lun.
constexpr uint32_t kScsiAddressLen = 8;

// Keeps just the device name and looks the device up in the current host on each call, so no
// pointer into the host outlives hostLock.
class OsDeviceDriver : public DeviceDriver {
public:
    explicit OsDeviceDriver(std::string name) : name_(std::move(name)) {}

    uint32_t open(DeviceFile &) override {
        std::lock_guard<std::mutex> g(emu().hostLock);
        Host *host = emu().host.get();
        if (!host || !find(*host))
            return PLAT_ERROR_FILE_NOT_FOUND;
        // The denial check comes after the lookup, so a name the host lacks reports file-not-found
        // even if opening it would also be denied.
        if (openDenied(*host, "\\\\.\\" + name_))
            return PLAT_ERROR_ACCESS_DENIED;
        return 0;
    }

    uint32_t ioctl(DeviceFile &, uint32_t code, const void *, uint32_t, void *out, uint32_t outLen,
                   uint32_t *returned) override {
        if (code != PLAT_IOCTL_SCSI_GET_ADDRESS)
            return PLAT_ERROR_INVALID_FUNCTION;
        // Both argument checks come before the lock and the lookup, so a short buffer gets this
        // error even when the device is gone.
        if (!out || outLen < kScsiAddressLen)
            return PLAT_ERROR_INSUFFICIENT_BUFFER;
        std::lock_guard<std::mutex> g(emu().hostLock);
        Host *host = emu().host.get();
        const OsDevice *d = host ? find(*host) : nullptr;
        if (!d)
            return PLAT_ERROR_DEVICE_NOT_CONNECTED;
        // The length goes in as four little-endian bytes. PhysicalDrive2 of the default host (port
        // 2, path 0, target 0, LUN 1) gives 08 00 00 00 02 00 00 01.
        uint8_t addr[kScsiAddressLen] = {kScsiAddressLen, 0, 0, 0, d->portNumber, d->pathId, d->targetId, d->lun};
        std::memcpy(out, addr, sizeof addr);
        *returned = kScsiAddressLen;
        return 0;
    }

private:
    // The caller must hold hostLock for as long as it uses the result, which points into
    // host.osDevices. With duplicate names the first one wins.
    const OsDevice *find(const Host &host) const {
        for (const auto &d : host.osDevices)
            if (sameName(d.name, name_))
                return &d;
        return nullptr;
    }
    std::string name_;
};

} // namespace

void registerOsDevices(const Host &host) {
    for (const auto &d : host.osDevices)
        registerDevice("\\\\.\\" + d.name, std::make_shared<OsDeviceDriver>(d.name));
}

} // namespace plat::emu

// QueryDosDevice with a name: the OS device's target, a list of one.
extern "C" PLAT_API uint32_t plat_dev_query_dos_device(const char *name, char *buffer, uint32_t size) {
    using namespace plat::emu;
    if (!name) {
        plat_set_last_error(PLAT_ERROR_FILE_NOT_FOUND);
        return 0;
    }
    ensureStarted();
    // A copy, so that the size check and the write to the caller's buffer run after hostLock is
    // released.
    std::string target;
    bool found = false;
    {
        std::lock_guard<std::mutex> g(emu().hostLock);
        if (Host *host = emu().host.get())
            for (const auto &d : host->osDevices)
                if (sameName(d.name, name) && !d.target.empty()) {
                    target = d.target;
                    found = true;
                    break;
                }
    }
    // Reached with no host, no such name, or matches whose target is empty; an empty target does
    // not end the search.
    if (!found) {
        plat_set_last_error(PLAT_ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // One NUL ends the string and a second ends the list: \Device\Tape0 has 13 characters, so it
    // needs 15 bytes.
    const uint32_t need = static_cast<uint32_t>(target.size() + 2);
    if (!buffer || size < need) {
        plat_set_last_error(PLAT_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, target.c_str(), target.size() + 1);
    buffer[target.size() + 1] = '\0';
    plat_set_last_error(0);
    return need;
}
