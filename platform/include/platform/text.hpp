// Small text helpers every layer uses: hex digits and the bounded copy into
// fixed, always terminated text fields of driver and library records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace plat {

// Lower-case hex digit of the low four bits of v.
inline char hexDigit(unsigned v) { return "0123456789abcdef"[v & 15u]; }

// Value of a hex digit of either case, or -1 for any other character.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends the two lower-case hex digits of a byte.
inline void appendHex(std::string &out, uint8_t byte) {
    out += hexDigit(byte >> 4);
    out += hexDigit(byte);
}

// Copies the text at src (at most srcMax bytes, ending at a NUL; a null src
// is the empty text) into a field of `room` bytes, cut to fit and always
// terminated.
inline void copyText(char *dst, size_t room, const void *src, size_t srcMax) {
    if (room == 0)
        return;
    const char *s = static_cast<const char *>(src);
    size_t n = s != nullptr ? strnlen(s, srcMax) : 0;
    if (n >= room)
        n = room - 1;
    if (n != 0)
        memcpy(dst, s, n);
    dst[n] = '\0';
}

inline void copyText(char *dst, size_t room, const std::string &src) { copyText(dst, room, src.data(), src.size()); }

// The same into a char array field; src is read up to srcMax bytes (default:
// the field's own size).
template <size_t N> inline void copyField(char (&dst)[N], const char *src, size_t srcMax = N) {
    copyText(dst, N, src, srcMax);
}

} // namespace plat
