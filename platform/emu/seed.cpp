// Registry content the real drivers and the OS would have made: the SCSI
// device map (volatile on a real host, so it is rebuilt at every start), the
// network connection names of the Ethernet functions, and the storage
// drivers' service keys with their "Parameters\Device" key, whose values
// persist settings and are therefore never overwritten.
#include <algorithm>
#include <cstring>

#include "emu_internal.hpp"
#include "platform/registry.h"
#include "reg_batch.hpp"

namespace plat::emu {

namespace {

const char kDeviceMap[] = "HARDWARE\\DEVICEMAP\\Scsi";
const char kNetworkClass[] = "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

void seedDeviceMap(RegBatch &batch, const Host &host) {
    batch.clear(kDeviceMap);
    for (const auto &a : host.adapters)
        for (const auto &i : a.iocs)
            for (const auto &f : i.functions) {
                if (f.type == FunctionType::Ethernet)
                    continue;
                const bool fc = f.type == FunctionType::Fc;
                if (!(fc ? host.drivers.kvxd.present : host.drivers.kvxdfcoe.present))
                    continue;
                batch.text(std::string(kDeviceMap) + "\\Scsi Port " + std::to_string(f.scsiPort), "Driver",
                           fc ? "kvxd" : "kvxdfcoe");
            }
}

void seedConnectionNames(RegBatch &batch, const Host &host) {
    for (const auto &a : host.adapters)
        for (const auto &i : a.iocs)
            for (const auto &f : i.functions) {
                if (f.type != FunctionType::Ethernet || f.guid.empty())
                    continue;
                batch.text(std::string(kNetworkClass) + "\\" + f.guid + "\\Connection", "Name", f.connectionName);
            }
}

void seedService(RegBatch &batch, const char *name) {
    const std::string service = std::string("SYSTEM\\CurrentControlSet\\Services\\") + name;
    batch.dwordIfMissing(service, "Type", 1); // kernel driver
    // The library registers each adapter's serial in it and will not write
    // any default while it cannot be read.
    batch.textIfMissing(service + "\\Parameters\\Device", "DriverParameter", "");
}

bool readDword(plat_hkey key, const std::string &name, uint32_t &out) {
    uint32_t type = 0, size = sizeof out;
    return plat_reg_query_value(key, name.c_str(), &type, &out, &size) == 0 && type == PLAT_REG_DWORD &&
           size == sizeof out;
}

// The DWORD parameters a storage driver reads at its start from the values
// the library persists ("<serial>_port<function>_<name>"). Zero is what the
// library writes for "not set" and leaves the driver's own default.
struct DriverParam {
    const char *name;
    void (*apply)(Function &f, uint32_t v);
    bool zeroIsDefault;
};

const DriverParam kDriverParams[] = {
    {"speed", [](Function &f, uint32_t v) { f.settings.speed = static_cast<uint8_t>(v); }, true},
    {"topology", [](Function &f, uint32_t v) { f.settings.topology = static_cast<uint8_t>(v); }, true},
    {"maxfrsize", [](Function &f, uint32_t v) { f.settings.maxFrameSize = static_cast<uint16_t>(v); }, true},
    {"path_tov", [](Function &f, uint32_t v) { f.pathTov = static_cast<uint16_t>(v); }, true},
    {"scsi_qdepth", [](Function &f, uint32_t v) { f.settings.queueDepth = static_cast<uint16_t>(v); }, true},
    {"intr_coalesce", [](Function &f, uint32_t v) { f.settings.intrCoalesce = v != 0; }, false},
    {"intr_latency", [](Function &f, uint32_t v) { f.settings.intrLatency = static_cast<uint16_t>(v); }, true},
    {"intr_delay", [](Function &f, uint32_t v) { f.settings.intrDelay = static_cast<uint16_t>(v); }, true},
};

// A name parameter as a driver reads it at its start ("<...>_name",
// "<serial>_adapter_name"): text up to its first NUL, cut to the driver's
// name field, since other programs edit the registry too. A blank is the
// library's "not set" and leaves the name as it is. False when there is no
// such text value.
bool readNameParam(plat_hkey key, const std::string &value, std::string &name) {
    uint32_t type = 0, size = 0;
    if (plat_reg_query_value(key, value.c_str(), &type, nullptr, &size) != 0 || type != PLAT_REG_SZ)
        return false;
    std::vector<char> text(size + 1, '\0');
    if (plat_reg_query_value(key, value.c_str(), &type, text.data(), &size) != 0 || type != PLAT_REG_SZ)
        return false;
    const std::string read(text.data(), strnlen(text.data(), std::min<size_t>(size, kNameFieldLen - 1)));
    if (read != " ")
        name = read;
    return true;
}

void applyParamsOf(plat_hkey key, const Adapter &a, uint32_t pciFunction, Function &f) {
    const std::string prefix = a.serial + "_port" + std::to_string(pciFunction) + "_";
    for (const DriverParam &p : kDriverParams) {
        uint32_t v = 0;
        if (readDword(key, prefix + p.name, v) && (v != 0 || !p.zeroIsDefault))
            p.apply(f, v);
    }
    readNameParam(key, prefix + "name", f.portName);
    uint32_t type = 0, size = 0;
    const std::string vports = prefix + "vport";
    if (plat_reg_query_value(key, vports.c_str(), &type, nullptr, &size) == 0 && type == PLAT_REG_BINARY) {
        std::vector<uint8_t> value(size);
        if (plat_reg_query_value(key, vports.c_str(), &type, value.data(), &size) == 0) {
            value.resize(size);
            restorePersistedVports(f, value);
        }
    }
}

} // namespace

void applyDriverParameters(Host &host) {
    for (auto &a : host.adapters) {
        // The library keeps the adapter's name under one of its drivers; the
        // first that holds the value decides, as the library writes it there.
        bool adapterNamed = false;
        for (auto &i : a.iocs)
            for (auto &f : i.functions) {
                if (f.type == FunctionType::Ethernet)
                    continue;
                const bool fc = f.type == FunctionType::Fc;
                if (!(fc ? host.drivers.kvxd.present : host.drivers.kvxdfcoe.present))
                    continue;
                const std::string path = std::string("SYSTEM\\CurrentControlSet\\Services\\") +
                                         (fc ? "kvxd" : "kvxdfcoe") + "\\Parameters\\Device";
                plat_hkey key = nullptr;
                if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_READ, &key) != 0)
                    continue;
                applyParamsOf(key, a, i.pciFunction, f);
                if (!adapterNamed)
                    adapterNamed = readNameParam(key, a.serial + "_adapter_name", a.name);
                plat_reg_close_key(key);
            }
    }
}

void seedRegistry(const Host &host) {
    RegBatch batch;
    seedDeviceMap(batch, host);
    seedConnectionNames(batch, host);
    if (host.drivers.kvxd.present)
        seedService(batch, "kvxd");
    if (host.drivers.kvxdfcoe.present)
        seedService(batch, "kvxdfcoe");
    batch.commit();
    seedDeviceSet(host);
}

} // namespace plat::emu
