// Device set and network components the system would have made for the
// host's adapters: one device per adapter function (storage functions in the
// SCSI adapter class, Ethernet functions in the network class with their
// network component and advanced properties), the TCP/IP protocol bound to
// every port, and the intermediate driver's protocol when that driver is
// present. Existing devices are left as they are: their settings persist.
#include <cstdio>
#include <map>
#include <set>

#include "devset.hpp"
#include "emu_internal.hpp"
#include "netcfg_internal.hpp"
#include "reg_batch.hpp"
#include "platform/netcfg.h"
#include "platform/setupapi.h"

namespace plat::emu {

namespace {

// The vendor id the driver packages' INF files match.
constexpr unsigned kInfVendor = 0x1E7C;

struct AdvancedProperty {
    const char *name;
    const char *value;
};
// Defaults of the network driver's advanced properties; "NetworkAddress",
// "*VMQ" and "*HeaderDataSplit" are absent until set.
const AdvancedProperty kAdvanced[] = {
    {"*FlowControl", "3"},
    {"*InterruptModeration", "1"},
    {"*JumboPacket", "1514"},
    {"*IPChecksumOffloadIPv4", "3"},
    {"*LsoV1IPv4", "1"},
    {"*LsoV2IPv4", "1"},
    {"*LsoV2IPv6", "1"},
    {"*RSS", "1"},
    {"*TCPUDPChecksumOffloadIPv4", "3"},
    {"*TCPUDPChecksumOffloadIPv6", "3"},
};

std::string fmt(const char *f, unsigned a, unsigned b = 0, unsigned c = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

unsigned pciBus(const std::string &hwPath) {
    unsigned dom = 0, bus = 0;
    if (std::sscanf(hwPath.c_str(), "%x:%x", &dom, &bus) != 2)
        return 0;
    return bus;
}

// Driver key names of a class, taken and planned, so one batch can hand out
// several new ones.
struct DriverKeys {
    std::map<std::string, std::set<std::string>> taken; // class guid text -> folded names
    std::string next(const std::string &cls) {
        auto it = taken.find(cls);
        if (it == taken.end()) {
            std::set<std::string> names;
            for (const auto &n : devset::subkeys(std::string(devset::kClassRoot) + "\\" + cls))
                names.insert(n);
            it = taken.emplace(cls, std::move(names)).first;
        }
        for (unsigned n = 0;; ++n) {
            const std::string name = fmt("%04u", n);
            if (it->second.insert(name).second)
                return cls + "\\" + name;
        }
    }
};

void seedDriverKey(RegBatch &batch, const std::string &drv, const Driver &d, const std::string &inf) {
    if (d.version.empty())
        return;
    batch.text(drv, "DriverVersion", d.version);
    batch.text(drv, "DriverDate", "10-1-2026");
    // 2026-10-01 00:00 UTC as a file time.
    const uint64_t fileTime = (1790812800ULL + 11644473600ULL) * 10000000ULL;
    batch.binary(drv, "DriverDateData", &fileTime, sizeof fileTime);
    batch.text(drv, "InfPath", inf);
    batch.text(drv, "ProviderName", "Corvane");
}

void seedFunction(RegBatch &batch, DriverKeys &keys, const Host &host, const Adapter &a, const Ioc &ioc,
                  const Function &f, size_t index) {
    const bool eth = f.type == FunctionType::Ethernet;
    const unsigned dev = a.cardType;
    const std::string hwBase = fmt("PCI\\VEN_%04X&DEV_%04X", kInfVendor, dev);
    const std::string subsys = hwBase + fmt("&SUBSYS_%04X%04X", dev, kInfVendor);
    const std::string cc = eth ? "&CC_020000" : "&CC_0C0400";
    const std::string id = subsys + "&REV_01\\" +
                           fmt("4&%X&0&%02X%02X", pciBus(a.hwPath), ioc.number, static_cast<unsigned>(index));
    const std::string path = devset::enumPath(id);
    if (devset::keyExists(path))
        return; // already there: its settings persist
    const plat_guid &cls = eth ? PLAT_GUID_DEVCLASS_NET : PLAT_GUID_DEVCLASS_SCSIADAPTER;
    const std::string clsText = devset::guidText(cls);
    batch.text(path, "ClassGUID", clsText);
    batch.text(path, "Class", eth ? "Net" : "SCSIAdapter");
    batch.text(path, "DeviceDesc", a.model.empty() ? a.name : a.model);
    batch.dword(path, "ConfigFlags", 0);
    batch.dword(path, "DevNodeStatus", PLAT_DN_DRIVER_LOADED | PLAT_DN_STARTED | PLAT_DN_DISABLEABLE);
    batch.dword(path, "Problem", 0);
    batch.multi(path, "HardwareID", {subsys + "&REV_01", subsys, hwBase + cc, hwBase + cc.substr(0, 7)});
    batch.multi(path, "CompatibleIDs", {hwBase + "&REV_01", hwBase, "PCI\\VEN_1E7C"});
    batch.text(path, "Mfg", a.manufacturer);
    batch.dword(path, "UINumber", pciBus(a.hwPath));
    batch.text(path, "LocationInformation",
               fmt("PCI bus %u, device %u, function %u", pciBus(a.hwPath), 0, ioc.pciFunction));
    const Driver &d = f.type == FunctionType::Fc     ? host.drivers.kvxd
                      : f.type == FunctionType::Fcoe ? host.drivers.kvxdfcoe
                                                     : host.drivers.knvd;
    const char *service = f.type == FunctionType::Fc ? "kvxd" : f.type == FunctionType::Fcoe ? "kvxdfcoe" : "kvnd";
    if (!d.present)
        return;
    batch.text(path, "Service", service);
    const std::string drvName = keys.next(clsText);
    const std::string drv = std::string(devset::kClassRoot) + "\\" + drvName;
    batch.text(path, "Driver", drvName);
    batch.key(drv);
    seedDriverKey(batch, drv, d, eth ? "oem3.inf" : f.type == FunctionType::Fc ? "oem1.inf" : "oem2.inf");
    batch.text(drv, "DriverDesc", a.model);
    if (!eth)
        return;
    if (!f.connectionName.empty())
        batch.text(path, "FriendlyName", f.connectionName);
    if (!f.guid.empty())
        batch.text(drv, "NetCfgInstanceId", f.guid);
    std::string componentId = subsys;
    for (char &c : componentId)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    batch.text(drv, "ComponentId", componentId);
    for (const AdvancedProperty &p : kAdvanced)
        batch.text(drv, p.name, p.value);
    batch.text(drv, "VlanId", std::to_string(f.pvid));
}

// A protocol component, installed once, bound to the given ports.
void seedProtocol(RegBatch &batch, const char *componentId, const char *displayName,
                  const std::vector<std::string> &ports) {
    netcfg::Component c;
    if (netcfg::findById(componentId, c))
        return;
    plat_guid g;
    if (plat_guid_create(&g) != 0)
        return;
    const std::string key = std::string(devset::kNetworkRoot) + "\\" + PLAT_GUID_DEVCLASS_NETTRANS_TEXT + "\\" +
                            devset::guidText(g);
    batch.text(key, "ComponentId", componentId);
    batch.text(key, "DisplayName", displayName);
    batch.multi(key, "Bindings", ports);
}

} // namespace

void seedDeviceSet(const Host &host) {
    RegBatch batch;
    DriverKeys keys;
    std::vector<std::string> ports;
    for (const auto &a : host.adapters)
        for (const auto &ioc : a.iocs)
            for (size_t i = 0; i < ioc.functions.size(); ++i) {
                seedFunction(batch, keys, host, a, ioc, ioc.functions[i], i);
                if (ioc.functions[i].type == FunctionType::Ethernet && !ioc.functions[i].guid.empty())
                    ports.push_back(ioc.functions[i].guid);
            }
    seedProtocol(batch, "ms_tcpip", "Internet Protocol Version 4 (TCP/IPv4)", ports);
    if (host.drivers.kvid.present) {
        seedProtocol(batch, "crvnkvip", "Corvane Network Intermediate Driver", {});
        // The driver's installation makes its configuration key.
        batch.key("SYSTEM\\CurrentControlSet\\Services\\KVIP\\Parameters\\Adapters\\KviList");
    }
    batch.commit();
}

} // namespace plat::emu
