// Replays the checked-in host description corpus through the fuzz entry with
// the normal build: a file named "ok-<what>" must parse, one named
// "bad-<what>" must be refused with the file named.
#include <gtest/gtest.h>

#include "Corpus.hpp"
#include "HostFuzzEntry.hpp"

TEST(HostCorpus, EveryDescriptionParsesAsItsNameSays) {
    kvxtest::expectAcceptedAsNamed(KVX_HOST_CORPUS, 5, [](const kvxtest::CorpusInput &in) {
        return fuzzHostDescription(in.data(), in.size());
    });
}
