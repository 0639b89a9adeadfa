// The device installer stand-in: the default host's devices by class, the
// system's size probing of device properties, property changes through the
// class installer and the installed driver's record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TempRoot.hpp"
#include "platform/emu.hpp"
#include "platform/setupapi.h"
#include "platform/types.h"

namespace {

// Owns one device information list from construction to destruction. The plat_devinfo_data entries
// from all() are used together with this handle, so the set has to outlive the work on them.
struct DeviceSet {
    plat_hdevinfo h;
    explicit DeviceSet(const plat_guid *cls, uint32_t flags = PLAT_DIGCF_PRESENT)
        : h(plat_setupdi_get_class_devs(cls, nullptr, flags)) {}
    ~DeviceSet() { plat_setupdi_destroy_device_info_list(h); }
    std::vector<plat_devinfo_data> all() const {
        std::vector<plat_devinfo_data> v;
        for (uint32_t i = 0;; ++i) {
            // cbSize tells the call which structure layout it is given, so it is set afresh for
            // each entry. The loop ends at the first index the call refuses, which is how the end
            // of the list is found.
            plat_devinfo_data d{};
            d.cbSize = sizeof d;
            if (!plat_setupdi_enum_device_info(h, i, &d))
                break;
            v.push_back(d);
        }
        return v;
    }
    // A failed read comes back as text with the error number in it, so a failing comparison in a
    // test prints the reason.
    std::string text(plat_devinfo_data &d, uint32_t prop) const {
        char buf[512] = "";
        uint32_t need = 0;
        if (!plat_setupdi_get_device_registry_property(h, &d, prop, nullptr, buf, sizeof buf, &need))
            return "<error " + std::to_string(plat_get_last_error()) + ">";
        return buf;
    }
};

class SetupApiTest : public ::testing::Test {
protected:
    kvxtest::TempRoot root;
    void SetUp() override { plat::emu::reset(); }
    void TearDown() override { plat::emu::reset(); }
};

TEST_F(SetupApiTest, DefaultHostHasOneDevicePerFunctionInItsClass) {
    DeviceSet net(&PLAT_GUID_DEVCLASS_NET);
    auto ports = net.all();
    ASSERT_EQ(ports.size(), 2u);
    for (auto &d : ports) {
        EXPECT_EQ(net.text(d, PLAT_SPDRP_SERVICE), "kvnd");
        // PLAT_DIREG_DRV selects the driver's key of the device, where NetCfgInstanceId is kept,
        // and not its hardware key.
        plat_hkey k = plat_setupdi_open_dev_reg_key(net.h, &d, PLAT_DICS_FLAG_GLOBAL, 0, PLAT_DIREG_DRV, PLAT_KEY_READ);
        ASSERT_NE(k, nullptr);
        char id[64] = "";
        // The size goes in as the room in the buffer and comes back as the length of the value.
        uint32_t size = sizeof id;
        EXPECT_EQ(plat_reg_query_value(k, "NetCfgInstanceId", nullptr, id, &size), 0u);
        // The 10 characters are the opening brace, the first 8 hex digits of the GUID and the
        // dash. The rest differs by port and is not compared.
        EXPECT_EQ(std::string(id).substr(0, 10), "{6F1B4E2A-");
        plat_reg_close_key(k);
    }
    DeviceSet scsi(&PLAT_GUID_DEVCLASS_SCSIADAPTER);
    auto storage = scsi.all();
    ASSERT_EQ(storage.size(), 4u); // two FC ports, two FCoE functions
    int fcoe = 0;
    for (auto &d : storage) {
        std::vector<char> ids(2048);
        uint32_t need = 0;
        ASSERT_TRUE(plat_setupdi_get_device_registry_property(scsi.h, &d, PLAT_SPDRP_HARDWAREID, nullptr, ids.data(),
                                                              static_cast<uint32_t>(ids.size()), &need));
        // The hardware ids form a multi-string: each id ends with a NUL and an empty string ends
        // the list. Stepping by strlen + 1 lands on the next id, and the zero-filled buffer
        // guarantees an end.
        for (const char *p = ids.data(); *p; p += std::strlen(p) + 1)
            if (std::string(p) == "PCI\\VEN_1E7C&DEV_0014&CC_0C0400") {
                ++fcoe;
                EXPECT_EQ(scsi.text(d, PLAT_SPDRP_SERVICE), "kvxdfcoe");
            }
    }
    EXPECT_EQ(fcoe, 2);
}

TEST_F(SetupApiTest, PropertyReadsProbeTheSizeAndTellAMissingProperty) {
    DeviceSet scsi(&PLAT_GUID_DEVCLASS_SCSIADAPTER);
    auto devs = scsi.all();
    ASSERT_FALSE(devs.empty());
    uint32_t need = 0, type = 0;
    // With no buffer and size 0 the call has to fail, but it reports the bytes needed. The second
    // call passes exactly that many and succeeds.
    EXPECT_FALSE(plat_setupdi_get_device_registry_property(scsi.h, &devs[0], PLAT_SPDRP_DEVICEDESC, &type, nullptr, 0,
                                                           &need));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(need, 1u);
    std::vector<char> buf(need);
    EXPECT_TRUE(plat_setupdi_get_device_registry_property(scsi.h, &devs[0], PLAT_SPDRP_DEVICEDESC, &type, buf.data(),
                                                          need, &need));
    EXPECT_EQ(type, (uint32_t)PLAT_REG_SZ);
    // A property that was never set gives PLAT_ERROR_INVALID_DATA, so a caller can tell it from
    // one whose buffer is too small.
    EXPECT_FALSE(plat_setupdi_get_device_registry_property(scsi.h, &devs[0], PLAT_SPDRP_FRIENDLYNAME, &type,
                                                           buf.data(), need, &need));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_INVALID_DATA);

