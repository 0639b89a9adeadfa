// Replays the checked-in corpus of the export fuzzer through its entry point
// with the normal (sanitizer) build: every request is answered or refused
// with the error family, nothing crashes or leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ExportFuzzEntry.hpp"
#include "TempRoot.hpp"

namespace {

TEST(ExportFuzzCorpus, EveryRequestIsAnsweredOrRefusedByTheFamily) {
    kvxtest::TempRoot root;
    exportfuzz::start();
    std::vector<std::filesystem::path> inputs;
    for (const auto &entry : std::filesystem::directory_iterator(KVX_EXPORT_CORPUS))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << KVX_EXPORT_CORPUS;
    for (const auto &path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::string bytes = kvxtest::readFile(path.string());
        exportfuzz::callOne(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    exportfuzz::stop();
}

} // namespace
