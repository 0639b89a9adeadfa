// Driver command transport: one device I/O control request per command.
#include <cstddef>
#include <cstring>
#include <vector>

#include "kvxl_handle.h"
#include "kvxl_ioctl.h"
#include "platform/device.h"

// Carries each driver command as one device I/O control request, in a form chosen by the port
// type. kvxl_ioctl_payload copies a caller's payload behind a zeroed 32-byte prefix and hands it
// to kvxl_ioctl, which fills that prefix for FC and FCoE ports and skips it for the others. The
// results tell only whether the request completed; the command's own status stays in the payload.
static_assert(sizeof(kvx_srb_io_control_s) == KVX_SRB_HDR_LEN, "miniport header is 28 bytes");
static_assert(sizeof(kvx_ioctl_req_s) == KVX_IOCTL_HDR_LEN, "payload starts at 32");
static_assert(sizeof(kvx_ioctl_hdr_s) == 8, "command data starts at payload 8");

extern "C" {

kvx_status kvxl_ioctl(kvxl_s *h, kvx_ioctl_cmd code, void *buf, uint32_t buflen, uint32_t eth_len,
                      uint32_t req_size) {
    uint32_t returned = 0;
    int ok = 0;
    if (h != nullptr && buf != nullptr) {
        if (h->ioc_type == KVX_IOC_TYPE_FC || h->ioc_type == KVX_IOC_TYPE_FCOE) {
            if (buflen >= KVX_IOCTL_HDR_LEN) {
                // Field by field: ReturnCode is the driver's to write, and the
                // caller's buffer need not be aligned.
                uint8_t *b = (uint8_t *)buf;
                // With a 16-byte payload buflen is 48 and length is 20: the size word at 28 is
                // counted with the payload.
                const uint32_t hdrLen = KVX_SRB_HDR_LEN, timeout = 0, length = buflen - KVX_SRB_HDR_LEN;
                char sig[8] = {0};
                memcpy(sig, KVX_SRB_SIGNATURE, sizeof KVX_SRB_SIGNATURE);
                memcpy(b + offsetof(kvx_srb_io_control_s, header_length), &hdrLen, 4);
                memcpy(b + offsetof(kvx_srb_io_control_s, signature), sig, sizeof sig);
                memcpy(b + offsetof(kvx_srb_io_control_s, timeout), &timeout, 4);
                memcpy(b + offsetof(kvx_srb_io_control_s, control_code), &code, 4);
                memcpy(b + offsetof(kvx_srb_io_control_s, length), &length, 4);
                memcpy(b + offsetof(kvx_ioctl_req_s, req_size), &req_size, 4);
                ok = plat_dev_ioctl(h->dev, PLAT_IOCTL_SCSI_MINIPORT, buf, buflen, buf, buflen, &returned);
            }
        } else {
            // The network driver takes the bare payload; the header stays as it is.
            uint8_t *payload = KVX_PAYLOAD(buf);
            ok = plat_dev_ioctl(h->dev, KVX_ETH_IOCTL_CODE(code), payload, eth_len, payload, eth_len, &returned);
        }
    }
    // ok is also still 0 after a null handle, a null buffer or a storage request shorter than 32
    // bytes, so these fail without reaching a driver.
    if (!ok) {
        kvxl_set_last_error(KVX_STATUS_EIO);
        return KVX_STATUS_EIO;
    }
    return KVX_STATUS_OK;
}

kvx_status kvxl_ioctl_raw(kvxl_s *h, uint32_t ioctl_code, void *buf, uint32_t len) {
    uint32_t returned = 0;
    if (h == nullptr || !plat_dev_ioctl(h->dev, ioctl_code, buf, len, buf, len, &returned))
        return KVX_STATUS_EIO;
    return KVX_STATUS_OK;
}

kvx_status kvxl_ioctl_payload(kvxl_s *h, kvx_ioctl_cmd code, void *payload, uint32_t plen, uint32_t eth_len,
                              uint32_t req_size) {
    // One allocation must serve both driver kinds: P = 816 and E = 812 give 816 bytes of room and
    // an 848-byte buffer.
    uint32_t room = plen > eth_len ? plen : eth_len;
    std::vector<uint8_t> buf(KVX_IOCTL_HDR_LEN + room, 0);
    if (room > 0)
        memcpy(buf.data() + KVX_IOCTL_HDR_LEN, payload, room);
    kvx_status st = kvxl_ioctl(h, code, buf.data(), plen + KVX_IOCTL_HDR_LEN, eth_len, req_size);
    // After a transport failure the caller's payload still holds the request.
    if (st == KVX_STATUS_OK && room > 0)
        memcpy(payload, buf.data() + KVX_IOCTL_HDR_LEN, room);
    return st;
}

} // extern "C"