    const char name[] = "KV-825 (PCI Slot 10) Storage Adapter";
    // sizeof counts the closing NUL as well: 36 characters and the NUL make 37 bytes.
    ASSERT_TRUE(plat_setupdi_set_device_registry_property(scsi.h, &devs[0], PLAT_SPDRP_FRIENDLYNAME, name,
                                                          sizeof name));
    // The name is read through a new set, which shows that it was stored with the device and not
    // just in the first list.
    DeviceSet again(&PLAT_GUID_DEVCLASS_SCSIADAPTER);
    auto d2 = again.all();
    EXPECT_EQ(again.text(d2[0], PLAT_SPDRP_FRIENDLYNAME), name);
    uint32_t ui = 0;
    EXPECT_TRUE(plat_setupdi_get_device_registry_property(again.h, &d2[0], PLAT_SPDRP_UI_NUMBER, &type, &ui,
                                                          sizeof ui, &need));
    EXPECT_EQ(type, (uint32_t)PLAT_REG_DWORD);
}

TEST_F(SetupApiTest, PropertyChangeDisablesAndEnablesADevice) {
    DeviceSet net(&PLAT_GUID_DEVCLASS_NET);
    auto devs = net.all();
    ASSERT_EQ(devs.size(), 2u);
    // Disabling comes first, so the enabling round starts from a disabled device and leaves it
    // running.
    for (uint32_t change : {(uint32_t)PLAT_DICS_DISABLE, (uint32_t)PLAT_DICS_ENABLE}) {
        plat_propchange_params p{};
        // cbSize covers the header alone, while the size passed on below is that of the whole
        // structure.
        p.header.cbSize = sizeof p.header;
        p.header.installFunction = PLAT_DIF_PROPERTYCHANGE;
        p.stateChange = change;
        p.scope = PLAT_DICS_FLAG_CONFIGSPECIFIC;
        ASSERT_TRUE(plat_setupdi_set_class_install_params(net.h, &devs[1], &p.header, sizeof p));
        // The class installer takes the change from the parameters stored by the call before, so
        // the two have to stay in this order and name the same device.
        ASSERT_TRUE(plat_setupdi_call_class_installer(PLAT_DIF_PROPERTYCHANGE, net.h, &devs[1]));
        // 99 has the lowest bit set, so if the flags were not written in the enabling round, 99 &
        // 1 would give 1 instead of the expected 0.
        uint32_t flags = 99, type = 0, need = 0, status = 0, problem = 0;
        ASSERT_TRUE(plat_setupdi_get_device_registry_property(net.h, &devs[1], PLAT_SPDRP_CONFIGFLAGS, &type, &flags,
                                                              sizeof flags, &need));
        ASSERT_EQ(plat_cm_get_devnode_status(&status, &problem, devs[1].devInst, 0), (uint32_t)PLAT_CR_SUCCESS);
        const bool disabled = change == PLAT_DICS_DISABLE;
        // Three views have to agree on the state: the stored configuration flags, the problem code
        // and the started bit of the device node.
        EXPECT_EQ(flags & PLAT_CONFIGFLAG_DISABLED, disabled ? 1u : 0u);
        EXPECT_EQ(problem, disabled ? (uint32_t)PLAT_CM_PROB_DISABLED : 0u);
        EXPECT_EQ((status & PLAT_DN_STARTED) != 0, !disabled);
    }
    // The other port was not touched.
    uint32_t flags = 99, need = 0;
    ASSERT_TRUE(plat_setupdi_get_device_registry_property(net.h, &devs[0], PLAT_SPDRP_CONFIGFLAGS, nullptr, &flags,
                                                          sizeof flags, &need));
    EXPECT_EQ(flags, 0u);
}

