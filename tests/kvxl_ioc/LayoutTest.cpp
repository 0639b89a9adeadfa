// Wire layout of the IOC, port, log level, IOC FC, FCoE, trunk and Ethernet
// boot wrappers, seen by a driver that records each request and answers with
// a byte pattern and a chosen status: command code, lengths, where the
// arguments go, and whether the reply reaches the caller on a failed status.
#include <gtest/gtest.h>

#include <ostream>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempRoot.hpp"
#include "kvxl.h"
#include "platform/devdrv.hpp"
#include "platform/device.h"
#include "platform/emu.hpp"

namespace {

// Not zero, so copied reply bytes stand out from the zeroed buffers of the callers.
constexpr uint8_t kPattern = 0xA5;

struct Sent {
    uint32_t ioctl = 0;
    std::vector<uint8_t> buf; // storage: the whole request; network: the payload
};

// Stands in for a driver: it keeps a copy of each request and writes a reply of a status word, an
// optional second word, and the pattern from payload byte 8 to the end. Tests set the public
// fields before the call.
class RecordingDriver : public plat::DeviceDriver {
public:
    std::vector<Sent> sent;
    // Goes into the reply's first payload word. The ioctl itself still returns 0, so a failure set
    // here is one of the command, not of the transport.
    uint32_t status = 0;
    bool answerWord4 = false; // module 0A answers the level at payload 4
    uint32_t word4 = 0;
    uint32_t open(plat::DeviceFile &) override { return 0; }
    uint32_t ioctl(plat::DeviceFile &, uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                   uint32_t *returned) override {
        // Copied before the reply is written, so the record stays right even if in and out are the
        // same buffer.
        sent.push_back({code, std::vector<uint8_t>((const uint8_t *)in, (const uint8_t *)in + inLen)});
        // Storage requests carry 32 bytes ahead of the payload; network requests are the payload
        // alone.
        const size_t at = code == PLAT_IOCTL_SCSI_MINIPORT ? 32 : 0;
        // Also keeps the length below from wrapping around. For a storage reply of 112 bytes the
        // pattern starts at 40 and fills 72. Shorter buffers get no reply at all.
        if (outLen >= at + 8) {
            memset((uint8_t *)out + at + 8, kPattern, outLen - at - 8);
            memcpy((uint8_t *)out + at, &status, 4);
            if (answerWord4)
                memcpy((uint8_t *)out + at + 4, &word4, 4);
        }
        *returned = outLen;
        return 0;
    }
};

// Copies the bytes, so the offset need not be aligned. Nothing checks the range: off + 4 must not
// pass the end of the buffer.
uint32_t u32(const std::vector<uint8_t> &b, size_t off) {
    uint32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}
uint16_t u16(const std::vector<uint8_t> &b, size_t off) {
    uint16_t v;
    memcpy(&v, b.data() + off, 2);
    return v;
}

// When reply data reaches the caller: whatever the status, only with status 0, or not at all
// because the command returns no data.
enum class Copy { Always, OnSuccess, Never };

// One wrapper: how to call it (output into `out`), what it must send, and
// which reply bytes the caller gets.
struct LayoutCase {
    const char *name;
    // P is the payload size of the storage request, without its 32 leading bytes, and R the length
    // stored at offset 28 of that request. E is the size of the network request; 0 keeps the case
    // out of NetworkLayout.
    uint32_t code, P, E, R;
    std::function<kvx_status(kvxl_s *, uint8_t *out)> call;
    std::function<void(const std::vector<uint8_t> &payload)> checkArgs; // may be empty
    Copy copy;
    // Size of the record the caller receives; 0 goes with Copy::Never.
    size_t outLen;
};
void PrintTo(const LayoutCase &c, std::ostream *os) {
    *os << c.name;
}

// Takes the descriptor from the statistics wrappers, since the call signature has room only for
// the data buffer.
const kvx_stats_desc_s *g_desc;

// Most payloads are 8 bytes plus the record, as in 80 = 8 + 72 for IocGetStats. The two with a
// reply room word need more: PortGetStats sends 20 + 336 = 356 to storage and 16 + 336 = 352 to
// the network, with only 20 as R.
const LayoutCase kCases[] = {
    {"IocGetStats", 0x0C7E0107, 80, 80, 80,
     [](kvxl_s *h, uint8_t *o) { return kvxl_ioc_get_stats(h, (kvx_ioc_stats_s *)o, &g_desc); }, nullptr,
     Copy::Always, 72},
    {"IocResetStats", 0x0C7E0108, 8, 8, 8, [](kvxl_s *h, uint8_t *) { return kvxl_ioc_reset_stats(h); }, nullptr,
     Copy::Never, 0},
    {"IocSetAdapterName", 0x0C7E010C, 72, 72, 72,
     [](kvxl_s *h, uint8_t *) { return kvxl_ioc_set_adapter_name(h, "lab-hba"); },
     [](const std::vector<uint8_t> &p) { EXPECT_STREQ("lab-hba", (const char *)p.data() + 8); }, Copy::Never, 0},
    {"PortSetName", 0x0C7E010D, 72, 72, 72, [](kvxl_s *h, uint8_t *) { return kvxl_port_set_name(h, "left"); },
     [](const std::vector<uint8_t> &p) { EXPECT_STREQ("left", (const char *)p.data() + 8); }, Copy::Never, 0},
    {"IocGetFwStats", 0x0C7E010E, 816, 812, 20,
     [](kvxl_s *h, uint8_t *o) { return kvxl_ioc_get_fwstats(h, (kvx_fw_stats_s *)o, &g_desc); },
     [](const std::vector<uint8_t> &p) { EXPECT_EQ(796u, u32(p, 8)) << "reply room"; }, Copy::Always, 796},
    {"IocResetFwStats", 0x0C7E010F, 8, 8, 8, [](kvxl_s *h, uint8_t *) { return kvxl_ioc_reset_fwstats(h); },
     nullptr, Copy::Never, 0},
    {"IocGetPcifnCfg", 0x0C7E0110, 568, 568, 568,
     [](kvxl_s *h, uint8_t *o) { return kvxl_ioc_get_pcifn_cfg(h, (kvx_pcifn_cfg_s *)o); }, nullptr, Copy::Always,
     560},
    {"PortGetAttr", 0x0C7E0203, 376, 376, 376,
     [](kvxl_s *h, uint8_t *o) { return kvxl_port_get_attr(h, (kvx_port_attr_s *)o); },
     [](const std::vector<uint8_t> &p) {
         // The 368 data bytes after the first 8 must go out as zeros, so nothing left in memory
         // reaches the driver.
         EXPECT_EQ(std::vector<uint8_t>(368, 0), std::vector<uint8_t>(p.begin() + 8, p.end())) << "data cleared";
     },
     Copy::Always, 368},
    {"PortGetStats", 0x0C7E0204, 356, 352, 20,
     [](kvxl_s *h, uint8_t *o) { return kvxl_port_get_stats(h, (kvx_port_stats_s *)o, &g_desc); },
     [](const std::vector<uint8_t> &p) { EXPECT_EQ(336u, u32(p, 8)) << "reply room"; }, Copy::OnSuccess, 336},
    {"PortResetStats", 0x0C7E0205, 8, 8, 8, [](kvxl_s *h, uint8_t *) { return kvxl_port_reset_stats(h); }, nullptr,
     Copy::Never, 0},
    {"PortSetTopology", 0x0C7E0206, 16, 0, 16, [](kvxl_s *h, uint8_t *) { return kvxl_port_set_topology(h, 2); },
     [](const std::vector<uint8_t> &p) { EXPECT_EQ(2u, u32(p, 8)); }, Copy::Never, 0},
    {"PortSetSpeed", 0x0C7E0207, 16, 0, 16, [](kvxl_s *h, uint8_t *) { return kvxl_port_set_speed(h, 8); },
     [](const std::vector<uint8_t> &p) { EXPECT_EQ(8u, u32(p, 8)); }, Copy::Never, 0},
    {"PortSetHardAlpa", 0x0C7E0208, 16, 0, 16, [](kvxl_s *h, uint8_t *) { return kvxl_port_set_hardalpa(h, 0xE8); },
     [](const std::vector<uint8_t> &p) { EXPECT_EQ(0xE8, p[8]); }, Copy::Never, 0},
    {"PortClearHardAlpa", 0x0C7E0209, 16, 0, 16, [](kvxl_s *h, uint8_t *) { return kvxl_port_clear_hardalpa(h); },
     nullptr, Copy::Never, 0},
    {"PortSetMaxFrSize", 0x0C7E020A, 8, 0, 8, [](kvxl_s *h, uint8_t *) { return kvxl_port_set_maxfrsize(h, 2048); },
     [](const std::vector<uint8_t> &p) { EXPECT_EQ(2048, u16(p, 6)) << "in the argument word"; }, Copy::Never, 0},
    {"LogSetLevel", 0x0C7E0A01, 16, 16, 16, [](kvxl_s *h, uint8_t *) { return kvxl_log_set_level(h, 3, 19); },
     [](const std::vector<uint8_t> &p) {
         // This module has no status word ahead of the instance: the level sits at 4, where other
         // commands carry the instance, which moves to 8.
         EXPECT_EQ(3u, u32(p, 4)) << "level at 4";
         EXPECT_EQ(6, u16(p, 8)) << "instance at 8";
         EXPECT_EQ(19, u16(p, 10)) << "module at 10";
     },
     Copy::Never, 0},
    {"IocfcGetAttr", 0x0C7E1601, 68, 0, 68,
     [](kvxl_s *h, uint8_t *o) { return kvxl_iocfc_get_attr(h, (kvx_iocfc_attr_s *)o); }, nullptr, Copy::Always, 60},
    {"IocfcSetIntr", 0x0C7E1602, 16, 0, 16,
     [](kvxl_s *h, uint8_t *) { return kvxl_iocfc_set_intr(h, 1, /*delay*/ 0x0202, /*latency*/ 0x0101); },
     [](const std::vector<uint8_t> &p) {
         // The call takes delay before latency, but the wire has latency first. The two different
         // values would expose a swap.
         EXPECT_EQ(1u, u32(p, 8));
         EXPECT_EQ(0x0101, u16(p, 12)) << "latency at 12";
         EXPECT_EQ(0x0202, u16(p, 14)) << "delay at 14";
     },
     Copy::Never, 0},
    {"FcoeGetStats", 0x0C7E1D01, 368, 0, 368,
     [](kvxl_s *h, uint8_t *o) { return kvxl_fcoe_get_stats(h, (kvx_fcoe_stats_s *)o, &g_desc); }, nullptr,
     Copy::OnSuccess, 360},
    {"FcoeResetStats", 0x0C7E1D02, 8, 0, 8, [](kvxl_s *h, uint8_t *) { return kvxl_fcoe_reset_stats(h); }, nullptr,
     Copy::Never, 0},
    {"FcoeEnable", 0x0C7E1D03, 8, 8, 8, [](kvxl_s *h, uint8_t *) { return kvxl_fcoe_enable(h); }, nullptr,
     Copy::Never, 0},
    {"FcoeDisable", 0x0C7E1D04, 8, 8, 8, [](kvxl_s *h, uint8_t *) { return kvxl_fcoe_disable(h); }, nullptr,
     Copy::Never, 0},
    {"TrunkEnablePort", 0x0C7E1F01, 8, 0, 8, [](kvxl_s *h, uint8_t *) { return kvxl_trunk_enable_port(h); },
     nullptr, Copy::Never, 0},
    {"TrunkDisablePort", 0x0C7E1F02, 8, 0, 8, [](kvxl_s *h, uint8_t *) { return kvxl_trunk_disable_port(h); },
     nullptr, Copy::Never, 0},
    {"TrunkQueryPort", 0x0C7E1F03, 72, 0, 72,
     [](kvxl_s *h, uint8_t *o) { return kvxl_trunk_query_port(h, (kvx_trunk_attr_s *)o); }, nullptr,
     Copy::OnSuccess, 64},
    {"EthbootSetCfg", 0x0C7E2601, 16, 16, 16,
     [](kvxl_s *h, uint8_t *) {
         // The third field is the check word. It is filled with 0xFFFF to show that the wrapper
         // replaces what the caller put there.
         kvx_ethboot_cfg_s cfg = {1, 0, 0xFFFF, 1, 0, 0x0123};
         return kvxl_ethboot_set_cfg(h, &cfg);
     },
     [](const std::vector<uint8_t> &p) {
         EXPECT_EQ(1, p[8]);
         EXPECT_EQ(1, p[12]);
         EXPECT_EQ(0x0123, u16(p, 14));
         // The check word is the XOR of the other 16-bit words of the record: 0x0001 ^ 0x0001 ^
         // 0x0123 = 0x0123.
         EXPECT_EQ(uint16_t(0x0001 ^ 0x0001 ^ 0x0123), u16(p, 10)) << "check word";
     },
     Copy::Never, 0},
};

// Takes a plain function pointer, so the filter may not capture anything. The order of the table
// is kept.
std::vector<LayoutCase> casesWhere(bool (*keep)(const LayoutCase &)) {
    std::vector<LayoutCase> out;
    for (const LayoutCase &c : kCases)
        if (keep(c))
            out.push_back(c);
    return out;
}

// Opens a handle on the recording driver without any scan, so a test sees just the requests of the
// wrapper it calls. Each test sets ioc_type itself, as that selects the storage or the network
// path.
class Layout : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override {
        plat::emu::start();
        driver_ = std::make_shared<RecordingDriver>();
        plat::registerDevice("\\\\.\\KvxlIocCapture", driver_);
        memset(&h_, 0, sizeof h_);
        // The device has to be registered under this name before it can be opened.
        h_.dev = plat_dev_open("\\\\.\\KvxlIocCapture", PLAT_GENERIC_READ | PLAT_GENERIC_WRITE, 0);
        ASSERT_NE(PLAT_INVALID_HANDLE, h_.dev);
        // Not zero, so the instance checks cannot pass on a field that was merely cleared.
        h_.instance = 6;
    }
    void TearDown() override {
        // The handle is closed while its device is still registered.
        plat_dev_close(h_.dev);
        plat::unregisterDevice("\\\\.\\KvxlIocCapture");
    }
    // The first request of the command (persistence may add queries after it).
    const Sent *find(uint32_t ioctl, bool storage, uint32_t code) const {
        // All storage commands share one ioctl code, so the command is read at offset 16 of the
        // request. A network command has its own ioctl code, and the code argument is ignored.
        for (const Sent &s : driver_->sent)
            if (s.ioctl == ioctl && (!storage || u32(s.buf, 16) == code))
                return &s;
        return nullptr;
    }
    kvxtest::TempRoot root_;
    std::shared_ptr<RecordingDriver> driver_;
    kvxl_s h_;
};

