// Diagnostics commands through the transport into the emulated drivers.
#include "DiagHost.hpp"

namespace {

using namespace diagtest;

// Each test runs on a fresh emulated host from DiagHost. It shapes the adapter, port or fault
// state, calls a diagnostics function on the FC, FCoE or Ethernet handle, and then checks the
// status, the caller's record and often the command log. The log separates a refusal by the
// library, which leaves no line, from one by the driver, which leaves a line and a status. Host
// changes come after the scan in SetUp, so these tests also depend on the calls reading current
// state. Records are often filled with a marker first, to tell a field that was written from one
// left alone.
constexpr uint32_t kLoopback = KVX_CMD_DIAG_LOOPBACK;

// ---- temperatures ----------------------------------------------------------

struct TempCase {
    const char *name;
    uint16_t cardType;
    // Raw sensor reading. The type33 case shows that bits above the low ten are ignored.
    uint16_t chip;
    // Raw signed reading; both nonzero samples fit raw / 256, as 6400 / 256 = 25.0 and -128 / 256
    // = -0.5.
    int32_t board;
    double chipC;
    double boardC;
};

// The value parameter is added to the common fixture, so SetUp loads and scans the host again for
// every case and no case sees another's changes.
class Temperature : public DiagHost, public ::testing::WithParamInterface<TempCase> {};

TEST_P(Temperature, ChipFormulaFollowsTheCardTypeAndBoardIsHalfDegrees) {
    const TempCase &c = GetParam();
    // The card type is changed after the scan, so the expected formula is picked only if the query
    // asks for the type anew instead of using one remembered from the scan.
    plat::emu::withHost([&](plat::emu::Host &h) {
        h.adapters[0].cardType = c.cardType;
        h.adapters[0].thermal.chip = c.chip;
        h.adapters[0].thermal.board = c.board;
        h.adapters[0].thermal.status = 0;
    });
    kvx_diag_tsensor_s t{};
    ASSERT_EQ(KVX_STATUS_OK, kvxl_diag_tsensor_query(fc_, &t));
    EXPECT_EQ(1u, t.chip_valid);
    EXPECT_EQ(1u, t.board_valid);
    // The chip formula has decimal factors and needs a tolerance, while the expected board values
    // are exact in binary and can be compared as they are.
    EXPECT_NEAR(c.chipC, t.chip_temp, 0.001);
    EXPECT_DOUBLE_EQ(c.boardC, t.board_temp);
}

// The same raw 500 gives three results, 104.25 for type 34, 103.735 for 20 and 33, and 32.591 for
// 19, so a wrong formula choice cannot pass. 1524 is 1024 + 500, and must read like 500 once the
// upper bits are dropped. Type 0 with raw 0 shows the bare offset of the fallback formula,
// -77.209.
INSTANTIATE_TEST_SUITE_P(
    CardTypes, Temperature,
    ::testing::Values(TempCase{"type34", 34, 500, 0x1900, 104.25, 25.0},
                      TempCase{"type20", 20, 500, -128, 103.735, -0.5},
                      TempCase{"type33OnlyLow10BitsCount", 33, 1524, -128, 103.735, -0.5},
                      TempCase{"otherType", 19, 500, 0x1900, 32.591, 25.0},
                      TempCase{"otherTypeZero", 0, 0, 0, -77.209, 0.0}),
    [](const auto &info) { return std::string(info.param.name); });

// A bad sensor is not a failed call: the query still returns OK, passes on the sensor status 7 and
// converts the board reading. Only a failing attribute request makes the call itself fail, here
// with that request's own status 56.
TEST_F(DiagHost, TemperatureLeavesInvalidSensorsAndFailedAttributesAlone) {
    plat::emu::withHost([](plat::emu::Host &h) {
        h.adapters[0].thermal.chipValid = false;
        h.adapters[0].thermal.status = 7;
    });
    kvx_diag_tsensor_s t{};
    // A marker no conversion in these tests produces, so an unwanted write to the field shows.
    t.chip_temp = -999;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_diag_tsensor_query(fc_, &t));
    EXPECT_EQ(7u, t.status);
    EXPECT_EQ(0u, t.chip_valid);
    EXPECT_EQ(-999, t.chip_temp) << "an invalid chip reading is not converted";
    EXPECT_DOUBLE_EQ(25.0, t.board_temp);

