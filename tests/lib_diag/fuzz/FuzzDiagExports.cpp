// libFuzzer target: arbitrary requests to the diagnostics and optics
// exports, on the emulator's default host.
#include <cstdlib>

#include "DiagFuzzEntry.hpp"
#include "platform/root.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static char root[] = "/tmp/kvx-diag-fuzz-XXXXXX";
    if (mkdtemp(root) == nullptr)
        abort();
    setenv("KVX_PLATFORM_ROOT", root, 1);
    setenv("KVX_TIME_SCALE", "0.01", 1);
    plat_root_reset();
    diagfuzz::start();
    atexit(diagfuzz::stop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    diagfuzz::callOne(data, size);
    return 0;
}
