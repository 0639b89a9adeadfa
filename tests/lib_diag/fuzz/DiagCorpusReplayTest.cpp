// Replays the checked-in corpus of the diagnostics fuzzer through its entry
// point with the normal (sanitizer) build: every request is answered or
// refused with the error family, nothing crashes, leaks or keeps running.
#include <gtest/gtest.h>

#include "Corpus.hpp"
#include "DiagFuzzEntry.hpp"
#include "TempRoot.hpp"

namespace {

TEST(DiagFuzzCorpus, EveryRequestIsAnsweredOrRefusedByTheFamily) {
    kvxtest::TempRoot root;
    diagfuzz::start();
    kvxtest::replayCorpus(KVX_DIAG_CORPUS, [](const kvxtest::CorpusInput &in) {
        diagfuzz::callOne(in.data(), in.size());
    });
    diagfuzz::stop();
}

} // namespace
