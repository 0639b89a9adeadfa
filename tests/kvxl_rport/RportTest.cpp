// Logical-port, remote-port, nexus and FCP initiator commands against the
// emulated driver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "EmuHost.hpp"
#include "RportHost.hpp"

using namespace rporttest;

namespace {

using Rport = RportHost;

using kvxtest::failCommand;

// The offset counts bytes, and four bytes from there must lie inside the block. Copying with
// memcpy avoids an unaligned or wrongly typed read from a byte buffer.
uint32_t u32At(const void *block, size_t off) {
    uint32_t v;
    memcpy(&v, (const uint8_t *)block + off, sizeof v);
    return v;
}

// ---- codes and lengths -------------------------------------------------------

struct CommandCase {
    const char *name;
    uint32_t code;
    // Expected request size. The logged input length must be 32 more: 8 for the path time-out
    // gives 40.
    uint32_t P;
    std::function<kvx_status(kvxl_s *)> call;
};

TEST_F(Rport, EachCommandGoesOutWithItsCodeAndLengths) {
    static uint8_t block[512];
    static const kvx_stats_desc_s *desc;
    const uint64_t lp = wwn(kPort), t1 = wwn(kTarget1);
    // The cases share one host and run in this order. Deleting a LUN mask succeeds because the
    // case before it added that mask; without it the driver would answer 194. The two list
    // requests are sized for the driver's full list area, not for the caller's 4 entries: 1024
    // entries of 8 bytes plus 32 make 8224, and 256 entries of 8 bytes plus 24 make 2072.
    const CommandCase cases[] = {
        {"lport attr", 0x0C7E0301, 240, [&](kvxl_s *h) { kvx_lport_attr_s a; return kvxl_lport_get_attr(h, 0, lp, &a); }},
        {"lport stats", 0x0C7E0302, 224, [&](kvxl_s *h) { return kvxl_lport_get_stats(h, 0, lp, &desc, block); }},
        {"lport rports", 0x0C7E0303, 8224,
         [&](kvxl_s *h) { uint64_t l[4]; uint32_t n = 4; return kvxl_lport_get_rports(h, 0, lp, l, &n); }},
        {"lport reset", 0x0C7E0304, 16, [&](kvxl_s *h) { return kvxl_lport_reset_stats(h, 0, lp); }},
        {"lport iostats", 0x0C7E0305, 232, [&](kvxl_s *h) { return kvxl_lport_get_iostats(h, 0, lp, &desc, block); }},
        {"rport attr", 0x0C7E0403, 344,
         [&](kvxl_s *h) { kvx_rport_attr_s a; return kvxl_rport_get_attr(h, 0, lp, t1, &a); }},
        {"rport stats", 0x0C7E0404, 288, [&](kvxl_s *h) { return kvxl_rport_get_stats(h, 0, lp, t1, &desc, block); }},
        {"rport reset", 0x0C7E0405, 24, [&](kvxl_s *h) { return kvxl_rport_reset_stats(h, 0, lp, t1); }},
        {"rport scsi address", 0x0C7E0406, 40,
         [&](kvxl_s *h) { uint32_t a, b, c; return kvxl_rport_get_scsi_address(h, 0, lp, t1, &a, &b, &c); }},
        {"path tov", 0x0C7E0D01, 8, [&](kvxl_s *h) { return kvxl_fcpim_set_path_tov(h, 30); }},
        {"queue depth", 0x0C7E0D02, 16, [&](kvxl_s *h) { return kvxl_fcpim_set_qdepth(h, 64); }},
        {"module stats", 0x0C7E0D03, 224, [&](kvxl_s *h) { return kvxl_fcpim_get_modstats(h, &desc, block); }},
        {"clear module stats", 0x0C7E0D04, 8, [&](kvxl_s *h) { return kvxl_fcpim_clr_modstats(h); }},
        {"profile on", 0x0C7E0D05, 8, [&](kvxl_s *h) { return kvxl_fcpim_profile_on(h); }},
        {"profile off", 0x0C7E0D06, 8, [&](kvxl_s *h) { return kvxl_fcpim_profile_off(h); }},
        {"deleted itn stats", 0x0C7E0D07, 40,
         [&](kvxl_s *h) { return kvxl_fcpim_get_del_itn_stats(h, &desc, (uint32_t *)block); }},
        {"lunmask add", 0x0C7E0D08, 32,
         [&](kvxl_s *h) { uint64_t l = lp; return kvxl_fcpim_lunmask_add(h, 0, &l, t1, 0); }},
        {"lunmask delete", 0x0C7E0D09, 32,
         [&](kvxl_s *h) { uint64_t l = lp; return kvxl_fcpim_lunmask_delete(h, 0, &l, t1, 0); }},
        {"lunmask clear", 0x0C7E0D10, 8, [&](kvxl_s *h) { return kvxl_fcpim_lunmask_clear(h); }},
        {"lunmask disable", 0x0C7E0D11, 8, [&](kvxl_s *h) { return kvxl_fcpim_lunmask_disable(h); }},
        {"lunmask enable", 0x0C7E0D12, 8, [&](kvxl_s *h) { return kvxl_fcpim_lunmask_enable(h); }},
        {"lunmask query", 0x0C7E0D13, 528, [&](kvxl_s *h) { kvx_lunmask_s m; return kvxl_fcpim_lunmask_query(h, &m); }},
        {"itn attr", 0x0C7E1101, 32, [&](kvxl_s *h) { kvx_itnim_attr_s a; return kvxl_itnim_get_attr(h, 0, lp, t1, &a); }},
        {"itn iostats", 0x0C7E1102, 240,
         [&](kvxl_s *h) { return kvxl_itnim_get_iostats(h, 0, lp, t1, &desc, block); }},
        {"itn reset", 0x0C7E1103, 24, [&](kvxl_s *h) { return kvxl_itnim_reset_stats(h, 0, lp, t1); }},
        {"itn stats", 0x0C7E1104, 72, [&](kvxl_s *h) { return kvxl_itnim_get_itnstats(h, 0, lp, t1, &desc, block); }},
        {"itn profile", 0x0C7E1105, 320,
         [&](kvxl_s *h) { kvx_itnim_ioprofile_s p; return kvxl_itnim_get_ioprofile(h, 0, lp, t1, &p); }},
        {"fabric lports", 0x0C7E1401, 2072,
         [&](kvxl_s *h) { uint64_t l[4]; uint32_t n = 4; return kvxl_fabric_get_lports(h, 0, l, &n); }},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        EXPECT_EQ(KVX_STATUS_OK, c.call(h_));
        std::vector<LogLine> lines;
        // Commands with other codes are left out, so a call may send a query of its own first, but
        // the code under test must go out exactly once.
        for (const LogLine &l : log())
            if (l.code == c.code)
                lines.push_back(l);
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.P + 32, lines[0].inLen);
        EXPECT_EQ(c.P, lines[0].requestSize);
        EXPECT_EQ("ok", lines[0].result);
    }
}

