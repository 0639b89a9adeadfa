// Small helpers shared by the port and target services: bounded copies
// into the records' fixed text fields, WWN values from request texts, the
// port lookups by an identifier text that is either a MAC (17 characters)
// or a WWN, and the steps the statistics readers share (the computed
// throughput counter, the FCP module block, the missing-port report).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <log4cxx/logger.h>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"

namespace agtport {

// Copies at most N - 1 bytes of src into dst and terminates it; driver texts
// are not trusted to be terminated within their fields.
template <size_t N> inline void copyField(char (&dst)[N], const char *src, size_t srcMax = SIZE_MAX) {
    size_t n = 0;
    if (src != nullptr)
        while (n < N - 1 && n < srcMax && src[n] != '\0')
            ++n;
    if (n)
        memcpy(dst, src, n);
    dst[n] = '\0';
}
template <size_t N> inline void copyField(char (&dst)[N], const std::string &src) {
    copyField(dst, src.c_str(), src.size());
}

// The 64-bit value (wire bytes in memory order) of a WWN text, parsed the
// lenient way the remote-port services use.
inline uint64_t wwnValue(const char *text) {
    uint8_t bytes[8] = {};
    if (text != nullptr)
        stringToWwn(text, bytes);
    uint64_t v = 0;
    memcpy(&v, bytes, sizeof v);
    return v;
}

// Strict form: false unless the text is a complete WWN.
inline bool wwnValueChecked(const char *text, uint64_t &out) {
    uint8_t bytes[8] = {};
    if (text == nullptr || stringToWwnChecked(text, bytes) != WWN_PARSE_COMPLETE)
        return false;
    memcpy(&out, bytes, sizeof out);
    return true;
}

template <size_t N> inline void wwnField(char (&dst)[N], uint64_t wwn) {
    static_assert(N >= WWN_TEXT_SIZE, "WWN field too small");
    wwnToString(reinterpret_cast<const uint8_t *>(&wwn), dst, N);
}

template <size_t N> inline void macField(char (&dst)[N], const uint8_t *mac) {
    static_assert(N >= MAC_TEXT_SIZE, "MAC field too small");
    macToString(mac, dst, N);
}

inline bool isMacText(const char *id) { return id != nullptr && strlen(id) == MAC_TEXT_LEN; }

// MAC: the FCoE function, else the Ethernet function; else by port WWN.
inline kvxl_s *fcoeThenEth(const char *id) {
    if (id == nullptr)
        return nullptr;
    if (isMacText(id)) {
        kvxl_s *h = get_fc_kvxl_handler_by_mac(id);
        return h ? h : get_eth_kvxl_handler_by_mac(id);
    }
    return get_kvxl_handler_by_pwwn(id);
}

// MAC: the FCoE function only; else by port WWN.
inline kvxl_s *fcoeOnly(const char *id) {
    if (id == nullptr)
        return nullptr;
    return isMacText(id) ? get_fc_kvxl_handler_by_mac(id) : get_kvxl_handler_by_pwwn(id);
}

// Only a complete WWN (23 characters: by port WWN) or MAC (17: the FCoE
// function); an identifier of any other length finds nothing.
inline kvxl_s *wwnOrFcoeMac(const char *id) {
    if (id == nullptr)
        return nullptr;
    const size_t n = strlen(id);
    if (n == WWN_TEXT_LEN)
        return get_kvxl_handler_by_pwwn(id);
    if (n == MAC_TEXT_LEN)
        return get_fc_kvxl_handler_by_mac(id);
    return nullptr;
}

// The computed counter the I/O statistics readers add after an I/O block.
inline void appendThroughput(uint64_t total, Json::Value &out) {
    Json::Value row(Json::objectValue);
    row["id"] = 0;
    row["name"] = "Total data transfered in bytes";
    row["value"] = uint64ToString(total);
    out.append(row);
}

// A port missing from the cache, as the older readers report it: the console
// line, TRACE, then DEBUG "<function> END" on `logger` (the calling
// module's). Returns 1, their status for it.
int handleNotFound(const log4cxx::LoggerPtr &logger, const char *function);

// The FCP initiator module's I/O counters, the throughput computed from them
// and the counters of deleted remote ports, appended in that order. A failed
// read is logged on `logger` (the calling module's) and its status returned.
int appendFcpimModuleStats(kvxl_s *h, const log4cxx::LoggerPtr &logger, Json::Value &out);

// The boot LUN option between the record and the driver: the two number the
// two options the other way round (1 and 2 swap, anything else is 0), so the
// one mapping serves both directions.
inline uint8_t swappedBootOption(uint32_t option) { return option == 1 ? 2 : option == 2 ? 1 : 0; }

// "<name>:<status text>", the per-item message of the multi-change setters.
inline std::string itemMessage(const char *name, kvx_status st) {
    const char *text = kvxl_status_text(st);
    return std::string(name) + ":" + (text ? text : "");
}

} // namespace agtport