TEST_P(Layout, StorageRequestCarriesCodeLengthsAndArguments) {
    const LayoutCase &c = GetParam();
    h_.ioc_type = KVX_IOC_TYPE_FC;
    // Larger than the biggest record in the table, 796 bytes.
    uint8_t out[1024] = {0};
    EXPECT_EQ(KVX_STATUS_OK, c.call(&h_, out));
    const Sent *s = find(PLAT_IOCTL_SCSI_MINIPORT, true, c.code);
    ASSERT_NE(nullptr, s) << c.name;
    EXPECT_EQ(c.P + 32, s->buf.size()) << c.name << ": P";
    EXPECT_EQ(c.R, u32(s->buf, 28)) << c.name << ": R";
    const std::vector<uint8_t> payload(s->buf.begin() + 32, s->buf.end());
    // The shift drops the command number: 0x0C7E0A01 >> 8 is 0x0C7E0A.
    if (c.code >> 8 != 0x0C7E0A) { // module 0A moves the instance to 8
        EXPECT_EQ(6, u16(payload, 4)) << c.name << ": instance";
    }
    if (c.checkArgs)
        c.checkArgs(payload);
}

// Own suite names for the same fixture, so that each can be run with just the cases that apply to
// it.
class NetworkLayout : public Layout {};
class CopyRule : public Layout {};

