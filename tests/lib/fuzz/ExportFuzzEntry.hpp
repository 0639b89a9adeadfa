// One request to one exported JSON function, from bytes: shared by the
// libFuzzer target and the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "LibraryFuzz.hpp"

namespace exportfuzz {

// Starts the library on the emulator's default host (FC HBA and CNA with
// remote ports and LUNs) under the current state root; stop() undoes it.
using libfuzz::start;
using libfuzz::stop;

// The first line names the export (a name not in the list picks one by the
// line's bytes); the rest is the request, JSON text, or a JSON string of the
// bytes when it does not parse. The export may answer or throw the error
// family or the JSON library's conversion error; anything else escapes, and
// the sanitizers watch for the rest.
void callOne(const uint8_t *data, size_t size);

} // namespace exportfuzz
