// Replays the checked-in fuzz corpora through the fuzz entries with the
// normal build. INF files named "ok-*" must be read as packages and "bad-*"
// refused; configuration files named "<hex status>-*" must give that status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "InstallerFuzzEntry.hpp"
#include "TempRoot.hpp"

namespace {

std::vector<std::filesystem::path> corpus(const char *dir) {
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file())
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(InfCorpus, PackagesAreReadAndTheRestIsRefused) {
    auto files = corpus(INF_CORPUS);
    ASSERT_GE(files.size(), 4u);
    for (const auto &path : files) {
        std::string bytes = kvxtest::readFile(path.string());
        std::string why = fuzzInf(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        std::string name = path.filename().string();
        if (name.rfind("ok-", 0) == 0) {
            EXPECT_EQ("", why) << name;
        } else if (name.rfind("bad-", 0) == 0) {
            EXPECT_NE("", why) << name;
        }
    }
}

TEST(ConfigCorpus, EveryFileGivesItsStatus) {
    kvxtest::TempRoot root;
    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    ASSERT_EQ(0, chdir(root.path().c_str()));
    auto files = corpus(CONFIG_CORPUS);
    ASSERT_GE(files.size(), 3u);
    for (const auto &path : files) {
        std::string bytes = kvxtest::readFile(path.string());
        uint32_t status = fuzzConfig(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        std::string name = path.filename().string();
        size_t dash = name.find('-');
        if (dash != std::string::npos && dash > 0) {
            EXPECT_EQ(std::stoul(name.substr(0, dash), nullptr, 16), status) << name;
        }
    }
    EXPECT_EQ(0, chdir(saved));
}

} // namespace
