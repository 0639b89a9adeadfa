// FC ELS and CT pass-through against the emulated fabric.
#include "DiagHost.hpp"

namespace {

using namespace diagtest;

// Command code that the tests pass to sent() and lastArgs(). ELS and CT requests alike are logged
// under it, so an empty sent(kPt) means the library refused the call before it reached the driver.
constexpr uint32_t kPt = KVX_CMD_FC_PASSTHRU;

// Reads a big-endian field, the byte order of ELS and CT payloads: bytes 80 02 give 0x8002. The
// bytes are combined one by one, so neither host byte order nor alignment matters.
uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
// The casts come before the shifts because a uint8_t promotes to int, and a top byte of 0x80 or
// more shifted by 24 would not fit a signed 32-bit int.
uint32_t be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Shared fixture for the pass-through tests. It adds a CT request builder and a way to preset the
// beacons to what DiagHost offers.
class Fcpt : public DiagHost {
protected:
    // One CT request to the name server from the FC port.
    kvx_status nameServer(uint16_t cmd, const std::vector<uint8_t> &body, std::vector<uint8_t> &rsp) {
        // The CT header takes 16 bytes and the command's own body follows it, so offsets below 16
        // in request and answer are header fields. Fields not set here stay zero.
        std::vector<uint8_t> req(16, 0);
        req[0] = 0x01;
        req[4] = KVX_CT_GS_DIR;
        req[5] = KVX_CT_GS_DIR_NS;
        req[8] = uint8_t(cmd >> 8);
        req[9] = uint8_t(cmd);
        req.insert(req.end(), body.begin(), body.end());
        // This has to be the sending port's own address, 010200. The RLS test below shows that a
        // header with another S_ID is refused.
        const uint8_t sid[3] = {0x01, 0x02, 0x00};
        kvx_fc_frame_hdr_s hdr;
        kvxl_fc_hdr_init(&hdr, KVX_FC_RCTL_CT_REQ, kvx_fc_dir_server, sid, KVX_FC_TYPE_CT);
        // len goes in as the room, 512 bytes, and comes back as the length of the answer. Trimming
        // rsp to it after the call lets callers check the answer's length through rsp.size().
        rsp.assign(512, 0);
        uint32_t len = uint32_t(rsp.size());
        // The remote port name is 0 because the destination is the directory server, which is
        // addressed by the D_ID in the header and not by a port name. The ELS calls in this file
        // pass wwn(kTarget) and 21 in these places.
        kvx_status st = kvxl_fc_passthru(fc_, 0, wwn(kFcPort), 0, KVX_FCPT_WORD1_CT, 0, 8, &hdr, req.data(),
                                         uint32_t(req.size()), rsp.data(), &len);
        rsp.resize(len);
        return st;
    }
    // Writes both beacon flags straight into the emulated function. No pass-through is logged for
    // it, so a later count of sent(kPt) covers just the call under test.
    void setBeacon(bool port, bool link) {
        withFunction(kFcPort, [&](plat::emu::Function &f) {
            f.beacon = port;
            f.linkBeacon = link;
        });
    }
};

// ---- pass-through bounds -----------------------------------------------------

TEST_F(Fcpt, RequestsAbove4096BytesAreRefusedAndAnswersNeverPassTheRoom) {
    // One byte over the limit of 4096, so the refusal comes from the size alone. The header built
    // below is well formed and serves again for the echo.
    std::vector<uint8_t> big(4097, 0x10);
    kvx_fc_frame_hdr_s hdr;
    const uint8_t did[3] = {0x01, 0x04, 0x00}, sid[3] = {0x01, 0x02, 0x00};
    kvxl_fc_hdr_init(&hdr, KVX_FC_RCTL_ELS_REQ, did, sid, KVX_FC_TYPE_ELS);
    uint8_t rsp[64];
    uint32_t len = sizeof rsp;
    EXPECT_EQ(KVX_STATUS_EINVAL, kvxl_fc_passthru(fc_, 0, wwn(kFcPort), wwn(kTarget), 21, 0, 8, &hdr, big.data(),
                                                  4097, rsp, &len));
    // EINVAL has to come from a check ahead of the driver call, so nothing may have been logged.
    EXPECT_TRUE(sent(kPt).empty());

    // A driver that claims more than the room it was given: only the room is
    // copied and reported.
    armFault("fabric-overlong", KVX_ELS_ECHO, 5000);
    std::vector<uint8_t> echo(40, 0xA5);
    echo[0] = KVX_ELS_ECHO;
    echo[1] = echo[2] = echo[3] = 0;
    // Room for 24 bytes plus 8 guard bytes. The fault claims 5000 bytes and the echo itself has
    // 40, so a copy that trusted either length would run over the 0xEE guard.
    uint8_t guarded[24 + 8];
    memset(guarded, 0xEE, sizeof guarded);
    // len is both input and output, so it has to be set to the room again before each call.
    len = 24;
    EXPECT_EQ(KVX_STATUS_OK, kvxl_fc_passthru(fc_, 0, wwn(kFcPort), wwn(kTarget), 21, 0, 8, &hdr, echo.data(),
                                              uint32_t(echo.size()), guarded, &len));
    EXPECT_EQ(24u, len);
    EXPECT_EQ(KVX_ELS_LS_ACC, guarded[0]);
    for (size_t i = 24; i < sizeof guarded; ++i)
        EXPECT_EQ(0xEE, guarded[i]) << i;
}

TEST_F(Fcpt, PassthruLayoutReachesTheFabricAndARemotePortAnswersRls) {
    // 36 request bytes against 28 bytes of answer room: the two different numbers let the log
    // check below tell request length and room apart.
    std::vector<uint8_t> rls(36, 0);
    rls[0] = KVX_ELS_RLS;
    kvx_fc_frame_hdr_s hdr;
    const uint8_t did[3] = {0x01, 0x04, 0x00}, sid[3] = {0x01, 0x02, 0x00};
    kvxl_fc_hdr_init(&hdr, KVX_FC_RCTL_ELS_REQ, did, sid, KVX_FC_TYPE_ELS);
    uint8_t rsp[28];
    uint32_t len = sizeof rsp;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fc_passthru(fc_, 0, wwn(kFcPort), wwn(kTarget), 21, 0, 8, &hdr, rls.data(),
                                              uint32_t(rls.size()), rsp, &len));
    // Fatal on a mismatch, since the loop below reads up to byte 27: one accept word plus six
    // counters of 4 bytes.
    ASSERT_EQ(28u, len);
    EXPECT_EQ(KVX_ELS_LS_ACC, rsp[0]);
    // The last value is above 2147483647, so a counter handled as a signed 32-bit number would
    // show up here.
    const uint32_t expected[6] = {1, 2, 3, 4, 5, 4000000000u};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], be32(rsp + 4 + 4 * i)) << i;
    // Shows that the three address bytes arrive in the order they were given, and that the
    // incoming value of len is what the driver sees as room.
    EXPECT_NE(std::string::npos, lastArgs(kPt).find("ELS d_id=010400 s_id=010200 len=36 room=28"));

    // A header whose S_ID is not the sender's address is a bad frame.
    const uint8_t wrongSid[3] = {0x00, 0x02, 0x01};
    kvxl_fc_hdr_init(&hdr, KVX_FC_RCTL_ELS_REQ, did, wrongSid, KVX_FC_TYPE_ELS);
    // The first call left the answer length in len. It is set back to the room, so that the 0
    // expected below must come from the failing call.
    len = sizeof rsp;
    EXPECT_EQ(48u, kvxl_fc_passthru(fc_, 0, wwn(kFcPort), wwn(kTarget), 21, 0, 8, &hdr, rls.data(), 36, rsp, &len));
    EXPECT_EQ(0u, len);
}

