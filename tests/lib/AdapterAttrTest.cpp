// The adapter attribute record: the fields the driver reports in the IOC
// attributes' PCI, PCIe, speed and image-version ranges reach the record.
#include <cstring>
#include <string>

#include "AgtLibAdapter.h"
#include "LibHost.hpp"
#include "platform/emu.hpp"

namespace {

using kvxltest::adapter;
using kvxltest::fc;
using kvxltest::host;

// fcHost gives this WWN to its only port and the tests look the adapter up by it, so both sides
// must use the same text.
const std::string FC1 = "20:00:00:00:C9:00:00:01";

// The record of the adapter that has this port WWN.
_hbaInfo attributesOf(const std::string &wwn, int *rc) {
    _hbaInfo info;
    // The record is both key and result: the port WWN goes in through `wwn` and the call fills in
    // the rest. Zeroing it first gives fields the library doesn't set a defined value of 0 or an
    // empty string.
    memset(&info, 0, sizeof info);
    snprintf(info.wwn, sizeof info.wwn, "%s", wwn.c_str());
    *rc = get_adapter_attributes(&info);
    return info;
}

// One FC adapter whose IOC is in `state` (6 operational, 10 disabled), with
// `extra` adapter keys.
std::string fcHost(const std::string &extra, int state = 6) {
    std::string ioc = kvxltest::ioc(0, 0, {fc(2, FC1)});
    // Puts two keys at the front of the IOC's JSON object: substr(1) drops its opening brace and
    // the new text supplies another, so {"x": 1} becomes {"portMode": 1, "state": 6, "x": 1}.
    ioc = R"({"portMode": 1, "state": )" + std::to_string(state) + ", " + ioc.substr(1);
    // `extra` follows a comma, so it must hold at least one key and no leading comma.
    return host({adapter("FC1", "0000:0a:00", {ioc}, R"("kind": 1, )" + extra)});
}

using AdapterAttr = libtest::LibHost;

// Holds what differs between the default host's two adapters. Values they share, such as the
// vendor id and the lane counts, are written out in the loop.
struct DefaultCase {
    const char *name;
    const char *portWwn;
    uint8_t maxSpeed;
    uint16_t deviceId, subsystemId;
    const char *chipRevision;
};

TEST_F(AdapterAttr, DefaultHostFillsSpeedPciAndFirmwareOfBothAdapters) {
    ASSERT_EQ(0, build(plat::emu::defaultHostJson()));
    const DefaultCase cases[] = {
        {"FC HBA", "10:00:00:0C:7E:A1:04:70", 16, 0x13, 0x0825, "C1"},
        {"CNA", "10:00:00:0C:7E:B4:62:20", 10, 0x14, 0x1020, "B2"},
    };
    for (const DefaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        int rc = -99;
        _hbaInfo info = attributesOf(c.portWwn, &rc);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(c.maxSpeed, info.maxSpeed);
        EXPECT_EQ(0x1A7E, info.pciVendorId);
        EXPECT_EQ(c.deviceId, info.pciDeviceId);
        EXPECT_EQ(c.subsystemId, info.pciSubsystemId);
        EXPECT_EQ(0x1A7E, info.pciSubsystemVendorId);
        EXPECT_EQ(2u, info.pcieGeneration);
        EXPECT_EQ(8u, info.pcieLanes);
        EXPECT_EQ(8u, info.pcieLanesInitial);
        EXPECT_STREQ(c.chipRevision, info.chipRevision);
        EXPECT_STREQ("3.2.0.0", info.driverFwVersion);
        EXPECT_STREQ("3.2.0.0", info.biosVersion);
        EXPECT_STREQ("3.2.0.0", info.efiVersion);
        EXPECT_STREQ("3.2.0.0", info.openBootVersion);
    }
}

TEST_F(AdapterAttr, DriverFirmwareVersionComesFromTheDriverNotTheIoc) {
    ASSERT_EQ(0, build(fcHost(R"("firmwareVersion": "3.2.0.0", "driverFirmwareVersion": "3.2.1.7",
                                 "biosVersion": "B-1.4", "efiVersion": "E-2.0", "openBootVersion": "OB-0.9",
                                 "chipRevision": "A0", "maxSpeed": 8)")));
    int rc = -99;
    _hbaInfo info = attributesOf(FC1, &rc);
    ASSERT_EQ(0, rc);
    EXPECT_STREQ("3.2.1.7", info.driverFwVersion);
    EXPECT_STREQ("3.2.0.0", info.attributes.firmwareVersion);
    EXPECT_STREQ("B-1.4", info.biosVersion);
    EXPECT_STREQ("E-2.0", info.efiVersion);
    EXPECT_STREQ("OB-0.9", info.openBootVersion);
    EXPECT_STREQ("A0", info.chipRevision);
    EXPECT_EQ(8, info.maxSpeed);
}

TEST_F(AdapterAttr, DriverWithoutItsOwnFirmwareVersionReportsTheIocs) {
    ASSERT_EQ(0, build(fcHost(R"("firmwareVersion": "3.1.0.2")")));
    int rc = -99;
    _hbaInfo info = attributesOf(FC1, &rc);
    ASSERT_EQ(0, rc);
    // With no driver version given, the IOC's is used. The speed and PCIe generation, also left
    // out of this host, have no such substitute and read 0.
    EXPECT_STREQ("3.1.0.2", info.driverFwVersion);
    EXPECT_EQ(0, info.maxSpeed);
    EXPECT_EQ(0u, info.pcieGeneration);
}

TEST_F(AdapterAttr, DisabledAdapterShowsNoImageVersionsButItsPciFields) {
    // The image versions are set on purpose: the empty texts below then show that they are held
    // back for a disabled IOC, not that the host had none.
    ASSERT_EQ(0, build(fcHost(R"("biosVersion": "B-1.4", "efiVersion": "E-2.0", "openBootVersion": "OB-0.9",
                                 "pcieGeneration": 3, "pcieLanes": 4, "pcieLanesInitial": 8, "maxSpeed": 16)",
                              10)));
    int rc = -99;
    _hbaInfo info = attributesOf(FC1, &rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, info.adapterEnabled);
    EXPECT_STREQ("NA", info.flashStatus);
    EXPECT_STREQ("", info.biosVersion);
    EXPECT_STREQ("", info.efiVersion);
    EXPECT_STREQ("", info.openBootVersion);
    EXPECT_EQ(3u, info.pcieGeneration);
    // Current and initial lane counts differ here, 4 against 8, so mixing up the two fields would
    // be noticed. On the default host both are 8.
    EXPECT_EQ(4u, info.pcieLanes);
    EXPECT_EQ(8u, info.pcieLanesInitial);
    EXPECT_EQ(16, info.maxSpeed);
}

} // namespace
