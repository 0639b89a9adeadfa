// Device set and network components the system would have made for the
// host's adapters: one device per adapter function (storage functions in the
// SCSI adapter class, Ethernet functions in the network class with their
// network component and advanced properties), the TCP/IP protocol bound to
// every port, and the intermediate driver's protocol when that driver is
// present. Existing devices are left as they are: their settings persist.
#include <cstdio>

#include "devset.hpp"
#include "emu_internal.hpp"
#include "netcfg_internal.hpp"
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

void seedDriverKey(const std::string &drv, const Driver &d, const std::string &inf) {
    std::string v;
    if (devset::readText(drv, "DriverVersion", v) || d.version.empty())
        return;
    devset::writeText(drv, "DriverVersion", d.version);
    devset::writeText(drv, "DriverDate", "10-1-2026");
    // 2026-10-01 00:00 UTC as a file time.
    const uint64_t fileTime = (1790812800ULL + 11644473600ULL) * 10000000ULL;
    plat_hkey k = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, drv.c_str(), PLAT_KEY_ALL_ACCESS, &k) == 0) {
        plat_reg_set_value(k, "DriverDateData", PLAT_REG_BINARY, &fileTime, sizeof fileTime);
        plat_reg_close_key(k);
    }
    devset::writeText(drv, "InfPath", inf);
    devset::writeText(drv, "ProviderName", "Corvane");
}

void seedFunction(const Host &host, const Adapter &a, const Ioc &ioc, const Function &f, size_t index) {
    const bool eth = f.type == FunctionType::Ethernet;
    const unsigned dev = a.cardType;
    const std::string hwBase = fmt("PCI\\VEN_%04X&DEV_%04X", kInfVendor, dev);
    const std::string subsys = hwBase + fmt("&SUBSYS_%04X%04X", dev, kInfVendor);
    const std::string cc = eth ? "&CC_020000" : "&CC_0C0400";
    const std::string id = subsys + "&REV_01\\" +
                           fmt("4&%X&0&%02X%02X", pciBus(a.hwPath), ioc.number, static_cast<unsigned>(index));
    const std::string path = devset::enumPath(id);
    const plat_guid &cls = eth ? PLAT_GUID_DEVCLASS_NET : PLAT_GUID_DEVCLASS_SCSIADAPTER;
    if (!devset::createDevice(id, cls, a.model.empty() ? a.name : a.model))
        return; // already there: its settings persist
    devset::writeMulti(path, "HardwareID", {subsys + "&REV_01", subsys, hwBase + cc, hwBase + cc.substr(0, 7)});
    devset::writeMulti(path, "CompatibleIDs", {hwBase + "&REV_01", hwBase, "PCI\\VEN_1E7C"});
    devset::writeText(path, "Mfg", a.manufacturer);
    devset::writeDword(path, "UINumber", pciBus(a.hwPath));
    devset::writeText(path, "LocationInformation",
                      fmt("PCI bus %u, device %u, function %u", pciBus(a.hwPath), 0, ioc.pciFunction));
    const Driver &d = f.type == FunctionType::Fc ? host.drivers.kvxd
                      : f.type == FunctionType::Fcoe ? host.drivers.kvxdfcoe
                                                     : host.drivers.knvd;
    const char *service = f.type == FunctionType::Fc ? "kvxd" : f.type == FunctionType::Fcoe ? "kvxdfcoe" : "kvnd";
    if (!d.present)
        return;
    devset::writeText(path, "Service", service);
    const std::string drv = devset::createDriverKey(id);
    seedDriverKey(drv, d, eth ? "oem3.inf" : f.type == FunctionType::Fc ? "oem1.inf" : "oem2.inf");
    devset::writeText(drv, "DriverDesc", a.model);
    if (!eth)
        return;
    if (!f.connectionName.empty())
        devset::writeText(path, "FriendlyName", f.connectionName);
    if (!f.guid.empty())
        devset::writeText(drv, "NetCfgInstanceId", f.guid);
    std::string componentId = subsys;
    for (char &c : componentId)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    devset::writeText(drv, "ComponentId", componentId);
    for (const AdvancedProperty &p : kAdvanced)
        devset::writeText(drv, p.name, p.value);
    devset::writeText(drv, "VlanId", std::to_string(f.pvid));
}

// A protocol component, installed once with its bindings to every port.
void seedProtocol(const char *componentId, const char *displayName, bool bindAll) {
    netcfg::Component c;
    if (netcfg::findById(componentId, c))
        return;
    plat_guid g;
    if (plat_guid_create(&g) != 0)
        return;
    const std::string inst = devset::guidText(g);
    if (!netcfg::installComponent(PLAT_NETCFG_CLASS_NETTRANS, componentId, inst) ||
        !netcfg::findByInstance(inst, c))
        return;
    netcfg::setDisplayName(c, displayName);
    if (bindAll)
        for (const auto &port : netcfg::components(PLAT_NETCFG_CLASS_NET))
            netcfg::setBound(inst, port.instance, true);
}

} // namespace

void seedDeviceSet(const Host &host) {
    for (const auto &a : host.adapters)
        for (const auto &ioc : a.iocs)
            for (size_t i = 0; i < ioc.functions.size(); ++i)
                seedFunction(host, a, ioc, ioc.functions[i], i);
    seedProtocol("ms_tcpip", "Internet Protocol Version 4 (TCP/IPv4)", true);
    if (host.drivers.kvid.present) {
        seedProtocol("crvnkvip", "Corvane Network Intermediate Driver", false);
        // The driver's installation makes its configuration key.
        plat_hkey k = nullptr;
        if (plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE,
                                "SYSTEM\\CurrentControlSet\\Services\\KVIP\\Parameters\\Adapters\\KviList",
                                PLAT_KEY_ALL_ACCESS, &k, nullptr) == 0)
            plat_reg_close_key(k);
    }
}

} // namespace plat::emu
