// The operating system's own version values in the registry, as the
// emulated host's description gives the system: product name and service
// pack under "SOFTWARE\Microsoft\Windows NT\CurrentVersion".
#include <cstdio>

#include "emu_internal.hpp"
#include "reg_batch.hpp"

namespace plat::emu {

namespace {

const char kCurrentVersion[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::string productName(const OsSystem &os) {
    struct Row {
        uint32_t major, minor;
        const char *server, *workstation;
    };
    static const Row kNames[] = {
        {5, 2, "Microsoft Windows Server 2003", "Microsoft Windows XP"},
        {6, 0, "Windows Server (R) 2008 Enterprise", "Windows Vista (TM) Business"},
        {6, 1, "Windows Server 2008 R2 Enterprise", "Windows 7 Enterprise"},
    };
    for (const Row &r : kNames)
        if (r.major == os.major && r.minor == os.minor)
            return os.productType == 1 ? r.workstation : r.server;
    return os.productType == 1 ? "Windows" : "Windows Server";
}

} // namespace

void seedOsValues(const Host &host) {
    RegBatch batch;
    const OsSystem &os = host.os;
    batch.text(kCurrentVersion, "ProductName", productName(os));
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u", os.major, os.minor);
    batch.text(kCurrentVersion, "CurrentVersion", text);
    batch.text(kCurrentVersion, "CurrentBuildNumber", std::to_string(os.build));
    // A system without a service pack has no such value at all.
    if (os.csdVersion.empty())
        batch.removeValue(kCurrentVersion, "CSDVersion");
    else
        batch.text(kCurrentVersion, "CSDVersion", os.csdVersion);
    batch.commit();
}

} // namespace plat::emu
