// Checks the statistics descriptors against the published list of blocks
// (written out below independently of kvxl_stats.def) and walks them the
// way the JSON export does, so a slip in the table shows up as a wrong
// count, id, offset or label here rather than on the management console.

#include "kvxl_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each row becomes one BlockList test instance. Members counts the direct members of a block,
// nested ones included, while counters leaves the nested ones out: kvx_auth_stats_t has 4 members
// but only 2 counters. Bytes is the full size with nested blocks, here 2 * 4 + 24 + 24 = 56.
struct BlockRow {
    const char *name;
    int32_t members;
    int counters;
    int bits;           // width of every counter; 0 when there are none
    // A block can have counters and still carry 0/0: kvx_vnic_stats_bpc_t has 48 counters whose
    // ids are all zero. The first id need not belong to position 0 either; kvx_vport_stats_t
    // starts at 4802 because a nested block takes the first position.
    uint32_t firstId;   // 0/0 when there are no ids
    uint32_t lastId;
    uint64_t bytes;
    uint64_t labelsHash;  // FNV-1a 64 over every member label in order, each ended by '\n'
};

// GoogleTest finds this by argument-dependent lookup when it prints a test parameter. Without it
// the report would show the raw bytes of the row instead of the block name.
void PrintTo(const BlockRow &row, std::ostream *os) { *os << row.name; }

