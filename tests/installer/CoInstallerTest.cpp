// The co-installer through the device-installer harness: the OS values under
// the driver of the function being installed, and the slot-numbered
// friendly name.
#include <gtest/gtest.h>

#include "InstallerBed.hpp"
#include "platform/devinst.h"
#include "platform/registry.h"
#include "platform/setupapi.h"

using namespace insttest;

namespace {

const std::string kFcParams = "SYSTEM\\CurrentControlSet\\Services\\kvxd\\Parameters\\Device";
const std::string kFcoeParams = "SYSTEM\\CurrentControlSet\\Services\\kvxdfcoe\\Parameters\\Device";

class CoInstaller : public InstallerBed {
protected:
    // The base SetUp must run first: it fills `host` and marks these drivers as absent, which the
    // loop then reverses. Nothing is on disk yet, so a test can still change `host` before it
    // calls writeHost.
    void SetUp() override {
        InstallerBed::SetUp();
        // Drivers installed: their service keys and devices are there.
        for (const char *d : {"kvxd", "kvxdfcoe", "KVND"})
            host["drivers"][d]["present"] = true;
    }
    // The first storage device of the FC HBA (0x13) or the CNA (0x14).
    std::string storageDevice(const char *card) {
        // Callers pass four digits, so "0014" looks for "DEV_0014". On the CNA that also matches
        // the Ethernet function, and the class test is what keeps it out.
        for (const std::string &id : devices(std::string("DEV_") + card))
            if (deviceText(id, PLAT_SPDRP_CLASS) == "SCSIAdapter")
                return id;
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and the test goes on with an empty id.
        ADD_FAILURE() << "no storage device on card " << card;
        return "";
    }
    uint32_t valueType(const std::string &key, const char *name) {
        plat_hkey k = nullptr;
        uint32_t type = 0, size = 0;
        if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, key.c_str(), PLAT_KEY_READ, &k) != 0)
            return 0;
        // No data buffer is passed, because only the type is wanted.
        plat_reg_query_value(k, name, &type, nullptr, &size);
        plat_reg_close_key(k);
        return type;
    }
    // Writes a value in the device's Enum key, or deletes it when `text` is null. The stored size
    // counts the terminating zero.
    void setDeviceValue(const std::string &id, const char *name, const std::string *text) {
        plat_hkey k = nullptr;
        // A failure here leaves only this helper; the calling test carries on.
        ASSERT_EQ(0u, plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, ("SYSTEM\\CurrentControlSet\\Enum\\" + id).c_str(),
                                        PLAT_KEY_ALL_ACCESS, &k));
        if (text)
            plat_reg_set_value(k, name, PLAT_REG_SZ, text->c_str(), static_cast<uint32_t>(text->size() + 1));
        else
            plat_reg_delete_value(k, name);
        plat_reg_close_key(k);
    }
};

// The FCoE function is installed first, so that the FC driver's key can be seen to be still
// without a value before the FC function gets its turn.
TEST_F(CoInstaller, EachFunctionRecordsTheOsUnderItsOwnDriver) {
    writeHost();
    std::string fcoe = storageDevice("0014");
    // The first argument is the device's instance id and the rest are install function codes; 2 is
    // DIF_INSTALLDEVICE.
    Outcome r = devinst({fcoe, "2"});
    EXPECT_EQ(0u, r.exitCode) << r.output;
    EXPECT_EQ("Windows Server 2008 R2 Enterprise", regText(kFcoeParams, "OsName"));
    EXPECT_EQ("Service Pack 1", regText(kFcoeParams, "CSDVersion"));
    EXPECT_EQ(uint32_t(PLAT_REG_EXPAND_SZ), valueType(kFcoeParams, "OsName"));
    EXPECT_EQ(uint32_t(PLAT_REG_EXPAND_SZ), valueType(kFcoeParams, "CSDVersion"));
    EXPECT_EQ("<no value>", regText(kFcParams, "OsName")) << "the FCoE function is not the FC driver's";

    r = devinst({storageDevice("0013"), "2"});
    EXPECT_EQ(0u, r.exitCode) << r.output;
    EXPECT_EQ("Windows Server 2008 R2 Enterprise", regText(kFcParams, "OsName"));
}

