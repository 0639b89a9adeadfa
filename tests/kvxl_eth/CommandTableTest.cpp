// Every wrapper as a row: the code, the lengths on the wire, the argument as
// the driver read it, and which reply bytes reach the caller. The copy rule
// shows with a failing status: a reply copied "whenever the request went
// through" overwrites the caller's 0xEE bytes with the request's zeros, one
// copied "on status 0" leaves them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "EthHost.hpp"

using namespace ethtest;

namespace {

// Picks the handle a row is run on. The same command can travel in two forms: vhba_get_attr is 72
// bytes long on the FC port and 40 on the network driver.
enum class Port { Fc, Fcoe, Eth };
// What happens to the caller's buffer. Always and OnSuccess look the same when the driver answers
// 0, so the first call of each row, with a forced failure, is what separates them.
enum class Copy { None, Always, OnSuccess };

// One wrapper with everything expected of it. Most of the lengths build on one another:
// vport_get_attr has a 232-byte record, an R of 248 with 16 bytes of arguments before the record,
// and 280 on the wire with 32 more.
struct Row {
    const char *name;
    Port port;
    // Used twice, to aim the fault at this command and to pick its entries from the log.
    uint32_t code;
    uint32_t inLen;     // P + 32 on a storage port, E (or the raw length) on the network driver
    // On the Fc rows this equals inLen - 32. The two cee rows on Fcoe differ: R stays 20 while
    // inLen is the record plus 52, as in 832 + 52 = 884. With -1 the log entry must have no R at
    // all.
    int R;              // -1: not a storage request
    // A null pointer, as in the two ethport rows at the end of the table, skips the comparison,
    // whereas "" demands that the driver logged an empty string.
    const char *args;   // what the driver logged reading the arguments ("" for none)
    Copy copy;
    // Size of the record handed to the caller, 0 for commands that return none. The buffer checks
    // are skipped for those.
    uint32_t outLen;
    // Descriptor the wrapper must hand out along with the record, or nullptr if it has none.
    const kvx_stats_desc_s *desc;
    // Not 0 where the test host really refuses: 11 for the unknown fabric, 93 for qos_disable, 81
    // for ratelim_disable and 195 for vhba_enable. In those rows the wrapper has to pass the
    // driver's status on unchanged.
    uint32_t okStatus;  // the driver's answer on the test host
    // Gives wrappers with different parameters one shape. A lambda ignores the buffer or the
    // descriptor if its wrapper has no use for it.
    std::function<kvx_status(kvxl_s *, uint8_t *, const kvx_stats_desc_s **)> call;
};

// The lowest byte, 0x24, comes first in memory on a little-endian host, which gives the order the
// driver logs as vwwn=24:00:00:05:1E:AA:00:01.
const uint64_t VPORT = 0x0100AA1E05000024ull; // 24:00:00:05:1e:aa:00:01 as wire bytes

using EthCommandTable = EthHost;

// Runs each row twice on the same host, first with a forced failure and then with the driver's own
// answer. The first pass shows the copy rule, the second the argument decoding and the real reply.
TEST_F(EthCommandTable, CodesLengthsArgumentsAndCopyRules) {
    // Rows share one emulated host, so their order matters: vport_delete really removes VPORT in
    // its second call and has to stay behind the other rows that use that port.
    const Row rows[] = {
        {"vport_get_attr", Port::Fc, 0x0C7E0505, 280, 248, "vwwn=24:00:00:05:1E:AA:00:01", Copy::Always, 232,
         nullptr, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **) {
             // The wrapper wants a typed record, but the test passes raw bytes so that it can
             // compare the whole record and keep a guard byte behind it.
             return kvxl_vport_get_attr(h, 0, VPORT, (kvx_vport_attr_s *)o);
         }},
        {"vport_get_stats", Port::Fc, 0x0C7E0506, 336, 304, "vwwn=24:00:00:05:1E:AA:00:01", Copy::Always, 288,
         &kvx_vport_stats_t, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **d) { return kvxl_vport_get_stats(h, 0, VPORT, d, o); }},
        {"vport_reset_stats", Port::Fc, 0x0C7E0507, 48, 16, "vwwn=24:00:00:05:1E:AA:00:01", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_vport_reset_stats(h, 0, VPORT); }},
        {"vport_delete", Port::Fc, 0x0C7E0502, 48, 16, "vwwn=24:00:00:05:1E:AA:00:01", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_vport_delete(h, 0, VPORT); }},
        {"vf_get_stats", Port::Fc, 0x0C7E0608, 88, 56, "vf=0", Copy::OnSuccess, 48, &kvx_vf_stats_t, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **d) { return kvxl_vf_get_stats(h, 0, d, o); }},
        {"vf_get_stats unknown fabric", Port::Fc, 0x0C7E0608, 88, 56, "vf=9", Copy::OnSuccess, 48, &kvx_vf_stats_t, 11,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **d) { return kvxl_vf_get_stats(h, 9, d, o); }},
        {"vf_reset_stats", Port::Fc, 0x0C7E0609, 40, 8, "vf=0", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_vf_reset_stats(h, 0); }},
        {"debug_portlog_clr", Port::Fc, 0x0C7E0906, 40, 8, "", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_debug_portlog_clr(h); }},
        {"debug_portlog_set", Port::Fc, 0x0C7E0907, 48, 16, "on=0", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_debug_portlog_set(h, 0); }},
        {"qos_disable", Port::Fc, 0x0C7E0B02, 40, 8, "", Copy::None, 0, nullptr, 93,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_qos_disable(h); }},
        {"qos_get_attr", Port::Fc, 0x0C7E0B03, 48, 16, "data=0000000000000000", Copy::OnSuccess, 8, nullptr, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **) { return kvxl_qos_get_attr(h, (kvx_qos_attr_s *)o); }},
        {"qos_get_stats", Port::Fc, 0x0C7E0B05, 400, 368, "data=00000000000000000000000000000000", Copy::OnSuccess, 360, &kvx_fcport_stats_t, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **d) { return kvxl_qos_get_stats(h, d, o); }},
        {"qos_reset_stats", Port::Fc, 0x0C7E0B06, 40, 8, "", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_qos_reset_stats(h); }},
        {"ratelim_disable", Port::Fc, 0x0C7E0C02, 40, 8, "", Copy::None, 0, nullptr, 81,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_ratelim_disable(h); }},
        {"ratelim_set_defspeed", Port::Fc, 0x0C7E0C03, 44, 12, "speed=8", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_ratelim_set_defspeed(h, 8); }},
        {"auth_get_attr", Port::Fc, 0x0C7E1301, 64, 32, "state=0", Copy::Always, 24, nullptr, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **) { return kvxl_auth_get_attr(h, (kvx_auth_attr_s *)o); }},
        {"auth_get_stats", Port::Fc, 0x0C7E1302, 96, 64, "data=00000000000000000000000000000000", Copy::Always, 56, &kvx_auth_stats_t, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **d) { return kvxl_auth_get_stats(h, d, o); }},
        {"auth_set_policy", Port::Fc, 0x0C7E1304, 48, 16, "policy=1", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_auth_set_policy(h, 1); }},
        {"auth_set_algo", Port::Fc, 0x0C7E1305, 48, 16, "algo=2", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_auth_set_algo(h, 2); }},
        {"auth_set_secret", Port::Fc, 0x0C7E1308, 1320, 1288, "length=3", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_auth_set_secret(h, "abc"); }},
        {"auth_reset_stats", Port::Fc, 0x0C7E1309, 40, 8, "", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_auth_reset_stats(h); }},
        {"pbind_enable_port", Port::Fc, 0x0C7E1C01, 40, 8, "", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_pbind_enable_port(h); }},
        {"pbind_disable_port", Port::Fc, 0x0C7E1C02, 40, 8, "", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_pbind_disable_port(h); }},
        {"vhba_get_attr", Port::Fc, 0x0C7E2501, 72, 40, "pcifn=0", Copy::Always, 32, nullptr, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **) { return kvxl_vhba_get_attr(h, (kvx_vhba_attr_s *)o); }},
        {"vhba_get_attr eth", Port::Eth, 0x0C7E2501, 40, -1, "pcifn=0", Copy::Always, 32, nullptr, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **) { return kvxl_vhba_get_attr(h, (kvx_vhba_attr_s *)o); }},
        {"vhba_enable", Port::Fc, 0x0C7E2502, 40, 8, "", Copy::None, 0, nullptr, 195,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_vhba_enable(h); }},
        {"vhba_disable", Port::Eth, 0x0C7E2503, 8, -1, "", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_vhba_disable(h); }},
        {"cee_get_attr fcoe", Port::Fcoe, 0x0C7E1901, 884, 20, "state=0", Copy::Always, 832, nullptr, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **) { return kvxl_cee_get_attr(h, (kvx_cee_attr_s *)o); }},
        {"cee_get_attr eth", Port::Eth, 0x0C7E1901, 848, -1, "state=0", Copy::Always, 832, nullptr, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **) { return kvxl_cee_get_attr(h, (kvx_cee_attr_s *)o); }},
        {"cee_get_stats fcoe", Port::Fcoe, 0x0C7E1902, 124, 20, "data=48000000000000000000000000000000", Copy::OnSuccess, 72, &kvx_cee_stats_t, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **d) { return kvxl_cee_get_stats(h, d, o); }},
        {"cee_get_stats eth", Port::Eth, 0x0C7E1902, 88, -1, "data=48000000000000000000000000000000", Copy::OnSuccess, 72, &kvx_cee_stats_t, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **d) { return kvxl_cee_get_stats(h, d, o); }},
        {"cee_reset_stats", Port::Eth, 0x0C7E1903, 8, -1, "", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_cee_reset_stats(h); }},
        {"vnic_get_attr", Port::Eth, 0x0C7E2301, 39080, -1, "pcifn=0", Copy::OnSuccess, 39056, nullptr, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **) { return kvxl_vnic_get_attr(h, (kvx_vnic_attr_s *)o); }},
        {"vnic_get_stats", Port::Eth, 0x0C7E2304, 78344, -1, "pcifn=0", Copy::OnSuccess, 78320, &kvx_vnic_stats_t, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **d) { return kvxl_vnic_get_stats(h, d, o); }},
        {"vnic_clear_stats", Port::Eth, 0x0C7E2305, 8, -1, "", Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_vnic_clear_stats(h); }},
        {"ethport_get_stats", Port::Eth, 0x0BEA0204, 600, -1, "instance=0", Copy::Always, 592, &kvx_ethport_stats_t, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **d) { return kvxl_ethport_get_stats(h, d, o); }},
        {"ethport_get_attr", Port::Eth, 0x0BEA0210, 24, -1, nullptr, Copy::Always, 16, nullptr, 0,
         [](kvxl_s *h, uint8_t *o, const kvx_stats_desc_s **) {
             // As with the vport record, raw bytes are passed as the typed structure. The request
             // is 24 bytes, the 16-byte record plus 8 in front.
             return kvxl_ethport_get_attr(h, (kvx_ethport_attr_s *)o);
         }},
        {"ethport_reset_stats", Port::Eth, 0x0C7E0205, 8, -1, nullptr, Copy::None, 0, nullptr, 0,
         [](kvxl_s *h, uint8_t *, const kvx_stats_desc_s **) { return kvxl_ethport_reset_stats(h); }},
    };
    for (const Row &r : rows) {
        // Names the row in any failure message, since the checks below are the same lines for the
        // whole table.
        SCOPED_TRACE(r.name);
        kvxl_s *h = r.port == Port::Fc ? fc1() : r.port == Port::Fcoe ? fcoe() : eth();
        // One byte more than the record acts as a guard against a copy that is too long. It also
        // keeps the vector from being empty for commands with no record.
        std::vector<uint8_t> out(r.outLen + 1, 0xEE);
        const kvx_stats_desc_s *desc = nullptr;

        // A failing status: what is copied and what is not.
        plat::emu::Fault f;
        // This kind makes the driver answer with f.status. The request still goes through and is
        // logged, which the checks below depend on.
        f.kind = "fail-command";
        f.code = r.code;
        // 5 occurs nowhere in the table as okStatus, so a forced failure cannot be mistaken for
        // the host's own answer.
        f.status = 5;
        plat::emu::armFault(f);
        // Drops entries of earlier calls. Several rows share a code, for instance the two
        // vf_get_stats rows, and would otherwise break the count of one.
        clearLog();
        EXPECT_EQ(5u, r.call(h, out.data(), &desc));
        auto lines = logOf(r.code);
        // Fatal, because the lines below read entry 0.
        ASSERT_EQ(1u, lines.size()) << "one request";
        // Checked on the failing pass, since the request is laid out before the driver gives any
        // status.
        EXPECT_EQ(r.inLen, lines[0]["inLen"].asUInt());
        if (r.R >= 0) {
            EXPECT_EQ(unsigned(r.R), lines[0]["R"].asUInt());
        } else {
            EXPECT_FALSE(lines[0].isMember("R"));
        }
        if (r.outLen) {
            // Zeros mean the request's blank record was copied back despite the failure, 0xEE
            // means the caller's bytes were left alone.
            const uint8_t want = r.copy == Copy::Always ? 0x00 : 0xEE;
            EXPECT_EQ(std::vector<uint8_t>(r.outLen, want), std::vector<uint8_t>(out.begin(), out.end() - 1))
                << "copy rule on a failing status";
            // The descriptor follows the same rule as the bytes: a wrapper that copies nothing
            // must leave the pointer null, so the caller never gets a layout for data that was not
            // delivered.
            EXPECT_EQ(r.copy == Copy::Always ? r.desc : nullptr, desc);
        }
        EXPECT_EQ(0xEE, out.back()) << "nothing past the record";

        // The driver's answer, its reading of the arguments and the reply.
        clearLog();
        // Descriptor and buffer are reset because the first pass may have set both. A leftover
        // descriptor or leftover zeros would satisfy the checks below without any reply.
        desc = nullptr;
        std::fill(out.begin(), out.end(), 0xEE);
        // No fault is cleared in between: the armed one was spent by the first call, so this
        // answer is the emulated driver's own.
        EXPECT_EQ(r.okStatus, r.call(h, out.data(), &desc));
        lines = logOf(r.code);
        ASSERT_EQ(1u, lines.size());
        if (r.args) {
            EXPECT_EQ(r.args, lines[0]["args"].asString());
        }
        // Rows the host refuses are left out here, as they have no good reply to look at. For the
        // others it is enough that the record changed from 0xEE; its contents are not compared.
        if (r.outLen && r.okStatus == 0) {
            EXPECT_EQ(r.desc, desc);
            EXPECT_NE(std::vector<uint8_t>(r.outLen, 0xEE), std::vector<uint8_t>(out.begin(), out.end() - 1));
        }
        EXPECT_EQ(0xEE, out.back());
        // Keeps a fault that a row did not use up from hitting the next one.
        plat::emu::clearFaults();
    }
}

