// Remote ports, targets and LUNs behind a logical port of an FC or FCoE
// port: the remote port list and attributes, the target's SCSI identity and
// LUNs (asked with SCSI commands through the port), the remote port, nexus
// and FCP initiator module statistics, and the nexus properties.
//
// The port is named by its WWN text and found through the adapter cache;
// logical and remote ports are WWN texts turned into 64-bit values (the wire
// bytes in memory order). Several functions here answer 1, not -4, for a
// port missing from the cache; their comments say so.
#pragma once

#include <json/value.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "AgtLibPort.h" // HBA_PortAttributes
#include "kvxl_rport.h"

// One remote port and its target identity.
struct _hbaTargetInfo {
    HBA_PortAttributes portAttributes = {};
    uint8_t isTarget = 0;              // the remote port's SCSI function is target
    char state[16] = {};               // "UNINITIALIZED", "OFFLINE", "PLOGI", "ONLINE" or empty
    char vendor[9] = {};               // INQUIRY bytes as sent, trailing blanks kept
    char product[17] = {};
    char revision[5] = {};
    char deviceType[32] = {};          // agt_get_device_name
    char qosPriority[8] = {};          // "High", "Medium", "Low", "Unknown"
    uint32_t qosFlowId = 0;
    uint32_t currentSpeed = 0;
    char rateLimitEnforced[4] = {};    // "Yes" / "No"
    uint32_t busNumber = 0;            // OS SCSI address of the target
    uint32_t targetId = 0;
    uint32_t portNumber = 0;
};

// The initiator-target nexus between a logical port and a remote target.
struct hbaFcpimInfo_s {
    char state[128] = {};
    uint8_t dataRetransmissionSupported = 0;
    uint8_t taskRetryIdSupported = 0;
    uint8_t recSupported = 0;
    uint8_t confirmedCompletionSupported = 0;
    uint8_t profilingOn = 0;
    uint32_t profileStartTime = 0;
    std::vector<std::array<std::string, 2>> ioCompletions; // size label, completions
    std::vector<std::array<std::string, 4>> ioLatencies;   // size label, min, max, average
};

// One LUN of a target.
struct _hbaLunInfo {
    uint8_t lun[8] = {};               // the SCSI LUN as REPORT LUNS listed it
    uint64_t capacity = 0;             // MiB; 0 when not read
    uint32_t blockSize = 0;
    char vendor[9] = {};
    char productId[17] = {};
    char productRevision[5] = {};
    char productSerialNumber[64] = {};
    char osDeviceName[512] = {};       // "\\.\name" paths joined by ","
};

// READ CAPACITY result, host order (32 bytes).
struct readCapacityPage {
    uint64_t logicalBlockAddress;      // last logical block
    uint32_t block_length;
    uint8_t rc16Rest[20];              // the rest of a READ CAPACITY(16) reply
};
static_assert(sizeof(readCapacityPage) == 32, "READ CAPACITY result is 32 bytes");

// Not used; callers pass null.
struct kvxl_sdevice_s;

// ---- remote ports and targets ----
// Not found or more than KVX_MAX_RPORTS: 1. Appends the WWN texts.
int hba_getAllRports(const char *pwwn, const char *lpwwn, uint16_t vfId, std::vector<std::string> &out);
void hba_copyPortAttrib(const kvx_rport_attr_s *rport, HBA_PortAttributes *out);
int hba_getTargetAttributes(kvxl_s *handle, kvxl_sdevice_s *sdev, uint64_t lpwwn, uint64_t rpwwn, uint16_t vfId,
                            _hbaTargetInfo *info);
// Not found, or not an FC port: 1.
int adapter_getRemoteLinkStats(const char *pwwn, const char *lpwwn, const char *rpwwn, Json::Value &out);

// ---- remote port, nexus and FCP initiator module statistics ----
// Not found: 1 for the two readers, -4 for the rest.
int hba_getRPortStatistics(const char *pwwn, const char *lpwwn, const char *rpwwn, uint16_t vfId, Json::Value &out);
int hba_getFcpimStatistics(const char *pwwn, const char *lpwwn, const char *rpwwn, uint16_t vfId, Json::Value &out);
int hba_resetRportStatistics(const char *pwwn, uint16_t vfId, const char *lpwwn, const char *rpwwn);
int hba_resetFcpimStatistics(const char *pwwn, uint16_t vfId, const char *lpwwn, const char *rpwwn);
// id: an FCoE MAC of 17 characters, else a port WWN.
int hba_getDynamicFcpimModStatistics(std::string id, Json::Value &out);
int hba_resetStatisticsForFcpimMod(const char *id);

// ---- nexus properties; not found or null record: 1 ----
int hba_getFcpimProperties(const char *pwwn, const char *lpwwn, const char *rpwwn, uint16_t vfId,
                           hbaFcpimInfo_s *info);

// ---- SCSI commands to a remote LUN ----
// 0 for GOOD; the pass-through's kvx_status; 1 (INQUIRY, REPORT LUNS) or 9
// (READ CAPACITY) when the device answered another SCSI status, which with
// the sense data is returned as well.
int hba_SendSCSIInquiry(kvxl_s *handle, uint64_t lpwwn, uint64_t rpwwn, uint16_t vfId, uint64_t lun, uint8_t evpd,
                        uint8_t pageCode, void *data, uint32_t *dataLen, uint8_t *pScsiStatus, uint8_t *sense,
                        uint32_t *senseLen);
// *lunList is allocated by the call and freed by the caller (free()).
int hba_SendReportLUN(kvxl_s *handle, uint64_t lpwwn, uint64_t rpwwn, uint16_t vfId, uint8_t **lunList,
                      uint32_t *lunInvSize, uint8_t *pScsiStatus, uint8_t *sense, uint32_t *senseLen);
int hba_SendReadCapacity(kvxl_s *handle, uint64_t lpwwn, uint64_t rpwwn, uint16_t vfId, uint64_t lun,
                         void *result /* readCapacityPage */, uint32_t *resultLen, uint8_t *pScsiStatus,
                         uint8_t *sense, uint32_t *senseLen);
// The LUN number of an 8-byte SCSI LUN whose first four bytes are given as
// a little-endian value: ((byte0 & 0x3F) << 8) | byte1.
int scsiLunToLunId(int lunFirstWord);
void agt_get_device_name(int deviceType, char *out, unsigned size);

// ---- LUN information ----
// Null pLun: 1; otherwise 0, each failed command appending its message.
int hba_getLunInfo(kvxl_s *handle, uint64_t lpwwn, uint64_t rpwwn, uint16_t vfId, std::vector<std::string> &errors,
                   _hbaLunInfo *pLun);
// Null record or port not found: 1; a failing remote port query: its
// status; else 0 (partial failures are in errors, which is emptied first).
int hba_getRportAttrWithLuns(const char *pwwn, const char *lpwwn, const char *rpwwn, uint16_t vfId,
                             _hbaTargetInfo *rPortAttr, std::vector<_hbaLunInfo> &luns,
                             std::vector<std::string> &errors);
// Not found: 1; a failing REPORT LUNS: its result.
int hba_getLunAttributes(const char *pwwn, const char *lpwwn, const char *rpwwn, uint16_t vfId,
                         std::vector<_hbaLunInfo> &luns);
