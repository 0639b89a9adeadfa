// The statistics walk: counters to {"id", "name", "value"} objects.
#include <gtest/gtest.h>

#include <json/writer.h>

#include <cstring>
#include <vector>

#include "AgtLibCommon.h"

namespace {

// Each entry gives kind, type, name, byte offset in its own structure, id, and the nested
// descriptor for structures and unions.
const kvx_stats_field_s kXyFields[] = {
    {KVX_STATS_KIND_MEMBER, KVX_STATS_TYPE_U32, "x", 0, 1001, nullptr},
    {KVX_STATS_KIND_MEMBER, KVX_STATS_TYPE_U32, "y", 4, 1002, nullptr},
};
const kvx_stats_desc_s kXy = {2, "test_xy_t", kXyFields};

// A union of an FC and an Ethernet half over the same 16 bytes, behind a
// 32-bit counter, and a nested structure whose name matches no filter.
const kvx_stats_field_s kFcFields[] = {{KVX_STATS_KIND_MEMBER, KVX_STATS_TYPE_U64, "fc frames", 0, 7, nullptr}};
const kvx_stats_desc_s kFc = {1, "test_fc_stats_t", kFcFields};
// "eth b" has type 0 and is still expected as a 32-bit counter, unlike type 7 in kOuterFields,
// which yields nothing.
const kvx_stats_field_s kEthFields[] = {{KVX_STATS_KIND_MEMBER, KVX_STATS_TYPE_U32, "eth a", 0, 8, nullptr},
                                        {KVX_STATS_KIND_MEMBER, 0, "eth b", 4, 9, nullptr}};
const kvx_stats_desc_s kEth = {2, "test_eth_stats_t", kEthFields};
const kvx_stats_field_s kUnionFields[] = {{KVX_STATS_KIND_ALTERNATIVE, KVX_STATS_TYPE_STRUCT, "fc", 0, 0, &kFc},
                                          {KVX_STATS_KIND_ALTERNATIVE, KVX_STATS_TYPE_STRUCT, "eth", 0, 0, &kEth}};
const kvx_stats_desc_s kUnion = {2, "test_port_u", kUnionFields};
// Nested offsets add up: "y" in "tail" is read at 24 + 4 = 28. The descriptor's count of 4
// includes the entry of unknown type, so the walk meets it and must pass over it.
const kvx_stats_field_s kOuterFields[] = {
    {KVX_STATS_KIND_MEMBER, KVX_STATS_TYPE_U32, "head", 0, 1, nullptr},
    {KVX_STATS_KIND_MEMBER, KVX_STATS_TYPE_UNION, "u", 8, 0, &kUnion},
    {KVX_STATS_KIND_MEMBER, KVX_STATS_TYPE_STRUCT, "tail", 24, 0, &kXy},
    {KVX_STATS_KIND_MEMBER, 7, "unknown type", 0, 99, nullptr},
};
const kvx_stats_desc_s kOuter = {4, "test_outer_t", kOuterFields};

std::vector<std::string> names(const Json::Value &out) {
    std::vector<std::string> n;
    for (const Json::Value &v : out)
        n.push_back(v["name"].asString());
    return n;
}

// A null Json value becomes an array on the first append. Ids stay numbers while values are text.
// getMemberNames returns the keys sorted, so the last check is on which members exist, not on the
// order they were set.
TEST(StatsToJson, CountersBecomeObjectsWithDecimalTextValues) {
    const uint32_t data[2] = {5, 7};
    Json::Value out;
    statsToJson(&kXy, data, 0, nullptr, out);
    ASSERT_TRUE(out.isArray());
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(1001, out[0]["id"].asInt());
    EXPECT_EQ("x", out[0]["name"].asString());
    EXPECT_TRUE(out[0]["value"].isString());
    EXPECT_EQ("5", out[0]["value"].asString());
    EXPECT_EQ(1002, out[1]["id"].asInt());
    EXPECT_EQ("7", out[1]["value"].asString());
    EXPECT_EQ((std::vector<std::string>{"id", "name", "value"}), out[0].getMemberNames());
}

TEST(StatsToJson, AppendsWithoutClearingAndIgnoresNullData) {
    const uint32_t data[2] = {5, 7};
    Json::Value out(Json::arrayValue);
    out.append("caller's item");
    // Null data leaves the caller's array as it was, with 1 item; the two calls below add two
    // each, making 5.
    statsToJson(&kXy, nullptr, 0, nullptr, out);
    EXPECT_EQ(1u, out.size());
    statsToJson(&kXy, data, 0, nullptr, out);
    statsToJson(&kXy, data, 0, nullptr, out);
    ASSERT_EQ(5u, out.size());
    EXPECT_EQ("caller's item", out[0].asString());
    EXPECT_EQ("7", out[4]["value"].asString());

    // The field pointer is valid but the count is 0, and the count decides: nothing is read or
    // added.
    const kvx_stats_desc_s empty = {0, "test_empty_t", kXyFields};
    statsToJson(&empty, data, 0, nullptr, out);
    EXPECT_EQ(5u, out.size());
}

TEST(StatsToJson, UnionFilterSelectsOneAlternativeAndNestingFlattens) {
    uint8_t data[32] = {};
    const uint32_t head = 3;
    const uint64_t big = 0x123456789ABCDEF0ull; // above 2^32: must not be cut
    const uint32_t tail[2] = {11, 12};
    memcpy(data, &head, 4);
    memcpy(data + 8, &big, 8);
    memcpy(data + 24, tail, 8);

    Json::Value both;
    // Without a filter both halves of the union are walked, so the same eight bytes appear once as
    // a 64-bit counter and again as two 32-bit ones. The expected words assume a little-endian
    // machine: 0x9ABCDEF0 at offset 8, 0x12345678 at 12.
    statsToJson(&kOuter, data, 0, nullptr, both);
    EXPECT_EQ((std::vector<std::string>{"head", "fc frames", "eth a", "eth b", "x", "y"}), names(both));
    EXPECT_EQ("1311768467463790320", both[1]["value"].asString());
    EXPECT_EQ("2596069104", both[2]["value"].asString()); // the low word of the same bytes
    EXPECT_EQ("305419896", both[3]["value"].asString());

    Json::Value fc;
    // The filter is matched as part of the descriptor's name: "fc_stats" is found in
    // "test_fc_stats_t". It applies to union alternatives only; "tail" is a plain member, so its x
    // and y remain although "test_xy_t" does not match.
    statsToJson(&kOuter, data, 0, "fc_stats", fc);
    EXPECT_EQ((std::vector<std::string>{"head", "fc frames", "x", "y"}), names(fc));
    Json::Value eth;
    statsToJson(&kOuter, data, 0, "eth_stats", eth);
    EXPECT_EQ((std::vector<std::string>{"head", "eth a", "eth b", "x", "y"}), names(eth));
    EXPECT_EQ(9, eth[2]["id"].asInt());
}

TEST(StatsToJson, IocDriverStatisticsDescriptorGivesItsElevenCounters) {
    const kvx_stats_desc_s *desc = kvxl_stats_find_desc("kvx_ioc_drv_stats_t");
    ASSERT_NE(nullptr, desc);
    uint32_t block[18];
    // Each word holds 100 plus its index, so a wrong offset shows in the value. The eleven
    // counters must be the first eleven words, 100 to 110, with ids 1201 to 1211; the other seven
    // words give no output.
    for (uint32_t i = 0; i < 18; ++i)
        block[i] = 100 + i;
    Json::Value out;
    statsToJson(desc, block, 0, nullptr, out);
    ASSERT_EQ(11u, out.size());
    for (Json::ArrayIndex i = 0; i < out.size(); ++i) {
        EXPECT_EQ(static_cast<int>(1201 + i), out[i]["id"].asInt());
        EXPECT_EQ(std::to_string(100 + i), out[i]["value"].asString());
    }
    EXPECT_EQ("Mailbox interrupts", out[0]["name"].asString());
}

} // namespace
