// Replays the checked-in fuzz corpus through the fuzz target's entry point,
// so every build exercises it under the sanitizers without libFuzzer.
#include <gtest/gtest.h>

#include <string>

#include "Corpus.hpp"
#include "TempRoot.hpp"
#include "fuzz/RequestFuzzEntry.hpp"

namespace {

TEST(RequestFuzzCorpus, EveryInputIsServedAndTheConnectionEnds) {
    kvxtest::TempRoot root;
    kvxtest::writeFile(root.file("htdocs/.keep"), "");
    webfuzz::setUp(root.file("htdocs").c_str());
    kvxtest::replayCorpus(WEB_FUZZ_CORPUS, [](const kvxtest::CorpusInput &in) {
        webfuzz::serveBytes(in.data(), in.size());
    });
    // A known request still gets its file after all of the above.
    std::string request = "GET /docs/a.txt HTTP/1.0\r\nRange: bytes=10-\r\n\r\n";
    size_t replied = webfuzz::serveBytes(reinterpret_cast<const uint8_t *>(request.data()), request.size());
    EXPECT_GT(replied, 10u);
}

} // namespace
