/*
 * Checks the JSON parameters of a console method and reads values from them without copying.
 * Lookups return references into the caller's tree or to a static null, so a result must not
 * outlive that tree. Null passes the shape checks, so an absent value can go straight into them.
 */
#include "MethodFrame.hpp"

#include <cstdio>
#include <cstring>

#include "common/RorOvedeError.h"

namespace MethodFrame {

log4cxx::LoggerPtr logger() {
    static log4cxx::LoggerPtr instance = log4cxx::Logger::getLogger("DiscoveryMethods");
    return instance;
}

Json::ArrayIndex countOf(const Json::Value &params) { return params.isArray() ? params.size() : 0; }

// An object with two members counts as 0, so it passes when 0 is expected and throws when 2 are.
void checkCount(const Json::Value &params, Json::ArrayIndex expected, const std::string &handler) {
    Json::ArrayIndex actual = countOf(params);
    if (actual == expected)
        return;
    if (logger()->isWarnEnabled()) {
        char line[256];
        // A long handler name is cut to fit the buffer, terminator included.
        snprintf(line, sizeof line, "No. of Params - Expected : %u, Actual : %u, function : %s ", expected, actual,
                 handler.c_str());
        LOG4CXX_WARN(logger(), line);
    }
    throw ErrorParamMismatch();
}

const Json::Value &param(const Json::Value &params, Json::ArrayIndex index) {
    static const Json::Value none;
    return params.isArray() && index < params.size() ? params[index] : none;
}

const Json::Value &member(const Json::Value &value, const char *name) {
    static const Json::Value none;
    if (value.isNull())
        return none;
    if (!value.isObject())
        throw ErrorBadJsonObject();
    const Json::Value *found = value.find(name, name + strlen(name));
    return found ? *found : none;
}

bool isArrayOrNull(const Json::Value &value) { return value.isNull() || value.isArray(); }

bool isObjectOrNull(const Json::Value &value) { return value.isNull() || value.isObject(); }

void requireArray(const Json::Value &value) {
    if (!isArrayOrNull(value))
        throw ErrorBadJsonArray();
}

void requireObject(const Json::Value &value) {
    if (!isObjectOrNull(value))
        throw ErrorBadJsonObject();
}

std::string reportText(const Json::Value &value, const char *name) {
    if (!value.isObject())
        return std::string();
    const Json::Value *found = value.find(name, name + strlen(name));
    // The type is tested first because asString would turn a number into text and throw on an
    // array or object.
    return found && found->isString() ? found->asString() : std::string();
}

} // namespace MethodFrame
