// Registry content the real drivers and the OS would have made: the SCSI
// device map (volatile on a real host, so it is rebuilt at every start), the
// network connection names of the Ethernet functions, and the storage
// drivers' service keys with their "Parameters\Device" key, whose values
// persist settings and are therefore never overwritten.
#include "emu_internal.hpp"
#include "platform/registry.h"

namespace plat::emu {

namespace {

const char kDeviceMap[] = "HARDWARE\\DEVICEMAP\\Scsi";
const char kNetworkClass[] = "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

void setText(plat_hkey key, const char *name, const std::string &value) {
    plat_reg_set_value(key, name, PLAT_REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1));
}

void setDword(plat_hkey key, const char *name, uint32_t value) {
    plat_reg_set_value(key, name, PLAT_REG_DWORD, &value, sizeof value);
}

bool valueExists(plat_hkey key, const char *name) {
    uint32_t size = 0;
    return plat_reg_query_value(key, name, nullptr, nullptr, &size) == 0;
}

plat_hkey createKey(const std::string &path) {
    plat_hkey key = nullptr;
    if (plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_ALL_ACCESS, &key, nullptr) != 0)
        return nullptr;
    return key;
}

void seedDeviceMap(const Host &host) {
    plat_reg_delete_tree(PLAT_HKEY_LOCAL_MACHINE, kDeviceMap);
    if (plat_hkey map = createKey(kDeviceMap))
        plat_reg_close_key(map);
    for (const auto &a : host.adapters)
        for (const auto &i : a.iocs)
            for (const auto &f : i.functions) {
                if (f.type == FunctionType::Ethernet)
                    continue;
                const bool fc = f.type == FunctionType::Fc;
                if (!(fc ? host.drivers.kvxd.present : host.drivers.kvxdfcoe.present))
                    continue;
                plat_hkey key = createKey(std::string(kDeviceMap) + "\\Scsi Port " + std::to_string(f.scsiPort));
                if (!key)
                    continue;
                setText(key, "Driver", fc ? "kvxd" : "kvxdfcoe");
                plat_reg_close_key(key);
            }
}

void seedConnectionNames(const Host &host) {
    for (const auto &a : host.adapters)
        for (const auto &i : a.iocs)
            for (const auto &f : i.functions) {
                if (f.type != FunctionType::Ethernet || f.guid.empty())
                    continue;
                plat_hkey key = createKey(std::string(kNetworkClass) + "\\" + f.guid + "\\Connection");
                if (!key)
                    continue;
                setText(key, "Name", f.connectionName);
                plat_reg_close_key(key);
            }
}

void seedService(const char *name) {
    const std::string service = std::string("SYSTEM\\CurrentControlSet\\Services\\") + name;
    if (plat_hkey key = createKey(service)) {
        if (!valueExists(key, "Type"))
            setDword(key, "Type", 1); // kernel driver
        plat_reg_close_key(key);
    }
    if (plat_hkey key = createKey(service + "\\Parameters\\Device")) {
        // The library registers each adapter's serial in it and will not
        // write any default while it cannot be read.
        if (!valueExists(key, "DriverParameter"))
            setText(key, "DriverParameter", "");
        plat_reg_close_key(key);
    }
}

} // namespace

void seedRegistry(const Host &host) {
    seedDeviceMap(host);
    seedConnectionNames(host);
    if (host.drivers.kvxd.present)
        seedService("kvxd");
    if (host.drivers.kvxdfcoe.present)
        seedService("kvxdfcoe");
    seedDeviceSet(host);
}

} // namespace plat::emu
