/*
 * Loads a corpus folder into memory in name order and hands the inputs one by one to a callback.
 * The two checks on named outcomes take the expected result from the file name's prefix and
 * compare it with what the callback returns. All replays insist on having inputs, so a wrong
 * folder cannot pass unnoticed.
 */
#include "Corpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "TempRoot.hpp"

namespace kvxtest {

std::vector<CorpusInput> readCorpus(const std::string &dir) {
    std::vector<CorpusInput> inputs;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields an end iterator and the
    // loop is skipped.
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name[0] != '.')
            inputs.push_back({name, readFile(entry.path().string())});
    }
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(inputs.begin(), inputs.end(),
              [](const CorpusInput &a, const CorpusInput &b) { return a.name < b.name; });
    return inputs;
}

void replayCorpus(const std::string &dir, const std::function<void(const CorpusInput &)> &run) {
    const std::vector<CorpusInput> inputs = readCorpus(dir);
    EXPECT_FALSE(inputs.empty()) << dir;
    for (const CorpusInput &in : inputs) {
        SCOPED_TRACE(in.name);
        run(in);
    }
}

void expectAcceptedAsNamed(const std::string &dir, size_t atLeast,
                           const std::function<bool(const CorpusInput &)> &accepts) {
    const std::vector<CorpusInput> inputs = readCorpus(dir);
    ASSERT_GE(inputs.size(), atLeast) << dir;
    for (const CorpusInput &in : inputs) {
        const bool accepted = accepts(in);
        if (in.name.rfind("ok-", 0) == 0) {
            EXPECT_TRUE(accepted) << in.name;
        } else if (in.name.rfind("bad-", 0) == 0) {
            EXPECT_FALSE(accepted) << in.name;
        }
    }
}

void expectStatusAsNamed(const std::string &dir, size_t atLeast, int base,
                         const std::function<unsigned long(const CorpusInput &)> &status) {
    const std::vector<CorpusInput> inputs = readCorpus(dir);
    ASSERT_GE(inputs.size(), atLeast) << dir;
    for (const CorpusInput &in : inputs) {
        const unsigned long got = status(in);
        const size_t dash = in.name.find('-');
        const auto digit = [base](unsigned char c) { return base == 16 ? std::isxdigit(c) : std::isdigit(c); };
        // A leading dash is excluded first, since all_of holds for an empty range and stoul would
        // throw on empty text. In base 16, 1f-x expects status 31; in base 10 the f makes it a
        // name that only has to run.
        if (dash != std::string::npos && dash > 0 && std::all_of(in.name.begin(), in.name.begin() + long(dash), digit)) {
            EXPECT_EQ(std::stoul(in.name.substr(0, dash), nullptr, base), got) << in.name;
        }
    }
}

} // namespace kvxtest
