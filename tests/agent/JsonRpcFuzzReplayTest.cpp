// Replays the checked-in JSON-RPC fuzz corpus through the fuzz entry point in
// every test build, so inputs that once found a fault stay covered.
#include <gtest/gtest.h>

#include "Corpus.hpp"
#include "TempRoot.hpp"
#include "fuzz/JsonRpcFuzzEntry.hpp"

TEST(JsonRpcFuzzReplay, EveryCorpusInputIsAnsweredWithoutAFault) {
    kvxtest::TempRoot root;
    kvxtest::replayCorpus(JSONRPC_FUZZ_CORPUS, [](const kvxtest::CorpusInput &in) {
        jsonRpcFuzzOne(in.data(), in.size());
    });
}
