// SCSI pass-through to the emulated targets, the boot configuration records
// and the OS device names at a SCSI address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EmuHost.hpp"
#include "RportHost.hpp"

using namespace rporttest;

namespace {

using Scsi = RportHost;
using Boot = RportHost;
using OsName = RportHost;

// Command codes as the log records them. sent() counts log lines by such a code and failCommand()
// picks the command to fail by it.
constexpr uint32_t kScsiCmnd = 0x0C7E1001;
constexpr uint32_t kBiosSet = 0x0C7E0F01;

using kvxtest::failCommand;

// The 8-byte SCSI LUN of a LUN number below 256, as a 64-bit value.
uint64_t scsiLun(unsigned n) { return uint64_t(n) << 8; }

// SCSI fields are big-endian. Each byte is widened before its shift, since a uint8_t promotes to
// int and a first byte of 0x80 or more shifted by 24 would reach the sign bit. The bytes 00 00 03
// E7 give 999.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

// Output of one SCSI call, prefilled with 0xEE so that bytes the call did not write can be told
// from real zeros. senseLen works both ways: it goes in as the room in sense and comes back as the
// number of sense bytes, so a Reply used for a second call carries the first call's length unless
// it is reset.
struct Reply {
    kvx_status status = 0;
    uint8_t scsiStatus = 0xEE;
    uint8_t sense[256];
    uint32_t senseLen = sizeof sense;
    Reply() { memset(sense, 0xEE, sizeof sense); }
};

// ---- commands ---------------------------------------------------------------

TEST_F(Scsi, InquiryReturnsTheLunsIdentity) {
    // INQUIRY (0x12) carries its allocation length in byte 4. It has to match the size of data,
    // here 36, the length of the standard inquiry data up to the revision.
    uint8_t cdb[16] = {0x12, 0, 0, 0, 36};
    uint8_t data[36];
    Reply r;
    r.status = kvxl_scsi_cmnd(h_, 0, wwn(kPort), wwn(kTarget1), scsiLun(0), cdb, 0, data, sizeof data, &r.scsiStatus,
                              r.sense, &r.senseLen);
    ASSERT_EQ(KVX_STATUS_OK, r.status);
    EXPECT_EQ(SCSI_STATUS_GOOD, r.scsiStatus);
    EXPECT_EQ(0u, r.senseLen);
    // Vendor (8 bytes), product (16) and revision (4) follow each other from offset 8. They are
    // padded with blanks and have no terminator, hence the explicit length of 28.
    EXPECT_EQ("VENDA   ARRAY           0101", std::string((const char *)data + 8, 28));
    const std::vector<LogLine> lines = log();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(kScsiCmnd, lines[0].code);
    // With 36 data bytes the input is 396 bytes long, while the request size stays at 328: the
    // payload adds to the buffer but not to the request.
    EXPECT_EQ(360u + sizeof data, lines[0].inLen) << "P = 328 + N";
    EXPECT_EQ(328u, lines[0].requestSize);
}

TEST_F(Scsi, RequestsForUnknownPortsFailWithTheDriversStatus) {
    uint8_t cdb[16] = {0x12, 0, 0, 0, 36};
    uint8_t data[36];
    Reply r;
    // A port name that no port has and the name of a port that is no target give different
    // statuses, 19 and 52. Both reach the caller as the return value, not as a SCSI status.
    EXPECT_EQ(19u, kvxl_scsi_cmnd(h_, 0, wwn(kPort), wwn("50:00:00:00:00:00:00:99"), 0, cdb, 0, data, 36,
                                  &r.scsiStatus, r.sense, &r.senseLen));
    EXPECT_EQ(52u, kvxl_scsi_cmnd(h_, 0, wwn(kPort), wwn(kInitiator), 0, cdb, 0, data, 36, &r.scsiStatus, r.sense,
                                  &r.senseLen));
    // A status of 0 with the last argument true makes the call return KVX_STATUS_EIO. A fault
    // armed with a nonzero status, as in the REPORT LUNS failure test, comes back as that number
    // instead.
    plat::emu::armFault(failCommand(kScsiCmnd, 0, true));
    EXPECT_EQ(KVX_STATUS_EIO, kvxl_scsi_cmnd(h_, 0, wwn(kPort), wwn(kTarget1), 0, cdb, 0, data, 36, &r.scsiStatus,
                                             r.sense, &r.senseLen));
}

TEST_F(Scsi, ReadCapacityOfSmallAndLargeLuns) {
    // LUN 1 is read with both commands. Its last block, 0x1FFFFFFFF, does not fit the 32-bit field
    // of READ CAPACITY(10), which then holds 0xFFFFFFFF, the sign to ask again with the 16-byte
    // form.
    struct Case {
        const char *name;
        bool sixteen;
        unsigned lun;
        uint64_t lastLba;
        uint32_t blockSize;
    } cases[] = {
        {"RC10 small", false, 0, 999, 512},
        {"RC10 beyond 2 TiB", false, 1, 0xFFFFFFFFull, 4096},
        {"RC16 small", true, 0, 999, 512},
        {"RC16 beyond 2 TiB", true, 1, 0x1FFFFFFFFull, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t cdb[16] = {0};
        cdb[15] = 0x5A; // the caller's bytes stay
        uint8_t data[32] = {0};
        Reply r;
        if (c.sixteen) {
            r.status = kvxl_scsi_readcapacity16(h_, 0, wwn(kPort), wwn(kTarget1), scsiLun(c.lun), cdb, data, 32,
                                                &r.scsiStatus, r.sense, &r.senseLen);
            // READ CAPACITY(16) is service action 0x10 of opcode 0x9E. Its reply has a 64-bit
            // block address first, so the block size sits at offset 8 instead of 4.
            EXPECT_EQ(0x9E, cdb[0]);
            EXPECT_EQ(0x10, cdb[1]);
            EXPECT_EQ(32u, be32(cdb + 10)) << "allocation length";
            EXPECT_EQ(c.lastLba, be64(data));
            EXPECT_EQ(c.blockSize, be32(data + 8));
        } else {
            // This call takes no data length: the caller must supply at least the 8 bytes that the
            // reply occupies.
            r.status = kvxl_scsi_readcapacity(h_, 0, wwn(kPort), wwn(kTarget1), scsiLun(c.lun), cdb, data,
                                              &r.scsiStatus, r.sense, &r.senseLen);
            EXPECT_EQ(0x25, cdb[0]);
            EXPECT_EQ(c.lastLba, be32(data));
            EXPECT_EQ(c.blockSize, be32(data + 4));
            EXPECT_EQ(0, data[8]) << "8 bytes asked for";
        }
        // Byte 15 lies past the ten bytes of the short command and is the control byte of the long
        // one. Neither builder may clear it.
        EXPECT_EQ(0x5A, cdb[15]);
        EXPECT_EQ(KVX_STATUS_OK, r.status);
        EXPECT_EQ(SCSI_STATUS_GOOD, r.scsiStatus);
    }
}

TEST_F(Scsi, ReadCapacityOfAMissingLunIsACheckCondition) {
    uint8_t cdb[16] = {0}, data[8];
    Reply r;
    // The room is cut to 8 bytes, less than the sense data the target has, so the returned length
    // must be the clipped one and sense[8] must keep its 0xEE fill.
    r.senseLen = 8;
    // The command itself was carried out, so the call returns OK. The target's refusal shows only
    // in the SCSI status and in the sense key, 5 for ILLEGAL REQUEST in byte 2.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_scsi_readcapacity(h_, 0, wwn(kPort), wwn(kTarget1), scsiLun(9), cdb, data,
                                                    &r.scsiStatus, r.sense, &r.senseLen));
    EXPECT_EQ(SCSI_STATUS_CHECK_CONDITION, r.scsiStatus);
    EXPECT_EQ(8u, r.senseLen);
    EXPECT_EQ(0x05, r.sense[2]);
    EXPECT_EQ(0xEE, r.sense[8]) << "no more than the caller's sense buffer";
}

