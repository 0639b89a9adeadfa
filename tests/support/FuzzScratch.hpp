// Where a fuzz target keeps what it makes: one private folder below the state
// root the run is given ($KVX_PLATFORM_ROOT, as the fuzz recipe in
// docs/developing.md sets it; without one, below $TMPDIR or /tmp), removed
// with everything in it when the program exits.
#pragma once

#include <string>

namespace kvxfuzz {

// The folder (absolute), made on the first call.
const std::string &scratchFolder();

// Makes the scratch folder the state root of the run, so that whatever the
// code under test keeps there goes with it.
void useScratchAsRoot();

} // namespace kvxfuzz
