// The shared request buffer of the command wrappers.
#include "kvxl_request.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

namespace kvxl {

// One zeroed heap buffer serves a driver command: fields go in by payload offset, kvxl_ioctl
// carries it, and the reply is read from the same memory. Writes therefore belong before the send,
// and reads after a send that returned OK. send() gives the transport result and status() the
// driver's word at payload 0; run() and sendCopy() check them in that order. The free functions at
// the end cover commands with no data or one word, two of them handing an accepted value to a
// callback.
Request::Request(kvxl_s *h, const Cmd &cmd, uint32_t room, bool secret)
    : h_(h), cmd_(cmd), size_(0), buf_(nullptr), secret_(secret) {
    uint32_t n = cmd.P > cmd.E ? cmd.P : cmd.E;
    if (room > n)
        n = room;
    // With P 240, E 0 and no extra room this is 32 + 240 = 272 bytes.
    size_ = KVX_IOCTL_HDR_LEN + static_cast<size_t>(n);
    // calloc, not a container: a failed allocation is a status, not a throw
    // through the C interface.
    buf_ = static_cast<uint8_t *>(calloc(1, size_));
}

Request::~Request() {
    // A plain memset right before free may be optimised away as a dead store; OPENSSL_cleanse is
    // not.
    if (buf_ != nullptr && secret_)
        OPENSSL_cleanse(buf_, size_);
    free(buf_);
}

// Without a buffer the fields are dropped: the send then reports ENOMEM.
void Request::putBytes(size_t off, const void *p, size_t n) {
    if (buf_ != nullptr && n > 0)
        memcpy(payload() + off, p, n);
}

void Request::copyOut(size_t off, void *out, size_t n) const {
    if (n > 0)
        memcpy(out, buf_ + KVX_IOCTL_HDR_LEN + off, n);
}

void Request::putLe(size_t off, uint64_t v, unsigned n) {
    if (buf_ == nullptr)
        return;
    uint8_t *p = payload() + off;
    for (unsigned i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t Request::getLe(size_t off, unsigned n) const {
    const uint8_t *p = buf_ + KVX_IOCTL_HDR_LEN + off;
    uint64_t v = 0;
    // Runs from the highest byte down: bytes 34 12 give 0x12, then 0x1234.
    for (unsigned i = n; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

kvx_status Request::send() {
    if (buf_ == nullptr)
        return KVX_STATUS_ENOMEM;
    // Written last, so it replaces two bytes a caller put at instOff_; a command with its own data
    // there has to move or disable the instance before sending.
    if (withInstance_ && h_ != nullptr)
        put16(instOff_, h_->instance);
    return kvxl_ioctl(h_, cmd_.code, buf_, cmd_.P + KVX_IOCTL_HDR_LEN, cmd_.E, cmd_.R);
}

kvx_status Request::run() {
    kvx_status st = send();
    return st != KVX_STATUS_OK ? st : status();
}

kvx_status Request::sendCopy(bool always, size_t off, void *out, size_t n, const kvx_stats_desc_s **desc,
                             const kvx_stats_desc_s *d) {
    kvx_status st = send();
    if (st != KVX_STATUS_OK)
        return st;
    st = status();
    if (always || st == KVX_STATUS_OK) {
        copyOut(off, out, n);
        if (desc != nullptr)
            *desc = d;
    }
    return st;
}

kvx_status simple(kvxl_s *h, const Cmd &cmd) {
    Request rq(h, cmd);
    return rq.run();
}

kvx_status withWord(kvxl_s *h, const Cmd &cmd, uint32_t value) {
    Request rq(h, cmd);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    rq.put32(kData, value);
    return rq.run();
}

kvx_status withWordPersisted(kvxl_s *h, const Cmd &cmd, uint32_t value, kvx_status (*persist)(kvxl_s *, uint32_t)) {
    kvx_status st = withWord(h, cmd, value);
    if (st == KVX_STATUS_OK)
        persist(h, value);
    return st;
}

kvx_status simplePersisted(kvxl_s *h, const Cmd &cmd, uint32_t value, kvx_status (*persist)(kvxl_s *, uint32_t)) {
    kvx_status st = simple(h, cmd);
    if (st == KVX_STATUS_OK)
        persist(h, value);
    return st;
}

} // namespace kvxl
