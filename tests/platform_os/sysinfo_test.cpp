// System information and the WMI stand-in, read from the emulated host.
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempRoot.hpp"
#include "platform/emu.hpp"
#include "platform/sysinfo.h"

namespace {

class PlatSysinfo : public ::testing::Test {
protected:
    // The root member is constructed before SetUp runs, so the host is edited with the temporary
    // state root already in force. The empty computer name is deliberate: it selects the fallback
    // to the system's host name.
    void SetUp() override {
        plat::emu::withHost([](plat::emu::Host &h) {
            h.os.manufacturer = "Maker Inc.";
            h.os.model = "Model 7";
            h.os.computerName = "";
            // The last two ids hold the characters a WQL literal must escape. In memory the third
            // is the four characters K, B, backslash and 2.
            h.os.hotfixes = {"KB2490742", "KB'1", "KB\\2"};
        });
    }
    kvxtest::TempRoot root;
};

TEST_F(PlatSysinfo, ComputerSystemProductGivesVendorAndName) {
    std::vector<plat::WmiRow> rows;
    ASSERT_EQ(plat::wmiQuery("SELECT * FROM Win32_ComputerSystemProduct", rows), 0u);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["Vendor"], "Maker Inc.");
    EXPECT_EQ(rows[0]["Name"], "Model 7");
}

// The hotfix query as the installer builds it: the id as a WQL literal with
// '\' and ''' escaped by a backslash.
std::string hotfixQuery(const std::string &id) {
    std::string q = "SELECT HotFixID FROM Win32_QuickFixEngineering where HotFixID='";
    for (char c : id) {
        // KB'1 goes out as 'KB\'1' and KB\2 as 'KB\\2'. Without the added backslash the quote
        // inside the id would end the literal early, which the bad-query test expects to be
        // refused.
        if (c == '\\' || c == '\'')
            q += '\\';
        q += c;
    }
    return q + "'";
}

TEST_F(PlatSysinfo, HotfixQueryMatchesTheLiteralId) {
    struct Case {
        std::string id;
        // The id has to match as a whole, whatever its case: KB' is only the start of KB'1, and
        // KB1 would match it only if the quote were dropped. An id that matches nothing is still a
        // successful query, with zero rows.
        size_t rows;
    } cases[] = {{"KB2490742", 1}, {"kb2490742", 1}, {"KB'1", 1}, {"KB\\2", 1}, {"KB1", 0}, {"KB'", 0}, {"", 0}};
    for (auto &c : cases) {
        std::vector<plat::WmiRow> rows;
        ASSERT_EQ(plat::wmiQuery(hotfixQuery(c.id), rows), 0u) << c.id;
        ASSERT_EQ(rows.size(), c.rows) << c.id;
        if (c.rows) {
            // Naming one property in the SELECT must give a row with that column alone.
            EXPECT_EQ(rows[0].size(), 1u);
        }
    }
    std::vector<plat::WmiRow> rows;
    // Lower-case keywords and class name are accepted, and without a where clause all three
    // hotfixes of the fixture come back.
    ASSERT_EQ(plat::wmiQuery("select * from win32_quickfixengineering", rows), 0u);
    EXPECT_EQ(rows.size(), 3u);
}

TEST_F(PlatSysinfo, BadQueriesAndUnknownClasses) {
    struct Case {
        const char *wql;
        uint32_t result;
    } cases[] = {
        {"SELECT * FROM Win32_Processor", 0x80041010u},
        {"SELECT * FROM", 0x80041017u},
        {"SELECT FROM Win32_QuickFixEngineering", 0x80041017u},
        {"DELETE FROM Win32_QuickFixEngineering", 0x80041017u},
        {"SELECT HotFixID FROM Win32_QuickFixEngineering where HotFixID='KB'1'", 0x80041017u}, // unescaped quote
        {"SELECT HotFixID FROM Win32_QuickFixEngineering where HotFixID='KB1", 0x80041017u},   // unterminated
        {"SELECT HotFixID FROM Win32_QuickFixEngineering where Nothing='KB1'", 0x80041017u},
        {"SELECT Nothing FROM Win32_QuickFixEngineering", 0x80041017u},
    };
    // A well-formed query on an unknown class has its own result code. Broken syntax and an
    // unknown property, selected or compared, share the other one.
    for (auto &c : cases) {
        std::vector<plat::WmiRow> rows;
        EXPECT_EQ(plat::wmiQuery(c.wql, rows), c.result) << c.wql;
        EXPECT_TRUE(rows.empty());
    }
}

TEST_F(PlatSysinfo, ComputerNameDefaultsToHostNameAndReportsShortBuffer) {
    char host[256] = {0};
    // The zeroed array and the length one short of it keep the name terminated even if it is cut
    // off.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string expected = host;
    // Only the part before the first dot counts: node1.lab gives node1. Without a dot, find
    // returns npos and substr keeps the whole name.
    expected = expected.substr(0, expected.find('.'));

    char buf[256];
    uint32_t size = sizeof buf;
    ASSERT_TRUE(plat_get_computer_name(buf, &size));
    EXPECT_EQ(std::string(buf), expected);
    // On success the size is the length without the terminator.
    EXPECT_EQ(size, expected.size());

    plat::emu::withHost([](plat::emu::Host &h) { h.os.computerName = "WIN-KVX01"; });
    size = 9; // one short of the terminator
    EXPECT_FALSE(plat_get_computer_name(buf, &size));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_MORE_DATA);
    // On failure the size is what the call needs, terminator included: 9 characters plus 1. The
    // next call passes that 10 on as its capacity, so the order of these calls matters.
    EXPECT_EQ(size, 10u);
    ASSERT_TRUE(plat_get_computer_name(buf, &size));
    EXPECT_STREQ(buf, "WIN-KVX01");
    EXPECT_EQ(size, 9u);
}

TEST_F(PlatSysinfo, ProgramPathFromProc) {
    char path[4096], dir[4096];
    ASSERT_TRUE(plat_get_program_path(path, sizeof path));
    ASSERT_TRUE(plat_get_program_dir(dir, sizeof dir));
    // The folder comes without a trailing slash, and the test only holds while the program is
    // named platform_os_tests.
    EXPECT_EQ(std::string(path), std::string(dir) + "/platform_os_tests");
    char small[4];
    EXPECT_FALSE(plat_get_program_path(small, sizeof small));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(PlatSysinfo, FileVersionByBaseNameIgnoringCase) {
    plat::emu::withHost([](plat::emu::Host &h) { h.os.fileVersions = {{"storport.sys", "6.1.7601.17514"}}; });
    uint16_t v[4] = {0, 0, 0, 0};
    // The configured key is a bare lower-case name, so the lookup has to cut the path at its
    // backslashes and ignore case. The four parts of the version arrive in order, one per output.
    ASSERT_TRUE(plat_get_file_version("C:\\Windows\\System32\\drivers\\StorPort.SYS", &v[0], &v[1], &v[2], &v[3]));
    EXPECT_EQ(v[0], 6);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 7601);
    EXPECT_EQ(v[3], 17514);
    EXPECT_FALSE(plat_get_file_version("/x/other.sys", &v[0], &v[1], &v[2], &v[3]));
}

} // namespace
