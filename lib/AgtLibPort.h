// Port services of the library's middle layer: one FC, FCoE or Ethernet
// port's attributes and settings, its PCI function (vHBA), enabled state,
// alias and port log; the port and module statistics; FC-SP authentication;
// the CEE/LLDP picture of a converged port; boot over SAN; LUN masking.
//
// Every function finds the port's kvxl_s handle again through the adapter
// cache (AgtLibCache.h) and keeps no state. Int results follow the library's
// convention: 0, -1 invalid input, -4 port not found, else the kvx_status of
// the failing command; where a function answers 1 for a missing port its
// comment says so. Records are the caller's and are zero-initialised by
// their member initialisers (a value-initialised record is an empty one).
#pragma once

#include <json/value.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kvxl.h"
#include "kvxl_eth.h"
#include "kvxl_port.h"

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// The port attribute record of the common HBA API, in its standard layout
// (632 bytes). Also used for remote ports (AgtLibTarget.h).
struct HBA_WWN {
    uint8_t wwn[8];
};
struct HBA_FC4TYPES {
    uint8_t bits[32];
};
struct HBA_PortAttributes {
    HBA_WWN NodeWWN;
    HBA_WWN PortWWN;
    uint32_t PortFcId;
    uint32_t PortType;
    uint32_t PortState;               // 1 unknown, 2 online, 3 offline, 6 link down
    uint32_t PortSupportedClassofService;
    HBA_FC4TYPES PortSupportedFc4Types;
    HBA_FC4TYPES PortActiveFc4Types;
    char PortSymbolicName[256];
    char OSDeviceName[256];
    uint32_t PortSupportedSpeed;
    uint32_t PortSpeed;
    uint32_t PortMaxFrameSize;
    HBA_WWN FabricName;
    uint32_t NumberofDiscoveredPorts;
};
static_assert(sizeof(HBA_PortAttributes) == 632, "HBA API port attributes are 632 bytes");
enum { HBA_PORTSTATE_UNKNOWN = 1, HBA_PORTSTATE_ONLINE = 2, HBA_PORTSTATE_OFFLINE = 3, HBA_PORTSTATE_LINKDOWN = 6 };

// "XX:XX:XX:XX:XX:XX:XX:XX" of a WWN of the record.
std::string wwnText(const HBA_WWN &wwn);

// The first of classes 1, 2 and 3 the PortSupportedClassofService bits hold,
// with the trailing blank the console expects ("Class-3 "); `none` for no
// bits, "" for bits of other classes only.
std::string firstClassOfService(uint32_t cos, const char *none);

// One boot LUN of a boot-over-SAN configuration.
struct _bosLun_s {
    char remotePortWwn[24] = {};
    char lunNumber[128] = {};         // lunToString form
    char preBootConfigured[8] = {};   // "true", "false" or empty
};

// A port's boot-over-SAN data: read by hba_getBootOverSanAttributes, and
// (without the pre-boot part) applied by hba_setPortAttributes.
struct _bosCfg_s {
    char pwwn[24] = {};               // in: the port by WWN ...
    char mac[18] = {};                // ... or, when not empty, by FCoE MAC
    bool enable = false;
    uint32_t option = 0;              // 0, 1 or 2 (2: boot from the listed LUNs)
    uint32_t speed = 0;               // 99999 not set, 0 automatic
    uint32_t topology = 0;
    bool preBootValid = false;        // the pre-boot configuration was read
    std::vector<_bosLun_s> bootLuns;
    bool preBootBIOSEnable = false;
    uint32_t preBootBIOSSpeed = 0;
    std::vector<_bosLun_s> preBootLuns;
};

