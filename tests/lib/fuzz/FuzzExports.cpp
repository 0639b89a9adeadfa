// libFuzzer target: arbitrary requests to every exported JSON function of the
// host, adapter, IOC, port and target units, on the emulator's default host.
#include "ExportFuzzEntry.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    libfuzz::startFuzzer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    exportfuzz::callOne(data, size);
    return 0;
}
