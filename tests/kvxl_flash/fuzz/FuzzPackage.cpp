// libFuzzer target for the boot image package reader.
#include "PackageFuzzEntry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzPackage(data, size);
    return 0;
}
