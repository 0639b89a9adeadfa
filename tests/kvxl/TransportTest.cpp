// The command transport, seen from a driver that records what arrives.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "TempRoot.hpp"
#include "kvxl.h"
#include "platform/devdrv.hpp"
#include "platform/device.h"
#include "platform/emu.hpp"

namespace {

struct Captured {
    uint32_t code = 0;
    uint32_t inLen = 0, outLen = 0;
    std::vector<uint8_t> in;
    bool sameBuffer = false;
};

// Stands in for the real driver: each request overwrites `last` with a copy of what arrived, so a
// test looks at it right after its call. The input is copied because the caller's buffer may be
// overwritten by the reply.
class CaptureDriver : public plat::DeviceDriver {
public:
    Captured last;
    // Any non-zero value is returned as the request's error. The request is still recorded, but no
    // reply is written.
    uint32_t failWith = 0;
    uint32_t open(plat::DeviceFile &) override { return 0; }
    uint32_t ioctl(plat::DeviceFile &, uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                   uint32_t *returned) override {
        last.code = code;
        last.inLen = inLen;
        last.outLen = outLen;
        last.in.assign((const uint8_t *)in, (const uint8_t *)in + inLen);
        last.sameBuffer = in == out;
        if (failWith)
            return failWith;
        // Answer with a status word the caller can see, where the payload starts.
        uint32_t status = 7;
        // A miniport request carries a 32-byte header before its payload; other requests start
        // with the payload at 0.
        size_t at = code == PLAT_IOCTL_SCSI_MINIPORT ? 32 : 0;
        if (outLen >= at + 4)
            memcpy((uint8_t *)out + at, &status, sizeof status);
        *returned = outLen;
        return 0;
    }
};

// Copies the bytes out, so the offset need not be aligned. The caller must keep off + 4 within the
// vector.
uint32_t u32At(const std::vector<uint8_t> &b, size_t off) {
    uint32_t v;
    memcpy(&v, b.data() + off, sizeof v);
    return v;
}

class Transport : public ::testing::Test {
protected:
    // The emulator runs and the device name is registered before the open, which finds the driver
    // by that name. The handle is zeroed first, so tests need to set only ioc_type.
    void SetUp() override {
        plat::emu::start();
        driver_ = std::make_shared<CaptureDriver>();
        plat::registerDevice("\\\\.\\KvxlCapture", driver_);
        memset(&h_, 0, sizeof h_);
        h_.dev = plat_dev_open("\\\\.\\KvxlCapture", PLAT_GENERIC_READ | PLAT_GENERIC_WRITE, 0);
        ASSERT_NE(PLAT_INVALID_HANDLE, h_.dev);
    }
    // The handle is closed while its driver is still registered.
    void TearDown() override {
        plat_dev_close(h_.dev);
        plat::unregisterDevice("\\\\.\\KvxlCapture");
    }
    kvxtest::TempRoot root_;
    std::shared_ptr<CaptureDriver> driver_;
    kvxl_s h_;
};

// The parameter is the ioc_type put into the handle, so the same checks run for both storage
// types.
class MiniportTransport : public Transport, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(MiniportTransport, StorageHandlesSendTheWholeRequestThroughTheMiniportCode) {
    h_.ioc_type = GetParam();
    const uint32_t P = 40, R = 16;
    // The header is filled with 0xEE, so the header fields checked below can hold their values
    // only if the call wrote them. The total is 40 + 32 = 72 bytes.
    std::vector<uint8_t> buf(P + 32, 0xEE);
    memset(buf.data() + 32, 0, P);
    buf[32 + 8] = 0x5A; // command data
    ASSERT_EQ(KVX_STATUS_OK, kvxl_ioctl(&h_, 0x0C7E0203, buf.data(), P + 32, 0, R));

