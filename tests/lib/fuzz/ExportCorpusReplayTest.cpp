// Replays the checked-in corpus of the export fuzzer through its entry point
// with the normal (sanitizer) build: every request is answered or refused
// with the error family, nothing crashes or leaks.
#include <gtest/gtest.h>

#include "Corpus.hpp"
#include "ExportFuzzEntry.hpp"
#include "TempRoot.hpp"

namespace {

TEST(ExportFuzzCorpus, EveryRequestIsAnsweredOrRefusedByTheFamily) {
    kvxtest::TempRoot root;
    exportfuzz::start();
    kvxtest::replayCorpus(KVX_EXPORT_CORPUS, [](const kvxtest::CorpusInput &in) {
        exportfuzz::callOne(in.data(), in.size());
    });
    exportfuzz::stop();
}

} // namespace
