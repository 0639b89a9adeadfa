// Reader of the emulated drivers' command log (<root>/emu/commands.log): one
// JSON record per request, oldest first. Every suite that checks what reached
// the drivers reads the log through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

namespace kvxtest {

// A command code as the log writes it: "0x0C7E0105".
std::string codeText(uint32_t code);

class CommandLog {
public:
    // The log below a state root (TempRoot::path()).
    explicit CommandLog(std::string root);

    // Every record, oldest first; a line that is not JSON is left out.
    std::vector<Json::Value> all() const;
    // The records of one command code.
    std::vector<Json::Value> of(uint32_t code) const;
    // A mark at the current end of the log, and the records written since.
    size_t mark() const { return all().size(); }
    std::vector<Json::Value> since(size_t mark) const;
    // The raw text (for failure messages and searches for leaked bytes).
    std::string text() const;
    // Empties the log.
    void clear() const;

private:
    std::string path_;
};

} // namespace kvxtest
