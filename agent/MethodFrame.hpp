// What every console method does before it reaches the library: count its
// positional parameters, pick them out and test their JSON shapes. The
// failures are the ones the console knows: 51 for a wrong count, 54 and 55
// for an array or object of the wrong kind.
#pragma once

#include <string>

#include <json/value.h>
#include <log4cxx/logger.h>

namespace MethodFrame {

// The logger of the console's methods, "DiscoveryMethods".
log4cxx::LoggerPtr logger();

// Positional parameters: the elements of an array, none for null or any
// other kind (named parameters are not part of the console's protocol).
Json::ArrayIndex countOf(const Json::Value &params);

// A count other than `expected` is logged at WARN with the handler's name
// ("DiscoveryMethods::getHbaByWwn") and thrown as ErrorParamMismatch.
void checkCount(const Json::Value &params, Json::ArrayIndex expected, const std::string &handler);

// Parameter `index`, null when there is no such parameter.
const Json::Value &param(const Json::Value &params, Json::ArrayIndex index);

// Member `name` of an object, null when absent or when `value` is null. Any
// other kind cannot have members: ErrorBadJsonObject.
const Json::Value &member(const Json::Value &value, const char *name);

// Shape tests; null passes both, as an empty list or object.
bool isArrayOrNull(const Json::Value &value);
bool isObjectOrNull(const Json::Value &value);
void requireArray(const Json::Value &value);   // else ErrorBadJsonArray
void requireObject(const Json::Value &value);  // else ErrorBadJsonObject

// A text member for a failure report: the text when it is one, else "".
std::string reportText(const Json::Value &value, const char *name);

} // namespace MethodFrame