TEST_P(NetworkLayout, RequestCarriesTheEthernetLength) {
    const LayoutCase &c = GetParam();
    h_.ioc_type = KVX_IOC_TYPE_ETH;
    uint8_t out[1024] = {0};
    // The returned status is not looked at; this test is only about the size of what was sent.
    c.call(&h_, out);
    const Sent *s = find(KVX_ETH_IOCTL_CODE(c.code), false, 0);
    ASSERT_NE(nullptr, s) << c.name;
    EXPECT_EQ(c.E, s->buf.size()) << c.name << ": E";
}

TEST_P(CopyRule, ReplyReachesTheCallerAsTheRuleSays) {
    const LayoutCase &c = GetParam();
    h_.ioc_type = KVX_IOC_TYPE_FC;
    // The wrapper has to hand back the driver's status unchanged, here one success and one
    // failure.
    for (uint32_t status : {0u, 56u}) {
        driver_->status = status;
        std::vector<uint8_t> out(1024, 0);
        g_desc = nullptr;
        EXPECT_EQ(status, c.call(&h_, out.data())) << c.name;
        // On the failing round a Copy::OnSuccess wrapper must leave the zeros of the buffer alone.
        const bool copied = status == 0 || c.copy == Copy::Always;
        const std::vector<uint8_t> want(c.outLen, copied ? kPattern : 0);
        EXPECT_EQ(want, std::vector<uint8_t>(out.begin(), out.begin() + c.outLen)) << c.name << " status " << status;
        EXPECT_EQ(0, out[c.outLen]) << c.name << ": nothing past the record";
    }
}

