// The installation tools' readers of outside input, one entry each, shared
// by the fuzz targets and their corpus replay test: a driver package's INF
// file (the driver store stand-in reads it) and the installer's
// configuration file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Parses the bytes as an INF file; "" when they are a driver package, else
// the reason they are not.
std::string fuzzInf(const uint8_t *data, size_t size);

// Reads the bytes as the installer's configuration file (through a private
// temporary file below the state root) and applies each of their lines as a
// command-line parameter too; the configuration's status.
uint32_t fuzzConfig(const uint8_t *data, size_t size);