    // The card type comes from the IOC attributes: when they fail, nothing
    // of the record is written.
    armFault("fail-command", KVX_CMD_IOC_GET_ATTR, 0, 56);
    kvx_diag_tsensor_s untouched{};
    // The sensor status on the host is still 7, so a query that wrote the record before fetching
    // the card type would replace this marker.
    untouched.status = 0xABCD;
    EXPECT_EQ(56u, kvxl_diag_tsensor_query(fc_, &untouched));
    EXPECT_EQ(0xABCDu, untouched.status);
}

// ---- FC loopback: mode checks and big-endian fields --------------------------

struct LoopCase {
    const char *name;
    uint32_t mode;
    uint32_t speed;
    bool cnaPort;       // the port of the CNA (not in HBA mode)
    kvx_status expected;
    // Kept apart from the status because the same code can come from two places: speed17 gets 2
    // from the library with nothing sent, while the negative speed gets 2 after its request was
    // logged.
    bool reachesDriver;
};

class Loopback : public DiagHost, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(Loopback, ModeAndSpeedAreCheckedBeforeAnyRequest) {
    const LoopCase &c = GetParam();
    kvx_diag_loopback_result_s r{};
    EXPECT_EQ(c.expected, kvxl_diag_loopbackTest(c.cnaPort ? fcoe_ : fc_, c.mode, c.speed, 10, 0x1234, &r));
    EXPECT_EQ(c.reachesDriver ? 1u : 0u, sent(kLoopback).size());
}