// REPORT LUNS: the first request has room for 101 LUNs; a longer list is
// asked for once more with a buffer of its size.
TEST_F(Scsi, ReportLunsGrowsTheListOnce) {
    // The list takes 8 header bytes plus 8 per LUN, and never less than the first buffer of 8 + 8
    // * 101 = 816. With 102 LUNs it needs 824 and so a second command; 300 LUNs need 2408.
    struct Case {
        size_t luns;
        size_t commands;
        uint32_t listSize;
    } cases[] = {{0, 1, 816}, {1, 1, 816}, {101, 1, 816}, {102, 2, 824}, {300, 2, 2408}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.luns) + " LUNs");
        change([&](plat::emu::Host &h) {
            auto &rp = rport(h, kTarget2);
            rp.luns.clear();
            for (size_t i = 0; i < c.luns; ++i) {
                plat::emu::Lun l;
                l.lun = i;
                rp.luns.push_back(l);
            }
        });
        // The log is emptied after the host is changed and before the call, so that sent() counts
        // the commands of this case alone.
        clearLog();
        uint8_t cdb[16] = {0};
        uint8_t *list = nullptr;
        uint32_t size = 0;
        Reply r;
        ASSERT_EQ(KVX_STATUS_OK, kvxl_scsi_reportluns(h_, 0, wwn(kPort), wwn(kTarget2), 0, cdb, &list, &size,
                                                      &r.scsiStatus, r.sense, &r.senseLen));
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(c.commands, sent(kScsiCmnd));
        EXPECT_EQ(c.listSize, size);
        EXPECT_EQ(0xA0, cdb[0]);
        EXPECT_EQ(c.listSize, be32(cdb + 6)) << "allocation length of the last request";
        // The length field counts the entries without the 8-byte header: 300 LUNs give 2400 in a
        // buffer of 2408.
        EXPECT_EQ(8 * c.luns, be32(list));
        if (c.luns > 0) {
            const uint8_t *last = list + 8 + 8 * (c.luns - 1);
            const unsigned n = unsigned(c.luns - 1);
            // LUN numbers below 256 stand in byte 1 with byte 0 at zero. Larger ones use flat
            // addressing, 0x40 plus the upper bits in byte 0: the last of 300 LUNs is 299 = 0x12B,
            // stored as 0x41 0x2B.
            EXPECT_EQ(n < 256 ? 0 : (0x40 | (n >> 8)), last[0]);
            EXPECT_EQ(n & 0xFF, last[1]);
        }
        free(list);
    }
}

