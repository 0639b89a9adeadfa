/*
 * Turns the status and reply bytes of a fabric request into the one sentence shown as the test's
 * result. Each of the three public functions switches on the status and looks into the reply only
 * where that status gives it meaning; statuses without a case of their own get the library's
 * status text. Ping and trace route first copy the start of the reply into a zeroed local buffer,
 * so fixed offsets can be read whatever the length. Nothing is kept between calls.
 */
#include "AgtLibDiagText.h"

#include <cstdio>
#include <cstring>

#include "AgtLibCommon.h"
#include "kvxl.h"

namespace {

constexpr size_t kTextRoom = 1023; // statusText holds 1024 with its terminator

uint32_t be16(const uint8_t *p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The buffer starts zeroed and its last byte is set to zero again after the call, so the returned
// string ends inside it even if fn fills it completely.
std::string text(void (*fn)(uint8_t, char *), uint8_t code) {
    char buf[KVX_RJT_TEXT_LEN] = {};
    fn(code, buf);
    buf[sizeof buf - 1] = '\0';
    return buf;
}

// fmt must take number, text, number, text in that order, as snprintf cannot check it here.
std::string ctReject(const char *fmt, uint8_t reason, uint8_t expl) {
    char out[kTextRoom + 1];
    snprintf(out, sizeof out, fmt, reason, text(kvxl_ct_rjt_reason_text, reason).c_str(), expl,
             text(kvxl_ct_rjt_expl_text, expl).c_str());
    return out;
}

} // namespace

std::string fcEchoText(kvx_status st, const uint8_t *rsp) {
    switch (st) {
    case KVX_STATUS_OK:
        return "FC ECHO completed successfully";
    case KVX_STATUS_ETIMER:
        return "RPORT might not support ECHO (which is optional as per FC-LS standard)";
    case KVX_STATUS_FCPT_LS_RJT: {
        char out[kTextRoom + 1];
        // No length is passed in, so rsp must hold at least 7 bytes for this status.
        snprintf(out, sizeof out, ": LS_RJT reason code: 0x%x (%s). LS_RJT reason code expl: 0x%x (%s)", rsp[5],
                 text(kvxl_els_rjt_reason_text, rsp[5]).c_str(), rsp[6], text(kvxl_els_rjt_expl_text, rsp[6]).c_str());
        return out;
    }
    default:
        return kvxl_status_text(st);
    }
}

std::string fcPingText(kvx_status st, const uint8_t *rsp, uint32_t len) {
    switch (st) {
    case KVX_STATUS_OK:
        return "FC Ping completed successfully";
    case KVX_STATUS_EPROTOCOL:
        return " FC Ping completed Errors : Token Mismatch Occurred";
    case KVX_STATUS_FABRIC_RJT: {
        // Fields beyond a short reply read as 0, as in a cleared buffer.
        uint8_t head[16] = {};
        for (uint32_t i = 0; i < sizeof head && i < len; ++i)
            head[i] = rsp[i];
        // A reply under 10 bytes also ends here with an empty text, since its byte 9 reads as 0.
        if (be16(head + 8) != 0x8001)
            return std::string();
        if (head[13] == 9 && head[14] == 0xF5)
            return std::string("FC Ping Rejected by the Switch : ") + " FC-ECHO from Switch to RPORT Timed Out." +
                   " RPORT might not support ECHO (which is optional as per FC-LS standard)";
        return ctReject("FC Ping Rejected by the Switch : Reason Code 0x%x (%s). Reason code expl: 0x%x (%s)", head[13],
                        head[14]);
    }
    default:
        return kvxl_status_text(st);
    }
}

std::string fcTraceRouteText(kvx_status st, const uint8_t *rsp, uint32_t len) {
    switch (st) {
    case KVX_STATUS_FABRIC_RJT: {
        uint8_t head[16] = {};
        for (uint32_t i = 0; i < sizeof head && i < len; ++i)
            head[i] = rsp[i];
        return ctReject(": FC Traceroute Rejected by the Switch : Reason Code 0x%x (%s). Reason code expl: 0x%x (%s)",
                        head[13], head[14]);
    }
    case KVX_STATUS_EPROTOCOL:
        return "FC Traceroute completed Errors : Token Mismatch Occurred";
    case KVX_STATUS_OK:
        break;
    default:
        return kvxl_status_text(st);
    }
    uint8_t head[48] = {};
    for (uint32_t i = 0; i < sizeof head && i < len; ++i)
        head[i] = rsp[i];
    const uint32_t reason = be32(head + 40);
    if (reason != 0) {
        char out[128];
        snprintf(out, sizeof out, "FC Traceroute Failed. Reason : 0x%x %s", reason,
                 text(kvxl_fctrace_reason_text, uint8_t(reason)).c_str());
        return out;
    }
    const uint32_t announced = be32(head + 44);
    constexpr uint32_t kEntry = 36, kFirst = 48;
    // The length test keeps the unsigned subtraction from wrapping. With len 130, (130 - 48) / 36
    // gives 2 whole entries, so an announced count of 5 is cut to 2.
    const uint32_t whole = len > kFirst ? (len - kFirst) / kEntry : 0;
    const uint32_t n = announced < whole ? announced : whole;
    if (n == 0)
        return "FC Traceroute completed successfully. 0 Path Info Entries were returned by the switch.";
    std::string out = "FC Traceroute completed successfully. Path Info:{";
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = rsp + kFirst + i * kEntry;
        char wwn[24];
        wwnToString(e, wwn, sizeof wwn);
        char item[96];
        // The values print as signed, so 0xFFFFFFFF shows as -1.
        snprintf(item, sizeof item, " %u : [%s,%d,%d,%d],", i + 1, wwn, int32_t(be32(e + 8)), int32_t(be32(e + 20)),
                 int32_t(be32(e + 32)));
        // Whole entries only, and room kept for the closing brace.
        if (out.size() + strlen(item) > kTextRoom)
            break;
        out += item;
    }
    // Overwrites the last item's comma, so the text does not grow. n is at least 1 here and the
    // first item always fits.
    out.back() = '}';
    return out;
}
