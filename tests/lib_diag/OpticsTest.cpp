// The optics decoders on fixed module images, and the two exports on the
// emulated ports (missing module, unsupported module, media codes).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AgtLibDiag.h"
#include "DiagJobs.hpp"
#include "HbaDiagExports.h"
#include "kvxl.h"

namespace diagtest {
namespace {

// A module image: identification page, then the diagnostics page at 96.
struct Image {
    // The 216 bytes hold the 96 byte identification page and 120 bytes of diagnostics, so diag()
    // offsets run from 0 to 119.
    std::vector<uint8_t> b = std::vector<uint8_t>(216, 0);
    Image &id(size_t n, uint8_t v) {
        b[n] = v;
        return *this;
    }
    Image &diag(size_t n, uint8_t v) {
        b[96 + n] = v;
        return *this;
    }
    // Values go in with the high byte first: 33000 is 0x80E8, stored as 0x80 at n and 0xE8 at n +
    // 1.
    Image &diag16(size_t n, uint16_t v) { return diag(n, uint8_t(v >> 8)).diag(n + 1, uint8_t(v)); }
    // Splits the float's bit pattern into two halves, high half first; 5.0f is 0x40A00000 and
    // becomes the bytes 40 A0 00 00.
    Image &diagFloat(size_t n, float f) {
        uint32_t bits;
        memcpy(&bits, &f, sizeof bits);
        return diag16(n, uint16_t(bits >> 16)).diag16(n + 2, uint16_t(bits));
    }
    Image &text(size_t n, const char *t) {
        memcpy(&b[n], t, strlen(t));
        return *this;
    }
};

// 0x60 at byte 92 marks diagnostics as present (0x40) and internally calibrated (0x20). The raw
// units are 1/256 degree, 100 uV, 2 uA and 0.1 uW, so 0x1980 is 6528 / 256 = 25.5 degrees and 3000
// is 6 mA.
Image internallyCalibrated() {
    return Image()
        .id(92, 0x60)
        .diag16(96, 0x1980)
        .diag16(98, 33000)
        .diag16(100, 3000)
        .diag16(102, 5009)
        .diag16(104, 12345)
        .diag(112, 0x80)
        .diag(117, 0x40);
}

TEST(OpticsPom, InternallyCalibratedReadings) {
    hbaOpticsCurrentPOMInfo_t pom{};
    ASSERT_EQ(0, decodeOpticsPOM(internallyCalibrated().b.data(), &pom));
    EXPECT_STREQ("25.500000", pom.temperature);
    EXPECT_STREQ("3.300000", pom.supplyVoltage);
    EXPECT_STREQ("6.000000", pom.biasCurrent);
    // Power is cut to whole microwatts: 5009 tenths are 500.9 uW and read 0.500 mW, and 12345
    // tenths read 1.234 mW.
    EXPECT_STREQ("0.500000", pom.txPower);
    EXPECT_STREQ("1.234000", pom.rxPower);
    EXPECT_STREQ("80000040\n", pom.alarmWarning);

    hbaOpticsCurrentPOMInfo_t cold{};
    // The temperature is signed: 0xFF80 is -128 / 256 = -0.5 and 0xEC00 is -5120 / 256 = -20.
    ASSERT_EQ(0, decodeOpticsPOM(internallyCalibrated().diag16(96, 0xFF80).b.data(), &cold));
    EXPECT_STREQ("-0.500000", cold.temperature);
    ASSERT_EQ(0, decodeOpticsPOM(internallyCalibrated().diag16(96, 0xEC00).b.data(), &cold));
    EXPECT_STREQ("-20.000000", cold.temperature);
}

TEST(OpticsPom, ExternallyCalibratedReadingsUseSlopesOffsetsAndThePolynomial) {
    // 0x50 selects external calibration, where a reading is raw * slope + offset with slopes in
    // 1/256 steps. Temperature is 4096 * 2 - 256 = 7936, or 31 degrees; bias is 1000 * 1.5 = 1500
    // steps of 2 uA, or 3 mA; transmit power is 1000 + 10 = 1010 tenths, or 101 uW.
    Image img = Image()
                    .id(92, 0x50)
                    .diag16(96, 0x1000)      // 16 C raw
                    .diag16(84, 0x0200)      // temperature slope 2.0
                    .diag16(86, 0xFF00)      // offset -256 (-1 C)
                    .diag16(98, 30000)
                    .diag16(88, 0x0100)      // slope 1.0
                    .diag16(90, 3000)        // +0.3 V
                    .diag16(100, 1000)
                    .diag16(76, 0x0180)      // slope 1.5
                    .diag16(78, 0)
                    .diag16(102, 1000)
                    .diag16(80, 0x0100)
                    .diag16(82, 10)          // +1 uW
                    .diag16(104, 100)
                    .diagFloat(72, 5.0f)     // coefficient 0
                    .diagFloat(68, 2.0f)     // coefficient 1
                    .diagFloat(64, 0.0f)
                    .diagFloat(60, 0.0f)
                    .diagFloat(56, 0.0f);
    hbaOpticsCurrentPOMInfo_t pom{};
    ASSERT_EQ(0, decodeOpticsPOM(img.b.data(), &pom));
    EXPECT_STREQ("31.000000", pom.temperature);
    EXPECT_STREQ("3.300000", pom.supplyVoltage);
    EXPECT_STREQ("3.000000", pom.biasCurrent);
    EXPECT_STREQ("0.101000", pom.txPower);
    EXPECT_STREQ("0.020000", pom.rxPower); // 2 * 100 + 5 = 205 tenths: 20 uW
}

// Receive power is held between 0 and 4294967295 tenths of a microwatt. 4.0e9 tenths still fit and
// read 400000 mW; 5.0e9 tenths stop at the limit, whose printed digits end in .750000 through
// single-precision rounding.
TEST(OpticsPom, ReceivePowerBeyondItsRangeIsClamped) {
    const struct {
        const char *what;
        float constant, fourth;
        const char *rxPower;
    } cases[] = {
        {"within 32 bits", 4.0e9f, 0, "400000.000000"},
        {"beyond 32 bits", 5.0e9f, 0, "429496.750000"},
        {"infinite", 0, 1.0e38f, "429496.750000"},
        {"negative", -5.0e9f, 0, "0.000000"},
    };
    for (const auto &c : cases) {
        // With a raw value of 100 the fourth-power term is 1.0e38 * 1.0e8, more than a float can
        // hold. The other rows set only the constant, so the raw value does not matter there.
        Image img = Image().id(92, 0x50).diag16(104, 100).diagFloat(72, c.constant).diagFloat(56, c.fourth);
        hbaOpticsCurrentPOMInfo_t pom{};
        ASSERT_EQ(0, decodeOpticsPOM(img.b.data(), &pom)) << c.what;
        EXPECT_STREQ(c.rxPower, pom.rxPower) << c.what;
    }
}

TEST(OpticsPom, WithoutDiagnosticsOrCalibrationKind) {
    hbaOpticsCurrentPOMInfo_t pom{};
    // 0x20 without 0x40 names a calibration but no diagnostics, so the decoder returns 1. 0x40
    // alone returns 0 and still fills the alarm digits, where byte 113 gives the second pair.
    EXPECT_EQ(1, decodeOpticsPOM(Image().id(92, 0x20).b.data(), &pom));
    ASSERT_EQ(0, decodeOpticsPOM(Image().id(92, 0x40).diag(113, 0x01).b.data(), &pom));
    EXPECT_STREQ("", pom.temperature) << "neither calibration: the readings stay empty";
    EXPECT_STREQ("00010000\n", pom.alarmWarning);
}

TEST(OpticsSfp, EightGigShortwaveModule) {
    // The transceiver digits are bytes 10 down to 3, hence 54 0c 40 40 at the front. 0x54 has
    // three bits set, one for each listed speed, and the options word 0x001A has bits 1, 3 and 4
    // set for the three named signals.
    Image img = Image()
                    .id(0, 3)
                    .id(2, 7)
                    .id(7, 0x40).id(8, 0x40).id(9, 0x0C).id(10, 0x54)
                    .id(11, 1).id(12, 85).id(14, 0).id(15, 0).id(16, 15).id(17, 7).id(18, 0)
                    .text(20, "OPTIVEX         ")
                    .id(37, 0x00).id(38, 0x1B).id(39, 0xAC)
                    .text(40, "OPX-8G-SW       ")
                    .text(56, "A   ")
                    .id(60, 0x03).id(61, 0x52)
                    .id(64, 0x00).id(65, 0x1A)
                    .id(66, 5).id(67, 10)
                    .text(68, "SN000123        ")
                    .text(84, "20240131");
    hbaOpticsSFPInfo_t sfp{};
    decodeOpticsSFP(img.b.data(), "sw", &sfp);
    EXPECT_STREQ("SFP", sfp.identifier);
    EXPECT_STREQ("LC", sfp.connector);
    EXPECT_STREQ("540c404000000000        200,400,800 _MB/s M5,M6,,SN,S", sfp.transceiver);
    EXPECT_STREQ("200,400,800 _MB/s ", sfp.speed);
    EXPECT_STREQ("8B10B", sfp.encoding);
    EXPECT_STREQ("001a  Rx_LOS TX_FAULT TX_DISABLE ", sfp.options);
    EXPECT_STREQ("OPTIVEX         ", sfp.vendorName);
    EXPECT_STREQ("OPX-8G-SW       ", sfp.partNo);
    EXPECT_STREQ("SN000123        ", sfp.serialNo);
    EXPECT_STREQ("A   ", sfp.revision);
    EXPECT_STREQ("20240131", sfp.dateCode);
    EXPECT_STREQ("00:1b:ac", sfp.vendorOUI);
    EXPECT_STREQ("352", sfp.wavelength);
    EXPECT_STREQ("85", sfp.baudRate);
    EXPECT_STREQ("15", sfp.length50u);
    EXPECT_STREQ("7", sfp.length625u);
    EXPECT_STREQ("5", sfp.brMax);
    EXPECT_STREQ("10", sfp.brMin);
    EXPECT_STREQ("sw", sfp.media);
}

TEST(OpticsSfp, TenGigNamesCodeTablesAndFullBitFields) {
    hbaOpticsSFPInfo_t sfp{};
    // The 10G bits in byte 3 take precedence: byte 10 has every speed bit set, yet no MB/s rate
    // appears.
    decodeOpticsSFP(Image().id(3, 0x30).id(10, 0xFF).b.data(), "--", &sfp);
    EXPECT_STREQ("10G_BASE-SR,10G_BASE-LR", sfp.speed);
    EXPECT_STREQ("ff00000000000030        10G_BASE-SR,10G_BASE-LR", sfp.transceiver);

    // The rows sit on the edges of the tables: connector 0x22 is named and 0x23 is not, encoding 6
    // is named and 7 is not, and 0x80 is a connector code of its own.
    const struct { uint8_t id, connector, encoding; const char *idText, *connText, *encText; } codes[] = {
        {1, 0x22, 0, "GBIC", "RJ45", "Unspecified"},
        {2, 0x0D, 6, "UNKNOWN", "Unallocated", "64B66B"},
        {3, 0x23, 7, "SFP", "Unallocated", "Unallocated"},
        {0, 0x80, 255, "UNKNOWN", "Vendor specific", "Unallocated"},
    };
    for (const auto &c : codes) {
        hbaOpticsSFPInfo_t s{};
        decodeOpticsSFP(Image().id(0, c.id).id(2, c.connector).id(11, c.encoding).b.data(), "--", &s);
        EXPECT_STREQ(c.idText, s.identifier);
        EXPECT_STREQ(c.connText, s.connector);
        EXPECT_STREQ(c.encText, s.encoding);
    }

    // Every bit set: the composed texts stay within their fields.
    Image all;
    for (size_t n = 3; n <= 10; ++n)
        all.id(n, 0xFF);
    // Byte 3 becomes 0x0F because its 10G bits would replace the list of rates.
    all.id(3, 0x0F).id(64, 0xFF).id(65, 0xFF);
    hbaOpticsSFPInfo_t full;
    memset(&full, 0, sizeof full);
    decodeOpticsSFP(all.b.data(), "--", &full);
    EXPECT_LT(strlen(full.transceiver), sizeof full.transceiver);
    EXPECT_LT(strlen(full.options), sizeof full.options);
    EXPECT_LT(strlen(full.speed), sizeof full.speed);
    EXPECT_EQ(0, strncmp("100,200,400,800,1200,1600", full.speed, 25));
}

class OpticsExports : public DiagJobs {
protected:
    // Puts a raw image and a media code on the first function of the first adapter, the one the
    // tests reach through kFcPort. The media code is kept apart from the image, so a test can vary
    // it alone.
    void setImage(const std::vector<uint8_t> &raw, uint32_t media) {
        change([&](plat::emu::Host &h) {
            plat::emu::Optics &o = h.adapters[0].iocs[0].functions[0].optics;
            o.present = true;
            o.raw = raw;
            o.media = media;
        });
    }
    Json::Value ask(const char *port) {
        Json::Value r;
        r["portWwn"] = port;
        return r;
    }
};

TEST_F(OpticsExports, RepliesAndTheirShapes) {
    setImage(internallyCalibrated().id(0, 3).b, 3);
    // The POM reply is an array with one object, while the SFP reply is a plain object. The
    // module's identifier is found under the key extendedID.
    Json::Value pom = getOpticsPOM(ask(kFcPort));
    ASSERT_TRUE(pom.isArray());
    ASSERT_EQ(1u, pom.size());
    EXPECT_EQ("25.500000", pom[0]["temp"].asString());
    EXPECT_EQ("3.300000", pom[0]["supplyVoltage1"].asString());
    EXPECT_EQ("80000040\n", pom[0]["alarmWarning"].asString());
    Json::Value sfp = getOpticsSFP(ask(kFcPort));
    ASSERT_TRUE(sfp.isObject());
    // Pins the number of keys, so adding or dropping a reply field fails here.
    EXPECT_EQ(22u, sfp.size());
    EXPECT_EQ("SFP", sfp["extendedID"].asString());
    EXPECT_EQ("sw", sfp["media"].asString());

    const struct { uint32_t media; const char *text; } media[] = {{5, "Unsupported SFP"}, {9, "Unknown"}, {0, "--"}};
    for (const auto &m : media) {
        setImage(internallyCalibrated().b, m.media);
        EXPECT_EQ(m.text, getOpticsSFP(ask(kFcPort))["media"].asString());
    }
}

TEST_F(OpticsExports, FailuresGiveTheirCodes) {
    setImage(internallyCalibrated().b, 3);
    // The requests have no port, a well-formed name that matches no port, and a name of eleven
    // bytes instead of eight.
    for (const Json::Value &request : {Json::Value(Json::objectValue), ask("10:00:00:05:1E:FF:FF:FF"),
                                       ask("10:00:00:05:1E:00:00:01:00:00:00")}) {
        EXPECT_EQ(1710, errorCode([&] { getOpticsPOM(request); }));
        EXPECT_EQ(1711, errorCode([&] { getOpticsSFP(request); }));
    }
    // With the port and module in place, a failing SFP command gives 1712 instead of 1711; the POM
    // export has 1710 for both.
    armFault("fail-command", KVX_CMD_DIAG_SFP, 0, 10, 2);
    EXPECT_EQ(1712, errorCode([&] { getOpticsSFP(ask(kFcPort)); }));
    EXPECT_EQ(1710, errorCode([&] { getOpticsPOM(ask(kFcPort)); }));

    setImage(Image().id(92, 0x20).b, 3);
    EXPECT_EQ(1710, errorCode([&] { getOpticsPOM(ask(kFcPort)); })) << "no digital diagnostics";

    change([](plat::emu::Host &h) { h.adapters[0].iocs[0].functions[0].optics.present = false; });
    EXPECT_EQ(1710, errorCode([&] { getOpticsPOM(ask(kFcPort)); })) << "no module";
    EXPECT_EQ(1711, errorCode([&] { getOpticsSFP(ask(kFcPort)); }));
}

// A module described by its names (no memory image): the emulated host lays
// them out where the library reads them, with diagnostics behind them.
TEST_F(OpticsExports, ADescribedModuleReadsBackByName) {
    change([](plat::emu::Host &h) {
        plat::emu::Optics &o = h.adapters[0].iocs[0].functions[0].optics;
        // Resetting the whole structure drops any raw image, so that the names and the temperature
        // below are what gets read.
        o = plat::emu::Optics{};
        o.media = 3;
        o.vendor = "OPTIVEX";
        o.partNumber = "OPX-8G-SW";
        o.serial = "OX1187432";
        o.temperature = -12;
    });
    Json::Value sfp = getOpticsSFP(ask(kFcPort));
    EXPECT_EQ("SFP", sfp["extendedID"].asString());
    EXPECT_EQ("OPTIVEX", sfp["vendorName"].asString());
    EXPECT_EQ("OPX-8G-SW", sfp["vendorPart"].asString());
    EXPECT_EQ("OX1187432", sfp["serialNo"].asString());
    Json::Value pom = getOpticsPOM(ask(kFcPort));
    EXPECT_EQ("-12.000000", pom[0]["temp"].asString());
    EXPECT_EQ("00000000\n", pom[0]["alarmWarning"].asString());
}

TEST_F(OpticsExports, AMacNamesTheFcoeFunctionFirst) {
    // The module sits on the second adapter's first function, so 25.5 shows that the MAC led to
    // that function.
    change([](plat::emu::Host &h) {
        plat::emu::Optics &o = h.adapters[1].iocs[0].functions[0].optics;
        o.present = true;
        o.raw = internallyCalibrated().b;
    });
    EXPECT_EQ("25.500000", getOpticsPOM(ask(kFcoeMac))[0]["temp"].asString());
}

} // namespace
} // namespace diagtest
