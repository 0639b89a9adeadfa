// libFuzzer target for the emulated host's description reader.
#include "HostFuzzEntry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzHostDescription(data, size);
    return 0;
}
