/*
 * Reads the command log afresh on every call and parses it line by line, so results always show
 * the file as it is at that moment. Filtering by code and slicing from a mark both work on that
 * parsed list, which makes a mark a count of valid records and not a byte offset.
 */
#include "CommandLog.hpp"

#include <cstdio>
#include <sstream>

#include "TempRoot.hpp"

namespace kvxtest {

std::string codeText(uint32_t code) {
    char hex[16];
    // Zero padding to eight upper-case digits matters, because of() compares this text exactly
    // with the record's code.
    snprintf(hex, sizeof hex, "0x%08X", code);
    return hex;
}

CommandLog::CommandLog(std::string root) : path_(std::move(root) + "/emu/commands.log") {}

std::vector<Json::Value> CommandLog::all() const {
    std::vector<Json::Value> out;
    std::istringstream in(readFile(path_));
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(in, line);) {
        Json::Value v;
        std::string errs;
        std::istringstream ls(line);
        if (Json::parseFromStream(builder, ls, &v, &errs))
            out.push_back(v);
    }
    return out;
}

std::vector<Json::Value> CommandLog::of(uint32_t code) const {
    const std::string want = codeText(code);
    std::vector<Json::Value> out;
    for (Json::Value &v : all())
        if (v["code"].asString() == want)
            out.push_back(std::move(v));
    return out;
}

std::vector<Json::Value> CommandLog::since(size_t mark) const {
    std::vector<Json::Value> records = all();
    // A mark at the end, or past it after clear(), gives an empty list; the iterator below would
    // otherwise run beyond the records.
    if (mark >= records.size())
        return {};
    return std::vector<Json::Value>(records.begin() + static_cast<std::ptrdiff_t>(mark), records.end());
}

std::string CommandLog::text() const { return readFile(path_); }

void CommandLog::clear() const { writeFile(path_, ""); }

} // namespace kvxtest