// ---- name server ------------------------------------------------------------

TEST_F(Fcpt, NameServerAnswersFromTheFunctionsRemotePorts) {
    std::vector<uint8_t> rsp;
    // The body is a zero byte followed by the 24-bit port id, here 010400, the same address the
    // ELS tests use for the target.
    ASSERT_EQ(KVX_STATUS_OK, nameServer(KVX_CT_GSPN_ID, {0x00, 0x01, 0x04, 0x00}, rsp));
    // Byte 16 is the first one after the CT header and holds the length of the name, so at least
    // 17 bytes must be there before it is read.
    ASSERT_GE(rsp.size(), 17u);
    EXPECT_EQ(KVX_CT_FS_ACC, be16(rsp.data() + 8));
    ASSERT_EQ(20u, rsp[16]);
    // The name is counted and not terminated: its 20 characters occupy bytes 17 to 36, hence the
    // end iterator at 37.
    EXPECT_EQ("Halden ArrayOne 4100", std::string(rsp.begin() + 17, rsp.begin() + 37));

    // An id nobody registered: FS_RJT with its explanation.
    ASSERT_EQ(KVX_STATUS_OK, nameServer(KVX_CT_GSPN_ID, {0x00, 0x01, 0x09, 0x00}, rsp));
    // A reject is the bare 16-byte header, with the reason code in byte 13 and the explanation in
    // byte 14.
    ASSERT_EQ(16u, rsp.size());
    EXPECT_EQ(KVX_CT_FS_RJT, be16(rsp.data() + 8));
    char text[KVX_RJT_TEXT_LEN];
    kvxl_ct_rjt_reason_text(rsp[13], text);
    EXPECT_STREQ("Unable to perform command request", text);
    kvxl_ct_rjt_expl_text(rsp[14], text);
    EXPECT_STREQ("Port Identifier not registered", text);

    // Port name by id, and id by port name.
    ASSERT_EQ(KVX_STATUS_OK, nameServer(0x0112, {0x00, 0x01, 0x05, 0x00}, rsp));
    // 16 header bytes plus an 8-byte port name.
    ASSERT_EQ(24u, rsp.size());
    uint64_t pwwn;
    // Copied without a byte swap: wwn() yields a value whose bytes in memory are already in wire
    // order. The request below copies the target's name the same way.
    memcpy(&pwwn, rsp.data() + 16, 8);
    EXPECT_EQ(wwn(kTape), pwwn);
    std::vector<uint8_t> name(8);
    const uint64_t target = wwn(kTarget);
    memcpy(name.data(), &target, 8);
    ASSERT_EQ(KVX_STATUS_OK, nameServer(0x0121, name, rsp));
    ASSERT_EQ(20u, rsp.size());
    // The id answer is one word after the header, a zero byte and then the 24-bit id, so a
    // big-endian read gives 0x010400 directly.
    EXPECT_EQ(0x010400u, be32(rsp.data() + 16));

    // The value packs the reason in the high byte and the explanation in the low one, so 0x0B00
    // must appear as 0x0B in byte 13. The lookup is the one that succeeded at the start of the
    // test, so the reject can come from the fault alone.
    armFault("ct-reject", KVX_CT_GSPN_ID, 0x0B00);
    ASSERT_EQ(KVX_STATUS_OK, nameServer(KVX_CT_GSPN_ID, {0x00, 0x01, 0x04, 0x00}, rsp));
    EXPECT_EQ(KVX_CT_FS_RJT, be16(rsp.data() + 8));
    EXPECT_EQ(0x0B, rsp[13]);
}

