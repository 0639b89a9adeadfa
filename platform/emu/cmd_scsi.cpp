// SCSI pass-through (0x0C7E1001) of the emulated storage drivers: the remote
// ports marked as targets answer INQUIRY, REPORT LUNS and READ CAPACITY(10)
// and (16) from their LUNs, with a one-shot unit attention per LUN when the
// model asks for one.
//
// Offsets are this driver's own table below, payload-relative.
#include <algorithm>

#include "emu_internal.hpp"

namespace plat::emu {
namespace {

namespace scsi {
constexpr size_t kVf = 6, kLpwwn = 8, kRpwwn = 16, kLun = 24, kCdb = 32, kDataLen = 52,
                 kStatus = 59, kSenseLen = 60, kSense = 64, kSenseRoom = 256, kData = 320;
constexpr uint32_t kFixed = 328; // P without the data, and the request size word
// The control word is the library's to set; the emulator ignores it.
[[maybe_unused]] constexpr size_t kControl = 48;
} // namespace scsi

constexpr uint8_t kGood = 0x00, kCheckCondition = 0x02;
constexpr uint8_t kOpInquiry = 0x12, kOpReadCapacity = 0x25, kOpReadCapacity16 = 0x9E, kOpReportLuns = 0xA0;
constexpr uint8_t kSaReadCapacity16 = 0x10;
constexpr uint8_t kKeyNotReady = 0x02, kKeyIllegalRequest = 0x05, kKeyUnitAttention = 0x06;
constexpr uint8_t kVpdSupported = 0x00, kVpdUnitSerial = 0x80;


// The data area as the target sees it: at most `len` bytes from kData.
struct DataOut {
    Payload &p;
    uint32_t room;
    void u8(size_t off, uint8_t v) {
        if (off < room)
            p.setU8(scsi::kData + off, v);
    }
    void be32(size_t off, uint32_t v) {
        for (size_t i = 0; i < 4; ++i)
            u8(off + i, static_cast<uint8_t>(v >> (24 - 8 * i)));
    }
    void be64(size_t off, uint64_t v) {
        be32(off, static_cast<uint32_t>(v >> 32));
        be32(off + 4, static_cast<uint32_t>(v));
    }
    void text(size_t off, size_t width, const std::string &s) {
        for (size_t i = 0; i < width; ++i)
            u8(off + i, i < s.size() ? static_cast<uint8_t>(s[i]) : ' ');
    }
};

// Fixed-format sense data.
void checkCondition(Payload &p, uint32_t senseRoom, uint8_t key, uint8_t asc, uint8_t ascq) {
    p.setU8(scsi::kStatus, kCheckCondition);
    const uint32_t room = std::min<uint32_t>(senseRoom, scsi::kSenseRoom);
    uint8_t sense[18] = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
    p.setBytes(scsi::kSense, sense, sizeof sense);
    p.setU32(scsi::kSenseLen, std::min<uint32_t>(room, sizeof sense));
}

// LUN numbers from the 8-byte LUN: peripheral (00) or flat (01) addressing.
uint64_t lunNumber(const Payload &p) { return (uint64_t(p.u8(scsi::kLun) & 0x3F) << 8) | p.u8(scsi::kLun + 1); }

void putLun(DataOut &d, size_t off, uint64_t lun) {
    d.u8(off, static_cast<uint8_t>(lun < 256 ? 0 : 0x40 | ((lun >> 8) & 0x3F)));
    d.u8(off + 1, static_cast<uint8_t>(lun));
    for (size_t i = 2; i < 8; ++i)
        d.u8(off + i, 0);
}

uint32_t be32At(const Payload &p, size_t off) { return p.be32(off); }

// Vital product data: the supported pages (0x00) and the unit serial
// number (0x80); other pages are an invalid field in the CDB.
uint32_t vpdPage(Payload &p, DataOut &d, const Lun *lun, uint32_t senseRoom) {
    const uint8_t page = p.u8(scsi::kCdb + 2);
    d.u8(0, lun ? lun->deviceType : 0x7F);
    d.u8(1, page);
    if (page == kVpdSupported) {
        d.u8(3, 2);
        d.u8(4, kVpdSupported);
        d.u8(5, kVpdUnitSerial);
        return 0;
    }
    if (page != kVpdUnitSerial) {
        checkCondition(p, senseRoom, kKeyIllegalRequest, 0x24, 0x00); // INVALID FIELD IN CDB
        return 0;
    }
    const std::string serial = lun ? lun->serial : "";
    const size_t n = std::min<size_t>(serial.size(), 251);
    d.u8(3, static_cast<uint8_t>(n));
    d.text(4, n, serial);
    return 0;
}

uint32_t scsiCommand(Request &rq) {
    Payload &p = rq.payload;
    Function &f = *rq.function;
    const Wwn lp = p.wwn(scsi::kLpwwn);
    bool lportKnown = p.u16(scsi::kVf) == 0 && (lp.isZero() || lp == f.pwwn);
    for (const auto &l : f.lports)
        lportKnown = lportKnown || (l.pwwn == lp && l.vfId == p.u16(scsi::kVf));
    if (!lportKnown)
        return kStatusLportNotFound;
    RemotePort *rp = nullptr;
    for (auto &r : f.rports)
        if (r.pwwn == p.wwn(scsi::kRpwwn))
            rp = &r;
    if (rp == nullptr)
        return kStatusRportNotFound;
    if (!rp->target)
        return kStatusNoItn;

    const uint32_t dataLen = p.u32(scsi::kDataLen);
    const uint8_t op = p.u8(scsi::kCdb);
    const uint64_t number = lunNumber(p);
    Lun *lun = nullptr;
    for (auto &l : rp->luns)
        if (l.lun == number)
            lun = &l;
    rq.summary = "rport=" + rp->pwwn.text() + " lun=" + std::to_string(number) + " op=" + hex32(op);

    const uint32_t senseRoom = p.u32(scsi::kSenseLen);
    p.setU8(scsi::kStatus, kGood);
    p.setU32(scsi::kSenseLen, 0);
    if (lun != nullptr && op != kOpInquiry && (lun->unitAttention || lun->unitAttentions > 0)) {
        if (lun->unitAttention)
            lun->unitAttention = false;
        else
            --lun->unitAttentions;
        // REPORTED LUNS DATA HAS CHANGED
        checkCondition(p, senseRoom, kKeyUnitAttention, 0x3F, 0x0E);
        return 0;
    }

    // A command the LUN fails ("scsi-check-condition"; code: the operation
    // code, value: key << 16 | asc << 8 | ascq).
    if (auto f = takeFault(rq.host, "scsi-check-condition", [&](const Fault &f) { return f.code == op; })) {
        checkCondition(p, senseRoom, static_cast<uint8_t>(f->value >> 16), static_cast<uint8_t>(f->value >> 8),
                       static_cast<uint8_t>(f->value));
        return 0;
    }

    switch (op) {
    case kOpInquiry: {
        const uint32_t alloc = (uint32_t(p.u8(scsi::kCdb + 3)) << 8) | p.u8(scsi::kCdb + 4);
        DataOut d{p, std::min(dataLen, alloc)};
        if (p.u8(scsi::kCdb + 1) & 1)
            return vpdPage(p, d, lun, senseRoom);
        d.u8(0, lun ? lun->deviceType : 0x7F); // qualifier 3: no LUN here
        d.u8(2, 5);
        d.u8(3, 2);
        d.u8(4, 31);
        d.text(8, 8, lun ? lun->vendor : "");
        d.text(16, 16, lun ? lun->product : "");
        d.text(32, 4, lun ? lun->revision : "");
        return 0;
    }
    case kOpReportLuns: {
        if (rp->reportLunsFails) {
            checkCondition(p, senseRoom, kKeyNotReady, 0x04, 0x00); // LOGICAL UNIT NOT READY
            return 0;
        }
        DataOut d{p, std::min(dataLen, be32At(p, scsi::kCdb + 6))};
        const uint32_t length =
            rp->reportLunsLength ? rp->reportLunsLength : static_cast<uint32_t>(8 * rp->luns.size());
        d.be32(0, length);
        d.be32(4, 0);
        for (size_t i = 0; i < rp->luns.size(); ++i)
            putLun(d, 8 + 8 * i, rp->luns[i].lun);
        return 0;
    }
    case kOpReadCapacity:
    case kOpReadCapacity16: {
        if (lun == nullptr) {
            checkCondition(p, senseRoom, kKeyIllegalRequest, 0x25, 0x00); // LOGICAL UNIT NOT SUPPORTED
            return 0;
        }
        const uint64_t last = lun->blocks ? lun->blocks - 1 : 0;
        if (op == kOpReadCapacity) {
            DataOut d{p, dataLen};
            d.be32(0, last > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(last));
            d.be32(4, lun->blockSize);
            return 0;
        }
        if (p.u8(scsi::kCdb + 1) != kSaReadCapacity16) {
            checkCondition(p, senseRoom, kKeyIllegalRequest, 0x24, 0x00); // INVALID FIELD IN CDB
            return 0;
        }
        DataOut d{p, std::min(dataLen, be32At(p, scsi::kCdb + 10))};
        d.be64(0, last);
        d.be32(8, lun->blockSize);
        return 0;
    }
    default:
        checkCondition(p, senseRoom, kKeyIllegalRequest, 0x20, 0x00); // INVALID COMMAND OPERATION CODE
        return 0;
    }
}

// P = 328 + N with N the data length the request names; R stays 328.
bool scsiLengths(const Lengths &l) {
    return !l.network && l.requestSize == scsi::kFixed && l.payloadLen >= scsi::kFixed &&
           l.payloadLen - scsi::kFixed == l.payload.u32(scsi::kDataLen);
}

[[maybe_unused]] const bool kinds = [] {
    registerFaultKind("scsi-check-condition");
    return true;
}();

const CommandRegistrar reg{
    {0x0C7E1001, scsi::kFixed, 0, scsi::kFixed, 0, scsiCommand, "scsi-cmnd", scsiLengths},
};

} // namespace
} // namespace plat::emu
