// Binding the library's exports by name: all of them, or none.
#include <gtest/gtest.h>
#include <cstdlib>

#include "AdapterLibraryApi.hpp"
#include "TempRoot.hpp"

namespace {

// Takes a snapshot of the bound pointers by expanding the export list once per entry. The order is
// that of the .def file, so an index in a failure message gives the position in that list.
std::vector<const void *> entries() {
    std::vector<const void *> out;
#define KVX_LIBRARY_EXPORT(name, type) out.push_back(reinterpret_cast<const void *>(AdapterLibraryApi::name));
#include "AdapterLibraryExports.def"
#undef KVX_LIBRARY_EXPORT
    return out;
}

TEST(AdapterLibraryApi, BindsAllOneHundredAndTwoExportsOnceAndForAll) {
    setenv("KVX_ADAPTER_LIBRARY", kvxtest::binPath("libdkvxl_recorder.so").c_str(), 1);
    EXPECT_EQ(102u, AdapterLibraryApi::kEntryCount);
    // Holds just while nothing is bound, so this test needs a process that has not loaded the
    // library yet.
    EXPECT_STREQ("unknown", AdapterLibraryApi::libraryVersion());
    std::string error;
    ASSERT_TRUE(loadAdapterLibrary(error)) << error;
    std::vector<const void *> bound = entries();
    for (size_t i = 0; i < bound.size(); ++i)
        EXPECT_NE(nullptr, bound[i]) << "entry " << i;
    EXPECT_STREQ("3.0.0.0  ", AdapterLibraryApi::libraryVersion());
    // A second load must succeed and leave each pointer as it was.
    ASSERT_TRUE(loadAdapterLibrary(error));
    EXPECT_EQ(bound, entries());
}

class MissingExport : public ::testing::TestWithParam<std::pair<const char *, const char *>> {};

// All or nothing: when one export cannot be found, entries that were found must be null again too.
TEST_P(MissingExport, IsNamedAndLeavesNoEntryBound) {
    setenv("KVX_ADAPTER_LIBRARY", kvxtest::binPath(GetParam().first).c_str(), 1);
    std::string error;
    EXPECT_FALSE(loadAdapterLibrary(error));
    EXPECT_EQ(std::string(GetParam().second) + " not found", error);
    for (const void *entry : entries())
        EXPECT_EQ(nullptr, entry);
    EXPECT_FALSE(AdapterLibraryApi::isBound());
    EXPECT_STREQ("unknown", AdapterLibraryApi::libraryVersion());
}

INSTANTIATE_TEST_SUITE_P(FirstAndLast, MissingExport,
                         ::testing::Values(std::make_pair("libdkvxl_recorder_nofirst.so", "getDynamicTrunkingStatistics"),
                                           std::make_pair("libdkvxl_recorder_nolast.so", "getLunMaskData")),
                         [](const ::testing::TestParamInfo<MissingExport::ParamType> &info) {
                             // The export's name serves as the test name because gtest does not
                             // accept the dot in the library's file name.
                             return std::string(info.param.second);
                         });

} // namespace
