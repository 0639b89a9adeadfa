// Reading request values the way the console's methods expect, whatever the
// JSON library's own conversions do. Each reader takes null as the empty or
// zero value and refuses a kind it cannot read with a std::runtime_error
// whose text the manager passes back to the caller (JSON-RPC error 200).
#pragma once

#include <string>

#include <json/value.h>

// Text: a string as it is, null as "", a boolean as "true"/"false"; a
// number, array or object is "Type is not convertible to string".
std::string jsonToText(const Json::Value &value);

// Signed integer: null 0, a boolean 0/1, a number in range (a real is cut
// toward zero); text and containers are "Type is not convertible to int",
// numbers outside the 32-bit range "integer out of signed integer range".
int jsonToInt(const Json::Value &value);

// Unsigned integer: as jsonToInt, with "Type is not convertible to uint",
// "Negative integer can not be converted to unsigned integer" below zero and
// "integer out of unsigned integer range" above 32 bits.
unsigned jsonToUInt(const Json::Value &value);

// Boolean: null false, a number when not zero, text when not empty (so
// "false" is true), an array or object when not empty.
bool jsonToBool(const Json::Value &value);
