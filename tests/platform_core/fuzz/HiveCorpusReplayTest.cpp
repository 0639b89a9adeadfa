// Replays the checked-in hive corpus through the fuzz entry with the normal
// build: a file named "ok-<what>" must parse (and survive the round trip the
// entry checks), one named "bad-<what>" must be refused.
#include <gtest/gtest.h>

#include "Corpus.hpp"
#include "HiveFuzzEntry.hpp"

TEST(HiveCorpus, EveryDocumentParsesAsItsNameSaysAndSurvivesTheRoundTrip) {
    kvxtest::expectAcceptedAsNamed(KVX_HIVE_CORPUS, 5, [](const kvxtest::CorpusInput &in) {
        return fuzzHive(in.data(), in.size());
    });
}