// In layout order: nested blocks come before the blocks that hold them.
const BlockRow kBlocks[] = {
    {"kvx_fw_ioc_stats_t", 6, 6, 32, 1001, 1006, 24, 0xda6d55582aa93b3aULL},
    {"kvx_ioc_drv_stats_t", 11, 11, 32, 1201, 1211, 44, 0x58d483b163adfe6aULL},
    {"kvx_port_fc_stats_t", 32, 32, 64, 1401, 1432, 256, 0xa5a183b88f088428ULL},
    {"kvx_port_eth_stats_t", 42, 42, 64, 1601, 1642, 336, 0x5025e704cb7fc33bULL},
    {"kvx_port_stats_t", 2, 0, 0, 0, 0, 336, 0x43f08f53cc9390cfULL},
    {"kvx_cee_stats_t", 18, 18, 32, 1801, 1818, 72, 0xf2482282883dcf91ULL},
    {"kvnd_ethport_stats_t", 52, 52, 64, 2001, 2052, 416, 0xe3503fd34e7d9a27ULL},
    {"kvn_stats_txf_t", 12, 12, 64, 2201, 2212, 96, 0x651a5ed125af9eeeULL},
    {"kvn_stats_rxf_t", 10, 10, 64, 2401, 2410, 80, 0x9bd345a894fffc31ULL},
    {"kvx_ethport_stats_t", 3, 0, 0, 0, 0, 592, 0xb19f93b488e59c0dULL},
    {"kvx_vf_stats_t", 11, 11, 32, 4001, 4011, 44, 0xfa102f7e7c76773dULL},
    {"auth_proto_stats_t", 6, 6, 32, 4201, 4206, 24, 0x57b75bc427294e31ULL},
    {"kvx_auth_stats_t", 4, 2, 32, 4401, 4402, 56, 0xa4fb3d81d1272e43ULL},
    {"kvx_lport_stats_t", 52, 52, 32, 4601, 4652, 208, 0x21ab392b2e6dd2b1ULL},
    {"kvx_vport_stats_t", 20, 19, 32, 4802, 4820, 284, 0x34454f0ff9b2a026ULL},
    {"kvx_rport_hal_stats_t", 37, 37, 32, 5001, 5037, 148, 0x89c6920180be26b2ULL},
    {"kvx_rport_stats_t", 29, 28, 32, 5201, 5228, 260, 0x0338d2506c0ef229ULL},
    {"kvx_rport_remote_link_stats_t", 6, 6, 32, 5401, 5406, 24, 0xac025f9abd70eaf1ULL},
    {"kvx_itnim_stats_t", 11, 11, 32, 5601, 5611, 44, 0x69e7d4abe9453130ULL},
    {"kvx_fw_ioim_stats_t", 52, 52, 32, 6401, 6452, 208, 0xc776daf06ef51960ULL},
    {"kvx_fw_tio_stats_t", 36, 36, 32, 6201, 6236, 144, 0x8bd654425756ab0eULL},
    {"kvx_fw_io_stats_t", 2, 0, 0, 0, 0, 352, 0x354f5d588abc5901ULL},
    {"kvx_fw_port_fpg_stats_t", 26, 26, 32, 6601, 6626, 104, 0x0ccedd759c1f85cfULL},
    {"kvx_fw_port_lksm_stats_t", 19, 19, 32, 6801, 6819, 76, 0x4c2ec4045c18250dULL},
    {"kvx_fw_port_snsm_stats_t", 9, 9, 32, 7001, 7009, 36, 0x19731c607cf9e497ULL},
    {"kvx_fw_port_physm_stats_t", 5, 5, 32, 7201, 7205, 20, 0xde6e79aa13219315ULL},
    {"kvx_fw_fip_stats_t", 18, 18, 32, 7401, 7418, 72, 0x23bca2f498a34c81ULL},
    {"kvx_fw_lps_stats_t", 1, 1, 32, 7601, 7601, 4, 0xf8e13d95871dd841ULL},
    {"kvx_fw_fcoe_stats_t", 6, 6, 32, 7801, 7806, 24, 0x01c759eda41e71a7ULL},
    {"kvx_fw_fcoe_port_stats_t", 2, 0, 0, 0, 0, 96, 0x789bb5e7b8832acfULL},
    {"kvx_fw_fc_uport_stats_t", 2, 0, 0, 0, 0, 112, 0x2d9a5a7a4537a9e3ULL},
    {"kvx_fw_fc_port_stats_t", 2, 0, 0, 0, 0, 112, 0x63e0c74fab4274c3ULL},
    {"kvx_fw_port_stats_t", 3, 0, 0, 0, 0, 240, 0xd384105e4ef40e7aULL},
    {"kvx_fw_fcxchg_stats_t", 2, 2, 32, 8001, 8002, 8, 0x89915bd5d77d397cULL},
    {"kvx_fw_lpsm_stats_t", 2, 2, 32, 8201, 8202, 8, 0x200a0d92108a72f1ULL},
    {"kvx_fw_trunk_stats_t", 7, 7, 32, 8401, 8407, 28, 0x2f0a70242315fef5ULL},
    {"kvx_fw_advsm_stats_t", 8, 8, 32, 8601, 8608, 32, 0x51b65992fc570f62ULL},
    {"kvx_fw_iocfc_stats_t", 5, 5, 32, 8801, 8805, 20, 0xde1a9ce0bde23e58ULL},
    {"kvx_fw_eth_sndrcv_stats_t", 1, 1, 32, 9001, 9001, 4, 0xb7fb420af7d8c7adULL},
    {"kvx_fw_mac_mod_stats_t", 9, 9, 32, 9201, 9209, 36, 0xb27db3827a8187e8ULL},
    {"kvx_fw_ct_mod_stats_t", 5, 5, 32, 9401, 9405, 20, 0xe6c74be222a6084dULL},
    {"kvx_fw_stats_t", 12, 0, 0, 0, 0, 792, 0xd4588f124cc6fd9bULL},
    {"kvx_qos_stats_t", 9, 9, 32, 9601, 9609, 36, 0x2bc1d416341b1048ULL},
    {"kvx_fcoe_stats_t", 45, 45, 64, 9801, 9845, 360, 0x2a1b1b05b8515b22ULL},
    {"kvx_fcport_stats_t", 2, 0, 0, 0, 0, 360, 0x9dc0d0f820cc279eULL},
    {"kvx_fcpim_del_itn_stats_t", 8, 8, 32, 10001, 10008, 32, 0x33b687486989df72ULL},
    {"kvx_itnim_iostats_t", 54, 54, 32, 10201, 10254, 216, 0xda68506540057fc9ULL},
    {"kvx_vnic_stats_bpc_t", 48, 48, 64, 0, 0, 384, 0xd3010760f79373e5ULL},
    {"kvx_vnic_stats_rad_t", 13, 13, 64, 10801, 10813, 104, 0x3ceb61ea61aab6fdULL},
    {"kvx_vnic_stats_txq_t", 19, 19, 64, 11001, 11019, 152, 0xa57bd7944f086116ULL},
    {"kvx_vnic_stats_txf_t", 22, 14, 64, 11201, 11214, 1328, 0x78bd99ab9e56b04aULL},
    {"kvx_vnic_stats_rxq_t", 14, 14, 64, 11401, 11414, 112, 0x9db4afa0ff559cdaULL},
    {"kvx_vnic_stats_rxp_t", 6, 4, 64, 11601, 11604, 256, 0x3f8548bd999ce75aULL},
    {"kvx_vnic_stats_rxf_t", 28, 12, 64, 11801, 11812, 4192, 0xeee13beb39980fccULL},
    {"kvx_vnic_stats_t", 31, 4, 64, 12001, 12004, 78320, 0x00b840c39bcac413ULL},
};

