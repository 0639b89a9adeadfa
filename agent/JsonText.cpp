/*
 * Turns JSON values into text, integers and booleans by switching on the kind the value holds.
 * Both integer readers go through numberOf, which yields a whole number or throws with the
 * caller's wording, then check their own range before narrowing; the boolean reader hands over to
 * jsonFlag.
 */
#include "JsonText.hpp"

#include <climits>
#include <cmath>
#include <stdexcept>

#include "common/JsonFlag.h"

std::string jsonToText(const Json::Value &value) {
    switch (value.type()) {
    case Json::nullValue:
        return std::string();
    case Json::booleanValue:
        return value.asBool() ? "true" : "false";
    case Json::stringValue:
        return value.asString();
    default:
        throw std::runtime_error("Type is not convertible to string");
    }
}

namespace {

// The value as a number of the widest kind, or a refusal with `notNumber`.
// Reals are cut toward zero, as the JSON library's own conversion does.
long double numberOf(const Json::Value &value, const char *notNumber) {
    switch (value.type()) {
    case Json::nullValue:
        return 0;
    case Json::booleanValue:
        return value.asBool() ? 1 : 0;
    case Json::intValue:
        return static_cast<long double>(value.asLargestInt());
    case Json::uintValue:
        return static_cast<long double>(value.asLargestUInt());
    case Json::realValue: {
        double real = value.asDouble();
        // NaN compares false with every bound, so it would slip through the callers' range checks
        // into an undefined cast.
        if (std::isnan(real))  // no number at all
            throw std::runtime_error(notNumber);
        return std::trunc(static_cast<long double>(real));
    }
    default:
        throw std::runtime_error(notNumber);
    }
}

} // namespace

int jsonToInt(const Json::Value &value) {
    long double number = numberOf(value, "Type is not convertible to int");
    // The fraction is already cut, so 2147483647.9 passes as 2147483647, while an infinity stays
    // infinite and is refused.
    if (number < INT_MIN || number > INT_MAX)
        throw std::runtime_error("integer out of signed integer range");
    return static_cast<int>(number);
}

unsigned jsonToUInt(const Json::Value &value) {
    long double number = numberOf(value, "Type is not convertible to uint");
    // -0.5 arrives as negative zero, which is not below 0, and reads as 0; -1.5 arrives as -1 and
    // is refused.
    if (number < 0)
        throw std::runtime_error("Negative integer can not be converted to unsigned integer");
    if (number > UINT_MAX)
        throw std::runtime_error("integer out of unsigned integer range");
    return static_cast<unsigned>(number);
}

bool jsonToBool(const Json::Value &value) { return jsonFlag(value); }
