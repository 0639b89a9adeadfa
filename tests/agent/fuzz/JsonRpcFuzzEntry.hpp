// One JSON-RPC request body through the manager's whole request processing
// (parse, checks, dispatch to a method, library call, error mapping, reply
// writing), shared by the libFuzzer target and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 always; a fault shows as a crash or a sanitizer report.
int jsonRpcFuzzOne(const uint8_t *data, size_t size);
