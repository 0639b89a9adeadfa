// Logical-port (03), remote-port (04), FCP initiator (0D), nexus (11) and
// fabric (14) answers of the emulated storage drivers. The base port is a
// logical port of its own (VF 0, the function's WWN); further logical ports
// and every remote port come from the function's model. All remote ports are
// seen from every logical port of the function.
//
// Offsets are this driver's own table below, payload-relative; the library's
// record structs are not used here on purpose.
#include <algorithm>

#include "cmd_port_common.hpp"
#include "command.hpp"

namespace plat::emu {
namespace {

using portcmd::CounterBlock;

// Common request fields of the family.
constexpr size_t kVf = 6, kLpwwn = 8, kRpwwn = 16;
constexpr size_t kLportReply = 16, kRportReply = 24;

// 0x0C7E0301 logical port attributes, offsets within the reply.
namespace lattr {
constexpr size_t kState = 0, kPid = 4, kPwwn = 8, kNwwn = 16, kSymName = 24, kSymNameLen = 128, kRoles = 152,
                 kPortType = 184, kFabricName = 192, kFabricIp = 200, kFabricMac = 216;
constexpr uint32_t kOnline = 2, kOffline = 1, kTypeNport = 5, kTypeVport = 22;
} // namespace lattr

// 0x0C7E0403 remote port attributes, offsets within the reply.
namespace rattr {
constexpr size_t kNwwn = 0, kPwwn = 8, kCos = 16, kPid = 20, kFrameSize = 24, kState = 28, kSymName = 40,
                 kSymNameLen = 256, kScsiFunction = 296, kQosPriority = 300, kQosFlow = 304, kSpeed = 308,
                 kTrl = 312;
constexpr uint32_t kFunctionTarget = 2, kFunctionInitiator = 1;
} // namespace rattr

// List commands.
constexpr size_t kRportCount = 24, kRportList = 32, kRportRoom = 1024;
constexpr size_t kLportCount = 16, kLportList = 24, kLportRoom = 256;

// 0x0C7E0D13 LUN-mask configuration.
constexpr size_t kMaskState = 6, kMaskEntries = 14, kMaskEntryLen = 32, kMaxMasks = 16;
// Entry fields.
constexpr size_t kMeLpwwn = 0, kMeRpwwn = 8, kMeLun = 16, kMeState = 31;
constexpr size_t kMaskLun = 24; // LUN of the add and delete requests

// 0x0C7E1105 I/O profile: 74 words.
constexpr size_t kProfileWords = 74;


// Counter blocks (u32 counters).
constexpr uint32_t kLportStatsWords = 52;    // 208 bytes
constexpr uint32_t kIoStatsWords = 54;       // 216 bytes
constexpr uint32_t kRportStatsWords = 66;    // 264 bytes
constexpr uint32_t kItnStatsWords = 12;      // 48 bytes
constexpr uint32_t kDelItnWords = 8;

// Port ids go out as domain, area, port in the id field's first bytes.
void setPid(Payload &p, size_t off, uint32_t pid) {
    p.setU8(off, static_cast<uint8_t>(pid >> 16));
    p.setU8(off + 1, static_cast<uint8_t>(pid >> 8));
    p.setU8(off + 2, static_cast<uint8_t>(pid));
    p.setU8(off + 3, 0);
}

// The logical port a request names: zero WWN or the function's own is the
// base port (VF 0 only); else one of the function's further logical ports.
struct LportRef {
    bool found = false;
    const LogicalPort *lport = nullptr; // null: the base port
    Wwn pwwn;
};

LportRef findLport(const Function &f, uint16_t vf, const Wwn &w) {
    LportRef r;
    if (vf == 0 && (w.isZero() || w == f.pwwn)) {
        r.found = true;
        r.pwwn = f.pwwn;
        return r;
    }
    for (const auto &lp : f.lports)
        if (lp.pwwn == w && lp.vfId == vf) {
            r.found = true;
            r.lport = &lp;
            r.pwwn = lp.pwwn;
            return r;
        }
    return r;
}

RemotePort *findRport(Function &f, const Wwn &w) {
    for (auto &rp : f.rports)
        if (rp.pwwn == w)
            return &rp;
    return nullptr;
}

// Looks up the logical and remote port of a request; 0 or the status.
uint32_t lookup(Request &rq, LportRef &lp, RemotePort **rp) {
    Payload &p = rq.payload;
    lp = findLport(*rq.function, p.u16(kVf), p.wwn(kLpwwn));
    if (!lp.found)
        return kStatusLportNotFound;
    if (rp != nullptr) {
        *rp = findRport(*rq.function, p.wwn(kRpwwn));
        if (*rp == nullptr)
            return kStatusRportNotFound;
    }
    return 0;
}

std::string blockName(const char *kind, const Wwn &w) { return std::string(kind) + ":" + w.text(); }

void counters(Request &rq, size_t off, const std::string &name, uint32_t words) {
    portcmd::writeCounters(rq.payload, off, *rq.function, CounterBlock{name.c_str(), words, 4});
}

void clear(Request &rq, const std::string &name, uint32_t words) {
    portcmd::clearCounters(*rq.function, CounterBlock{name.c_str(), words, 4});
}

// ---- logical ports ----

uint32_t lportAttr(Request &rq) {
    LportRef lp;
    if (uint32_t st = lookup(rq, lp, nullptr))
        return st;
    const Function &f = *rq.function;
    Payload &p = rq.payload;
    const size_t r = kLportReply;
    p.fill(r, p.size() - r);
    const uint32_t pid = lp.lport ? lp.lport->portId : f.portId;
    uint32_t state = pid != 0 ? lattr::kOnline : lattr::kOffline;
    if (lp.lport && lp.lport->state != 0)
        state = lp.lport->state;
    p.setU32(r + lattr::kState, state);
    setPid(p, r + lattr::kPid, pid);
    p.setWwn(r + lattr::kPwwn, lp.pwwn);
    p.setWwn(r + lattr::kNwwn, lp.lport ? lp.lport->nwwn : f.nwwn);
    p.setText(r + lattr::kSymName, lattr::kSymNameLen, lp.lport ? lp.lport->symbolicName : f.portName);
    p.setU32(r + lattr::kRoles, lp.lport ? lp.lport->roles : 1);
    uint32_t type = lattr::kTypeNport;
    if (lp.lport)
        type = lp.lport->portType ? lp.lport->portType : lp.lport->virtualPort ? lattr::kTypeVport : lattr::kTypeNport;
    p.setU32(r + lattr::kPortType, type);
    p.setWwn(r + lattr::kFabricName, lp.lport && !lp.lport->fabricName.isZero() ? lp.lport->fabricName : f.fabricName);
    p.setText(r + lattr::kFabricIp, 16, "");
    if (f.type == FunctionType::Fcoe)
        p.setMac(r + lattr::kFabricMac, f.mac);
    rq.summary = "lport=" + lp.pwwn.text();
    return 0;
}

// A WWN list reply: the driver reports how many there are (at countOff,
// which brings the caller's room) and fills as many as that room and its
// list area allow.
void replyWwns(Payload &p, size_t countOff, size_t listOff, size_t listRoom, const std::vector<Wwn> &wwns) {
    const size_t room = std::min<size_t>(p.u32(countOff), listRoom);
    for (size_t i = 0; i < wwns.size() && i < room; ++i)
        p.setWwn(listOff + 8 * i, wwns[i]);
    p.setU32(countOff, static_cast<uint32_t>(wwns.size()));
}

uint32_t lportRports(Request &rq) {
    LportRef lp;
    if (uint32_t st = lookup(rq, lp, nullptr))
        return st;
    std::vector<Wwn> wwns;
    for (const RemotePort &rp : rq.function->rports)
        wwns.push_back(rp.pwwn);
    replyWwns(rq.payload, kRportCount, kRportList, kRportRoom, wwns);
    rq.summary = "rports=" + std::to_string(wwns.size());
    return 0;
}

uint32_t fabricLports(Request &rq) {
    const Function &f = *rq.function;
    const uint16_t vf = rq.payload.u16(kVf);
    std::vector<Wwn> wwns;
    if (vf == 0)
        wwns.push_back(f.pwwn);
    for (const auto &lp : f.lports)
        if (lp.vfId == vf)
            wwns.push_back(lp.pwwn);
    replyWwns(rq.payload, kLportCount, kLportList, kLportRoom, wwns);
    return 0;
}

// ---- remote ports ----

uint32_t rportAttr(Request &rq) {
    LportRef lp;
    RemotePort *rp = nullptr;
    if (uint32_t st = lookup(rq, lp, &rp))
        return st;
    Payload &p = rq.payload;
    const size_t r = kRportReply;
    p.fill(r, p.size() - r);
    p.setWwn(r + rattr::kNwwn, rp->nwwn);
    p.setWwn(r + rattr::kPwwn, rp->pwwn);
    p.setU32(r + rattr::kCos, rp->classOfService);
    setPid(p, r + rattr::kPid, rp->portId);
    p.setU32(r + rattr::kFrameSize, rp->frameSize);
    p.setU32(r + rattr::kState, rp->state);
    p.setText(r + rattr::kSymName, rattr::kSymNameLen, rp->symbolicName);
    p.setU32(r + rattr::kScsiFunction, rp->target ? rattr::kFunctionTarget : rattr::kFunctionInitiator);
    p.setU8(r + rattr::kQosPriority, rp->qosPriority);
    p.setU32(r + rattr::kQosFlow, rp->qosFlowId);
    p.setU32(r + rattr::kSpeed, rp->speed);
    p.setU32(r + rattr::kTrl, rp->rateLimited ? 1 : 0);
    rq.summary = "rport=" + rp->pwwn.text();
    return 0;
}

// The OS SCSI address of a target: the port's SCSI port number, bus 0 and the
// target's position among the function's targets.
uint32_t rportScsiAddress(Request &rq) {
    LportRef lp;
    RemotePort *rp = nullptr;
    if (uint32_t st = lookup(rq, lp, &rp))
        return st;
    if (!rp->target)
        return kStatusNoItn;
    uint32_t target = 0;
    for (const auto &other : rq.function->rports) {
        if (&other == rp)
            break;
        if (other.target)
            ++target;
    }
    Payload &p = rq.payload;
    p.setU32(24, rq.function->scsiPort);
    p.setU32(28, 0);
    p.setU32(32, target);
    return 0;
}

// ---- nexus ----

uint32_t itnLookup(Request &rq, RemotePort **rp) {
    LportRef lp;
    if (uint32_t st = lookup(rq, lp, rp))
        return st;
    return (*rp)->target ? 0 : kStatusNoItn;
}

uint32_t itnAttr(Request &rq) {
    RemotePort *rp = nullptr;
    if (uint32_t st = itnLookup(rq, &rp))
        return st;
    Payload &p = rq.payload;
    p.setU32(kRportReply, rp->itnState);
    for (size_t i = 0; i < 4; ++i)
        p.setU8(kRportReply + 4 + i, rp->itnFlags[i]);
    return 0;
}

uint32_t itnIoProfile(Request &rq) {
    RemotePort *rp = nullptr;
    if (uint32_t st = itnLookup(rq, &rp))
        return st;
    Payload &p = rq.payload;
    p.fill(kRportReply, kProfileWords * 4);
    if (rp->ioProfile.empty()) {
        p.setU32(kRportReply, 1); // clock multiplier and divisor of an idle profile
        p.setU32(kRportReply + 4, 1);
    }
    for (size_t i = 0; i < rp->ioProfile.size() && i < kProfileWords; ++i)
        p.setU32(kRportReply + 4 * i, rp->ioProfile[i]);
    return 0;
}

// ---- statistics of a logical port, remote port or nexus ----

// Whose counters a statistics request reads or resets: the logical port, the
// remote port, or the nexus with a target (the last two name both ports).
// The reply follows the request's port fields.
enum class Owner { Lport, Rport, Itn };

// Counter blocks are kept per owner, named "<kind>:<owner's WWN>".
struct StatsBlock {
    const char *kind;
    uint32_t words;
};
constexpr StatsBlock kLportBlock{"lport", kLportStatsWords}, kLportIoBlock{"lport-io", kIoStatsWords},
    kRportBlock{"rport", kRportStatsWords}, kItnBlock{"itnim", kItnStatsWords}, kItnIoBlock{"itnim-io", kIoStatsWords};

// The owner a request names: 0 and its WWN, or the status.
uint32_t findOwner(Request &rq, Owner owner, Wwn &wwn) {
    LportRef lp;
    RemotePort *rp = nullptr;
    const uint32_t st =
        owner == Owner::Itn ? itnLookup(rq, &rp) : lookup(rq, lp, owner == Owner::Lport ? nullptr : &rp);
    if (st == 0)
        wwn = owner == Owner::Lport ? lp.pwwn : rp->pwwn;
    return st;
}

Handler readStats(Owner owner, StatsBlock block) {
    return [owner, block](Request &rq) -> uint32_t {
        Wwn wwn;
        if (uint32_t st = findOwner(rq, owner, wwn))
            return st;
        counters(rq, owner == Owner::Lport ? kLportReply : kRportReply, blockName(block.kind, wwn), block.words);
        return 0;
    };
}

Handler resetStats(Owner owner, std::vector<StatsBlock> blocks) {
    return [owner, blocks](Request &rq) -> uint32_t {
        Wwn wwn;
        if (uint32_t st = findOwner(rq, owner, wwn))
            return st;
        for (const StatsBlock &b : blocks)
            clear(rq, blockName(b.kind, wwn), b.words);
        return 0;
    };
}

// ---- FCP initiator module ----

uint32_t setPathTov(Request &rq) {
    rq.function->pathTov = rq.payload.u16(6);
    rq.summary = "path_tov=" + std::to_string(rq.function->pathTov);
    return 0;
}

uint32_t setQueueDepth(Request &rq) {
    rq.function->settings.queueDepth = rq.payload.u16(6);
    rq.summary = "qdepth=" + std::to_string(rq.function->settings.queueDepth);
    return 0;
}

uint32_t modStats(Request &rq) {
    counters(rq, 8, "fcpim", kIoStatsWords);
    return 0;
}

uint32_t clearModStats(Request &rq) {
    clear(rq, "fcpim", kIoStatsWords);
    return 0;
}

uint32_t delItnStats(Request &rq) {
    counters(rq, 8, "fcpim-del-itn", kDelItnWords);
    return 0;
}

// The module's profiling is what the port's vHBA attributes report.
uint32_t profileOn(Request &rq) {
    rq.function->ioProfiling = true;
    rq.function->vhbaProfiling = true;
    return 0;
}

uint32_t profileOff(Request &rq) {
    rq.function->ioProfiling = false;
    rq.function->vhbaProfiling = false;
    return 0;
}

// LUN mask entries: the logical port WWN 0 stands for the base port, whose
// WWN the driver writes back.
uint32_t lunMaskEntry(Request &rq, bool add) {
    Payload &p = rq.payload;
    Function &f = *rq.function;
    if (p.wwn(kLpwwn).isZero())
        p.setWwn(kLpwwn, f.pwwn);
    LportRef lp;
    RemotePort *rp = nullptr;
    if (uint32_t st = lookup(rq, lp, &rp))
        return st;
    LunMaskEntry e;
    e.lport = lp.pwwn;
    e.rport = rp->pwwn;
    p.bytes(kMaskLun, e.lun.data(), e.lun.size());
    auto it = std::find_if(f.lunMasks.begin(), f.lunMasks.end(), [&](const LunMaskEntry &m) {
        return m.lport == e.lport && m.rport == e.rport && m.lun == e.lun;
    });
    if (add) {
        if (it != f.lunMasks.end())
            return kStatusEntryExists;
        if (f.lunMasks.size() >= kMaxMasks)
            return kStatusFailed;
        f.lunMasks.push_back(e);
    } else {
        if (it == f.lunMasks.end())
            return kStatusEntryMissing;
        f.lunMasks.erase(it);
    }
    return 0;
}

uint32_t lunMaskAdd(Request &rq) { return lunMaskEntry(rq, true); }
uint32_t lunMaskDelete(Request &rq) { return lunMaskEntry(rq, false); }

uint32_t lunMaskClear(Request &rq) {
    rq.function->lunMasks.clear();
    return 0;
}

uint32_t lunMaskEnable(Request &rq) {
    rq.function->lunMaskEnabled = true;
    return 0;
}

uint32_t lunMaskDisable(Request &rq) {
    rq.function->lunMaskEnabled = false;
    return 0;
}

uint32_t lunMaskQuery(Request &rq) {
    Payload &p = rq.payload;
    const Function &f = *rq.function;
    p.fill(kMaskState, p.size() - kMaskState);
    p.setU8(kMaskState, f.lunMaskEnabled ? 1 : 0);
    for (size_t i = 0; i < f.lunMasks.size() && i < kMaxMasks; ++i) {
        const size_t e = kMaskEntries + kMaskEntryLen * i;
        p.setWwn(e + kMeLpwwn, f.lunMasks[i].lport);
        p.setWwn(e + kMeRpwwn, f.lunMasks[i].rport);
        p.setBytes(e + kMeLun, f.lunMasks[i].lun.data(), 8);
        p.setU8(e + kMeState, 1);
    }
    return 0;
}

const CommandRegistrar reg{
    {0x0C7E0301, 240, 0, 240, 0, lportAttr, "lport-attr", nullptr},
    {0x0C7E0302, 224, 0, 224, 0, readStats(Owner::Lport, kLportBlock), "lport-stats", nullptr},
    {0x0C7E0303, 8224, 0, 8224, 0, lportRports, "lport-rports", nullptr},
    {0x0C7E0304, 16, 0, 16, 0, resetStats(Owner::Lport, {kLportBlock, kLportIoBlock}), "lport-reset-stats", nullptr},
    {0x0C7E0305, 232, 0, 232, 0, readStats(Owner::Lport, kLportIoBlock), "lport-iostats", nullptr},
    {0x0C7E0403, 344, 0, 344, 0, rportAttr, "rport-attr", nullptr},
    {0x0C7E0404, 288, 0, 288, 0, readStats(Owner::Rport, kRportBlock), "rport-stats", nullptr},
    {0x0C7E0405, 24, 0, 24, 0, resetStats(Owner::Rport, {kRportBlock}), "rport-reset-stats", nullptr},
    {0x0C7E0406, 40, 0, 40, 0, rportScsiAddress, "rport-scsi-address", nullptr},
    {0x0C7E0D01, 8, 0, 8, 0, setPathTov, "fcpim-path-tov", nullptr},
    {0x0C7E0D02, 16, 0, 16, 0, setQueueDepth, "fcpim-qdepth", nullptr},
    {0x0C7E0D03, 224, 0, 224, 0, modStats, "fcpim-modstats", nullptr},
    {0x0C7E0D04, 8, 0, 8, 0, clearModStats, "fcpim-clr-modstats", nullptr},
    {0x0C7E0D05, 8, 8, 8, 0, profileOn, "fcpim-profile-on", nullptr},
    {0x0C7E0D06, 8, 8, 8, 0, profileOff, "fcpim-profile-off", nullptr},
    {0x0C7E0D07, 40, 0, 40, 0, delItnStats, "fcpim-del-itn-stats", nullptr},
    {0x0C7E0D08, 32, 0, 32, 0, lunMaskAdd, "lunmask-add", nullptr},
    {0x0C7E0D09, 32, 0, 32, 0, lunMaskDelete, "lunmask-delete", nullptr},
    {0x0C7E0D10, 8, 0, 8, 0, lunMaskClear, "lunmask-clear", nullptr},
    {0x0C7E0D11, 8, 0, 8, 0, lunMaskDisable, "lunmask-disable", nullptr},
    {0x0C7E0D12, 8, 0, 8, 0, lunMaskEnable, "lunmask-enable", nullptr},
    {0x0C7E0D13, 528, 0, 528, 0, lunMaskQuery, "lunmask-query", nullptr},
    {0x0C7E1101, 32, 0, 32, 0, itnAttr, "itnim-attr", nullptr},
    {0x0C7E1102, 240, 0, 240, 0, readStats(Owner::Itn, kItnIoBlock), "itnim-iostats", nullptr},
    {0x0C7E1103, 24, 0, 24, 0, resetStats(Owner::Itn, {kItnIoBlock, kItnBlock}), "itnim-reset-stats", nullptr},
    {0x0C7E1104, 72, 0, 72, 0, readStats(Owner::Itn, kItnBlock), "itnim-stats", nullptr},
    {0x0C7E1105, 320, 0, 320, 0, itnIoProfile, "itnim-ioprofile", nullptr},
    {0x0C7E1401, 2072, 0, 2072, 0, fabricLports, "fabric-lports", nullptr},
};

} // namespace
} // namespace plat::emu
