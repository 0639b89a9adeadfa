// libFuzzer target for the registry hive reader: parse, write back, parse
// again, equal.
#include "HiveFuzzEntry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzHive(data, size);
    return 0;
}