// The list length is the target's word: it is sized in 64 bits (no wrap) and
// never asked for in more than 1 MiB.
TEST_F(Scsi, ReportLunsSizeFromTheTargetIsBounded) {
    // The size needed is the claimed length plus the 8-byte header. 808 gives exactly 816. 815
    // gives 823, but the 7 odd bytes are no whole entry and cause no second command, while 816
    // gives 824 and does. 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and look as if it fitted,
    // so that case guards the 64-bit sum.
    struct Case {
        uint32_t claimed;
        size_t commands;
        uint32_t listSize;
    } cases[] = {
        {808, 1, 816},
        {815, 1, 816},
        {816, 2, 824},
        {0xFFFFFFF7u, 2, 1024 * 1024},
        {0xFFFFFFFFu, 2, 1024 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.claimed);
        change([&](plat::emu::Host &h) { rport(h, kTarget1).reportLunsLength = c.claimed; });
        clearLog();
        uint8_t cdb[16] = {0};
        uint8_t *list = nullptr;
        uint32_t size = 0;
        Reply r;
        ASSERT_EQ(KVX_STATUS_OK, kvxl_scsi_reportluns(h_, 0, wwn(kPort), wwn(kTarget1), 0, cdb, &list, &size,
                                                      &r.scsiStatus, r.sense, &r.senseLen));
        EXPECT_EQ(c.commands, sent(kScsiCmnd));
        EXPECT_EQ(c.listSize, size);
        EXPECT_EQ(c.listSize, be32(cdb + 6));
        free(list);
    }
}

TEST_F(Scsi, ReportLunsFailureKeepsTheListForTheCaller) {
    plat::emu::armFault(failCommand(kScsiCmnd, 5));
    uint8_t cdb[16] = {0};
    uint8_t *list = nullptr;
    uint32_t size = 0;
    Reply r;
    EXPECT_EQ(5u, kvxl_scsi_reportluns(h_, 0, wwn(kPort), wwn(kTarget1), 0, cdb, &list, &size, &r.scsiStatus,
                                       r.sense, &r.senseLen));
    // The list is handed over even though the command failed, so a caller has to free it on the
    // error path too.
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(816u, size);
    free(list);
}

