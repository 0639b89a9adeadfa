// Replays the checked-in JSON-RPC fuzz corpus through the fuzz entry point in
// every test build, so inputs that once found a fault stay covered.
#include <filesystem>
#include <gtest/gtest.h>

#include "TempRoot.hpp"
#include "fuzz/JsonRpcFuzzEntry.hpp"

namespace fs = std::filesystem;

TEST(JsonRpcFuzzReplay, EveryCorpusInputIsAnsweredWithoutAFault) {
    kvxtest::TempRoot root;
    size_t count = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(JSONRPC_FUZZ_CORPUS)) {
        std::string bytes = kvxtest::readFile(entry.path().string());
        SCOPED_TRACE(entry.path().filename().string());
        jsonRpcFuzzOne(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 0u);
}
