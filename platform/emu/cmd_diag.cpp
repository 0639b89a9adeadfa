// Diagnostics answers of the emulated drivers: temperature sensors (0803),
// memory test (0805), FC loopback (0806), firmware ping (0807), port beacon
// (0809), SFP memory (080A), LED test (080B), queue test (080C), Ethernet
// loopback (1801) and SFP media (1E01). Offsets are the drivers' own,
// payload-relative; the library's records are not used here.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "command.hpp"

namespace plat::emu {
namespace {


namespace tsensor {
constexpr size_t kStatus = 8, kChip = 12, kBoard = 14, kChipValid = 16, kBoardValid = 17;
}
namespace memtest {
constexpr size_t kArg = 12, kResult = 16, kWords = 8;
}
namespace loopback {
constexpr size_t kMode = 8, kSpeed = 12, kCount = 16 /* be */, kPattern = 20 /* be */, kResult = 24;
// The reply, FC and Ethernet alike, relative to its start: good frames, the
// error's offset in the bad frame, the bad frame's number, the port's verdict.
constexpr size_t kReplyLen = 24, kGood = 8, kBadOffset = 12, kBadFrame = 16, kVerdict = 20;
} // namespace loopback
namespace fwping {
constexpr size_t kCount = 8, kPattern = 12, kResult = 16;
}
namespace beacon {
constexpr size_t kOn = 8, kLink = 12, kDuration = 16;
}
namespace sfp {
constexpr size_t kMem = 8, kMemLen = 216;
// Fields of the synthesised SFP memory when the description gives no raw
// bytes: the serial ID page, then the diagnostics page from byte 96 (its
// byte n is image byte 96 + n). The module reports internally calibrated
// diagnostics; its temperature reading is signed, in 1/256 degrees C.
constexpr size_t kId = 0, kVendor = 20, kVendorLen = 16, kPart = 40, kPartLen = 16, kRev = 56, kRevLen = 4,
                 kSerial = 68, kSerialLen = 16, kMonitoring = 92, kDiag = 96, kTemp = kDiag + 96;
constexpr uint8_t kDigitalDiagnostics = 0x40, kInternallyCalibrated = 0x20;
} // namespace sfp
namespace led {
// The frequency and the bitmap share the third word; its last byte and the
// fourth word are zero.
constexpr size_t kOperation = 8, kColorOn = 12, kFrequency = 16, kBitmap = 18, kPad = 19, kZero = 20;
constexpr uint32_t kOff = 0, kOn = 1, kBlink = 3;
} // namespace led
namespace queue {
constexpr size_t kZero = 8, kQueue = 12, kResult = 16;
constexpr uint32_t kAllQueues = 4;
}
namespace ethlb {
constexpr size_t kMode = 8, kCount = 12, kPattern = 16, kResult = 20;
} // namespace ethlb
namespace media {
constexpr size_t kMedia = 8;
}

std::string fmt(const char *f, unsigned a, unsigned b, unsigned c = 0, unsigned d = 0) {
    char text[128];
    std::snprintf(text, sizeof text, f, a, b, c, d);
    return text;
}

// A slow test step ("diag-delay", value in ms): the host stays usable for
// the other ports meanwhile.
void slowStep(Request &rq) {
    auto match = [&](const Fault &f) { return f.code == 0 || f.code == rq.code; };
    if (auto d = takeFault(rq.host, "diag-delay", match)) {
        rq.lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(d->value));
        rq.lock.lock();
    }
}

// The loopback reply at result. Every frame comes back good, unless the
// port fails its loopback ("loopback-bad-frame"): then the port's verdict
// (status) and the bad frame (value: number << 32 | offset) come back with
// all but one frame good.
void loopbackReply(Request &rq, size_t result, uint32_t count) {
    auto fault = takeFault(rq.host, "loopback-bad-frame", [&](const Fault &f) { return f.code == rq.code; });
    Payload &p = rq.payload;
    p.fill(result, loopback::kReplyLen);
    if (!fault) {
        p.setU32(result + loopback::kGood, count);
        return;
    }
    p.setU32(result + loopback::kGood, count ? count - 1 : 0);
    p.setU32(result + loopback::kBadOffset, static_cast<uint32_t>(fault->value));
    p.setU32(result + loopback::kBadFrame, static_cast<uint32_t>(fault->value >> 32));
    p.setU8(result + loopback::kVerdict, static_cast<uint8_t>(fault->status));
}

uint32_t tsensorQuery(Request &rq) {
    const Thermal &t = rq.adapter->thermal;
    Payload &p = rq.payload;
    p.fill(8, p.size() - 8);
    p.setU32(tsensor::kStatus, t.status);
    p.setU16(tsensor::kChip, t.chip);
    p.setU16(tsensor::kBoard, static_cast<uint16_t>(static_cast<int16_t>(t.board)));
    p.setU8(tsensor::kChipValid, t.chipValid ? 1 : 0);
    p.setU8(tsensor::kBoardValid, t.boardValid ? 1 : 0);
    rq.summary = fmt("chip=%u board=0x%04x", t.chip, static_cast<uint16_t>(t.board));
    return 0;
}

uint32_t memoryTest(Request &rq) {
    Payload &p = rq.payload;
    const uint32_t arg = p.u32(memtest::kArg);
    slowStep(rq);
    // A memory fault ("memtest-error"): the status, and the failing address
    // and values, with the pattern code (value) in the low byte of word 8.
    if (auto fault = takeFault(rq.host, "memtest-error", nullptr)) {
        const uint32_t words[memtest::kWords] = {1, 0x1000, 0xA5A5A5A5, 0xA5A5A4A5, 3, 0, 0x1004,
                                                 static_cast<uint32_t>(fault->value)};
        for (size_t i = 0; i < memtest::kWords; ++i)
            p.setU32(memtest::kResult + 4 * i, words[i]);
        rq.summary = fmt("arg=%u", arg, 0);
        return fault->status;
    }
    // Word i of the result reads arg + i, so a reader sees both where the
    // argument went and which words it copied.
    for (size_t i = 0; i < memtest::kWords; ++i)
        p.setU32(memtest::kResult + 4 * i, arg + static_cast<uint32_t>(i));
    rq.summary = fmt("arg=%u", arg, 0);
    return 0;
}

uint32_t fcLoopback(Request &rq) {
    Payload &p = rq.payload;
    const uint32_t mode = p.u32(loopback::kMode), speed = p.u32(loopback::kSpeed);
    const uint32_t count = p.be32(loopback::kCount), pattern = p.be32(loopback::kPattern);
    rq.summary = fmt("mode=%u speed=%u count=%u pattern=0x%08x", mode, speed, count, pattern);
    if (mode == 1 && rq.ioc->portMode != 1)
        return kStatusHbaModeOnly;
    if (speed > 16)
        return kStatusInvalid;
    slowStep(rq);
    loopbackReply(rq, loopback::kResult, count);
    return 0;
}

uint32_t firmwarePing(Request &rq) {
    Payload &p = rq.payload;
    const uint32_t count = p.u32(fwping::kCount), pattern = p.u32(fwping::kPattern);
    p.setU32(fwping::kResult, count);
    p.setU32(fwping::kResult + 4, pattern);
    p.setU32(fwping::kResult + 8, 0);
    p.setU32(fwping::kResult + 12, 0);
    rq.summary = fmt("count=%u pattern=0x%08x", count, pattern);
    return 0;
}

uint32_t portBeacon(Request &rq) {
    Payload &p = rq.payload;
    const uint32_t on = p.u32(beacon::kOn), link = p.u32(beacon::kLink), duration = p.u32(beacon::kDuration);
    Function &f = *rq.function;
    f.beacon = on != 0;
    // The end-to-end flag rides along with switching on; switching off ends both.
    f.linkBeacon = on != 0 && link != 0;
    rq.summary = fmt("on=%u link=%u duration=%u", on, link, duration);
    return 0;
}

uint32_t sfpMemory(Request &rq) {
    const Optics &o = rq.function->optics;
    Payload &p = rq.payload;
    p.fill(sfp::kMem, sfp::kMemLen);
    if (!o.present)
        return kStatusNoSfp;
    if (!o.raw.empty()) {
        p.setBytes(sfp::kMem, o.raw.data(), std::min(o.raw.size(), sfp::kMemLen));
    } else {
        p.setU8(sfp::kMem + sfp::kId, 0x03);
        p.setText(sfp::kMem + sfp::kVendor, sfp::kVendorLen + 1, o.vendor.substr(0, sfp::kVendorLen));
        p.setText(sfp::kMem + sfp::kPart, sfp::kPartLen + 1, o.partNumber.substr(0, sfp::kPartLen));
        p.setText(sfp::kMem + sfp::kRev, sfp::kRevLen + 1, o.revision.substr(0, sfp::kRevLen));
        p.setText(sfp::kMem + sfp::kSerial, sfp::kSerialLen + 1, o.serial.substr(0, sfp::kSerialLen));
        p.setU8(sfp::kMem + sfp::kMonitoring, sfp::kDigitalDiagnostics | sfp::kInternallyCalibrated);
        // The reading holds -128..127 degrees; a description beyond it reads as the limit.
        const int32_t degrees = std::clamp<int32_t>(o.temperature, -128, 127);
        p.setBe16(sfp::kMem + sfp::kTemp, static_cast<uint16_t>(degrees * 256));
    }
    rq.summary = "vendor=" + o.vendor;
    return 0;
}

// Off and on carry no frequency; only blinking does. A request the table
// does not allow is refused, so a library that lays the words out otherwise
// is caught here.
uint32_t ledTest(Request &rq) {
    Payload &p = rq.payload;
    const uint32_t operation = p.u32(led::kOperation), colorOn = p.u32(led::kColorOn);
    const uint32_t frequency = p.u16(led::kFrequency), bitmap = p.u8(led::kBitmap);
    rq.summary = fmt("operation=%u colorOn=%u frequency=%u ledBitmap=%u", operation, colorOn, frequency, bitmap);
    const bool known = operation == led::kOff || operation == led::kOn || operation == led::kBlink;
    if (!known || colorOn > 1 || (operation == led::kOff && colorOn != 0) ||
        (operation != led::kBlink && frequency != 0) || p.u8(led::kPad) != 0 || p.u32(led::kZero) != 0)
        return kStatusInvalid;
    slowStep(rq);
    return 0;
}

uint32_t queueTest(Request &rq) {
    Payload &p = rq.payload;
    const uint32_t zero = p.u32(queue::kZero), q = p.u32(queue::kQueue);
    rq.summary = fmt("word8=%u queue=%u", zero, q);
    if (zero != 0 || q > queue::kAllQueues)
        return kStatusInvalid;
    p.setU32(queue::kResult, 0);
    p.setU32(queue::kResult + 4, q);
    return 0;
}

uint32_t ethLoopback(Request &rq) {
    Payload &p = rq.payload;
    const uint32_t mode = p.u32(ethlb::kMode), count = p.u32(ethlb::kCount), pattern = p.u32(ethlb::kPattern);
    rq.summary = fmt("mode=%u count=%u pattern=0x%08x", mode, count, pattern);
    if (mode != 4 && mode != 8)
        return kStatusNotSupported;
    loopbackReply(rq, ethlb::kResult, count);
    return 0;
}

uint32_t sfpMedia(Request &rq) {
    const Optics &o = rq.function->optics;
    if (!o.present)
        return kStatusNoSfp;
    rq.payload.setU32(media::kMedia, o.media);
    rq.summary = fmt("media=%u", o.media, 0);
    return 0;
}

[[maybe_unused]] const bool kinds = [] {
    for (const char *k : {"diag-delay", "memtest-error", "loopback-bad-frame"})
        registerFaultKind(k);
    return true;
}();

const CommandRegistrar reg{
    {0x0C7E0803, 24, 24, 24, 0, tsensorQuery, "diag-tsensor", nullptr},
    {0x0C7E0805, 56, 56, 56, 0, memoryTest, "diag-memtest", nullptr},
    {0x0C7E0806, 48, 48, 48, 0, fcLoopback, "diag-loopback", nullptr},
    {0x0C7E0807, 32, 32, 32, 0, firmwarePing, "diag-fwping", nullptr},
    {0x0C7E0809, 20, 20, 20, 0, portBeacon, "diag-beacon", nullptr},
    {0x0C7E080A, 224, 224, 224, 0, sfpMemory, "diag-sfp", nullptr},
    {0x0C7E080B, 24, 24, 24, 0, ledTest, "diag-ledtest", nullptr},
    {0x0C7E080C, 24, 0, 24, 0, queueTest, "diag-queuetest", nullptr},
    {0x0C7E1801, 0, 44, 44, 0, ethLoopback, "diag-eth-loopback", nullptr},
    {0x0C7E1E01, 12, 12, 12, 0, sfpMedia, "sfp-media", nullptr},
};

} // namespace
} // namespace plat::emu
