// OEM identity of an adapter: three OEM fixed layouts, or a PCI VPD image,
// carried in the OEM block of the IOC attributes.
#pragma once

#include <cstddef>
#include <cstdint>

// The OEM block starts at offset 696 of the IOC attributes: 8 header bytes,
// then the 512-byte image (fixed layout or VPD).
constexpr size_t OEM_BLOCK_HEADER = 8;
constexpr size_t OEM_IMAGE_SIZE = 512;
constexpr size_t OEM_BLOCK_SIZE = OEM_BLOCK_HEADER + OEM_IMAGE_SIZE;

enum {
    OEM_KIND_NONE = 0,
    OEM_KIND_QTX = 1,
    OEM_KIND_VQ = 2,
    OEM_KIND_VPD_OTHER = 3,
    OEM_KIND_VPD_32 = 5,
    OEM_KIND_VORN = 6, // also VPD with OEM code 16
    OEM_KIND_VPD_8 = 7,
};

struct _hbaOemInfo_s {
    uint32_t oemKind;
    char oemIdentity[512];
    char oemName[32];
    char productDescription[80];
    char partNumber[16];
    char ecLevel[16];
    char fruNumber[16];
    char serialNumber[24];
    char edc[16];
    char pw[16];
    char mdc[8];
    char misc[16];
    char fabricGeography[64];
    char location[64];
    char manufacturerId[64];
    char pciGeography[64];
    char vendorData[64];
    char extendedCapability[64];
};

// block: OEM_BLOCK_SIZE bytes. True when an OEM identity was found.
bool get_oem_info(const uint8_t *block, _hbaOemInfo_s *info);
// image: OEM_IMAGE_SIZE bytes. Every read stays inside the image, whatever
// its lengths say. True when the image was accepted.
bool get_pci_vpd_data(const uint8_t *image, _hbaOemInfo_s *info);