// Change flags of _hbaPortInfo::changeMask (bit n = 1 << n); each name is
// also the prefix of the setter's failure message for that change.
enum : uint32_t {
    PORT_CHG_FAILOVER_STATE = 1u << 1,      // failOverState: pathTov
    PORT_CHG_CONFIGURED_SPEED = 1u << 2,    // configuredSpeed
    PORT_CHG_LINK_BEACON_STATE = 1u << 3,   // linkBeaconState
    PORT_CHG_BEACON_STATE = 1u << 4,        // beaconState, beaconDuration
    PORT_CHG_HARD_ALPA_NUMBER = 1u << 5,    // hardAlpaNumber
    PORT_CHG_HARD_ALPA_STATE = 1u << 6,     // hardAlpaEnabled
    PORT_CHG_MAX_FRAME_SIZE = 1u << 7,      // attributes.PortMaxFrameSize
    PORT_CHG_PORT_STATUS = 1u << 9,         // attributes.PortState (2 enable, 3 disable)
    PORT_CHG_BOOT_OVER_SAN = 1u << 10,      // bootOverSan
    PORT_CHG_ALIAS = 1u << 11,              // alias
    PORT_CHG_RATE_LIMIT = 1u << 12,         // rateLimit
    PORT_CHG_QOS = 1u << 13,                // qos
    PORT_CHG_COALESCE = 1u << 14,           // coalesce, latency, delay
    PORT_CHG_LOGGING = 1u << 17,            // logging
    PORT_CHG_CONFIGURED_TOPOLOGY = 1u << 18,// configuredTopology
    PORT_CHG_LOG_LEVEL = 1u << 20,          // loggingLevel
    PORT_CHG_QUEUE_DEPTH = 1u << 21,        // queueDepth
    PORT_CHG_TRL_DEF_SPEED = 1u << 22,      // trlDefSpeed
    PORT_CHG_ETH_LOG_LEVEL = 1u << 23,      // ethLogLevel (applied by the Ethernet port code)
    PORT_CHG_PXE_BOOT_CONFIG = 1u << 24,    // pxeBootEnabled, pxeBootVlan (Ethernet port code)
    PORT_CHG_PROFILE_ON = 1u << 25,         // profileOn
    PORT_CHG_LUN_MASK_STATUS = 1u << 26,    // lunMaskStatus
};

// Everything the console shows of one FC, FCoE or Ethernet port.
struct _hbaPortInfo {
    char wwn[24] = {};
    char mac[18] = {};
    char ethMac[18] = {};
    uint32_t portNumber = 0;
    HBA_PortAttributes attributes = {};
    bool beaconState = false;
    bool linkBeaconState = false;
    uint32_t receiveBufferCredit = 0;
    uint32_t transmitBufferCredit = 0;
    bool vfModeEnabled = false;
    bool fabricModeSwitched = false;
    bool hardAlpaEnabled = false;
    uint32_t hardAlpaNumber = 0;
    bool portBIOSState = false;
    bool rateLimit = false;
    uint32_t trlDefSpeed = 0;
    bool qos = false;
    bool persistentBinding = false;
    uint32_t coalesce = 0;
    uint32_t latency = 0;
    uint32_t delay = 0;
    uint32_t configuredSpeed = 0;      // 99999 not known, 0 automatic
    uint32_t logging = 0;
    uint32_t loggingLevel = 0;
    uint32_t ethLogLevel = 0;
    uint32_t connectionType = 0;
    uint32_t configuredTopology = 0;
    char alias[64] = {};
    char hardwarePath[32] = {};
    char ethHardwarePath[32] = {};
    uint32_t queueDepth = 0;
    uint16_t pathTov = 0;
    uint32_t optState = 0;             // driver port state code
    uint32_t beaconDuration = 0;
    _bosCfg_s bootOverSan;
    char qosOperState[16] = {};
    uint32_t totalBBCredit = 0;
    char priorityLevels[24] = {};
    uint32_t qosBwHigh = 0;
    uint32_t qosBwMed = 0;
    uint32_t qosBwLow = 0;
    uint32_t loopback = 0;
    char portTypeText[16] = {};
    char portMode[16] = {};
    char portName[64] = {};
    char media[16] = {};
    char ethDev[32] = {};
    char portStateText[24] = {};
    char ethPortStateText[24] = {};
    uint32_t ethPortState = 0;         // HBA API port state coding
    char currMacAddress[18] = {};
    char factoryPortWwn[24] = {};
    char factoryNodeWwn[24] = {};
    char fcoeFactoryMacAddress[18] = {};
    char fcoeVlanId[8] = {};           // FCoE VLAN id in decimal (FC and FCoE ports)
    char ethFactoryMacAddress[18] = {};
    bool preBootDisabled = false;
    uint32_t pxeBootVlan = 0;
    bool pxeBootEnabled = false;
    uint32_t changeMask = 0;           // PORT_CHG_*
    bool profileOn = false;
    bool lunMaskStatus = false;
    bool fcCreditRecovery = false;
    bool isFcPort = false;
    bool isCnaPort = false;
    bool isEthOnly = false;
    bool isMezz = false;
    char pcifnNumber[16] = {};
};

// Change flags of _vhbaPortInfo::changeMask.
enum : uint8_t {
    VHBA_CHG_PORT_STATUS = 0x01,
    VHBA_CHG_INTR = 0x02,
    VHBA_CHG_PROFILE = 0x04,
    VHBA_CHG_PATH_TOV = 0x08,
};

