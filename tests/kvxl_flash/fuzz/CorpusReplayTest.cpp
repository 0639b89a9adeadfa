// Replays the checked-in fuzz corpora through the fuzz entries with the
// normal build. A file named "<status>-<what>" must give that status; the
// corpora are written by an independent tar writer, so the good ones
// cross-check the reader.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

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
    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    ASSERT_EQ(0, chdir(root.path().c_str())); // nothing may land in the working folder either
    std::vector<std::string> names;
    DIR *d = opendir(corpus.dir.c_str());
    ASSERT_NE(nullptr, d) << corpus.dir;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 5u);
    for (const std::string &name : names) {
        std::ifstream f(corpus.dir + "/" + name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        kvx_status st = corpus.entry(bytes.data(), bytes.size());
        size_t dash = name.find('-');
        if (dash != std::string::npos && dash > 0 && std::all_of(name.begin(), name.begin() + long(dash), ::isdigit)) {
            EXPECT_EQ(std::stoul(name.substr(0, dash)), st) << name;
        }
    }
    EXPECT_EQ(0, chdir(saved));
}

INSTANTIATE_TEST_SUITE_P(Corpora, PackageCorpus,
                         ::testing::Values(Corpus{"packages", KVX_FLASH_CORPUS "/corpus", fuzzPackage},
                                           Corpus{"inner", KVX_FLASH_CORPUS "/corpus-inner", fuzzInnerArchive}),
                         [](const ::testing::TestParamInfo<Corpus> &i) { return std::string(i.param.name); });

} // namespace
