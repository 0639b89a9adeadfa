// Replays the record-file fuzzer's checked-in corpus through its entry point
// in the normal (sanitizer) build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempRoot.hpp"
#include "VportFileFuzzEntry.hpp"

namespace {

TEST(VportFileFuzzCorpus, EveryFileIsReadAndUpdatedWithoutHarm) {
    kvxtest::TempRoot root;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(root.path().c_str()));
    mkdir("conf", 0700);
    std::vector<std::filesystem::path> inputs;
    for (const auto &entry : std::filesystem::directory_iterator(KVX_VPORT_CORPUS))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    EXPECT_FALSE(inputs.empty()) << KVX_VPORT_CORPUS;
    testing::internal::CaptureStdout();
    for (const auto &path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::string bytes = kvxtest::readFile(path.string());
        vportfuzz::runOne(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, chdir(cwd));
}

} // namespace
