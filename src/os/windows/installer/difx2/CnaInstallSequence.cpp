#include "CnaInstallSequence.h"

#include <cstdio>

#include "InstallerConfig.h"

namespace kvxinst {

CnaInstallSequence::CnaInstallSequence(const InstallRequest &fcoe, const InstallRequest &eth,
                                       const InstallRequest &im, InstallLog &log, int operation)
    : fcoe_(fcoe, log), eth_(eth, log), im_(im, log), log_(log), operation_(operation) {}

HRESULT CnaInstallSequence::run() {
    switch (operation_) {
    case OP_INSTALL:
        return runInstall();
    case OP_UNINSTALL:
        return runUninstall();
    case OP_PREINSTALL:
    case OP_VERSION:
    case OP_LOCATEINF:
    case OP_CHKPREREQUISITE: {
        HRESULT a = fcoe_.dispatch();
        HRESULT b = eth_.dispatch();
        HRESULT c = im_.dispatch();
        for (HRESULT hr : {a, b, c})
            if (failed(hr))
                return hr;
        return c;
    }
    default:
        log_.write("KVX: Error - Unidentified option.\n");
        return E_UNKNOWN_OPERATION;
    }
}

HRESULT CnaInstallSequence::runInstall() {
    HRESULT fcoe = fcoe_.install();
    std::printf("Error : %0X\n", fcoe);
    if (realFailure(fcoe))
        return fcoe;
    // The older intermediate component and an earlier copy of this one go
    // before the network driver changes under them.
    im_.remove(kOldImComponentId, false);
    im_.remove(kImComponentId, false);
    HRESULT eth = eth_.install();
    HRESULT im = S_OK;
    if (eth == E_RESTART_NEEDED || !failed(eth)) {
        im = im_.install();
    } else if (fcoe != E_NO_SUCH_DEVINST) {
        // Without its network side the converged adapter is not usable:
        // take the FCoE package off again.
        fcoe_.uninstall();
    }
    // A real failure is reported before a status that only asks for a
    // restart, so a rolled-back run never reads as success.
    for (HRESULT hr : {fcoe, eth, im})
        if (realFailure(hr))
            return hr;
    if (failed(fcoe))
        return fcoe;
    if (failed(eth))
        return eth;
    return im;
}

HRESULT CnaInstallSequence::runUninstall() {
    im_.remove(kOldImComponentId, false);
    HRESULT im = im_.remove(kImComponentId, true);
    HRESULT eth = eth_.uninstall();
    if (!failed(eth) || eth == E_RESTART_NEEDED)
        fcoe_.uninstall();
    if (failed(im))
        return im;
    if (failed(eth))
        return eth;
    return S_OK;
}

} // namespace kvxinst
