// Request buffers of the logical-port, remote-port, nexus and FCP initiator
// commands. Internal to those files.
#pragma once

#include <cstring>
#include <new>
#include <vector>

#include "kvxl_handle.h"
#include "kvxl_ioctl.h"

namespace kvxl::rport {

// Payload fields are written by copy: request buffers carry no alignment
// promise beyond the byte.
inline void put16(uint8_t *p, size_t off, uint16_t v) { memcpy(p + off, &v, sizeof v); }
inline void put32(uint8_t *p, size_t off, uint32_t v) { memcpy(p + off, &v, sizeof v); }
inline void put64(uint8_t *p, size_t off, uint64_t v) { memcpy(p + off, &v, sizeof v); }
inline uint32_t get32(const uint8_t *p, size_t off) {
    uint32_t v;
    memcpy(&v, p + off, sizeof v);
    return v;
}
inline uint64_t get64(const uint8_t *p, size_t off) {
    uint64_t v;
    memcpy(&v, p + off, sizeof v);
    return v;
}

// Common payload fields of the family.
constexpr size_t kVfId = 6;
constexpr size_t kLpwwn = 8;
constexpr size_t kRpwwn = 16;
constexpr size_t kLportData = 16;
constexpr size_t kRportData = 24;

// One request: the 32-byte header and a zeroed payload of P bytes (or more
// room when the driver may write past P).
class Request {
public:
    explicit Request(uint32_t plen, uint32_t room = 0) : plen_(plen) {
        try {
            buf_.assign(KVX_IOCTL_HDR_LEN + (room > plen ? room : plen), 0);
        } catch (const std::bad_alloc &) {
            buf_.clear();
        }
    }
    bool ok() const { return !buf_.empty(); }
    uint8_t *payload() { return buf_.data() + KVX_IOCTL_HDR_LEN; }
    // Sends P + 32 bytes with the port's driver instance; R is P unless given.
    kvx_status send(kvxl_s *h, kvx_ioctl_cmd code, uint32_t eth_len = 0, uint32_t req_size = UINT32_MAX) {
        if (h != nullptr)
            put16(payload(), 4, h->instance);
        return kvxl_ioctl(h, code, buf_.data(), plen_ + KVX_IOCTL_HDR_LEN, eth_len,
                          req_size == UINT32_MAX ? plen_ : req_size);
    }
    kvx_status status() { return get32(payload(), 0); }

private:
    uint32_t plen_;
    std::vector<uint8_t> buf_;
};

} // namespace kvxl::rport