// ---- copy rules ----------------------------------------------------------------

struct CopyCase {
    const char *name;
    // Size of the caller's record in bytes, which also places the guard byte checked after it.
    size_t len;
    bool copiedOnFailure;
    std::function<kvx_status(kvxl_s *, void *, const kvx_stats_desc_s **)> call;
};

TEST_F(Rport, FailedRepliesAreCopiedOnlyWhereTheCommandSaysSo) {
    // This WWN is not in kHost, so every case fails in the driver. The first three cases pass it
    // as the logical port, the others as the remote port behind a known logical port.
    const uint64_t lp = wwn(kPort), unknown = wwn("50:00:00:00:00:00:00:99");
    const CopyCase cases[] = {
        {"lport attr", 224, true,
         [&](kvxl_s *h, void *b, const kvx_stats_desc_s **) {
             // The raw buffer takes the place of the attribute record, so that the bytes behind it
             // can be watched too.
             return kvxl_lport_get_attr(h, 0, unknown, (kvx_lport_attr_s *)b);
         }},
        {"lport stats", 208, false,
         [&](kvxl_s *h, void *b, const kvx_stats_desc_s **d) { return kvxl_lport_get_stats(h, 0, unknown, d, b); }},
        {"lport iostats", 216, false,
         [&](kvxl_s *h, void *b, const kvx_stats_desc_s **d) { return kvxl_lport_get_iostats(h, 0, unknown, d, b); }},
        {"rport attr", 320, true,
         [&](kvxl_s *h, void *b, const kvx_stats_desc_s **) {
             return kvxl_rport_get_attr(h, 0, lp, unknown, (kvx_rport_attr_s *)b);
         }},
        {"rport stats", 264, true,
         [&](kvxl_s *h, void *b, const kvx_stats_desc_s **d) { return kvxl_rport_get_stats(h, 0, lp, unknown, d, b); }},
        {"itn attr", 8, true,
         [&](kvxl_s *h, void *b, const kvx_stats_desc_s **) {
             return kvxl_itnim_get_attr(h, 0, lp, unknown, (kvx_itnim_attr_s *)b);
         }},
        {"itn iostats", 216, false,
         [&](kvxl_s *h, void *b, const kvx_stats_desc_s **d) { return kvxl_itnim_get_iostats(h, 0, lp, unknown, d, b); }},
        {"itn stats", 48, false,
         [&](kvxl_s *h, void *b, const kvx_stats_desc_s **d) {
             return kvxl_itnim_get_itnstats(h, 0, lp, unknown, d, b);
         }},
    };
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Record plus 16 guard bytes, all 0xAA; the 8-byte nexus attributes, for example, get a
        // buffer of 24.
        std::vector<uint8_t> buf(c.len + 16, 0xAA);
        const kvx_stats_desc_s *desc = nullptr;
        EXPECT_NE(KVX_STATUS_OK, c.call(h_, buf.data(), &desc));
        // A copied reply shows in the first byte alone, so this relies on the failed reply not
        // starting with 0xAA.
        EXPECT_EQ(c.copiedOnFailure, buf[0] != 0xAA) << "first byte " << int(buf[0]);
        EXPECT_EQ(0xAA, buf[c.len]) << "nothing written past the record";
        if (!c.copiedOnFailure) {
            // Where the block is withheld the descriptor is withheld too, so a caller cannot
            // format counters that were never filled in.
            EXPECT_EQ(nullptr, desc);
        }
    }
}