// A target that reports its LUN inventory changed (3F/0E) gets the command
// once more, and only once.
TEST_F(Scsi, UnitAttentionIsAnsweredByOneResend) {
    // "further" is the number of unit attentions after the first. With one further, the resend
    // meets it as well and its check condition goes to the caller, which is why two in a row still
    // make two sends and not three.
    struct Case {
        const char *name;
        bool unitAttention;
        uint32_t further;
        size_t sends;
        uint8_t scsiStatus;
    } cases[] = {
        {"none", false, 0, 1, SCSI_STATUS_GOOD},
        {"one", true, 0, 2, SCSI_STATUS_GOOD},
        {"two in a row", true, 1, 2, SCSI_STATUS_CHECK_CONDITION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        change([&](plat::emu::Host &h) {
            auto &lun = rport(h, kTarget1).luns[0];
            lun.unitAttention = c.unitAttention;
            lun.unitAttentions = c.further;
        });
        clearLog();
        uint8_t cdb[16] = {0}, data[8] = {0};
        Reply r;
        ASSERT_EQ(KVX_STATUS_OK, kvxl_scsi_readcapacity(h_, 0, wwn(kPort), wwn(kTarget1), scsiLun(0), cdb, data,
                                                        &r.scsiStatus, r.sense, &r.senseLen));
        EXPECT_EQ(c.sends, sent(kScsiCmnd));
        EXPECT_EQ(c.scsiStatus, r.scsiStatus);
        if (c.scsiStatus == SCSI_STATUS_CHECK_CONDITION) {
            // Fixed-format sense of 18 bytes: the key, 6 for UNIT ATTENTION, is in byte 2 and the
            // additional code and qualifier are in bytes 12 and 13.
            EXPECT_EQ(18u, r.senseLen);
            EXPECT_EQ(0x06, r.sense[2]);
            EXPECT_EQ(0x3F, r.sense[12]);
            EXPECT_EQ(0x0E, r.sense[13]);
        } else {
            // After a successful resend the data must be that of the second reply, the last block
            // 999 of LUN 0.
            EXPECT_EQ(999u, be32(data));
        }
    }
}

// ---- boot records ------------------------------------------------------------------

kvx_bios_cfg_s defaultRecord() {
    kvx_bios_cfg_s c;
    // The whole struct is cleared before fields are set, because the tests compare records with
    // memcmp and the check word covers the unset fields too.
    memset(&c, 0, sizeof c);
    c.version = 1;
    c.bios_enable = 1;
    c.speed = 15;
    return c;
}

// Reads what the first function of the first adapter holds now. The bytes come from a snapshot, so
// it has to be called again after each write.
std::vector<uint8_t> storedRecord() {
    plat::emu::Host h = plat::emu::hostSnapshot();
    return h.adapters[0].iocs[0].functions[0].biosConfig;
}

TEST_F(Boot, CheckWordIsTheXorOfTheRecordsWords) {
    // Expected values follow from the default: version 1 and enable 1 cancel each other and speed
    // 15 sits in a high byte, giving 0x0F00. In the last case nbluns = 1 flips bit 0 and the LUN
    // byte 0x80 flips bit 15, giving 0x8F01.
    struct Case {
        const char *name;
        std::function<void(kvx_bios_cfg_s &)> edit;
        uint16_t cksum;
    } cases[] = {
        {"all zero", [](kvx_bios_cfg_s &c) { memset(&c, 0, sizeof c); }, 0x0000},
        {"default", [](kvx_bios_cfg_s &) {}, 0x0F00},
        {"a stale check word does not count", [](kvx_bios_cfg_s &c) { c.cksum = 0x1234; }, 0x0F00},
        {"topology in the low half", [](kvx_bios_cfg_s &c) { c.topology = 0x22; }, 0x0F22},
        {"LUN option in the high half", [](kvx_bios_cfg_s &c) { c.boot_lun_option = 2; }, 0x0D00},
        {"a boot LUN byte", [](kvx_bios_cfg_s &c) { c.nbluns = 1; c.blun[0].lun[1] = 0x80; }, 0x8F01},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kvx_bios_cfg_s rec = defaultRecord();
        c.edit(rec);
        // The copy includes cksum, so a driver that wrote the new check word into the caller's
        // struct would fail here, most plainly in the stale 0x1234 case.
        const kvx_bios_cfg_s before = rec;
        ASSERT_EQ(KVX_STATUS_OK, kvxl_bios_set_cfg(h_, &rec));
        EXPECT_EQ(0, memcmp(&before, &rec, sizeof rec)) << "the caller's record is not changed";
        const std::vector<uint8_t> stored = storedRecord();
        ASSERT_EQ(144u, stored.size());
        EXPECT_EQ(c.cksum, uint16_t(stored[2] | stored[3] << 8)) << "little-endian at offset 2";
    }
}

TEST_F(Boot, EnabledRecordsNeedASpeedAndAtMostFourLuns) {
    // Status 2 is the refusal. The last row shows that a disabled record skips both checks: speed
    // 0 and 7 LUNs are accepted.
    struct Case {
        uint8_t enable, speed;
        uint32_t nbluns;
        kvx_status status;
    } cases[] = {
        {1, 0, 0, 2}, {1, 15, 5, 2}, {1, 15, 4, 0}, {1, 4, 0, 0}, {0, 0, 7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("enable " + std::to_string(c.enable) + " speed " + std::to_string(c.speed) + " luns " +
                     std::to_string(c.nbluns));
        kvx_bios_cfg_s rec = defaultRecord();
        rec.bios_enable = c.enable;
        rec.speed = c.speed;
        rec.nbluns = c.nbluns;
        clearLog();
        EXPECT_EQ(c.status, kvxl_bios_set_cfg(h_, &rec));
        // A refused record must be stopped before it is sent, so the adapter never sees the
        // command.
        EXPECT_EQ(c.status ? 0u : 1u, sent(kBiosSet));
    }
}

TEST_F(Boot, QueryOfAnAdapterWithoutConfigurationWritesTheDefault) {
    kvx_bios_cfg_s rec;
    // The 0xCC fill shows that the zeros checked below were written by the query and were not
    // there before.
    memset(&rec, 0xCC, sizeof rec);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_bios_query(h_, &rec));
    EXPECT_EQ(1u, rec.version);
    EXPECT_EQ(1u, rec.bios_enable);
    EXPECT_EQ(15u, rec.speed);
    EXPECT_EQ(0u, rec.nbluns);
    EXPECT_EQ(0u, rec.cksum) << "the caller's copy keeps 0";
    EXPECT_EQ(1u, sent(kBiosSet));
    const std::vector<uint8_t> stored = storedRecord();
    ASSERT_EQ(144u, stored.size());
    EXPECT_EQ(0x00, stored[2]);
    EXPECT_EQ(0x0F, stored[3]);

    // Without this the write made by the first query would still be counted. The second query
    // returns the stored record, whose check word is 0x0F00, where the first left 0 in the
    // caller's copy.
    clearLog();
    ASSERT_EQ(KVX_STATUS_OK, kvxl_bios_query(h_, &rec));
    EXPECT_EQ(0u, sent(kBiosSet)) << "a configured adapter is only read";
    EXPECT_EQ(0x0F00u, rec.cksum);
}

TEST_F(Boot, AFailedDefaultWriteLeavesTheCallersRecord) {
    plat::emu::armFault(failCommand(kBiosSet, 7));
    kvx_bios_cfg_s rec;
    memset(&rec, 0xCC, sizeof rec);
    EXPECT_EQ(7u, kvxl_bios_query(h_, &rec));
    // The default may reach the caller only once the adapter has taken it; after a failed write
    // the fill is still in place.
    EXPECT_EQ(0xCC, rec.version);

    plat::emu::armFault(failCommand(0x0C7E0F02, 0, true));
    EXPECT_EQ(KVX_STATUS_EIO, kvxl_bios_query(h_, &rec));
}

TEST_F(Boot, PreBootRecordIsReadAsTheAdapterHoldsIt) {
    change([&](plat::emu::Host &h) {
        // The record is given as 18 raw bytes: enable and speed first, the target's port name from
        // offset 8 (50 00 ... 01) and the LUN bytes 0 and 3 after it. The rest of the struct must
        // read as zero, which the check of blun[7] proves against the 0xCC fill.
        port(h).pbcConfig = {1, 15, 0, 0, 0, 0, 0, 0, 0x50, 0, 0, 0, 0, 0, 0, 1, 0, 3};
    });
    kvx_bios_pbc_s pbc;
    memset(&pbc, 0xCC, sizeof pbc);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_bios_pbc_query(h_, &pbc));
    EXPECT_EQ(1u, pbc.pbc_enable);
    EXPECT_EQ(15u, pbc.speed);
    EXPECT_EQ(wwn(kTarget1), pbc.blun[0].pwwn);
    EXPECT_EQ(3u, pbc.blun[0].lun[1]);
    EXPECT_EQ(0u, pbc.blun[7].pwwn);
}

