// libFuzzer driver for the request path (built with KVX_FUZZ and clang).
#include <cstdlib>
#include <string>

#include "RequestFuzzEntry.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char folder[] = "/tmp/orvex-fuzz-XXXXXX";
    if (!mkdtemp(folder))
        abort();
    webfuzz::setUp(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    webfuzz::serveBytes(data, size);
    return 0;
}
