// The INF store never takes a file it could not read for a missing one or for
// another content: the copy fails with the reason and nothing is stored.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <set>
#include <string>

#include "ReadFault.hpp"
#include "TempRoot.hpp"
#include "platform/infstore.h"
#include "platform/root.h"
#include "platform/types.h"

// Needs the read-fault switch (built with KVX_READ_FAULTS).
#ifdef KVX_READ_FAULTS
namespace {

// Lists the store's file names without those starting with a dot. A set makes the comparison
// independent of directory order. A directory that cannot be opened gives an empty set.
std::set<std::string> storeNames() {
    std::set<std::string> names;
    if (DIR *d = opendir(plat_inf_store_dir())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(InfStore, AFileThatCannotBeReadFailsTheCopyAndStoresNothing) {
    kvxtest::TempRoot root;
    plat_root_reset();
    const std::string source = root.file("pkg/source.inf");
    kvxtest::writeFile(source, "[Version]\nSignature=\"$Windows NT$\"\n");
    char name[512];
    uint32_t required = 0;
    ASSERT_EQ(1, plat_setup_copy_oem_inf(source.c_str(), nullptr, PLAT_SPOST_PATH, 0, name, sizeof name, &required));
    // The later copies write into name again, so the path of the stored file is kept apart.
    const std::string stored = name;
    const std::string storedText = kvxtest::readFile(stored);
    const std::set<std::string> before = storeNames();
    // after is -1 where opening the file fails. From 0 up the open works and reading fails, with 4
    // after some bytes have been read.
    struct {
        const char *name;
        const char *faultOn;
        int error;
        long after;
        uint32_t copyStyle;
        uint32_t lastError;
    } cases[] = {
        {"source open EACCES", "pkg/source.inf", EACCES, -1, 0, PLAT_ERROR_ACCESS_DENIED},
        {"source read EIO", "pkg/source.inf", EIO, 4, 0, PLAT_ERROR_IO_DEVICE},
        {"stored copy read EIO", "/oem0.inf", EIO, 4, 0, PLAT_ERROR_IO_DEVICE},
        {"stored copy open EACCES, no overwrite", "/oem0.inf", EACCES, -1, PLAT_SP_COPY_NOOVERWRITE,
         PLAT_ERROR_ACCESS_DENIED},
        {"stored copy read EIO, replace only", "/oem0.inf", EIO, 0, PLAT_SP_COPY_REPLACEONLY, PLAT_ERROR_IO_DEVICE},
    };
    for (const auto &c : cases) {
        kvxtest::ReadFault fault(c.faultOn, c.error, c.after);
        // Cleared in each round, so the error of the previous case cannot pass for this one.
        plat_set_last_error(0);
        EXPECT_EQ(0, plat_setup_copy_oem_inf(source.c_str(), nullptr, PLAT_SPOST_PATH, c.copyStyle, name, sizeof name,
                                             &required))
            << c.name;
        EXPECT_EQ(c.lastError, plat_get_last_error()) << c.name;
        // The source is already in the store. Taking an unreadable stored copy for different
        // content would add a second file, which this comparison would catch.
        EXPECT_EQ(before, storeNames()) << c.name;
        EXPECT_EQ(storedText, kvxtest::readFile(stored)) << c.name;
    }
    plat_set_last_error(0);
    // The last fault object ended with the loop, so this is a plain missing file with an error of
    // its own.
    EXPECT_EQ(0, plat_setup_copy_oem_inf(root.file("pkg/none.inf").c_str(), nullptr, PLAT_SPOST_PATH, 0, name,
                                         sizeof name, &required));
    EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, plat_get_last_error()) << "a missing source";
    plat_root_reset();
}

} // namespace
#endif
