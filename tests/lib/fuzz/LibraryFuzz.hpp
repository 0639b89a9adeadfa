// What the fuzz entries of the library's JSON exports share: the library
// started on the emulator's default host, and one request read from bytes and
// sent to the export it names.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>

namespace libfuzz {

// Starts the library on the emulator's default host (FC HBA and CNA with
// remote ports and LUNs) under the current state root.
void start();
// Stops what start() started.
void stop();

// libFuzzer's start-up: the run's scratch folder as the state root (removed
// at exit), a fast clock, then start(), with stop() at exit so that the
// library's event threads end before the statics that own them and before
// the folder goes.
void startFuzzer();

// A request from fuzz bytes: the first line names the export, the rest is
// the request, JSON text, or a JSON string of the bytes when it does not
// parse.
struct Request {
    std::string name;
    Json::Value body;
};
Request readRequest(const uint8_t *data, size_t size);

// The row of an export table (rows with a `name`) that the request names; a
// name not in the table picks a row by the name's bytes.
size_t nameHash(const std::string &name);
template <typename Rows> const auto &pickExport(const std::string &name, const Rows &rows) {
    for (const auto &row : rows)
        if (name == row.name)
            return row;
    return *(std::begin(rows) + nameHash(name) % std::size(rows));
}

// Calls an export that may answer or refuse with the error family or the JSON
// library's conversion error; anything else escapes, and the sanitizers watch
// for the rest.
void callRefusable(const std::function<void()> &call);

} // namespace libfuzz
