// Text forms of port ids, WWNs, MACs and LUNs, and request validation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AgtLibCommon.h"

namespace {

// Bytes as upper-case pairs with blanks between, in memory order, so that a failed comparison
// shows the whole array.
std::string hex(const uint8_t *b, size_t n) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(t, sizeof t, "%02X", b[i]);
        s += (i ? " " : "") + std::string(t);
    }
    return s;
}

// The id is copied in as bytes because its memory order counts, not its numeric value: domain
// first, then area and port, with the fourth byte left out of the text. The loopback flag matters
// only for id 0; a real id is shown even with the flag set.
TEST(TextForms, PortIdIsDomainAreaPortWithDashesForZero) {
    const uint8_t bytes[4] = {0x01, 0x02, 0x03, 0x00};
    uint32_t field;
    memcpy(&field, bytes, 4);
    EXPECT_EQ("010203", portIdToString(field));
    EXPECT_EQ("--", portIdToString(0));
    EXPECT_EQ("Loopback", portIdOrLoopbackToString(0, 1));
    EXPECT_EQ("--", portIdOrLoopbackToString(0, 0));
    EXPECT_EQ("010203", portIdOrLoopbackToString(field, 1));
}

// The extremes catch a conversion that passes through a narrower or wrongly signed type: ~0ull
// would come out as -1 if taken as signed.
TEST(TextForms, NumbersAreDecimalIncludingFull64Bits) {
    EXPECT_EQ("4294967295", uintToString(0xFFFFFFFFu));
    EXPECT_EQ("18446744073709551615", uint64ToString(~0ull));
    EXPECT_EQ("-9223372036854775808", longLongToString(INT64_MIN));
    EXPECT_EQ("-5", int64ToString(-5));
}

