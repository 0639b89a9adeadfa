// One connection's worth of bytes through the whole request path: reader,
// checks, default file handler, response writer and access log.
#pragma once

#include <cstddef>
#include <cstdint>

namespace webfuzz {

// Serves files from the given folder (once per process, before the first input).
void setUp(const char *filesPath);

// Feeds the bytes as everything a client sends on one connection, then lets
// the server read, answer and close it. Returns the number of reply bytes.
size_t serveBytes(const uint8_t *data, size_t size);

} // namespace webfuzz