// ---- logical ports and lists ------------------------------------------------------

TEST_F(Rport, LogicalPortAttributesOfTheBaseAndOfFurtherPorts) {
    kvx_lport_attr_s a;
    // A logical-port WWN of 0 selects the base port, whose own WWN then comes back in pwwn.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_lport_get_attr(h_, 0, 0, &a));
    EXPECT_EQ(2u, a.state);
    EXPECT_EQ(wwn(kPort), a.pwwn);
    EXPECT_EQ(wwn("20:00:00:05:1e:00:00:01"), a.nwwn);
    // The model's port id 0x010200 lies in memory as 01 02 00 and a zero byte. Comparing bytes
    // keeps the check free of the machine's byte order.
    const uint8_t pid[4] = {0x01, 0x02, 0x00, 0x00};
    EXPECT_EQ(0, memcmp(pid, &a.pid, 4)) << "domain first";
    EXPECT_EQ(5u, a.port_type);
    EXPECT_EQ(wwn("10:00:00:05:1e:ff:ff:01"), a.fabric_name);

    ASSERT_EQ(KVX_STATUS_OK, kvxl_lport_get_attr(h_, 0, wwn(kVport), &a));
    EXPECT_STREQ("vport one", a.sym_name);
    EXPECT_EQ(22u, a.port_type);
    EXPECT_EQ(1u, a.roles);

    // The WWN is the one that just worked; with 1 instead of 0 as the second argument it is not
    // found, and the result is 18.
    EXPECT_EQ(18u, kvxl_lport_get_attr(h_, 1, wwn(kVport), &a)) << "another fabric";
}

TEST_F(Rport, ListsAreCopiedUpToTheCallersRoom) {
    uint64_t list[8] = {0};
    // The count goes both ways: the caller's room on the way in, the number of entries on the way
    // out. It has to be set again before each call, or the last result would become the new limit.
    uint32_t n = 8;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_lport_get_rports(h_, 0, wwn(kPort), list, &n));
    ASSERT_EQ(3u, n);
    EXPECT_EQ(wwn(kTarget1), list[0]);
    EXPECT_EQ(wwn(kInitiator), list[2]);

    // The third slot is a guard. Three remote ports exist and the caller offers room for two, so
    // two entries come back, the status is still OK and 0x5A5A must survive.
    uint64_t two[3] = {0, 0, 0x5A5A};
    n = 2;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_lport_get_rports(h_, 0, wwn(kPort), two, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(0x5A5Au, two[2]);

    n = 8;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fabric_get_lports(h_, 0, list, &n));
    ASSERT_EQ(3u, n);
    EXPECT_EQ(wwn(kPort), list[0]);
    EXPECT_EQ(wwn(kVport), list[1]);
}

// A driver that reports more ports than its list area holds must not make the
// library read past it (the list area holds 1024 remote ports, 256 logical).
TEST_F(Rport, DriverCountsAreClampedToTheListArea) {
    change([&](plat::emu::Host &h) {
        auto &f = port(h);
        // With the three ports already in the model this makes 1103 remote ports against room for
        // 1024. The index is split over the last two bytes, so each WWN is different: 300 gives
        // 0x01 and 0x2C.
        for (uint32_t i = 0; i < 1100; ++i) {
            plat::emu::RemotePort rp;
            rp.pwwn.bytes = {0x51, 0, 0, 0, 0, 0, uint8_t(i >> 8), uint8_t(i)};
            f.rports.push_back(rp);
        }
        // Together with the base port and the two logical ports of the model this makes 303, above
        // the limit of 256.
        for (uint32_t i = 0; i < 300; ++i) {
            plat::emu::LogicalPort lp;
            lp.pwwn.bytes = {0x11, 0, 0, 0, 0, 0, uint8_t(i >> 8), uint8_t(i)};
            f.lports.push_back(lp);
        }
    });
    // Room for 2000 entries is more than either limit, so a smaller count must come from the
    // library's clamp and not from the caller's room.
    std::vector<uint64_t> list(2000, 0);
    uint32_t n = 2000;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_lport_get_rports(h_, 0, wwn(kPort), list.data(), &n));
    EXPECT_EQ(KVX_MAX_RPORTS, n);
    // The first slot past the clamped count still holds the 0 it was created with.
    EXPECT_EQ(0u, list[1024]);
    n = 2000;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fabric_get_lports(h_, 0, list.data(), &n));
    EXPECT_EQ(KVX_MAX_LPORTS, n);
}