// ---- OS device names -----------------------------------------------------------

std::vector<std::string> osNames(uint32_t port, uint32_t path, uint32_t target, uint32_t lun, uint32_t slots) {
    // The buffer has eight rows, so callers must not pass more than 8 slots.
    char names[8][KVX_OSNAME_LEN];
    memset(names, 0, sizeof names);
    // count goes in as the number of free slots and comes back as the number of names found.
    uint32_t count = slots;
    EXPECT_EQ(0, kvxl_get_osname(port, path, target, lun, names, &count));
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count && i < 8; ++i)
        out.push_back(names[i]);
    return out;
}

std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &n : v)
        s += (s.empty() ? "" : ",") + n;
    return s;
}

TEST_F(OsName, DevicesAtTheAddressAreNamed) {
    // One slot cuts the list after the first name, and no slots still succeed with no names. LUN
    // 256 and port 258 equal 0 and 2 when cut to eight bits, so a match there would mean that the
    // address had been narrowed.
    struct Case {
        uint32_t port, path, target, lun, slots;
        const char *names;
    } cases[] = {
        // F: is a disk volume, G: names its CD-ROM in another case, A: is never
        // a candidate, Disk0 has no known prefix.
        {2, 0, 0, 0, 8, "PhysicalDrive1,E:"},
        {2, 0, 0, 1, 8, "PhysicalDrive2"},
        {2, 0, 1, 0, 8, "Tape0"},
        {3, 0, 0, 0, 8, "Scanner0"},
        {2, 0, 0, 0, 1, "PhysicalDrive1"},
        {2, 0, 0, 256, 8, ""},
        {258, 0, 0, 0, 8, ""},
        {2, 1, 0, 0, 8, ""},
        {2, 0, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + ":" + std::to_string(c.path) + ":" + std::to_string(c.target) + ":" +
                     std::to_string(c.lun) + " slots " + std::to_string(c.slots));
        EXPECT_EQ(c.names, joined(osNames(c.port, c.path, c.target, c.lun, c.slots)));
    }
}

