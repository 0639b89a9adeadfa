// The network driver's own statistics request (0x0BEA0204; its link
// attributes, 0x0BEA0210, are answered with the port commands), CEE
// (module 19) and vNICs (module 23). Offsets are this driver's own table
// below.
#include "cmd_mod.hpp"

namespace plat::emu {
namespace {

using namespace mod;


// Raw requests: u32 status at 0, u16 instance at 4, reply from 8.
namespace raw {
constexpr size_t kStatus = 0, kInstance = 4, kReply = 8;
constexpr size_t kStatsLen = 592;
} // namespace raw

namespace cee {
constexpr size_t kRoom = kData;  // reply room
constexpr size_t kReply = 16;
constexpr size_t kAttrLen = 832, kStatsLen = 72;
constexpr size_t kStatus = 0, kReason = 1;
constexpr size_t kChassis = 2, kPortId = 134, kSysName = 398, kSysDesc = 530;
constexpr size_t kPortDesc = 266;
constexpr size_t kTlvValue = 4, kTlvValueLen = 128;
constexpr size_t kTtl = 794, kPgid = 798, kPgBw = 806, kFcoeMap = 815, kVersion = 817, kFcoeLink = 818;
constexpr size_t kSysCaps = 796, kPfcMap = 814, kIscsiMap = 816, kNetPriority = 829;
constexpr size_t kAdapterMac = 822; // the MAC the adapter is known by: the queried function's own
} // namespace cee

namespace vnic {
constexpr size_t kPciFunction = 6, kRoom = kData, kReply = 16;
constexpr size_t kAttrLen = 39056, kStatsLen = 78320;
constexpr size_t kMtu = 0, kIscsiPriority = 2, kDefaultPriority = 4, kTx = 6, kRx = 8, kOffloads = 10;
} // namespace vnic

// The count fields of the vNIC statistics record (each a 64-bit word):
// transmit functions at 608, each of 1328 bytes from 616 with its queue count
// at 104; receive functions at 11240, each of 4192 bytes from 11248 with its
// path count at 88, paths of 256 bytes from 96 with their queue count at 24.
void layVnicCounts(Payload &p, size_t base, const Vnic &v) {
    p.setU64(base + 608, v.txFunctions);
    for (size_t f = 0; f < 8; ++f)
        p.setU64(base + 616 + f * 1328 + 104, v.statsTxQueues);
    p.setU64(base + 11240, v.rxFunctions);
    for (size_t f = 0; f < 16; ++f) {
        const size_t rxf = base + 11248 + f * 4192;
        p.setU64(rxf + 88, v.statsRxPaths);
        for (size_t path = 0; path < 16; ++path)
            p.setU64(rxf + 96 + path * 256 + 24, v.statsRxQueues);
    }
}

Function *ethFunction(Request &rq) {
    rq.instance = rq.payload.u16(raw::kInstance);
    PortRef ref = findEthFunction(rq.host, rq.instance);
    return ref.function;
}

uint32_t ethStats(Request &rq) {
    Payload &p = rq.payload;
    Function *f = ethFunction(rq);
    p.fill(raw::kReply, p.size() - raw::kReply);
    p.setU32(raw::kStatus, f ? kStatusOk : kStatusInstanceUnavailable);
    if (f)
        fillCounters(p, raw::kReply, raw::kStatsLen, 8, *f, "ethport");
    rq.summary = "instance=" + std::to_string(rq.instance);
    return 0;
}

void lldpRecord(Payload &p, size_t off, uint8_t subtype, const std::string &value) {
    if (value.empty())
        return;
    const size_t n = std::min(value.size(), cee::kTlvValueLen - 1);
    p.setU8(off, subtype);
    p.setU8(off + 1, static_cast<uint8_t>(n));
    p.setText(off + cee::kTlvValue, cee::kTlvValueLen, value);
}

// The storage driver of an FC port has no CEE.
bool noCee(const Request &rq) { return rq.driver == DriverKind::Fc; }

// A CEE query must give the exact room of its record.
uint32_t ceeQuery(const Request &rq, size_t len) {
    if (noCee(rq))
        return kStatusNotSupported;
    return rq.payload.u32(cee::kRoom) == len ? kStatusOk : kStatusInvalid;
}

uint32_t ceeAttributes(Request &rq) {
    Payload &p = rq.payload;
    if (uint32_t st = ceeQuery(rq, cee::kAttrLen))
        return st;
    const Function &f = *rq.function;
    const size_t base = cee::kReply;
    p.fill(base, cee::kAttrLen);
    if (!f.cee.raw.empty()) {
        p.setBytes(base, f.cee.raw.data(), std::min(f.cee.raw.size(), cee::kAttrLen));
    } else {
        p.setU8(base + cee::kStatus, static_cast<uint8_t>(f.cee.state));
        p.setU8(base + cee::kReason, static_cast<uint8_t>(f.cee.reason));
        if (f.lldp.present) {
            lldpRecord(p, base + cee::kChassis, f.lldp.chassisIdSubtype, f.lldp.chassisId);
            lldpRecord(p, base + cee::kPortId, f.lldp.portIdSubtype, f.lldp.portId);
            lldpRecord(p, base + cee::kSysName, 0, f.lldp.systemName);
            lldpRecord(p, base + cee::kSysDesc, 0, f.lldp.systemDescription);
            lldpRecord(p, base + cee::kPortDesc, 0, f.lldp.portDescription);
            p.setU16(base + cee::kTtl, f.lldp.ttl);
            p.setU16(base + cee::kSysCaps, f.lldp.systemCapabilities);
        }
        for (size_t g = 0; g < 8 && g < f.cee.priorityGroups.size(); ++g)
            p.setU8(base + cee::kPgBw + g, f.cee.priorityGroups[g]);
        for (size_t prio = 0; prio < 8; ++prio)
            p.setU8(base + cee::kPgid + prio,
                    prio < f.cee.priorityMap.size() ? f.cee.priorityMap[prio] : static_cast<uint8_t>(prio));
        p.setU8(base + cee::kPfcMap, f.cee.pfcMap);
        p.setU8(base + cee::kIscsiMap, f.cee.iscsiPriorityMap);
        p.setU8(base + cee::kNetPriority, f.cee.networkPriority);
        p.setU8(base + cee::kFcoeMap, f.cee.fcoePriorityMap);
        p.setU8(base + cee::kVersion, f.cee.version);
        p.setU8(base + cee::kFcoeLink, f.cee.state == 0 ? 1 : 0);
        p.setMac(base + cee::kAdapterMac, f.mac);
    }
    rq.summary = "state=" + std::to_string(f.cee.state);
    return kStatusOk;
}

uint32_t ceeStats(Request &rq) {
    if (uint32_t st = ceeQuery(rq, cee::kStatsLen))
        return st;
    fillCounters(rq.payload, cee::kReply, cee::kStatsLen, 4, *rq.function, "cee");
    return kStatusOk;
}

uint32_t ceeReset(Request &rq) {
    if (noCee(rq))
        return kStatusNotSupported;
    clearStats(*rq.function, "cee");
    return kStatusOk;
}

// The function of the vNIC a query names by PCI function, the query giving
// the exact room of its record; null with the status when either is off.
Function *vnicQuery(Request &rq, size_t len, uint32_t &status) {
    Payload &p = rq.payload;
    const uint16_t pci = p.u16(vnic::kPciFunction);
    rq.summary = "pcifn=" + std::to_string(pci);
    Function *f = functionByPci(rq, pci);
    status = !f ? kStatusInvalidPciFunction : p.u32(vnic::kRoom) != len ? kStatusInvalid : kStatusOk;
    return status == kStatusOk ? f : nullptr;
}

uint32_t vnicAttributes(Request &rq) {
    uint32_t status;
    const Function *f = vnicQuery(rq, vnic::kAttrLen, status);
    if (!f)
        return status;
    Payload &p = rq.payload;
    const size_t b = vnic::kReply;
    p.fill(b, vnic::kAttrLen);
    p.setU16(b + vnic::kMtu, f->vnic.mtu);
    p.setU16(b + vnic::kIscsiPriority, f->vnic.iscsiPriority);
    p.setU16(b + vnic::kDefaultPriority, f->vnic.defaultPriority);
    p.setU16(b + vnic::kTx, f->vnic.txFunctions);
    p.setU16(b + vnic::kRx, f->vnic.rxFunctions);
    p.setU8(b + vnic::kOffloads, f->vnic.offloads);
    return kStatusOk;
}

uint32_t vnicStats(Request &rq) {
    uint32_t status;
    const Function *f = vnicQuery(rq, vnic::kStatsLen, status);
    if (!f)
        return status;
    fillCounters(rq.payload, vnic::kReply, vnic::kStatsLen, 8, *f, "vnic");
    if (f->vnic.statsLayout)
        layVnicCounts(rq.payload, vnic::kReply, f->vnic);
    return kStatusOk;
}

uint32_t vnicClear(Request &rq) {
    clearStats(*rq.function, "vnic");
    return kStatusOk;
}

const CommandRegistrar rawRows{
    RawDef{DriverKind::Net, 0x0BEA0204, 600, 600, ethStats, "eth-port-stats"},
};

const CommandRegistrar rows{
    {0x0C7E1901, 852, 848, 20, 0, ceeAttributes, "cee-attributes", nullptr},
    {0x0C7E1902, 92, 88, 20, 0, ceeStats, "cee-stats", nullptr},
    {0x0C7E1903, 8, 8, 8, 0, ceeReset, "cee-reset-stats", nullptr},
    {0x0C7E2301, 39080, 39080, 24, 0, vnicAttributes, "vnic-attributes", nullptr},
    {0x0C7E2304, 78344, 78344, 24, 0, vnicStats, "vnic-stats", nullptr},
    {0x0C7E2305, 8, 8, 8, 0, vnicClear, "vnic-clear-stats", nullptr},
};

} // namespace
} // namespace plat::emu