// ---- end-to-end link beacon ---------------------------------------------------

struct LinkCase {
    const char *name;
    bool portOn, linkOn;
    // Requested state, 1 to turn the link beacon on and 0 to turn it off.
    uint32_t on;
    const char *fault;  // armed for the beacon ELS, "" for none
    uint64_t value;     // reason << 8 | explanation
    kvx_status expected;
    bool sent;          // the ELS reached the fabric
    // Flags read back after the call. A refused or failed request must leave them as they were.
    bool portAfter, linkAfter;
};

// Joins the Fcpt helpers with the table rows, so each row runs on a fixture of its own.
class LinkBeacon : public Fcpt, public ::testing::WithParamInterface<LinkCase> {};

// Presets the beacon flags, arms the row's fault if it has one, makes a single call, then compares
// status, number of frames and resulting flags. The presets must come first because the library
// decides from them whether to send at all.
TEST_P(LinkBeacon, StatesRejectsAndAnswers) {
    const LinkCase &c = GetParam();
    setBeacon(c.portOn, c.linkOn);
    if (*c.fault)
        armFault(c.fault, KVX_ELS_LINK_BEACON, c.value);
    uint8_t rsp[32];
    uint32_t len = sizeof rsp;
    EXPECT_EQ(c.expected, kvxl_diag_link_beacon(fc_, c.on, KVX_LINK_BEACON_PARAM, rsp, &len));
    // Tells local refusals from fabric failures: statuses 72, 74 and 75 come without a frame,
    // while rejects and missing answers need exactly one.
    EXPECT_EQ(c.sent ? 1u : 0u, sent(kPt).size());
    // The flags are read from the emulated function itself, so the check does not depend on what
    // the library reported.
    withFunction(kFcPort, [&](plat::emu::Function &f) {
        EXPECT_EQ(c.portAfter, f.beacon);
        EXPECT_EQ(c.linkAfter, f.linkBeacon);
    });
}

