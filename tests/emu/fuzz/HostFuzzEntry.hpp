// One host description parse from bytes, shared by the fuzz target and its
// replay test.
#pragma once

#include <cstddef>
#include <cstdint>

// Parses the bytes as a host description. A refusal must be a description
// error naming the file, else the process aborts (any other exception
// escapes to the fuzzer). True when the bytes parsed.
bool fuzzHostDescription(const uint8_t *data, size_t size);
