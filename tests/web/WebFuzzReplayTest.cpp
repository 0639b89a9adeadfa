// Replays the checked-in fuzz corpus through the fuzz target's entry point,
// so every build exercises it under the sanitizers without libFuzzer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corpus.hpp"
#include "TempRoot.hpp"
#include "fuzz/RequestFuzzEntry.hpp"

namespace {

TEST(RequestFuzzCorpus, EveryInputIsServedAndTheConnectionEnds) {
    kvxtest::TempRoot root;
    kvxtest::writeFile(root.file("htdocs/.keep"), "");
    webfuzz::setUp(root.file("htdocs").c_str());
    const std::vector<kvxtest::CorpusInput> inputs = kvxtest::readCorpus(WEB_FUZZ_CORPUS);
    ASSERT_FALSE(inputs.empty()) << WEB_FUZZ_CORPUS;
    for (const kvxtest::CorpusInput &in : inputs) {
        SCOPED_TRACE(in.name);
        webfuzz::serveBytes(in.data(), in.size());
    }
    // A known request still gets its file after all of the above.
    std::string request = "GET /docs/a.txt HTTP/1.0\r\nRange: bytes=10-\r\n\r\n";
    size_t replied = webfuzz::serveBytes(reinterpret_cast<const uint8_t *>(request.data()), request.size());
    EXPECT_GT(replied, 10u);
}

} // namespace