TEST_F(Rport, ListTransportFailureIsReturned) {
    // With true as its last argument the fault breaks the transport and the caller sees
    // KVX_STATUS_EIO. Without it, as in the tests below, the given number comes back as the
    // driver's status.
    plat::emu::armFault(failCommand(0x0C7E0303, 0, true));
    uint64_t list[4];
    uint32_t n = 4;
    EXPECT_EQ(KVX_STATUS_EIO, kvxl_lport_get_rports(h_, 0, wwn(kPort), list, &n));
}

// ---- remote ports -------------------------------------------------------------

TEST_F(Rport, RemotePortAttributesThroughThePortsOwnWwn) {
    kvx_rport_attr_s a;
    // The 0 for the logical port makes the library look up the port's own WWN first, which is why
    // the log holds two commands below.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_rport_get_attr(h_, 0, 0, wwn(kTarget1), &a));
    EXPECT_EQ(wwn(kTarget1), a.pwwn);
    EXPECT_EQ(3u, a.state);
    EXPECT_EQ(8u, a.cos_supported);
    EXPECT_EQ(2048u, a.df_sz);
    EXPECT_STREQ("array one", a.sym_name);
    EXPECT_EQ(2u, a.scsi_function);
    EXPECT_EQ(2u, a.qos_priority);
    EXPECT_EQ(7u, a.qos_flow_id);
    EXPECT_EQ(8u, a.curr_speed);
    EXPECT_NE(0u, a.trl_enforced);
    const std::vector<LogLine> lines = log();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0x0C7E0203u, lines[0].code) << "the port's own WWN comes from its attributes";

    // A failing port query stops before any remote-port request.
    clearLog();
    // The status of the failing lookup, 56, is passed on unchanged, and the reset must not go out
    // with an unknown logical port.
    plat::emu::armFault(failCommand(0x0C7E0203, 56));
    EXPECT_EQ(56u, kvxl_rport_reset_stats(h_, 0, 0, wwn(kTarget1)));
    EXPECT_EQ(0u, sent(0x0C7E0405));
}

TEST_F(Rport, StatisticsCarryTheirDescriptorAndReadZeroAfterAReset) {
    uint8_t block[264];
    const kvx_stats_desc_s *desc = nullptr;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_rport_get_stats(h_, 0, wwn(kPort), wwn(kTarget1), &desc, block));
    EXPECT_EQ(&kvx_rport_stats_t, desc);
    // The model's statsSeed is 500 and each 32-bit counter is one higher than the one before it.
    // The counter at byte offset n is therefore 500 + n / 4: offset 260 gives 565, the last
    // counter of the 264-byte block.
    EXPECT_EQ(500u, u32At(block, 0));
    EXPECT_EQ(565u, u32At(block, 260)) << "the 264 bytes are copied";
    ASSERT_EQ(KVX_STATUS_OK, kvxl_rport_reset_stats(h_, 0, wwn(kPort), wwn(kTarget1)));
    ASSERT_EQ(KVX_STATUS_OK, kvxl_rport_get_stats(h_, 0, wwn(kPort), wwn(kTarget1), &desc, block));
    EXPECT_EQ(0u, u32At(block, 0));

    // The reset above was for one remote port. The logical port still counts from the seed: 500 +
    // 204 / 4 is 551.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_lport_get_stats(h_, 0, wwn(kPort), &desc, block));
    EXPECT_EQ(&kvx_lport_stats_t, desc);
    EXPECT_EQ(551u, u32At(block, 204));
    ASSERT_EQ(KVX_STATUS_OK, kvxl_itnim_get_itnstats(h_, 0, wwn(kPort), wwn(kTarget1), &desc, block));
    EXPECT_EQ(&kvx_itnim_stats_t, desc);
    // Eight counters of 4 bytes; the last one, at index 7, reads 500 + 7.
    uint32_t del[8];
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_get_del_itn_stats(h_, &desc, del));
    EXPECT_EQ(&kvx_fcpim_del_itn_stats_t, desc);
    EXPECT_EQ(507u, del[7]);
}

