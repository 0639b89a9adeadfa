// The host and adapter summary that libdkvxl's hba_getGlobalInfo writes into
// a record of its caller (the agent). Both modules read and write it as
// bytes, so every size and offset below is part of their interface and is
// pinned by the assertions.
#pragma once

#include <cstddef>
#include <cstdint>

// Crosses the library boundary inside _hbaGlobalInfo_s: layout exact.
typedef struct _hostInfo_s {
    char osName[256];
    char osType[256];
    char osVersion[256];
    char osBaseRelease[256];
    char hostName[256];
    char osArchitecture[16];
    char osPatchLevel[32];
    char hostManufacturer[64];
    char hostModel[64];
    char osMajorVersion[16];
    uint8_t detailsGathered;    // the OS and model queries ran for this record
} hostInfo_t;

static_assert(sizeof(_hostInfo_s) == 1473, "host information is 1473 bytes");
static_assert(offsetof(_hostInfo_s, osType) == 256 && offsetof(_hostInfo_s, osVersion) == 512 &&
                  offsetof(_hostInfo_s, osBaseRelease) == 768 && offsetof(_hostInfo_s, hostName) == 1024 &&
                  offsetof(_hostInfo_s, osArchitecture) == 1280 && offsetof(_hostInfo_s, osPatchLevel) == 1296 &&
                  offsetof(_hostInfo_s, hostManufacturer) == 1328 && offsetof(_hostInfo_s, hostModel) == 1392 &&
                  offsetof(_hostInfo_s, osMajorVersion) == 1456 && offsetof(_hostInfo_s, detailsGathered) == 1472,
              "host information field offsets");

constexpr int GLOBAL_INFO_MAX_ADAPTERS = 16;
constexpr int GLOBAL_INFO_MAX_PORTS = 4;

struct _adapterSummary_s {
    uint32_t adapterId;
    char adapterWwn[24];
    char adapterMac[18];
    uint32_t portCount;
    uint8_t isConverged;
    uint8_t hasFcoe;
    uint8_t hasFc;
    uint8_t hasEth;
    uint8_t isMezzanine;
    uint8_t portHasFc[GLOBAL_INFO_MAX_PORTS];
    uint8_t portHasFcoe[GLOBAL_INFO_MAX_PORTS];
    uint8_t portHasEth[GLOBAL_INFO_MAX_PORTS];
    char portWwn[GLOBAL_INFO_MAX_PORTS][24];
    char portEthMac[GLOBAL_INFO_MAX_PORTS][18];
    char portFcoeMac[GLOBAL_INFO_MAX_PORTS][18];
};

struct _hbaGlobalInfo_s {
    _hostInfo_s hostInfo;
    uint32_t adapterCount;
    _adapterSummary_s adapters[GLOBAL_INFO_MAX_ADAPTERS];
};

// The agent reads this record as bytes: every offset is part of the interface.
static_assert(sizeof(_adapterSummary_s) == 312, "adapter summary is 312 bytes");
static_assert(offsetof(_adapterSummary_s, adapterWwn) == 4 && offsetof(_adapterSummary_s, adapterMac) == 28 &&
                  offsetof(_adapterSummary_s, portCount) == 48 && offsetof(_adapterSummary_s, isConverged) == 52 &&
                  offsetof(_adapterSummary_s, hasFcoe) == 53 && offsetof(_adapterSummary_s, hasFc) == 54 &&
                  offsetof(_adapterSummary_s, hasEth) == 55 && offsetof(_adapterSummary_s, isMezzanine) == 56 &&
                  offsetof(_adapterSummary_s, portHasFc) == 57 && offsetof(_adapterSummary_s, portHasFcoe) == 61 &&
                  offsetof(_adapterSummary_s, portHasEth) == 65 && offsetof(_adapterSummary_s, portWwn) == 69 &&
                  offsetof(_adapterSummary_s, portEthMac) == 165 && offsetof(_adapterSummary_s, portFcoeMac) == 237,
              "adapter summary field offsets");
static_assert(sizeof(_hbaGlobalInfo_s) == 6472, "global information is 6472 bytes");
static_assert(offsetof(_hbaGlobalInfo_s, adapterCount) == 1476 && offsetof(_hbaGlobalInfo_s, adapters) == 1480,
              "global information field offsets");
