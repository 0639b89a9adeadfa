// The operating system's own version values in the registry, as the
// emulated host's description gives the system: product name and service
// pack under "SOFTWARE\Microsoft\Windows NT\CurrentVersion".
#include <cstdio>

#include "emu_internal.hpp"
#include "platform/registry.h"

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

void setText(plat_hkey key, const char *name, const std::string &value) {
    plat_reg_set_value(key, name, PLAT_REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1));
}

} // namespace

void seedOsValues(const Host &host) {
    plat_hkey key = nullptr;
    if (plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, kCurrentVersion, PLAT_KEY_ALL_ACCESS, &key, nullptr) != 0)
        return;
    const OsSystem &os = host.os;
    setText(key, "ProductName", productName(os));
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u", os.major, os.minor);
    setText(key, "CurrentVersion", text);
    setText(key, "CurrentBuildNumber", std::to_string(os.build));
    // A system without a service pack has no such value at all.
    if (os.csdVersion.empty())
        plat_reg_delete_value(key, "CSDVersion");
    else
        setText(key, "CSDVersion", os.csdVersion);
    plat_reg_close_key(key);
}

} // namespace plat::emu
