// Bounds-checked payload access. The wire is little-endian unless a field is
// specified big-endian (SCSI and FC frame fields), so both are offered.
#include <cstring>

#include "command.hpp"

namespace plat::emu {

// The length is compared with the room left, because off + n could wrap for a huge n and pass. The
// first test keeps that subtraction from going below zero. With 16 bytes, offset 12 allows n = 4
// and throws for 5, while offset 16 with n = 0 passes.
void Payload::check(size_t off, size_t n) const {
    if (off > size_ || n > size_ - off)
        throw PayloadRange("payload offset " + std::to_string(off) + "+" + std::to_string(n) +
                           " outside " + std::to_string(size_) + " bytes");
}

namespace {
// Shifting bytes in from the highest address down gives the same value on any host and needs no
// alignment: 34 12 becomes 0x12, then 0x1234. n must not exceed 8, or the first bytes shift out.
uint64_t readLe(const uint8_t *p, size_t n) {
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}
uint64_t readBe(const uint8_t *p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}
void writeLe(uint8_t *p, size_t n, uint64_t v) {
    for (size_t i = 0; i < n; ++i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}
void writeBe(uint8_t *p, size_t n, uint64_t v) {
    // The low byte goes last: 0x1234 with n = 2 puts 34 in p[1], then 12 in p[0].
    for (size_t i = n; i-- > 0; v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}
} // namespace

uint8_t Payload::u8(size_t off) const { check(off, 1); return data_[off]; }
uint16_t Payload::u16(size_t off) const { check(off, 2); return static_cast<uint16_t>(readLe(data_ + off, 2)); }
uint32_t Payload::u32(size_t off) const { check(off, 4); return static_cast<uint32_t>(readLe(data_ + off, 4)); }
uint64_t Payload::u64(size_t off) const { check(off, 8); return readLe(data_ + off, 8); }
uint16_t Payload::be16(size_t off) const { check(off, 2); return static_cast<uint16_t>(readBe(data_ + off, 2)); }
uint32_t Payload::be32(size_t off) const { check(off, 4); return static_cast<uint32_t>(readBe(data_ + off, 4)); }
uint64_t Payload::be64(size_t off) const { check(off, 8); return readBe(data_ + off, 8); }
// The check comes before the store, so a setter that throws leaves the payload unchanged.
void Payload::setU8(size_t off, uint8_t v) { check(off, 1); data_[off] = v; }
void Payload::setU16(size_t off, uint16_t v) { check(off, 2); writeLe(data_ + off, 2, v); }
void Payload::setU32(size_t off, uint32_t v) { check(off, 4); writeLe(data_ + off, 4, v); }
void Payload::setU64(size_t off, uint64_t v) { check(off, 8); writeLe(data_ + off, 8, v); }
void Payload::setBe16(size_t off, uint16_t v) { check(off, 2); writeBe(data_ + off, 2, v); }
void Payload::setBe32(size_t off, uint32_t v) { check(off, 4); writeBe(data_ + off, 4, v); }
void Payload::setBe64(size_t off, uint64_t v) { check(off, 8); writeBe(data_ + off, 8, v); }

void Payload::bytes(size_t off, void *out, size_t n) const {
    check(off, n);
    // memcpy needs valid pointers even for zero bytes, so an empty copy skips it.
    if (n)
        std::memcpy(out, data_ + off, n);
}

void Payload::setBytes(size_t off, const void *in, size_t n) {
    check(off, n);
    // memmove allows the source to overlap the target, as when data moves within the payload.
    if (n)
        std::memmove(data_ + off, in, n);
}

void Payload::fill(size_t off, size_t n, uint8_t v) {
    check(off, n);
    if (n)
        std::memset(data_ + off, v, n);
}

std::string Payload::text(size_t off, size_t maxLen) const {
    // All of maxLen must fit, even when a NUL ends the text earlier.
    check(off, maxLen);
    const char *p = reinterpret_cast<const char *>(data_ + off);
    size_t n = 0;
    while (n < maxLen && p[n])
        ++n;
    return std::string(p, n);
}

void Payload::setText(size_t off, size_t width, const std::string &s) {
    check(off, width);
    if (!width)
        return;
    // Zeroing the whole field removes the tail of a longer old text and supplies the final NUL; a
    // width of 8 keeps at most 7 characters.
    std::memset(data_ + off, 0, width);
    std::memcpy(data_ + off, s.data(), std::min(s.size(), width - 1));
}

Wwn Payload::wwn(size_t off) const {
    Wwn w;
    // Copied in stored order, with no byte swapping.
    bytes(off, w.bytes.data(), w.bytes.size());
    return w;
}
void Payload::setWwn(size_t off, const Wwn &w) { setBytes(off, w.bytes.data(), w.bytes.size()); }
Mac Payload::mac(size_t off) const {
    Mac m;
    bytes(off, m.bytes.data(), m.bytes.size());
    return m;
}
void Payload::setMac(size_t off, const Mac &m) { setBytes(off, m.bytes.data(), m.bytes.size()); }

void Payload::markSecret(size_t off, size_t n) { secrets_.emplace_back(off, n); }

} // namespace plat::emu