// With both beacons on, a request to turn on gives 74 and not 72, so the link beacon state wins
// over the port beacon. Reject 0x0919 is reason 9 with explanation 0x19 and gives 205, while
// 0x0900 has the same reason but gives the general 20, so both bytes count. Status 206 is reached
// by reason 0x0B, or by explanation 0x2C as in 0x032C.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkBeacon,
    ::testing::Values(LinkCase{"onAccepted", false, false, 1, "", 0, 0, true, true, true},
                      LinkCase{"offAccepted", true, true, 0, "", 0, 0, true, false, false},
                      LinkCase{"offWhileLinkOff", true, false, 0, "", 0, 75, false, true, false},
                      LinkCase{"onWhilePortBeaconOn", true, false, 1, "", 0, 72, false, true, false},
                      LinkCase{"onWhileLinkOn", true, true, 1, "", 0, 74, false, true, true},
                      LinkCase{"elsewhereOnTheSwitch", false, false, 1, "els-reject", 0x0919, 205, true, false, false},
                      LinkCase{"notSupportedReason", false, false, 1, "els-reject", 0x0B00, 206, true, false, false},
                      LinkCase{"notSupportedExplanation", false, false, 1, "els-reject", 0x032C, 206, true, false,
                               false},
                      LinkCase{"otherReject", false, false, 1, "els-reject", 0x0300, 20, true, false, false},
                      LinkCase{"reason9OtherExplanation", false, false, 1, "els-reject", 0x0900, 20, true, false,
                               false},
                      LinkCase{"noAnswer", false, false, 1, "fabric-empty", 0, 1, true, false, false},
                      LinkCase{"neitherAcceptNorReject", false, false, 1, "fabric-garbled", 0, 6, true, false,
                               false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Fcpt, LinkBeaconNeedsRoomAndAnAddress) {
    uint8_t rsp[12];
    // One byte less than the 12 that pass the room check in the second call.
    uint32_t len = 11;
    EXPECT_EQ(KVX_STATUS_EINVAL, kvxl_diag_link_beacon(fc_, 1, KVX_LINK_BEACON_PARAM, rsp, &len));
    // A port id of 0 stands for a port without an address. The room is now sufficient, so 34 can
    // come from the address check only.
    withFunction(kFcPort, [](plat::emu::Function &f) { f.portId = 0; });
    len = sizeof rsp;
    EXPECT_EQ(34u, kvxl_diag_link_beacon(fc_, 1, KVX_LINK_BEACON_PARAM, rsp, &len));
    EXPECT_TRUE(sent(kPt).empty());
}

// ---- fabric diagnostics ---------------------------------------------------------

using Diag = kvx_status (*)(kvxl_s *, uint16_t, uint64_t, uint64_t, uint8_t *, uint32_t *);

// One row for the fabric diagnostics. Ping and traceroute share the signature Diag, so one test
// body serves both.
struct FabricCase {
    const char *name;
    Diag fn;
    const char *remote;
    const char *fault;
    // For ct-reject, the reason in the high byte and the explanation in the low one, as in
    // LinkCase.
    uint64_t value;
    kvx_status expected;
};

class FabricDiag : public Fcpt, public ::testing::WithParamInterface<FabricCase> {};

// Unlike the link beacon, each row here must put one request on the fabric, even for a port nobody
// knows: the verdict comes from the answer and not from a local lookup. Any CT reject becomes 29
// whatever its reason, as rows 0x0900 and 0x0300 show, and an accept without the tag becomes 6.
TEST_P(FabricDiag, AcceptsNeedTheVendorTagAndRejectsAreFabricRejects) {
    const FabricCase &c = GetParam();
    // The code is 0 rather than a certain CT command. The rows show the fault acting on ping and
    // traceroute alike.
    if (*c.fault)
        armFault(c.fault, 0, c.value);
    uint8_t rsp[256];
    uint32_t len = sizeof rsp;
    EXPECT_EQ(c.expected, c.fn(fc_, 0, wwn(kFcPort), wwn(c.remote), rsp, &len));
    ASSERT_EQ(1u, sent(kPt).size());
    // FFFFFA is the well-known address of the fabric's management server, not the directory server
    // that nameServer() talks to.
    EXPECT_NE(std::string::npos, lastArgs(kPt).find("CT d_id=FFFFFA s_id=010200"));
    // An empty answer also counts as OK, as pingNoAnswer expects, and then there is no header to
    // look at. The same silence makes the link beacon return 1.
    if (c.expected == KVX_STATUS_OK && len) {
        EXPECT_EQ(KVX_CT_FS_ACC, be16(rsp + 8));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FabricDiag,
    ::testing::Values(FabricCase{"pingAccepted", kvxl_fcdiag_fcping, kTarget, "", 0, 0},
                      FabricCase{"pingRejected", kvxl_fcdiag_fcping, kTarget, "ct-reject", 0x0900, 29},
                      FabricCase{"pingUnknownPort", kvxl_fcdiag_fcping, kStranger, "", 0, 29},
                      FabricCase{"pingWithoutTag", kvxl_fcdiag_fcping, kTarget, "fabric-garbled", 0, 6},
                      FabricCase{"pingNoAnswer", kvxl_fcdiag_fcping, kTarget, "fabric-empty", 0, 0},
                      FabricCase{"traceAccepted", kvxl_fcdiag_fctraceroute, kTape, "", 0, 0},
                      FabricCase{"traceRejected", kvxl_fcdiag_fctraceroute, kTape, "ct-reject", 0x0300, 29},
                      FabricCase{"traceWithoutTag", kvxl_fcdiag_fctraceroute, kTape, "fabric-garbled", 0, 6}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Fcpt, TraceRouteAnswerCarriesReasonAndHops) {
    uint8_t rsp[256];
    uint32_t len = sizeof rsp;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_fcdiag_fctraceroute(fc_, 0, wwn(kFcPort), wwn(kTarget), rsp, &len));
    // The words at offsets 16 and 24 are read below, so a shorter answer must end the test here.
    ASSERT_GE(len, 36u);
    char text[KVX_RJT_TEXT_LEN];
    // The reason is a big-endian word on the wire, but the text function takes one byte, hence the
    // narrowing.
    kvxl_fctrace_reason_text(uint8_t(be32(rsp + 16)), text);
    EXPECT_STREQ("Command Completed Successfully", text);
    EXPECT_EQ(1u, be32(rsp + 24));
}

TEST_F(Fcpt, DiagnosticsFromAVirtualPortUseItsAddress) {
    uint8_t rsp[64];
    uint32_t len = sizeof rsp;
    EXPECT_EQ(KVX_STATUS_OK, kvxl_fcdiag_fcping(fc_, 0, wwn(kVport), wwn(kTarget), rsp, &len));
    // The handle is the same as for the physical port. The local port name alone picks the source
    // address, 010203 instead of 010200.
    EXPECT_NE(std::string::npos, lastArgs(kPt).find("s_id=010203"));
}

// ---- ELS echo ---------------------------------------------------------------

struct EchoCase {
    // Serves as request length and answer room at once, because kvxl_fcdiag_fcecho() takes a
    // single len for both.
    uint32_t length;
    kvx_status expected;
};

class Echo : public Fcpt, public ::testing::WithParamInterface<EchoCase> {};

// The buffer is larger than the longest accepted echo, 128, so the byte after the answer exists
// and can act as a guard.
TEST_P(Echo, LengthBoundsAndPayload) {
    const EchoCase &c = GetParam();
    uint8_t rsp[200];
    memset(rsp, 0xEE, sizeof rsp);
    uint32_t len = c.length;
    EXPECT_EQ(c.expected, kvxl_fcdiag_fcecho(fc_, 0, wwn(kFcPort), wwn(kTarget), rsp, &len));
    // Refused lengths must not reach the driver. There is no answer to inspect, so the row ends
    // here.
    if (c.expected != KVX_STATUS_OK) {
        EXPECT_TRUE(sent(kPt).empty());
        return;
    }
    EXPECT_NE(std::string::npos,
              lastArgs(kPt).find("ELS d_id=010400 s_id=010200 len=" + std::to_string(c.length) +
                                 " room=" + std::to_string(c.length)));
    ASSERT_EQ(c.length, len);
    EXPECT_EQ(KVX_ELS_LS_ACC, rsp[0]);
    // The first word is the accept code and not echoed data, so the comparison starts at byte 4.
    // With length 4 the loop has nothing to check.
    for (uint32_t i = 4; i < c.length; ++i)
        ASSERT_EQ(0xA5, rsp[i]) << i;
    EXPECT_EQ(0xEE, rsp[c.length]);
}

// The rows sit on both edges of the range: 3 and 129 fail while 4 and 128 pass. Length 5 shows
// that it need not be a multiple of four.
INSTANTIATE_TEST_SUITE_P(Lengths, Echo,
                         ::testing::Values(EchoCase{3, 2}, EchoCase{129, 2}, EchoCase{0, 2}, EchoCase{4, 0},
                                           EchoCase{5, 0}, EchoCase{128, 0}),
                         [](const auto &info) { return "len" + std::to_string(info.param.length); });

TEST_F(Fcpt, EchoNeedsBothPortsOnlineAndReportsRejects) {
    uint8_t rsp[16];
    uint32_t len = 16;
    // An offline remote port is detected before anything is sent, so the log stays empty.
    EXPECT_EQ(35u, kvxl_fcdiag_fcecho(fc_, 0, wwn(kFcPort), wwn(kOffline), rsp, &len));
    EXPECT_TRUE(sent(kPt).empty());

    armFault("els-reject", KVX_ELS_ECHO, 0x0B00);
    len = 16;
    // The reject is kept in rsp although the call fails, so the caller can look up why. Reason
    // 0x0B from the fault sits in byte 5 and is code 11 in the text table.
    EXPECT_EQ(KVX_STATUS_FCPT_LS_RJT, kvxl_fcdiag_fcecho(fc_, 0, wwn(kFcPort), wwn(kTarget), rsp, &len));
    char text[KVX_RJT_TEXT_LEN];
    kvxl_els_rjt_reason_text(rsp[5], text);
    EXPECT_STREQ("Command not supported", text);

    armFault("fabric-empty", KVX_ELS_ECHO);
    len = 16;
    EXPECT_EQ(KVX_STATUS_OK, kvxl_fcdiag_fcecho(fc_, 0, wwn(kFcPort), wwn(kTarget), rsp, &len));
    // No answer is not an error for the echo. A caller sees it from len alone, which drops from 16
    // to 0.
    EXPECT_EQ(0u, len);

    // Done last, since the port has no address from here on and any echo sent afterwards would
    // stop at 34.
    withFunction(kFcPort, [](plat::emu::Function &f) { f.portId = 0; });
    len = 16;
    EXPECT_EQ(34u, kvxl_fcdiag_fcecho(fc_, 0, wwn(kFcPort), wwn(kTarget), rsp, &len));
}

// ---- reject texts ---------------------------------------------------------------

using TextFn = void (*)(uint8_t, char *);

// fn just labels a failing row, since a function pointer prints nothing useful.
struct TextCase {
    const char *fn;
    TextFn f;
    uint8_t code;
    const char *text;
};

// Plain TEST without the fixture: the functions map a code to a text and need no emulated host.
TEST(RejectTexts, ExactTextsAndFallbacks) {
    // Rows pair known codes with neighbours that fall through. The fallbacks differ: the ELS texts
    // print the code in decimal, the trace text in hex, and the CT texts print none. In the trace
    // table 239 is still unknown while 240 starts the vendor range.
    const TextCase cases[] = {
        {"els reason", kvxl_els_rjt_reason_text, 1, "Invalid ELS command code"},
        {"els reason", kvxl_els_rjt_reason_text, 11, "Command not supported"},
        {"els reason", kvxl_els_rjt_reason_text, 2, "Unknown reason code (2)"},
        {"els reason", kvxl_els_rjt_reason_text, 255, "Unknown reason code (255)"},
        {"els expl", kvxl_els_rjt_expl_text, 0, "No additional Info"},
        {"els expl", kvxl_els_rjt_expl_text, 19, "Associator header requrired"},
        {"els expl", kvxl_els_rjt_expl_text, 23, "Invalid OXID/RXID combination"},
        {"els expl", kvxl_els_rjt_expl_text, 45, "Invalid payload length"},
        {"els expl", kvxl_els_rjt_expl_text, 2, "Unknown reason expl (2)"},
        {"els expl", kvxl_els_rjt_expl_text, 46, "Unknown reason expl (46)"},
        {"trace", kvxl_fctrace_reason_text, 0, "Command Completed Successfully"},
        {"trace", kvxl_fctrace_reason_text, 10, "Fabric Build in progress"},
        {"trace", kvxl_fctrace_reason_text, 11, "Unknown Reason Code : 0xb"},
        {"trace", kvxl_fctrace_reason_text, 239, "Unknown Reason Code : 0xef"},
        {"trace", kvxl_fctrace_reason_text, 240, "Vendor Specific Error : 0xf0"},
        {"trace", kvxl_fctrace_reason_text, 255, "Vendor Specific Error : 0xff"},
        {"ct reason", kvxl_ct_rjt_reason_text, 1, "Invalid command code"},
        {"ct reason", kvxl_ct_rjt_reason_text, 4, "Invalid CT_IU Size"},
        {"ct reason", kvxl_ct_rjt_reason_text, 14, "Session Could not be Established"},
        {"ct reason", kvxl_ct_rjt_reason_text, 255, "Vendor Specific"},
        {"ct reason", kvxl_ct_rjt_reason_text, 6, "Unknown Reason Code"},
        {"ct expl", kvxl_ct_rjt_expl_text, 0, "No additional explanation"},
        {"ct expl", kvxl_ct_rjt_expl_text, 14, "Obsolete"},
        {"ct expl", kvxl_ct_rjt_expl_text, 22, "No device attached"},
        {"ct expl", kvxl_ct_rjt_expl_text, 23, "Unknown Explanation"},
        {"ct expl", kvxl_ct_rjt_expl_text, 128, "Unknown Explanation"},
    };
    for (const TextCase &c : cases) {
        char buf[KVX_RJT_TEXT_LEN];
        // Filling the buffer with x leaves no terminator in it, so the comparison also proves that
        // the function writes its own.
        memset(buf, 'x', sizeof buf);
        c.f(c.code, buf);
        // The cast makes the code print as a number, because a uint8_t would be streamed as a
        // character.
        EXPECT_STREQ(c.text, buf) << c.fn << " " << int(c.code);
    }
    for (TextFn f : {kvxl_els_rjt_reason_text, kvxl_els_rjt_expl_text, kvxl_fctrace_reason_text,
                     kvxl_ct_rjt_reason_text, kvxl_ct_rjt_expl_text})
        f(1, nullptr); // a null buffer is ignored
}

} // namespace
