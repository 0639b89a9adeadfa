// OEM identity and PCI VPD parsing (logger AgtLibInit).
//
// The image comes from the adapter's flash and is read as hostile: every
// length and position it carries is checked against the 512 bytes that exist.
#include "AgtLibOem.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "AgtLibLog.h"
#include "platform/text.hpp"

AGT_MODULE_LOGGER("AgtLibInit");

namespace {

using plat::copyText;

template <size_t N> void setText(char (&dst)[N], const char *text) { copyText(dst, N, text, strlen(text)); }

// A text field of the record, by place and room, so that fields of every
// size sit in one table.
struct TextField {
    size_t at;
    size_t room;
};
#define OEM_TEXT(name) TextField{offsetof(_hbaOemInfo_s, name), sizeof(_hbaOemInfo_s::name)}

char *fieldOf(_hbaOemInfo_s *info, TextField f) { return reinterpret_cast<char *>(info) + f.at; }

// One of the fixed OEM layouts: its code (block byte 5), its texts by their
// offsets in the block, and whether its identity line names the FRU.
struct OemLayout {
    uint8_t code;
    uint32_t kind;
    const char *name;
    bool identityHasFru;
    struct {
        TextField field;
        size_t offset;
    } texts[6];
};
const OemLayout kLayouts[] = {
    {1, OEM_KIND_QTX, "QTX", true,
     {{OEM_TEXT(productDescription), 8}, {OEM_TEXT(partNumber), 88}, {OEM_TEXT(ecLevel), 104},
      {OEM_TEXT(fruNumber), 120}, {OEM_TEXT(serialNumber), 136}}},
    {2, OEM_KIND_VQ, "VQ", false,
     {{OEM_TEXT(productDescription), 8}, {OEM_TEXT(partNumber), 72}, {OEM_TEXT(edc), 88},
      {OEM_TEXT(serialNumber), 104}, {OEM_TEXT(misc), 120}, {OEM_TEXT(mdc), 136}}},
    {3, OEM_KIND_VORN, "VORN", false,
     {{OEM_TEXT(productDescription), 8}, {OEM_TEXT(partNumber), 72}, {OEM_TEXT(edc), 88},
      {OEM_TEXT(serialNumber), 104}}},
};

void readLayout(const OemLayout &layout, const uint8_t *block, _hbaOemInfo_s *info) {
    info->oemKind = layout.kind;
    setText(info->oemName, layout.name);
    for (const auto &t : layout.texts)
        if (t.field.room != 0)
            copyText(fieldOf(info, t.field), t.field.room, block + t.offset, OEM_BLOCK_SIZE - t.offset);
    if (layout.identityHasFru)
        snprintf(info->oemIdentity, sizeof info->oemIdentity, "%s - PN:%s, FRU:%s, SN:%s\n", layout.name,
                 info->partNumber, info->fruNumber, info->serialNumber);
    else
        snprintf(info->oemIdentity, sizeof info->oemIdentity, "%s - PN:%s, SN:%s\n", layout.name, info->partNumber,
                 info->serialNumber);
}

// VPD keywords whose data is stored as it stands.
const struct {
    char key[3];
    TextField field;
} kVpdTexts[] = {
    {"PN", OEM_TEXT(partNumber)},      {"SN", OEM_TEXT(serialNumber)},   {"FG", OEM_TEXT(fabricGeography)},
    {"LC", OEM_TEXT(location)},        {"MN", OEM_TEXT(manufacturerId)}, {"PG", OEM_TEXT(pciGeography)},
    {"CP", OEM_TEXT(extendedCapability)},
};

// The field of keyword k0 k1 in kVpdTexts, or null.
const TextField *vpdText(char k0, char k1) {
    for (const auto &row : kVpdTexts)
        if (row.key[0] == k0 && row.key[1] == k1)
            return &row.field;
    return nullptr;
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
    for (const OemLayout &layout : kLayouts)
        if (layout.code == code) {
            readLayout(layout, block, info);
            return true;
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

        if (const TextField *field = vpdText(k0, k1))
            copyText(fieldOf(info, *field), field->room, data, strlen(data));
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