// One JSON object of the walk: what the export would write, plus where the
// value was read from.
struct Obj {
    // The id can be 0 and the name can repeat within one walk, so neither identifies an object by
    // itself. The offset counts from the start of the block the walk began with, not from the
    // nested block that directly holds the counter.
    uint32_t id;
    std::string name;
    uint64_t offset;
    uint64_t width;
};

// Same rules as the JSON export: the filter only decides between the
// structure alternatives of a union, is handed down unchanged, and nested
// members produce no object of their own.
void walk(const kvx_stats_desc_s *d, uint64_t base, const char *filter, std::vector<Obj> &out)
{
    // Members are visited depth first in table order, and each nested level adds its own offset to
    // the base. The order of the output is therefore part of what the tests compare.
    for (int32_t i = 0; i < d->member_count; ++i) {
        const kvx_stats_field_s &f = d->members[i];
        // The filter is a substring of the nested type name, not of the member label. On
        // kvx_port_stats_t, "fc_stats" keeps kvx_port_fc_stats_t and drops kvx_port_eth_stats_t. A
        // null filter keeps all alternatives, and a union member itself is not tested, so the walk
        // still gets inside it to choose among its structures.
        if (filter && f.kind == KVX_STATS_KIND_ALTERNATIVE && f.type == KVX_STATS_TYPE_STRUCT &&
            !std::strstr(f.nested->type_name, filter))
            continue;
        // Type 0 is read as a 4-byte counter, in step with isCounter and memberSize. A type that
        // matches none of the branches yields no object, which would then show up as a short count
        // or span.
        if (f.type == 0 || f.type == KVX_STATS_TYPE_U32)
            out.push_back({f.id, f.label, base + f.offset, 4});
        else if (f.type == KVX_STATS_TYPE_U64)
            out.push_back({f.id, f.label, base + f.offset, 8});
        else if (f.type == KVX_STATS_TYPE_STRUCT || f.type == KVX_STATS_TYPE_UNION)
            walk(f.nested, base + f.offset, filter, out);
    }
}

// This overload starts at base 0, so the offsets it returns are relative to the block passed in.
std::vector<Obj> walk(const kvx_stats_desc_s &d, const char *filter = nullptr)
{
    std::vector<Obj> out;
    walk(&d, 0, filter, out);
    return out;
}

// The largest end is taken, not that of the last object, because union alternatives start at the
// same byte and the longer one may come first. In kvx_fw_fc_port_stats_t the first alternative
// ends at 112 and the second at 96, and the block is 112 bytes long. An empty walk gives 0.
uint64_t walkedSpan(const std::vector<Obj> &objs)
{
    uint64_t end = 0;
    for (const Obj &o : objs)
        end = std::max(end, o.offset + o.width);
    return end;
}

// Hashes the labels of the direct members only and also appends them to joined, so that a mismatch
// can print the text behind the hash.
uint64_t labelsHash(const kvx_stats_desc_s &d, std::string &joined)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (int32_t i = 0; i < d.member_count; ++i) {
        // The newline goes into the hash as a separator; without it, moving a character from the
        // end of one label to the start of the next would leave the result unchanged.
        std::string text = std::string(d.members[i].label) + "\n";
        joined += text;
        // Bytes are taken as unsigned, since a signed char above 0x7f would be sign-extended and
        // flip the upper bits of h in the XOR. The multiplication is meant to wrap modulo 2^64.
        for (unsigned char c : text) {
            h ^= c;
            h *= 0x100000001b3ULL;
        }
    }
    return h;
}

// The comparison relies on the scalar types being numbered below the structure and union types,
// and it lets type 0 through as well.
bool isCounter(const kvx_stats_field_s &f) { return f.type <= KVX_STATS_TYPE_U64; }

// For a nested member the size is the span of its descriptor, so a union counts with its longest
// alternative. This must agree with the widths used in walk, or the layout checks and the walk
// checks would measure different blocks.
uint64_t memberSize(const kvx_stats_field_s &f)
{
    if (f.type == KVX_STATS_TYPE_U64)
        return 8;
    return isCounter(f) ? 4 : kvxl_stats_span(f.nested);
}

// Only the pointers are copied, so each entry keeps the identity of the library's own descriptor.
// LayoutRules depends on that when it looks up f.nested among the descriptors already seen.
std::vector<const kvx_stats_desc_s *> allDescs()
{
    int32_t n = -1;
    const kvx_stats_desc_s *const *list = kvxl_stats_list(&n);
    return {list, list + n};
}

// --- the published block list -------------------------------------------

class BlockList : public ::testing::TestWithParam<BlockRow> {};

