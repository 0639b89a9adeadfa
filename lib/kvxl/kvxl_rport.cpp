// Logical-port and remote-port commands, the fabric's logical-port list, and
// the two remote-port queries that go through the FC pass-through (the
// symbolic name from the name server and the link error status block).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kvxl_fcpt.h"
#include "kvxl_port.h"
#include "kvxl_rport.h"
#include "kvxl_request.h"

using namespace kvxl;
using namespace kvxl::rport;

namespace {

// Turns calls about logical and remote ports into driver requests: the address fields are filled
// in, the buffer is sent, and a fixed reply record, a statistics block or a WWN list is copied
// out. The two fabric queries work in stages instead: they first read port attributes through the
// driver to learn FC port ids, then build a frame header and payload by hand, pass them through
// fcPassthru and parse the raw answer. Driver fields are little-endian, while the fabric's
// multi-byte values are big-endian, so the two are decoded differently.
constexpr Cmd kLportGetAttr{KVX_CMD_LPORT_GET_ATTR, 240, 0, 240};
constexpr Cmd kLportGetStats{KVX_CMD_LPORT_GET_STATS, 224, 0, 224};
// 8224 is the 32 bytes ahead of the list plus 1024 WWNs of 8 bytes.
constexpr Cmd kLportGetRports{KVX_CMD_LPORT_GET_RPORTS, 8224, 0, 8224};
constexpr Cmd kLportResetStats{KVX_CMD_LPORT_RESET_STATS, 16, 0, 16};
constexpr Cmd kLportGetIostats{KVX_CMD_LPORT_GET_IOSTATS, 232, 0, 232};
// 2072 is 24 bytes ahead of the list plus 256 WWNs of 8 bytes.
constexpr Cmd kFabricGetLports{KVX_CMD_FABRIC_GET_LPORTS, 2072, 0, 2072};
constexpr Cmd kRportGetAttr{KVX_CMD_RPORT_GET_ATTR, 344, 0, 344};
constexpr Cmd kRportGetStats{KVX_CMD_RPORT_GET_STATS, 288, 0, 288};
constexpr Cmd kRportResetStats{KVX_CMD_RPORT_RESET_STATS, 24, 0, 24};
constexpr Cmd kRportGetScsiAddr{KVX_CMD_RPORT_GET_SCSI_ADDR, 40, 0, 40};
static_assert(holdsRecord(kLportGetAttr, kLportData, sizeof(kvx_lport_attr_s)), "kLportGetAttr holds its record");
static_assert(holdsRecord(kRportGetAttr, kRportData, sizeof(kvx_rport_attr_s)), "kRportGetAttr holds its record");

// The physical port's own WWN and FC port id, from its attributes.
kvx_status portOwnAttr(kvxl_s *h, uint64_t *pwwn, uint32_t *pid) {
    kvx_port_attr_s attr;
    kvx_status st = kvxl_port_get_attr(h, &attr);
    if (st != KVX_STATUS_OK)
        return st;
    *pwwn = attr.pwwn;
    *pid = attr.port_id;
    return KVX_STATUS_OK;
}

// Replaces a zero WWN in place with the physical port's own; any other value passes through
// without a driver command. The callers hand in the address of their by-value parameter, so their
// own caller's variable does not change.
kvx_status resolveLport(kvxl_s *h, uint64_t *lpwwn) {
    if (*lpwwn != 0)
        return KVX_STATUS_OK;
    uint32_t pid = 0;
    return portOwnAttr(h, lpwwn, &pid);
}

// ---- FC pass-through ----------------------------------------------------

constexpr uint32_t kCtWord = 20, kElsWord = 21;

// The header arrives as raw bytes and is copied into the struct, which avoids an alignment
// assumption. On entry *rspLen is the room in rsp.
kvx_status fcPassthru(kvxl_s *h, uint16_t vf, uint64_t lpwwn, uint64_t rpwwn, uint32_t w1, const uint8_t *hdr,
                      const uint8_t *req, uint32_t reqLen, uint8_t *rsp, uint32_t *rspLen) {
    static_assert(sizeof(kvx_fc_frame_hdr_s) == 24, "frame header is 24 bytes");
    kvx_fc_frame_hdr_s fh;
    memcpy(&fh, hdr, sizeof fh);
    return kvxl_fc_passthru(h, vf, lpwwn, rpwwn, w1, 0, 8, &fh, req, reqLen, rsp, rspLen);
}

// Port ids go on the wire as the id field's three low-order bytes in memory.
void putPid(uint8_t *at, uint32_t pid) { memcpy(at, &pid, 3); }

// Builds the 24-byte FC header in wire order: R_CTL, destination id at 1, source id at 5, TYPE at
// 8. The 0x29 opens F_CTL and marks the first and last sequence of the originator with sequence
// initiative passed on, so the peer may answer. Bytes 18 and 19 are the responder exchange id,
// FFFF while none is assigned.
void frameHeader(uint8_t *hdr, uint8_t rctl, const uint8_t did[3], uint32_t sid, uint8_t type) {
    memset(hdr, 0, 24);
    hdr[0] = rctl;
    memcpy(hdr + 1, did, 3);
    putPid(hdr + 5, sid);
    hdr[8] = type;
    hdr[9] = 0x29;
    hdr[18] = 0xFF;
    hdr[19] = 0xFF;
}

// The list commands: the driver writes up to `listRoom` WWNs from payload
// `listOff` and their number at `countOff`.
kvx_status getList(kvxl_s *h, const Cmd &cmd, uint32_t extra, uint16_t vf, uint64_t lpwwn,
                   bool withLpwwn, size_t ptrOff, size_t countOff, size_t listOff, uint32_t listRoom,
                   uint64_t *wwns, uint32_t *count) {
    if (count == nullptr)
        return KVX_STATUS_EINVAL;
    // Saved first because *count is both the caller's room and, later, the result.
    const uint32_t callerRoom = *count;
    // The driver writes no more than its list area holds, so the buffer need
    // not grow with a larger room.
    Request rq(h, cmd, cmd.P + extra + 8u * std::min(callerRoom, listRoom));
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    rq.put16(kVfId, vf);
    if (withLpwwn)
        rq.put64(kLpwwn, lpwwn);
    // The list area's address inside this buffer is handed to the driver, so the buffer has to
    // exist by now and stay alive through the send. A ptrOff of 0 means the command has no such
    // field.
    if (ptrOff != 0)
        rq.put64(ptrOff, (uint64_t)(uintptr_t)rq.at(listOff));
    rq.put32(countOff, callerRoom);
    kvx_status st = rq.send();
    if (st != KVX_STATUS_OK)
        return st;
    // The driver's count is not trusted beyond the list area or the caller's
    // array.
    uint32_t n = std::min({rq.get32(countOff), listRoom, callerRoom});
    // With room for 2000 remote ports and a driver count of 1500, n is 1024. A null wwns copies
    // nothing and reports a count of 0.
    if (n > 0 && wwns != nullptr)
        rq.copyOut(listOff, wwns, 8u * n);
    *count = wwns != nullptr ? n : 0;
    // List and count are stored before the driver's status is looked at, so they are set even when
    // it is an error. The earlier returns leave *count as the caller passed it.
    return rq.status();
}

} // namespace