    const Captured &c = driver_->last;
    EXPECT_EQ(PLAT_IOCTL_SCSI_MINIPORT, c.code);
    EXPECT_EQ(0x4D008u, c.code);
    EXPECT_EQ(P + 32, c.inLen);
    EXPECT_EQ(P + 32, c.outLen);
    ASSERT_EQ(P + 32, c.in.size());
    EXPECT_EQ(28u, u32At(c.in, 0)) << "HeaderLength";
    EXPECT_EQ(0, memcmp(c.in.data() + 4, "kvx\0\0\0\0\0", 8)) << "Signature";
    EXPECT_EQ(0u, u32At(c.in, 12)) << "Timeout";
    EXPECT_EQ(0x0C7E0203u, u32At(c.in, 16)) << "ControlCode";
    // Length counts from the end of the 28-byte header: 72 - 28 = 44, which is the 4-byte size
    // word at 28 plus the 40 payload bytes.
    EXPECT_EQ(P + 32 - 28, u32At(c.in, 24)) << "Length";
    EXPECT_EQ(R, u32At(c.in, 28)) << "request size word";
    EXPECT_EQ(0x5A, c.in[32 + 8]);
    EXPECT_EQ(7u, u32At(buf, 32)) << "the reply lands in the caller's buffer";
}

INSTANTIATE_TEST_SUITE_P(FcAndFcoe, MiniportTransport, ::testing::Values(1u, 2u),
                         [](const auto &info) { return info.param == 1 ? "FC" : "FCoE"; });

struct EthCodeCase {
    uint32_t command;
    uint32_t ioctl;
};

TEST_F(Transport, EthernetHandlesSendOnlyThePayloadWithTheFourteenBitFunction) {
    h_.ioc_type = KVX_IOC_TYPE_ETH;
    // The low 16 bits of the command move left by two: 0x0102 becomes 0x0408, and 0x2601 becomes
    // 0x9804. Cut to 12 bits, 0x2601 would be 0x601 and give 0x1804.
    const EthCodeCase cases[] = {
        {0x0C7E0102, 0x0C7E0408},
        {0x0C7E2601, 0x0C7E9804}, // a 12-bit function would lose the module's high bits
        {0x0C7E1901, 0x0C7E6404},
    };
    for (const EthCodeCase &c : cases) {
        // The request part is 24 bytes and the reply 28; the driver must see the larger one, 28,
        // as both lengths, without the 32 header bytes.
        const uint32_t P = 24, E = 28;
        std::vector<uint8_t> buf(32 + E, 0);
        memset(buf.data(), 0xEE, 32);
        buf[32 + 4] = 3; // instance
        ASSERT_EQ(KVX_STATUS_OK, kvxl_ioctl(&h_, c.command, buf.data(), P + 32, E, P));
        const Captured &got = driver_->last;
        EXPECT_EQ(c.ioctl, got.code) << std::hex << "command 0x" << c.command;
        EXPECT_EQ(E, got.inLen);
        EXPECT_EQ(E, got.outLen);
        ASSERT_EQ(E, got.in.size());
        EXPECT_EQ(3, got.in[4]) << "the payload starts the request";
        EXPECT_EQ(0xEE, buf[0]) << "the miniport header is left alone";
        EXPECT_EQ(7u, u32At(buf, 32));
    }
}

TEST_F(Transport, AFailedRequestGives42AndLeavesItInTheLastErrorCell) {
    h_.ioc_type = KVX_IOC_TYPE_FC;
    driver_->failWith = PLAT_ERROR_GEN_FAILURE;
    // Cleared first, so the 42 read back must come from this request.
    kvxl_set_last_error(0);
    std::vector<uint8_t> buf(40, 0);
    EXPECT_EQ(42u, kvxl_ioctl(&h_, 0x0C7E0101, buf.data(), 40, 8, 8));
    EXPECT_EQ(42u, kvxl_get_last_error());

    // The raw path reports the same status but leaves the cell alone.
    kvxl_set_last_error(0);
    EXPECT_EQ(42u, kvxl_ioctl_raw(&h_, 0xBEA0204, buf.data(), 16));
    EXPECT_EQ(0u, kvxl_get_last_error());

    // With the fault gone, the raw path must pass code and length through unchanged, with no
    // header added and no shift of the code.
    driver_->failWith = 0;
    EXPECT_EQ(KVX_STATUS_OK, kvxl_ioctl_raw(&h_, 0xBEA0204, buf.data(), 16));
    EXPECT_EQ(0xBEA0204u, driver_->last.code);
    EXPECT_EQ(16u, driver_->last.inLen);
}

TEST_F(Transport, AClosedHandleFailsAtTheTransport) {
    // Works on a copy, so TearDown still closes the real device handle.
    kvxl_s closed = h_;
    closed.ioc_type = KVX_IOC_TYPE_FC;
    closed.dev = PLAT_INVALID_HANDLE;
    std::vector<uint8_t> buf(40, 0);
    EXPECT_EQ(42u, kvxl_ioctl(&closed, 0x0C7E0101, buf.data(), 40, 8, 8));
}

TEST(LastError, IsKeptPerThread) {
    kvxl_set_last_error(0);
    std::thread other([] {
        kvxl_set_last_error(133);
        EXPECT_EQ(133u, kvxl_get_last_error());
    });
    // Joining first makes sure the other thread has stored its 133 before this thread looks at its
    // own cell.
    other.join();
    EXPECT_EQ(0u, kvxl_get_last_error()) << "another thread's failure must not show up here";
    kvxl_set_last_error(95);
    EXPECT_EQ(95u, kvxl_get_last_error());
}

} // namespace