// With no service pack the value is still written, as "N/A", so a reader can tell this case from a
// driver that was never handled.
TEST_F(CoInstaller, ASystemWithoutServicePackRecordsNA) {
    host["os"]["csdVersion"] = "";
    host["os"]["servicePackMajor"] = 0;
    writeHost();
    EXPECT_EQ(0u, devinst({storageDevice("0013"), "2"}).exitCode);
    EXPECT_EQ("N/A", regText(kFcParams, "CSDVersion"));
}

// The text has 85 characters against 33 in the product name, so a copy sized by the product name
// would cut it short. It stays below the limit of 129 tested next.
TEST_F(CoInstaller, AServicePackTextLongerThanTheProductNameIsStoredWhole) {
    std::string text = "Service Pack 1, with the cumulative storage and network roll-up of the fourth quarter";
    host["os"]["csdVersion"] = text;
    writeHost();
    EXPECT_EQ(0u, devinst({storageDevice("0013"), "2"}).exitCode);
    EXPECT_EQ(text, regText(kFcParams, "CSDVersion"));
}

// The limit works differently for the two texts. A service pack of 130 characters is replaced by
// "N/A" and the product name is kept, but a product name of 130 characters leaves both values
// unwritten, even though "Service Pack 1" would fit.
TEST_F(CoInstaller, StoresOsTextsOfAtMost129Characters) {
    const std::string of129(129, 'p'), of130(130, 'q');
    const struct {
        std::string product, servicePack;
        const char *osName, *csdVersion;
    } cases[] = {
        {of129, of129, of129.c_str(), of129.c_str()},
        {of129, of130, of129.c_str(), "N/A"},
        {of130, "Service Pack 1", "<no value>", "<no value>"},
    };
    // The host description is written once, so each case below changes the OS texts directly in
    // the registry.
    writeHost();
    std::string fc = storageDevice("0013");
    for (auto &c : cases) {
        plat_hkey k = nullptr;
        ASSERT_EQ(0u, plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                        PLAT_KEY_ALL_ACCESS, &k));
        for (auto [name, text] : {std::pair{"ProductName", &c.product}, std::pair{"CSDVersion", &c.servicePack}})
            plat_reg_set_value(k, name, PLAT_REG_SZ, text->c_str(), static_cast<uint32_t>(text->size() + 1));
        plat_reg_close_key(k);
        ASSERT_EQ(0u, plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, kFcParams.c_str(), PLAT_KEY_ALL_ACCESS, &k));
        // Without this, values left by the case before could pass for this one's. The last case
        // expects no values at all, while the second leaves both behind.
        plat_reg_delete_value(k, "OsName");
        plat_reg_delete_value(k, "CSDVersion");
        plat_reg_close_key(k);

        // The call reports success in each case, also when nothing is stored.
        EXPECT_EQ(0u, callCoInstaller(fc, PLAT_DIF_INSTALLDEVICE));
        std::string lengths = std::to_string(c.product.size()) + "/" + std::to_string(c.servicePack.size());
        EXPECT_EQ(c.osName, regText(kFcParams, "OsName")) << lengths;
        EXPECT_EQ(c.csdVersion, regText(kFcParams, "CSDVersion")) << lengths;
    }
}

// With the driver absent, the co-installer must not create the parameter key itself, and its
// result must not stop the installation.
TEST_F(CoInstaller, ADriverNotInstalledYetGetsNothingAndTheInstallationGoesOn) {
    host["drivers"]["kvxd"]["present"] = false;
    writeHost();
    Outcome r = devinst({storageDevice("0013"), "2"});
    EXPECT_EQ(0u, r.exitCode) << r.output;
    EXPECT_FALSE(regKeyExists(kFcParams));
}