TEST_F(Rport, IoThroughputAddsReadAndWriteBytesWithoutWrapping) {
    uint8_t block[216];
    const kvx_stats_desc_s *desc = nullptr;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_itnim_get_iostats(h_, 0, wwn(kPort), wwn(kTarget1), &desc, block));
    ASSERT_EQ(&kvx_itnim_iostats_t, desc);
    EXPECT_EQ(504u + 505u, kvxl_itnim_get_iothroughput(desc, block)) << "write bytes at 16, read bytes at 20";

    // Twice 0xFFFFFFF0 is 0x1FFFFFFE0. A sum kept in 32 bits would drop the top bit and give
    // 0xFFFFFFE0.
    const uint32_t big = 0xFFFFFFF0u;
    memcpy(block + 16, &big, 4);
    memcpy(block + 20, &big, 4);
    EXPECT_EQ(2ull * big, kvxl_itnim_get_iothroughput(desc, block));
    // The same bytes with another descriptor give 0: the counters are found through the
    // descriptor, so the caller must pass the one that came with the block.
    EXPECT_EQ(0u, kvxl_itnim_get_iothroughput(&kvx_lport_stats_t, block)) << "no such counters";
}

TEST_F(Rport, ScsiAddressIsTheTargetsPlaceAmongTargets) {
    struct Case {
        const char *rport;
        kvx_status status;
        uint32_t target;
    } cases[] = {{kTarget1, 0, 0}, {kTarget2, 0, 1}, {kInitiator, 52, 99}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rport);
        // No expected address is 99, so a value still at 99 shows that a failed call left the
        // caller's variable alone.
        uint32_t host = 99, bus = 99, target = 99;
        EXPECT_EQ(c.status, kvxl_rport_get_scsi_address(h_, 0, wwn(kPort), wwn(c.rport), &host, &bus, &target));
        // The 2 is the scsiPort of the function in kHost.
        EXPECT_EQ(c.status ? 99u : 2u, host);
        EXPECT_EQ(c.status ? 99u : 0u, bus);
        EXPECT_EQ(c.target, target);
    }
}

// ---- FCP initiator settings ----------------------------------------------------------

TEST_F(Rport, PathTimeOutAndQueueDepthAreRangeCheckedAndPersisted) {
    const std::string key = KVXL_FC_PARAM_KEY;
    struct Case {
        const char *name;
        std::function<kvx_status(kvxl_s *)> call;
        uint32_t code;
        const char *value;
        kvx_status status;
        uint32_t persisted;
    } cases[] = {
        {"path tov 60", [](kvxl_s *h) { return kvxl_fcpim_set_path_tov(h, 60); }, 0x0C7E0D01, "RP1_port0_path_tov", 0, 60},
        {"path tov 61", [](kvxl_s *h) { return kvxl_fcpim_set_path_tov(h, 61); }, 0x0C7E0D01, "RP1_port0_path_tov", 68, 60},
        {"qdepth 2000", [](kvxl_s *h) { return kvxl_fcpim_set_qdepth(h, 2000); }, 0x0C7E0D02, "RP1_port0_scsi_qdepth", 0,
         2000},
        {"qdepth 2001", [](kvxl_s *h) { return kvxl_fcpim_set_qdepth(h, 2001); }, 0x0C7E0D02, "RP1_port0_scsi_qdepth", 69,
         2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        EXPECT_EQ(c.status, c.call(h_));
        // A value out of range is turned down by the library itself, so no command goes out for
        // it.
        EXPECT_EQ(c.status ? 0u : 1u, sent(c.code));
        EXPECT_EQ(c.persisted, kvxltest::regDword(key, c.value));
    }
    // Kept in a named variable because port() takes a non-const reference, which a temporary
    // cannot bind to.
    plat::emu::Host host = plat::emu::hostSnapshot();
    EXPECT_EQ(60u, port(host).pathTov);
    EXPECT_EQ(2000u, port(host).settings.queueDepth);

    // 10 is within the range, so this request does reach the driver and is refused there with 5.
    // The registry must keep 60, which means that storing comes after the driver has accepted.
    plat::emu::armFault(failCommand(0x0C7E0D01, 5));
    EXPECT_EQ(5u, kvxl_fcpim_set_path_tov(h_, 10));
    EXPECT_EQ(60u, kvxltest::regDword(key, "RP1_port0_path_tov")) << "a rejected value is not persisted";
}

TEST_F(Rport, LunMasksAddWithTheBasePortAndPackTheLun) {
    // Both input and output: 0 asks for the base port, and the call fills in the WWN that was
    // used. The calls after it then pass that WWN.
    uint64_t lp = 0;
    // Bytes 5, 6 and 7 of the argument: 0x01, 0x02, 0x40.
    const uint64_t lun = 0x4002010000000000ull;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_lunmask_add(h_, 0, &lp, wwn(kTarget1), lun));
    EXPECT_EQ(wwn(kPort), lp) << "the driver names the base port";
    // Adding the same mask again is refused with 193, and the check that entry 1 stays unused
    // shows that it took no second place in the list.
    EXPECT_EQ(193u, kvxl_fcpim_lunmask_add(h_, 0, &lp, wwn(kTarget1), lun));
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_lunmask_enable(h_));

    kvx_lunmask_s m;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_lunmask_query(h_, &m));
    EXPECT_EQ(1u, m.state);
    EXPECT_EQ(1u, m.lun_list[0].state);
    // EXPECT_EQ takes its arguments by reference, so the fields are copied into aligned variables
    // first.
    const uint64_t lpw = m.lun_list[0].lp_wwn, rpw = m.lun_list[0].rp_wwn; // packed members
    EXPECT_EQ(wwn(kPort), lpw);
    EXPECT_EQ(wwn(kTarget1), rpw);
    // Byte 6 of the argument, 0x02, comes first; bytes 5 and 7, 0x01 and 0x40, are combined into
    // 0x41. The other six bytes are 0.
    const uint8_t wire[8] = {0x02, 0x41, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(wire, m.lun_list[0].lun, 8));
    EXPECT_EQ(0u, m.lun_list[1].state);

    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_lunmask_delete(h_, 0, &lp, wwn(kTarget1), lun));
    // The mask is gone after the first delete, so the second one finds nothing and returns 194.
    EXPECT_EQ(194u, kvxl_fcpim_lunmask_delete(h_, 0, &lp, wwn(kTarget1), lun));
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_lunmask_disable(h_));
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_lunmask_query(h_, &m));
    EXPECT_EQ(0u, m.state);
    EXPECT_EQ(0u, m.lun_list[0].state);
}

