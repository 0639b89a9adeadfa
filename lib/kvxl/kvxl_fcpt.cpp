// FC ELS and CT pass-through and the fabric diagnostics built on it.
// Every answer comes from outside (a switch, a remote port): lengths are
// bounded by the room we gave, and a field is read only when the answer
// reaches it.
#include "kvxl_fcpt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvxl_diag.h"
#include "kvxl_handle.h"
#include "kvxl_ioctl.h"
#include "kvxl_request.h"
#include "kvxl_port.h"
#include "kvxl_rport.h"

extern "C" {
// Sends single ELS or CT frames through the driver, turns the answers into status codes, and maps
// reject and trace codes to texts. kvxl_fc_passthru is the one route to the driver: link beacon
// and echo build ELS payloads and call it directly, while ping and trace route build CT payloads
// and go through fabricDiag, which also checks the accept and its tag. Before sending, each
// diagnostic fetches the port id it sends from and stops if that id is 0. Addresses stay in wire
// order throughout, in these constants as in the headers.
const uint8_t kvx_fc_fabric_ctlr[3] = {0xFF, 0xFF, 0xFD};
const uint8_t kvx_fc_mgmt_server[3] = {0xFF, 0xFF, 0xFA};
const uint8_t kvx_fc_dir_server[3] = {0xFF, 0xFF, 0xFC};
}

namespace {

// Shifting gives big-endian bytes whatever the host order: 0x0401 becomes 04 01.
void putBe16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void putBe32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Three wire-order address bytes of an FC port id field.
const uint8_t *idBytes(const uint32_t &field) { return reinterpret_cast<const uint8_t *>(&field); }

// Clears and fills only the 16 header bytes at p, so the caller must set or zero the rest of its
// payload itself.
void ctHeader(uint8_t *p, uint8_t gsType, uint8_t gsSubtype, uint16_t cmd) {
    memset(p, 0, sizeof(kvx_ct_hdr_s));
    p[0] = 0x01;
    p[4] = gsType;
    p[5] = gsSubtype;
    putBe16(p + 8, cmd);
}

// An accept is the big-endian code 0x8002 at bytes 8 and 9, hence the 10-byte minimum before
// either is read.
bool ctAccepted(const uint8_t *rsp, uint32_t len) { return len >= 10 && rsp[8] == 0x80 && rsp[9] == 0x02; }

// A reply that ends before off + 4 counts as having no tag; with off 16 it takes at least 20
// bytes. Both the requests and this check copy the tag in host byte order, so the two must change
// together.
bool tagAt(const uint8_t *rsp, uint32_t len, uint32_t off) {
    if (len < off + 4)
        return false;
    uint32_t tag;
    memcpy(&tag, rsp + off, sizeof tag);
    return tag == KVX_FCDIAG_VENDOR_TAG;
}

// The fabric diagnostics common part: one CT request to the management
// server (always on VF 0) whose accept must carry our tag at tagOff.
kvx_status fabricDiag(kvxl_s *h, uint64_t lpwwn, uint64_t rpwwn, const uint8_t *req, uint32_t reqLen,
                      uint32_t tagOff, uint8_t *rsp, uint32_t *rspLen, uint32_t lportPid) {
    kvx_fc_frame_hdr_s hdr;
    kvxl_fc_hdr_init(&hdr, KVX_FC_RCTL_CT_REQ, kvx_fc_mgmt_server, idBytes(lportPid), KVX_FC_TYPE_CT);
    kvx_status st = kvxl_fc_passthru(h, 0, lpwwn, rpwwn, KVX_FCPT_WORD1_CT, KVX_FCPT_WORD2, KVX_FCPT_WORD3, &hdr,
                                     req, reqLen, rsp, rspLen);
    if (st != KVX_STATUS_OK)
        return st;
    // An empty answer skips both checks below and still returns OK, so a caller has to look at
    // *rspLen before it reads rsp.
    if (*rspLen == 0)
        return KVX_STATUS_OK;
    if (!ctAccepted(rsp, *rspLen))
        return KVX_STATUS_FABRIC_RJT;
    if (!tagAt(rsp, *rspLen, tagOff))
        return KVX_STATUS_EPROTOCOL;
    return KVX_STATUS_OK;
}

// Fetches the logical port's id, which the frames need as their source address. An id of 0 is
// taken as offline, and *pid is written only on success.
kvx_status lportPid(kvxl_s *h, uint16_t vf, uint64_t lpwwn, uint32_t *pid) {
    kvx_lport_attr_s la;
    memset(&la, 0, sizeof la);
    kvx_status st = kvxl_lport_get_attr(h, vf, lpwwn, &la);
    if (st != KVX_STATUS_OK)
        return st;
    if (la.pid == 0)
        return KVX_STATUS_PORT_OFFLINE;
    *pid = la.pid;
    return KVX_STATUS_OK;
}

// A row for code sets with gaps; the dense sets further down are plain arrays indexed by the code.
struct Text {
    int code;
    const char *text;
};

// First match wins; nullptr leaves the choice of a fallback text to the caller.
const char *lookup(const Text *table, size_t n, uint8_t code) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].code == code)
            return table[i].text;
    return nullptr;
}

