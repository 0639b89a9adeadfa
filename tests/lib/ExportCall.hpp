// Calling an exported JSON function in a test: parse the request text, call,
// and tell what came back (a reply, a family error, or the JSON library's
// conversion error), and match replies against an expected shape.
#pragma once

#include <json/value.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace libtest {

Json::Value parseJson(const std::string &text);
std::string jsonText(const Json::Value &value);

// What one call of an export gave.
struct Outcome {
    int code = 0;          // the RorOvedeError's code; 0 when a reply came back
    std::string message;   // its message, or the JSON library's exception text
    bool jsonError = false;// the JSON library threw (a key of the wrong type)
    Json::Value reply;
};

// Request text helpers: q("x") is the JSON text "x"; req({{"k", q("x")}, {"n", "3"}})
// is {"k": "x", "n": 3} (values are JSON texts as given).
std::string q(const std::string &text);
std::string req(std::initializer_list<std::pair<std::string, std::string>> members);

Outcome callExport(Json::Value (*fn)(const Json::Value &), const std::string &request);
Outcome callExportValue(Json::Value (*fn)(const Json::Value &), const Json::Value &request);

// True when `actual` has the shape `expected` gives: an expected object's
// members must all be present and match (others may be there too), an
// expected array must have as many elements, each matching; the texts
// "<text>", "<int>", "<uint>", "<bool>", "<array>", "<object>" and "<any>"
// match any value of that kind; anything else must be equal. On a mismatch,
// *where names the first differing path.
bool matchesShape(const Json::Value &expected, const Json::Value &actual, std::string *where);

} // namespace libtest
