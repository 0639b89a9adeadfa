// The fabric behind the FC pass-through (0x0C7E1002): one frame in, one
// answer out. The responder plays the fabric controller (end-to-end link
// beacon), the management server (FC ping, trace route), the name server
// (queries answered from the sending function's remote ports) and the remote
// ports themselves (ECHO, RLS). Offsets are the driver's own table below.
//
// Fault kinds (Fault::code = the ELS command byte or the CT command code the
// fault applies to, 0 for any):
//   "els-reject"      LS_RJT with reason (value >> 8) and explanation (value & 0xFF)
//   "ct-reject"       FS_RJT with reason (value >> 8) and explanation (value & 0xFF)
//   "fabric-empty"    an answer of no bytes
//   "fabric-garbled"  ELS: an answer that is neither accept nor reject;
//                     CT: an accept without the vendor tag
//   "fabric-overlong" the driver reports `value` bytes more than the room it filled
#include <algorithm>
#include <cstdio>
#include <vector>

#include "command.hpp"

namespace plat::emu {
namespace {

// Pass-through payload.
namespace pt {
constexpr size_t kVf = 6, kLpwwn = 8, kDpwwn = 16, kWord1 = 24, kWord2 = 28, kWord3 = 32, kHdr = 40,
                 kDpwwnValid = 64, kReqLen = 68, kRspLen = 72, kReq = 80, kReqMax = 4096, kRsp = 4176,
                 kFixed = 4184;
constexpr uint32_t kWordCt = 20, kWordEls = 21;
} // namespace pt

// Frame header, relative to pt::kHdr.
namespace fh {
constexpr size_t kRctl = 0, kDid = 1, kCsctl = 4, kSid = 5, kType = 8, kFctl = 9, kRxid = 18;
}


constexpr uint32_t kFabricCtlr = 0xFFFFFD, kMgmtServer = 0xFFFFFA, kDirServer = 0xFFFFFC;

constexpr uint8_t kLsRjt = 0x01, kLsAcc = 0x02, kRls = 0x0F, kEcho = 0x10, kLinkBeacon = 0x81;
// LS_RJT reasons and explanations the responder uses itself.
constexpr uint8_t kRjtLogical = 0x03, kRjtUnsupported = 0x0B, kExplNone = 0x00, kExplBadNportId = 0x1F,
                  kExplBadLength = 0x2D;

constexpr uint16_t kFsRjt = 0x8001, kFsAcc = 0x8002;
constexpr uint16_t kCtTrace = 0x0400, kCtPing = 0x0401, kGpnId = 0x0112, kGnnId = 0x0113, kGspnId = 0x0118,
                   kGidPn = 0x0121;
// FS_RJT reasons and explanations.
constexpr uint8_t kCtRjtLogical = 0x03, kCtRjtUnable = 0x09, kCtRjtUnsupported = 0x0B, kCtRjtNoServer = 0x0D;
constexpr uint8_t kCtExplNone = 0x00, kCtExplPidNotReg = 0x01, kCtExplPnNotReg = 0x02;

// One frame as the responder sees it.
struct Frame {
    bool els = false;
    uint32_t did = 0;
    std::vector<uint8_t> req;
    Wwn lpwwn, dpwwn;
    bool dpwwnValid = false;
    uint32_t sid = 0;
};

uint32_t id24(const Payload &p, size_t off) {
    return (uint32_t(p.u8(off)) << 16) | (uint32_t(p.u8(off + 1)) << 8) | p.u8(off + 2);
}

uint16_t be16At(const std::vector<uint8_t> &b, size_t off) {
    return off + 2 <= b.size() ? uint16_t((b[off] << 8) | b[off + 1]) : 0;
}

uint32_t be32At(const std::vector<uint8_t> &b, size_t off) {
    return off + 4 <= b.size() ? (uint32_t(b[off]) << 24) | (uint32_t(b[off + 1]) << 16) |
                                     (uint32_t(b[off + 2]) << 8) | b[off + 3]
                               : 0;
}

Wwn wwnAt(const std::vector<uint8_t> &b, size_t off) {
    Wwn w;
    if (off + 8 <= b.size())
        std::copy(b.begin() + off, b.begin() + off + 8, w.bytes.begin());
    return w;
}

void putBe16(std::vector<uint8_t> &b, size_t off, uint16_t v) {
    b[off] = uint8_t(v >> 8);
    b[off + 1] = uint8_t(v);
}

void putBe32(std::vector<uint8_t> &b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[off + i] = uint8_t(v >> (24 - 8 * i));
}

std::vector<uint8_t> lsRjt(uint8_t reason, uint8_t expl) {
    std::vector<uint8_t> r(8, 0);
    r[0] = kLsRjt;
    r[5] = reason;
    r[6] = expl;
    return r;
}

std::vector<uint8_t> ctAnswer(const std::vector<uint8_t> &req, uint16_t code, size_t len) {
    std::vector<uint8_t> r(std::max<size_t>(len, 16), 0);
    std::copy(req.begin(), req.begin() + std::min<size_t>(8, req.size()), r.begin());
    putBe16(r, 8, code);
    return r;
}

std::vector<uint8_t> fsRjt(const std::vector<uint8_t> &req, uint8_t reason, uint8_t expl) {
    std::vector<uint8_t> r = ctAnswer(req, kFsRjt, 16);
    r[13] = reason;
    r[14] = expl;
    return r;
}

const RemotePort *rportById(const Function &f, uint32_t id) {
    for (const RemotePort &r : f.rports)
        if (r.portId == id && id != 0)
            return &r;
    return nullptr;
}

const RemotePort *rportByWwn(const Function &f, const Wwn &w) {
    for (const RemotePort &r : f.rports)
        if (r.pwwn == w)
            return &r;
    return nullptr;
}

bool codeMatches(const Fault &f, uint32_t code) { return f.code == 0 || f.code == code; }

std::vector<uint8_t> linkBeacon(const Frame &fr) {
    const uint32_t op = be32At(fr.req, 4);
    if (fr.req.size() != 12 || (op != 1 && op != 2))
        return lsRjt(kRjtLogical, kExplBadLength);
    std::vector<uint8_t> r(4, 0);
    r[0] = kLsAcc;
    return r;
}

std::vector<uint8_t> elsToRemote(const Frame &fr, const RemotePort *rp) {
    if (!rp)
        return lsRjt(kRjtLogical, kExplBadNportId);
    switch (fr.req[0]) {
    case kEcho: {
        std::vector<uint8_t> r = fr.req;
        r[0] = kLsAcc;
        return r;
    }
    case kRls: {
        std::vector<uint8_t> r(28, 0);
        r[0] = kLsAcc;
        for (size_t i = 0; i < 6 && i < rp->linkErrors.size(); ++i)
            putBe32(r, 4 + 4 * i, rp->linkErrors[i]);
        return r;
    }
    default:
        return lsRjt(kRjtUnsupported, kExplNone);
    }
}

std::vector<uint8_t> nameServer(const Frame &fr, const Function &f, uint16_t cmd) {
    const std::vector<uint8_t> &q = fr.req;
    const uint32_t id = fr.req.size() >= 20 ? (uint32_t(q[17]) << 16) | (uint32_t(q[18]) << 8) | q[19] : 0;
    switch (cmd) {
    case kGspnId: {
        const RemotePort *rp = rportById(f, id);
        if (!rp)
            return fsRjt(q, kCtRjtUnable, kCtExplPidNotReg);
        const size_t n = std::min<size_t>(rp->symbolicName.size(), 255);
        std::vector<uint8_t> r = ctAnswer(q, kFsAcc, 17 + n);
        r[16] = uint8_t(n);
        std::copy(rp->symbolicName.begin(), rp->symbolicName.begin() + n, r.begin() + 17);
        return r;
    }
    case kGpnId:
    case kGnnId: {
        const RemotePort *rp = rportById(f, id);
        if (!rp)
            return fsRjt(q, kCtRjtUnable, kCtExplPidNotReg);
        std::vector<uint8_t> r = ctAnswer(q, kFsAcc, 24);
        const Wwn &w = cmd == kGpnId ? rp->pwwn : rp->nwwn;
        std::copy(w.bytes.begin(), w.bytes.end(), r.begin() + 16);
        return r;
    }
    case kGidPn: {
        const RemotePort *rp = rportByWwn(f, wwnAt(q, 16));
        if (!rp || rp->portId == 0)
            return fsRjt(q, kCtRjtUnable, kCtExplPnNotReg);
        std::vector<uint8_t> r = ctAnswer(q, kFsAcc, 20);
        r[17] = uint8_t(rp->portId >> 16);
        r[18] = uint8_t(rp->portId >> 8);
        r[19] = uint8_t(rp->portId);
        return r;
    }
    default:
        return fsRjt(q, kCtRjtUnsupported, kCtExplNone);
    }
}

// FC ping (tag at 32, echoed at 16) and trace route (tag at 44, echoed at
// 20). The echo copies the bytes as sent: a tag in the wrong place or order
// comes back wrong.
std::vector<uint8_t> fcDiag(const Frame &fr, const Function &f, uint16_t cmd, bool garble) {
    const std::vector<uint8_t> &q = fr.req;
    if (cmd == kCtPing) {
        if (q.size() < 36 || be32At(q, 16) != 1 || be16At(q, 20) != 2 || be16At(q, 22) != 8)
            return fsRjt(q, kCtRjtLogical, kCtExplNone);
        const Wwn target = wwnAt(q, 24);
        if (!rportByWwn(f, target))
            return fsRjt(q, kCtRjtUnable, kCtExplPnNotReg);
        std::vector<uint8_t> r = ctAnswer(q, kFsAcc, 32);
        if (!garble)
            std::copy(q.begin() + 32, q.begin() + 36, r.begin() + 16);
        std::copy(target.bytes.begin(), target.bytes.end(), r.begin() + 24);
        return r;
    }
    if (cmd == kCtTrace) {
        if (q.size() < 68 || be32At(q, 16) != 1 || be16At(q, 32) != 2 || be16At(q, 34) != 8 ||
            be32At(q, 64) != 20 || wwnAt(q, 24) != fr.lpwwn)
            return fsRjt(q, kCtRjtLogical, kCtExplNone);
        const Wwn target = wwnAt(q, 36);
        if (!rportByWwn(f, target))
            return fsRjt(q, kCtRjtUnable, kCtExplPnNotReg);
        // The summary words (reason at 16, hops at 24, the target at 28)
        // and the path block: reason at 40, entry count at 44, then one
        // 36-byte entry per switch (its name, and three words at 8, 20, 32).
        std::vector<uint8_t> r = ctAnswer(q, kFsAcc, 48 + 36);
        putBe32(r, 16, 0); // reason: completed
        if (!garble)
            std::copy(q.begin() + 44, q.begin() + 48, r.begin() + 20);
        putBe32(r, 24, 1); // one hop
        std::copy(target.bytes.begin(), target.bytes.end(), r.begin() + 28);
        putBe32(r, 40, 0);
        putBe32(r, 44, 1);
        const uint8_t fabricSwitch[8] = {0x10, 0x00, 0x00, 0x05, 0x33, 0x00, 0x00, 0x01};
        std::copy(fabricSwitch, fabricSwitch + 8, r.begin() + 48);
        putBe32(r, 48 + 8, f.portId >> 16);          // domain
        putBe32(r, 48 + 20, (f.portId >> 8) & 0xFF); // ingress port
        putBe32(r, 48 + 32, (rportByWwn(f, target)->portId >> 8) & 0xFF); // egress port
        return r;
    }
    return fsRjt(q, kCtRjtUnsupported, kCtExplNone);
}

bool lengthsFit(const Lengths &l) {
    if (l.network || l.requestSize != pt::kFixed || l.payloadLen < pt::kFixed)
        return false;
    return l.payloadLen - pt::kFixed == l.payload.u32(pt::kRspLen);
}

// Finds the sending logical port (the function itself or one of its
// logical ports) and its address.
bool sender(const Function &f, const Wwn &w, uint32_t *pid) {
    if (w == f.pwwn) {
        *pid = f.portId;
        return true;
    }
    for (const LogicalPort &lp : f.lports)
        if (lp.pwwn == w) {
            *pid = lp.portId;
            return true;
        }
    return false;
}

std::string hex6(uint32_t v) {
    char t[8];
    std::snprintf(t, sizeof t, "%06X", v & 0xFFFFFF);
    return t;
}

uint32_t passThrough(Request &rq) {
    Payload &p = rq.payload;
    Function &f = *rq.function;
    const uint32_t word1 = p.u32(pt::kWord1), reqLen = p.u32(pt::kReqLen), room = p.u32(pt::kRspLen);
    p.setU32(pt::kRspLen, 0);
    Frame fr;
    fr.els = word1 == pt::kWordEls;
    fr.did = id24(p, pt::kHdr + fh::kDid);
    fr.sid = id24(p, pt::kHdr + fh::kSid);
    fr.lpwwn = p.wwn(pt::kLpwwn);
    fr.dpwwn = p.wwn(pt::kDpwwn);
    fr.dpwwnValid = p.u32(pt::kDpwwnValid) != 0;
    rq.summary = std::string(fr.els ? "ELS" : "CT") + " d_id=" + hex6(fr.did) + " s_id=" + hex6(fr.sid) +
                 " len=" + std::to_string(reqLen) + " room=" + std::to_string(room) + " vf=" +
                 std::to_string(p.u16(pt::kVf));

    if ((word1 != pt::kWordCt && word1 != pt::kWordEls) || p.u32(pt::kWord2) != 0 || p.u32(pt::kWord3) != 8 ||
        reqLen > pt::kReqMax || reqLen == 0 || fr.dpwwnValid != !fr.dpwwn.isZero())
        return kStatusInvalid;
    uint32_t ownId = 0;
    if (!sender(f, fr.lpwwn, &ownId))
        return kStatusLportNotFound;
    if (ownId == 0)
        return kStatusPortOffline;
    const uint8_t rctl = p.u8(pt::kHdr + fh::kRctl), type = p.u8(pt::kHdr + fh::kType);
    const bool headerOk = fr.sid == ownId && p.u8(pt::kHdr + fh::kCsctl) == 0 && id24(p, pt::kHdr + fh::kFctl) == 0x290000 &&
                          p.u16(pt::kHdr + fh::kRxid) == 0xFFFF &&
                          (fr.els ? (rctl == 0x22 && type == 0x01) : (rctl == 0x02 && type == 0x20));
    if (!headerOk)
        return kStatusBadHeader;
    fr.req.resize(reqLen);
    p.bytes(pt::kReq, fr.req.data(), reqLen);

    const uint32_t cmd = fr.els ? fr.req[0] : be16At(fr.req, 8);
    auto match = [&](const Fault &flt) { return codeMatches(flt, cmd); };
    std::vector<uint8_t> answer;
    const bool empty = takeFault(rq.host, "fabric-empty", match).has_value();
    const bool garble = !empty && takeFault(rq.host, "fabric-garbled", match).has_value();
    std::optional<Fault> reject;
    if (!empty && !garble)
        reject = takeFault(rq.host, fr.els ? "els-reject" : "ct-reject", match);

    if (empty) {
        // nothing comes back
    } else if (fr.els) {
        if (reject)
            answer = lsRjt(uint8_t(reject->value >> 8), uint8_t(reject->value));
        else if (garble)
            answer = {0x7F, 0, 0, 0};
        else if (fr.did == kFabricCtlr)
            answer = cmd == kLinkBeacon ? linkBeacon(fr) : lsRjt(kRjtUnsupported, kExplNone);
        else if (fr.dpwwnValid && !rportByWwn(f, fr.dpwwn))
            return kStatusRportNotFound;
        else if (const RemotePort *rp = rportById(f, fr.did); rp && fr.dpwwnValid && fr.dpwwn != rp->pwwn)
            return kStatusRportNotFound; // the address and the name point at different ports
        else
            answer = elsToRemote(fr, rp);
    } else {
        const uint8_t gsType = fr.req.size() >= 16 ? fr.req[4] : 0, gsSub = fr.req.size() >= 16 ? fr.req[5] : 0;
        if (fr.req.size() < 16 || fr.req[0] != 0x01)
            answer = fsRjt(fr.req, kCtRjtLogical, kCtExplNone);
        else if (reject)
            answer = fsRjt(fr.req, uint8_t(reject->value >> 8), uint8_t(reject->value));
        else if (fr.did == kMgmtServer && gsType == 0xFA && gsSub == 0x01)
            answer = fcDiag(fr, f, uint16_t(cmd), garble);
        else if (fr.did == kDirServer && gsType == 0xFC && gsSub == 0x02)
            answer = nameServer(fr, f, uint16_t(cmd));
        else
            answer = fsRjt(fr.req, kCtRjtNoServer, kCtExplNone);
    }

    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(answer.size(), room));
    if (len)
        p.setBytes(pt::kRsp, answer.data(), len);
    uint32_t reported = len;
    if (auto over = takeFault(rq.host, "fabric-overlong", match))
        reported = room + static_cast<uint32_t>(over->value);
    p.setU32(pt::kRspLen, reported);
    rq.summary += " answer=" + std::to_string(answer.size());
    return 0;
}

[[maybe_unused]] const bool kinds = [] {
    for (const char *k : {"els-reject", "ct-reject", "fabric-empty", "fabric-garbled", "fabric-overlong"})
        registerFaultKind(k);
    return true;
}();

const CommandRegistrar reg{
    {0x0C7E1002, pt::kFixed, 0, pt::kFixed, 0, passThrough, "fc-passthru", lengthsFit},
};

} // namespace
} // namespace plat::emu
