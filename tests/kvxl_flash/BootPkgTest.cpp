// Reading boot image packages: the outer archive and its digest, the inner
// archive's members, the version line and the records of boot.txt.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>

#include "PackageBuilder.hpp"
#include "TempRoot.hpp"
#include "kvxl_bootpkg.h"

using namespace flashtest;

namespace {

// A minimal valid text with one record. No blank line follows it, so the end of the text closes
// the record.
const std::string kBootTxt = "Version=3.0.0.0\nCARDTYPE=825\nFIRMWARE=fw.bin\n";

// Runs in a fresh folder that is also the working folder (the temporary copy
// goes there).
class BootPkg : public ::testing::Test {
protected:
    // The record and member tables are global and would carry over into the next test. The count
    // is only a bound far above the tables built here, because the fixture does not know how many
    // entries a test loaded.
    void TearDown() override {
        kvxl_fw_free_boot_records(1 << 20);
        kvxl_fw_free_tar_members(1 << 20);
    }
    // Each call uses the same path, so a test has one package on disk at a time.
    std::string write(const std::string &bytes) {
        std::string path = root_.file("pkg.tar");
        writeBinary(path, bytes);
        return path;
    }
    // Temporary copies left in the working folder or the state root's
    // temporary folder.
    std::vector<std::string> tempCopies() {
        std::vector<std::string> out;
        for (const std::string &dir : {std::string("."), root_.file("tmp")}) {
            DIR *d = opendir(dir.c_str());
            // A folder that cannot be opened gives a null d, which ends the loop at once and
            // counts as holding no copies. The tmp folder need not exist.
            while (dirent *e = d ? readdir(d) : nullptr)
                if (strncmp(e->d_name, "tmp_", 4) == 0 || strncmp(e->d_name, "package-", 8) == 0)
                    out.push_back(dir + "/" + e->d_name);
            if (d)
                closedir(d);
        }
        return out;
    }
    // root_ has to stay declared before work_: members are built in this order, and work_ takes
    // its path from root_. They are destroyed in reverse, so work_ goes first.
    kvxtest::TempRoot root_;
    kvxtest::WorkIn work_{root_.path()};
};

// 700 bytes is no multiple of the 512-byte tar block, so the member needs 324 bytes of padding up
// to 1024 and a reader that ignores padding misses the next header.
std::string goodInner() { return innerArchive(kBootTxt, {{"fw.bin", pattern(700, 1)}}); }

// One package, given as its complete bytes, and the status that checking it must return.
struct PackageCase {
    const char *what;
    std::string bytes;
    kvx_status status;
};

std::vector<PackageCase> packageCases() {
    const std::string inner = goodInner();
    std::string longName(100, 'n'); // fills the field: no terminator
    std::string noEnd = tar({{"boot.txt", kBootTxt, "", true}}, false);
    // The right digest with its letters in upper case. Being refused shows that the comparison is
    // by exact text, not by value.
    std::string upper = md5Hex(inner);
    for (char &c : upper)
        c = char(toupper(c));
    return {
        {"inner archive", package(inner), 0},
        {"boot.txt as member 1", package(kBootTxt, "boot.txt"), 0},
        {"bad octal digit in the size", tar({{"image.tar", inner, "0000000009x", true}}), 79},
        {"letters in the size", tar({{"image.tar", inner, "abc", true}}), 79},
        {"size field without terminator", tar({{"image.tar", inner, "777777777777", true}}), 79},
        {"size past the end of the file", tar({{"image.tar", inner, "77777777\0", true}}), 79},
        {"no ustar magic", tar({{"image.tar", inner, "", false}}), 79},
        {"no hash member", tar({{"image.tar", inner, "", true}}, false), 79},
        {"hash member is the end block", tar({{"image.tar", inner, "", true}}), 79},
        {"wrong digest", packageWithHashText(inner, "<hash>" + md5Hex("other")), 79},
        {"upper-case digest", packageWithHashText(inner, "<hash>" + upper), 79},
        {"digest cut short", packageWithHashText(inner, "<hash>" + md5Hex(inner).substr(0, 31)), 79},
        {"no <hash> tag", packageWithHashText(inner, md5Hex(inner)), 79},
        {"inner archive without end block", package(noEnd), 79},
        {"first inner member not boot.txt", package(innerArchive("x", {}).replace(0, 8, "readme\0\0", 8)), 79},
        {"empty inner archive", package(std::string(1024, '\0')), 79},
        {"inner member name without terminator", package(tar({{"boot.txt", kBootTxt, "", true}, {longName, "x", "", true}})), 79},
        {"inner member size past the end", package(tar({{"boot.txt", kBootTxt, "7777777\0", true}})), 79},
        {"empty file", "", 79},
        {"version 3.0.0.1", package(innerArchive("Version=3.0.0.1\nCARDTYPE=1\n", {})), 168},
        {"lower-case version key", package(innerArchive("version=3.0.0.0\n", {})), 79},
        {"key outside a record", package(innerArchive("Version=3.0.0.0\nFIRMWARE=fw.bin\nCARDTYPE=1\n", {})), 1},
        {"repeated key", package(innerArchive("Version=3.0.0.0\nCARDTYPE=1\nOPTROM=a\nOPTROM=b\n", {})), 1},
        {"member name over 63 characters",
         package(innerArchive("Version=3.0.0.0\nCARDTYPE=1\nFIRMWARE=" + std::string(64, 'f') + "\n", {})), 1},
        {"port that is no hex byte", package(innerArchive("Version=3.0.0.0\nCARDTYPE=1\nPORT=0,1zz\n", {})), 1},
        {"port above 0xff", package(innerArchive("Version=3.0.0.0\nCARDTYPE=1\nPORT=100\n", {})), 1},
        // The line splitter cuts "CARDTYPE" in two: neither the count nor the
        // parse sees a record, so the FIRMWARE line has none to go to.
        {"CARDTYPE cut at the 511-character boundary",
         package(innerArchive("Version=3.0.0.0\n" + std::string(505, 'x') + "CARDTYPE=1\nFIRMWARE=a\n", {})), 1},
    };
}

TEST_F(BootPkg, MalformedPackagesGiveTheirStatusAndLeaveNoCopy) {
    for (const PackageCase &c : packageCases()) {
        // The accepted packages go through the same checks as the refused ones: a check keeps
        // neither a temporary copy nor a loaded table, whatever its result.
        EXPECT_EQ(c.status, kvxl_fw_check_package(write(c.bytes).c_str())) << c.what;
        EXPECT_TRUE(tempCopies().empty()) << c.what;
        EXPECT_EQ(nullptr, kvxl_fw_member_tbl) << c.what;
        EXPECT_EQ(nullptr, kvxl_fw_boot_rec_tbl) << c.what;
    }
    // A package that cannot be opened gives 1, unlike an empty file, which gives 79 above.
    EXPECT_EQ(1u, kvxl_fw_check_package(root_.file("missing.tar").c_str()));
}

TEST_F(BootPkg, LoadsMembersAfterPaddingAndKeepsTheirBytes) {
    // 700 bytes of member data: the next header sits behind the padding.
    std::string fw = pattern(700, 3);
    int members = 0, records = 0;
    ASSERT_EQ(0u, kvxl_fw_load_package(write(package(innerArchive(kBootTxt, {{"fw.bin", fw}, {"cfg", "c"}}))).c_str(),
                                       &members, &records));
    // boot.txt is itself a member and takes index 0, so fw.bin is at 1 and cfg at 2.
    ASSERT_EQ(3, members);
    EXPECT_EQ(1, records);
    EXPECT_STREQ("fw.bin", kvxl_fw_member_tbl[1].name);
    // Comparing by data_len shows that the 324 padding bytes are not counted as data. The right
    // length for cfg below then shows that its header was found behind them.
    EXPECT_EQ(fw, std::string(reinterpret_cast<char *>(kvxl_fw_member_tbl[1].data), kvxl_fw_member_tbl[1].data_len));
    EXPECT_EQ(1u, kvxl_fw_member_tbl[2].data_len);
    EXPECT_TRUE(tempCopies().empty());
}

TEST_F(BootPkg, SizeFieldIsOctal) {
    // "00000001000" is 512 bytes.
    std::string inner = tar({{"boot.txt", kBootTxt, "", true}, {"fw.bin", std::string(512, 'a'), "00000001000", true}});
    FILE *f = fopen(write(inner).c_str(), "rb");
    ASSERT_NE(nullptr, f);
    int count = 0;
    // Counting and loading run on the same open file with no rewind in between, so the two
    // functions have to take care of the file position themselves.
    EXPECT_EQ(0u, kvxl_fw_count_members(f, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(0u, kvxl_fw_load_members(f, count));
    fclose(f);
    // The file is already closed here: member data lives in memory until
    // kvxl_fw_free_tar_members() releases it.
    EXPECT_EQ(512u, kvxl_fw_member_tbl[1].data_len);
    kvxl_fw_free_tar_members(count);
    EXPECT_EQ(8u * 8 * 8, kvxl_fw_pow8(3));
}

TEST_F(BootPkg, TemporaryCopyIsPrivateUniqueAndGoneFromItsFolderWhileOpen) {
    const std::string pkg = write(package(goodInner()));
    FILE *inner[2] = {nullptr, nullptr};
    char names[2][KVXL_FW_TMPNAME_LEN];
    // Both copies stay open until the end of the test, so the names are compared while the two
    // files exist side by side.
    for (int i = 0; i < 2; ++i) {
        int copied = 0;
        ASSERT_EQ(0u, kvxl_fw_open_image(pkg.c_str(), &inner[i], &copied, names[i], sizeof names[i]));
        EXPECT_EQ(1, copied);
        // With a start position of 0, rfind() can match only at the beginning, so this is a prefix
        // test.
        EXPECT_EQ(0u, std::string(names[i]).rfind(root_.file("tmp/package-"), 0)) << names[i];
        // Already removed from its folder: a process killed from here on
        // leaves nothing behind.
        struct stat st {};
        // The name no longer leads anywhere, but the open stream still reaches the file. A link
        // count of 0 confirms the removal, and mode 0600 keeps other users out.
        EXPECT_NE(0, lstat(names[i], &st)) << names[i];
        ASSERT_EQ(0, fstat(fileno(inner[i]), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        EXPECT_EQ(0u, st.st_nlink);
    }
    EXPECT_STRNE(names[0], names[1]); // two checks at once never share a copy
    EXPECT_TRUE(tempCopies().empty());
    // Closing the stream lets the system release the storage of the already removed file.
    for (FILE *f : inner)
        fclose(f);
}

TEST_F(BootPkg, NoCopyWhenMemberOneIsBootTxt) {
    FILE *inner = nullptr;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    int copied = 1;
    char tmpname[KVXL_FW_TMPNAME_LEN];
    ASSERT_EQ(0u, kvxl_fw_open_image(write(package(kBootTxt, "boot.txt")).c_str(), &inner, &copied, tmpname,
                                     sizeof tmpname));
    EXPECT_EQ(0, copied);
    EXPECT_TRUE(tempCopies().empty());
    fclose(inner);
}

TEST(BootVersion, OnlyExactly3000Passes) {
    // The value has to match to the end of the line, so a trailing carriage return or a fifth part
    // gives 168. Status 79 means that the first line has no usable version at all: a different
    // spelling of the key, a leading space, no value, or a blank line in front.
    const struct {
        std::string text;
        kvx_status status;
    } cases[] = {
        {"Version=3.0.0.0\n", 0},         {"Version=3.0.0.0", 0},           {"Version=3.0.0.1\n", 168},
        {"Version=3.0.0.0.1\n", 168},     {"Version=2.9.9.9\n", 168},       {"Version=10.0.0.0\n", 168},
        {"Version=3.0.0.0\r\n", 168},     {"version=3.0.0.0\n", 79},        {"Version=\n", 79},
        {"Version\n", 79},                {"\nVersion=3.0.0.0\n", 79},      {"", 79},
        {" Version=3.0.0.0\n", 79},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.status, kvxl_fw_check_version(reinterpret_cast<const uint8_t *>(c.text.data()),
                                                  uint32_t(c.text.size())))
            << c.text;
}

// boot.txt records.
class BootTxt : public ::testing::Test {
protected:
    // Uses the count that load() stored, so a test that loads twice must not leave an earlier
    // table behind.
    void TearDown() override { kvxl_fw_free_boot_records(records_); }
    // Feeds the text to the record parser as an already loaded member, with no archive around it.
    // The member only borrows the text's bytes, and the tests read records after a temporary text
    // is gone, so the records need their own copies of the strings.
    kvx_status load(const std::string &text) {
        kvxl_fw_member_s m{};
        snprintf(m.name, sizeof m.name, "boot.txt");
        m.data = reinterpret_cast<uint8_t *>(const_cast<char *>(text.data()));
        m.data_len = uint32_t(text.size());
        m.loaded = 1;
        return kvxl_fw_load_boot_txt(&m, &records_);
    }
    // No bounds check: a test has to assert records_ before it indexes the table.
    const kvxl_fw_boot_rec_s &rec(int i) { return kvxl_fw_boot_rec_tbl[i]; }
    std::vector<int> ports(int i) { return std::vector<int>(rec(i).ports, rec(i).ports + rec(i).num_ports); }
    int records_ = 0;
};

TEST_F(BootTxt, KeysValuesAndPorts) {
    // One text covers the syntax rules: blanks inside a value are dropped, CRLF line ends are
    // accepted and lines without a key are skipped. OPTROM2 stands before OPTROM so that a match
    // on the shorter key alone would mix up the two.
    ASSERT_EQ(0u, load("Version=3.0.0.0\n"
                       "# CARDTYPE=1 a comment\n"
                       "CARDTYPE=825\r\n"
                       "FIRMWARE = fw image .bin\t\r\n"
                       "#FIRMWARE=commented.bin\n"
                       "OPTROM2=rom2.bin\n"
                       "OPTROM=rom.bin\n"
                       "BOOTOVL=ovl.bin\n"
                       "PXEOVL=pxe.bin # trailing comment\n"
                       "FWCFG=cfg.bin\n"
                       "PORT=0,1\n"
                       "some text without a key\n"
                       "\n"
                       "CARDTYPE=1020\n"
                       "PORT=a\n"
                       "\n"
                       "CARDTYPE=1021\n"));
    ASSERT_EQ(3, records_);
    EXPECT_EQ(825u, rec(0).card_model);
    EXPECT_STREQ("fwimage.bin", rec(0).firmware);
    EXPECT_STREQ("rom.bin", rec(0).optrom);
    EXPECT_STREQ("rom2.bin", rec(0).optrom2);
    EXPECT_STREQ("ovl.bin", rec(0).bootovl);
    // A "#" further along a line discards the whole line, not just the part after it, so PXEOVL
    // stays empty.
    EXPECT_STREQ("", rec(0).pxeovl);
    EXPECT_STREQ("cfg.bin", rec(0).fwcfg);
    EXPECT_EQ((std::vector<int>{0, 1}), ports(0));
    EXPECT_EQ(1020u, rec(1).card_model);
    // Ports are hexadecimal, so "a" is 10.
    EXPECT_EQ((std::vector<int>{10}), ports(1));
    EXPECT_EQ(1021u, rec(2).card_model);
    // A record without a PORT line gets port 0.
    EXPECT_EQ((std::vector<int>{0}), ports(2)); // closed by the end of the text
}

TEST_F(BootTxt, CarriageReturnLineDoesNotCloseARecord) {
    // The second CARDTYPE restarts the first record; its own entry stays empty.
    ASSERT_EQ(0u, load("Version=3.0.0.0\nCARDTYPE=1\nFIRMWARE=a\n\r\nCARDTYPE=2\nFIRMWARE=b\n"));
    ASSERT_EQ(2, records_);
    EXPECT_EQ(2u, rec(0).card_model);
    EXPECT_STREQ("b", rec(0).firmware);
    EXPECT_EQ(0u, rec(1).card_model);
}

TEST_F(BootTxt, ManyRecordsAndLongLines) {
    std::string text = "Version=3.0.0.0\n";
    // The 600 blanks exceed one 511-character piece. The second piece holds the other 89 and the
    // whole FIRMWARE key, so it parses, unlike a key that straddles the cut.
    for (int i = 0; i < 300; ++i)
        text += "CARDTYPE=" + std::to_string(i) + "\n" + std::string(600, ' ') + "FIRMWARE=f" + std::to_string(i) +
                "\n\n";
    ASSERT_EQ(0u, load(text));
    ASSERT_EQ(300, records_);
    EXPECT_EQ(299u, rec(299).card_model);
    EXPECT_STREQ("f299", rec(299).firmware);
}

TEST_F(BootTxt, FailuresFreeTheTable) {
    // The second PORT is a repeated key. The table already exists by then, so the failure has to
    // release it and reset the count as well.
    EXPECT_EQ(1u, load("CARDTYPE=1\nPORT=1\nPORT=2\n"));
    EXPECT_EQ(0, records_);
    EXPECT_EQ(nullptr, kvxl_fw_boot_rec_tbl);
    // A text with no CARDTYPE line is no error; it simply gives zero records.
    EXPECT_EQ(0u, load("Version=3.0.0.0\n"));
    EXPECT_EQ(0, records_);
}

TEST(BootMd5, KnownDigests) {
    const struct {
        std::string in, hex;
    } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                 {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                 {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"}};
    for (const auto &c : cases) {
        // Exactly 32 characters with no room for a terminator, so the result must be read by
        // length, as below.
        char out[32];
        EXPECT_EQ(0u, kvxl_fw_md5_hex(uint32_t(c.in.size()), reinterpret_cast<const uint8_t *>(c.in.data()), out));
        EXPECT_EQ(c.hex, std::string(out, 32)) << c.in;
    }
}

} // namespace
