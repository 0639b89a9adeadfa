// libFuzzer driver for the request path (built with KVX_FUZZ and clang).
#include "FuzzScratch.hpp"
#include "RequestFuzzEntry.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    webfuzz::setUp(kvxfuzz::scratchFolder().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    webfuzz::serveBytes(data, size);
    return 0;
}
