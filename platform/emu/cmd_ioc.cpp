// IOC module answers of the emulated drivers: the Ethernet function map
// (0x0C7E0102), IOC attributes (0105), IOC information (0106) and the
// driver-wide parameter notice (0112). Field offsets are the drivers' own
// table below, payload-relative; the library's record structs are not used
// here on purpose, so a layout slip on either side shows up as a mismatch.
#include <algorithm>
#include <cstdio>

#include "command.hpp"

namespace plat::emu {
namespace {

// The attr offsets add this to a position within the data, while the info offsets already count
// from the payload start, so adding kData to an info offset would shift the field by 8 bytes.
constexpr size_t kData = 8; // command data behind the payload header

// 0x0C7E0105 IOC attributes: offsets within the 1600-byte data.
namespace attr {
constexpr size_t kIocState = kData + 4;
constexpr size_t kManufacturer = kData + 8, kManufacturerLen = 8;
constexpr size_t kSerial = kData + 16, kSerialLen = 12;
constexpr size_t kCardModel = kData + 28;
constexpr size_t kModel = kData + 48, kModelLen = 128;
constexpr size_t kNodeSymName = kData + 184, kNodeSymNameLen = 256;
constexpr size_t kHwVersion = kData + 440, kHwVersionLen = 64;
constexpr size_t kFwVersion = kData + 504, kFwVersionLen = 64;
constexpr size_t kOptRomVersion = kData + 568, kOptRomVersionLen = 128;
constexpr size_t kOem = kData + 696, kOemLen = 8;
constexpr size_t kVpd = kData + 704, kVpdLen = 512;
constexpr size_t kCna = kData + 1229;
constexpr size_t kMezz = kData + 1230;
constexpr size_t kDriverName = kData + 1232, kDriverNameLen = 16;
constexpr size_t kDriverVersion = kData + 1248, kDriverVersionLen = 64;
// One length serves the four image version texts, which lie back to back: 1312, 1376, 1440 and
// 1504 within the data, ending at 1568 where the PCI vendor begins. A longer length would run each
// text into its neighbour.
constexpr size_t kImageVersionLen = 64;
constexpr size_t kDriverFwVersion = kData + 1312, kBiosVersion = kData + 1376;
constexpr size_t kEfiVersion = kData + 1440, kOpenBootVersion = kData + 1504;
constexpr size_t kPciVendor = kData + 1568;
constexpr size_t kCardType = kData + 1570;
constexpr size_t kPciSubsystem = kData + 1572, kPciSubsystemVendor = kData + 1574;
constexpr size_t kPciFunction = kData + 1576;
constexpr size_t kChipRevision = kData + 1580, kChipRevisionLen = 8;
constexpr size_t kPcieGeneration = kData + 1588, kPcieLanes = kData + 1589, kPcieLanesInitial = kData + 1590;
constexpr size_t kMaxSpeed = kData + 1591;
constexpr size_t kIocNumber = kData + 1592;
constexpr size_t kPortMode = kData + 1593;
constexpr size_t kAdapterKind = kData + 1594;
constexpr size_t kPortMode2 = kData + 1595;
} // namespace attr

// 0x0C7E0106 IOC information: payload offsets.
namespace info {
constexpr size_t kInstance = 4;
constexpr size_t kSerial = 8, kSerialLen = 64;
constexpr size_t kPciPath = 72, kPciPathLen = 32;
constexpr size_t kHwPath = 104, kHwPathLen = 32;
// 64 units of two bytes take 128 bytes, so the field ends at 264, where the adapter name starts.
constexpr size_t kGuid = 136, kGuidUnits = 64; // UTF-16
constexpr size_t kAdapterName = 264, kAdapterNameLen = 64;
constexpr size_t kPortName = 328, kPortNameLen = 64;
constexpr size_t kPwwn = 456, kNwwn = 464, kFactoryPwwn = 472, kFactoryNwwn = 480;
constexpr size_t kMac = 488, kFactoryMac = 494, kCurrentMac = 500;
constexpr size_t kIocType = 508;
constexpr size_t kPvid = 512;
} // namespace info

// 0x0C7E0102 Ethernet function map.
namespace fnmap {
constexpr size_t kCount = 0; // in place of the status word
constexpr size_t kBitmap = 8;
} // namespace fnmap


// Returns a reference to one of its arguments, so the result must be used within the same full
// expression when a temporary is passed.
const std::string &orDefault(const std::string &v, const std::string &fallback) { return v.empty() ? fallback : v; }

uint32_t iocAttributes(Request &rq) {
    const Adapter &a = *rq.adapter;
    const Ioc &ioc = *rq.ioc;
    const Driver &drv = driverOf(rq.host, rq.driver);
    Payload &p = rq.payload;
    // Has to come before the setters: it covers everything behind the header and would overwrite
    // fields already stored.
    p.fill(kData, p.size() - kData);
    // This is the live state that iocSwitch in cmd_iocops.cpp changes: during a delayed disable a
    // caller reads 9, and 10 once the delay has run.
    p.setU32(attr::kIocState, ioc.state);
    p.setText(attr::kManufacturer, attr::kManufacturerLen, a.manufacturer);
    p.setText(attr::kSerial, attr::kSerialLen, a.serial);
    p.setU32(attr::kCardModel, a.cardModel);
    p.setText(attr::kModel, attr::kModelLen, a.model);
    p.setText(attr::kNodeSymName, attr::kNodeSymNameLen, a.nodeSymbolicName);
    p.setText(attr::kHwVersion, attr::kHwVersionLen, a.hardwareVersion);
    p.setText(attr::kFwVersion, attr::kFwVersionLen, a.firmwareVersion);
    p.setText(attr::kOptRomVersion, attr::kOptRomVersionLen, a.optionRomVersion);
    // OEM data and VPD are raw bytes, cut to the field size so that a long description cannot
    // spill into the next field; a short one leaves the rest as the fill left it.
    p.setBytes(attr::kOem, a.oem.data(), std::min(a.oem.size(), attr::kOemLen));
    p.setBytes(attr::kVpd, a.vpd.data(), std::min(a.vpd.size(), attr::kVpdLen));
    p.setU8(attr::kCna, a.cna ? 1 : 0);
    p.setU8(attr::kMezz, a.mezzanine ? 1 : 0);
    // An adapter may override the driver name and version; when its own text is empty, the values
    // of the driver that received the request are reported.
    p.setText(attr::kDriverName, attr::kDriverNameLen, orDefault(a.driverName, driverName(rq.driver)));
    p.setText(attr::kDriverVersion, attr::kDriverVersionLen, orDefault(a.driverVersion, drv.version));
    p.setText(attr::kDriverFwVersion, attr::kImageVersionLen, orDefault(a.driverFirmwareVersion, a.firmwareVersion));
    p.setText(attr::kBiosVersion, attr::kImageVersionLen, a.biosVersion);
    p.setText(attr::kEfiVersion, attr::kImageVersionLen, a.efiVersion);
    p.setText(attr::kOpenBootVersion, attr::kImageVersionLen, a.openBootVersion);
    p.setU16(attr::kPciVendor, a.pciVendorId);
    p.setU16(attr::kCardType, a.cardType);
    p.setU16(attr::kPciSubsystem, a.pciSubsystemId);
    p.setU16(attr::kPciSubsystemVendor, a.pciSubsystemVendorId);
    p.setU32(attr::kPciFunction, ioc.pciFunction);
    p.setText(attr::kChipRevision, attr::kChipRevisionLen, a.chipRevision);
    p.setU8(attr::kPcieGeneration, a.pcieGeneration);
    p.setU8(attr::kPcieLanes, a.pcieLanes);
    p.setU8(attr::kPcieLanesInitial, a.pcieLanesInitial);
    p.setU8(attr::kMaxSpeed, a.maxSpeed);
    p.setU8(attr::kIocNumber, ioc.number);
    p.setU8(attr::kPortMode, ioc.portMode);
    p.setU8(attr::kAdapterKind, a.kind);
    p.setU8(attr::kPortMode2, ioc.portMode2);
    rq.summary = "ioc=" + std::to_string(ioc.number) + " pcifn=" + std::to_string(ioc.pciFunction);
    return 0;
}

// Combines adapter, IOC and function data, so unlike iocAttributes it also needs rq.function to be
// set.
uint32_t iocInformation(Request &rq) {
    const Adapter &a = *rq.adapter;
    const Ioc &ioc = *rq.ioc;
    const Function &f = *rq.function;
    Payload &p = rq.payload;
    p.fill(kData, p.size() - kData);
    p.setU16(info::kInstance, rq.instance);
    p.setText(info::kSerial, info::kSerialLen, a.serial);
    p.setText(info::kPciPath, info::kPciPathLen, ioc.pciPath);
    p.setText(info::kHwPath, info::kHwPathLen, a.hwPath);
    // Each byte of the GUID text becomes one 16-bit unit. The cast keeps a byte of 0x80 or more
    // from being sign-extended, so 0xE9 is stored as 0x00E9 and not 0xFFE9. At most 63 characters
    // are copied, leaving the last unit as filled.
    for (size_t i = 0; i < f.guid.size() && i < info::kGuidUnits - 1; ++i)
        p.setU16(info::kGuid + 2 * i, static_cast<uint8_t>(f.guid[i]));
    // Both names can change at run time through setAdapterName and setPortName, and the next query
    // shows the new text.
    p.setText(info::kAdapterName, info::kAdapterNameLen, a.name);
    p.setText(info::kPortName, info::kPortNameLen, f.portName);
    // The two type tests overlap on purpose: Ethernet skips the WWNs, Fc skips the MACs, and any
    // other type gets both sets.
    if (f.type != FunctionType::Ethernet) {
        p.setWwn(info::kPwwn, f.pwwn);
        p.setWwn(info::kNwwn, f.nwwn);
        // A factory name left at zero in the description is reported as the active one.
        p.setWwn(info::kFactoryPwwn, f.factoryPwwn.isZero() ? f.pwwn : f.factoryPwwn);
        p.setWwn(info::kFactoryNwwn, f.factoryNwwn.isZero() ? f.nwwn : f.factoryNwwn);
    }
    if (f.type != FunctionType::Fc) {
        p.setMac(info::kMac, f.mac);
        p.setMac(info::kFactoryMac, f.factoryMac.isZero() ? f.mac : f.factoryMac);
        p.setMac(info::kCurrentMac, f.currentMac.isZero() ? f.mac : f.currentMac);
    }
    // The enumerator's number goes out as it is, so renumbering FunctionType would change the
    // answer format.
    p.setU32(info::kIocType, static_cast<uint32_t>(f.type));
    p.setU16(info::kPvid, f.pvid);
    rq.summary = "type=" + std::to_string(static_cast<uint32_t>(f.type)) + " path=" + ioc.pciPath;
    return 0;
}

// Scans the whole host rather than one adapter, and therefore needs no valid instance in the
// request.
uint32_t ethFunctionMap(Request &rq) {
    Payload &p = rq.payload;
    if (rq.driver != DriverKind::Net) {
        // The command is registered with kNoStatusWord because word 0 normally holds the count, so
        // the refusal is stored there by hand.
        p.setU32(0, kStatusNotSupported);
        return 0;
    }
    uint32_t count = 0;
    uint64_t bits = 0;
    for (const Adapter &a : rq.host.adapters)
        for (const Ioc &ioc : a.iocs)
            for (const Function &f : ioc.functions)
                if (f.type == FunctionType::Ethernet && f.ethFunction < 64) {
                    // The test for numbers below 64 keeps this shift defined. Functions 0 and 2
                    // give bits 0x5 and count 2; two functions sharing a number would count twice
                    // but set one bit.
                    bits |= 1ull << f.ethFunction;
                    ++count;
                }
    // The bitmap lies inside the filled range and must be stored afterwards; the count at offset 0
    // lies outside it.
    p.fill(kData, p.size() - kData);
    p.setU32(fnmap::kCount, count);
    p.setU64(fnmap::kBitmap, bits);
    char text[48];
    std::snprintf(text, sizeof text, "count=%u map=0x%llx", count, static_cast<unsigned long long>(bits));
    rq.summary = text;
    return 0;
}

// The network driver only takes note of a driver-wide value that the FCoE
// driver will read from the registry; the notice carries the value alone.
uint32_t driverParameter(Request &rq) {
    // Nothing is stored; the value reaches only the log summary.
    rq.summary = "instance=" + std::to_string(rq.instance) + " value=" + std::to_string(rq.payload.u32(kData));
    return 0;
}

// The sizes must cover the offset tables above: 1608 is the 8-byte header plus 1600 bytes of data.
// Only the function map accepts any instance, as the two IOC queries depend on the objects an
// instance resolves to.
const CommandRegistrar registrar{
    {0x0C7E0102, 40, 40, 40, kNoStatusWord | kAnyInstance, ethFunctionMap, "eth-function-map", nullptr},
    {0x0C7E0105, 1608, 1608, 1608, 0, iocAttributes, "ioc-attributes", nullptr},
    {0x0C7E0106, 528, 528, 528, 0, iocInformation, "ioc-information", nullptr},
    {0x0C7E0112, 0, 12, 0, 0, driverParameter, "driver-parameter", nullptr},
};

} // namespace
} // namespace plat::emu
