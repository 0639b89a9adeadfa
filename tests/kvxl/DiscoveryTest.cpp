// Port discovery and the adapter tree, against the emulated host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KvxlHost.hpp"
#include "platform/device.h"
#include "platform/emu.hpp"

using namespace kvxltest;

namespace {

const char kMap[] = "HARDWARE\\DEVICEMAP\\Scsi";

// Copies the eight bytes in their text order, giving the same memory layout as the handles' WWN
// fields. The number is therefore not the text read as one hexadecimal value on a little-endian
// machine. Text that does not parse is recorded as a failure, but the function still returns.
uint64_t wwn(const std::string &text) {
    plat::emu::Wwn w;
    EXPECT_TRUE(plat::emu::parseWwn(text, w)) << text;
    uint64_t v;
    memcpy(&v, w.bytes.data(), 8);
    return v;
}

std::array<uint8_t, 6> mac(const std::string &text) {
    plat::emu::Mac m;
    EXPECT_TRUE(plat::emu::parseMac(text, m)) << text;
    return m.bytes;
}

const std::string W1 = "20:00:00:05:1e:aa:00:01";
const std::string W2 = "20:00:00:05:1e:aa:00:02";
const std::string W3 = "20:00:00:05:1e:bb:00:01";
const std::string M1 = "00:05:1e:00:00:01";
const std::string M2 = "00:05:1e:00:00:02";

using Discovery = KvxlHost;

TEST_F(Discovery, TakesItsDriversWhateverTheCaseAndSkipsForeignOnes) {
    // Loading and scanning are separate steps here, because the device map must be changed after
    // the host is loaded and before it is scanned.
    load(host({adapter("SER1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)}), ioc(1, 1, {fc(3, W2)})})}));
    // The device map as an installed system may show it: names in any case,
    // and ports of other drivers beside ours.
    regSetText(std::string(kMap) + "\\Scsi Port 2", "Driver", "KVXD");
    // Port 3 does exist on the emulated adapter with W2, but under a foreign driver name it must
    // be skipped. That leaves one handle out of two functions.
    regSetText(std::string(kMap) + "\\Scsi Port 3", "Driver", "otherdrv");
    regSetText(std::string(kMap) + "\\Scsi Port 9", "Driver", "storahci");

    ASSERT_EQ(1, kvxl_adapter_scan());
    ASSERT_EQ(1u, kvxl_handle_count());
    kvxl_s *h = kvxl_handle_list();
    EXPECT_EQ(2u, h->scsi_port);
    EXPECT_STREQ("\\\\.\\Scsi2:", h->dev_path);
    EXPECT_EQ(wwn(W1), h->pwwn);
    EXPECT_EQ(nullptr, h->next);
}

TEST_F(Discovery, GroupsFunctionsByHardwarePathCutAtTheSecondColon) {
    const std::string nw3 = "10:00:00:05:1e:bb:00:77";
    // The first two paths are both cut to "0000:0a" and form adapter 1 with two IOCs. The third is
    // cut to "0000:0b" and forms adapter 2. Only the last port is given a node WWN of its own, for
    // the lookup further down.
    ASSERT_EQ(2, scan(host({
                     adapter("SERA", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)})}),
                     adapter("SERA", "0000:0a:00.1", {ioc(1, 1, {fc(3, W2)})}),
                     adapter("SERB", "0000:0b:00.0", {ioc(0, 0, {fc(4, W3, nw3)})}),
                 })));
    EXPECT_EQ(2u, kvxl_adapter_get_num());

    // Adapter ids count from 1 in discovery order, while IOC and port numbers count from 0.
    kvxl_adapter_s *a = kvxl_adapter_get_by_id(1);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(2, kvxl_adapter_get_num_ioc(1));
    EXPECT_STREQ("SERA", a->serial);
    EXPECT_STREQ("model of SERA", a->model);
    EXPECT_STREQ("HBA", a->kind);
    kvxl_ioc_s *ioc1 = kvxl_adapter_get_ioc(a, 1);
    ASSERT_NE(nullptr, ioc1);
    // The tree holds copies of the discovered handles. This port is second in the discovery list
    // but the first of its IOC, so its two copies carry different indexes.
    kvxl_s *p = kvxl_ioc_get_fc_port(ioc1, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(wwn(W2), p->pwwn);
    EXPECT_EQ(1u, p->adapter_num);
    EXPECT_EQ(1u, p->ioc_num);
    EXPECT_EQ(1u, p->pci_fn);
    EXPECT_EQ(0u, p->index) << "a tree copy is numbered within its IOC";
    EXPECT_EQ(1u, kvxl_handle_list()->next->index) << "the discovery list keeps its own numbering";
    EXPECT_EQ(nullptr, kvxl_adapter_get_ioc(a, 2)) << "no IOC numbered like the IOC count";
    EXPECT_EQ(kvxl_ioc_get_fc_port(kvxl_adapter_get_ioc(a, 0), 0), kvxl_adapter_get_first_port(a));

    kvxl_adapter_s *b = kvxl_adapter_get_by_id(2);
    ASSERT_NE(nullptr, b);
    EXPECT_STREQ("SERB", b->serial);
    EXPECT_EQ(1, kvxl_adapter_get_num_ioc(2));

    // Walkers out of range.
    EXPECT_EQ(nullptr, kvxl_adapter_get_by_id(0));
    // Ids 0 and 3 both lie outside the two adapters. Pointer walkers answer null, the IOC count
    // answers -1 and the CNA flag answers 0, so callers must check for the value that fits the
    // walker.
    EXPECT_EQ(-1, kvxl_adapter_get_num_ioc(0));
    EXPECT_EQ(nullptr, kvxl_adapter_get_by_id(3));
    EXPECT_EQ(nullptr, kvxl_adapter_get_name(0));
    EXPECT_EQ(0u, kvxl_adapter_is_cna(0));

    // Lookups.
    EXPECT_EQ(b, kvxl_adapter_find("SERB"));
    // An adapter is found by its bare serial as well as by its name.
    EXPECT_EQ(b, kvxl_adapter_find("adapter-SERB"));
    // No function has device and function 07.3, but the path is cut to "0000:0a" before it is
    // compared, so adapter 1 matches. "0000:0c" matches neither adapter.
    EXPECT_EQ(a, kvxl_adapter_find_by_hwpath("0000:0a:07.3", kvxl_adapter_get_by_id(1), 2));
    EXPECT_EQ(nullptr, kvxl_adapter_find_by_hwpath("0000:0c:00.0", kvxl_adapter_get_by_id(1), 2));
    kvxl_s *byNode = kvxl_port_get_by_wwn(wwn(nw3));
    ASSERT_NE(nullptr, byNode) << "node WWNs match too";
    EXPECT_EQ(wwn(W3), byNode->pwwn);
    EXPECT_EQ(nullptr, kvxl_port_get_by_wwn(wwn("20:00:00:00:00:00:00:09")));
    EXPECT_STREQ("adapter-SERB", kvxl_adapter_get_name(2));
}

TEST_F(Discovery, PutsFcoeAndEthernetOfOnePortUnderOneIoc) {
    const std::string guid = "{6A1B2C3D-0000-4000-8000-00051E000002}";
    // One PCI function carries both an FCoE and an Ethernet port. They must end up as two ports of
    // one IOC, not as two IOCs.
    ASSERT_EQ(1, scan(host({adapter("CNA1", "0000:0c:00.0",
                                    {ioc(0, 0, {fcoe(5, W1, M1), eth(0, M2, guid, "Local Area Connection 3")})},
                                    R"("cna": true, "kind": 2)")})));
    kvxl_adapter_s *a = kvxl_adapter_get_by_id(1);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1u, kvxl_adapter_is_cna(1));
    EXPECT_STREQ("CNA", a->kind);
    ASSERT_EQ(1, kvxl_adapter_get_num_ioc(1));
    kvxl_ioc_s *ioc0 = kvxl_adapter_get_ioc(a, 0);
    ASSERT_NE(nullptr, ioc0);
    EXPECT_EQ(2u, kvxl_ioc_get_num_port(ioc0));
    kvxl_s *f = kvxl_port_get_ioc(ioc0, 0);
    kvxl_s *e = kvxl_port_get_ioc(ioc0, 1);
    ASSERT_NE(nullptr, f);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(KVX_IOC_TYPE_FCOE, (int)f->ioc_type);
    EXPECT_EQ(KVX_IOC_TYPE_ETH, (int)e->ioc_type);
    // The walkers by type count within their type: the Ethernet port is number 1 among all ports
    // of the IOC, but number 0 among its Ethernet ports.
    EXPECT_EQ(f, kvxl_ioc_get_fc_port(ioc0, 0));
    EXPECT_EQ(e, kvxl_ioc_get_eth_port(ioc0, 0));
    EXPECT_EQ(nullptr, kvxl_port_get_ioc(ioc0, 2));
    EXPECT_EQ(0, memcmp(mac(M1).data(), ioc0->mac, 6)) << "the IOC takes its first port's MAC";

    EXPECT_EQ(f, kvxl_port_get_by_mac(mac(M1).data()));
    EXPECT_EQ(e, kvxl_port_get_by_mac(mac(M2).data()));
    EXPECT_EQ(e, kvxl_first_eth_handle());
    // An Ethernet handle goes through the network driver's device instead of a SCSI port path, and
    // its port WWN is zero.
    EXPECT_STREQ("\\\\.\\KVND", e->dev_path);
    EXPECT_EQ(5u, e->pvid);
    EXPECT_EQ(0u, e->pwwn);
    EXPECT_STREQ("Local Area Connection 3", e->conn_name);
    EXPECT_STREQ(guid.c_str(), e->guid);

    // Lookups over the discovery list.
    kvxl_s *byName = kvxl_ioc_get_by_eth_name("Local Area Connection 3");
    ASSERT_NE(nullptr, byName);
    // This lookup returns the handle in the discovery list, not the copy in the tree, so the type
    // is compared and not the pointer `e`.
    EXPECT_EQ(KVX_IOC_TYPE_ETH, (int)byName->ioc_type);
    // Connection names are compared with their case, whereas the GUID below is found although its
    // letters are in lower case.
    EXPECT_EQ(nullptr, kvxl_ioc_get_by_eth_name("local area connection 3"));
    std::u16string lower = u"{6a1b2c3d-0000-4000-8000-00051e000002}";
    const char *conn = kvxl_ioc_get_eth_name_by_guid((const uint16_t *)lower.c_str());
    ASSERT_NE(nullptr, conn);
    EXPECT_STREQ("Local Area Connection 3", conn);
    EXPECT_EQ(0, kvxl_ioc_get_index_by_name(f->ioc_pci_path)) << "the discovery index of the first match";
    EXPECT_EQ(-1, kvxl_ioc_get_index_by_name("9999:99:99.9"));

    uint8_t cur[6] = {0};
    // The buffer starts as zeros, so the comparison fails if the call leaves it untouched.
    kvxl_port_get_curr_mac(e, cur);
    EXPECT_EQ(0, memcmp(mac(M2).data(), cur, 6));
}

TEST_F(Discovery, MakesOneEthernetHandlePerFunctionOfTheMap) {
    // The instances 1 and 3 leave a gap on purpose: they must be kept as they are and not be
    // renumbered to 0 and 1.
    ASSERT_EQ(1, scan(host({adapter("NIC1", "0000:0d:00.0",
                                    {ioc(0, 1, {eth(1, "00:05:1e:00:01:01")}), ioc(1, 3, {eth(3, "00:05:1e:00:01:03")})},
                                    R"("kind": 4)")})));
    ASSERT_EQ(2u, kvxl_handle_count());
    kvxl_s *h = kvxl_handle_list();
    ASSERT_NE(nullptr, h);
    ASSERT_NE(nullptr, h->next);
    EXPECT_EQ(1u, h->instance);
    EXPECT_EQ(3u, h->next->instance);
    // With one device for both functions, only the instance tells which of them a command is meant
    // for.
    EXPECT_EQ(h->dev, h->next->dev) << "Ethernet functions share the network driver's device";
    EXPECT_STREQ("NIC", kvxl_adapter_get_by_id(1)->kind);
}

TEST_F(Discovery, NoPortsGivesNoAdaptersWithLastError133) {
    // Cleared first, so that the 133 below must come from this scan.
    kvxl_set_last_error(0);
    EXPECT_EQ(0, scan(host({})));
    EXPECT_EQ(133u, kvxl_get_last_error());
    EXPECT_EQ(0u, kvxl_adapter_get_num());
}

TEST_F(Discovery, AccessDeniedEndsTheScsiDiscoveryWith144) {
    load(host({adapter("SER1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)})})}));
    // The fault refuses to open port 2, the only port of this host, so the scan ends without an
    // adapter and the reason is left in the last error.
    plat::emu::Fault f;
    f.kind = "deny-open";
    f.device = "\\\\.\\Scsi2:";
    plat::emu::armFault(f);
    EXPECT_EQ(0, kvxl_adapter_scan());
    EXPECT_EQ(144u, kvxl_get_last_error());
}

TEST_F(Discovery, AnInterfaceVersionMismatchWarnsAndGoesOn) {
    load(host({adapter("SER1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)}), ioc(1, 1, {fc(3, W2)})})}));
    plat::emu::Fault f;
    f.kind = "interface-version";
    f.driver = "kvxd";
    // The driver reports this interface version to the scan. Both ports belong to the same driver,
    // so the warning is expected once, and neither port is dropped for it.
    f.value = 0x1025;
    plat::emu::armFault(f);
    testing::internal::CaptureStdout();
    int n = kvxl_adapter_scan();
    // The capture ends before the first expectation, so a failure message is not swallowed with
    // the output.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, n);
    EXPECT_EQ(2u, kvxl_handle_count());
    EXPECT_EQ("\nWARNING: KVU and Driver versions don't match!!!\n\n", out) << "checked once per driver";
}

TEST_F(Discovery, AFailingInformationQueryLeavesThatPortOut) {
    load(host({adapter("SER1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)}), ioc(1, 1, {fc(3, W2)})})}));
    // The fault hits the information query on port 2 only. Port 3 still answers, so the adapter is
    // found with one handle instead of two.
    plat::emu::Fault f;
    f.kind = "fail-command";
    f.code = KVX_CMD_IOC_GET_INFO;
    f.device = "\\\\.\\Scsi2:";
    f.status = 56;
    f.count = 1;
    plat::emu::armFault(f);
    EXPECT_EQ(1, kvxl_adapter_scan());
    ASSERT_EQ(1u, kvxl_handle_count());
    EXPECT_EQ(3u, kvxl_handle_list()->scsi_port);
}

TEST_F(Discovery, TheSecondFunctionOfCardType23IsNotPresented) {
    // The card type alone makes the difference: the same two functions without it give two handles
    // in the version mismatch test.
    ASSERT_EQ(1, scan(host({adapter("SER1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)}), ioc(1, 1, {fc(3, W2)})},
                                    R"("cardType": 23)")})));
    ASSERT_EQ(1u, kvxl_handle_count());
    EXPECT_EQ(2u, kvxl_handle_list()->scsi_port) << "function 0 stays";
}

TEST_F(Discovery, ALengthTheDriverDoesNotExpectFailsAtTheTransport) {
    ASSERT_EQ(1, scan(host({adapter("CNA1", "0000:0c:00.0", {ioc(0, 0, {fcoe(5, W1, M1), eth(0, M2)})},
                                    R"("cna": true, "kind": 2)")})));
    kvxl_ioc_s *ioc0 = kvxl_adapter_get_ioc(kvxl_adapter_get_by_id(1), 0);
    // The FCoE handle and the Ethernet handle reach different drivers, and both must refuse the
    // wrong length in the same way.
    for (kvxl_s *h : {kvxl_port_get_ioc(ioc0, 0), kvxl_port_get_ioc(ioc0, 1)}) {
        ASSERT_NE(nullptr, h);
        uint8_t payload[528] = {0};
        // The instance goes into bytes 4 and 5 of the payload. The two calls below then differ
        // only in length: 520 bytes are refused with 42 and 528 are accepted.
        memcpy(payload + 4, &h->instance, 2);
        kvxl_set_last_error(0);
        EXPECT_EQ(42u, kvxl_ioctl_payload(h, KVX_CMD_IOC_GET_INFO, payload, 520, 520, 520)) << "type " << h->ioc_type;
        EXPECT_EQ(42u, kvxl_get_last_error());
        EXPECT_EQ(0u, kvxl_ioctl_payload(h, KVX_CMD_IOC_GET_INFO, payload, 528, 528, 528));
    }
}

TEST_F(Discovery, AfterExitTheHandlesStayButCommandsFailAtTheTransport) {
    ASSERT_EQ(1, scan(host({adapter("SER1", "0000:0a:00.0", {ioc(0, 0, {fc(2, W1)})})})));
    kvxl_s *h = kvxl_adapter_get_first_port(kvxl_adapter_get_by_id(1));
    ASSERT_NE(nullptr, h);
    kvx_ioc_attr_s attr;
    // The command must succeed before the exit, so that the later 42 can be put down to
    // kvxl_libexit().
    EXPECT_EQ(0u, kvxl_ioc_get_attr(h, &attr));
    kvxl_libexit();
    // The handle's memory is still read after the exit, so the library must not free its handles
    // there.
    EXPECT_EQ(wwn(W1), h->pwwn);
    EXPECT_EQ(42u, kvxl_ioc_get_attr(h, &attr));
}

TEST_F(Discovery, IocAttributesArriveAtTheirOffsets) {
    // IOC number 1 and PCI function 2 differ, so a mix-up of the two fields would show. The other
    // attributes are given in the host text, to be found again in the structure field by field.
    ASSERT_EQ(1, scan(host({adapter("SER1", "0000:0a:00.0", {ioc(1, 2, {fc(2, W1)})},
                                    R"("cardType": 33, "cardModel": 1860, "cna": true, "mezzanine": true,
                                       "kind": 2, "manufacturer": "Corvane", "firmwareVersion": "3.0.1.2",
                                       "driverVersion": "3.0.0.9", "pciVendorId": 6782)")})));
    kvxl_s *h = kvxl_adapter_get_first_port(kvxl_adapter_get_by_id(1));
    ASSERT_NE(nullptr, h);
    kvx_ioc_attr_s a;
    ASSERT_EQ(0u, kvxl_ioc_get_attr(h, &a));
    EXPECT_EQ(6u, a.ioc_state);
    // The text is built from at most eight bytes and cut at the first zero, so the comparison does
    // not read beyond them.
    EXPECT_STREQ("Corvane", std::string(a.manufacturer, 8).c_str());
    EXPECT_STREQ("SER1", a.serial_num);
    EXPECT_EQ(1860u, a.card_model);
    EXPECT_STREQ("model of SER1", a.model_descr);
    EXPECT_STREQ("3.0.1.2", a.fw_ver);
    EXPECT_STREQ("3.0.0.9", a.driver_ver);
    EXPECT_EQ(1, a.is_cna);
    EXPECT_EQ(1, a.is_mezz);
    EXPECT_EQ(6782, a.pci_vendor_id);
    EXPECT_EQ(33, a.card_type);
    EXPECT_EQ(2u, a.pci_fn);
    EXPECT_EQ(1, a.ioc_num);
    EXPECT_EQ(1, a.port_mode);
    EXPECT_EQ(2, a.adapter_kind);
    // Starts at 9, a value that is not expected, so the 1 must have been written by the call.
    uint32_t mode = 9;
    EXPECT_EQ(0u, kvxl_ioc_get_port_mode(h, 1, &mode));
    EXPECT_EQ(1u, mode);
}

} // namespace