TEST_F(OsName, LongNamesAndUnreachableDevicesAreSkipped) {
    const std::string fits = "PhysicalDrive" + std::string(14, '9');   // \\.\ + 27 = 31 characters
    const std::string tooLong = "PhysicalDrive" + std::string(15, '8'); // 32
    // The backslashes are doubled for JSON, since a raw string leaves them as they are. The name
    // that is too long comes first, so skipping it must not end the search.
    plat::emu::loadHostJson(R"({"adapters": [], "osDevices": [
        {"name": ")" + tooLong + R"(", "target": "\\Device\\X", "portNumber": 4},
        {"name": ")" + fits + R"(", "target": "\\Device\\Y", "portNumber": 4},
        {"name": "Changer0", "target": "\\Device\\Changer0", "portNumber": 4},
        {"name": "TAPE1", "target": "\\Device\\Tape1", "portNumber": 4}]})",
                            "osdevices.json");
    plat::emu::Fault deny;
    deny.kind = "deny-open";
    // An ordinary literal, so this is the path \\.\TAPE1, the name with the device prefix that is
    // used to open it.
    deny.device = "\\\\.\\TAPE1";
    deny.count = 0;
    plat::emu::armFault(deny);
    // TAPE1 has the same address as the others and is missing only because it cannot be opened.
    // The refusal does not fail the call, as osNames() expects a result of 0.
    EXPECT_EQ(fits + ",Changer0", joined(osNames(4, 0, 0, 0, 8)));
}

} // namespace
