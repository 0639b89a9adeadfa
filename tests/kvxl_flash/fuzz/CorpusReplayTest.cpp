// Replays the checked-in fuzz corpora through the fuzz entries with the
// normal build. A file named "<status>-<what>" must give that status; the
// corpora are written by an independent tar writer, so the good ones
// cross-check the reader.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Corpus.hpp"
#include "PackageFuzzEntry.hpp"
#include "TempRoot.hpp"

namespace {

struct Corpus {
    const char *name;
    std::string dir;
    kvx_status (*entry)(const uint8_t *, size_t);
};

void PrintTo(const Corpus &c, std::ostream *os) { *os << c.name; }

class PackageCorpus : public ::testing::TestWithParam<Corpus> {};

TEST_P(PackageCorpus, EveryInputGivesItsStatus) {
    const Corpus &corpus = GetParam();
    kvxtest::TempRoot root;
    kvxtest::WorkIn work(root.path()); // nothing may land in the working folder either
    kvxtest::expectStatusAsNamed(corpus.dir, 5, 10, [&corpus](const kvxtest::CorpusInput &in) {
        return corpus.entry(in.data(), in.size());
    });
}

INSTANTIATE_TEST_SUITE_P(Corpora, PackageCorpus,
                         ::testing::Values(Corpus{"packages", KVX_FLASH_CORPUS "/corpus", fuzzPackage},
                                           Corpus{"inner", KVX_FLASH_CORPUS "/corpus-inner", fuzzInnerArchive}),
                         [](const ::testing::TestParamInfo<Corpus> &i) { return std::string(i.param.name); });

} // namespace
