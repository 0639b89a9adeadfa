// The global record the agent reads as bytes: layout, contents, and the
// clamp to its room of 16 adapters with 4 ports each.
#include <cstring>

#include "AgtLibAdapter.h"
#include "LibHost.hpp"

namespace {

using kvxltest::adapter;
using kvxltest::eth;
using kvxltest::fc;
using kvxltest::fcoe;
using kvxltest::host;
using libtest::iocInMode;

// The offsets the agent reads; any change breaks the binary interface.
static_assert(offsetof(_hbaGlobalInfo_s, hostInfo) == 0, "host part first");
static_assert(offsetof(_hbaGlobalInfo_s, adapterCount) == 1476, "count after 3 bytes of padding");
// 16 summaries of 312 bytes take 4992, so they start at 1480, right after the 4 bytes of the count
// at 1476.
static_assert(offsetof(_hbaGlobalInfo_s, adapters) + 16 * 312 == 6472, "16 summaries end the record");
static_assert(offsetof(_adapterSummary_s, portCount) == 48, "2 bytes of padding before the port count");
// Four MAC slots of 18 bytes take 72, so this field starts at 237. Rounding 309 up to a multiple
// of 4 gives the 312 bytes that separate one summary from the next.
static_assert(offsetof(_adapterSummary_s, portFcoeMac) + 4 * 18 == 309, "3 bytes of padding end a summary");

using GlobalInfo = libtest::LibHost;

// The record with guard bytes on both sides.
struct Guarded {
    uint8_t before[64];
    _hbaGlobalInfo_s info;
    uint8_t after[64];
    // The order matters: the first memset covers the whole object and the second clears only the
    // record, leaving the pattern on both sides. Entries that a call does not fill therefore read
    // as zero.
    Guarded() { memset(this, 0xA5, sizeof *this), memset(&info, 0, sizeof info); }
    // The summaries end the record, so a write to a seventeenth adapter would begin in the bytes
    // of after and be noticed here.
    bool guardsIntact() const {
        for (size_t i = 0; i < 64; ++i)
            if (before[i] != 0xA5 || after[i] != 0xA5)
                return false;
        return true;
    }
};

TEST_F(GlobalInfo, TwoPortFcAdapterAndConvergedAdapter) {
    const std::string fc1 = "20:00:00:00:C9:00:00:01", fc2 = "20:00:00:00:C9:00:00:02";
    const std::string fcoe1 = "20:00:00:05:1E:00:01:01", fmac1 = "00:05:1E:00:01:01", emac1 = "00:05:1E:00:01:02";
    const std::string fcoe2 = "20:00:00:05:1E:00:02:01", fmac2 = "00:05:1E:00:02:01", emac2 = "00:05:1E:00:02:02";
    ASSERT_EQ(0, build(host({adapter("FC1", "0000:0a:00", {iocInMode(0, 1, {fc(2, fc1)}), iocInMode(1, 1, {fc(3, fc2)})}),
                             adapter("CNA1", "0000:0b:00",
                                     {iocInMode(0, 2, {fcoe(4, fcoe1, fmac1), eth(0, emac1)}),
                                      iocInMode(1, 2, {fcoe(5, fcoe2, fmac2), eth(1, emac2)})},
                                     R"("cna": true, "kind": 2)")})));
    Guarded g;
    ASSERT_EQ(0, hba_getGlobalInfo(&g.info));
    EXPECT_TRUE(g.guardsIntact());
    EXPECT_EQ(1, g.info.hostInfo.detailsGathered);
    ASSERT_EQ(2u, g.info.adapterCount);

    const _adapterSummary_s &f = g.info.adapters[0];
    EXPECT_EQ(1u, f.adapterId);
    EXPECT_STREQ("10:00:00:00:C9:00:00:01", f.adapterWwn);
    EXPECT_STREQ("", f.adapterMac);
    EXPECT_EQ(2u, f.portCount);
    EXPECT_EQ(1, f.hasFc);
    // The flags are 0 or 1, so a sum of 0 means that none of the three is set.
    EXPECT_EQ(0, f.hasFcoe + f.hasEth + f.isConverged);
    // With flags of 0 or 1, the bitwise and gives 1 only when both are set, so one check covers
    // both ports.
    EXPECT_EQ(1, f.portHasFc[0] & f.portHasFc[1]);
    EXPECT_EQ(fc2, f.portWwn[1]);
    EXPECT_STREQ("", f.portEthMac[0]);

    const _adapterSummary_s &c = g.info.adapters[1];
    EXPECT_EQ(2u, c.adapterId);
    EXPECT_EQ(1, c.isConverged);
    EXPECT_EQ(0, c.hasFc);
    EXPECT_EQ(1, c.hasFcoe & c.hasEth);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(0, c.portHasFc[p]);
        EXPECT_STREQ("", c.portWwn[p]); // an FCoE port WWN never goes into a WWN slot
        EXPECT_EQ(1, c.portHasFcoe[p] & c.portHasEth[p]);
    }
    EXPECT_EQ(emac2, c.portEthMac[1]);
    EXPECT_EQ(fmac1, c.portFcoeMac[0]);

