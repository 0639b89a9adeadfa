// OEM identity and PCI VPD parsing (logger AgtLibInit).
//
// The image comes from the adapter's flash and is read as hostile: every
// length and position it carries is checked against the 512 bytes that exist.
#include "AgtLibOem.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "AgtLibLog.h"
#include "platform/text.hpp"

AGT_MODULE_LOGGER("AgtLibInit");

namespace {

using plat::copyText;

template <size_t N> void setText(char (&dst)[N], const char *text) { copyText(dst, N, text, strlen(text)); }

// Text of a fixed OEM layout at offset off of the block.
template <size_t N> void layoutText(char (&dst)[N], const uint8_t *block, size_t off) {
    copyText(dst, N, block + off, OEM_BLOCK_SIZE - off);
}

// Identifier string of a VPD image: bytes 3..130.
constexpr size_t kIdStringOffset = 3;
constexpr size_t kIdStringLen = 128;

// Offsets within a VPD image.
constexpr size_t kRoLengthOffset = 132;
constexpr size_t kLimitBase = 153; // where the keyword walk starts
constexpr uint8_t kIdStringTag = 0x82;
constexpr uint8_t kRoTag = 0x90;

bool checksumZero(const uint8_t *image, size_t last) {
    unsigned sum = 0;
    for (size_t i = 0; i <= last; ++i)
        sum += image[i];
    return (sum & 0xFF) == 0;
}

// Text after the first ':' of data (the whole text when none).
const char *afterColon(const char *data) {
    const char *colon = strchr(data, ':');
    return colon ? colon + 1 : data;
}

} // namespace

bool get_oem_info(const uint8_t *block, _hbaOemInfo_s *info) {
    if (block == nullptr || info == nullptr)
        return false;
    if (block[0] == 0 || block[6] == 0) {
        setText(info->oemIdentity, "N/A");
        return false;
    }
    const uint8_t code = block[5];
    switch (code) {
    case 1:
        info->oemKind = OEM_KIND_QTX;
        setText(info->oemName, "QTX");
        layoutText(info->productDescription, block, 8);
        layoutText(info->partNumber, block, 88);
        layoutText(info->ecLevel, block, 104);
        layoutText(info->fruNumber, block, 120);
        layoutText(info->serialNumber, block, 136);
        snprintf(info->oemIdentity, sizeof info->oemIdentity, "QTX - PN:%s, FRU:%s, SN:%s\n", info->partNumber,
                 info->fruNumber, info->serialNumber);
        return true;
    case 2:
        info->oemKind = OEM_KIND_VQ;
        setText(info->oemName, "VQ");
        layoutText(info->productDescription, block, 8);
        layoutText(info->partNumber, block, 72);
        layoutText(info->edc, block, 88);
        layoutText(info->serialNumber, block, 104);
        layoutText(info->misc, block, 120);
        layoutText(info->mdc, block, 136);
        snprintf(info->oemIdentity, sizeof info->oemIdentity, "VQ - PN:%s, SN:%s\n", info->partNumber,
                 info->serialNumber);
        return true;
    case 3:
        info->oemKind = OEM_KIND_VORN;
        setText(info->oemName, "VORN");
        layoutText(info->productDescription, block, 8);
        layoutText(info->partNumber, block, 72);
        layoutText(info->edc, block, 88);
        layoutText(info->serialNumber, block, 104);
        snprintf(info->oemIdentity, sizeof info->oemIdentity, "VORN - PN:%s, SN:%s\n", info->partNumber,
                 info->serialNumber);
        return true;
    default:
        break;
    }
    if (code < 8) {
        setText(info->oemIdentity, "N/A");
        return false;
    }
    // The identity is the VPD identifier string, which ends where its
    // 128 bytes end even when the image carries no terminator.
    copyText(info->oemIdentity, sizeof info->oemIdentity, block + OEM_BLOCK_HEADER + kIdStringOffset, kIdStringLen);
    info->oemKind = code == 8 ? OEM_KIND_VPD_8 : code == 32 ? OEM_KIND_VPD_32 : code == 16 ? OEM_KIND_VORN
                                                                                           : OEM_KIND_VPD_OTHER;
    return get_pci_vpd_data(block + OEM_BLOCK_HEADER, info);
}