TEST_P(BlockList, DescriptorMatchesPublishedFigures)
{
    const BlockRow &row = GetParam();
    // The lookup by name has to succeed before anything else is checked, hence the ASSERT: the
    // lines after it dereference the descriptor.
    const kvx_stats_desc_s *d = kvxl_stats_find_desc(row.name);
    ASSERT_NE(d, nullptr) << row.name;
    EXPECT_STREQ(d->type_name, row.name);
    EXPECT_EQ(d->member_count, row.members) << row.name;
    // The size is checked along two paths. The library computes its span from the descriptor, and
    // the walk finds the last byte that a counter reaches. A block could pass the first and fail
    // the second if its tail were not covered by counters.
    EXPECT_EQ(kvxl_stats_span(d), row.bytes) << row.name;
    EXPECT_EQ(walkedSpan(walk(*d)), row.bytes) << row.name << ": counters do not reach the block end";
    std::string joined;
    EXPECT_EQ(labelsHash(*d, joined), row.labelsHash) << row.name << " labels differ from the published ones:\n" << joined;

    // Ids are gathered from the direct counters alone, in table order. Nested members are skipped
    // here because their own blocks have rows of their own.
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < d->member_count; ++i) {
        const kvx_stats_field_s &f = d->members[i];
        if (!isCounter(f))
            continue;
        EXPECT_EQ(f.type, row.bits == 32 ? 1u : 2u) << row.name << " \"" << f.label << "\"";
        ids.push_back(f.id);
    }
    // A wrong count ends the test here, before the loop reports every id after a missing or extra
    // counter as wrong too.
    ASSERT_EQ(ids.size(), static_cast<size_t>(row.counters)) << row.name;
    // Every block's counter ids run without holes from the first to the last.
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], row.firstId == 0 ? 0 : row.firstId + i) << row.name << " counter " << i;
    // The emptiness test guards ids.back(), which is undefined on an empty vector. The comparison
    // also ties the row's own figures together: kvx_rport_stats_t has 28 counters from 5201, so
    // the last must be 5201 + 27 = 5228.
    if (!ids.empty() && row.firstId != 0) {
        EXPECT_EQ(ids.back(), row.lastId) << row.name;
    }
}

// The block name becomes the suffix of the test name. GoogleTest accepts only letters, digits and
// underscores there and needs each name to be unique, so a new row must keep to both.
INSTANTIATE_TEST_SUITE_P(AllBlocks, BlockList, ::testing::ValuesIn(kBlocks),
                         [](const ::testing::TestParamInfo<BlockRow> &info) { return std::string(info.param.name); });

TEST(BlockListOrder, ListHoldsEveryBlockInLayoutOrder)
{
    std::vector<const kvx_stats_desc_s *> descs = allDescs();
    // Equal sizes are asserted first because the loop indexes kBlocks by positions of the
    // descriptor list.
    ASSERT_EQ(descs.size(), std::size(kBlocks));
    for (size_t i = 0; i < descs.size(); ++i)
        EXPECT_STREQ(descs[i]->type_name, kBlocks[i].name) << "position " << i;
}

// --- layout rules over every descriptor ----------------------------------