extern "C" {

// Replies are copied over these structs as whole blocks, so each offset has to match the driver's
// layout. The size checks alone would miss two fields of equal size being swapped.
static_assert(sizeof(kvx_lport_attr_s) == 224, "logical port attributes are 224 bytes");
static_assert(offsetof(kvx_lport_attr_s, sym_name) == 24, "");
static_assert(offsetof(kvx_lport_attr_s, roles) == 152, "");
static_assert(offsetof(kvx_lport_attr_s, port_type) == 184, "");
static_assert(offsetof(kvx_lport_attr_s, fabric_name) == 192, "");
static_assert(offsetof(kvx_lport_attr_s, fabric_ip) == 200, "");
static_assert(offsetof(kvx_lport_attr_s, fabric_mac) == 216, "");
static_assert(sizeof(kvx_rport_attr_s) == 320, "remote port attributes are 320 bytes");
static_assert(offsetof(kvx_rport_attr_s, pid) == 20, "");
static_assert(offsetof(kvx_rport_attr_s, state) == 28, "");
static_assert(offsetof(kvx_rport_attr_s, sym_name) == 40, "");
static_assert(offsetof(kvx_rport_attr_s, scsi_function) == 296, "");
static_assert(offsetof(kvx_rport_attr_s, qos_priority) == 300, "");
static_assert(offsetof(kvx_rport_attr_s, qos_flow_id) == 304, "");
static_assert(offsetof(kvx_rport_attr_s, curr_speed) == 308, "");
static_assert(offsetof(kvx_rport_attr_s, trl_enforced) == 312, "");

// attr is filled whenever the request went through, even with a driver error; after a transport
// failure it is untouched. Check the result before using it.
kvx_status kvxl_lport_get_attr(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, kvx_lport_attr_s *attr) {
    Request rq(h, kLportGetAttr);
    address(rq, vf_id, lpwwn);
    return rq.copyAlways(kLportData, attr, sizeof *attr);
}

// On any failure neither stats nor *desc is written. The block is 224 - 16 = 208 bytes.
kvx_status kvxl_lport_get_stats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, const kvx_stats_desc_s **desc,
                                void *stats) {
    Request rq(h, kLportGetStats);
    address(rq, vf_id, lpwwn);
    return rq.copyOnSuccess(kLportData, stats, KVX_LPORT_STATS_LEN, desc, &kvx_lport_stats_t);
}

