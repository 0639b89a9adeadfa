// The reader as every build without KVX_READ_FAULTS compiles it (the
// deliverables, a plain configure): the fault switch is not there, so the
// variable that drives it in the fault tests' builds changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TempRoot.hpp"
#include "common/FileIo.h"

namespace {

TEST(ReadFileContentWithoutTheSwitch, IgnoresEveryFaultSetting) {
    kvxtest::TempRoot root;
    const std::string file = root.file("data.txt");
    kvxtest::writeFile(file, "0123456789");
    for (const char *setting : {"24:-:data.txt", "2:-:data.txt", "5:4:data.txt", "0:4:data.txt"}) {
        setenv("KVX_READ_FAULT", setting, 1);
        std::string content;
        const ReadOutcome got = readFileContent(file, content);
        unsetenv("KVX_READ_FAULT");
        EXPECT_TRUE(got == ReadOutcome::Done) << setting;
        EXPECT_EQ("0123456789", content) << setting;
    }
}

} // namespace
