// The FC and FCoE prerequisites against the emulated system: the storage
// port driver's version and the hotfix of the running OS version.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

#include "InstallLog.h"
#include "InstallerConfig.h"
#include "Prerequisites.h"
#include "TempRoot.hpp"
#include "platform/emu.hpp"

using namespace kvxinst;

namespace {

// Each test sets up its own host with system() and then calls check() or a query. The emulation is
// global state, so the fixture resets it after every test.
class Prerequisites : public ::testing::Test {
protected:
    kvxtest::TempRoot root;

    void TearDown() override { plat::emu::reset(); }

    // The default host on this OS version with these hotfixes and this
    // storport.sys version ("" for none).
    void system(int major, int minor, int sp, const std::string &storport, const std::vector<std::string> &hotfixes) {
        // Starts from the default host document and replaces only the OS fields, so the host stays
        // complete. A failed assertion here returns from this helper only, not from the calling
        // test.
        Json::Value h;
        Json::CharReaderBuilder b;
        std::istringstream in(plat::emu::defaultHostJson());
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(b, in, &h, &errors)) << errors;
        h["os"]["major"] = major;
        h["os"]["minor"] = minor;
        h["os"]["servicePackMajor"] = sp;
        // Replacing the list drops the default host's own hotfixes. With none given, the host has
        // an empty array, not null.
        h["os"]["hotfixes"] = Json::Value(Json::arrayValue);
        for (auto &kb : hotfixes)
            h["os"]["hotfixes"].append(kb);
        // No version means that the file's entry is gone, not that its version is an empty text.
        if (storport.empty())
            h["os"]["fileVersions"].removeMember("storport.sys");
        else
            h["os"]["fileVersions"]["storport.sys"] = storport;
        plat::emu::loadHostJson(Json::writeString(Json::StreamWriterBuilder(), h));
    }

    // Runs the check; its console output in `out`.
    bool check(const std::string &driver, const std::string &hotfix, std::string &out) {
        InstallLog log(root.file("inst.log"));
        // The log is created before the capture begins, so `out` holds only what the check itself
        // prints.
        testing::internal::CaptureStdout();
        bool met = checkPrerequisites(driver, hotfix, log);
        out = testing::internal::GetCapturedStdout();
        return met;
    }
};

TEST_F(Prerequisites, AMissingRecommendedHotfixIsReportedButMet) {
    // The storport version passes and the one installed hotfix is not the one asked for, so the
    // message comes from the hotfix text alone. Its category is not "Required", so the result
    // stays true.
    system(6, 1, 1, "6.1.7601.17514", {"KB2550978"});
    std::string out;
    EXPECT_TRUE(check("kvxd", InstallerConfig("").w2k8r2Hotfix, out));
    EXPECT_EQ("Missing Hotfix: KB2490742\nCategory: Recommended\nDescription: This hotfix avoids \"0x000000B8\" stop "
              "error when tried to shut down or hibernate the computer!\n",
              out);
}

TEST_F(Prerequisites, TheHotfixIsChosenByTheOsVersion) {
    // For 6.1 and 6.2 the service pack does not matter here. For 6.0 it decides: SP1 gives the
    // 2008 text and SP0 the 2003 text. 5.2 gives the 2003 text even with SP2.
    const struct {
        int major, minor, sp;
        const char *expected;
    } cases[] = {{6, 1, 0, "R2"}, {6, 2, 0, "R2"}, {6, 0, 1, "2008"}, {6, 0, 0, "2003"}, {5, 2, 2, "2003"}};
    for (auto &c : cases) {
        system(c.major, c.minor, c.sp, "6.1.7601.17514", {});
        EXPECT_EQ(c.expected, hotfixForRunningOs("R2", "2008", "2003")) << c.major << "." << c.minor << " SP" << c.sp;
    }
}

TEST_F(Prerequisites, TheStoragePortDriverMustBeNewerThan_5_2_3790_4020) {
    // The bound is exclusive and the parts count from the left: 5.1.9999.9999 fails despite its
    // high build. The version line is expected only for the version equal to the bound.
    const struct {
        const char *version;
        bool met;
        const char *out;
    } cases[] = {
        {"5.2.3790.4020", false, "\nStorPort-Version: 5.2.3790.4020\n"},
        {"5.2.3790.4021", true, ""},
        {"5.1.9999.9999", false, ""},
        {"6.0.3000.0", true, ""}, // a newer OS with a lower build passes
        {"", false, "GetFileVersionInfoSize, Error: 2\n"},
    };
    for (auto &c : cases) {
        // Both hotfixes are installed, so the KB943545 text adds no output and whatever is printed
        // comes from the storport check.
        system(5, 2, 2, c.version, {"KB943545", "KB932755"});
        std::string out;
        bool met = check("kvxdfcoe", "KB943545:Optional:x", out);
        EXPECT_EQ(c.met, met) << c.version;
        if (!c.met) {
            // The replacement hotfix is asked for even when it is installed.
            EXPECT_EQ(std::string(c.out) +
                          "Missing Hotfix: KB932755\nCategory: Required\nDescription: Install KB932755 or later to "
                          "meet minimum storport version.\nPlease apply the above required hotfix and try again\n",
                      out)
                << c.version;
        } else {
            EXPECT_EQ("", out) << c.version;
        }
    }
}

TEST_F(Prerequisites, TextsDecideWhatIsAskedAndWhetherItIsRequired) {
    system(6, 1, 1, "6.1.7601.17514", {"KB2550978"});
    // The text is id, category and description, split at colons. Without a colon the id stands in
    // all three places; with one colon the description is empty. "required" in lower case still
    // refuses.
    const struct {
        const char *driver, *hotfix;
        bool met;
        const char *out;
    } cases[] = {
        {"kvxd", "", true, ""},
        {"kvxd", "KB2550978:Required:present", true, ""},
        {"kvxd", "KB1:required:needed", false,
         "Missing Hotfix: KB1\nCategory: required\nDescription: needed\n"
         "Please apply the above required hotfix and try again\n"},
        {"kvxd", "KB1", true, "Missing Hotfix: KB1\nCategory: KB1\nDescription: KB1\n"},
        {"kvxd", "KB1:Optional", true, "Missing Hotfix: KB1\nCategory: Optional\nDescription: \n"},
        {"kvnd6", "KB1:Required:x", true, ""}, // the network driver has no prerequisites
    };
    for (auto &c : cases) {
        std::string out;
        EXPECT_EQ(c.met, check(c.driver, c.hotfix, out)) << c.hotfix;
        EXPECT_EQ(c.out, out) << c.hotfix;
    }
}

TEST_F(Prerequisites, TheHotfixQueryTakesTheIdAsALiteral) {
    system(6, 1, 1, "6.1.7601.17514", {"KB2550978", "KB1'x", "KB\\2"});
    EXPECT_TRUE(queryHotfix(""));
    EXPECT_TRUE(queryHotfix("KB2550978"));
    EXPECT_TRUE(queryHotfix("KB1'x"));
    EXPECT_TRUE(queryHotfix("KB\\2"));
    // As a literal this names no installed hotfix. Read as a condition, its first half would match
    // the installed KB2550978.
    EXPECT_FALSE(queryHotfix("KB2550978' OR HotFixID='KB2685811"));
    // Only the last query is captured, because it is the one expected to print: a row comes back,
    // but its id differs in case.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(queryHotfix("kb2550978")) << "the query finds it, the exact comparison does not";
    EXPECT_EQ("Sanity check failed, error querying WBEM.\n", testing::internal::GetCapturedStdout());
}

} // namespace
