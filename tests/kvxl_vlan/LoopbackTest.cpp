// The Ethernet loopback of a 2003 host through a VLAN of the port.
#include <cstring>

#include "KviTestSupport.hpp"
#include "kvxl_diag.h"

using namespace kvitest;

namespace {

class LoopbackTest : public KviTest {
protected:
    void SetUp() override {
        KviTest::SetUp();
        plat::emu::withHost([](plat::emu::Host &h) { h.os.major = 5; });
    }
    kvxl_s h = handleFor(kPortA, 2, 0);
    kvi_guid_s a = guid(kPortA);
    uint32_t hr = 0;
};

TEST_F(LoopbackTest, PortWithoutVlansLoopsThroughATemporaryVlan) {
    const auto before = configSnapshot();
    kvx_diag_eth_loopback_s r;
    std::memset(&r, 0xEE, sizeof r);
    // The driver answers only for a VLAN the port carries: success shows the
    // temporary VLAN was there during the request.
    ASSERT_EQ(kvxl_diag_eth_loopback_2k3(&h, 8, 16, 0xA5A5, &r), 0u);
    EXPECT_EQ(r.good_frames_rcv, 16u);
    EXPECT_EQ(r.bad_frame_off, 0u);
    EXPECT_EQ(r.bad_frame_no, 0u);
    EXPECT_EQ(r.port_result, 0);
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
    // Whatever the request gives, the temporary VLAN goes again.
    plat::emu::setIntermediateDriverLoaded(false);
    EXPECT_EQ(kvxl_diag_eth_loopback_2k3(&h, 4, 16, 0xA5A5, &r), 40u);
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
}

TEST_F(LoopbackTest, PortWithVlansUsesItsFirstAndCreatesNothing) {
    ASSERT_EQ(kvxl_vlan_add(&a, 20, "v20", &hr), 0u);
    ASSERT_EQ(kvxl_vlan_add(&a, 30, "v30", &hr), 0u);
    const auto before = configSnapshot();
    kvx_diag_eth_loopback_s r;
    ASSERT_EQ(kvxl_diag_eth_loopback_2k3(&h, 4, 3, 1, &r), 0u);
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
    EXPECT_EQ(entryDword(kPortA, "VmpCnt"), 2u);
}

TEST_F(LoopbackTest, TheDriversStatusIsTheResultAndTheTemporaryVlanGoes) {
    const auto before = configSnapshot();
    armDriverStatus(KVI_IOCTL_ETH_LOOPBACK, 60);
    kvx_diag_eth_loopback_s r;
    EXPECT_EQ(kvxl_diag_eth_loopback_2k3(&h, 4, 3, 1, &r), 60u);
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
}

TEST_F(LoopbackTest, AVlanCountPastTheBoundIsRefused) {
    ASSERT_EQ(kvxl_vlan_add(&a, 20, "v20", &hr), 0u);
    ASSERT_EQ(kvi_reg_set_dword_value(&a, "VmpCnt", 0xFFFFFFFFu), 0u);
    const auto before = configSnapshot();
    kvx_diag_eth_loopback_s r;
    EXPECT_EQ(kvxl_diag_eth_loopback_2k3(&h, 4, 3, 1, &r), 1u);
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
}

TEST_F(LoopbackTest, RefusedBeforeAnyVlanIsTouched) {
    const auto before = configSnapshot();
    kvx_diag_eth_loopback_s r;
    EXPECT_EQ(kvxl_diag_eth_loopback_2k3(&h, 2, 1, 1, &r), 26u);
    kvxl_s withPvid = handleFor(kPortA, 2, 0, 12);
    EXPECT_EQ(kvxl_diag_eth_loopback_2k3(&withPvid, 4, 1, 1, &r), 140u);
    EXPECT_EQ(snapshotDiff(before, configSnapshot()), "");
    // The diagnostics entry point takes this path on the old OS.
    kvx_diag_eth_loopback_s e;
    EXPECT_EQ(kvxl_diag_eth_loopback(&h, 4, 5, 7, &e), 0u);
    EXPECT_EQ(e.good_frames_rcv, 5u);
}

} // namespace