const auto caseName = [](const auto &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Commands, Layout, ::testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(Commands, NetworkLayout,
                         ::testing::ValuesIn(casesWhere([](const LayoutCase &c) { return c.E != 0; })), caseName);
INSTANTIATE_TEST_SUITE_P(Commands, CopyRule,
                         ::testing::ValuesIn(casesWhere([](const LayoutCase &c) { return c.copy != Copy::Never; })),
                         caseName);

// Names that do not leave room for their NUL are refused before anything is
// sent; the command field would otherwise be overrun.
TEST_F(Layout, NamesOf64CharactersAreRefusedUnsent) {
    h_.ioc_type = KVX_IOC_TYPE_FC;
    // The longest name and its NUL fill 64 bytes, which with the first 8 make the 72-byte payload
    // of the naming commands.
    const std::string longest(63, 'n'), tooLong(64, 'n');
    EXPECT_EQ(2u, kvxl_port_set_name(&h_, tooLong.c_str()));
    EXPECT_EQ(2u, kvxl_ioc_set_adapter_name(&h_, tooLong.c_str()));
    EXPECT_TRUE(driver_->sent.empty());
    EXPECT_EQ(KVX_STATUS_OK, kvxl_port_set_name(&h_, longest.c_str()));
    EXPECT_EQ(longest, h_.port_name) << "the handle follows the accepted name";
}

// Plain TEST_F cases have no parameter, so neither they nor the fixture's SetUp may call GetParam.
TEST_F(Layout, IocFcCommandsAreForFcAndFcoePortsOnly) {
    h_.ioc_type = KVX_IOC_TYPE_ETH;
    kvx_iocfc_attr_s attr;
    EXPECT_EQ(1u, kvxl_iocfc_get_attr(&h_, &attr));
    EXPECT_EQ(1u, kvxl_iocfc_set_intr(&h_, 1, 2, 3));
    EXPECT_TRUE(driver_->sent.empty());
}

TEST_F(Layout, LogLevelQueryReadsTheLevelWordAndZeroesOnFailure) {
    h_.ioc_type = KVX_IOC_TYPE_FC;
    driver_->answerWord4 = true;
    driver_->word4 = 4;
    // Neither expected result is 99, so the level must have been written by the query.
    uint32_t level = 99;
    kvxl_log_get_level(&h_, &level, 0);
    const Sent *s = find(PLAT_IOCTL_SCSI_MINIPORT, true, 0x0C7E0A02);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(16u + 32, s->buf.size());
    EXPECT_EQ(0, u16(s->buf, 32 + 10)) << "module";
    EXPECT_EQ(4u, level);
    driver_->status = 61;
    kvxl_log_get_level(&h_, &level, 0);
    // The 4 from the first query must not survive a failed one.
    EXPECT_EQ(0u, level);
}

} // namespace
