// The emulated drivers as a client sees them through plat_dev_open and
// plat_dev_ioctl: request decoding, strict lengths, faults, the command log.
#include <json/json.h>
#include <sstream>

#include "CommandLog.hpp"
#include "EmuTestSupport.hpp"

using namespace emutest;
namespace emu = plat::emu;

namespace {

constexpr uint32_t kInterfaceCheck = 0x0C7E0101;

class EmuDriverTest : public EmuTest {
protected:
    // Interface check through a storage port: status, version (0 when the
    // request failed, with the error in *err).
    std::pair<uint32_t, uint16_t> storageCheck(const char *device, uint32_t *err = nullptr) {
        Device d(device);
        EXPECT_TRUE(d.ok()) << device << " error " << plat_get_last_error();
        // The payload follows a 32-byte header, so the answer's status is at 32 and the version at
        // 36. The header and the 8 payload bytes make the 40 seen as inLen in the log test.
        auto buf = srbRequest(kInterfaceCheck, 8, 8);
        uint32_t rc = d.send(PLAT_IOCTL_SCSI_MINIPORT, buf);
        if (err)
            *err = rc;
        // A failed request has no answer to read, so 0xFFFFFFFF is returned as the status, which a
        // test expecting 0 cannot take for success.
        if (rc)
            return {0xFFFFFFFF, 0};
        return {getU32(buf, 32), getU16(buf, 36)};
    }
    // The same check over the network device, where the buffer is the bare payload without a
    // header, so status and version sit at 0 and 4.
    std::pair<uint32_t, uint16_t> netCheck(uint32_t *err = nullptr) {
        Device d("\\\\.\\KVND");
        EXPECT_TRUE(d.ok());
        std::vector<uint8_t> buf(8);
        uint32_t rc = d.send(netIoctl(kInterfaceCheck), buf);
        if (err)
            *err = rc;
        if (rc)
            return {0xFFFFFFFF, 0};
        return {getU32(buf, 0), getU16(buf, 4)};
    }
    std::vector<Json::Value> logLines() { return kvxtest::CommandLog(root().path()).all(); }
};

TEST_F(EmuDriverTest, InterfaceCheckAnswersTheConfiguredVersionOnEveryDriver) {
    EXPECT_EQ(netCheck(), std::make_pair(0u, uint16_t(0x1026)));
    for (const char *dev : {"\\\\.\\Scsi2:", "\\\\.\\Scsi3:", "\\\\.\\Scsi4:", "\\\\.\\Scsi5:"})
        EXPECT_EQ(storageCheck(dev), std::make_pair(0u, uint16_t(0x1026))) << dev;

    emu::Fault f;
    f.kind = "interface-version";
    f.driver = "kvxdfcoe";
    f.value = 0x1025;
    emu::armFault(f);
    // The fault names kvxdfcoe, the driver behind Scsi4, so the version changes there while the
    // other drivers checked below keep 0x1026.
    EXPECT_EQ(storageCheck("\\\\.\\Scsi4:").second, 0x1025);
    EXPECT_EQ(storageCheck("\\\\.\\Scsi2:").second, 0x1026) << "the FC driver keeps its version";
    EXPECT_EQ(netCheck().second, 0x1026);
}

TEST_F(EmuDriverTest, UnknownCommandAnswersNotSupported) {
    Device d("\\\\.\\Scsi2:");
    auto buf = srbRequest(0x0C7E7F01, 16, 16);
    // An unknown command is not a transport failure: send returns 0, and the refusal, 26, is in
    // the status word of the answer.
    ASSERT_EQ(d.send(PLAT_IOCTL_SCSI_MINIPORT, buf), 0u);
    EXPECT_EQ(getU32(buf, 32), 26u);

    Device net("\\\\.\\KVND");
    std::vector<uint8_t> nbuf(16);
    ASSERT_EQ(net.send(netIoctl(0x0C7E7F01), nbuf), 0u);
    EXPECT_EQ(getU32(nbuf, 0), 26u);
}

TEST_F(EmuDriverTest, InterfaceCheckIsDriverWide) {
    // Answered without any Ethernet function present.
    emu::withHost([](emu::Host &h) { h.adapters.clear(); });
    EXPECT_EQ(netCheck().first, 0u);
}

// One deviation from a correct interface check, whose payload and request size are both 8. Network
// rows use payloadLen as the size of the whole buffer; requestSize and corruptHeaderField matter
// for storage rows only.
struct LengthCase {
    const char *name;
    bool network;
    uint32_t payloadLen; // P (storage) or E (network)
    uint32_t requestSize;
    int corruptHeaderField; // -1 none, else offset of a u32 to spoil
    const char *logged;
};

// EmuDriverTest is already a fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class LengthTest : public EmuDriverTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LengthTest, WrongLengthFailsTheRequestAndIsLogged) {
    const LengthCase &c = GetParam();
    emu::start();
    emu::setCommandLog(true);
    uint32_t rc = 0;
    if (c.network) {
        Device d("\\\\.\\KVND");
        std::vector<uint8_t> buf(c.payloadLen);
        rc = d.send(netIoctl(kInterfaceCheck), buf);
    } else {
        Device d("\\\\.\\Scsi2:");
        auto buf = srbRequest(kInterfaceCheck, c.payloadLen, c.requestSize);
        // Adds 4 to one header field after the request was built with matching sizes, so the
        // header alone is wrong.
        if (c.corruptHeaderField >= 0)
            putU32(buf, c.corruptHeaderField, getU32(buf, c.corruptHeaderField) + 4);
        rc = d.send(PLAT_IOCTL_SCSI_MINIPORT, buf);
    }
    EXPECT_EQ(rc, (uint32_t)PLAT_ERROR_INVALID_PARAMETER) << c.name;
    // A refused request is logged too, with the kind of mismatch as its result.
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0]["result"].asString(), c.logged) << c.name;
    EXPECT_EQ(lines[0]["code"].asString(), "0x0C7E0101") << c.name;
}

