// Replays the record-file fuzzer's checked-in corpus through its entry point
// in the normal (sanitizer) build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Corpus.hpp"
#include "TempRoot.hpp"
#include "VportFileFuzzEntry.hpp"

namespace {

TEST(VportFileFuzzCorpus, EveryFileIsReadAndUpdatedWithoutHarm) {
    kvxtest::TempRoot root;
    kvxtest::WorkIn work(root.path());
    mkdir("conf", 0700);
    testing::internal::CaptureStdout();
    kvxtest::replayCorpus(KVX_VPORT_CORPUS, [](const kvxtest::CorpusInput &in) {
        vportfuzz::runOne(in.data(), in.size());
    });
    testing::internal::GetCapturedStdout();
}

} // namespace
