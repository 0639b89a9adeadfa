// Diagnostics commands of modules 08, 18 and 1E. Each request is built on the
// caller's stack in the payload layouts below; a transport failure is
// returned as is, otherwise the driver's status word.
#include "kvxl_diag.h"

#include <cstddef>
#include <cstring>

#include "kvxl_handle.h"
#include "kvxl_ioctl.h"
#include "kvxl_port.h"
#include "platform/sysinfo.h"

namespace {

// Stores the most significant byte first whatever the host's byte order: 0x01020304 lies in memory
// as 01 02 03 04. On a little-endian host the returned number itself therefore reads 0x04030201
// and is fit only for a payload field, not for arithmetic.
uint32_t toBe32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    uint32_t out;
    memcpy(&out, b, sizeof out);
    return out;
}

// The header takes the first 8 bytes, and the offsets noted on the fields count from its start.
// The reserved tail brings the size to 24.
struct TsensorPayload {
    kvx_ioctl_hdr_s hdr;
    uint32_t status;     // 8
    uint16_t chip;       // 12: low 10 bits are the reading
    int16_t board;       // 14
    uint8_t chip_valid;  // 16
    uint8_t board_valid; // 17
    uint8_t rsvd[6];
};
// These checks stop the build if a field is added, resized or padded differently, since the
// replies are read straight from these offsets.
static_assert(offsetof(TsensorPayload, chip) == 12 && offsetof(TsensorPayload, board_valid) == 17, "tsensor");
static_assert(sizeof(TsensorPayload) == KVX_DIAG_TSENSOR_PLEN, "tsensor");

struct MemtestPayload {
    kvx_ioctl_hdr_s hdr;
    uint32_t rsvd8;
    uint32_t arg;        // 12
    uint32_t result[8];  // 16
    uint32_t rsvd48[2];
};
static_assert(offsetof(MemtestPayload, result) == 16 && sizeof(MemtestPayload) == KVX_DIAG_MEMTEST_PLEN, "memtest");

struct LoopbackPayload {
    kvx_ioctl_hdr_s hdr;
    uint32_t mode;       // 8
    uint32_t speed;      // 12
    uint32_t count;      // 16: big-endian
    uint32_t pattern;    // 20: big-endian
    uint8_t result[24];  // 24
};
static_assert(offsetof(LoopbackPayload, result) == 24 && sizeof(LoopbackPayload) == KVX_DIAG_LOOPBACK_PLEN, "lb");

struct FwpingPayload {
    kvx_ioctl_hdr_s hdr;
    uint32_t count;      // 8
    uint32_t pattern;    // 12
    uint32_t result[4];  // 16
};
static_assert(sizeof(FwpingPayload) == KVX_DIAG_FWPING_PLEN, "fwping");

struct BeaconPayload {
    kvx_ioctl_hdr_s hdr;
    uint32_t on;         // 8
    uint32_t link;       // 12: the end-to-end beacon flag
    uint32_t duration;   // 16
};
static_assert(sizeof(BeaconPayload) == KVX_DIAG_BEACON_PLEN, "beacon");

struct SfpPayload {
    kvx_ioctl_hdr_s hdr;
    uint8_t mem[KVX_DIAG_SFP_MEM_LEN]; // 8
};
static_assert(sizeof(SfpPayload) == KVX_DIAG_SFP_PLEN, "sfp");

struct LedPayload {
    kvx_ioctl_hdr_s hdr;
    kvx_diag_ledtest_s led; // 8
};
static_assert(sizeof(LedPayload) == KVX_DIAG_LEDTEST_PLEN, "led");

struct QueuePayload {
    kvx_ioctl_hdr_s hdr;
    uint32_t rsvd8;      // 8: 0
    uint32_t queue;      // 12
    uint8_t result[8];   // 16
};
static_assert(sizeof(QueuePayload) == KVX_DIAG_QUEUETEST_PLEN, "queue");

