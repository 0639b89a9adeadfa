// One request to one diagnostics or optics export, from bytes: shared by the
// libFuzzer target and the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "LibraryFuzz.hpp"

namespace diagfuzz {

// Starts the library on the emulator's default host under the current state
// root; stop() undoes it.
using libfuzz::start;
using libfuzz::stop;

// The first line names the export (postDiagnostics, startTests,
// getDiagnosticsResults, cancelTests, getOpticsPOM, getOpticsSFP; any other
// name picks one by the line's bytes); the rest is the request, JSON text, or
// a JSON string of the bytes when it does not parse. A posted test is
// cancelled again at once, so no input leaves a test thread running.
void callOne(const uint8_t *data, size_t size);

} // namespace diagfuzz