// A port's PCI function (virtual HBA).
struct _vhbaPortInfo {
    char wwn[24] = {};                 // in: the port by WWN ...
    char portWwn[24] = {};
    char nodeWwn[24] = {};
    char mac[18] = {};                 // ... or, when wwn is empty, by FCoE MAC
    char state[255] = {};
    char pcifnNumber[16] = {};
    char portType[16] = {};            // "FCoE" or "FC"
    uint8_t changeMask = 0;            // VHBA_CHG_*
    uint32_t pathTov = 0;
    bool profileOn = false;
    bool portLogEnabled = false;
    bool portStatus = false;
    uint32_t coalesce = 0;
    uint32_t latency = 0;
    uint32_t delay = 0;
    char bandwidth[16] = {};
};

// The classic port statistics record.
struct _hbaPortStats_s {
    char wwn[24] = {};
    char mac[18] = {};                 // used instead of wwn when not empty
    uint64_t secondSinceLastReset = 0;
    uint64_t txFrames = 0;
    uint64_t txWords = 0;
    uint64_t rxFrames = 0;
    uint64_t rxWords = 0;
    uint64_t lipCount = 0;
    uint64_t nosCount = 0;
    uint64_t errorFrames = 0;
    uint64_t droppedFrames = 0;
    uint64_t linkFailure = 0;
    uint64_t lossOfSyncCount = 0;
    uint64_t lossOfSignal = 0;
    uint64_t primSeqProcErr = 0;
    uint64_t invalidTxWord = 0;
    uint64_t invalidCRC = 0;
    uint64_t bad_os_count = 0;
    uint64_t undersized_frm = 0;
    uint64_t oversized_frm = 0;
    uint64_t bad_eof_frm = 0;
    uint64_t encodingErrOutsideFrame = 0;
};

// Change flags of portAuthentication_t::changeMask.
enum : uint8_t { AUTH_CHG_POLICY = 0x01, AUTH_CHG_ALGORITHM = 0x02, AUTH_CHG_SECRET = 0x10 };

// FC-SP (DH-CHAP) settings and state of a port. The secret is only ever
// written by the caller for a change; nothing here logs or keeps it.
struct portAuthentication_t {
    bool policyOn = false;
    uint32_t algorithm = 0;
    uint32_t group = 0;
    uint32_t source = 0;
    uint32_t chapSecretLen = 0;        // read: 20 when a secret is configured
    char chapSecret[65] = {};
    char authStatus[32] = {};
    char authErrStatus[128] = {};
    uint8_t changeMask = 0;            // AUTH_CHG_*
};

// The peer's LLDP data as texts.
struct _lldpInfo_s {
    char sysCapabilities[256] = {};
    char sysName[129] = {};
    char sysDescription[129] = {};
    char chassisId[129] = {};
    char portId[129] = {};
    char portDescription[129] = {};
    uint32_t timeToLive = 0;
};

// One DCBX configuration: groups[g] is priority group g, priorities[p]
// priority p.
struct _ceePriorityGroup_s {
    uint32_t pgID = 0;
    uint32_t percentBandwidth = 0;
    char pfcStatusString[12] = {};     // "Disabled", "Enabled" or "Error"
};
struct _ceePriority_s {
    uint32_t ceePriorityGroupID = 0;
    uint32_t ceePriority = 0;
};
struct _ceePriorityGroups_s {
    _ceePriorityGroup_s groups[8];
    _ceePriority_s priorities[8];
    std::vector<uint32_t> fcoePriorities;
    std::vector<uint32_t> iscsiPriorities;
};

// One converged port's CEE and LLDP attributes.
struct _cnaInfo_s {
    char status[33] = {};              // "Active" / "Inactive"
    char state[33] = {};
    char errorReason[128] = {};
    char portWwn[24] = {};
    char mac[18] = {};                 // in: FCoE or Ethernet function MAC
    _lldpInfo_s lldp;
    bool operationalValid = false;
    bool lldpValid = false;
    _ceePriorityGroups_s operationalCee;
    _ceePriorityGroups_s remoteCee;
    char dcbxVersion[16] = {};
    char fcoeLinkStatus[64] = {};
    bool networkPriorityValid = false;
    uint8_t networkPriority = 0;
    uint32_t ceeStatus = 0;
};

// One LUN mask entry as listed.
struct _lun_mask_list_s {
    char lportWwn[24] = {};
    char rportWwn[24] = {};
    char lunNumber[128] = {};          // lunToString form
};

// ---------------------------------------------------------------------------
// Attributes and settings
// ---------------------------------------------------------------------------