// There is no speed word here, so the result starts at 20, not at 24 as in the FC loopback, and
// the payload is 44 bytes.
struct EthLoopbackPayload {
    kvx_ioctl_hdr_s hdr;
    uint32_t mode;       // 8
    uint32_t count;      // 12
    uint32_t pattern;    // 16
    uint8_t result[24];  // 20
};
static_assert(offsetof(EthLoopbackPayload, result) == 20 && sizeof(EthLoopbackPayload) == KVX_DIAG_ETH_LOOPBACK_ELEN,
              "eth loopback");

struct MediaPayload {
    kvx_ioctl_hdr_s hdr;
    uint32_t media;      // 8
};
static_assert(sizeof(MediaPayload) == KVX_SFP_MEDIA_PLEN, "media");

// Clears the whole payload, reserved and result fields included, so no leftover stack bytes go out
// with a request. The instance has to be set after the clearing, and callers fill their own fields
// after this call.
template <class T> void begin(T &p, const kvxl_s *h) {
    memset(&p, 0, sizeof p);
    p.hdr.instance = h->instance;
}

// Sends a payload whose P, E and R are all its size.
template <class T> kvx_status send(kvxl_s *h, kvx_ioctl_cmd code, T &p) {
    return kvxl_ioctl_payload(h, code, &p, sizeof p, sizeof p, sizeof p);
}

// The outcome of a sent payload: the transport failure, else the driver's
// status word.
template <class T> kvx_status outcome(kvx_status sent, const T &p) {
    // The status word counts as the driver's answer only once the transport has succeeded, so the
    // transport result is tested first.
    return sent != KVX_STATUS_OK ? sent : p.hdr.status;
}

// The same, with n result bytes copied out whenever the request went
// through (the driver's status does not hold them back).
template <class T> kvx_status copyResult(kvx_status sent, const T &p, void *out, const void *result, size_t n) {
    // After a transport failure the caller's buffer keeps its old content. n must fit both the
    // buffer and the payload's result field.
    if (sent == KVX_STATUS_OK)
        memcpy(out, result, n);
    return outcome(sent, p);
}

// Port beacon states as the port attributes report them.
struct BeaconState {
    bool port = false;
    bool link = false;
};

kvx_status beaconState(kvxl_s *h, BeaconState *out) {
    kvx_port_attr_s attr;
    kvx_status st = kvxl_port_get_attr(h, &attr);
    if (st != KVX_STATUS_OK)
        return st;
    out->port = attr.beacon != 0;
    out->link = attr.link_beacon != 0;
    return KVX_STATUS_OK;
}

kvx_status sendBeacon(kvxl_s *h, uint32_t on, uint32_t link, uint32_t duration) {
    BeaconPayload p;
    begin(p, h);
    p.on = on;
    p.link = link;
    p.duration = duration;
    return outcome(send(h, KVX_CMD_DIAG_BEACON, p), p);
}

} // namespace