TEST(LayoutRules, HoldForEveryDescriptor)
{
    std::vector<const kvx_stats_desc_s *> descs = allDescs();
    // Both containers outlive the loop over the blocks: seen holds the descriptors listed so far,
    // and idOwner maps each nonzero id to the first counter that used it, across all blocks.
    std::set<const kvx_stats_desc_s *> seen;
    std::map<uint32_t, std::string> idOwner;
    int total = 0;
    for (const kvx_stats_desc_s *d : descs) {
        SCOPED_TRACE(d->type_name);
        ASSERT_GT(d->member_count, 0);
        total += d->member_count;
        // Tracks the end of the bytes taken by the members visited so far; the offset rules below
        // compare each new member with it.
        uint64_t end = 0;
        uint32_t width = 0;
        // In kvx_vnic_stats_t nested blocks sit between the counters, yet the ids run on without a
        // jump: position 5 has id 12003, and 12003 - 5 - 1001 leaves 197 modulo 200. The position
        // rule is therefore switched off for this block.
        bool positional = std::strcmp(d->type_name, "kvx_vnic_stats_t") != 0;
        for (int32_t i = 0; i < d->member_count; ++i) {
            const kvx_stats_field_s &f = d->members[i];
            SCOPED_TRACE(f.label);
            // The length is bounded by the array, so a label without a terminator gives len equal
            // to the array size and fails the second check.
            size_t len = strnlen(f.label, sizeof f.label);
            EXPECT_GT(len, 0u);
            EXPECT_LT(len, sizeof f.label);
            if (i == 0) {
                EXPECT_EQ(f.offset, 0u);
            }
            if (isCounter(f)) {
                EXPECT_EQ(f.kind, 3u);
                EXPECT_EQ(f.nested, nullptr);
                // Equality is demanded, so padding before a counter is an error. Padding is
                // tolerated only before nested blocks, which are checked with EXPECT_GE below.
                EXPECT_EQ(f.offset, end) << "counters lie right after the member before";
                if (width == 0)
                    width = f.type;
                EXPECT_EQ(f.type, width) << "one counter width per block";
                // Counters with id 0 are left out of both the position rule and the uniqueness
                // rule, as otherwise the 48 pause counters would collide with each other.
                if (f.id != 0) {
                    if (positional) {
                        // First ids lie a multiple of 200 above 1001. Position 10 of
                        // kvx_fw_ioim_stats_t has id 6411, and 6411 - 10 - 1001 = 5400 = 27 * 200.
                        // In kvx_vport_stats_t position 1 has id 4802, which gives 3800 = 19 *
                        // 200.
                        EXPECT_EQ((f.id - static_cast<uint32_t>(i) - 1001) % 200, 0u)
                            << "id = first id of the block + position";
                    }
                    // A second emplace leaves the stored owner alone, so on a clash the message
                    // names the counter that had the id first.
                    auto [it, fresh] = idOwner.emplace(f.id, std::string(d->type_name) + " " + f.label);
                    EXPECT_TRUE(fresh) << "id " << f.id << " also used by " << it->second;
                }
            } else {
                ASSERT_NE(f.nested, nullptr);
                EXPECT_EQ(f.id, 0u);
                // A descriptor enters seen only after its members have been checked, so a block
                // that contained itself would fail here as well as one listed too early.
                EXPECT_TRUE(seen.count(f.nested)) << "nested block listed after its holder";
                // Alternatives share their storage and must all start at offset 0. Any other
                // nested member follows its predecessor, though not necessarily without a gap.
                if (f.kind == KVX_STATS_KIND_ALTERNATIVE) {
                    EXPECT_EQ(f.type, 3u);
                    EXPECT_EQ(f.offset, 0u);
                } else {
                    EXPECT_EQ(f.kind, 3u);
                    EXPECT_GE(f.offset, end) << "nested block overlaps the member before";
                }
            }
            // Alternatives do not advance the end, they only stretch it to the longest: 256 and
            // then 336 in kvx_port_stats_t. For any other member it moves to offset plus size, as
            // with the union at 128 in kvx_fw_port_stats_t, which ends at 128 + 112 = 240.
            end = f.kind == KVX_STATS_KIND_ALTERNATIVE ? std::max(end, memberSize(f)) : f.offset + memberSize(f);
        }
        seen.insert(d);
    }
    EXPECT_EQ(descs.size(), 55u);
    // This is the sum of the members column of kBlocks. A nested block counts once as a member of
    // its holder, and its own members count once under its own descriptor, however many times it
    // is embedded.
    EXPECT_EQ(total, 897);
}

// Bytes that no direct member covers; only these two blocks have any.
TEST(LayoutRules, UncoveredBytesOnlyWhereTheDriverLeavesThem)
{
    // The ranges are half open. In kvx_fw_port_stats_t the first two blocks take 104 + 20 = 124
    // bytes and the union starts at 128, which leaves {124, 128}.
    const std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> expected = {
        {"kvx_fw_stats_t", {{656, 660}, {688, 692}, {760, 764}, {784, 788}}},
        {"kvx_fw_port_stats_t", {{124, 128}}},
    };
    for (const kvx_stats_desc_s *d : allDescs()) {
        std::vector<std::pair<uint64_t, uint64_t>> gaps;
        uint64_t end = 0;
        for (int32_t i = 0; i < d->member_count; ++i) {
            const kvx_stats_field_s &f = d->members[i];
            if (f.offset > end)
                gaps.emplace_back(end, f.offset);
            // Taking the maximum keeps a shorter alternative from pulling the end back, which
            // would report a false gap before the next member.
            end = std::max(end, f.offset + memberSize(f));
        }
        // A block that is not in the map is compared with an empty list, so a new gap in any other
        // block fails the test.
        auto it = expected.find(d->type_name);
        EXPECT_EQ(gaps, it == expected.end() ? decltype(gaps){} : it->second) << d->type_name;
    }
}

// --- walks as the JSON export does them ----------------------------------

struct WalkCase {
    // The runs are inclusive at both ends and listed in walk order, which need not be ascending.
    const kvx_stats_desc_s *desc;
    const char *filter;
    size_t objects;
    std::vector<std::pair<uint32_t, uint32_t>> idRuns;   // empty: ids not checked
};

