// Installs and removes the network intermediate (VLAN and teaming) protocol
// component "CRVNKVIP" through the network configuration interfaces, after
// copying its two INF files into the system's INF store.
#pragma once

#include <string>

#include "ComponentInstaller.h"

namespace kvxinst {

constexpr char kImComponentId[] = "CRVNKVIP";
constexpr char kOldImComponentId[] = "KVND_IMP";

class ImComponentInstaller : public ComponentInstaller {
public:
    ImComponentInstaller(const InstallRequest &request, InstallLog &log);
    ~ImComponentInstaller() override;
    ImComponentInstaller(const ImComponentInstaller &) = delete;
    ImComponentInstaller &operator=(const ImComponentInstaller &) = delete;

    HRESULT status() const { return S_OK; }

    HRESULT install() override;
    HRESULT uninstall() override { return E_NOT_SUPPORTED; }
    HRESULT preinstall() override { return E_NOT_SUPPORTED; }
    HRESULT version() override { return E_NOT_SUPPORTED; }
    HRESULT dispatch() override;

    // Removes a component; S_FALSE when it is not installed.
    HRESULT remove(const char *componentId, bool statusLine);

private:
    struct NetCfgSession;
    HRESULT open(NetCfgSession &s);
    void close(NetCfgSession &s);
    HRESULT copyInf(const std::string &path);

    int operation_;
    std::string imInfPath_;
    InstallLog &log_;
};

} // namespace kvxinst
