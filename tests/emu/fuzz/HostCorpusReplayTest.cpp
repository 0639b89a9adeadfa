// Replays the checked-in host description corpus through the fuzz entry with
// the normal build: a file named "ok-<what>" must parse, one named
// "bad-<what>" must be refused with the file named.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HostFuzzEntry.hpp"

TEST(HostCorpus, EveryDescriptionParsesAsItsNameSays) {
    std::vector<std::string> names;
    DIR *d = opendir(KVX_HOST_CORPUS);
    ASSERT_NE(nullptr, d) << KVX_HOST_CORPUS;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 5u);
    for (const std::string &name : names) {
        std::ifstream f(std::string(KVX_HOST_CORPUS) + "/" + name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const bool parsed = fuzzHostDescription(bytes.data(), bytes.size());
        if (name.rfind("ok-", 0) == 0) {
            EXPECT_TRUE(parsed) << name;
        } else if (name.rfind("bad-", 0) == 0) {
            EXPECT_FALSE(parsed) << name;
        }
    }
}