template <size_t N> const char *lookup(const Text (&table)[N], uint8_t code) { return lookup(table, N, code); }

void put(char *buf, const char *text) { snprintf(buf, KVX_RJT_TEXT_LEN, "%s", text); }

// A code's text from its table, or "<unknown> (<code in decimal>)".
template <size_t N> void putCodeText(char *buf, const Text (&table)[N], uint8_t code, const char *unknown) {
    if (!buf)
        return;
    if (const char *t = lookup(table, code))
        put(buf, t);
    else
        snprintf(buf, KVX_RJT_TEXT_LEN, "%s (%d)", unknown, code);
}

const Text kElsReasons[] = {
    {1, "Invalid ELS command code"}, {3, "Logical error"}, {5, "Logical busy"},
    {7, "Protocol error"}, {9, "Unable to perform command request"}, {11, "Command not supported"},
};

const Text kElsExplanations[] = {
    {0, "No additional Info"},
    {1, "sparams err options"},
    {3, "sparams err initiator ctl"},
    {5, "sparams err recvr ctl"},
    {7, "sparams err rx_sz"},
    {9, "sparams err concurrent seq"},
    {11, "sparams err credit"},
    {13, "Invalid port name"},
    {14, "Invalid node fabric name"},
    {15, "Invalid common srvc params"},
    {17, "Invalid associator header"},
    {19, "Associator header requrired"},
    {21, "Invalid originator S_ID"},
    {23, "Invalid OXID/RXID combination"},
    {25, "Command already in progress"},
    {30, "Login required"},
    {31, "Invalid N_Port ID"},
    {41, "Insufficient resources"},
    {44, "Command not supported"},
    {45, "Invalid payload length"},
};

// Indexed directly by codes 0 to 10. kvxl_fctrace_reason_text repeats the 11 as its bound, so the
// two must change together.
const char *const kTraceReasons[11] = {
    "Command Completed Successfully",
    "Command not supported in the next Switch",
    "No response from the next Switch",
    "Maximum hop count reached",
    "Source Port not in Fabric",
    "Destination Port not in Fabric",
    "Devices not in Common Zone",
    "No Route between Designated ports",
    "No Additional Explanation",
    "Fabric Busy",
    "Fabric Build in progress",
};

const Text kCtReasons[] = {
    {1, "Invalid command code"},
    {2, "Invalid version level"},
    {3, "Logical error"},
    {4, "Invalid CT_IU Size"},
    {5, "Logical busy"},
    {7, "Protocol error"},
    {9, "Unable to perform command request"},
    {11, "Command not supported"},
    {13, "Server Not Available"},
    {14, "Session Could not be Established"},
    {255, "Vendor Specific"},
};

// Indexed by codes 0 to 22, under the bound 23 in kvxl_ct_rjt_expl_text.
const char *const kCtExplanations[23] = {
    "No additional explanation",
    "Port Identifier not registered",
    "Port Name not registered",
    "Node Name not registered",
    "Class of Service not registered",
    "IP Address (Node) not registered",
    "Initial Process Associator not registered",
    "FC-4 TYPEs not registered",
    "Symbolic Port Name not registered",
    "Symbolic Node Name not registered",
    "Port Type not registered",
    "IP Address (Port) not registered",
    "Fabric Port Name not registered",
    "Hard Address not registered",
    "Obsolete",
    "FC-4 Features not registered",
    "Access denied",
    "Unacceptable Port Identifier",
    "Data base empty",
    "No object registered in the specified scope",
    "Domain ID not present",
    "Port number not present",
    "No device attached",
};

} // namespace

