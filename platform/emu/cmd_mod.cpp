// Module commands of the storage drivers: virtual ports (05), virtual
// fabrics (06), the port log (09), QoS (0B), target rate limiting (0C) and
// vHBAs (25). Offsets are this driver's own table below.
#include "cmd_mod.hpp"

namespace plat::emu {
namespace {

using namespace mod;


// Virtual port requests: fabric id at 6, the virtual port's WWN at 8 (create:
// the 176-byte creation data from 16).
namespace vport {
constexpr size_t kVf = 6, kWwn = 8, kCfg = 16;
constexpr size_t kCfgPwwn = kCfg + 0, kCfgNwwn = kCfg + 8, kCfgName = kCfg + 16, kCfgNameLen = 128,
                 kCfgRoles = kCfg + 144;
constexpr size_t kReply = 16, kStatsCounted = 284;
[[maybe_unused]] constexpr size_t kStatsLen = 288; // the whole block; only the counted part is filled
// Attributes: the logical port attributes, then the virtual port's own.
constexpr size_t kState = 0, kPortId = 4, kPwwn = 8, kNwwn = 16, kName = 24, kNameLen = 128, kRoles = 152,
                 kType = 184, kFabric = 192, kVportState = 224, kPreboot = 228;
constexpr uint32_t kTypeVirtual = 22;
constexpr uint32_t kOnline = 6;
} // namespace vport

namespace vf {
constexpr size_t kVf = 6, kReply = kData, kStatsCounted = 44;
}

constexpr uint32_t kLportCategory = 3;
// A new logical port is announced (1) before its creation through this
// interface (6), or through the operating system's standard interface (8):
// listeners register the new port on the first and so hear the second. A
// deleted one is announced (2) before its deletion (7, or 9).
constexpr uint32_t kLportNew = 1, kLportDelete = 2, kLportNewProprietary = 6, kLportDeleteProprietary = 7;
constexpr uint32_t kLportNewStandard = 8, kLportDeleteStandard = 9;

// Logical port event data: roles (i16) at 2, the base port's WWN at 8, the
// logical port's WWN at 16.
namespace lportEvent {
constexpr size_t kRoles = 2, kBase = 8, kLport = 16;
}

void queueLportEvent(Function &f, uint32_t event, const Wwn &vwwn, uint32_t roles) {
    Event e;
    e.category = kLportCategory;
    e.event = event;
    const uint16_t r = static_cast<uint16_t>(roles);
    e.data[lportEvent::kRoles] = static_cast<uint8_t>(r & 0xFF);
    e.data[lportEvent::kRoles + 1] = static_cast<uint8_t>(r >> 8);
    std::copy(f.pwwn.bytes.begin(), f.pwwn.bytes.end(), e.data.begin() + lportEvent::kBase);
    std::copy(vwwn.bytes.begin(), vwwn.bytes.end(), e.data.begin() + lportEvent::kLport);
    queuePortEvent(f, e);
}

LogicalPort *findVport(Function &f, const Wwn &w) {
    for (LogicalPort &lp : f.lports)
        if (lp.virtualPort && lp.pwwn == w)
            return &lp;
    return nullptr;
}

// The virtual port that creation data at `cfg` describes (layout kCfg*
// relative to it).
LogicalPort vportFromCfg(const Payload &p, size_t cfg, uint16_t vf) {
    LogicalPort lp;
    lp.pwwn = p.wwn(cfg + vport::kCfgPwwn - vport::kCfg);
    lp.nwwn = p.wwn(cfg + vport::kCfgNwwn - vport::kCfg);
    lp.symbolicName = p.text(cfg + vport::kCfgName - vport::kCfg, vport::kCfgNameLen);
    lp.roles = p.u32(cfg + vport::kCfgRoles - vport::kCfg);
    lp.vfId = vf;
    lp.virtualPort = true;
    lp.state = vport::kOnline;
    return lp;
}

// Adds the virtual port to the function unless the driver refuses it.
uint32_t addVport(Function &f, LogicalPort lp) {
    lp.portId = f.portId + 1 + static_cast<uint32_t>(f.lports.size());
    if (lp.pwwn.isZero() || lp.nwwn.isZero())
        return kStatusInvalid;
    if (lp.pwwn == f.pwwn)
        return kStatusSameAsBase;
    for (const LogicalPort &o : f.lports)
        if (o.pwwn == lp.pwwn)
            return kStatusVportExists;
    f.lports.push_back(lp);
    return kStatusOk;
}

uint32_t vportCreate(Request &rq) {
    Function &f = *rq.function;
    const LogicalPort lp = vportFromCfg(rq.payload, vport::kCfg, rq.payload.u16(vport::kVf));
    rq.summary = "vf=" + std::to_string(lp.vfId) + " vwwn=" + lp.pwwn.text() + " roles=" + std::to_string(lp.roles);
    const uint32_t st = addVport(f, lp);
    if (st != kStatusOk)
        return st;
    queueLportEvent(f, kLportNew, lp.pwwn, lp.roles);
    queueLportEvent(f, kLportNewProprietary, lp.pwwn, lp.roles);
    return kStatusOk;
}

// Takes the virtual port w out of the function and queues its deletion
// events: 2, then `second` (7 for this driver's own request, 9 for the
// standard interface). False when the function has no such virtual port.
bool removeVport(Function &f, const Wwn &w, uint32_t second) {
    for (auto it = f.lports.begin(); it != f.lports.end(); ++it)
        if (it->virtualPort && it->pwwn == w) {
            const uint32_t roles = it->roles;
            f.lports.erase(it);
            queueLportEvent(f, kLportDelete, w, roles);
            queueLportEvent(f, second, w, roles);
            return true;
        }
    return false;
}

uint32_t vportDelete(Request &rq) {
    const Wwn w = rq.payload.wwn(vport::kWwn);
    rq.summary = "vwwn=" + w.text();
    return removeVport(*rq.function, w, kLportDeleteProprietary) ? kStatusOk : kStatusVportNotFound;
}

// The virtual port a request names, in the log summary; null when the
// function has none of that WWN.
LogicalPort *namedVport(Request &rq, Wwn &w) {
    w = rq.payload.wwn(vport::kWwn);
    rq.summary = "vwwn=" + w.text();
    return findVport(*rq.function, w);
}

uint32_t vportAttributes(Request &rq) {
    Payload &p = rq.payload;
    Wwn w;
    const LogicalPort *lp = namedVport(rq, w);
    if (!lp)
        return kStatusVportNotFound;
    const size_t b = vport::kReply;
    p.fill(b, p.size() - b);
    p.setU32(b + vport::kState, lp->state);
    p.setU32(b + vport::kPortId, lp->portId);
    p.setWwn(b + vport::kPwwn, lp->pwwn);
    p.setWwn(b + vport::kNwwn, lp->nwwn);
    p.setText(b + vport::kName, vport::kNameLen, lp->symbolicName);
    p.setU32(b + vport::kRoles, lp->roles);
    p.setU32(b + vport::kType, vport::kTypeVirtual);
    p.setWwn(b + vport::kFabric, rq.function->nwwn);
    p.setU32(b + vport::kVportState, vport::kOnline);
    p.setU32(b + vport::kPreboot, 0);
    return kStatusOk;
}

uint32_t vportStats(Request &rq) {
    Wwn w;
    if (!namedVport(rq, w))
        return kStatusVportNotFound;
    fillCounters(rq.payload, vport::kReply, vport::kStatsCounted, 4, *rq.function, "vport:" + w.text());
    return kStatusOk;
}

uint32_t vportReset(Request &rq) {
    Wwn w;
    if (!namedVport(rq, w))
        return kStatusVportNotFound;
    clearStats(*rq.function, "vport:" + w.text());
    return kStatusOk;
}

bool fabricKnown(const Function &f, uint16_t id) {
    if (id == 0)
        return true;
    for (const LogicalPort &lp : f.lports)
        if (lp.vfId == id)
            return true;
    return false;
}

// The virtual fabric a request names, in the log summary; false when the
// function has no such fabric.
bool namedFabric(Request &rq, uint16_t &id) {
    id = rq.payload.u16(vf::kVf);
    rq.summary = "vf=" + std::to_string(id);
    return fabricKnown(*rq.function, id);
}

uint32_t vfStats(Request &rq) {
    uint16_t id = 0;
    if (!namedFabric(rq, id))
        return kStatusVfNotFound;
    fillCounters(rq.payload, vf::kReply, vf::kStatsCounted, 4, *rq.function, "vf:" + std::to_string(id));
    return kStatusOk;
}

uint32_t vfReset(Request &rq) {
    uint16_t id = 0;
    if (!namedFabric(rq, id))
        return kStatusVfNotFound;
    clearStats(*rq.function, "vf:" + std::to_string(id));
    return kStatusOk;
}

uint32_t portLogClear(Request &) { return kStatusOk; }

uint32_t portLogSet(Request &rq) {
    const uint32_t on = rq.payload.u32(kData);
    rq.summary = "on=" + std::to_string(on);
    Function &f = *rq.function;
    if (on > 1)
        return kStatusInvalid;
    if (on && f.portLog)
        return kStatusPortLogAlreadyOn;
    if (!on && !f.portLog)
        return kStatusPortLogAlreadyOff;
    f.portLog = on != 0;
    return kStatusOk;
}

// On/off settings answer "already" when nothing would change.
uint32_t toggle(bool &flag, bool on, uint32_t alreadyOn, uint32_t alreadyOff) {
    if (flag == on)
        return on ? alreadyOn : alreadyOff;
    flag = on;
    return kStatusOk;
}

uint32_t qosEnable(Request &rq) { return toggle(rq.function->qos, true, kStatusQosAlreadyOn, kStatusQosAlreadyOff); }
uint32_t qosDisable(Request &rq) { return toggle(rq.function->qos, false, kStatusQosAlreadyOn, kStatusQosAlreadyOff); }

namespace qos {
constexpr size_t kState = kData, kBbCredit = kData + 4;
constexpr uint8_t kOnline = 1, kOffline = 2;
constexpr uint32_t kBbCredits = 32;
constexpr size_t kStatsCounted = 36; // the QoS alternative of the 360-byte block
} // namespace qos

uint32_t qosAttributes(Request &rq) {
    Payload &p = rq.payload;
    p.fill(kData, p.size() - kData);
    p.setU8(qos::kState, rq.function->qos ? qos::kOnline : qos::kOffline);
    p.setU32(qos::kBbCredit, rq.function->qos ? qos::kBbCredits : 0);
    return kStatusOk;
}

uint32_t qosStats(Request &rq) {
    fillCounters(rq.payload, kData, qos::kStatsCounted, 4, *rq.function, "qos");
    return kStatusOk;
}

uint32_t qosReset(Request &rq) {
    clearStats(*rq.function, "qos");
    return kStatusOk;
}

uint32_t trlEnable(Request &rq) { return toggle(rq.function->rateLimit, true, kStatusTrlAlreadyOn, kStatusTrlAlreadyOff); }
uint32_t trlDisable(Request &rq) { return toggle(rq.function->rateLimit, false, kStatusTrlAlreadyOn, kStatusTrlAlreadyOff); }

uint32_t trlDefaultSpeed(Request &rq) {
    const uint32_t speed = rq.payload.u32(kData);
    rq.summary = "speed=" + std::to_string(speed);
    if (speed == 0 || speed > 16)
        return kStatusInvalidSpeed;
    rq.function->rateLimitDefaultSpeed = speed;
    return kStatusOk;
}

namespace vhba {
constexpr size_t kPciFunction = 6;
constexpr size_t kEnabled = kData + 0, kPci = kData + 4, kPwwn = kData + 8, kIocState = kData + 16,
                 kProfiling = kData + 20, kPortLog = kData + 24, kPathTov = kData + 28;
} // namespace vhba

uint32_t vhbaAttributes(Request &rq) {
    Payload &p = rq.payload;
    const uint16_t pci = p.u16(vhba::kPciFunction);
    rq.summary = "pcifn=" + std::to_string(pci);
    Ioc *ioc = nullptr;
    Function *f = functionByPci(rq, pci, &ioc);
    if (!f)
        return kStatusInvalidPciFunction;
    p.fill(kData, p.size() - kData);
    p.setU32(vhba::kEnabled, f->vhbaEnabled ? 1 : 0);
    p.setU32(vhba::kPci, pci);
    p.setWwn(vhba::kPwwn, f->pwwn);
    p.setU32(vhba::kIocState, ioc->state);
    p.setU32(vhba::kProfiling, f->vhbaProfiling ? 1 : 0);
    p.setU32(vhba::kPortLog, f->portLog ? 1 : 0);
    p.setU16(vhba::kPathTov, f->pathTov); // the FCP initiator module's, as set
    return kStatusOk;
}

uint32_t vhbaEnable(Request &rq) { return toggle(rq.function->vhbaEnabled, true, kStatusSameState, kStatusSameState); }
uint32_t vhbaDisable(Request &rq) { return toggle(rq.function->vhbaEnabled, false, kStatusSameState, kStatusSameState); }

const CommandRegistrar rows{
    {0x0C7E0501, 192, 0, 192, 0, vportCreate, "vport-create", nullptr},
    {0x0C7E0502, 16, 0, 16, 0, vportDelete, "vport-delete", nullptr},
    {0x0C7E0505, 248, 0, 248, 0, vportAttributes, "vport-attributes", nullptr},
    {0x0C7E0506, 304, 0, 304, 0, vportStats, "vport-stats", nullptr},
    {0x0C7E0507, 16, 0, 16, 0, vportReset, "vport-reset-stats", nullptr},
    {0x0C7E0608, 56, 0, 56, 0, vfStats, "vf-stats", nullptr},
    {0x0C7E0609, 8, 0, 8, 0, vfReset, "vf-reset-stats", nullptr},
    {0x0C7E0906, 8, 0, 8, 0, portLogClear, "portlog-clear", nullptr},
    {0x0C7E0907, 16, 0, 16, 0, portLogSet, "portlog-set", nullptr},
    {0x0C7E0B01, 8, 0, 8, 0, qosEnable, "qos-enable", nullptr},
    {0x0C7E0B02, 8, 0, 8, 0, qosDisable, "qos-disable", nullptr},
    {0x0C7E0B03, 16, 0, 16, 0, qosAttributes, "qos-attributes", nullptr},
    {0x0C7E0B05, 368, 0, 368, 0, qosStats, "qos-stats", nullptr},
    {0x0C7E0B06, 8, 0, 8, 0, qosReset, "qos-reset-stats", nullptr},
    {0x0C7E0C01, 8, 0, 8, 0, trlEnable, "ratelim-enable", nullptr},
    {0x0C7E0C02, 8, 0, 8, 0, trlDisable, "ratelim-disable", nullptr},
    {0x0C7E0C03, 12, 0, 12, 0, trlDefaultSpeed, "ratelim-default-speed", nullptr},
    {0x0C7E2501, 40, 40, 40, 0, vhbaAttributes, "vhba-attributes", nullptr},
    {0x0C7E2502, 8, 8, 8, 0, vhbaEnable, "vhba-enable", nullptr},
    {0x0C7E2503, 8, 8, 8, 0, vhbaDisable, "vhba-disable", nullptr},
};

} // namespace

// The persisted list: u16 count, then 184-byte entries, the fabric id at 0
// and the creation data at 8. Re-created before anybody listens, so without
// events; an entry the driver refuses is left out, as at a real start.
void restorePersistedVports(Function &f, const std::vector<uint8_t> &value) {
    constexpr size_t kEntry = 184, kEntryCfg = 8;
    std::vector<uint8_t> copy(value);
    Payload p(copy.data(), copy.size());
    const size_t count = copy.size() >= 2 ? p.u16(0) : 0;
    for (size_t i = 0; i < count && 2 + (i + 1) * kEntry <= copy.size(); ++i) {
        const size_t at = 2 + i * kEntry;
        addVport(f, vportFromCfg(p, at + kEntryCfg, p.u16(at)));
    }
}

// A virtual port created or deleted through the standard interface, as the
// operating system's own tools would: the port list changes and the events
// (1 and 8, or 2 and 9) are queued on the base port. Host locked by the caller.
void standardVportLocked(Host &h, const std::string &port, const std::string &vwwn, const std::string &nwwn,
                         bool remove) {
    Wwn w, n;
    if (!parseWwn(vwwn, w) || (!remove && !parseWwn(nwwn, n)))
        throw std::runtime_error("standardVport: bad WWN text");
    PortRef ref = findPort(h, port);
    if (!ref)
        throw std::runtime_error("no port with WWN or MAC \"" + port + "\"");
    Function &f = *ref.function;
    if (remove) {
        if (!removeVport(f, w, kLportDeleteStandard))
            throw std::runtime_error("standardVport: no virtual port " + vwwn);
        return;
    }
    LogicalPort lp;
    lp.pwwn = w;
    lp.nwwn = n;
    lp.roles = 1;
    lp.virtualPort = true;
    lp.state = vport::kOnline;
    lp.portId = f.portId + 1 + static_cast<uint32_t>(f.lports.size());
    f.lports.push_back(lp);
    queueLportEvent(f, kLportNew, w, lp.roles);
    queueLportEvent(f, kLportNewStandard, w, lp.roles);
}

void standardVport(const std::string &port, const std::string &vwwn, const std::string &nwwn, bool remove) {
    withHost([&](Host &h) { standardVportLocked(h, port, vwwn, nwwn, remove); });
}

} // namespace plat::emu
