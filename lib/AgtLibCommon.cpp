// Conversions, validation and the statistics walk (logger AgtLibCommon).
#include "AgtLibCommon.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "AgtLibLog.h"
#include "common/IdentifierText.h"
#include "platform/text.hpp"

// Turns identifiers and numbers into text and back, checks request texts, and flattens driver
// statistics into JSON. The functions keep no data between calls and write only to what the caller
// passes in, so they can be called in any order. WWNs and LUNs each have a lenient parser that
// reports nothing and a checked one that returns how far it got. statsToJson prepares the array
// and leaves the recursion through nested blocks to walkStats.
AGT_MODULE_LOGGER("AgtLibCommon");

namespace agt {
std::string format(const char *fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf has used up ap, so it is started anew for the second pass. big has room
    // for the terminator that vsnprintf writes, and resize then drops it.
    va_start(ap, fmt);
    vsnprintf(&big[0], big.size(), fmt, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    return big;
}
} // namespace agt

namespace {

const char kHexDigits[] = "0123456789abcdefABCDEF";

using plat::hexValue;

} // namespace

std::string portIdToString(uint32_t portId) {
    if (portId == 0)
        return "--";
    // Works on the id's bytes as they lie in memory and prints the first three: 01 0A 00 gives
    // 010A00. The fourth byte does not appear in the text.
    uint8_t b[4];
    memcpy(b, &portId, sizeof b);
    char text[16];
    snprintf(text, sizeof text, "%02X%02X%02X", b[0], b[1], b[2]);
    return text;
}

std::string portIdOrLoopbackToString(uint32_t portId, int loopback) {
    if (portId == 0)
        return loopback ? "Loopback" : "--";
    return portIdToString(portId);
}

std::string uintToString(uint32_t value) { return agt::format("%u", value); }
std::string uint64ToString(uint64_t value) { return agt::format("%" PRIu64, value); }
std::string longLongToString(int64_t value) { return agt::format("%" PRId64, value); }
std::string int64ToString(int64_t value) { return longLongToString(value); }

void wwnToString(const uint8_t *wwn, char *out, size_t size) {
    if (out == nullptr || size == 0)
        return;
    snprintf(out, size, "%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X", wwn[0], wwn[1], wwn[2], wwn[3], wwn[4], wwn[5],
             wwn[6], wwn[7]);
}

void macToString(const uint8_t *mac, char *out, size_t size) {
    if (out == nullptr || size == 0)
        return;
    snprintf(out, size, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

std::string wwnValueToString(uint64_t wwn) {
    uint8_t b[8];
    // Shifting takes the lowest-order byte first on any host, so 0x0807060504030201 gives
    // 01:02:03:04:05:06:07:08.
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(wwn >> (8 * i));
    char text[WWN_TEXT_SIZE];
    wwnToString(b, text, sizeof text);
    return text;
}

void stringToWwn(const char *text, uint8_t *wwn) {
    unsigned int g[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // sscanf stops at the first group that does not match and leaves the rest of g at its zeros,
    // so 10:20:zz gives 10, 20 and six zero bytes.
    if (text != nullptr)
        sscanf(text, "%X:%X:%X:%X:%X:%X:%X:%X", &g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &g[7]);
    for (int i = 0; i < 8; ++i)
        wwn[i] = static_cast<uint8_t>(g[i]);
}

void textToWwn(const char *text, uint8_t *wwn) { stringToWwn(text, wwn); }

// Stores a group only once it is known to have one or two digits. 10:0:00:1234 stops at the fourth
// group, because a third digit follows 12, and returns 3 with the bytes 10 00 00 and zeros after
// them.
int stringToWwnChecked(const char *text, uint8_t *wwn) {
    memset(wwn, 0, 8);
    if (text == nullptr)
        return 0;
    const char *p = text;
    int groups = 0;
    while (groups < 8) {
        if (groups > 0) {
            if (*p != ':')
                return groups;
            ++p;
        }
        int hi = hexValue(p[0]);
        if (hi < 0)
            return groups;
        int value = hi;
        int used = 1;
        int lo = hexValue(p[1]);
        if (lo >= 0) {
            value = hi * 16 + lo;
            used = 2;
        }
        if (hexValue(p[used]) >= 0) // three digits: not a byte
            return groups;
        wwn[groups++] = static_cast<uint8_t>(value);
        p += used;
    }
    // All eight groups were read, but with more text behind them the last one is withdrawn. The
    // result is then 7 and cannot equal WWN_PARSE_COMPLETE.
    if (*p != '\0') { // trailing text: the last group was not the end
        wwn[--groups] = 0;
    }
    return groups;
}

void lunToString(uint64_t lun, char *out, size_t size) {
    if (out == nullptr || size == 0)
        return;
    uint8_t b[8];
    memcpy(b, &lun, sizeof b);
    snprintf(out, size, "%02x%02x-%02x%02x-%02x%02x-%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

void stringToLun(const char *text, size_t /*size*/, uint8_t *lun) {
    if (text == nullptr || lun == nullptr)
        return;
    unsigned int g[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    sscanf(text, "%02x%02x-%02x%02x-%02x%02x-%02x%02x", &g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &g[7]);
    for (int i = 0; i < 8; ++i)
        lun[i] = static_cast<uint8_t>(g[i]);
}

int stringToLunChecked(const char *text, uint8_t *lun) {
    memset(lun, 0, 8);
    if (text == nullptr)
        return 0;
    const char *p = text;
    int bytes = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (*p != '-')
                return bytes;
            ++p;
        }
        for (int k = 0; k < 2; ++k) {
            int hi = hexValue(p[0]);
            // The second digit is looked at only after a valid first one, so the scan does not
            // step past the terminator. 0001-00 ends with a result of 3.
            int lo = hi < 0 ? -1 : hexValue(p[1]);
            if (lo < 0)
                return bytes;
            lun[bytes++] = static_cast<uint8_t>(hi * 16 + lo);
            p += 2;
        }
    }
    if (*p != '\0') {
        lun[--bytes] = 0;
        return bytes;
    }
    return bytes;
}

bool fileExists(const char *path, struct stat *record) {
    if (path == nullptr || record == nullptr)
        return false;
    memset(record, 0, sizeof *record);
    return stat(path, record) == 0;
}

void eraseAllOf(std::string &text, char c) {
    for (size_t pos = text.find(c); pos != std::string::npos; pos = text.find(c))
        text.erase(pos, 1);
}

// Not to be applied twice: 15 becomes 0, and a second pass would turn that 0 into 99999.
int mapPortSpeed(int speed) {
    if (speed == 0)
        return 99999;
    if (speed == 15)
        return 0;
    return speed;
}

// A requiredLength of 0 accepts any length, even an empty text. Null is refused without a log
// line.
int validateHexString(const char *text, uint64_t requiredLength) {
    if (text == nullptr)
        return 1;
    size_t len = strlen(text);
    if (requiredLength != 0 && len != requiredLength) {
        AGT_ERROR("length of hexString is not matching with required length.");
        return 1;
    }
    if (strspn(text, kHexDigits) == len)
        return 0;
    AGT_ERROR("hexString is not a valid hex value.");
    return 1;
}

namespace {
// The two validations differ only in their numbers and message: the reason
// the text is no colon-separated hex of that form, nullptr when it is one.
const char *colonHexProblem(const std::string &text, size_t textLen, size_t digits, const char *message) {
    switch (colonHexFault(text, textLen, digits)) {
    case ColonHexFault::None:
        return nullptr;
    case ColonHexFault::Length:
        return message;
    case ColonHexFault::NotHex:
        break;
    }
    return "hexString is not a valid hex value.";
}

int validateColonHex(const std::string &text, size_t textLen, size_t digits, const char *message) {
    const char *problem = colonHexProblem(text, textLen, digits, message);
    if (problem == nullptr)
        return 0;
    AGT_ERROR("%s", problem);
    return 1;
}
} // namespace

// Only null or not null counts here, so the message passed for a wrong length is never shown.
bool isWwnText(const std::string &wwn) { return colonHexProblem(wwn, WWN_TEXT_LEN, 16, "") == nullptr; }

// Seventeen characters are six pairs and five colons, which leaves 12 digits; for a WWN, 23
// characters less seven colons leave 16.
int validateMAC(std::string mac) { return validateColonHex(mac, MAC_TEXT_LEN, 12, "Error: Given MAC length is not 17"); }

int validateWWN(std::string wwn) { return validateColonHex(wwn, WWN_TEXT_LEN, 16, "Error: Given WWN length is not 23"); }

namespace {

void appendCounter(Json::Value &out, const kvx_stats_field_s &m, const std::string &value) {
    Json::Value item(Json::objectValue);
    item["id"] = static_cast<Json::UInt>(m.id);
    item["name"] = m.label;
    item["value"] = value;
    out.append(item);
}

// Member offsets count from the start of their own block, so offset carries the sum of the
// enclosing blocks while data stays at the base. A counter at 8 inside a block at 64 is read from
// data + 72. The descriptor is trusted for every offset, so data must be as large as it describes.
void walkStats(const kvx_stats_desc_s *desc, const uint8_t *data, uint64_t offset, const char *filter,
               Json::Value &out) {
    if (desc == nullptr || desc->member_count <= 0 || desc->members == nullptr)
        return;
    for (int32_t i = 0; i < desc->member_count; ++i) {
        const kvx_stats_field_s &m = desc->members[i];
        // The filter applies only to alternatives of struct type; plain counters and ordinary
        // nested blocks pass whatever their names. With a filter set, an alternative without a
        // nested descriptor is skipped too.
        if (filter != nullptr && m.kind == KVX_STATS_KIND_ALTERNATIVE && m.type == KVX_STATS_TYPE_STRUCT &&
            (m.nested == nullptr || strstr(m.nested->type_name, filter) == nullptr))
            continue;
        const uint8_t *at = data + m.offset + offset;
        switch (m.type) {
        case 0:
        case KVX_STATS_TYPE_U32: {
            uint32_t v;
            // Copied bytewise, so the counter need not be aligned in the block.
            memcpy(&v, at, sizeof v);
            appendCounter(out, m, uintToString(v));
            break;
        }
        case KVX_STATS_TYPE_U64: {
            uint64_t v;
            memcpy(&v, at, sizeof v);
            appendCounter(out, m, uint64ToString(v));
            break;
        }
        case KVX_STATS_TYPE_STRUCT:
        case KVX_STATS_TYPE_UNION:
            // Appending straight into out flattens the nested block in place,
            // the same order as collecting it apart and copying it over.
            walkStats(m.nested, data, m.offset + offset, filter, out);
            break;
        default:
            break;
        }
    }
}

} // namespace

// Null data leaves out untouched, so a null value stays null and does not become an empty array.
// Otherwise out must be null or already an array, and new counters go behind the existing ones.
void statsToJson(const kvx_stats_desc_s *desc, const void *data, uint32_t offset, const char *filter,
                 Json::Value &out) {
    if (data == nullptr)
        return;
    if (out.isNull())
        out = Json::Value(Json::arrayValue);
    walkStats(desc, static_cast<const uint8_t *>(data), offset, filter, out);
}
