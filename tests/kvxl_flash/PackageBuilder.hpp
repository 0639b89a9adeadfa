// Builds boot image packages for the tests: ustar members, the inner archive,
// the outer archive with its hash member, and option ROM images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flashtest {

struct TarMember {
    std::string name;
    std::string data;
    std::string sizeField;  // raw size field (12 bytes) instead of the octal length
    bool magic = true;       // "ustar" at 257
};

// One 512-byte header.
std::string tarHeader(const TarMember &m);
// Members with their padding, then the two zero blocks unless endBlocks is false.
std::string tar(const std::vector<TarMember> &members, bool endBlocks = true);
std::string md5Hex(const std::string &data);

struct Image {
    std::string name;
    std::string data;
};
// The inner archive: boot.txt first, then the images.
std::string innerArchive(const std::string &bootTxt, const std::vector<Image> &images);
// The package: member 1 (named member1Name) holding `member1`, member 2 "<hash>" and its MD5.
std::string package(const std::string &member1, const std::string &member1Name = "image.tar");
// A package whose hash member carries exactly this text.
std::string packageWithHashText(const std::string &member1, const std::string &hashText);

// Option ROM images for the patch. Layout of each image: 0x16 version
// offset, 0x18 PCI data structure offset, 0x1A PnP header offset.
struct RomImage {
    uint8_t codeType = 0;      // 0 PC-AT
    bool last = false;
    uint16_t blocks = 1;       // length field (512-byte units)
    std::string version = "2.3.0.0";
};
constexpr size_t kRomVersionOff = 0x40, kRomPcirOff = 0x60, kRomPnpOff = 0x80;
std::string optionRom(const std::vector<RomImage> &images);

std::string pattern(size_t n, uint8_t seed);
void writeBinary(const std::string &path, const std::string &bytes);

} // namespace flashtest
