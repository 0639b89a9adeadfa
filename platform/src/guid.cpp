// GUID text conversion and creation (COM's StringFromGUID2, CLSIDFromString,
// CoCreateGuid).
#include "platform/guid.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <openssl/rand.h>

#include "platform/text.hpp"

namespace {

using plat::hexValue;

// Reads n hex digits at p into v; false on any other character.
bool hexField(const char *p, int n, uint64_t &v) {
    v = 0;
    for (int i = 0; i < n; ++i) {
        const int d = hexValue(p[i]);
        if (d < 0)
            return false;
        // The first digit ends up highest: "1A2B" grows v through 0x1, 0x1A and 0x1A2 to 0x1A2B.
        // The longest field read here has 12 digits, so 64 bits suffice.
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    return true;
}

} // namespace

extern "C" {

uint32_t plat_guid_from_text(const char *text, plat_guid *out) {
    // The length is tested before the fixed positions, so a short text is never indexed past its
    // end.
    if (text == nullptr || out == nullptr || std::strlen(text) != PLAT_GUID_TEXT_LEN || text[0] != '{' ||
        text[37] != '}' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-')
        return PLAT_ERROR_INVALID_DATA;
    uint64_t a, b, c, d, e;
    // Every field is parsed before the first store, so bad text leaves *out untouched.
    if (!hexField(text + 1, 8, a) || !hexField(text + 10, 4, b) || !hexField(text + 15, 4, c) ||
        !hexField(text + 20, 4, d) || !hexField(text + 25, 12, e))
        return PLAT_ERROR_INVALID_DATA;
    out->data1 = static_cast<uint32_t>(a);
    out->data2 = static_cast<uint16_t>(b);
    out->data3 = static_cast<uint16_t>(c);
    out->data4[0] = static_cast<uint8_t>(d >> 8);
    out->data4[1] = static_cast<uint8_t>(d);
    // The last group is stored in text order: i = 0 shifts by 40 for the top byte, i = 5 by 0 for
    // the lowest.
    for (int i = 0; i < 6; ++i)
        out->data4[2 + i] = static_cast<uint8_t>(e >> (8 * (5 - i)));
    return 0;
}

uint32_t plat_guid_to_text(const plat_guid *g, char *out, size_t size) {
    if (g == nullptr || out == nullptr || size < PLAT_GUID_TEXT_LEN + 1)
        return 0;
    std::snprintf(out, size, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g->data1, g->data2, g->data3,
                  g->data4[0], g->data4[1], g->data4[2], g->data4[3], g->data4[4], g->data4[5], g->data4[6],
                  g->data4[7]);
    // The count includes the terminating NUL, so 0 can only mean failure.
    return PLAT_GUID_TEXT_LEN + 1;
}

uint32_t plat_guid_create(plat_guid *out) {
    if (out == nullptr)
        return PLAT_ERROR_INVALID_PARAMETER;
    uint8_t b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        return PLAT_ERROR_GEN_FAILURE;
    // 0xAB becomes 0x4B; this byte leads data3, so the third text group starts with 4.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80); // variant
    // Shifts make the result independent of the host's byte order.
    out->data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    out->data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    out->data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(out->data4, b + 8, 8);
    return 0;
}

int plat_guid_equal(const plat_guid *a, const plat_guid *b) {
    // A null pointer equals nothing, not even another null.
    return a != nullptr && b != nullptr && a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3 &&
           std::memcmp(a->data4, b->data4, 8) == 0;
}

} // extern "C"