// Payload layout: list address at 16, count at 24, WWNs from 32.
kvx_status kvxl_lport_get_rports(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t *wwns, uint32_t *count) {
    return getList(h, kLportGetRports, 32, vf_id, lpwwn, true, 16, 24, 32, KVX_MAX_RPORTS, wwns,
                   count);
}

kvx_status kvxl_lport_reset_stats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn) {
    Request rq(h, kLportResetStats);
    address(rq, vf_id, lpwwn);
    return rq.run();
}

kvx_status kvxl_lport_get_iostats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, const kvx_stats_desc_s **desc,
                                  void *stats) {
    Request rq(h, kLportGetIostats);
    address(rq, vf_id, lpwwn);
    return rq.copyOnSuccess(kLportData, stats, KVX_ITNIM_IOSTATS_LEN, desc, &kvx_itnim_iostats_t);
}

// The fabric is addressed by VF id alone, so the WWN field stays zero; the count sits at 16 and
// the WWNs follow from 24.
kvx_status kvxl_fabric_get_lports(kvxl_s *h, uint16_t vf_id, uint64_t *wwns, uint32_t *count) {
    return getList(h, kFabricGetLports, 0, vf_id, 0, false, 0, 16, 24, KVX_MAX_LPORTS, wwns, count);
}

kvx_status kvxl_rport_get_attr(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, kvx_rport_attr_s *attr) {
    kvx_status st = resolveLport(h, &lpwwn);
    if (st != KVX_STATUS_OK)
        return st;
    Request rq(h, kRportGetAttr);
    address(rq, vf_id, lpwwn, rpwwn);
    return rq.copyAlways(kRportData, attr, sizeof *attr);
}

// Unlike the logical-port statistics, the block and *desc are handed out even when the driver
// reports an error. stats needs the full 264 bytes, since that many are copied although the
// descriptor covers fewer.
kvx_status kvxl_rport_get_stats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn,
                                const kvx_stats_desc_s **desc, void *stats) {
    kvx_status st = resolveLport(h, &lpwwn);
    if (st != KVX_STATUS_OK)
        return st;
    Request rq(h, kRportGetStats);
    address(rq, vf_id, lpwwn, rpwwn);
    return rq.copyAlways(kRportData, stats, KVX_RPORT_STATS_LEN, desc, &kvx_rport_stats_t);
}

kvx_status kvxl_rport_reset_stats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn) {
    kvx_status st = resolveLport(h, &lpwwn);
    if (st != KVX_STATUS_OK)
        return st;
    Request rq(h, kRportResetStats);
    address(rq, vf_id, lpwwn, rpwwn);
    return rq.run();
}

// The three results are consecutive words at payload 24, 28 and 32, written only on success.
kvx_status kvxl_rport_get_scsi_address(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint32_t *host,
                                       uint32_t *bus, uint32_t *target) {
    Request rq(h, kRportGetScsiAddr);
    address(rq, vf_id, lpwwn, rpwwn);
    kvx_status st = rq.run();
    if (st != KVX_STATUS_OK)
        return st;
    *host = rq.get32(kRportData);
    *bus = rq.get32(kRportData + 4);
    *target = rq.get32(kRportData + 8);
    return KVX_STATUS_OK;
}

