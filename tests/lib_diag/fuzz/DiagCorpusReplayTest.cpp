// Replays the checked-in corpus of the diagnostics fuzzer through its entry
// point with the normal (sanitizer) build: every request is answered or
// refused with the error family, nothing crashes, leaks or keeps running.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "DiagFuzzEntry.hpp"
#include "TempRoot.hpp"

namespace {

TEST(DiagFuzzCorpus, EveryRequestIsAnsweredOrRefusedByTheFamily) {
    kvxtest::TempRoot root;
    diagfuzz::start();
    std::vector<std::filesystem::path> inputs;
    for (const auto &entry : std::filesystem::directory_iterator(KVX_DIAG_CORPUS))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << KVX_DIAG_CORPUS;
    for (const auto &path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::string bytes = kvxtest::readFile(path.string());
        diagfuzz::callOne(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    diagfuzz::stop();
}

} // namespace