bool get_pci_vpd_data(const uint8_t *image, _hbaOemInfo_s *info) {
    if (image == nullptr || info == nullptr)
        return false;
    size_t limit = static_cast<uint16_t>((image[kRoLengthOffset] | (image[kRoLengthOffset + 1] << 8)) + kLimitBase);
    if (limit > OEM_IMAGE_SIZE)
        limit = OEM_IMAGE_SIZE;
    // The checksum may sit one byte late (p + 4), so the search stops where
    // that byte would leave the image.
    size_t rv = OEM_IMAGE_SIZE;
    for (size_t p = 0; p < limit && p + 4 < OEM_IMAGE_SIZE; ++p) {
        if (image[p] == 'R' && image[p + 1] == 'V') {
            rv = p;
            break;
        }
    }
    if (limit == 0 || rv == OEM_IMAGE_SIZE) {
        AGT_ERROR("Corrupted pci data");
        return false;
    }
    if (!checksumZero(image, rv + 3) && !checksumZero(image, rv + 4)) {
        AGT_ERROR("Checksum error");
        return false;
    }
    if (image[0] != kIdStringTag || image[131] != kRoTag) {
        AGT_ERROR("incorrect LR_STR_TAG");
        return false;
    }
    if (image[134] != 'V' || image[135] != '0') {
        AGT_ERROR("corvane header not found");
        return false;
    }
    setText(info->oemName, image[137] != 0 ? "OEM VPD" : "Corvane VPD");
    copyText(info->productDescription, sizeof info->productDescription, image + kIdStringOffset, kIdStringLen);
    if (limit < kLimitBase + 1)
        return true;

    for (size_t pos = kLimitBase; pos < limit;) {
        if (pos + 3 > OEM_IMAGE_SIZE)
            break;
        const char k0 = static_cast<char>(image[pos]);
        const char k1 = static_cast<char>(image[pos + 1]);
        const size_t len = image[pos + 2];
        if (pos + 3 + len > OEM_IMAGE_SIZE)
            break;
        char data[256] = {};
        memcpy(data, image + pos + 3, len);

        if (k0 == 'P' && k1 == 'N')
            setText(info->partNumber, data);
        else if (k0 == 'S' && k1 == 'N')
            setText(info->serialNumber, data);
        else if (k0 == 'F' && k1 == 'G')
            setText(info->fabricGeography, data);
        else if (k0 == 'L' && k1 == 'C')
            setText(info->location, data);
        else if (k0 == 'M' && k1 == 'N')
            setText(info->manufacturerId, data);
        else if (k0 == 'P' && k1 == 'G')
            setText(info->pciGeography, data);
        else if (k0 == 'C' && k1 == 'P')
            setText(info->extendedCapability, data);
        else if (k0 == 'E' && k1 == 'C') {
            if (info->oemKind == OEM_KIND_VPD_32 || info->oemKind == OEM_KIND_VORN)
                setText(info->edc, data);
            else
                setText(info->ecLevel, data);
        } else if (k0 == 'V' && isalnum(static_cast<unsigned char>(k1))) {
            if (strstr(data, "FRU") != nullptr)
                setText(info->fruNumber, data + 19);
            else if (strstr(data, "PW") != nullptr)
                setText(info->pw, afterColon(data));
            else if (strstr(data, "MD") != nullptr)
                setText(info->mdc, afterColon(data));
            else if (data[0] != '\0')
                setText(info->vendorData, agt::format("Vendor%c Data: %s", k1, data).c_str());
        } else {
            break; // RV or an unknown keyword ends the read-only area
        }
        pos += 3 + len;
    }
    return true;
}