// Modes 0, 2 and 32 answer 26, and mode 1 answers 219 on the CNA port but is accepted on the HBA.
// The speed limit is 16 inclusive. 0xFFFFFFFF is -1 when compared as signed, so it is not above
// 16, goes out, and comes back as 2 from the driver. Changing that comparison to unsigned would
// alter reachesDriver for this case.
INSTANTIATE_TEST_SUITE_P(
    Modes, Loopback,
    ::testing::Values(LoopCase{"mode0", 0, 8, false, 26, false}, LoopCase{"mode2", 2, 8, false, 26, false},
                      LoopCase{"mode32", 32, 8, false, 26, false},
                      LoopCase{"internalOnCnaPort", 1, 8, true, 219, false},
                      LoopCase{"internalInHbaMode", 1, 8, false, 0, true},
                      LoopCase{"speed17", 4, 17, false, 2, false}, LoopCase{"speed16", 4, 16, false, 0, true},
                      LoopCase{"negativeSpeedPassesTheSignedCheck", 4, 0xFFFFFFFFu, false, 2, true},
                      LoopCase{"externalOnCnaPort", 4, 10, true, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The log shows the values as the driver decodes them, so 1000 and 0xa5a5f00d appear unchanged
// only if the library's byte swap matches the driver's. The good frame count must come back as
// 1000 in host order too.
TEST_F(DiagHost, LoopbackSendsCountAndPatternBigEndianAndCopiesTheResult) {
    kvx_diag_loopback_result_s r{};
    ASSERT_EQ(KVX_STATUS_OK, kvxl_diag_loopbackTest(fc_, 4, 8, 1000, 0xA5A5F00D, &r));
    EXPECT_EQ("mode=4 speed=8 count=1000 pattern=0xa5a5f00d", lastArgs(kLoopback));
    EXPECT_EQ(1000u, r.good_frames_rcv);
    EXPECT_EQ(0u, r.bad_frame_off);
    EXPECT_EQ(0u, r.bad_frame_no);
    EXPECT_EQ(0u, r.port_result);
}

TEST_F(DiagHost, LoopbackPortModeFailureAndTransportFailureAreReturned) {
    armFault("fail-command", KVX_CMD_IOC_GET_ATTR, 0, 61);
    kvx_diag_loopback_result_s r{};
    // Mode 1 depends on the port mode, which is read through the IOC attributes. When that read
    // fails, its status 61 is returned and no loopback is sent.
    EXPECT_EQ(61u, kvxl_diag_loopbackTest(fc_, 1, 8, 1, 1, &r));
    EXPECT_TRUE(sent(kLoopback).empty());

    // This fault breaks the transport itself, so the caller gets KVX_STATUS_EIO rather than a
    // status chosen by the driver.
    plat::emu::armFault(failCommand(kLoopback, 1, true));
    EXPECT_EQ(KVX_STATUS_EIO, kvxl_diag_loopbackTest(fc_, 4, 8, 1, 1, &r));
}

// The same call is made twice with only the port state changed: state 5 is refused with 184 before
// anything is sent, state 8 goes through. The log is cumulative within a test, so the final count
// of 1 also proves that the refused call added nothing.
TEST_F(DiagHost, LoopbackOnATrunkedAdapterNeedsItsPortsDisabled) {
    withFunction(kFcPort, [](plat::emu::Function &f) {
        f.settings.trunked = true;
        f.state = 5;
    });
    kvx_diag_loopback_result_s r{};
    EXPECT_EQ(184u, kvxl_diag_loopbackTest(fc_, 4, 8, 1, 1, &r));
    EXPECT_TRUE(sent(kLoopback).empty());
    withFunction(kFcPort, [](plat::emu::Function &f) { f.state = 8; });
    EXPECT_EQ(KVX_STATUS_OK, kvxl_diag_loopbackTest(fc_, 4, 8, 1, 1, &r));
    EXPECT_EQ(1u, sent(kLoopback).size());
}

// ---- beacon ---------------------------------------------------------------

struct BeaconCase {
    const char *name;
    bool portOn, linkOn;  // state before
    uint32_t on;
    kvx_status expected;
    // For a refused request this equals portOn, since a refusal must leave the beacon as it was.
    bool portAfter;
};

class Beacon : public DiagHost, public ::testing::WithParamInterface<BeaconCase> {};

TEST_P(Beacon, StateConflictsAreRefusedWithoutARequest) {
    const BeaconCase &c = GetParam();
    withFunction(kFcPort, [&](plat::emu::Function &f) {
        f.beacon = c.portOn;
        f.linkBeacon = c.linkOn;
    });
    EXPECT_EQ(c.expected, kvxl_diag_beacon(fc_, c.on, 30));
    // A request is logged exactly when the call succeeds, so the conflict must be found from the
    // port's state before the beacon command goes out.
    EXPECT_EQ(c.expected == 0 ? 1u : 0u, sent(KVX_CMD_DIAG_BEACON).size());
    withFunction(kFcPort, [&](plat::emu::Function &f) { EXPECT_EQ(c.portAfter, f.beacon); });
}

// The link beacon is checked first: with both beacons on, switching on answers 74 and not 72, and
// switching off answers 74 although the port beacon is on. 72 and 73 are left for asking for the
// state the port beacon already has.
INSTANTIATE_TEST_SUITE_P(States, Beacon,
                         ::testing::Values(BeaconCase{"onFromOff", false, false, 1, 0, true},
                                           BeaconCase{"onWhileOn", true, false, 1, 72, true},
                                           BeaconCase{"onWhileLinkOn", true, true, 1, 74, true},
                                           BeaconCase{"offWhileOff", false, false, 0, 73, false},
                                           BeaconCase{"offWhileLinkOn", true, true, 0, 74, true},
                                           BeaconCase{"offFromOn", true, false, 0, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DiagHost, BeaconSendsDurationAndOnlyBeaconSetRaisesTheLinkFlag) {
    ASSERT_EQ(KVX_STATUS_OK, kvxl_diag_beacon(fc_, 1, 45));
    EXPECT_EQ("on=1 link=0 duration=45", lastArgs(KVX_CMD_DIAG_BEACON));
    // beacon_set checks nothing: on again is accepted and marks the link beacon.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_diag_beacon_set(fc_, 1, 0));
    EXPECT_EQ("on=1 link=1 duration=0", lastArgs(KVX_CMD_DIAG_BEACON));
    withFunction(kFcPort, [](plat::emu::Function &f) { EXPECT_TRUE(f.linkBeacon); });
    // With the link beacon on, kvxl_diag_beacon would refuse this with 74; beacon_set goes through
    // and clears both flags.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_diag_beacon_set(fc_, 0, 0));
    withFunction(kFcPort, [](plat::emu::Function &f) {
        EXPECT_FALSE(f.beacon);
        EXPECT_FALSE(f.linkBeacon);
    });
}

// ---- the other commands: argument placement and copy rules --------------------

TEST_F(DiagHost, MemtestFwpingLedAndQueuePlaceTheirArgumentsAndCopyTheirResults) {
    kvx_diag_memtest_s m{};
    ASSERT_EQ(KVX_STATUS_OK, kvxl_diag_memtest(fc_, 7, &m));
    // The emulated driver answers with words counting up from the argument, here 7 to 14, so a
    // copy that is shifted or cut short shows.
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(7 + i, m.result[i]) << i;

    kvx_diag_fwping_s p{};
    ASSERT_EQ(KVX_STATUS_OK, kvxl_diag_fwping(fc_, 3, 0x12345678, &p));
    EXPECT_EQ(3u, p.result[0]) << "count in host order";
    EXPECT_EQ(0x12345678u, p.result[1]) << "pattern in host order";

    // The queue number must land in the word the driver reads as queue, with the word before it in
    // the log left at zero.
    kvx_diag_qtest_s q{};
    ASSERT_EQ(KVX_STATUS_OK, kvxl_diag_queuetest(fc_, 4, &q));
    EXPECT_EQ("word8=0 queue=4", lastArgs(KVX_CMD_DIAG_QUEUETEST));
    EXPECT_EQ(4u, q.queue);
}

// The LED request as four words on the wire: the driver takes the frequency
// and the bitmap from the third word and refuses what its table does not allow.
TEST_F(DiagHost, LedRequestIsDecodedByTheDriversOwnOffsets) {
    const struct {
        const char *name;
        uint32_t words[4];
        kvx_status expected;
        const char *args;
    } cases[] = {
        {"blink", {3, 1, 300u | 9u << 16, 0}, 0, "operation=3 colorOn=1 frequency=300 ledBitmap=9"},
        {"on", {1, 0, 0xFFu << 16, 0}, 0, "operation=1 colorOn=0 frequency=0 ledBitmap=255"},
        {"off", {0, 0, 1u << 16, 0}, 0, "operation=0 colorOn=0 frequency=0 ledBitmap=1"},
        {"bitmapAsWordAndFrequencyAsFourth", {3, 1, 9, 300}, 2, "operation=3 colorOn=1 frequency=9 ledBitmap=0"},
        {"thirdWordsLastByteSet", {3, 1, 300u | 1u << 24, 0}, 2, "operation=3 colorOn=1 frequency=300 ledBitmap=0"},
        {"operationTwo", {2, 1, 5, 0}, 2, "operation=2 colorOn=1 frequency=5 ledBitmap=0"},
        {"colorNotAFlag", {1, 7, 0, 0}, 2, "operation=1 colorOn=7 frequency=0 ledBitmap=0"},
        {"offWithColor", {0, 1, 0, 0}, 2, "operation=0 colorOn=1 frequency=0 ledBitmap=0"},
        {"onWithFrequency", {1, 1, 20, 0}, 2, "operation=1 colorOn=1 frequency=20 ledBitmap=0"},
    };
    // The arguments are logged even for refused requests, so each case checks the decoding as well
    // as the status. Neighbouring cases differ in their arguments, so a line left by the previous
    // case cannot satisfy the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kvx_diag_ledtest_s led;
        static_assert(sizeof led == sizeof c.words, "four words");
        memcpy(&led, c.words, sizeof led);
        EXPECT_EQ(c.expected, kvxl_diag_ledtest(fc_, &led));
        EXPECT_EQ(c.args, lastArgs(KVX_CMD_DIAG_LEDTEST));
    }
    // The loop works on raw words; this part ties the named fields to the same layout. 9 << 16 is
    // 589824, plus 300 gives 590124, the third word of the blink case on a little-endian host.
    kvx_diag_ledtest_s led{};
    led.operation = 3;
    led.colorOn = 1;
    led.frequency = 300;
    led.ledBitmap = 9;
    uint32_t words[4];
    memcpy(words, &led, sizeof words);
    EXPECT_EQ(590124u, words[2]) << "frequency in the low half, bitmap in the third byte";
    EXPECT_EQ(0u, words[3]);
}

TEST_F(DiagHost, CopiedWhateverTheStatusButNotAfterATransportFailure) {
    armFault("fail-command", KVX_CMD_DIAG_MEMTEST, 0, 90);
    kvx_diag_memtest_s m{};
    // The marker makes both outcomes visible: zero afterwards means the reply was copied despite
    // status 90, and 0xEE left in place means a transport failure copied nothing.
    memset(&m, 0xEE, sizeof m);
    EXPECT_EQ(90u, kvxl_diag_memtest(fc_, 7, &m));
    EXPECT_EQ(0u, m.result[0]) << "the payload's data is copied with a failing status";

    plat::emu::armFault(failCommand(KVX_CMD_DIAG_MEMTEST, 1, true));
    memset(&m, 0xEE, sizeof m);
    EXPECT_EQ(KVX_STATUS_EIO, kvxl_diag_memtest(fc_, 7, &m));
    EXPECT_EQ(0xEEEEEEEEu, m.result[0]);
}

TEST_F(DiagHost, UnsupportedPathsAnswer26WithoutTouchingTheDriver) {
    // The null handle shows that this call answers 26 without needing a port.
    EXPECT_EQ(26u, kvxl_diag_post(nullptr));
    kvx_diag_qtest_s q{};
    EXPECT_EQ(26u, kvxl_diag_queuetest(eth_, 4, &q));
    EXPECT_TRUE(sent(KVX_CMD_DIAG_QUEUETEST).empty());
    kvx_diag_eth_loopback_s e{};
    for (uint32_t mode : {0u, 1u, 5u, 16u})
        EXPECT_EQ(26u, kvxl_diag_eth_loopback(eth_, mode, 10, 0x55, &e)) << mode;
    EXPECT_TRUE(sent(KVX_CMD_DIAG_ETH_LOOPBACK).empty());
}

TEST_F(DiagHost, EthernetLoopbackAnswersInTheLoopbackReplyLayout) {
    struct {
        const char *name;
        bool portFails;
        uint32_t good, offset, frame;
        uint8_t verdict;
    } cases[] = {{"passes", false, 64, 0, 0, 0}, {"portFails", true, 63, 12, 7, 136}};
    // The clean case must run first, because the second one arms a fault. Its argument packs frame
    // 7 into the high 32 bits and offset 12 into the low ones, and 136 is the verdict. One bad
    // frame of 64 leaves 63 good.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.portFails)
            armFault("loopback-bad-frame", KVX_CMD_DIAG_ETH_LOOPBACK, (uint64_t(7) << 32) | 12, 136);
        kvx_diag_eth_loopback_s e;
        memset(&e, 0xEE, sizeof e);
        // A failed loopback is still a successful call; the failure is reported only in the
        // record's port_result.
        ASSERT_EQ(KVX_STATUS_OK, kvxl_diag_eth_loopback(eth_, 8, 64, 0xCAFEF00D, &e));
        EXPECT_EQ("mode=8 count=64 pattern=0xcafef00d", lastArgs(KVX_CMD_DIAG_ETH_LOOPBACK));
        EXPECT_EQ(c.good, e.good_frames_rcv);
        EXPECT_EQ(c.offset, e.bad_frame_off);
        EXPECT_EQ(c.frame, e.bad_frame_no);
        EXPECT_EQ(c.verdict, e.port_result);
    }
}

TEST_F(DiagHost, EthernetLoopbackOnTheOldOsTakesTheIntermediateDriverPath) {
    // On a 2003 host the frames loop through a temporary VLAN of the
    // intermediate driver, not through the network driver.
    plat::emu::withHost([](plat::emu::Host &h) { h.os.major = 5; });
    kvx_diag_eth_loopback_s e{};
    memset(&e, 0xEE, sizeof e);
    ASSERT_EQ(0u, kvxl_diag_eth_loopback(eth_, 4, 10, 0x55, &e));
    EXPECT_EQ(10u, e.good_frames_rcv);
    EXPECT_EQ(0u, e.bad_frame_off);
    EXPECT_EQ(0u, e.port_result);
    // The empty log proves that the good result did not come from the network driver.
    EXPECT_TRUE(sent(KVX_CMD_DIAG_ETH_LOOPBACK).empty());
    // Mode checks apply on this path as well: mode 4 was accepted above, mode 2 is refused.
    EXPECT_EQ(26u, kvxl_diag_eth_loopback(eth_, 2, 10, 0x55, &e));
}

// ---- SFP ----------------------------------------------------------------------

TEST_F(DiagHost, SfpMemoryIsCopiedWholeAndAMissingSfpFails) {
    // Since 7 is odd, i * 7 + 1 does not repeat modulo 256 within 216 bytes, so any misplaced byte
    // fails the comparison.
    std::vector<uint8_t> raw(216);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(i * 7 + 1);
    withFunction(kFcPort, [&](plat::emu::Function &f) { f.optics.raw = raw; });
    // The extra bytes act as a guard behind the area the query may write.
    uint8_t mem[KVX_DIAG_SFP_MEM_LEN + 4];
    memset(mem, 0xEE, sizeof mem);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_diag_sfp_query(fc_, mem));
    EXPECT_EQ(0, memcmp(raw.data(), mem, raw.size()));
    EXPECT_EQ(0xEE, mem[KVX_DIAG_SFP_MEM_LEN]) << "216 bytes and no more";

    withFunction(kFcPort, [](plat::emu::Function &f) { f.optics.present = false; });
    uint32_t media = 0;
    EXPECT_EQ(89u, kvxl_diag_sfp_query(fc_, mem));
    EXPECT_EQ(89u, kvxl_sfp_media(fc_, &media));
}

// The numeric code is handed back unchanged even when it has no name, 200 included; only the text
// lookup falls back to "unknown", from code 6 upwards in these samples.
TEST_F(DiagHost, SfpMediaCodesAboveTheTableReadAsUnknown) {
    struct {
        uint32_t code;
        const char *text;
    } cases[] = {{3, "sw"}, {5, "us"}, {6, "unknown"}, {200, "unknown"}};
    for (const auto &c : cases) {
        withFunction(kFcPort, [&](plat::emu::Function &f) { f.optics.media = c.code; });
        uint32_t media = 0xFFFF;
        ASSERT_EQ(KVX_STATUS_OK, kvxl_sfp_media(fc_, &media));
        EXPECT_EQ(c.code, media);
        EXPECT_STREQ(c.text, kvxl_sfp_media_text(media)) << c.code;
    }
}

} // namespace
