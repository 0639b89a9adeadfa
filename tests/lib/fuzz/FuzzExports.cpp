// libFuzzer target: arbitrary requests to every exported JSON function of the
// host, adapter, IOC, port and target units, on the emulator's default host.
#include <cstdlib>
#include <string>

#include "ExportFuzzEntry.hpp"
#include "platform/root.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A private state root for the emulated host and its registry.
    static char root[] = "/tmp/kvx-export-fuzz-XXXXXX";
    if (mkdtemp(root) == nullptr)
        abort();
    setenv("KVX_PLATFORM_ROOT", root, 1);
    setenv("KVX_TIME_SCALE", "0.01", 1);
    plat_root_reset();
    exportfuzz::start();
    // The library's event threads must be stopped before the statics that
    // own them are destroyed at exit.
    atexit(exportfuzz::stop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    exportfuzz::callOne(data, size);
    return 0;
}
