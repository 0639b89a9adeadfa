// Replays the checked-in fuzz corpora through the fuzz entries with the
// normal build. INF files named "ok-*" must be read as packages and "bad-*"
// refused; configuration files named "<hex status>-*" must give that status.
#include <gtest/gtest.h>

#include "Corpus.hpp"
#include "InstallerFuzzEntry.hpp"
#include "TempRoot.hpp"

namespace {

TEST(InfCorpus, PackagesAreReadAndTheRestIsRefused) {
    kvxtest::expectAcceptedAsNamed(INF_CORPUS, 4, [](const kvxtest::CorpusInput &in) {
        return fuzzInf(in.data(), in.size()).empty();
    });
}

TEST(ConfigCorpus, EveryFileGivesItsStatus) {
    kvxtest::TempRoot root;
    kvxtest::WorkIn work(root.path());
    kvxtest::expectStatusAsNamed(CONFIG_CORPUS, 3, 16, [](const kvxtest::CorpusInput &in) {
        return fuzzConfig(in.data(), in.size());
    });
}

} // namespace
