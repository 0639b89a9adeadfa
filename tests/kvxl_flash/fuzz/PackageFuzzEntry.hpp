// Package parses from bytes, shared by the fuzz targets and their replay test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvxl_bootpkg.h"

// Writes the bytes to a private temporary file below the state root and parses it as the update
// would; the status of the parse.
kvx_status fuzzPackage(const uint8_t *data, size_t size);

// Takes the bytes as the inner archive and wraps them in a package whose
// digest member is right, so that the parse gets past the digest check to the
// inner archive and the boot.txt reader; the status of the parse.
kvx_status fuzzInnerArchive(const uint8_t *data, size_t size);