// Request 30 builds the name as description, optional slot, then suffix. The steps share one
// device and depend on their order: each starts from the values and the friendly name the step
// before left.
TEST_F(CoInstaller, TheFriendlyNameCarriesTheSlotWhenThereIsOne) {
    writeHost();
    std::string fc = storageDevice("0013");
    std::string desc = deviceText(fc, PLAT_SPDRP_DEVICEDESC);
    ASSERT_FALSE(desc.empty());
    EXPECT_EQ(0u, devinst({fc, "30"}).exitCode);
    EXPECT_EQ(desc + " (PCI Slot 10) Storage Adapter", deviceText(fc, PLAT_SPDRP_FRIENDLYNAME));

    // Without UINumber the slot part is dropped whole, brackets included.
    setDeviceValue(fc, "UINumber", nullptr);
    EXPECT_EQ(0u, devinst({fc, "30"}).exitCode);
    EXPECT_EQ(desc + " Storage Adapter", deviceText(fc, PLAT_SPDRP_FRIENDLYNAME));

    // Description and suffix must fit in 129 characters together.
    std::string fits(129 - 16, 'd'), tooLong(129 - 15, 'd');
    // UINumber is still deleted, so only the 16 characters of " Storage Adapter" are added: 113 +
    // 16 = 129 just fits.
    setDeviceValue(fc, "DeviceDesc", &fits);
    EXPECT_EQ(0u, devinst({fc, "30"}).exitCode);
    EXPECT_EQ(fits + " Storage Adapter", deviceText(fc, PLAT_SPDRP_FRIENDLYNAME));
    // Here 114 + 16 = 130 is one too many. The request still succeeds, and the name from the
    // previous step remains, which is why the expected text is built from `fits`.
    setDeviceValue(fc, "DeviceDesc", &tooLong);
    EXPECT_EQ(0u, devinst({fc, "30"}).exitCode);
    EXPECT_EQ(fits + " Storage Adapter", deviceText(fc, PLAT_SPDRP_FRIENDLYNAME)) << "left as it was";
}

TEST_F(CoInstaller, OtherRequestsOnlyNameThemselvesToTheDebugger) {
    writeHost();
    Outcome r = devinst({storageDevice("0013"), "1", "22", "24", "31", "33", "37", "39", "40", "0", "30", "2"});
    EXPECT_EQ(0u, r.exitCode) << r.output;
    EXPECT_EQ("DIF_SELECTDEVICE\n?????\nDIF_ALLOW_INSTAL\n?????\nDIF_DETECTCANCE\n?????\nDIF_POWERMESSAGEWAKE\n"
              "?????\n?????\nDIF_INSTALLDEVICE\n",
              kvxtest::readFile(root_.file("debug.log")));
}

} // namespace

namespace {

// The entry must be a bare file name, a comma and a function name. The refused forms are a parent
// folder, an absolute path, a backslash subfolder, a missing function and an empty file name.
TEST(CoInstallerLoading, ComesFromTheProgramsFolderAndNeverFromAPathThePackageGives) {
    kvxtest::TempRoot root;
    EXPECT_NE(nullptr, plat_devinst_load_coinstaller("kvxdco.dll,kvxd_coinstaller"));
    for (const char *entry : {"../kvxdco.dll,kvxd_coinstaller", "/tmp/kvxdco.dll,kvxd_coinstaller",
                              "sub\\kvxdco.dll,kvxd_coinstaller", "kvxdco.dll", ",kvxd_coinstaller"}) {
        EXPECT_EQ(nullptr, plat_devinst_load_coinstaller(entry)) << entry;
        EXPECT_EQ(uint32_t(PLAT_ERROR_INVALID_PARAMETER), plat_get_last_error()) << entry;
    }
    // A well-formed entry whose function does not exist fails with a different error, so callers
    // can tell bad syntax from a failed lookup.
    EXPECT_EQ(nullptr, plat_devinst_load_coinstaller("kvxdco.dll,no_such_entry"));
    EXPECT_EQ(uint32_t(PLAT_ERROR_FILE_NOT_FOUND), plat_get_last_error());
}

} // namespace
