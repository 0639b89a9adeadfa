// Round trip of the registry hive reader, shared by the fuzz target and its
// replay test.
#pragma once

#include <cstddef>
#include <cstdint>

// Parses the bytes as a hive document. One that parses is written back,
// parsed again and written again: both trees and both texts must be equal,
// else the process aborts. True when the bytes parsed.
bool fuzzHive(const uint8_t *data, size_t size);
