// libFuzzer target for the installer's configuration file and parameters.
#include "FuzzScratch.hpp"
#include "InstallerFuzzEntry.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kvxfuzz::useScratchAsRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzConfig(data, size);
    return 0;
}
