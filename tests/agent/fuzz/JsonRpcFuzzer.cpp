// libFuzzer target for the JSON-RPC manager (built with clang when KVX_FUZZ
// is on).
#include "JsonRpcFuzzEntry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return jsonRpcFuzzOne(data, size); }