// For kvx_vport_stats_t the runs {4601, 4652} and {4802, 4820} expand to 52 + 19 = 71 ids, the
// object count of that case.
std::vector<uint32_t> expand(const std::vector<std::pair<uint32_t, uint32_t>> &runs)
{
    std::vector<uint32_t> ids;
    for (auto [lo, hi] : runs)
        for (uint32_t id = lo; id <= hi; ++id)
            ids.push_back(id);
    return ids;
}

TEST(Walk, ObjectCountsAndIdsPerFilter)
{
    // The cases on kvx_fw_stats_t show that the filter reaches alternatives further down. With
    // "fc_uport" the FCoE alternative drops out, and with it 6 + 18 = 24 objects.
    const WalkCase cases[] = {
        {&kvx_port_stats_t, nullptr, 74, {{1401, 1432}, {1601, 1642}}},
        {&kvx_port_stats_t, "fc_stats", 32, {{1401, 1432}}},
        {&kvx_port_stats_t, "eth_stats", 42, {{1601, 1642}}},
        {&kvx_vport_stats_t, nullptr, 71, {{4601, 4652}, {4802, 4820}}},
        {&kvx_fcport_stats_t, "qos", 9, {{9601, 9609}}},
        {&kvx_fcport_stats_t, "fcoe_stats", 45, {{9801, 9845}}},
        {&kvx_fw_port_stats_t, "fc_uport", 59, {{6601, 6626}, {7201, 7205}, {7001, 7009}, {6801, 6819}}},
        {&kvx_fw_port_stats_t, "fcoe_port", 55, {{6601, 6626}, {7201, 7205}, {7801, 7806}, {7401, 7418}}},
        {&kvx_fw_stats_t, nullptr, 217, {}},
        {&kvx_fw_stats_t, "fc_uport", 217 - 24, {}},
        {&kvx_ethport_stats_t, nullptr, 74, {{2201, 2212}, {2401, 2410}, {2001, 2052}}},
    };
    for (const WalkCase &c : cases) {
        std::vector<Obj> objs = walk(*c.desc, c.filter);
        SCOPED_TRACE(std::string(c.desc->type_name) + " filter " + (c.filter ? c.filter : "(none)"));
        EXPECT_EQ(objs.size(), c.objects);
        if (c.idRuns.empty())
            continue;
        std::vector<uint32_t> ids;
        for (const Obj &o : objs)
            ids.push_back(o.id);
        // Whole vectors are compared, so order matters too: in kvx_fw_port_stats_t the 7201 run
        // comes before the 7001 run because that is the order of the nested blocks.
        EXPECT_EQ(ids, expand(c.idRuns));
    }
}

TEST(Walk, UnionAlternativesReadTheSameBytes)
{
    // With no filter both alternatives appear one after the other, the 32 FC counters first, so
    // index 32 is the first Ethernet counter. It has the same label and offset as index 0; only
    // the id tells the two apart.
    std::vector<Obj> objs = walk(kvx_port_stats_t);
    ASSERT_EQ(objs.size(), 74u);
    EXPECT_EQ(objs[0].name, "Seconds since stats is reset");
    EXPECT_EQ(objs[32].name, "Seconds since stats is reset");
    EXPECT_EQ(objs[0].offset, 0u);
    EXPECT_EQ(objs[32].offset, 0u);
    // The FC alternative ends at 31 * 8 + 8 = 256 and the Ethernet one at 41 * 8 + 8 = 336, which
    // makes 336 the size of the union.
    EXPECT_EQ(objs[31].offset + 8, 256u);
    EXPECT_EQ(objs[73].offset + 8, 336u);
}

TEST(Walk, VnicBlockCoversItsWholeSizeWithZeroIdPauseCounters)
{
    std::vector<Obj> objs = walk(kvx_vnic_stats_t);
    // All counters here are 8 bytes wide, and 9790 * 8 = 78320. One receive function alone gives
    // 12 + 16 * (4 + 2 * 14) = 524 objects, or 4192 bytes.
    EXPECT_EQ(objs.size(), 9790u);
    EXPECT_EQ(walkedSpan(objs), 78320u);
    std::vector<std::string> zeroIds;
    for (const Obj &o : objs)
        if (o.id == 0)
            zeroIds.push_back(o.name);
    // The size is asserted before indexing. The labels come in groups of eight, so index 15 is
    // entry 7 of the second group.
    ASSERT_EQ(zeroIds.size(), 48u);
    EXPECT_EQ(zeroIds.front(), "tx_pause[0]");
    EXPECT_EQ(zeroIds[15], "tx_zero_pause[7]");
    EXPECT_EQ(zeroIds.back(), "rx_first_pause[7]");
    // The top-level counters are numbered in order, not by position.
    EXPECT_EQ(objs[0].id, 12001u);
    EXPECT_EQ(objs[1].id, 12002u);
    // Two 8-byte counters come first, so the nested pause block starts at byte 16.
    EXPECT_EQ(objs[2].offset, 16u);   // first pause counter
    // No two counters share bytes: the walk is a tiling of the block.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    // Sorting the ranges by start makes the check independent of walk order. Every range must then
    // begin exactly where the one before ended; a lower start would be an overlap, a higher one a
    // hole. Together with the object count and the span checked above, this also fixes the first
    // start at 0.
    for (const Obj &o : objs)
        spans.emplace_back(o.offset, o.offset + o.width);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        ASSERT_EQ(spans[i].first, spans[i - 1].second) << "at byte " << spans[i].first;
}

