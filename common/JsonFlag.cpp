/*
 * Reduces a JSON value to true or false by its type, reading integers at their widest so that
 * large ones still convert.
 */
#include "common/JsonFlag.h"

bool jsonFlag(const Json::Value &value) {
    switch (value.type()) {
    case Json::nullValue:
        return false;
    case Json::booleanValue:
        return value.asBool();
    case Json::intValue:
        return value.asLargestInt() != 0;
    case Json::uintValue:
        return value.asLargestUInt() != 0;
    case Json::realValue:
        return value.asDouble() != 0.0;
    case Json::stringValue:
        return !value.asString().empty();
    case Json::arrayValue:
    case Json::objectValue:
        break;
    }
    // Only arrays and objects get here.
    return value.size() != 0;
}
