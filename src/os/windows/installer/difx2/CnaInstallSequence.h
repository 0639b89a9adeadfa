// The combined sequence for converged adapters: FCoE package, Ethernet
// package and intermediate component, with the FCoE package rolled back when
// the Ethernet package fails to install.
#pragma once

#include <memory>

#include "DriverKindInstaller.h"
#include "ImComponentInstaller.h"

namespace kvxinst {

class CnaInstallSequence {
public:
    CnaInstallSequence(const InstallRequest &fcoe, const InstallRequest &eth, const InstallRequest &im,
                       InstallLog &log, int operation);
    HRESULT run();

private:
    HRESULT runInstall();
    HRESULT runUninstall();

    DriverKindInstaller fcoe_;
    DriverKindInstaller eth_;
    ImComponentInstaller im_;
    InstallLog &log_;
    int operation_;
};

} // namespace kvxinst