// --- labels and explicit offsets -----------------------------------------

struct MemberCase {
    // Offsets are relative to desc itself, and type is the raw number, so a renumbered constant
    // would be noticed here.
    const kvx_stats_desc_s *desc;
    int position;
    const char *label;
    uint64_t offset;
    uint32_t id;
    uint32_t type;
};

TEST(Members, LabelsOffsetsAndIdsAtChosenPositions)
{
    // Array elements are checked at their last index, where a wrong element size adds up most. For
    // txq_stats[7] the offset is 14 * 8 = 112 bytes of counters plus 7 * 152. The last entry,
    // rxf_stats[15], starts at 11248 + 15 * 4192 = 74128 and ends at 78320, the size of the whole
    // block.
    const MemberCase cases[] = {
        {&kvx_fw_ioc_stats_t, 0, "Enable Requests", 0, 1001, 1},
        {&kvx_ioc_drv_stats_t, 10, "Enable replies", 40, 1211, 1},
        {&kvx_port_fc_stats_t, 31, "Credit Recovery-Link Resets", 248, 1432, 2},
        {&kvx_port_eth_stats_t, 41, "Tx iSCSI zero pause", 328, 1642, 2},
        {&kvx_port_stats_t, 1, "eth", 0, 0, 3},
        {&kvx_ethport_stats_t, 0, "txf_stats[0]", 0, 0, 3},
        {&kvx_ethport_stats_t, 2, "drv_stats", 176, 0, 3},
        {&kvx_auth_stats_t, 3, "Tx protocol stats", 32, 0, 3},
        {&kvx_lport_stats_t, 51, "Del rport max", 204, 4652, 1},
        {&kvx_vport_stats_t, 0, "base class stats", 0, 0, 3},
        {&kvx_vport_stats_t, 1, "num fdisc sent", 208, 4802, 1},
        {&kvx_vport_stats_t, 19, "cleanup request from fab SM", 280, 4820, 1},
        {&kvx_rport_stats_t, 28, "KVX rport stats", 112, 0, 3},
        {&kvx_fw_ioim_stats_t, 10, "f/w DMA'ed the data frame", 40, 6411, 1},
        {&kvx_fw_fip_stats_t, 3, "vlan disvoery timeouts", 12, 7404, 1},
        {&kvx_fw_port_stats_t, 2, "fc_port", 128, 0, 4},
        {&kvx_fw_fc_port_stats_t, 1, "fcoe_stats", 0, 0, 3},
        {&kvx_fw_stats_t, 11, "ethsndrcv_stats", 788, 0, 3},
        {&kvx_fcoe_stats_t, 44, "Rx FCoE broadcast vlan frames", 352, 9845, 2},
        {&kvx_itnim_iostats_t, 53, "LM lun not ready", 212, 10254, 1},
        {&kvx_vnic_stats_bpc_t, 0, "tx_pause[0]", 0, 0, 2},
        {&kvx_vnic_stats_bpc_t, 47, "rx_first_pause[7]", 376, 0, 2},
        {&kvx_vnic_stats_txf_t, 13, "Tx queue count", 104, 11214, 2},
        {&kvx_vnic_stats_txf_t, 21, "txq_stats[7]", 112 + 152 * 7, 0, 3},
        {&kvx_vnic_stats_rxp_t, 5, "rxq_stats[1]", 144, 0, 3},
        {&kvx_vnic_stats_rxf_t, 27, "rxp_stats[15]", 96 + 256 * 15, 0, 3},
        {&kvx_vnic_stats_t, 5, "Tx function count", 608, 12003, 2},
        {&kvx_vnic_stats_t, 13, "txf_stats[7]", 616 + 1328 * 7, 0, 3},
        {&kvx_vnic_stats_t, 14, "Rx function count", 11240, 12004, 2},
        {&kvx_vnic_stats_t, 30, "rxf_stats[15]", 11248 + 4192 * 15, 0, 3},
    };
    for (const MemberCase &c : cases) {
        // The position is checked against the member count before it is used as an index, so a
        // shortened table fails cleanly instead of reading past its end.
        ASSERT_LT(c.position, c.desc->member_count) << c.desc->type_name;
        const kvx_stats_field_s &f = c.desc->members[c.position];
        SCOPED_TRACE(std::string(c.desc->type_name) + " member " + std::to_string(c.position));
        EXPECT_STREQ(f.label, c.label);
        EXPECT_EQ(f.offset, c.offset);
        EXPECT_EQ(f.id, c.id);
        EXPECT_EQ(f.type, c.type);
    }
}