TEST(TextForms, WwnAndMacAreUpperCaseAndCutToTheBuffer) {
    const uint8_t wwn[8] = {0x20, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    // Eight pairs and seven colons are 23 characters, plus the terminator. The 6-byte buffer below
    // has room for "20:00" and its terminator.
    char text[24];
    wwnToString(wwn, text, sizeof text);
    EXPECT_STREQ("20:00:12:34:56:78:9A:BC", text);
    char shortBuf[6];
    wwnToString(wwn, shortBuf, sizeof shortBuf);
    EXPECT_STREQ("20:00", shortBuf);

    const uint8_t mac[6] = {0x00, 0x05, 0x1e, 0xab, 0xcd, 0xef};
    char macText[18];
    macToString(mac, macText, sizeof macText);
    EXPECT_STREQ("00:05:1E:AB:CD:EF", macText);

    uint64_t value;
    // On a little-endian machine the number is 0xBC9A785634120020, yet the text must start with
    // 20.
    memcpy(&value, wwn, 8); // lowest-order byte is the first WWN byte
    EXPECT_EQ("20:00:12:34:56:78:9A:BC", wwnValueToString(value));
}

TEST(TextForms, LenientWwnParseLeavesMissingGroupsZero) {
    struct Case {
        const char *text;
        const char *bytes;
    } cases[] = {
        {"20:00:12:34:56:78:9A:BC", "20 00 12 34 56 78 9A BC"},
        {"20:00:12:34:56:78:9a:bc", "20 00 12 34 56 78 9A BC"},
        {"20:00", "20 00 00 00 00 00 00 00"},
        {"zz:00:12:34:56:78:9A:BC", "00 00 00 00 00 00 00 00"},
    };
    for (const Case &c : cases) {
        uint8_t out[8];
        // The 0xEE filling shows that bytes without a parsed group are set to zero, not left
        // alone. A bad group ends the parse: after "zz" the good groups that follow are zero too.
        memset(out, 0xEE, sizeof out);
        stringToWwn(c.text, out);
        EXPECT_EQ(c.bytes, hex(out, 8)) << c.text;
        textToWwn(c.text, out);
        EXPECT_EQ(c.bytes, hex(out, 8)) << "textToWwn " << c.text;
    }
}

// A malformed text must be told apart from WWN 0 / LUN 0 by its group count.
TEST(TextForms, CheckedParsesReportIncompleteTexts) {
    struct Case {
        const char *text;
        int groups;
        const char *bytes;
    } wwns[] = {
        {"20:00:12:34:56:78:9A:BC", 8, "20 00 12 34 56 78 9A BC"},
        {"20:00:12:34:56:78:9a:bc", 8, "20 00 12 34 56 78 9A BC"},
        {"00:00:00:00:00:00:00:00", 8, "00 00 00 00 00 00 00 00"},
        {"20:00", 2, "20 00 00 00 00 00 00 00"},
        {"20:00:12:34:56:78:9A:BG", 7, "20 00 12 34 56 78 9A 00"},
        {"20:00:12:34:56:78:9A:BC:", 7, "20 00 12 34 56 78 9A 00"},
        {"20-00-12-34-56-78-9A-BC", 1, "20 00 00 00 00 00 00 00"},
        {"200:0:12:34:56:78:9A:BC", 0, "00 00 00 00 00 00 00 00"},
        {"", 0, "00 00 00 00 00 00 00 00"},
    };
    // The count is the number of good groups before the first fault, and the bytes from there on
    // are zero. The all-zero WWN and the empty text give the same bytes, and only 8 against 0
    // tells them apart. A trailing colon or a bad digit spoils the last group and gives 7.
    for (const Case &c : wwns) {
        uint8_t out[8];
        memset(out, 0xEE, sizeof out);
        EXPECT_EQ(c.groups, stringToWwnChecked(c.text, out)) << c.text;
        EXPECT_EQ(c.bytes, hex(out, 8)) << c.text;
    }
    // A group is one byte here as well, two digits, with a dash after every second group.
    // "0001-00x0" has 00, 01 and 00 before the fault, so 3, and a surplus digit at the end costs
    // the last group, so 7.
    Case luns[] = {
        {"0001-0000-0000-0000", 8, "00 01 00 00 00 00 00 00"},
        {"4001-00ff-0000-0a0B", 8, "40 01 00 FF 00 00 0A 0B"},
        {"0000-0000-0000-0000", 8, "00 00 00 00 00 00 00 00"},
        {"0001-0000", 4, "00 01 00 00 00 00 00 00"},
        {"0001-00x0-0000-0000", 3, "00 01 00 00 00 00 00 00"},
        {"0001-0000-0000-00000", 7, "00 01 00 00 00 00 00 00"},
        {"1-0-0-0", 0, "00 00 00 00 00 00 00 00"},
    };
    for (const Case &c : luns) {
        uint8_t out[8];
        memset(out, 0xEE, sizeof out);
        EXPECT_EQ(c.groups, stringToLunChecked(c.text, out)) << c.text;
        EXPECT_EQ(c.bytes, hex(out, 8)) << c.text;
    }
}

// The number is 256 on a little-endian machine, but the text follows the bytes and starts with
// 0001. Sixteen digits, three dashes and the terminator fill the 20-byte buffer exactly.
TEST(TextForms, LunTextRoundTripsInMemoryOrder) {
    const uint8_t bytes[8] = {0x00, 0x01, 0, 0, 0, 0, 0, 0};
    uint64_t lun;
    memcpy(&lun, bytes, 8);
    char text[20];
    lunToString(lun, text, sizeof text);
    EXPECT_STREQ("0001-0000-0000-0000", text);
    lunToString(lun, nullptr, 20); // no buffer: nothing happens
    uint8_t back[8];
    stringToLun(text, sizeof text, back);
    EXPECT_EQ(hex(bytes, 8), hex(back, 8));
}

// The validators return 0 for a good text and 1 for a bad one. Upper and lower case pass alike; a
// WWN without colons or with one character too many does not.
TEST(Validation, WwnMacAndHexTexts) {
    struct Case {
        const char *text;
        int wwn, mac;
    } cases[] = {
        {"20:00:12:34:56:78:9A:BC", 0, 1},
        {"20:00:12:34:56:78:9a:bc", 0, 1},
        {"2000123456789ABC", 1, 1},
        {"20:00:12:34:56:78:9A:BG", 1, 1},
        {"20:00:12:34:56:78:9A:BC0", 1, 1},
        {"2:000:12:34:56:78:9A:BC", 0, 1}, // colon positions are not examined
        {"12:34:56:78:9A:BC", 1, 0},
        {"12-34-56-78-9A-BC", 1, 1},
        {"12:34:56:78:9A:B:", 1, 1},
        {"", 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.wwn, validateWWN(c.text)) << c.text;
        EXPECT_EQ(c.mac, validateMAC(c.text)) << c.text;
    }
    EXPECT_EQ(0, validateHexString("", 0));
    // "ABC" fails on its length against the 4 asked for; "12 4" below fails on its blank.
    EXPECT_EQ(1, validateHexString("ABC", 4));
    EXPECT_EQ(0, validateHexString("aBc0", 4));
    EXPECT_EQ(1, validateHexString("12 4", 0));
}

TEST(TextForms, SmallHelpers) {
    std::string s = "a:b::c:";
    eraseAllOf(s, ':');
    EXPECT_EQ("abc", s);
    // Two codes do not map to themselves: 0 becomes 99999 and 15 becomes 0.
    EXPECT_EQ(99999, mapPortSpeed(0));
    EXPECT_EQ(0, mapPortSpeed(15));
    EXPECT_EQ(8, mapPortSpeed(8));
    std::vector<std::string> items{"a", "b"};
    EXPECT_EQ("[a,b]", joinStringList(items));
    // joinStringList empties the list it is given, so a caller that still needs the items must
    // keep a copy.
    EXPECT_TRUE(items.empty());
    struct stat st;
    EXPECT_FALSE(fileExists("/nonexistent/file", &st));
    // The root directory exists, yet without a stat buffer to fill the answer is false.
    EXPECT_FALSE(fileExists("/", nullptr));
    EXPECT_TRUE(fileExists("/", &st));
}

} // namespace