extern "C" {

void kvxl_fc_hdr_init(kvx_fc_frame_hdr_s *hdr, uint8_t r_ctl, const uint8_t *d_id, const uint8_t *s_id,
                      uint8_t type) {
    memset(hdr, 0, sizeof *hdr);
    hdr->r_ctl = r_ctl;
    memcpy(hdr->d_id, d_id, 3);
    memcpy(hdr->s_id, s_id, 3);
    hdr->type = type;
    hdr->f_ctl[0] = 0x29;
    hdr->rx_id[0] = 0xFF;
    hdr->rx_id[1] = 0xFF;
}

// Lays out the fields, the request and the reply room in one buffer, sends it, then copies the
// reply out. Reply bytes are copied even when the driver reports an error. On the failures before
// that copy *rsp_len keeps the caller's value, so it is no reply length then.
kvx_status kvxl_fc_passthru(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t dpwwn, uint32_t word1, uint32_t word2,
                            uint32_t word3, const kvx_fc_frame_hdr_s *hdr, const void *req, uint32_t req_len,
                            void *rsp, uint32_t *rsp_len) {
    // The bound protects the fixed req array in the structure; a null req is accepted only with
    // length 0.
    if (req_len > KVX_FCPT_MAX_REQ || !rsp_len || (req_len && !req))
        return KVX_STATUS_EINVAL;
    const uint32_t room = *rsp_len;
    if (room && !rsp)
        return KVX_STATUS_EINVAL;
    // The payload length word of the request is 32 bits: keep the whole
    // buffer length representable.
    if (room > UINT32_MAX - KVX_FCPT_BUF_BASE)
        return KVX_STATUS_EINVAL;
    static_assert(KVX_FCPT_BUF_BASE == KVX_IOCTL_HDR_LEN + KVX_FCPT_REQ_SIZE, "the reply room follows the request");
    // The payload is 4184 bytes plus the room while the reply starts at 4176, so 256 bytes of room
    // give a payload of 4440 and a reply ending at 4432.
    kvxl::Request rq(h, kvxl::Cmd{KVX_CMD_FC_PASSTHRU, KVX_FCPT_REQ_SIZE + room, 0, KVX_FCPT_REQ_SIZE});
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;

    // The request is sent whole as its structure; the instance is placed at
    // the send.
    kvx_fcpt_req_s *p = reinterpret_cast<kvx_fcpt_req_s *>(rq.payload());
    p->vf_id = vf_id;
    p->lpwwn = lpwwn;
    p->dpwwn = dpwwn;
    p->word1 = word1;
    p->word2 = word2;
    p->word3 = word3;
    p->hdr = *hdr;
    p->dpwwn_valid = dpwwn != 0 ? 1 : 0;
    p->req_len = req_len;
    p->rsp_len = room;
    if (req_len)
        memcpy(p->req, req, req_len);

    if (rq.send() != KVX_STATUS_OK)
        return KVX_STATUS_EIO;
    // The driver's length is not trusted beyond the room we gave it.
    uint32_t len = p->rsp_len < room ? p->rsp_len : room;
    // len is the smaller of the two lengths: with 128 bytes of room and 200 reported, 128 are
    // copied.
    rq.copyOut(KVX_FCPT_RSP_OFF, rsp, len);
    *rsp_len = len;
    return rq.status();
}

// Checks the port's present beacon state, asks the fabric controller for the change, and sets the
// port's own beacon only after an accept. A reject or an unexpected answer therefore never reaches
// kvxl_diag_beacon_set.
kvx_status kvxl_diag_link_beacon(kvxl_s *h, uint32_t on, uint32_t param, uint8_t *rsp, uint32_t *rsp_len) {
    if (!rsp || !rsp_len || *rsp_len < KVX_LINK_BEACON_RSP_MIN)
        return KVX_STATUS_EINVAL;
    kvx_port_attr_s attr;
    memset(&attr, 0, sizeof attr);
    kvx_status st = kvxl_port_get_attr(h, &attr);
    if (st != KVX_STATUS_OK)
        return st;
    if (attr.port_id == 0)
        return KVX_STATUS_PORT_OFFLINE;
    if (on) {
        if (attr.link_beacon)
            return KVX_STATUS_LINK_BEACON_ON;
        if (attr.beacon)
            return KVX_STATUS_PORT_BEACON_ON;
    } else if (!attr.link_beacon) {
        return KVX_STATUS_LINK_BEACON_OFF;
    }

    uint8_t req[12] = {KVX_ELS_LINK_BEACON};
    // Bytes 4 to 7 carry 1 for on and 2 for off. The parameter behind them goes out in host byte
    // order and stays zero for off.
    putBe32(req + 4, on ? 1 : 2);
    if (on)
        memcpy(req + 8, &param, sizeof param);
    kvx_fc_frame_hdr_s hdr;
    kvxl_fc_hdr_init(&hdr, KVX_FC_RCTL_ELS_REQ, kvx_fc_fabric_ctlr, idBytes(attr.port_id), KVX_FC_TYPE_ELS);
    st = kvxl_fc_passthru(h, 0, attr.pwwn, 0, KVX_FCPT_WORD1_ELS, KVX_FCPT_WORD2, KVX_FCPT_WORD3, &hdr, req,
                          sizeof req, rsp, rsp_len);
    if (st != KVX_STATUS_OK)
        return st;
    if (*rsp_len == 0)
        return KVX_STATUS_FAILED;
    if (rsp[0] == KVX_ELS_LS_RJT) {
        // A reject too short to carry its codes counts as a plain reject.
        uint8_t reason = *rsp_len > 5 ? rsp[5] : 0;
        uint8_t expl = *rsp_len > 6 ? rsp[6] : 0;
        // Both codes must match: 0x19 is 25, "Command already in progress" in the explanation
        // table.
        if (reason == 0x09 && expl == 0x19)
            return KVX_STATUS_LINK_BEACON_ELSEWHERE;
        // Either code alone is enough here: 0x0B and 0x2C are 11 and 44, and both tables read
        // "Command not supported".
        if (reason == 0x0B || expl == 0x2C)
            return KVX_STATUS_LINK_BEACON_UNSUPPORTED;
        return KVX_STATUS_FCPT_LS_RJT;
    }
    if (rsp[0] == KVX_ELS_LS_ACC)
        return kvxl_diag_beacon_set(h, on, 0);
    return KVX_STATUS_EPROTOCOL;
}

kvx_status kvxl_fcdiag_fcping(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint8_t *rsp,
                              uint32_t *rsp_len) {
    uint32_t pid = 0;
    kvx_status st = lportPid(h, vf_id, lpwwn, &pid);
    if (st != KVX_STATUS_OK)
        return st;
    // Not cleared as a whole: the header covers bytes 0 to 15 and the fields below cover 16 to 35
    // without a gap. A new or moved field must keep it so, or stack bytes go out on the wire.
    uint8_t req[36];
    ctHeader(req, KVX_CT_GS_MGMT, KVX_CT_GS_MGMT_FCDIAG, KVX_CT_FCPING);
    putBe32(req + 16, 1);
    putBe16(req + 20, 2);
    putBe16(req + 22, 8);
    memcpy(req + 24, &rpwwn, 8);
    const uint32_t tag = KVX_FCDIAG_VENDOR_TAG;
    memcpy(req + 32, &tag, sizeof tag);
    return fabricDiag(h, lpwwn, rpwwn, req, sizeof req, 16, rsp, rsp_len, pid);
}

kvx_status kvxl_fcdiag_fctraceroute(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint8_t *rsp,
                                    uint32_t *rsp_len) {
    uint32_t pid = 0;
    kvx_status st = lportPid(h, vf_id, lpwwn, &pid);
    if (st != KVX_STATUS_OK)
        return st;
    uint8_t req[68];
    // Needed because bytes 48 to 63 get no field of their own.
    memset(req, 0, sizeof req);
    ctHeader(req, KVX_CT_GS_MGMT, KVX_CT_GS_MGMT_FCDIAG, KVX_CT_FCTRACE);
    putBe32(req + 16, 1);
    putBe16(req + 20, 2);
    putBe16(req + 22, 8);
    memcpy(req + 24, &lpwwn, 8);
    putBe16(req + 32, 2);
    putBe16(req + 34, 8);
    memcpy(req + 36, &rpwwn, 8);
    const uint32_t tag = KVX_FCDIAG_VENDOR_TAG;
    memcpy(req + 44, &tag, sizeof tag);
    putBe32(req + 64, 20);
    // The tag is expected at 20, not at 16 as for the ping, so an accept shorter than 24 bytes
    // ends as KVX_STATUS_EPROTOCOL.
    return fabricDiag(h, lpwwn, rpwwn, req, sizeof req, 20, rsp, rsp_len, pid);
}

// Sends the echo to the remote port itself, so both port ids must be known first. *len serves as
// payload size and reply room, and after the exchange holds the bytes received.
kvx_status kvxl_fcdiag_fcecho(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint8_t *rsp,
                              uint32_t *len) {
    // The upper bound keeps *len inside the req array below, the lower one covers the 4-byte
    // command word.
    if (!len || *len < KVX_FCECHO_MIN || *len > KVX_FCECHO_MAX || !rsp)
        return KVX_STATUS_EINVAL;
    uint32_t lpid = 0;
    kvx_status st = lportPid(h, vf_id, lpwwn, &lpid);
    if (st != KVX_STATUS_OK)
        return st;
    kvx_rport_attr_s ra;
    memset(&ra, 0, sizeof ra);
    st = kvxl_rport_get_attr(h, vf_id, lpwwn, rpwwn, &ra);
    if (st != KVX_STATUS_OK)
        return st;
    if (ra.pid == 0)
        return KVX_STATUS_RPORT_OFFLINE;

    uint8_t req[KVX_FCECHO_MAX];
    // With *len 8 the payload becomes 10 00 00 00 A5 A5 A5 A5.
    memset(req, 0xA5, sizeof req);
    memset(req, 0, 4);
    req[0] = KVX_ELS_ECHO;
    kvx_fc_frame_hdr_s hdr;
    kvxl_fc_hdr_init(&hdr, KVX_FC_RCTL_ELS_REQ, idBytes(ra.pid), idBytes(lpid), KVX_FC_TYPE_ELS);
    st = kvxl_fc_passthru(h, 0, lpwwn, rpwwn, KVX_FCPT_WORD1_ELS, KVX_FCPT_WORD2, KVX_FCPT_WORD3, &hdr, req, *len,
                          rsp, len);
    if (st != KVX_STATUS_OK)
        return st;
    // The length test guards rsp[0]. Answers other than a reject return OK, with the bytes left in
    // rsp for the caller to compare.
    if (*len != 0 && rsp[0] == KVX_ELS_LS_RJT)
        return KVX_STATUS_FCPT_LS_RJT;
    return KVX_STATUS_OK;
}

// A code without a row keeps its number: 2 gives "Unknown reason code (2)".
void kvxl_els_rjt_reason_text(uint8_t code, char *buf) { putCodeText(buf, kElsReasons, code, "Unknown reason code"); }

void kvxl_els_rjt_expl_text(uint8_t code, char *buf) { putCodeText(buf, kElsExplanations, code, "Unknown reason expl"); }

// Codes 11 to 239 are unknown and 240 upwards vendor specific: 11 ends in 0xb, 240 in 0xf0.
void kvxl_fctrace_reason_text(uint8_t code, char *buf) {
    if (!buf)
        return;
    if (code < 11)
        put(buf, kTraceReasons[code]);
    else if (code < 240)
        snprintf(buf, KVX_RJT_TEXT_LEN, "Unknown Reason Code : 0x%x", code);
    else
        snprintf(buf, KVX_RJT_TEXT_LEN, "Vendor Specific Error : 0x%x", code);
}

void kvxl_ct_rjt_reason_text(uint8_t code, char *buf) {
    if (!buf)
        return;
    const char *t = lookup(kCtReasons, code);
    // Unlike the ELS texts, this fallback drops the number, so 6 and 8 read alike.
    put(buf, t ? t : "Unknown Reason Code");
}

void kvxl_ct_rjt_expl_text(uint8_t code, char *buf) {
    if (!buf)
        return;
    put(buf, code < 23 ? kCtExplanations[code] : "Unknown Explanation");
}

} // extern "C"