TEST_F(Rport, LunMaskQueryPrintsATransportFailure) {
    plat::emu::armFault(failCommand(0x0C7E0D13, 0, true));
    kvx_lunmask_s m;
    // Capturing starts just before the query and ends in the comparison, so the text holds nothing
    // but what the query printed. Each capture must be ended before another can start.
    testing::internal::CaptureStdout();
    EXPECT_EQ(KVX_STATUS_EIO, kvxl_fcpim_lunmask_query(h_, &m));
    EXPECT_EQ("ERROR: kvx_status = 42\n", testing::internal::GetCapturedStdout());
}

// ---- nexus ------------------------------------------------------------------------

TEST_F(Rport, NexusAttributesAndNoNexusWithAnInitiator) {
    kvx_itnim_attr_s a;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_itnim_get_attr(h_, 0, wwn(kPort), wwn(kTarget1), &a));
    // The four flags below follow itnFlags "01 00 01 01" in the model, in that order; the single 0
    // is task_retry_id, which would expose fields that have changed places.
    EXPECT_EQ(5u, a.state);
    EXPECT_EQ(1u, a.seq_recovery);
    EXPECT_EQ(0u, a.task_retry_id);
    EXPECT_EQ(1u, a.rec_support);
    EXPECT_EQ(1u, a.conf_comp);
    // The remote port exists but is no target, so there is no nexus to describe and the status is
    // 52.
    EXPECT_EQ(52u, kvxl_itnim_get_attr(h_, 0, wwn(kPort), wwn(kInitiator), &a));
}

struct ProfileCase {
    const char *name;
    std::vector<uint32_t> words; // the driver's 74 words, from the start
    kvx_status status;
    std::function<void(const kvx_itnim_ioprofile_s &)> check;
};

// Lays out the driver's reply: 4 leading words, then five arrays of 14 buckets, 4 + 5 * 14 = 74
// words. All 14 buckets are filled whatever number of buckets is claimed, so a test can see which
// of them were converted. Word 3 stays 0.
std::vector<uint32_t> profile(uint32_t mul, uint32_t div, uint32_t buckets, uint32_t minLat, uint32_t maxLat,
                              uint32_t count, uint32_t sum) {
    std::vector<uint32_t> w(74, 0);
    w[0] = mul;
    w[1] = div;
    w[2] = buckets;
    for (size_t i = 0; i < 14; ++i) {
        w[4 + i] = 100 + i;   // completions
        w[18 + i] = minLat;
        w[32 + i] = maxLat;
        w[46 + i] = count;
        w[60 + i] = sum;
    }
    return w;
}

