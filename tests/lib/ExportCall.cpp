/*
 * Calls an exported function with a JSON request and folds whatever happens, a returned reply or
 * one of two kinds of exception, into an Outcome that a test can compare. Request text comes in
 * through parseJson, while jsonText does the reverse, both for the small text builders and for the
 * values printed in mismatch messages. matchesShape walks an expected value and a reply side by
 * side and stops at the first difference, whose path is put together as the recursion returns.
 * Nothing is remembered between calls.
 */
#include "ExportCall.hpp"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

#include "common/RorOvedeError.h"

namespace libtest {

Json::Value parseJson(const std::string &text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    // Throws std::runtime_error, and callExport parses before callExportValue enters its try
    // block, so a typo in a test's own request escapes to the test and is not recorded as an
    // answer of the export.
    if (!r->parse(text.data(), text.data() + text.size(), &v, &errs))
        throw std::runtime_error("test JSON does not parse: " + text + " " + errs);
    return v;
}

std::string jsonText(const Json::Value &value) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, value);
}

std::string q(const std::string &text) { return jsonText(Json::Value(text)); }

std::string req(std::initializer_list<std::pair<std::string, std::string>> members) {
    std::string out = "{";
    for (const auto &m : members) {
        // Only the opening brace is there before the first member, so a length above 1 means a
        // separator is due.
        if (out.size() > 1)
            out += ", ";
        out += q(m.first) + ": " + m.second;
    }
    return out + "}";
}

Outcome callExportValue(Json::Value (*fn)(const Json::Value &), const Json::Value &request) {
    Outcome out;
    // An exception of another type passes through to the test. When fn throws, the assignment
    // never happens and out.reply stays null.
    try {
        out.reply = fn(request);
    } catch (const RorOvedeError &e) {
        out.code = e.code;
        out.message = e.getMessage();
    } catch (const Json::Exception &e) {
        out.jsonError = true;
        out.message = e.what();
    }
    return out;
}

Outcome callExport(Json::Value (*fn)(const Json::Value &), const std::string &request) {
    return callExportValue(fn, parseJson(request));
}

namespace {

bool kindMatches(const std::string &kind, const Json::Value &v) {
    if (kind == "<any>")
        return true;
    if (kind == "<text>")
        return v.isString();
    // JsonCpp's isInt also accepts a real with a whole value such as 3.0, so the stored type is
    // checked as well.
    if (kind == "<int>")
        return v.isInt() && (v.type() == Json::intValue || v.type() == Json::uintValue);
    // The parser stores a plain 3 as intValue, so a signed value that is not negative has to count
    // as unsigned too.
    if (kind == "<uint>")
        return v.type() == Json::uintValue || (v.type() == Json::intValue && v.asInt() >= 0);
    if (kind == "<bool>")
        return v.isBool();
    if (kind == "<array>")
        return v.isArray();
    if (kind == "<object>")
        return v.isObject();
    // A misspelt kind such as "<integer>" ends here and matches nothing, which fails the test
    // instead of weakening it.
    return false;
}

} // namespace

bool matchesShape(const Json::Value &expected, const Json::Value &actual, std::string *where) {
    if (expected.isString()) {
        const std::string s = expected.asString();
        if (s.size() > 2 && s.front() == '<' && s.back() == '>') {
            if (kindMatches(s, actual))
                return true;
            *where = "(" + s + " != " + jsonText(actual) + ")";
            return false;
        }
    }
    if (expected.isObject()) {
        if (!actual.isObject()) {
            *where = "(object != " + jsonText(actual) + ")";
            return false;
        }
        for (const std::string &key : expected.getMemberNames()) {
            // Tested apart from the value, because reading an absent key gives null and would
            // satisfy an expected null.
            if (!actual.isMember(key)) {
                *where = "." + key + " (absent)";
                return false;
            }
            // The leaf writes the difference and each level puts its own step in front: {"a": [1,
            // 2]} against {"a": [1, 3]} gives "(2 != 3)", then "[1](2 != 3)", then ".a[1](2 !=
            // 3)".
            if (!matchesShape(expected[key], actual[key], where)) {
                *where = "." + key + *where;
                return false;
            }
        }
        return true;
    }
    if (expected.isArray()) {
        if (!actual.isArray() || actual.size() != expected.size()) {
            *where = "(" + jsonText(expected) + " != " + jsonText(actual) + ")";
            return false;
        }
        for (Json::ArrayIndex i = 0; i < expected.size(); ++i)
            if (!matchesShape(expected[i], actual[i], where)) {
                *where = "[" + std::to_string(i) + "]" + *where;
                return false;
            }
        return true;
    }
    if (expected == actual && expected.type() == actual.type())
        return true;
    // Integers compare by value whatever JsonCpp's signedness.
    if (expected.isIntegral() && actual.isIntegral() && !expected.isBool() && !actual.isBool() &&
        expected.asLargestInt() == actual.asLargestInt())
        return true;
    *where = "(" + jsonText(expected) + " != " + jsonText(actual) + ")";
    return false;
}

} // namespace libtest