// Even wrappers that copy on any driver status must copy nothing when the request itself fails.
// Both commands used here are Copy::Always rows in the table, one on a storage port and one on the
// network driver.
TEST_F(EthCommandTable, TransportFailureIsFortyTwoAndCopiesNothing) {
    plat::emu::Fault f;
    f.kind = "fail-command";
    f.code = 0x0C7E0505;
    // Fails the call itself instead of having the driver answer with a status. The wrapper then
    // reports 42.
    f.transport = true;
    plat::emu::armFault(f);
    kvx_vport_attr_s attr;
    memset(&attr, 0xEE, sizeof attr);
    EXPECT_EQ(42u, kvxl_vport_get_attr(fc1(), 0, VPORT, &attr));
    // The first byte is enough: a copied reply would have replaced the 0xEE there.
    EXPECT_EQ(0xEE, attr.lport_attr[0]);

    // kind and transport carry over from the first fault, so changing the code is all that is
    // needed before arming it again.
    f.code = 0x0BEA0204;
    plat::emu::armFault(f);
    // 592 is the record size of ethport_get_stats in the table above.
    std::vector<uint8_t> stats(592, 0xEE);
    const kvx_stats_desc_s *desc = nullptr;
    EXPECT_EQ(42u, kvxl_ethport_get_stats(eth(), &desc, stats.data()));
    // The descriptor has to stay null too, or the caller would read counters out of an untouched
    // buffer.
    EXPECT_EQ(nullptr, desc);
    EXPECT_EQ(0xEE, stats[0]);
}

} // namespace
