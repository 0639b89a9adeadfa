// Adapter-level services: the attribute record of one adapter and its
// setters, host information, the global adapter summary handed to the agent
// as a binary record, and the flash upgrade export.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "AgtLibCache.h"
#include "AgtLibLog.h"
#include "AgtLibOem.h"

// ---- adapter attributes ----

struct _hbaTrunkMember_s {
    char id[8];                 // "%d(%d)": adapter number, member index
    char portState[32];
    char linkState[32];
    char flowControl[32];
    char remoteWwn[24];
    uint32_t speed;
    uint32_t deskew;            // nanoseconds; only while the member's link is up
};

// The full description of one adapter. The caller zeroes it and fills wwn
// and/or mac; get_adapter_attributes fills the rest.
struct _hbaInfo {
    char wwn[24];
    char mac[18];
    char alias[1028];
    char hwPath[65];
    char kind[32];
    uint8_t maxSpeed;
    _hbaStdAttributes_s attributes;
    char fwName[16];
    char driverFwVersion[64];
    char biosVersion[64];
    char efiVersion[64];
    char openBootVersion[64];
    char flashStatus[64];
    uint8_t reserved[328];
    uint8_t autoMap;
    uint8_t ipfcStatus;
    uint32_t fcpContextCount;
    uint16_t pciVendorId;
    uint16_t pciDeviceId;
    uint16_t pciSubsystemId;
    uint16_t pciSubsystemVendorId;
    uint32_t pciDeviceFunction;
    uint32_t pcieGeneration;
    uint32_t pcieLanes;
    uint32_t pcieLanesInitial;
    char chipName[16];
    char chipRevision[8];
    char junctionTemperature[32];
    char boardTemperature[32];
    uint8_t junctionTemperatureValid;
    uint8_t boardTemperatureValid;
    uint8_t adapterEnabled;
    uint32_t portCount;
    uint8_t wwnReplaced;
    uint8_t hasEth;
    uint8_t hasFcoe;
    uint8_t isMezzanine;
    uint8_t trunkSupported;
    _hbaOemInfo_s oemInfo;
    uint32_t trunkState;        // 0 disabled, 1 link up, 2 link down
    char trunkStateText[32];
    char trunkPortId[8];
    uint32_t trunkSpeed;
    char trunkPortAddress[10];
    _hbaTrunkMember_s trunkMembers[2];
};

void conv_ioc_to_std_attribs(kvxl_adapter_s *node, _pvtAdapterInfo_s *rec);
int hba_getAdapterAttributes(_hbaInfo *info);
int get_adapter_attributes(_hbaInfo *info);      // 0, -1, -3
int hba_setAdapterAlias(const char *identifier, char *alias);
int hba_setAdapterState(const char *identifier, bool enable, std::string &statusText);
int hba_setFcTrunkingState(const char *adapterWwn, bool enable, std::string &statusText);
int hba_getDynamicTrunkingStatistics(std::string adapterWwn, Json::Value &out);
int hba_resetTrunkingStatistics(const char *adapterWwn);

// ---- host information ----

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

// Clears the host-information cache and starts the thread that fills it.
void getSystemDetails();
void getSystemDetailsThread();
// A copy of the cache (zeros before it is filled), completed on the caller's
// thread: the computer name always, the rest when not yet gathered.
int hba_getHostInfo(_hostInfo_s *info);
// Forgets the cache and its flag, so a test can watch a fill again.
void resetHostInfoCache();
bool hostInfoCacheIsFilled();

// Gathering (logger AgtLibWin).
int get_windows_sys_info(_hostInfo_s *info);
int GetOSDisplayString(_hostInfo_s *info);
int getSystemModelInfo(_hostInfo_s *info);
int Is64BitWindows();

// ---- global adapter information ----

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

extern "C" AGT_EXPORT int hba_getGlobalInfo(_hbaGlobalInfo_s *info);
int fill_global_adapter_info(_hbaGlobalInfo_s *info);

// ---- flash upgrade ----

// Writes a boot image package (flag 0) or a raw firmware file (flag 1) into
// the flash of the adapter named by its WWN or MAC (17 characters) text.
// 0, -3 adapter not found, -1 bad flag, else the kvx_status of the update;
// msg (msgSize bytes, may be null) receives the reply text.
extern "C" AGT_EXPORT int hba_flashUpgrade(char *adapterId, char *path, unsigned int length, int flag, char *msg,
                                          unsigned int msgSize);
