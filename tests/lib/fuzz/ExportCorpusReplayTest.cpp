// Replays the checked-in corpus of the export fuzzer through its entry point
// with the normal (sanitizer) build: every request is answered or refused
// with the error family, nothing crashes or leaks.
#include <gtest/gtest.h>

#include <vector>

#include "Corpus.hpp"
#include "ExportFuzzEntry.hpp"
#include "TempRoot.hpp"

namespace {

TEST(ExportFuzzCorpus, EveryRequestIsAnsweredOrRefusedByTheFamily) {
    kvxtest::TempRoot root;
    exportfuzz::start();
    const std::vector<kvxtest::CorpusInput> inputs = kvxtest::readCorpus(KVX_EXPORT_CORPUS);
    ASSERT_FALSE(inputs.empty()) << KVX_EXPORT_CORPUS;
    for (const kvxtest::CorpusInput &in : inputs) {
        SCOPED_TRACE(in.name);
        exportfuzz::callOne(in.data(), in.size());
    }
    exportfuzz::stop();
}

} // namespace
