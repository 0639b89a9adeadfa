// Option ROM patching and the OEM VPD image, on buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "PackageBuilder.hpp"
#include "kvxl.h"

using namespace flashtest;

namespace {

uint8_t sum(const std::string &s, size_t from, size_t n) {
    uint32_t v = 0;
    for (size_t i = from; i < from + n; ++i)
        v += uint8_t(s[i]);
    return uint8_t(v);
}

// Patches the string in place, so callers keep a copy when they need the old bytes. The last
// argument decides whether the ROM version is captured.
kvx_status patch(std::string &rom, uint16_t cardType, int first = 1) {
    return kvxl_fw_patch_optrom(reinterpret_cast<uint8_t *>(&rom[0]), uint32_t(rom.size()), cardType, first);
}

TEST(OptionRom, PatchedForTheFourCardTypes) {
    for (uint16_t type : {20, 23, 33, 34}) {
        // The captured version outlives a patch call, so without the reset a pass could rest on
        // the previous card type's value.
        kvxl_fw_rom_version_reset();
        std::string rom = optionRom({{0, false, 1, "2.3.0.0"}, {3, false, 1, ""}, {0, true, 2, "9.9.9.9"}});
        ASSERT_EQ(0u, patch(rom, type)) << type;
        // The images start at 0, 512 and 1024, and the last is two blocks long.
        for (size_t img : {size_t(0), size_t(512), size_t(1024)}) {
            EXPECT_EQ(type, uint8_t(rom[img + kRomPcirOff + 6])) << img;
            EXPECT_EQ(0, sum(rom, img, img == 1024 ? 1024 : 512)) << img;
        }
        // The PnP header repeats the device id at byte 12, built as 0x11 like the one in the PCI
        // data structure.
        EXPECT_EQ(type, uint8_t(rom[kRomPnpOff + 12]));
        EXPECT_EQ(0, sum(rom, kRomPnpOff, 32));
        EXPECT_STREQ("02.03.00.000", kvxl_fw_rom_version()) << "the first PC-AT image's version only";
    }
}

TEST(OptionRom, OtherCardTypes) {
    // A PC-AT first image: left alone and the walk stops.
    std::string rom = optionRom({{0, false, 1}, {3, true, 1}});
    // Compared as a whole, since even a rewritten checksum byte would break the rule that the
    // image is left alone.
    const std::string before = rom;
    kvxl_fw_rom_version_reset();
    EXPECT_EQ(0u, patch(rom, 19));
    EXPECT_EQ(before, rom);
    EXPECT_STREQ("02.03.00.000", kvxl_fw_rom_version());

    // A non-PC-AT first image gets its checksum and the walk goes on to the
    // PC-AT one, which stops it unchanged.
    rom = optionRom({{3, false, 1}, {0, true, 1}});
    std::string orig = rom;
    EXPECT_EQ(0u, patch(rom, 19));
    EXPECT_EQ(0, sum(rom, 0, 512));
    EXPECT_EQ(orig.substr(512), rom.substr(512));

    // Second flag: no version captured.
    kvxl_fw_rom_version_reset();
    rom = optionRom({{0, true, 1}});
    EXPECT_EQ(0u, patch(rom, 20, 0));
    EXPECT_STREQ("000000000000", kvxl_fw_rom_version());
}

TEST(OptionRom, CorruptChainsGive182) {
    // Builds a valid chain, overwrites single bytes and then cuts bytes off the end, so each case
    // differs from a good ROM in one respect.
    auto with = [](std::vector<RomImage> images, std::vector<std::pair<size_t, uint8_t>> edits, size_t cut = 0) {
        std::string rom = optionRom(images);
        for (auto &e : edits)
            rom[e.first] = char(e.second);
        if (cut)
            rom.resize(rom.size() - cut);
        return rom;
    };
    // The edits move 16-bit offsets past a 512-byte image. High byte 2 turns 0x60 into 0x260,
    // which is 608. A PCI data structure at 0x1F0 starts inside but has only 16 bytes left. For
    // the PnP header at 0x1F0, byte 501 is its length: 3 units of 16 are 48 bytes, again more than
    // 16.
    const struct {
        const char *what;
        std::string rom;
        // The version case uses 19 to show that the version offset is checked even for a card type
        // that is not patched.
        uint16_t type;
    } cases[] = {
        {"no last image", optionRom({{3, false, 1}, {3, false, 1}}), 20},
        {"length field 0", with({{3, true, 1}}, {{kRomPcirOff + 16, 0}}), 20},
        {"image longer than the data", with({{3, true, 2}}, {}, 600), 20},
        {"PCI data structure outside", with({{3, true, 1}}, {{0x19, 0x02}}), 20},
        {"PCI data structure at the image end", with({{3, true, 1}}, {{0x18, 0xF0}, {0x19, 0x01}}), 20},
        {"PnP header outside", with({{0, true, 1}}, {{0x1B, 0x02}}), 20},
        {"PnP header longer than the image", with({{0, true, 1}}, {{0x1A, 0xF0}, {0x1B, 0x01}, {501, 0x03}}), 20},
        {"version outside", with({{0, true, 1}}, {{0x17, 0x02}}), 19},
        {"shorter than a header", std::string(20, '\0'), 20},
        {"empty", std::string(), 20},
    };
    for (const auto &c : cases) {
        std::string rom = c.rom;
        kvxl_fw_rom_version_reset();
        EXPECT_EQ(182u, patch(rom, c.type)) << c.what;
    }
}

// These offsets are the ones the rewrite relies on. The read-only section starts at 131 with its
// length at 132, so its data runs from 134 for 236 bytes and the end tag sits at 370. The checksum
// entry at 366 closes the section.
TEST(OemVpd, TemplateLayout) {
    const uint8_t *t = kvxl_oem_vpd_template;
    EXPECT_EQ(0x82, t[0]);
    EXPECT_EQ(0x90, t[131]);
    EXPECT_EQ(0, memcmp(t + 134, "V0", 2));
    EXPECT_EQ(0, memcmp(t + 198, "SN", 2));
    EXPECT_EQ(0, memcmp(t + 241, "FFV", 3));
    EXPECT_EQ(0, memcmp(t + 255, "V7", 2));
    EXPECT_EQ(0, memcmp(t + 258, "DCM", 3));
    EXPECT_EQ(0, memcmp(t + 366, "RV\x01", 3));
    EXPECT_EQ(0x78, t[370]);
    EXPECT_EQ(236, t[132] | (t[133] << 8));
}

TEST(OemVpd, BaseImageAndRewrite) {
    kvx_ioc_attr_s attr;
    // With the OEM fields all zero the adapter's own image does not count as valid, so the
    // template is the base.
    memset(&attr, 0, sizeof attr);
    // Twelve characters fill the serial field of the VPD completely, leaving no terminating zero
    // in it.
    memcpy(attr.serial_num, "SER000000042", 12);
    kvxl_fw_rom_version_reset();
    std::string rom = optionRom({{0, true, 1, "4.1.2.7"}});
    ASSERT_EQ(0u, patch(rom, 20));

    uint8_t vpd[512];
    kvxl_fw_build_oem_vpd(&attr, vpd);
    std::string v(reinterpret_cast<char *>(vpd), 512);
    EXPECT_EQ("SER000000042", v.substr(201, 12));
    EXPECT_EQ("04.01.02.07", v.substr(244, 11));
    EXPECT_EQ(0, sum(v, 0, 370));

    // The adapter's own image, marked valid, is the base; every V7 "DCM" tag
    // that fits gets the template's characters, one too close to the end
    // is left alone.
    attr.oem[0] = 3;
    // Together with oem[0] and the "V0" at 134 this makes the adapter's image the base.
    attr.oem[6] = 1;
    // The filler makes each byte the rewrite touches stand out.
    memset(attr.vpd, 'z', sizeof attr.vpd);
    memcpy(attr.vpd + 134, "V0", 2);
    // Tag, length byte and "DCM" take six bytes, so the 40 template characters go to 16.
    memcpy(attr.vpd + 10, "V7+DCM", 6);
    // Here the characters would start at 476 and end at 516, beyond the 512 bytes.
    memcpy(attr.vpd + 470, "V7+DCM", 6);
    kvxl_fw_build_oem_vpd(&attr, vpd);
    v.assign(reinterpret_cast<char *>(vpd), 512);
    EXPECT_EQ(236, uint8_t(v[132]));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(kvxl_oem_vpd_template) + 261, 40), v.substr(16, 40));
    EXPECT_EQ(std::string(36, 'z'), v.substr(476, 36));
    // With the adapter's own image as base the serial is not replaced, although serial_num is
    // still set. The version, length and checksum are.
    EXPECT_EQ("zzzzzzzzzzzz", v.substr(201, 12));
    EXPECT_EQ("04.01.02.07", v.substr(244, 11));
    EXPECT_EQ(0, sum(v, 0, 370));
}

} // namespace
