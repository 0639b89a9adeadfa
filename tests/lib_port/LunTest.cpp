// SCSI commands to targets and the LUN information built on them.
#include "AgtLibCommon.h"
#include <algorithm>

#include "AgtLibTarget.h"
#include "PortHost.hpp"
#include "kvxl.h"

namespace {

using namespace porttest;
using TargetLuns = PortHost;

TEST(ScsiLun, LunNumbersAndDeviceNames) {
    struct LunCase {
        uint8_t b0, b1;
        int id;
    };
    // The id is the low six bits of the first byte followed by the second byte. 0x40 0x05 gives 5
    // because the top two bits are dropped, 0x01 0x02 gives 1 * 256 + 2 = 258, and 0x3F 0xFF is
    // the largest, 16383.
    for (const LunCase &c : {LunCase{0x00, 0x05, 5}, LunCase{0x40, 0x05, 5}, LunCase{0x01, 0x02, 258},
                             LunCase{0x3F, 0xFF, 16383}}) {
        const uint8_t lun[4] = {c.b0, c.b1, 0, 0};
        int32_t word = 0;
        // Copies the bytes as they lie in memory, so the function gets them in SCSI order inside
        // the word, whatever number that makes on this host.
        memcpy(&word, lun, 4);
        EXPECT_EQ(c.id, scsiLunToLunId(word)) << int(c.b0) << " " << int(c.b1);
    }
    struct NameCase {
        int type;
        const char *name;
    };
    // Unassigned types inside the range, the last type 31 and a negative one must all yield
    // "Unknown" and not read outside the names.
    for (const NameCase &c : {NameCase{10, "Unknown"}, NameCase{11, "Unknown"}, NameCase{20, "Unknown"},
                              NameCase{31, "Unknown"}, NameCase{-1, "Unknown"}, NameCase{30, "Well known logical unit"},
                              NameCase{18, "Automation/Drive Interface"}, NameCase{1, "Tape"}}) {
        char name[32];
        agt_get_device_name(c.type, name, sizeof name);
        EXPECT_STREQ(c.name, name) << c.type;
    }
    // Five bytes have room for four characters and the terminator.
    char small[5];
    agt_get_device_name(8, small, sizeof small);
    EXPECT_STREQ("Medi", small) << "cut and terminated";
}

// Writes the WWN's bytes directly into the number's memory, so the result is in wire order and not
// the numeric value of the text. The outcome of the conversion is not looked at, so pass
// well-formed texts only.
uint64_t wwnOf(const char *text) {
    uint64_t v = 0;
    stringToWwn(text, reinterpret_cast<uint8_t *>(&v));
    return v;
}

TEST_F(TargetLuns, ReadCapacitySwitchesToSixteenBytesOnlyWhenTenCannotCount) {
    struct Case {
        uint64_t blocks;
        uint64_t last;
        bool rc16;
    };
    // The target reports the address of the last block, which is the block count minus one. READ
    // CAPACITY(10) has 32 bits for it and keeps 0xFFFFFFFF to say that the disk is too large, so
    // 0xFFFFFFFE is the highest address it can give. The second disk ends at 0x1FFFFFFFF, which
    // takes 33 bits.
    const Case cases[] = {{0xFFFFFFFFull, 0xFFFFFFFEull, false}, {0x200000000ull, 0x1FFFFFFFFull, true}};
    kvxl_s *h = get_kvxl_handler_by_pwwn(kFcPort);
    for (const Case &c : cases) {
        change([&](plat::emu::Host &hst) { target(hst).luns[1].blocks = c.blocks; });
        readCapacityPage page;
        uint32_t len = sizeof page;
        // A SCSI status of 0xFF makes sure that the 0 checked below was written by the call.
        uint8_t scsi = 0xFF, sense[18];
        uint32_t senseLen = sizeof sense;
        // The shift puts the 1 into the second byte in memory on a little-endian host.
        const uint64_t lun1 = uint64_t{1} << 8; // LUN bytes 00 01
        ASSERT_EQ(0, hba_SendReadCapacity(h, wwnOf(kFcPort), wwnOf(kTarget), 0, lun1, &page, &len, &scsi, sense,
                                          &senseLen));
        EXPECT_EQ(c.last, page.logicalBlockAddress);
        EXPECT_EQ(512u, page.block_length);
        EXPECT_EQ(0, scsi);
    }
}

TEST_F(TargetLuns, InquiryCheckConditionReachesTheCaller) {
    kvxl_s *h = get_kvxl_handler_by_pwwn(kFcPort);
    uint8_t data[36], sense[18], scsi = 0;
    uint32_t len = sizeof data, senseLen = sizeof sense;
    // A VPD page the target does not have.
    EXPECT_EQ(1, hba_SendSCSIInquiry(h, wwnOf(kFcPort), wwnOf(kTarget), 0, 0, 1, 0x83, data, &len, &scsi, sense,
                                     &senseLen));
    // SCSI status 2 is CHECK CONDITION. The sense data starts with 0x70, fixed format for the
    // current command, and the low four bits of byte 2 hold the sense key, where 5 is ILLEGAL
    // REQUEST.
    EXPECT_EQ(2, scsi);
    EXPECT_EQ(0x70, sense[0]);
    EXPECT_EQ(0x05, sense[2] & 0x0F);
}

TEST_F(TargetLuns, RemotePortWithItsLuns) {
    _hbaTargetInfo t;
    std::vector<_hbaLunInfo> luns;
    // An old message must be gone after the call, so the list tells only of the latest query. The
    // text after the check below is evaluated only when the check fails, so front() is never
    // called on an empty list.
    std::vector<std::string> errors = {"stale"};
    ASSERT_EQ(0, hba_getRportAttrWithLuns(kFcPort, kFcPort, kTarget, 0, &t, luns, errors));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(1, t.isTarget);
    EXPECT_STREQ("ONLINE", t.state);
    EXPECT_STREQ("Medium", t.qosPriority);
    EXPECT_EQ(7u, t.qosFlowId);
    EXPECT_STREQ("Yes", t.rateLimitEnforced);
    EXPECT_STREQ("array one", t.portAttributes.PortSymbolicName);
    EXPECT_EQ(2048u, t.portAttributes.PortMaxFrameSize);
    // INQUIRY pads the vendor to 8 characters and the product to 16 with spaces, and these are
    // kept.
    EXPECT_STREQ("VENDA   ", t.vendor);
    ASSERT_EQ(3u, luns.size());

    const _hbaLunInfo &disk = luns[0];
    EXPECT_EQ(1024u, disk.capacity) << "1 GiB in MiB";
    EXPECT_EQ(512u, disk.blockSize);
    EXPECT_STREQ("SN-0000-0001", disk.productSerialNumber);
    EXPECT_STREQ("\\\\.\\PhysicalDrive1", disk.osDeviceName);

    const _hbaLunInfo &big = luns[1];
    EXPECT_EQ(1, big.lun[1]);
    // 0x200000000 blocks of 512 bytes are 2^42 bytes; shifted right by 20 this is 4194304 MiB, or
    // 4 TiB.
    EXPECT_EQ((uint64_t{0x200000000} * 512) >> 20, big.capacity) << "above 2 TiB through READ CAPACITY(16)";

    const _hbaLunInfo &tape = luns[2];
    EXPECT_STREQ("TAPE            ", tape.productId);
    EXPECT_EQ(0u, tape.capacity + tape.blockSize) << "no capacity query for a tape";
    EXPECT_STREQ("\\\\.\\Tape0", tape.osDeviceName);
}

TEST_F(TargetLuns, ALongSerialNumberIsCutAt32) {
    change([&](plat::emu::Host &h) { target(h).luns[0].serial = std::string(40, 'S'); });
    std::vector<_hbaLunInfo> luns;
    ASSERT_EQ(0, hba_getLunAttributes(kFcPort, kFcPort, kTarget, 0, luns));
    ASSERT_EQ(3u, luns.size());
    EXPECT_EQ(std::string(32, 'S'), luns[0].productSerialNumber);
    EXPECT_STREQ("", luns[0].osDeviceName) << "the light listing has no device names";
}

TEST_F(TargetLuns, OsDeviceNamesStopAfterTheTenth) {
    struct Case {
        int devices;
        std::string tail;
        size_t commas;
    };
    // Ten names at most are listed. The tenth is followed by " ... " even when it is the last one,
    // and a comma goes in front of that only if more devices exist: 10 devices have 9 commas, 11
    // have 10.
    const Case cases[] = {{9, "PhysicalDrive9", 8}, {10, "PhysicalDrive10 ... ", 9}, {11, "PhysicalDrive10, ... ", 10}};
    for (const Case &c : cases) {
        // All devices get the same port, path, target and LUN address, so every name ends up in
        // the text of the first LUN.
        rebuild([&](Json::Value &h) {
            Json::Value devices(Json::arrayValue);
            for (int i = 1; i <= c.devices; ++i) {
                Json::Value d;
                d["name"] = "PhysicalDrive" + std::to_string(i);
                d["target"] = "\\Device\\Harddisk" + std::to_string(i) + "\\DR" + std::to_string(i);
                d["portNumber"] = 2;
                d["pathId"] = 0;
                d["targetId"] = 0;
                d["lun"] = 0;
                devices.append(d);
            }
            h["osDevices"] = devices;
        });
        _hbaTargetInfo t;
        std::vector<_hbaLunInfo> luns;
        std::vector<std::string> errors;
        ASSERT_EQ(0, hba_getRportAttrWithLuns(kFcPort, kFcPort, kTarget, 0, &t, luns, errors));
        ASSERT_FALSE(luns.empty());
        const std::string names = luns[0].osDeviceName;
        // The comma in the search text keeps "PhysicalDrive10" from passing as the first name.
        EXPECT_EQ(0u, names.find("\\\\.\\PhysicalDrive1,")) << names;
        const std::string tail = names.substr(names.rfind("PhysicalDrive"));
        // When the tail begins as expected, both sides are the same text. Otherwise the whole tail
        // stands on the right, so that the failure message shows what was really there.
        EXPECT_EQ(c.tail, tail.substr(0, c.tail.size()) == c.tail ? c.tail : tail) << c.devices;
        EXPECT_EQ(c.commas, static_cast<size_t>(std::count(names.begin(), names.end(), ','))) << names;
    }
}

TEST_F(TargetLuns, FailuresAreMessagesAndTheRemotePortStays) {
    change([&](plat::emu::Host &h) { target(h).reportLunsFails = true; });
    _hbaTargetInfo t;
    // Two dummy LUNs must be cleared when REPORT LUNS fails. The call still returns 0, because the
    // remote port itself was read, and the failure appears only as a message; hba_getLunAttributes
    // returns it as 1 instead.
    std::vector<_hbaLunInfo> luns(2);
    std::vector<std::string> errors;
    ASSERT_EQ(0, hba_getRportAttrWithLuns(kFcPort, kFcPort, kTarget, 0, &t, luns, errors));
    EXPECT_TRUE(luns.empty());
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(std::string("Failed while Report LUN query for Rport = ") + kTarget +
                  ". Lun details cannot be queried.",
              errors[0]);
    EXPECT_STREQ("VENDA   ", t.vendor) << "target attributes were read";
    EXPECT_EQ(1, hba_getLunAttributes(kFcPort, kFcPort, kTarget, 0, luns)) << "the SCSI status result";
}

TEST_F(TargetLuns, OneUnitAttentionIsAnsweredByOneResend) {
    // LUN 1: REPORT LUNS goes to LUN 0 and would take the attention itself.
    change([&](plat::emu::Host &h) { target(h).luns[1].unitAttention = true; });
    std::vector<_hbaLunInfo> luns;
    ASSERT_EQ(0, hba_getLunAttributes(kFcPort, kFcPort, kTarget, 0, luns));
    EXPECT_EQ((uint64_t{0x200000000} * 512) >> 20, luns[1].capacity) << "READ CAPACITY resent after the unit attention";

    // The first attention is met by the command and the second by its resend, after which the
    // reader gives up. The LUN stays in the list with capacity 0, and the call as a whole still
    // succeeds.
    change([&](plat::emu::Host &h) { target(h).luns[1].unitAttentions = 2; });
    _hbaTargetInfo t;
    std::vector<std::string> errors;
    ASSERT_EQ(0, hba_getRportAttrWithLuns(kFcPort, kFcPort, kTarget, 0, &t, luns, errors));
    ASSERT_EQ(1u, errors.size()) << "a second unit attention is a failure";
    EXPECT_EQ(std::string("Read capacity failed for RPort ") + kTarget + ", Lun Id 1.", errors[0]);
    EXPECT_EQ(0u, luns[1].capacity);
}

TEST_F(TargetLuns, InitiatorsAndMissingPorts) {
    _hbaTargetInfo t;
    std::vector<_hbaLunInfo> luns;
    std::vector<std::string> errors;
    // An initiator is a valid remote port: the call succeeds, but there are no LUNs to ask for and
    // that is not reported as an error.
    ASSERT_EQ(0, hba_getRportAttrWithLuns(kFcPort, kFcPort, kInitiator, 0, &t, luns, errors));
    EXPECT_EQ(0, t.isTarget);
    EXPECT_STREQ("OFFLINE", t.state);
    EXPECT_STREQ("Unknown", t.qosPriority);
    EXPECT_STREQ("No", t.rateLimitEnforced);
    EXPECT_TRUE(luns.empty() && errors.empty());

    // State 2 has a text and 7 has none, which must give an empty string and still return 0.
    for (uint32_t state : {2u, 7u}) {
        change([&](plat::emu::Host &h) { target(h).state = state; });
        ASSERT_EQ(0, hba_getRportAttrWithLuns(kFcPort, kFcPort, kTarget, 0, &t, luns, errors));
        EXPECT_STREQ(state == 2 ? "PLOGI" : "", t.state) << state;
    }
    EXPECT_EQ(1, hba_getRportAttrWithLuns(kFcPort, kFcPort, kTarget, 0, nullptr, luns, errors));
    EXPECT_EQ(1, hba_getRportAttrWithLuns("10:00:00:05:1E:00:00:99", kFcPort, kTarget, 0, &t, luns, errors));
    EXPECT_NE(0, hba_getRportAttrWithLuns(kFcPort, kFcPort, "50:00:00:00:00:00:00:77", 0, &t, luns, errors));
    EXPECT_EQ(1, hba_getLunAttributes("10:00:00:05:1E:00:00:99", kFcPort, kTarget, 0, luns));
    std::vector<std::string> untouched = {"x"};
    // Missing output and zero WWNs are turned down with 1 before any message is added to the
    // caller's list.
    EXPECT_EQ(1, hba_getLunInfo(get_kvxl_handler_by_pwwn(kFcPort), 0, 0, 0, untouched, nullptr));
    EXPECT_EQ(1u, untouched.size());
}

} // namespace
