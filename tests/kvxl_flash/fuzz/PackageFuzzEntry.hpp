// One package parse from bytes, shared by the fuzz target and its replay test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvxl_bootpkg.h"

// Writes the bytes to a private temporary file and parses it as the update
// would; the status of the parse.
kvx_status fuzzPackage(const uint8_t *data, size_t size);