// --- lookup by label -----------------------------------------------------

TEST(Lookup, NexusThroughputCountersFoundAndRead)
{
    // The labels must match in full. The two counters are neighbours with the write counter first,
    // at 16 and 20, so a swapped pair would be caught by the offsets.
    const kvx_stats_field_s *rd = kvxl_stats_find_field(&kvx_itnim_iostats_t, "Read data transferred in bytes");
    const kvx_stats_field_s *wr = kvxl_stats_find_field(&kvx_itnim_iostats_t, "Write data transferred in bytes");
    ASSERT_NE(rd, nullptr);
    ASSERT_NE(wr, nullptr);
    EXPECT_EQ(rd->offset, 20u);
    EXPECT_EQ(wr->offset, 16u);
    EXPECT_EQ(rd->id, 10206u);

    // One byte off alignment, as a counter block inside a reply can be.
    std::vector<unsigned char> buf(1 + 216);
    // The top bit of the read value is set, so a reader that sign-extended the 32-bit counter into
    // the 64-bit result would fail the comparison.
    const uint32_t read = 0xfedcba98u, written = 7;
    std::memcpy(&buf[1 + 20], &read, 4);
    std::memcpy(&buf[1 + 16], &written, 4);
    uint64_t v = 0;
    EXPECT_EQ(kvxl_stats_read_counter(&kvx_itnim_iostats_t, &buf[1], "Read data transferred in bytes", &v), 0);
    EXPECT_EQ(v, read);
    EXPECT_EQ(kvxl_stats_read_counter(&kvx_itnim_iostats_t, &buf[1], "Write data transferred in bytes", &v), 0);
    EXPECT_EQ(v, written);

    // The same odd start with 64-bit counters: position 33 lies at byte 264, and the value has
    // digits in both halves, so a 4-byte read could not return it.
    std::vector<unsigned char> fcoe(1 + 360);
    const uint64_t big = 0x0123456789abcdefULL;
    std::memcpy(&fcoe[1 + 33 * 8], &big, 8);
    EXPECT_EQ(kvxl_stats_read_counter(&kvx_fcoe_stats_t, &fcoe[1], "Tx timeouts", &v), 0);
    EXPECT_EQ(v, big);
}

TEST(Lookup, MissesAreReportedNotGuessed)
{
    unsigned char buf[400] = {};
    // The 99 is a marker. None of the failing reads below may write to v, which is checked once
    // after all of them.
    uint64_t v = 99;
    EXPECT_EQ(kvxl_stats_find_field(&kvx_itnim_iostats_t, "Read data transferred"), nullptr);
    EXPECT_EQ(kvxl_stats_find_field(&kvx_vport_stats_t, "ns_plogi_sent"), nullptr) << "nested blocks are not searched";
    EXPECT_EQ(kvxl_stats_find_field(nullptr, "Total IO"), nullptr);
    EXPECT_EQ(kvxl_stats_find_field(&kvx_itnim_iostats_t, nullptr), nullptr);
    // The label does exist in this block, but it names a nested block and not a counter, so the
    // read has to fail rather than return its first bytes.
    EXPECT_EQ(kvxl_stats_read_counter(&kvx_vport_stats_t, buf, "base class stats", &v), -1);
    EXPECT_EQ(kvxl_stats_read_counter(&kvx_itnim_iostats_t, buf, "no such counter", &v), -1);
    EXPECT_EQ(kvxl_stats_read_counter(&kvx_itnim_iostats_t, nullptr, "Total IO", &v), -1);
    EXPECT_EQ(kvxl_stats_read_counter(&kvx_itnim_iostats_t, buf, "Total IO", nullptr), -1);
    EXPECT_EQ(v, 99u);
    // Block names must match in full too; this one lacks the final "_t".
    EXPECT_EQ(kvxl_stats_find_desc("kvx_port_stats"), nullptr);
    EXPECT_EQ(kvxl_stats_find_desc(nullptr), nullptr);
    EXPECT_EQ(kvxl_stats_span(nullptr), 0u);
}

} // namespace
