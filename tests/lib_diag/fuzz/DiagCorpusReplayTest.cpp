// Replays the checked-in corpus of the diagnostics fuzzer through its entry
// point with the normal (sanitizer) build: every request is answered or
// refused with the error family, nothing crashes, leaks or keeps running.
#include <gtest/gtest.h>

#include <vector>

#include "Corpus.hpp"
#include "DiagFuzzEntry.hpp"
#include "TempRoot.hpp"

namespace {

TEST(DiagFuzzCorpus, EveryRequestIsAnsweredOrRefusedByTheFamily) {
    kvxtest::TempRoot root;
    diagfuzz::start();
    const std::vector<kvxtest::CorpusInput> inputs = kvxtest::readCorpus(KVX_DIAG_CORPUS);
    ASSERT_FALSE(inputs.empty()) << KVX_DIAG_CORPUS;
    for (const kvxtest::CorpusInput &in : inputs) {
        SCOPED_TRACE(in.name);
        diagfuzz::callOne(in.data(), in.size());
    }
    diagfuzz::stop();
}

} // namespace
