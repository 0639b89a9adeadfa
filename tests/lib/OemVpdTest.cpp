// OEM identity layouts and the PCI VPD parser, with images built here byte
// by byte; hostile images must be refused or cut without reading past their
// 512 bytes (the image lives in an exactly sized heap block, so ASan sees any
// overread).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AgtLibOem.h"
#include "LibLog.hpp"
#include "TempRoot.hpp"

namespace {

// A VPD image: identifier string, read-only area with V0 first, keywords,
// then RV with its checksum.
class Vpd {
public:
    // Lays out the fixed front of the image: identifier tag at 0, its length 128 at 1 (low byte
    // first), text at 3 to 130, read-only tag at 131, its length at 132 and 133 (filled in by
    // finish), then V0 at 134 with 16 data bytes from 137. 137 + 16 = 153 is where pos_ starts. A
    // longer identifier is cut to 128 bytes, a shorter one is followed by zeros.
    explicit Vpd(const std::string &id = "Corvane 16G FC HBA", uint8_t v0First = 0) : img_(OEM_IMAGE_SIZE, 0) {
        img_[0] = 0x82;
        img_[1] = 128;
        memcpy(&img_[3], id.data(), std::min<size_t>(id.size(), 128));
        img_[131] = 0x90;
        img_[134] = 'V';
        img_[135] = '0';
        img_[136] = 16;
        img_[137] = v0First;
    }
    // Appends one keyword: two letters, a length byte, the data. The length is a single byte, so
    // data may have at most 255 bytes, and nothing here checks the image's end: the caller must
    // leave room for the five bytes finish() writes.
    Vpd &kw(const char *key, const std::string &data) {
        img_[pos_] = key[0];
        img_[pos_ + 1] = key[1];
        img_[pos_ + 2] = static_cast<uint8_t>(data.size());
        memcpy(&img_[pos_ + 3], data.data(), data.size());
        pos_ += 3 + data.size();
        return *this;
    }
    // Right puts the checksum in the byte after the RV header, Late one byte further on, and Wrong
    // makes neither place add up.
    enum Checksum { Right, Late, Wrong };
    std::vector<uint8_t> finish(Checksum c = Right) {
        const size_t p = pos_;
        img_[p] = 'R';
        img_[p + 1] = 'V';
        img_[p + 2] = 1;
        // Counted from byte 153, not from V0, through the byte after the checksum, so a late
        // checksum is still inside: with no keywords p is 153 and the length 5. It must be stored
        // before sum() runs, since the checksum covers bytes 132 and 133 too.
        const uint16_t roLen = static_cast<uint16_t>(p + 5 - 153);
        img_[132] = roLen & 0xFF;
        img_[133] = roLen >> 8;
        uint8_t s = sum(p + 2);
        if (c == Right) {
            // The bytes from 0 through the checksum add up to 0 modulo 256: a sum of 0xF0 needs
            // 0x10.
            img_[p + 3] = static_cast<uint8_t>(-s);
        } else if (c == Late) {
            // The first byte must not be a right checksum by chance, or the late place would go
            // untested: 1 is used unless 1 would be right, then 2.
            img_[p + 3] = static_cast<uint8_t>(-s) == 1 ? 2 : 1;
            img_[p + 4] = static_cast<uint8_t>(-sum(p + 3));
        } else {
            // One too many leaves a sum of 1, and the zero after it keeps it at 1, so the late
            // place fails as well.
            img_[p + 3] = static_cast<uint8_t>(-s + 1);
            img_[p + 4] = 0;
        }
        return img_;
    }
    uint8_t sum(size_t last) const {
        uint8_t s = 0;
        for (size_t i = 0; i <= last; ++i)
            s = static_cast<uint8_t>(s + img_[i]);
        return s;
    }

private:
    std::vector<uint8_t> img_;
    size_t pos_ = 153;
};

// Wraps an image in the block get_oem_info takes: layout code at byte 5, valid flag at 6, image
// from 8. With an empty image the body stays zero, ready for put().
std::vector<uint8_t> block(uint8_t code, const std::vector<uint8_t> &image, uint8_t valid = 1) {
    std::vector<uint8_t> b(OEM_BLOCK_SIZE, 0);
    b[0] = 1;
    b[5] = code;
    b[6] = valid;
    if (!image.empty())
        memcpy(&b[8], image.data(), std::min(image.size(), OEM_IMAGE_SIZE));
    return b;
}

// Copies no terminator; the text ends at the zeros already in the block, so fields must be put
// into a fresh one.
void put(std::vector<uint8_t> &b, size_t off, const char *text) { memcpy(&b[off], text, strlen(text)); }

class OemVpd : public ::testing::Test {
protected:
    void SetUp() override { libtest::captureLog(root_.path()); }
    void TearDown() override { libtest::stopLog(); }
    std::string log() const { return libtest::capturedLog(root_.path()); }
    kvxtest::TempRoot root_;
    _hbaOemInfo_s info_ = {};
};

// Offsets count from the block's start, eight more than in the image. The same offset means
// different fields by code: 88 is the part number for code 1 but the EDC for code 2, and 104 is
// the EC level for code 1 but the serial number for codes 2 and 3.
TEST_F(OemVpd, FixedLayoutsOfTheThreeOemCodes) {
    std::vector<uint8_t> qtx = block(1, {});
    put(qtx, 8, "QTX board");
    put(qtx, 88, "PN-Q");
    put(qtx, 104, "EC-Q");
    put(qtx, 120, "FRU-Q");
    put(qtx, 136, "SN-Q");
    ASSERT_TRUE(get_oem_info(qtx.data(), &info_));
    EXPECT_EQ(OEM_KIND_QTX, (int)info_.oemKind);
    EXPECT_STREQ("QTX - PN:PN-Q, FRU:FRU-Q, SN:SN-Q\n", info_.oemIdentity);
    EXPECT_STREQ("QTX", info_.oemName);
    EXPECT_STREQ("QTX board", info_.productDescription);
    EXPECT_STREQ("EC-Q", info_.ecLevel);

    _hbaOemInfo_s vq = {};
    std::vector<uint8_t> b = block(2, {});
    put(b, 72, "PN-V");
    put(b, 88, "EDC-V");
    put(b, 104, "SN-V");
    put(b, 120, "MISC-V");
    put(b, 136, "MDC-V");
    ASSERT_TRUE(get_oem_info(b.data(), &vq));
    EXPECT_EQ(OEM_KIND_VQ, (int)vq.oemKind);
    EXPECT_STREQ("VQ - PN:PN-V, SN:SN-V\n", vq.oemIdentity);
    EXPECT_STREQ("EDC-V", vq.edc);
    EXPECT_STREQ("MISC-V", vq.misc);
    EXPECT_STREQ("MDC-V", vq.mdc);

    _hbaOemInfo_s vorn = {};
    b = block(3, {});
    put(b, 72, "PN-R");
    put(b, 104, "SN-R");
    ASSERT_TRUE(get_oem_info(b.data(), &vorn));
    EXPECT_EQ(OEM_KIND_VORN, (int)vorn.oemKind);
    EXPECT_STREQ("VORN - PN:PN-R, SN:SN-R\n", vorn.oemIdentity);
}

// Code 1 fails here only through its zero valid flag, code 5 with the flag set. The identity is
// written even though the call returns false.
TEST_F(OemVpd, InvalidBlocksAndReservedCodesGiveNotAvailable) {
    std::vector<uint8_t> b = block(1, {}, 0);
    EXPECT_FALSE(get_oem_info(b.data(), &info_));
    EXPECT_STREQ("N/A", info_.oemIdentity);
    _hbaOemInfo_s five = {};
    b = block(5, {});
    EXPECT_FALSE(get_oem_info(b.data(), &five));
    EXPECT_STREQ("N/A", five.oemIdentity);
}

// Codes 16 and 32 send the EC keyword to edc, codes 8 and 9 to ecLevel. The info is zeroed for
// each case, so the field not chosen must still be empty. Code 16 shares its kind with the fixed
// layout of code 3.
TEST_F(OemVpd, VpdCodesGiveTheirKindsAndEcTarget) {
    struct Case {
        uint8_t code;
        int kind;
        bool ecIsEdc;
    } cases[] = {{8, OEM_KIND_VPD_8, false}, {16, OEM_KIND_VORN, true}, {32, OEM_KIND_VPD_32, true},
                 {9, OEM_KIND_VPD_OTHER, false}};
    for (const Case &c : cases) {
        _hbaOemInfo_s info = {};
        std::vector<uint8_t> b = block(c.code, Vpd().kw("PN", "P123").kw("EC", "E7").finish());
        ASSERT_TRUE(get_oem_info(b.data(), &info)) << (int)c.code;
        EXPECT_EQ(c.kind, (int)info.oemKind) << (int)c.code;
        EXPECT_STREQ("Corvane 16G FC HBA", info.oemIdentity);
        EXPECT_STREQ("P123", info.partNumber);
        EXPECT_STREQ(c.ecIsEdc ? "E7" : "", info.edc) << (int)c.code;
        EXPECT_STREQ(c.ecIsEdc ? "" : "E7", info.ecLevel) << (int)c.code;
    }
}

TEST_F(OemVpd, KeywordsFillTheirFields) {
    std::string fru = "FRU number follows:FRU-0042";
    // V0's first byte is 1 here and the name comes out as "OEM VPD"; the images with 0 in the next
    // test give "Corvane VPD". V1 to V4 are sorted by the prefix of their text: "MD:" and "PW:"
    // are stripped, while V2 has no known prefix and goes to vendorData with a label.
    std::vector<uint8_t> img = Vpd("Corvane CNA", 1)
                                   .kw("SN", "S-99")
                                   .kw("FG", "fabric")
                                   .kw("LC", "slot 3")
                                   .kw("MN", "1A7E")
                                   .kw("PG", "pci")
                                   .kw("CP", "cap")
                                   .kw("V1", "MD:ABC")
                                   .kw("V2", "XYZ")
                                   .kw("V3", "PW:pw-text")
                                   .kw("V4", fru)
                                   .kw("V5", "")
                                   .finish();
    ASSERT_TRUE(get_pci_vpd_data(img.data(), &info_));
    EXPECT_STREQ("OEM VPD", info_.oemName);
    EXPECT_STREQ("Corvane CNA", info_.productDescription);
    EXPECT_STREQ("S-99", info_.serialNumber);
    EXPECT_STREQ("fabric", info_.fabricGeography);
    EXPECT_STREQ("slot 3", info_.location);
    EXPECT_STREQ("1A7E", info_.manufacturerId);
    EXPECT_STREQ("pci", info_.pciGeography);
    EXPECT_STREQ("cap", info_.extendedCapability);
    EXPECT_STREQ("ABC", info_.mdc);
    EXPECT_STREQ("Vendor2 Data: XYZ", info_.vendorData);
    EXPECT_STREQ("pw-text", info_.pw);
    // "FRU number follows:" is 19 characters long, so FRU-0042 is left.
    EXPECT_STREQ(fru.substr(19).c_str(), info_.fruNumber);
}

TEST_F(OemVpd, ChecksumMaySitOneByteLate) {
    std::vector<uint8_t> img = Vpd().finish(Vpd::Right);
    EXPECT_TRUE(get_pci_vpd_data(img.data(), &info_));
    EXPECT_STREQ("Corvane VPD", info_.oemName);
    img = Vpd().finish(Vpd::Late);
    EXPECT_TRUE(get_pci_vpd_data(img.data(), &info_));
    img = Vpd().finish(Vpd::Wrong);
    EXPECT_FALSE(get_pci_vpd_data(img.data(), &info_));
    EXPECT_NE(std::string::npos, log().find("ERROR AgtLibInit Checksum error"));
}

TEST_F(OemVpd, HeaderChecksRefuseWithTheirMessages) {
    std::vector<uint8_t> img = Vpd().finish();
    img[0] = 0x83;
    img[1] = static_cast<uint8_t>(img[1] - 1); // keep the checksum right
    EXPECT_FALSE(get_pci_vpd_data(img.data(), &info_));
    EXPECT_NE(std::string::npos, log().find("incorrect LR_STR_TAG"));

    img = Vpd().finish();
    img[134] = 'V';
    img[135] = '1';
    // '0' became '1', one more, so the identifier length gives one back (128 to 127). The sum
    // stays right and the refusal can only come from the header.
    img[1] = static_cast<uint8_t>(img[1] - 1);
    EXPECT_FALSE(get_pci_vpd_data(img.data(), &info_));
    EXPECT_NE(std::string::npos, log().find("corvane header not found"));
}

TEST_F(OemVpd, HostileImagesStayInsideTheirBytes) {
    // Read-only length far past the image and no RV anywhere.
    std::vector<uint8_t> img = Vpd().finish();
    std::fill(img.begin() + 153, img.end(), 'A');
    // The length is stored low byte first: 0x03E8 is 1000, while only 359 bytes follow byte 153.
    img[132] = 0xE8;
    img[133] = 0x03;
    EXPECT_FALSE(get_pci_vpd_data(img.data(), &info_));
    EXPECT_NE(std::string::npos, log().find("Corrupted pci data"));

    // RV only where its checksum byte would lie outside the image.
    img[509] = 'R';
    // The length byte would be 511, the image's last, and the checksum byte 512.
    img[510] = 'V';
    EXPECT_FALSE(get_pci_vpd_data(img.data(), &info_));

    // A keyword whose length runs past the end: the walk stops there.
    Vpd v;
    v.kw("PN", "P1").kw("V9", std::string(240, 'x')); // up to byte 401
    std::vector<uint8_t> cut = v.finish();
    cut[401] = 'S';
    cut[402] = 'N';
    cut[403] = 200; // 404 + 200 > 512
    // This RV lies inside the data SN claims, and the image must still pass: the search for RV
    // does not depend on the keyword lengths.
    cut[405] = 'R';
    cut[406] = 'V';
    cut[132] = 0xFF; // limit far past the image
    cut[133] = 0x01;
    uint8_t s = 0;
    // Redone by hand because the bytes changed after finish(): RV is now at 405, so the sum runs
    // through 407 and the checksum goes to 408.
    for (size_t i = 0; i < 408; ++i)
        s = static_cast<uint8_t>(s + cut[i]);
    cut[408] = static_cast<uint8_t>(-s);
    _hbaOemInfo_s info = {};
    EXPECT_TRUE(get_pci_vpd_data(cut.data(), &info));
    EXPECT_STREQ("P1", info.partNumber);
    // V9's 240 characters are cut to the field, which keeps 63 and a terminator. SN, whose data
    // would leave the image, sets nothing, while PN before it is kept.
    EXPECT_EQ(63u, strlen(info.vendorData));
    EXPECT_STREQ("", info.serialNumber);

    // An identifier string without a terminator ends with its 128 bytes.
    std::vector<uint8_t> b = block(8, Vpd(std::string(128, 'I')).finish());
    // The section tag follows the 128th character directly, so no zero byte ends the identifier.
    // The identity holds all 128 characters, the shorter description only 79.
    b[8 + 131] = 0x90;
    _hbaOemInfo_s id = {};
    get_oem_info(b.data(), &id);
    EXPECT_EQ(128u, strlen(id.oemIdentity));
    EXPECT_EQ(79u, strlen(id.productDescription));
}

} // namespace
