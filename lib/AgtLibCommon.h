// Text forms of the identifiers that travel in requests and replies (port
// ids, WWNs, MACs, LUNs), their validation, number formatting, and the walk
// that turns a driver statistics block into the JSON array every statistics
// export returns.
//
// Text forms: a WWN is 23 characters, eight upper-case hexadecimal pairs
// separated by ':'; a MAC is 17 characters, six pairs. The library always
// writes upper case; validation and parsing accept either case, but the
// adapter cache compares byte for byte, so only upper-case texts are found.
#pragma once

#include <json/value.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/StringList.h" // joinStringList
#include "kvxl_stats.h"

// Int statuses of the library's middle layer (any other value is a kvx_status).
enum {
    AGT_SUCCESS = 0,
    INVALID_INPUT_ERROR = -1,
    ADAPTER_NOT_FOUND = -3,
    PORT_NOT_FOUND = -4,
};

constexpr size_t WWN_TEXT_LEN = 23; // without the terminator
constexpr size_t MAC_TEXT_LEN = 17;
constexpr size_t WWN_TEXT_SIZE = 24; // field sizes of the records
constexpr size_t MAC_TEXT_SIZE = 18;

// ---- conversions: pure, never fail ----

// "%06X" of the id in numeric order (the field's memory bytes are domain,
// area, port); "--" for 0.
std::string portIdToString(uint32_t portId);
// As portIdToString, but 0 gives "Loopback" when loopback is non-zero.
std::string portIdOrLoopbackToString(uint32_t portId, int loopback);

std::string uintToString(uint32_t value);
std::string uint64ToString(uint64_t value);
std::string longLongToString(int64_t value);
std::string int64ToString(int64_t value);

// Eight WWN bytes / six MAC bytes into text, cut to size (which includes the
// terminator; nothing is written for size 0).
void wwnToString(const uint8_t *wwn, char *out, size_t size);
void macToString(const uint8_t *mac, char *out, size_t size);
// A 64-bit WWN value holds the wire bytes in memory order: its lowest-order
// byte is the WWN's first byte.
std::string wwnValueToString(uint64_t wwn);

// Lenient parse: eight "%X" groups separated by ':'; each byte whose group is
// missing or malformed stays 0, and nothing reports it. textToWwn is the same
// function under the name the port code uses.
void stringToWwn(const char *text, uint8_t *wwn);
void textToWwn(const char *text, uint8_t *wwn);

// Checked parses: the number of groups (WWN: 8) or bytes (LUN: 8) read before
// the first flaw, the output holding them and zero after. A parse is complete
// only when the result is 8, every WWN group has one or two hexadecimal
// digits, every LUN group four, and nothing follows. Services that turn
// request texts into identifiers use these and answer -1 unless complete, so
// a bad text never becomes WWN 0 or LUN 0.
int stringToWwnChecked(const char *text, uint8_t *wwn);
int stringToLunChecked(const char *text, uint8_t *lun);
constexpr int WWN_PARSE_COMPLETE = 8;
constexpr int LUN_PARSE_COMPLETE = 8;

// "%02x%02x-%02x%02x-%02x%02x-%02x%02x" of the LUN's memory bytes; nothing
// when out is null.
void lunToString(uint64_t lun, char *out, size_t size);
// Lenient parse of that form into 8 bytes; size is not used.
void stringToLun(const char *text, size_t size, uint8_t *lun);

// True when path and record are given and stat succeeds (record zeroed
// first, then filled).
bool fileExists(const char *path, struct stat *record);
// Removes every occurrence of c.
void eraseAllOf(std::string &text, char c);
// 0 (not known) -> 99999, 15 (automatic) -> 0, else unchanged.
int mapPortSpeed(int speed);

// ---- validation: 0 valid, 1 invalid (with an ERROR line on AgtLibCommon) ----
int validateHexString(const char *text, uint64_t requiredLength);
int validateMAC(std::string mac);
int validateWWN(std::string wwn);
// validateWWN's rule without the log line, for callers that check a list and
// report it once.
bool isWwnText(const std::string &wwn);

// ---- statistics ----

// Appends one {"id", "name", "value"} object per counter of the block to out
// (made an array; never cleared). Nested blocks are flattened depth first.
// filter, when given, selects union alternatives: a kind-4 member whose nested
// type name does not contain it is skipped. Values are decimal texts.
void statsToJson(const kvx_stats_desc_s *desc, const void *data, uint32_t offset, const char *filter,
                 Json::Value &out);