TEST_F(SetupApiTest, InstalledDriverRecordComesFromTheDriverKey) {
    DeviceSet scsi(&PLAT_GUID_DEVCLASS_SCSIADAPTER);
    auto devs = scsi.all();
    ASSERT_FALSE(devs.empty());
    plat_devinstall_params ip{};
    ip.cbSize = sizeof ip;
    ASSERT_TRUE(plat_setupdi_get_device_install_params(scsi.h, &devs[0], &ip));
    // The flags are added to those just read, so the others survive. They have to be stored before
    // the driver list is built, because they decide what goes into it: the installed driver alone.
    ip.flagsEx |= PLAT_DI_FLAGSEX_INSTALLEDDRIVER | PLAT_DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
    ASSERT_TRUE(plat_setupdi_set_device_install_params(scsi.h, &devs[0], &ip));
    ASSERT_TRUE(plat_setupdi_build_driver_info_list(scsi.h, &devs[0], PLAT_SPDIT_COMPATDRIVER));
    plat_drvinfo_data drv{};
    drv.cbSize = sizeof drv;
    ASSERT_TRUE(plat_setupdi_enum_driver_info(scsi.h, &devs[0], PLAT_SPDIT_COMPATDRIVER, 0, &drv));
    // The version packs four 16-bit parts, highest first: 3 in bits 48 to 63 and 2 in bits 32 to
    // 47 stand for 3.2.0.0.
    EXPECT_EQ(drv.driverVersion, (3ull << 48) | (2ull << 32));
    uint32_t need = 0;
    // The size probe works as it does for properties: no buffer, a failure, and the size in need.
    EXPECT_FALSE(plat_setupdi_get_driver_info_detail(scsi.h, &devs[0], &drv, nullptr, 0, &need));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_INSUFFICIENT_BUFFER);
    plat_drvinfo_detail det{};
    det.cbSize = sizeof det;
    ASSERT_TRUE(plat_setupdi_get_driver_info_detail(scsi.h, &devs[0], &drv, &det, need, &need));
    EXPECT_STRNE(det.infFileName, "");
    // Index 1 is already past the end, so the list holds just the one driver.
    EXPECT_FALSE(plat_setupdi_enum_driver_info(scsi.h, &devs[0], PLAT_SPDIT_COMPATDRIVER, 1, &drv));
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_NO_MORE_ITEMS);
}

TEST_F(SetupApiTest, DevicesAddedAndRemovedAreSeenByOtherSets) {
    // This list starts empty and is only tied to the class. The device created in it is registered
    // on the host, which the separate sets below show.
    plat_hdevinfo list = plat_setupdi_create_device_info_list(&PLAT_GUID_DEVCLASS_SCSIADAPTER);
    plat_devinfo_data d{};
    d.cbSize = sizeof d;
    ASSERT_TRUE(plat_setupdi_create_device_info(list, "PCI\\VEN_1E7C&DEV_0013\\9&1&0&00",
                                                &PLAT_GUID_DEVCLASS_SCSIADAPTER, "New HBA", &d));
    // The same instance id is refused a second time. The output entry is optional, so null will
    // do.
    EXPECT_FALSE(plat_setupdi_create_device_info(list, "PCI\\VEN_1E7C&DEV_0013\\9&1&0&00",
                                                 &PLAT_GUID_DEVCLASS_SCSIADAPTER, "New HBA", nullptr));
    EXPECT_EQ(plat_get_last_error(), PLAT_ERROR_DEVINST_ALREADY_EXISTS);
    {
        DeviceSet scsi(&PLAT_GUID_DEVCLASS_SCSIADAPTER);
        // The 4 default devices and the new one make 5, while the list that created it is still
        // open.
        EXPECT_EQ(scsi.all().size(), 5u);
    }
    // The removal needs the list and its entry, so it comes before the list is destroyed. A new
    // set then counts 4 again.
    ASSERT_TRUE(plat_setupdi_remove_device(list, &d));
    plat_setupdi_destroy_device_info_list(list);
    DeviceSet scsi(&PLAT_GUID_DEVCLASS_SCSIADAPTER);
    EXPECT_EQ(scsi.all().size(), 4u);
}

} // namespace
