// The installation tools and the library share only the state of the
// system: after kvx_installer has installed the packages, the library's
// discovery finds the adapters with the installed drivers, and the
// co-installer's values sit beside the library's own in the drivers'
// parameter keys.
#include <gtest/gtest.h>

#include <cstring>

#include "InstallerBed.hpp"
#include "kvxl.h"
#include "platform/emu.hpp"

using namespace insttest;

namespace {

const std::string kFcParams = "SYSTEM\\CurrentControlSet\\Services\\kvxd\\Parameters\\Device";
const std::string kFcoeParams = "SYSTEM\\CurrentControlSet\\Services\\kvxdfcoe\\Parameters\\Device";

using InstallThenDiscover = InstallerBed;

TEST_F(InstallThenDiscover, TheLibraryFindsTheAdaptersWithTheInstalledDrivers) {
    // The drivers report the version of the package they came from.
    for (auto &a : host["adapters"])
        a.removeMember("driverVersion");
    writePackages();

    plat::emu::start();
    ASSERT_EQ(KVX_STATUS_OK, kvxl_libinit(1));
    EXPECT_EQ(0, kvxl_adapter_scan()) << "no storage driver before the installation";
    kvxl_libexit();
    plat::emu::reset();

    Outcome r = install({});
    ASSERT_EQ(0u, r.exitCode) << r.output;

    // The host starts again, as after the restart a new driver needs.
    plat::emu::start();
    kvxl_drv_check_reset();
    ASSERT_EQ(KVX_STATUS_OK, kvxl_libinit(1));
    EXPECT_EQ(2, kvxl_adapter_scan());
    EXPECT_EQ(2u, kvxl_adapter_get_num());
    int storage = 0;
    for (kvxl_s *h = kvxl_handle_list(); h; h = h->next) {
        kvx_ioc_attr_s attr;
        std::memset(&attr, 0, sizeof attr);
        ASSERT_EQ(KVX_STATUS_OK, kvxl_ioc_get_attr(h, &attr));
        EXPECT_STREQ("3.2.1.0", attr.driver_ver);
        storage += h->scsi_port != 0;
    }
    EXPECT_EQ(4, storage) << "two FC and two FCoE ports";

    for (const std::string &key : {kFcParams, kFcoeParams}) {
        EXPECT_EQ("Windows Server 2008 R2 Enterprise", regText(key, "OsName")) << key;
        EXPECT_EQ("Service Pack 1", regText(key, "CSDVersion")) << key;
    }
    // The library keeps its own values in the same key.
    EXPECT_NE("<no value>", regText(kFcParams, "DriverParameter"));
    kvxl_libexit();
}

} // namespace
