// Replays the record-file fuzzer's checked-in corpus through its entry point
// in the normal (sanitizer) build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "Corpus.hpp"
#include "TempRoot.hpp"
#include "VportFileFuzzEntry.hpp"

namespace {

TEST(VportFileFuzzCorpus, EveryFileIsReadAndUpdatedWithoutHarm) {
    kvxtest::TempRoot root;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(root.path().c_str()));
    mkdir("conf", 0700);
    const std::vector<kvxtest::CorpusInput> inputs = kvxtest::readCorpus(KVX_VPORT_CORPUS);
    EXPECT_FALSE(inputs.empty()) << KVX_VPORT_CORPUS;
    testing::internal::CaptureStdout();
    for (const kvxtest::CorpusInput &in : inputs) {
        SCOPED_TRACE(in.name);
        vportfuzz::runOne(in.data(), in.size());
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, chdir(cwd));
}

} // namespace