extern "C" {

double kvxl_diag_chip_temp(uint16_t card_type, uint32_t reading) {
    // Masking to 10 bits limits r to 1023, so r * r is at most 1046529 and cannot overflow 32
    // bits.
    const uint32_t r = reading & 0x3FF;
    // The square is formed in integer arithmetic before it is scaled.
    const double r2 = static_cast<double>(r * r);
    const double rd = static_cast<double>(r);
    // The same reading differs widely by card type: 500 gives 104.25 degrees with the first
    // formula, about 103.74 with the second and about 32.59 with the default.
    switch (card_type) {
    case KVX_CARD_TYPE_TS_A:
        return -0.00007 * r2 + 0.7981 * rd - 277.3;
    case KVX_CARD_TYPE_TS_B1:
    case KVX_CARD_TYPE_TS_B2:
        return -0.000253 * r2 + 0.965671 * rd - 315.850429;
    default:
        return 0.2196 * rd - 77.209;
    }
}

// The low seven bits are dropped and each remaining step is half a degree: 6400 gives 50 steps, or
// 25.0. Negative readings round downwards, so -64 becomes -1 step, or -0.5.
double kvxl_diag_board_temp(int16_t reading) {
    // Arithmetic shift: half-degree steps, negative readings stay negative.
    return static_cast<double>(reading >> 7) * 0.5;
}

// Needs two requests, because the reading can be converted only once the adapter attributes have
// supplied the card type. If either fails, *out is left untouched.
kvx_status kvxl_diag_tsensor_query(kvxl_s *h, kvx_diag_tsensor_s *out) {
    TsensorPayload p;
    begin(p, h);
    kvx_status st = send(h, KVX_CMD_DIAG_TSENSOR, p);
    if (st != KVX_STATUS_OK)
        return st;
    kvx_ioc_attr_s attr;
    st = kvxl_ioc_get_attr(h, &attr);
    if (st != KVX_STATUS_OK)
        return st;
    out->status = p.status;
    out->chip_valid = p.chip_valid;
    out->board_valid = p.board_valid;
    // A temperature without its valid flag is not written, so callers must test the flag before
    // using the value.
    if (p.chip_valid)
        out->chip_temp = kvxl_diag_chip_temp(attr.card_type, p.chip);
    if (p.board_valid)
        out->board_temp = kvxl_diag_board_temp(p.board);
    // The driver's status is returned after the record is filled, so a failure status can come
    // with a filled record.
    return p.hdr.status;
}

kvx_status kvxl_diag_post(void *) { return KVX_STATUS_NOT_SUPPORTED; }

kvx_status kvxl_diag_memtest(kvxl_s *h, uint32_t arg, kvx_diag_memtest_s *out) {
    MemtestPayload p;
    begin(p, h);
    p.arg = arg;
    const kvx_status sent = send(h, KVX_CMD_DIAG_MEMTEST, p);
    return copyResult(sent, p, out->result, p.result, sizeof out->result);
}

kvx_status kvxl_diag_loopbackTest(kvxl_s *h, uint32_t mode, uint32_t speed, uint32_t count, uint32_t pattern,
                                  kvx_diag_loopback_result_s *out) {
    if (mode == 0 || mode == 2 || mode == 32)
        return KVX_STATUS_NOT_SUPPORTED;
    // Only the internal loopback depends on the port mode, so the other modes skip this query.
    if (mode == KVX_DIAG_LB_MODE_INTERNAL) {
        uint32_t portMode = 0;
        kvx_status st = kvxl_ioc_get_port_mode(h, 1, &portMode);
        if (st != KVX_STATUS_OK)
            return st;
        if (portMode != 1)
            return KVX_STATUS_LOOPBACK_HBA_ONLY;
    }
    if (static_cast<int32_t>(speed) > KVX_DIAG_LB_SPEED_MAX)
        return KVX_STATUS_EINVAL;
    kvx_status st = kvxl_diag_check_trunk(h);
    if (st != KVX_STATUS_OK)
        return st;

    LoopbackPayload p;
    begin(p, h);
    p.mode = mode;
    p.speed = speed;
    // Only count and pattern are converted; mode and speed stay in host order. A count of 1 goes
    // out as bytes 00 00 00 01.
    p.count = toBe32(count);
    p.pattern = toBe32(pattern);
    st = send(h, KVX_CMD_DIAG_LOOPBACK, p);
    // The return value covers the request alone. The port's verdict is in port_result, which the
    // caller has to check separately.
    return copyResult(st, p, out, p.result, sizeof *out);
}

// Unlike the FC loopback, count and pattern are sent in host byte order.
kvx_status kvxl_diag_fwping(kvxl_s *h, uint32_t count, uint32_t pattern, kvx_diag_fwping_s *out) {
    FwpingPayload p;
    begin(p, h);
    p.count = count;
    p.pattern = pattern;
    const kvx_status sent = send(h, KVX_CMD_DIAG_FWPING, p);
    return copyResult(sent, p, out->result, p.result, sizeof out->result);
}

// Changes the port beacon only when the current state allows it: switching on needs both beacons
// off, switching off needs the port beacon on and the link beacon off.
kvx_status kvxl_diag_beacon(kvxl_s *h, uint32_t on, uint32_t duration) {
    BeaconState state;
    kvx_status st = beaconState(h, &state);
    if (st != KVX_STATUS_OK)
        return st;
    if (on) {
        // The link beacon is tested first, so its status is the one reported when both are on.
        if (state.link)
            return KVX_STATUS_LINK_BEACON_ON;
        if (state.port)
            return KVX_STATUS_PORT_BEACON_ON;
    } else {
        if (!state.port)
            return KVX_STATUS_PORT_BEACON_OFF;
        if (state.link)
            return KVX_STATUS_LINK_BEACON_ON;
    }
    return sendBeacon(h, on, 0, duration);
}

// Skips the state checks of kvxl_diag_beacon and gives the port and link flags the same value.
kvx_status kvxl_diag_beacon_set(kvxl_s *h, uint32_t on, uint32_t duration) {
    return sendBeacon(h, on, on, duration);
}

kvx_status kvxl_diag_sfp_query(kvxl_s *h, uint8_t *out) {
    SfpPayload p;
    begin(p, h);
    const kvx_status sent = send(h, KVX_CMD_DIAG_SFP, p);
    // out is a bare pointer, so the length comes from the payload: the caller must provide all 216
    // bytes.
    return copyResult(sent, p, out, p.mem, sizeof p.mem);
}

kvx_status kvxl_diag_ledtest(kvxl_s *h, const kvx_diag_ledtest_s *led) {
    LedPayload p;
    begin(p, h);
    p.led = *led;
    return outcome(send(h, KVX_CMD_DIAG_LEDTEST, p), p);
}

kvx_status kvxl_diag_queuetest(kvxl_s *h, uint32_t queue, kvx_diag_qtest_s *out) {
    if (h->ioc_type == KVX_IOC_TYPE_ETH)
        return KVX_STATUS_NOT_SUPPORTED;
    QueuePayload p;
    begin(p, h);
    p.queue = queue;
    // The middle length, E, is 0 here; the Ethernet loopback instead passes 0 for the first, P.
    const kvx_status sent = kvxl_ioctl_payload(h, KVX_CMD_DIAG_QUEUETEST, &p, sizeof p, 0, sizeof p);
    return copyResult(sent, p, out, p.result, sizeof *out);
}

kvx_status kvxl_diag_eth_loopback(kvxl_s *h, uint32_t mode, uint32_t count, uint32_t pattern,
                                  kvx_diag_eth_loopback_s *out) {
    if (mode != KVX_DIAG_ETH_LB_MODE_A && mode != KVX_DIAG_ETH_LB_MODE_B)
        return KVX_STATUS_NOT_SUPPORTED;
    plat_os_version_s os;
    memset(&os, 0, sizeof os);
    // If the version query fails, the request takes the ordinary ioctl path below.
    if (plat_get_os_version(&os) && os.major == 5) {
        kvx_status st = kvxl_diag_eth_loopback_2k3(h, mode, count, pattern, out);
        // On this path the port's verdict becomes the return value once the call succeeds, whereas
        // the ioctl path returns the driver's status and leaves the verdict in the record.
        return st == KVX_STATUS_OK ? out->port_result : st;
    }
    EthLoopbackPayload p;
    begin(p, h);
    p.mode = mode;
    p.count = count;
    p.pattern = pattern;
    const kvx_status sent = kvxl_ioctl_payload(h, KVX_CMD_DIAG_ETH_LOOPBACK, &p, 0, sizeof p, sizeof p);
    return copyResult(sent, p, out, p.result, sizeof *out);
}

kvx_status kvxl_sfp_media(kvxl_s *h, uint32_t *media) {
    MediaPayload p;
    begin(p, h);
    const kvx_status sent = send(h, KVX_CMD_SFP_MEDIA, p);
    return copyResult(sent, p, media, &p.media, sizeof *media);
}

} // extern "C"
