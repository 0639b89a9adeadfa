/*
 * Tells a MAC from a WWN by length alone, then checks the text by counting its characters and
 * digits.
 */
#include "common/IdentifierText.h"

#include <cstring>

namespace {
const char kHexDigits[] = "0123456789abcdefABCDEF";
const size_t kWwnLength = 23, kWwnDigits = 16;
const size_t kMacLength = 17, kMacDigits = 12;
} // namespace

ColonHexFault colonHexFault(const std::string &text, size_t length, size_t digits) {
    // strlen stops at a zero byte, so 23 good characters plus a hidden tail pass here; the tail
    // then raises kept above 16.
    if (strlen(text.c_str()) != length)
        return ColonHexFault::Length;
    // The whole text counts, bytes after a zero byte included.
    size_t kept = 0;
    bool hex = true;
    for (char c : text) {
        if (c == ':')
            continue;
        ++kept;
        // strchr also finds the terminator of kHexDigits, so a zero byte must be ruled out first.
        hex = hex && c != '\0' && strchr(kHexDigits, c);
    }
    if (kept != digits)
        return ColonHexFault::Length;
    return hex ? ColonHexFault::None : ColonHexFault::NotHex;
}

IdentifierKind identifierKind(const std::string &text) {
    return text.size() == kMacLength ? IdentifierKind::Mac : IdentifierKind::Wwn;
}

bool isWellFormedIdentifier(const std::string &text) {
    return identifierKind(text) == IdentifierKind::Mac
               ? colonHexFault(text, kMacLength, kMacDigits) == ColonHexFault::None
               : colonHexFault(text, kWwnLength, kWwnDigits) == ColonHexFault::None;
}
