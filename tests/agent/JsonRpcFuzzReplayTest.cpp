// Replays the checked-in JSON-RPC fuzz corpus through the fuzz entry point in
// every test build, so inputs that once found a fault stay covered.
#include <gtest/gtest.h>

#include "Corpus.hpp"
#include "TempRoot.hpp"
#include "fuzz/JsonRpcFuzzEntry.hpp"

TEST(JsonRpcFuzzReplay, EveryCorpusInputIsAnsweredWithoutAFault) {
    kvxtest::TempRoot root;
    size_t count = 0;
    for (const kvxtest::CorpusInput &in : kvxtest::readCorpus(JSONRPC_FUZZ_CORPUS)) {
        SCOPED_TRACE(in.name);
        jsonRpcFuzzOne(in.data(), in.size());
        ++count;
    }
    EXPECT_GT(count, 0u);
}
