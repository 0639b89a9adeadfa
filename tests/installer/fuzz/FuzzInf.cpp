// libFuzzer target for the INF reader of the driver store stand-in.
#include "InstallerFuzzEntry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzInf(data, size);
    return 0;
}
