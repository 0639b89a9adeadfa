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
#include "common/AdapterSummary.h"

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

// _hostInfo_s, _adapterSummary_s and _hbaGlobalInfo_s cross to the agent:
// their layout lives in common/AdapterSummary.h.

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


extern "C" AGT_EXPORT int hba_getGlobalInfo(_hbaGlobalInfo_s *info);
int fill_global_adapter_info(_hbaGlobalInfo_s *info);

// ---- flash upgrade ----

// Writes a boot image package (flag 0) or a raw firmware file (flag 1) into
// the flash of the adapter named by its WWN or MAC (17 characters) text.
// 0, -3 adapter not found, -1 bad flag, else the kvx_status of the update;
// msg (msgSize bytes, may be null) receives the reply text.
extern "C" AGT_EXPORT int hba_flashUpgrade(char *adapterId, char *path, unsigned int length, int flag, char *msg,
                                          unsigned int msgSize);
