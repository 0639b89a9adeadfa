// The identifier rule both sides of the library call apply.
#include <gtest/gtest.h>

#include <string>

#include "common/IdentifierText.h"

namespace {

// The expected kind follows from the length alone, so malformed rows carry one too: 17 characters
// give Mac, whatever they hold, and other lengths, even 0, give Wwn.
struct IdCase {
    std::string text;
    bool wellFormed;
    IdentifierKind kind;
};

// A well-formed Wwn row has 23 characters with 16 hex digits, a Mac row 17 with 12. The rows
// ending in a zero byte pass their length, 24 and 17, because the plain constructor would stop at
// that byte.
const IdCase kCases[] = {
    {"10:00:00:05:1E:00:00:01", true, IdentifierKind::Wwn},
    {"10:00:00:05:1e:00:00:01", true, IdentifierKind::Wwn},
    {"1000:0005:1E00:0001::::", true, IdentifierKind::Wwn},   // colons anywhere
    {"10:00:00:05:1E:00:00:0G", false, IdentifierKind::Wwn},
    {"10:00:00:05:1E:00:00:001", false, IdentifierKind::Wwn},
    {"10:00:00:05:1E:00:00:0", false, IdentifierKind::Wwn},
    {"1000000051E000001:::::::", false, IdentifierKind::Wwn}, // 24 characters
    {"1000000051E0000::::::::", false, IdentifierKind::Wwn}, // 15 digits
    {"00:05:1E:00:00:01", true, IdentifierKind::Mac},
    {"00:05:1E:00:00:0x", false, IdentifierKind::Mac},
    {"000:05:1E:00:00::", false, IdentifierKind::Mac},        // 11 digits
    {"", false, IdentifierKind::Wwn},
    {"bad", false, IdentifierKind::Wwn},
    {std::string("10:00:00:05:1E:00:00:01\0", 24), false, IdentifierKind::Wwn}, // a byte after a zero byte
    {std::string("00:05:1E:00:00:0\0", 17), false, IdentifierKind::Mac},
};

TEST(IdentifierText, SeventeenCharactersNameAMacAnythingElseAWwn) {
    for (const IdCase &c : kCases) {
        // c_str() prints up to a zero byte, so the size tells such a row apart.
        SCOPED_TRACE(std::string("\"") + c.text.c_str() + "\" of " + std::to_string(c.text.size()));
        EXPECT_EQ(c.wellFormed, isWellFormedIdentifier(c.text));
        EXPECT_EQ(c.kind, identifierKind(c.text));
    }
}

} // namespace
