/*
 * Builds the test packages in memory, from the inside out: images and the boot text become an
 * inner tar archive, which is wrapped in an outer one together with a member holding its MD5. The
 * tar code can be told to write a raw size field, leave out the magic or drop the end blocks, so
 * damaged archives come from the same path as good ones. Option ROM chains and byte patterns
 * supply the contents. The functions share no state, and equal arguments give equal bytes.
 */
#include "PackageBuilder.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace flashtest {

std::string tarHeader(const TarMember &m) {
    std::string h(512, '\0');
    memcpy(&h[0], m.name.data(), std::min<size_t>(m.name.size(), 100));
    memcpy(&h[100], "0000644", 7);
    memcpy(&h[108], "0000000", 7);
    memcpy(&h[116], "0000000", 7);
    if (m.sizeField.empty()) {
        char size[12];
        // Eleven octal digits and a zero fill the 12-byte field: 10000 becomes 00000023420.
        snprintf(size, sizeof size, "%011o", unsigned(m.data.size()));
        memcpy(&h[124], size, 12);
    } else {
        memcpy(&h[124], m.sizeField.data(), std::min<size_t>(m.sizeField.size(), 12));
    }
    memcpy(&h[136], "00000000000", 11);
    h[156] = '0';
    // The literal is split because "\000" would be read as one octal escape and swallow the
    // version digits.
    if (m.magic)
        memcpy(&h[257], "ustar\0" "00", 8);
    // Header checksum, with the field itself taken as blanks.
    memset(&h[148], ' ', 8);
    // Summed last, since any later change to the header would invalidate it. The bytes are added
    // as unsigned values.
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    char chk[8];
    // The largest sum, 512 times 255, still fits six octal digits. Seven bytes are copied, so the
    // eighth stays blank.
    snprintf(chk, sizeof chk, "%06o", sum);
    memcpy(&h[148], chk, 7);
    return h;
}

std::string tar(const std::vector<TarMember> &members, bool endBlocks) {
    std::string out;
    for (const TarMember &m : members) {
        out += tarHeader(m);
        out += m.data;
        // The outer modulo avoids a surplus block: 1027 bytes get 509 of padding, 1024 get none.
        out.append((512 - m.data.size() % 512) % 512, '\0');
    }
    if (endBlocks)
        out.append(1024, '\0');
    return out;
}

std::string md5Hex(const std::string &data) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : d) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string innerArchive(const std::string &bootTxt, const std::vector<Image> &images) {
    std::vector<TarMember> members{{"boot.txt", bootTxt, "", true}};
    for (const Image &i : images)
        members.push_back({i.name, i.data, "", true});
    return tar(members);
}

std::string packageWithHashText(const std::string &member1, const std::string &hashText) {
    return tar({{"image.tar", member1, "", true}, {"image.md5", hashText, "", true}});
}

// The MD5 covers the whole inner archive, including padding and end blocks.
std::string package(const std::string &member1, const std::string &member1Name) {
    return tar({{member1Name, member1, "", true}, {"image.md5", "MD5 <hash>" + md5Hex(member1) + "\n", "", true}});
}

std::string optionRom(const std::vector<RomImage> &images) {
    std::string out;
    for (const RomImage &r : images) {
        // A length of 0 still yields one 512-byte block, so the header fields fit while the length
        // field says 0.
        std::string img(size_t(r.blocks ? r.blocks : 1) * 512, '\0');
        img[0] = char(0x55);
        img[1] = char(0xAA);
        // The offsets are 16-bit little-endian. All are below 0x100, so the high bytes stay zero.
        img[0x16] = char(kRomVersionOff);
        img[0x18] = char(kRomPcirOff);
        img[0x1A] = char(kRomPnpOff);
        memcpy(&img[kRomVersionOff], r.version.data(), std::min<size_t>(r.version.size(), 7));
        memcpy(&img[kRomPcirOff], "PCIR", 4);
        img[kRomPcirOff + 4] = 0x7E;
        img[kRomPcirOff + 5] = 0x1A;
        img[kRomPcirOff + 6] = 0x11; // device id before the patch
        img[kRomPcirOff + 16] = char(r.blocks & 0xFF);
        img[kRomPcirOff + 17] = char(r.blocks >> 8);
        img[kRomPcirOff + 20] = char(r.codeType);
        img[kRomPcirOff + 21] = r.last ? char(0x80) : 0;
        memcpy(&img[kRomPnpOff], "$PnP", 4);
        img[kRomPnpOff + 5] = 2; // 32 bytes
        img[kRomPnpOff + 12] = 0x11;
        // The filler starts behind the headers and spares the last byte, which stays zero.
        for (size_t i = 0x100; i < img.size() - 1; ++i)
            img[i] = char(i * 7);
        out += img;
    }
    return out;
}

// The i >> 8 term shifts each run of 256 bytes by one, which i * 31 alone would repeat. Chunks of
// 4096 written to the wrong place therefore show up.
std::string pattern(size_t n, uint8_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(uint8_t(seed + i * 31 + (i >> 8)));
    return s;
}

void writeBinary(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace flashtest
