// libFuzzer target for the boot image package reader past its digest check:
// the input is the inner archive (boot.txt and the images).
#include "FuzzScratch.hpp"
#include "PackageFuzzEntry.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kvxfuzz::useScratchAsRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzInnerArchive(data, size);
    return 0;
}