    // The same bytes at the offsets the agent reads.
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&g.info);
    uint32_t count;
    // Copied out instead of read through a cast pointer, which avoids any question of alignment or
    // aliasing.
    memcpy(&count, raw + 1476, 4);
    EXPECT_EQ(2u, count);
    // The summaries start at 1480, so the second one, for the converged adapter, lies 312 bytes
    // further at 1792.
    const uint8_t *second = raw + 1480 + 312;
    // The Ethernet MAC slots start at 165 in a summary, and each takes 18 bytes, 17 characters and
    // a terminator, so port 1 is at 183.
    EXPECT_EQ(std::string(emac2), reinterpret_cast<const char *>(second + 165 + 18));
    EXPECT_EQ(1, second[52]);
}

TEST_F(GlobalInfo, MoreThanSixteenAdaptersOrFourPortsAreClampedWithAWarning) {
    // An empty host leaves the cache without adapters, so the 18 entries pushed by hand below are
    // all it holds.
    ASSERT_EQ(0, build(host({})));
    for (uint32_t i = 0; i < 18; ++i) {
        _pvtAdapterInfo_s a;
        a.adapterId = i + 1;
        snprintf(a.adapterWwn, sizeof a.adapterWwn, "10:00:00:00:C9:00:00:%02X", i & 0xFF);
        // Index 3, which is adapter id 4, gets 6 ports and the others get 2, so the port limit and
        // the adapter limit are tested in one record.
        const size_t ports = i == 3 ? 6 : 2;
        for (size_t p = 0; p < ports; ++p) {
            _pvtPortInfo_s port;
            port.portIndex = static_cast<uint32_t>(p);
            _pvtIocInfo_s ioc;
            ioc.iocType = IOC_TYPE_FC;
            snprintf(ioc.portWwn, sizeof ioc.portWwn, "20:00:00:00:C9:00:%02X:%02X", i & 0xFF, static_cast<unsigned>(p & 0xFF));
            port.iocList.push_back(ioc);
            a.portList.push_back(port);
        }
        adapterList.push_back(a);
    }
    Guarded g;
    ASSERT_EQ(0, hba_getGlobalInfo(&g.info));
    EXPECT_TRUE(g.guardsIntact());
    EXPECT_EQ(16u, g.info.adapterCount);
    EXPECT_EQ(4u, g.info.adapters[3].portCount);
    // Both the adapter index and the port index are part of the WWN, so "03:03" proves that slot 3
    // holds the fourth port of the fourth adapter; ports 4 and 5 were left out.
    EXPECT_STREQ("20:00:00:00:C9:00:03:03", g.info.adapters[3].portWwn[3]);
    // The last slot holds id 16, so the first 16 entries are kept in cache order and ids 17 and 18
    // are dropped.
    EXPECT_EQ(16u, g.info.adapters[15].adapterId);
    const std::string text = log();
    // The warnings give the counts found in the cache, 18 and 6, and not the clamped counts
    // written to the record.
    EXPECT_NE(std::string::npos, text.find("WARN AgtLibAdapter 18 adapters are cached"));
    EXPECT_NE(std::string::npos, text.find("WARN AgtLibAdapter Adapter 4 has 6 ports"));
}

TEST_F(GlobalInfo, NullRecordAndEmptyCache) {
    // Called before any host is built: a null record is refused with -1, whereas an empty cache
    // below is a success with a count of 0.
    EXPECT_EQ(-1, hba_getGlobalInfo(nullptr));
    EXPECT_NE(std::string::npos, log().find("ERROR AgtLibAdapter pInfo parameter is invalid"));
    ASSERT_EQ(0, build(host({})));
    Guarded g;
    ASSERT_EQ(0, hba_getGlobalInfo(&g.info));
    EXPECT_EQ(0u, g.info.adapterCount);
    EXPECT_EQ(0u, g.info.adapters[0].adapterId);
}

} // namespace
