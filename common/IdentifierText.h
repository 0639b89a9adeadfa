// The identifier texts of the console's protocol, checked by one rule on both
// sides of the library call: the library's exports refuse a malformed one,
// and the agent's list methods leave such an element out of the call, so
// both must agree on which texts those are.
//
// 17 characters name a MAC, anything else a WWN. A WWN is 23 characters with
// 16 hex digits, a MAC 17 with 12; the rest are colons, wherever they stand.
#pragma once

#include <cstddef>
#include <string>

#include "common/CommonApi.h"

// What is wrong with a text as colon-separated hex of `length` characters
// (counted up to a zero byte) and `digits` hex digits.
enum class ColonHexFault { None, Length, NotHex };
KVX_COMMON_PRIVATE ColonHexFault colonHexFault(const std::string &text, size_t length, size_t digits);

enum class IdentifierKind { Wwn, Mac };
KVX_COMMON_PRIVATE IdentifierKind identifierKind(const std::string &text);

// A WWN or a MAC, by the kind its length names.
KVX_COMMON_PRIVATE bool isWellFormedIdentifier(const std::string &text);
