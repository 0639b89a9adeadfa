// What a per-kind installer is given and what it can do.
#pragma once

#include <cstdint>
#include <string>

#include "InstallLog.h"
#include "InstallerStatus.h"

namespace kvxinst {

// One operation for one driver kind.
struct InstallRequest {
    uint32_t kind = 0;        // 1 FC, 2 FCoE, 4 Ethernet, 8 intermediate component
    int operation = 0;        // 1 to 6
    uint32_t packageFlags = 0;
    std::string infPath;
    std::string hotfixText;   // FC and FCoE only
};

class ComponentInstaller {
public:
    virtual ~ComponentInstaller() = default;
    virtual HRESULT install() = 0;
    virtual HRESULT uninstall() = 0;
    virtual HRESULT preinstall() = 0;
    virtual HRESULT version() = 0;
    // Runs the request's operation.
    virtual HRESULT dispatch() = 0;
};

// "%s Driver %s Status : 0x%0X\n", and with a summary entry also
// "*** ... \n<status text>\n" plus an empty line in the summary.
void logStatusLine(InstallLog &log, const char *kindName, const char *operation, HRESULT status, bool summary);

} // namespace kvxinst