TEST_F(Rport, IoProfileLatenciesAreConvertedByTheDriversClock) {
    // The arguments of profile are multiplier, divisor, buckets, smallest, largest, samples and
    // sum. A smallest latency of 0xFFFFFFFF means that none was recorded and reads as 0. With no
    // samples the sum stays as it is, 40 and not 120, as there is nothing to divide by. In the
    // 32-bit case 0x10001 * 0x10000 is 0x100010000, which wraps to 0x10000 before the division.
    const ProfileCase cases[] = {
        {"scaled", profile(3, 2, 3, 4, 10, 2, 100), 0,
         [](const kvx_itnim_ioprofile_s &p) {
             // Latencies are multiplied before they are divided: 4 * 3 / 2 is 6. Dividing first
             // would lose the fraction for odd values.
             EXPECT_EQ(6u, p.min_latency[0]);
             EXPECT_EQ(15u, p.max_latency[2]);
             EXPECT_EQ(75u, p.avg_latency[1]) << "100 * 3 / 2 / 2";
             EXPECT_EQ(10u, p.max_latency[3]) << "buckets beyond those in use stay";
             // Completions are counts, not times, so they are never scaled: 100 + 3.
             EXPECT_EQ(103u, p.io_comps[3]);
         }},
        {"no smallest latency yet", profile(1, 1, 1, 0xFFFFFFFFu, 10, 1, 7), 0,
         [](const kvx_itnim_ioprofile_s &p) { EXPECT_EQ(0u, p.min_latency[0]); }},
        {"no samples", profile(3, 1, 1, 1, 1, 0, 40), 0,
         [](const kvx_itnim_ioprofile_s &p) { EXPECT_EQ(40u, p.avg_latency[0]) << "summed latency unscaled"; }},
        {"unsigned 32-bit products", profile(0x10000, 1, 1, 0x10001, 0x10001, 0, 0), 0,
         [](const kvx_itnim_ioprofile_s &p) { EXPECT_EQ(0x10000u, p.max_latency[0]); }},
        {"more buckets than the arrays hold", profile(2, 1, 20, 1, 10, 0, 0), 0,
         [](const kvx_itnim_ioprofile_s &p) {
             // The driver claims 20 buckets and the arrays hold 14. Without the limit, indexes 14
             // to 19 of the smallest latencies would reach into the largest ones and convert those
             // twice, giving 40 where 20 is expected.
             EXPECT_EQ(14u, p.buckets);
             for (int i = 0; i < 14; ++i)
                 EXPECT_EQ(20u, p.max_latency[i]) << "bucket " << i << " converted once";
             // The last bucket is converted as well, 1 * 2, so the limit does not stop one short.
             EXPECT_EQ(2u, p.min_latency[13]);
         }},
    };
    for (const ProfileCase &c : cases) {
        SCOPED_TRACE(c.name);
        change([&](plat::emu::Host &h) { rport(h, kTarget1).ioProfile = c.words; });
        kvx_itnim_ioprofile_s p;
        // Filled with 0xCC so that the expected numbers can only come from the driver's reply.
        memset(&p, 0xCC, sizeof p);
        EXPECT_EQ(c.status, kvxl_itnim_get_ioprofile(h_, 0, wwn(kPort), wwn(kTarget1), &p));
        c.check(p);
    }
}

TEST_F(Rport, IoProfileWithoutAClockDivisorLeavesTheCallersRecord) {
    // A divisor of 0 cannot be used for the conversion. The call fails before anything is copied,
    // so the caller's record keeps its 0xCC bytes.
    change([&](plat::emu::Host &h) { rport(h, kTarget1).ioProfile = profile(1, 0, 1, 1, 1, 1, 1); });
    kvx_itnim_ioprofile_s p;
    memset(&p, 0xCC, sizeof p);
    EXPECT_EQ(KVX_STATUS_FAILED, kvxl_itnim_get_ioprofile(h_, 0, wwn(kPort), wwn(kTarget1), &p));
    EXPECT_EQ(0xCCCCCCCCu, p.clock_res_mul);

    // A failing status still hands the record over, unconverted.
    plat::emu::armFault(failCommand(0x0C7E1105, 52));
    EXPECT_EQ(52u, kvxl_itnim_get_ioprofile(h_, 0, wwn(kPort), wwn(kTarget1), &p));
}

