// libFuzzer target: arbitrary contents of the virtual-port record file.
#include <cstdio>
#include <cstdlib>

#include "VportFileFuzzEntry.hpp"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    vportfuzz::enterScratchFolder(argc, argv);
    // The reader and writer print what they do; a fuzzer has no use for it.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vportfuzz::runOne(data, size);
    return 0;
}
