// libFuzzer target for the boot image package reader.
#include "FuzzScratch.hpp"
#include "PackageFuzzEntry.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kvxfuzz::useScratchAsRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzPackage(data, size);
    return 0;
}
