// One operation for one driver package kind (FC, FCoE, Ethernet): install,
// pre-install and uninstall through the driver package library, the version
// and INF reports from the kind's devices, and the prerequisites.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ComponentInstaller.h"
#include "platform/setupapi.h"

namespace kvxinst {

class DriverKindInstaller : public ComponentInstaller {
public:
    DriverKindInstaller(const InstallRequest &request, InstallLog &log);
    ~DriverKindInstaller() override;
    DriverKindInstaller(const DriverKindInstaller &) = delete;
    DriverKindInstaller &operator=(const DriverKindInstaller &) = delete;

    HRESULT install() override;
    HRESULT uninstall() override;
    HRESULT preinstall() override;
    HRESULT version() override;
    HRESULT dispatch() override;
    HRESULT locateInf();

    const std::string &driverName() const { return driverName_; }
    const std::string &kindName() const { return kindName_; }

    struct DriverRecord {
        std::string version;
        std::string infPath;
        std::string date;
    };

private:
    // The kind's devices, listed once.
    HRESULT listDevices();
    // The driver records of a device, earliest date first.
    HRESULT driverRecords(plat_devinfo_data &dev, std::vector<DriverRecord> &out);
    // The first driver record of the first device of this kind: S_FALSE when
    // no such device is present, E_NOT_IN_STORE when it has no record.
    HRESULT currentDriver(DriverRecord &out);
    bool anyDeviceNeedsRestart();

    int operation_;
    uint32_t packageFlags_;
    std::string infPath_;
    std::string hotfixText_;
    std::string driverName_;
    std::string serviceName_;
    std::string kindName_;
    std::string className_;
    InstallLog &log_;

    plat_hdevinfo devices_ = PLAT_INVALID_DEVINFO;
    std::vector<plat_devinfo_data> kindDevices_;
    bool listed_ = false;
};

} // namespace kvxinst
