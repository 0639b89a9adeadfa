// The request buffer every driver command wrapper builds: a zeroed payload
// of max(P, E) bytes (or more room when the driver writes past P) behind the
// 32-byte transport header, the port's driver instance, fields written and
// read by payload offset, the send, the status word and the reply copy.
// Internal to the library.
#ifndef KVXL_REQUEST_H
#define KVXL_REQUEST_H

#include <cstddef>
#include <cstdint>

#include "kvxl_handle.h"
#include "kvxl_ioctl.h"
#include "kvxl_stats.h"

namespace kvxl {

// One command: its code and the transport's payload length P, network
// driver length E and request size word R.
struct Cmd {
    kvx_ioctl_cmd code;
    uint32_t P, E, R;
};

constexpr size_t kData = 8;        // command data behind the payload header
constexpr size_t kInstanceOff = 4; // where most commands carry the instance

// True when a row's payload length P is exactly its header of `header` bytes
// followed by a reply record of `record` bytes. Rows and record structs are
// written down apart; a static_assert on this keeps them in step.
constexpr bool holdsRecord(const Cmd &cmd, size_t header, size_t record) { return cmd.P == header + record; }

class Request {
public:
    // room: payload bytes the driver may write, when more than max(P, E).
    // secret: the buffer holds a secret and is wiped before it is freed.
    Request(kvxl_s *h, const Cmd &cmd, uint32_t room = 0, bool secret = false);
    ~Request();
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    // False when the buffer could not be allocated. Fields written then are
    // dropped and the send reports ENOMEM; payload() and at() must not be used.
    bool ok() const { return buf_ != nullptr; }
    uint8_t *payload() { return buf_ + KVX_IOCTL_HDR_LEN; }
    uint8_t *at(size_t off) { return payload() + off; }

    // The instance goes to payload 4 at the send; some commands carry it
    // elsewhere, and some use offset 4 for their own data.
    void instanceAt(size_t off) { instOff_ = off; }
    void noInstance() { withInstance_ = false; }

    // Little-endian fields by payload offset.
    void put8(size_t off, uint8_t v) { putLe(off, v, 1); }
    void put16(size_t off, uint16_t v) { putLe(off, v, 2); }
    void put32(size_t off, uint32_t v) { putLe(off, v, 4); }
    void put64(size_t off, uint64_t v) { putLe(off, v, 8); }
    void putBytes(size_t off, const void *p, size_t n);
    uint8_t get8(size_t off) const { return buf_[KVX_IOCTL_HDR_LEN + off]; }
    uint32_t get32(size_t off) const { return static_cast<uint32_t>(getLe(off, 4)); }
    uint64_t get64(size_t off) const { return getLe(off, 8); }
    void copyOut(size_t off, void *out, size_t n) const;

    // 0 when the request went through, else 42 (ENOMEM without a buffer);
    // the driver's own status is status().
    kvx_status send();
    kvx_status status() const { return get32(0); }
    // The transport failure or the driver's status.
    kvx_status run();

    // Sends and copies n reply bytes from payload offset off (and hands out
    // d through desc when desc is given): whenever the request went through,
    // or only when the driver's status is 0. Result: 42 or the status.
    kvx_status copyAlways(size_t off, void *out, size_t n, const kvx_stats_desc_s **desc = nullptr,
                          const kvx_stats_desc_s *d = nullptr) {
        return sendCopy(true, off, out, n, desc, d);
    }
    kvx_status copyOnSuccess(size_t off, void *out, size_t n, const kvx_stats_desc_s **desc = nullptr,
                             const kvx_stats_desc_s *d = nullptr) {
        return sendCopy(false, off, out, n, desc, d);
    }

private:
    kvx_status sendCopy(bool always, size_t off, void *out, size_t n, const kvx_stats_desc_s **desc,
                        const kvx_stats_desc_s *d);
    void putLe(size_t off, uint64_t v, unsigned n);
    uint64_t getLe(size_t off, unsigned n) const;

    kvxl_s *h_;
    Cmd cmd_;
    size_t size_;
    uint8_t *buf_;
    bool secret_;
    bool withInstance_ = true;
    size_t instOff_ = kInstanceOff;
};

// A command without data: 42, ENOMEM or its status word.
kvx_status simple(kvxl_s *h, const Cmd &cmd);
// A command with one u32 at the start of the command data.
kvx_status withWord(kvxl_s *h, const Cmd &cmd, uint32_t value);
// The same for a setting: once the driver accepted it, it is also kept in
// the driver's registry parameters (a failed write there is not reported).
kvx_status withWordPersisted(kvxl_s *h, const Cmd &cmd, uint32_t value, kvx_status (*persist)(kvxl_s *, uint32_t));
// A command without data that switches a setting: once the driver accepted
// it, persist(h, value) keeps the new state (a failed write is not reported).
kvx_status simplePersisted(kvxl_s *h, const Cmd &cmd, uint32_t value, kvx_status (*persist)(kvxl_s *, uint32_t));

// The logical-port, remote-port and nexus commands address their port by
// fabric id and WWNs; the reply follows the address.
namespace rport {
constexpr size_t kVfId = 6;
constexpr size_t kLpwwn = 8;
constexpr size_t kRpwwn = 16;
constexpr size_t kLportData = 16;
constexpr size_t kRportData = 24;

inline void address(Request &rq, uint16_t vf, uint64_t lpwwn) {
    rq.put16(kVfId, vf);
    rq.put64(kLpwwn, lpwwn);
}
inline void address(Request &rq, uint16_t vf, uint64_t lpwwn, uint64_t rpwwn) {
    address(rq, vf, lpwwn);
    rq.put64(kRpwwn, rpwwn);
}
} // namespace rport

} // namespace kvxl

#endif
