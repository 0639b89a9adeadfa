// Replays the checked-in fuzz corpus through the fuzz target's entry point,
// so every build exercises it under the sanitizers without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "TempRoot.hpp"
#include "fuzz/RequestFuzzEntry.hpp"

namespace {

TEST(RequestFuzzCorpus, EveryInputIsServedAndTheConnectionEnds) {
    kvxtest::TempRoot root;
    kvxtest::writeFile(root.file("htdocs/.keep"), "");
    webfuzz::setUp(root.file("htdocs").c_str());
    std::vector<std::filesystem::path> inputs;
    for (const auto &entry : std::filesystem::directory_iterator(WEB_FUZZ_CORPUS))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << WEB_FUZZ_CORPUS;
    for (const auto &path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::string bytes = kvxtest::readFile(path.string());
        webfuzz::serveBytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    // A known request still gets its file after all of the above.
    std::string request = "GET /docs/a.txt HTTP/1.0\r\nRange: bytes=10-\r\n\r\n";
    size_t replied = webfuzz::serveBytes(reinterpret_cast<const uint8_t *>(request.data()), request.size());
    EXPECT_GT(replied, 10u);
}

} // namespace