// Asks the fabric's name server for the symbolic port name registered under rpid, using the
// logical port's own id as the frame's source. OK does not imply a name: when the answer holds
// none, out is left as it was, so a caller that prints it should set out[0] to 0 first.
kvx_status kvxl_get_rport_symname(kvxl_s *h, uint16_t vf_id, uint32_t rpid, uint64_t lpwwn, uint64_t rpwwn,
                                  char *out) {
    kvx_lport_attr_s lp;
    kvx_status st = kvxl_lport_get_attr(h, vf_id, lpwwn, &lp);
    if (st != KVX_STATUS_OK)
        return st;
    // Without an address there is no source id to put in the frame.
    if (lp.pid == 0)
        return KVX_STATUS_PORT_OFFLINE;
    // A point-to-point link has no switch and so no name server to ask.
    if (lp.port_type == KVX_LPORT_TYPE_P2P)
        return KVX_STATUS_NO_SWITCHED_FABRIC;

    // FFFFFC is the well-known address of the directory service. The request sent to it is a
    // 16-byte CT header followed by one reserved byte and the three id bytes, which is why rpid
    // goes in at 17.
    static const uint8_t kDirectoryServer[3] = {0xFF, 0xFF, 0xFC};
    uint8_t hdr[24];
    frameHeader(hdr, 0x02, kDirectoryServer, lp.pid, 0x20);
    uint8_t req[20] = {0};
    req[0] = 0x01;  // CT revision
    req[4] = 0xFC;  // directory service
    req[5] = 0x02;  // name server
    req[8] = 0x01;  // GSPN_ID
    req[9] = 0x18;
    putPid(req + 17, rpid);

    uint8_t rsp[512] = {0};
    uint32_t rspLen = sizeof rsp;
    st = fcPassthru(h, 0, lpwwn, rpwwn, kCtWord, hdr, req, sizeof req, rsp, &rspLen);
    if (st != KVX_STATUS_OK)
        return st;
    // Keeps the parsing below inside rsp even if a larger length is reported.
    rspLen = std::min<uint32_t>(rspLen, sizeof rsp);
    if (rspLen == 0)
        return KVX_STATUS_OK;
    // Bytes 8 and 9 hold the CT response code, 0x8002 for an accept; a reply shorter than 10 bytes
    // does not reach them.
    if (rspLen < 10 || rsp[8] != 0x80 || rsp[9] != 0x02)
        return KVX_STATUS_FABRIC_RJT;
    // Byte 16 is the name's length and the text starts at 17, so up to 17 bytes carry no text.
    if (rspLen <= 17)
        return KVX_STATUS_OK;
    // The name length is the fabric's word: bounded by what came back and
    // by the caller's 256 bytes with the terminator.
    uint32_t n = std::min<uint32_t>({rsp[16], rspLen - 17, 255});
    // A length byte of 40 in a 30-byte reply gives n = 13, the text that really arrived.
    if (n == 0)
        return KVX_STATUS_OK;
    memcpy(out, rsp + 17, n);
    // n is at most 255, so the terminator lands within the caller's 256 bytes.
    out[n] = '\0';
    return KVX_STATUS_OK;
}

// Sends an RLS request from the physical port to the remote port and unpacks the six counters of
// the accept. Both port ids are looked up first, because the frame needs a source and a
// destination; stats and *desc are written only on success.
kvx_status kvxl_rport_get_remote_link_error_status(kvxl_s *h, uint64_t lpwwn, uint64_t rpwwn,
                                                   const kvx_stats_desc_s **desc, uint32_t *stats) {
    uint64_t ownPwwn = 0;
    uint32_t ownPid = 0;
    kvx_status st = portOwnAttr(h, &ownPwwn, &ownPid);
    if (st != KVX_STATUS_OK)
        return st;
    if (ownPid == 0)
        return KVX_STATUS_PORT_OFFLINE;
    kvx_rport_attr_s rp;
    st = kvxl_rport_get_attr(h, 0, lpwwn, rpwwn, &rp);
    if (st != KVX_STATUS_OK)
        return st;
    if (rp.pid == 0)
        return KVX_STATUS_RPORT_OFFLINE;

    // The same three in-memory bytes putPid takes, so both ids reach the header in one form.
    uint8_t did[3];
    memcpy(did, &rp.pid, 3);
    uint8_t hdr[24];
    frameHeader(hdr, 0x22, did, ownPid, 0x01);
    uint8_t req[36] = {0};
    req[0] = 0x0F;  // RLS
    // A short accept leaves the missing counters at 0.
    uint8_t rsp[28] = {0};
    uint32_t rspLen = sizeof rsp;
    st = fcPassthru(h, 0, lpwwn, rpwwn, kElsWord, hdr, req, sizeof req, rsp, &rspLen);
    if (st != KVX_STATUS_OK)
        return st;
    // An accept starts with the bytes 02 00 00 00, which a little-endian host reads as 2. If
    // nothing was written to rsp this is 0 and the call fails.
    uint32_t command = 0;
    memcpy(&command, rsp, sizeof command);
    if (command != 2) // not an accept
        return KVX_STATUS_FAILED;
    // The counters are big-endian words after the 4-byte command, filling bytes 4 to 27 of rsp: 00
    // 00 01 02 becomes 258.
    for (unsigned i = 0; i < KVX_RPORT_LINK_STATS_WORDS; ++i) {
        const uint8_t *b = rsp + 4 + 4 * i;
        stats[i] = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    }
    *desc = &kvx_rport_remote_link_stats_t;
    return KVX_STATUS_OK;
}

} // extern "C"
