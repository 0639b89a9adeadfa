// Replays the checked-in fuzz corpus through the fuzz entry with the normal
// build. A file named "<status>-<what>" must give that status; the corpus is
// written by an independent tar writer, so the good ones cross-check the
// reader.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PackageFuzzEntry.hpp"
#include "TempRoot.hpp"

TEST(PackageCorpus, EveryInputGivesItsStatus) {
    kvxtest::TempRoot root;
    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    ASSERT_EQ(0, chdir(root.path().c_str())); // the temporary copy goes here
    std::vector<std::string> names;
    DIR *d = opendir(KVX_FLASH_CORPUS);
    ASSERT_NE(nullptr, d) << KVX_FLASH_CORPUS;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 5u);
    for (const std::string &name : names) {
        std::ifstream f(std::string(KVX_FLASH_CORPUS) + "/" + name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        kvx_status st = fuzzPackage(bytes.data(), bytes.size());
        size_t dash = name.find('-');
        if (dash != std::string::npos && dash > 0 && std::all_of(name.begin(), name.begin() + long(dash), ::isdigit)) {
            EXPECT_EQ(std::stoul(name.substr(0, dash)), st) << name;
        }
    }
    EXPECT_EQ(0, chdir(saved));
}
