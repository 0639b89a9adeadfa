// libFuzzer target: arbitrary requests to the diagnostics and optics
// exports, on the emulator's default host.
#include "DiagFuzzEntry.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    libfuzz::startFuzzer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    diagfuzz::callOne(data, size);
    return 0;
}