TEST_F(Rport, ProfilingAndModuleStatisticsReachTheDriver) {
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_profile_on(h_));
    plat::emu::Host on = plat::emu::hostSnapshot();
    EXPECT_TRUE(port(on).ioProfiling);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_profile_off(h_));
    plat::emu::Host off = plat::emu::hostSnapshot();
    EXPECT_FALSE(port(off).ioProfiling);

    uint8_t block[216];
    const kvx_stats_desc_s *desc = nullptr;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_get_modstats(h_, &desc, block));
    EXPECT_EQ(&kvx_itnim_iostats_t, desc);
    // The last counter of the 216-byte block, 500 + 212 / 4. After the clear the same place has to
    // read 0.
    EXPECT_EQ(553u, u32At(block, 212));
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_clr_modstats(h_));
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcpim_get_modstats(h_, &desc, block));
    EXPECT_EQ(0u, u32At(block, 212));
}

// ---- fabric queries through the pass-through ------------------------------------------

// The remote port's id field as the driver reports it.
uint32_t rportPid(kvxl_s *h, const char *rport) {
    // The 0 stands for the port's own WWN, so this sends an attribute query for the port as well
    // as one for the remote port.
    kvx_rport_attr_s a;
    EXPECT_EQ(KVX_STATUS_OK, kvxl_rport_get_attr(h, 0, 0, wwn(rport), &a));
    return a.pid;
}

TEST_F(Rport, SymbolicNameFromTheNameServer) {
    char name[256];
    // Without a terminator from the library the string comparison would run on into the x
    // characters and fail.
    memset(name, 'x', sizeof name);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_get_rport_symname(h_, 0, rportPid(h_, kTarget1), wwn(kPort), wwn(kTarget1), name));
    EXPECT_STREQ("array one", name);

    // The successful lookup above sent the fabric request, so the log is emptied before counting
    // that none follows.
    clearLog();
    // This logical port has type 21 in the model, the point-to-point case. The call returns 39 by
    // itself, as there is no name server to ask.
    EXPECT_EQ(39u, kvxl_get_rport_symname(h_, 0, rportPid(h_, kTarget1), wwn(kP2pLport), wwn(kTarget1), name));
    EXPECT_EQ(0u, sent(0x0C7E1002)) << "no fabric request without a switch";

    // A port id of 0 means that the port has no fabric address to send from, and the call returns
    // 34.
    change([&](plat::emu::Host &h) { port(h).portId = 0; });
    EXPECT_EQ(34u, kvxl_get_rport_symname(h_, 0, rportPid(h_, kTarget1), wwn(kPort), wwn(kTarget1), name));
}

TEST_F(Rport, SymbolicNameRejectsAndEmptyAnswers) {
    char name[256] = "untouched";
    plat::emu::Fault empty;
    empty.kind = "fabric-empty";
    plat::emu::armFault(empty);
    // An empty answer counts as success but writes no name, so a caller has to initialise the
    // buffer. The attribute query inside rportPid runs with the fault armed and must still
    // succeed.
    EXPECT_EQ(KVX_STATUS_OK, kvxl_get_rport_symname(h_, 0, rportPid(h_, kTarget1), wwn(kPort), wwn(kTarget1), name));
    EXPECT_STREQ("untouched", name);

    plat::emu::Fault reject;
    reject.kind = "ct-reject";
    reject.value = 0x0900;
    plat::emu::armFault(reject);
    // A rejected name server request is reported as KVX_STATUS_FABRIC_RJT, unlike the rejected
    // link service request in the next test, which gives KVX_STATUS_FAILED.
    EXPECT_EQ(KVX_STATUS_FABRIC_RJT, kvxl_get_rport_symname(h_, 0, rportPid(h_, kTarget1), wwn(kPort), wwn(kTarget1), name));
    EXPECT_STREQ("untouched", name);
}

TEST_F(Rport, RemoteLinkErrorStatusBlock) {
    uint32_t counts[6] = {0};
    const kvx_stats_desc_s *desc = nullptr;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_rport_get_remote_link_error_status(h_, wwn(kPort), wwn(kTarget1), &desc, counts));
    EXPECT_EQ(&kvx_rport_remote_link_stats_t, desc);
    // These are the linkErrors of the first target, in the same order. 70000 is above 65535, so a
    // counter cut to 16 bits would show.
    const uint32_t expected[6] = {1, 2, 3, 4, 5, 70000};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], counts[i]) << "counter " << i;

    // In the model this initiator has port id 0 and state 1, so there is no address to send the
    // request to.
    EXPECT_EQ(35u, kvxl_rport_get_remote_link_error_status(h_, wwn(kPort), wwn(kInitiator), &desc, counts));

    plat::emu::Fault reject;
    reject.kind = "els-reject";
    reject.value = 0x0300;
    plat::emu::armFault(reject);
    EXPECT_EQ(KVX_STATUS_FAILED,
              kvxl_rport_get_remote_link_error_status(h_, wwn(kPort), wwn(kTarget1), &desc, counts));
}

} // namespace
