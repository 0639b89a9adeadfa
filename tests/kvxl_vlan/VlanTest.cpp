// VLAN operations end to end: the library's calls, the network
// configuration they make, the entries the emulated driver keeps.
#include <cstring>

#include "KviTestSupport.hpp"

using namespace kvitest;

namespace {

class VlanTest : public KviTest {};

TEST_F(VlanTest, AddListQueryRenameRemoveOnAPort) {
    const auto before = configSnapshot();
    kvi_guid_s a = guid(kPortA);
    uint32_t hr = 99;
    ASSERT_EQ(kvxl_vlan_add(&a, 10, "v10", &hr), 0u);
    EXPECT_EQ(hr, 0u);
    EXPECT_TRUE(protocolBound(kPortA));
    EXPECT_EQ(entryDword(kPortA, "Mode"), 1u);
    ASSERT_EQ(kvxl_vlan_add(&a, 11, nullptr, &hr), 0u);
    EXPECT_EQ(entryDword(kPortA, "VmpCnt"), 2u);

    uint32_t count = 0;
    ASSERT_EQ(kvxl_vlan_count(&a, &count, &hr), 0u);
    EXPECT_EQ(count, 2u);
    kvi_vlan_rec_s list[KVXL_VLAN_LIST_MAX];
    uint32_t copied = 0;
    ASSERT_EQ(kvxl_vlan_list(&a, list, KVXL_VLAN_LIST_MAX, &copied, &hr), 0u);
    ASSERT_EQ(copied, 2u);
    EXPECT_EQ(list[0].vlan_id, 10);
    EXPECT_EQ(utf8(list[0].name, 33), "v10");
    EXPECT_EQ(utf8(list[1].name, 33), "VLAN_ID-11");
    EXPECT_EQ(list[1].state, 0u);
    EXPECT_EQ(displayName(text(list[0].instance)), "Local Area Connection 2-VLAN#10::v10");

    kvxl_vlan_attr_s attr;
    std::memset(&attr, 0xAB, sizeof attr);
    ASSERT_EQ(kvxl_vlan_query(&a, 10, &attr, &hr), 0u);
    EXPECT_EQ(attr.stats.tx_packets, 1010u);
    EXPECT_EQ(attr.stats.rx_packets, 2010u);
    EXPECT_EQ(attr.stats.link_state, 0u);
    EXPECT_EQ(utf8(attr.conn_name, 65), "Local Area Connection 2-VLAN#10::v10");

    ASSERT_EQ(kvxl_vlan_set_name(&a, 10, "blue", &hr), 0u);
    EXPECT_EQ(displayName(text(list[0].instance)), "Local Area Connection 2-VLAN#10::blue");
    ASSERT_EQ(kvxl_vlan_list(&a, list, KVXL_VLAN_LIST_MAX, &copied, &hr), 0u);
    EXPECT_EQ(utf8(list[0].name, 33), "blue");

    ASSERT_EQ(kvxl_vlan_remove(&a, 10, &hr), 0u);
    ASSERT_EQ(kvxl_vlan_remove(&a, 11, &hr), 0u);
    EXPECT_FALSE(protocolBound(kPortA));
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
}

} // namespace