const LengthCase kLengthCases[] = {
    {"payload too long", false, 12, 8, -1, "length-mismatch"},
    {"payload too short", false, 4, 8, -1, "length-mismatch"},
    {"request size word", false, 8, 12, -1, "length-mismatch"},
    {"header Length", false, 8, 8, 24, "header-mismatch"},
    {"header HeaderLength", false, 8, 8, 0, "header-mismatch"},
    {"ethernet length", true, 12, 0, -1, "length-mismatch"},
};

INSTANTIATE_TEST_SUITE_P(Table, LengthTest, ::testing::ValuesIn(kLengthCases),
                         [](const ::testing::TestParamInfo<LengthCase> &i) {
                             // Test names may hold only letters, digits and underscores, so
                             // "header Length" becomes header_Length. The cast matters because
                             // isalnum is undefined for negative char values.
                             std::string n = i.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST_F(EmuDriverTest, DeniedOpenFailsWithAccessDeniedForItsCount) {
    emu::Fault f;
    f.kind = "deny-open";
    f.device = "\\\\.\\scsi3:"; // names match without regard to case
    f.count = 2;
    emu::armFault(f);
    // These two opens use up the count of 2, so they have to come before the last open of Scsi3,
    // which must succeed.
    for (int i = 0; i < 2; ++i) {
        Device d("\\\\.\\Scsi3:");
        EXPECT_FALSE(d.ok());
        EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_ACCESS_DENIED);
    }
    EXPECT_TRUE(Device("\\\\.\\Scsi2:").ok()) << "other ports are not denied";
    EXPECT_TRUE(Device("\\\\.\\Scsi3:").ok()) << "the fault is used up";
}

TEST_F(EmuDriverTest, FailNextRequestsWithAStatusThenAnswerNormally) {
    emu::Fault f;
    f.kind = "fail-command";
    f.code = kInterfaceCheck;
    f.count = 2;
    f.status = 56;
    emu::armFault(f);
    // The count of 2 is shared between devices because the fault names none: the storage check
    // takes the first failure, the network check the second, and the third request is answered
    // normally.
    EXPECT_EQ(storageCheck("\\\\.\\Scsi2:").first, 56u);
    EXPECT_EQ(netCheck().first, 56u) << "not bound to one device";
    EXPECT_EQ(storageCheck("\\\\.\\Scsi2:"), std::make_pair(0u, uint16_t(0x1026)));
}

TEST_F(EmuDriverTest, FailAtTransportLevelOnlyOnTheNamedDevice) {
    emu::Fault f;
    f.kind = "fail-command";
    f.code = kInterfaceCheck;
    f.device = "\\\\.\\Scsi5:";
    f.transport = true;
    emu::armFault(f);
    uint32_t err = 0;
    // With no count set, the fault lasts for one request. This check on Scsi4 does not use it up,
    // since the fault names Scsi5. The error then arrives as the return value of send, not as a
    // status in the answer.
    storageCheck("\\\\.\\Scsi4:", &err);
    EXPECT_EQ(err, 0u);
    storageCheck("\\\\.\\Scsi5:", &err);
    EXPECT_EQ(err, (uint32_t)PLAT_ERROR_GEN_FAILURE);
    storageCheck("\\\\.\\Scsi5:", &err);
    EXPECT_EQ(err, 0u);
}

TEST_F(EmuDriverTest, CommandLogHasOneLinePerRequestInOrder) {
    setenv("KVX_EMU_LOG", "1", 1);
    storageCheck("\\\\.\\Scsi4:");
    netCheck();
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["device"].asString(), "\\\\.\\Scsi4:");
    EXPECT_EQ(lines[0]["driver"].asString(), "kvxdfcoe");
    EXPECT_EQ(lines[0]["code"].asString(), "0x0C7E0101");
    EXPECT_EQ(lines[0]["inLen"].asUInt(), 40u);
    EXPECT_EQ(lines[0]["R"].asUInt(), 8u);
    EXPECT_EQ(lines[0]["status"].asUInt(), 0u);
    EXPECT_EQ(lines[0]["result"].asString(), "ok");
    EXPECT_EQ(lines[0]["args"].asString(), "version=0x1026");
    EXPECT_EQ(lines[1]["device"].asString(), "\\\\.\\KVND");
    EXPECT_EQ(lines[1]["ioctl"].asString(), "0x0C7E0404");
    EXPECT_EQ(lines[1]["instance"].asUInt(), 0u);
    EXPECT_FALSE(lines[1].isMember("R"));
    // Not strictly less, since two requests in quick succession may carry the same time.
    EXPECT_LE(lines[0]["t"].asUInt64(), lines[1]["t"].asUInt64());
}

TEST_F(EmuDriverTest, NoLogWithoutTheSwitch) {
    storageCheck("\\\\.\\Scsi2:");
    EXPECT_TRUE(logLines().empty());
}

TEST_F(EmuDriverTest, IntermediateDriverDeviceExistsOnlyWhileLoaded) {
    EXPECT_TRUE(Device("\\\\.\\kvid").ok());
    // Opened before the removal, so that an old handle is tested as well as a new open.
    Device held("\\\\.\\kvid");
    emu::setIntermediateDriverLoaded(false);
    Device gone("\\\\.\\kvid");
    EXPECT_FALSE(gone.ok());
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_FILE_NOT_FOUND);
    std::vector<uint8_t> buf(88);
    EXPECT_NE(held.send(0x80800438, buf), 0u) << "a handle of the removed device is dead";
    emu::setIntermediateDriverLoaded(true);
    EXPECT_TRUE(Device("\\\\.\\kvid").ok());
}

} // namespace