// Reads the port named by wwn (or, when empty, by mac) into the record:
// 0, -1 null record, -4 no port, or a kvx_status (a failing IOC FC
// attribute query is the result after the record is complete).
int hba_getPortAttributes(_hbaPortInfo *info);
// The Ethernet function's fields of the port named by mac: 0, -4, or the
// Ethernet attribute query's status.
int hba_getPortAttributesByMac(_hbaPortInfo *info);
void hba_fillHbaPortAttributes(kvxl_s *handle, const kvx_port_attr_s *portAttr, HBA_PortAttributes *out);
// coalesce, latency, delay and queueDepth: 0, -1, -4 or a kvx_status.
int hba_getAdvPortData(_hbaPortInfo *info);
int hba_getvhbaPortAttributes(_vhbaPortInfo *info, bool fillMac);
// Applies the flagged changes (port status, profile, path TOV, interrupt
// settings, in that order): -1, -4, or the status of the last failing
// change (0 when none failed).
int hba_setvhbaPortAttributes(_vhbaPortInfo *info);
// Applies every flagged change in its fixed order; each failing change
// appends "<flag>:<status text>" to messages and later changes still run.
// 0 when none failed, else the status of the last failure; -1, -4.
int hba_setPortAttributes(_hbaPortInfo *info, std::vector<std::string> &messages);
int hba_setPortAlias(const char *id, const char *alias);
bool hba_getPortState(const char *id);
// 0, -1 for a malformed id (nothing sent), -4, or the command's status.
int hba_setPortState(const char *id, bool enable);
int adapter_clearPortLog(const char *id, std::vector<std::string> &messages);

// ---------------------------------------------------------------------------
// Statistics: getters append {"id","name","value"} objects to out and never
// clear it.
// ---------------------------------------------------------------------------
int hba_getDynamicPortStatistics(std::string id, Json::Value &out);
int hba_getPortStatistics(_hbaPortStats_s *stats);
int hba_resetPortStatistics(const char *id);
int hba_getLportStats(const char *pwwn, const char *lpwwn, uint16_t vfId, Json::Value &out);
int hba_resetLPortStatistics(const char *pwwn, uint16_t vfId, const char *lpwwn);
int hba_getFabricStatistics(const char *pwwn, uint16_t vfId, Json::Value &out);
int hba_resetStatisticsForFabric(const char *pwwn, uint16_t vfId);
int hba_getQosStatistics(const char *pwwn, Json::Value &out);
int hba_resetStatisticsForQos(const char *pwwn);
int cna_getCeeStatistics(const char *mac, Json::Value &out);
int cna_resetCeeStatistics(const char *mac);
int cna_resetIocEthStatistics(const char *mac);
int cna_getFcoeStatistics(const char *id, Json::Value &out);
int cna_resetFcoeStatistics(const char *id);
// Not found: 1.
int adapter_getDynamicFirmwareStatistics(std::string id, Json::Value &out);
int adapter_resetFirmwareStatistics(const char *id);
int hba_getDynamicvHBAStatistics(const char *pwwn, Json::Value &out);
int hba_resetvHBAStatistics(const char *pwwn);

// ---------------------------------------------------------------------------
// Authentication (port by WWN)
// ---------------------------------------------------------------------------
int hba_getPortAuthentication(const char *pwwn, portAuthentication_t *auth);
// Algorithm, secret, policy, in that order; stops at the first failure.
int hba_setPortAuthentication(const char *pwwn, portAuthentication_t *auth);
int hba_resetPortAuthentication(const char *pwwn);
int hba_getPortAuthStatistics(const char *pwwn, Json::Value &out);
int hba_resetPortAuthStatistics(const char *pwwn);

// ---------------------------------------------------------------------------
// CEE and LLDP
// ---------------------------------------------------------------------------
int cna_getCeeAttributes(_cnaInfo_s *info);
int fillCeePriorityGroups(const kvx_cee_attr_s *cfg, _ceePriorityGroups_s *block);
void fillLldpInfo(const kvx_cee_attr_s *src, _lldpInfo_s *dst, bool present);
const char *lldpCapabilityName(uint16_t bit);

// ---------------------------------------------------------------------------
// Boot over SAN
// ---------------------------------------------------------------------------
int hba_getBootOverSanAttributes(_bosCfg_s *cfg);
int hba_getPreBootCreatedBOSAttributes(kvxl_s *handle, _bosCfg_s *cfg);

// ---------------------------------------------------------------------------
// LUN masking
// ---------------------------------------------------------------------------
enum { LUNMASK_OP_CLEAR = 0, LUNMASK_OP_ADD = 1, LUNMASK_OP_DELETE = 2 };
// 0, -1 (unknown operation, malformed WWN or LUN text), -4, or a kvx_status.
int hba_setLunMaskParam(int operation, const char *id, const char *lpwwn, const char *rpwwn, const char *lun);
// Not found: 1.
int hba_getLunMaskData(std::string id, std::vector<_lun_mask_list_s> &out);
