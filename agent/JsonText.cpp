#include "JsonText.hpp"

#include <stdexcept>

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
