// Ethernet services of the converged adapters (logger AgtLibEthPort): the
// Ethernet port and vNIC counters, the VLANs of a port or NIC team, the
// Ethernet settings, PXE boot and vNIC information, the FCoE function
// switch, and the NIC teams.
//
// Every function names its port by the MAC text of an Ethernet function (a
// char array of 18, as the exports pass it), a NIC team by its name, or the
// network adapter by its GUID; it keeps no state and takes no lock (the
// intermediate driver layer serialises configuration changes). Int results
// follow the library's convention: 0, -1 invalid input, -4 no such Ethernet
// function, else the kvx_status of the failing call.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kvxl_kvi_reg.h"

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// One VLAN. The name field has room for the 33 characters a request may
// bring and the terminator; the VLAN layer's name rule refuses names that long.
struct _agtVlan_s {
    uint32_t vlanId = 0;
    char vlanName[34] = {};
};

// One statistics row of a VLAN or NIC team.
struct _dynamicStats_s {
    int32_t id = 0;
    std::string name;
    std::string value;
};

struct _pxeBoot_s {
    uint32_t vlanId = 0;
    bool pxeBootEnabled = false;
};

struct _vnicInfo_s {
    uint16_t mtu = 0;
    uint16_t iSCSIPriority = 0;      // 65535: none
    uint16_t defaultNwPriority = 0;
    uint16_t totalTxFunctions = 0;
    uint16_t totalRxFunctions = 0;
    char txIPv4HeaderChecksum[12] = {};
    char txTCPChecksum[12] = {};
    char txUDPChecksum[12] = {};
    char lso[12] = {};
    char rxIPv4HeaderChecksum[12] = {};
    char rxTCPChecksum[12] = {};
    char rxUDPChecksum[12] = {};
    char status[255] = {};
    char bandwidth[16] = {};
};

constexpr uint32_t TEAM_MAX_MEMBERS = 8;
constexpr uint32_t TEAM_MAX_ON_HOST = 16;

// Team modes and transmit policies as the intermediate driver numbers them.
enum { TEAM_MODE_FAILOVER = 2, TEAM_MODE_FAILBACK = 3, TEAM_MODE_8023AD = 4 };
enum { TEAM_XMIT_OTHER = 0, TEAM_XMIT_L2 = 1, TEAM_XMIT_L3_L4 = 2 };

struct team_member_info_s {
    uint8_t isPrimary = 0;
    char hbaMAC[18] = {};
    char portMacAddress[18] = {};
    char ethDev[64] = {};
};

struct team_attr_s {
    char teamMode[128] = {};
    char lacpRate[16] = {};
    char xmitPolicy[16] = {};
    uint32_t delayTime = 0;
    char activeLink[18] = {};
    char macAddress[18] = {};
    uint32_t memberCount = 0;        // at most TEAM_MAX_MEMBERS
    uint8_t isLacp = 0;
    team_member_info_s members[TEAM_MAX_MEMBERS];
};

struct team_onHost_info_s {
    uint32_t count = 0;              // at most TEAM_MAX_ON_HOST
    uint16_t teamName[TEAM_MAX_ON_HOST][64] = {};
};

// ---------------------------------------------------------------------------
// Ethernet port and vNIC statistics (rows appended to out)
// ---------------------------------------------------------------------------
int cna_getEthPortStatistics(const char *mac, Json::Value &out);
int cna_getvNICStatistics(const char *mac, Json::Value &out);
int cna_getvNICStatisticsForGraph(const char *mac, Json::Value &out);
// On a failing reset the status text is appended to errors; -4 adds nothing.
int cna_resetEthPortStatistics(const char *mac, std::vector<std::string> &errors);
int cna_resetvNICStatistics(const char *mac, std::vector<std::string> &errors);

// ---------------------------------------------------------------------------
// VLAN services: by network adapter GUID, by port MAC, by team name. The
// message receives a one-line text on failure (at most 127 characters).
// ---------------------------------------------------------------------------
int cna_addVlan(kvi_guid_s parent, _agtVlan_s *vlan, std::string &message);
int cna_addVlanToPort(const char *mac, _agtVlan_s *vlan, std::string &message);
int cna_addVlanToTeam(const char *team, _agtVlan_s *vlan, std::string &message);
int cna_removeVlan(kvi_guid_s parent, uint16_t vlanId, std::string &message);
int cna_removeVlanFromPort(const char *mac, uint16_t vlanId, std::string &message);
int cna_removeVlanFromTeam(const char *team, uint16_t vlanId, std::string &message);
int cna_modifyVlanName(kvi_guid_s parent, _agtVlan_s *vlan, std::string &message);
int cna_modifyVlanNameForPort(const char *mac, _agtVlan_s *vlan, std::string &message);
int cna_modifyVlanNameForTeam(const char *team, _agtVlan_s *vlan, std::string &message);
// Lists and counters append to the caller's vector.
int cna_getVlans(kvi_guid_s parent, std::vector<_agtVlan_s> &vlans);
int cna_getVlansByPort(const char *mac, std::vector<_agtVlan_s> &vlans);
int cna_getVlansByTeam(const char *team, std::vector<_agtVlan_s> &vlans);
int cna_getVlanStatistics(kvi_guid_s parent, uint16_t vlanId, std::vector<_dynamicStats_s> &rows);
int cna_getVlanStatisticsOfPortVlan(const char *mac, uint16_t vlanId, std::vector<_dynamicStats_s> &rows);
int cna_getVlanStatisticsOfTeamedVlan(const char *team, uint16_t vlanId, std::vector<_dynamicStats_s> &rows);

// "hh:mm:ss", or "d days, hh:mm:ss" from one day on; nothing for a null buffer.
void formatDuration(uint64_t seconds, char *buffer, size_t size);
// The six rows of a VLAN or team interface's counters.
void appendKviStatsRows(const kvxl_kvi_stats_s &stats, std::vector<_dynamicStats_s> &rows);

// The GUID of the network adapter of the Ethernet function with that MAC:
// 0, -4 when no Ethernet function has it (or its adapter id does not read
// as a GUID).
int ethPortGuid(const char *mac, kvi_guid_s *guid);

// ---------------------------------------------------------------------------
// Ethernet settings, PXE boot, vNIC information, FCoE switch
// ---------------------------------------------------------------------------
struct _hbaPortInfo;
// Applies the settings flagged in changeMask (PORT_CHG_ETH_LOG_LEVEL, then
// PORT_CHG_PXE_BOOT_CONFIG) of the Ethernet function info->ethMac; each
// failure appends "<key>:<status text>"; the last failure's status.
int cna_setPortAttributes(_hbaPortInfo *info, std::vector<std::string> &errors);
int cna_getPXEBootAttributes(const char *mac, _pxeBoot_s &out);
int cna_getvNICInfo(const char *mac, _vnicInfo_s &out);
// index: FCoE port WWN (23 characters) or FCoE MAC (17).
int cna_setFcoePort(const char *index, bool enable, std::vector<std::string> &errors);

// ---------------------------------------------------------------------------
// NIC teams
// ---------------------------------------------------------------------------
int cna_getTeamsOnHost(team_onHost_info_s *teams, std::vector<std::string> &errors);
int cna_getTeamAttributes(const char *team, team_attr_s *attr, std::vector<std::string> &errors);
int cna_addTeam(const char *team, team_attr_s *attr, std::vector<std::string> &errors);
int cna_removeTeam(const char *team, std::vector<std::string> &errors);
int cna_modifyTeamPorts(const char *team, std::vector<team_member_info_s> &added,
                        std::vector<team_member_info_s> &removed, std::vector<team_member_info_s> &primary,
                        std::vector<std::string> &errors);
int cna_setTeamName(const char *team, const char *newName, std::vector<std::string> &errors);
int cna_setXmitPolicy(const char *team, const char *policy, std::vector<std::string> &errors);
int cna_getTeamStatistics(const char *team, std::vector<_dynamicStats_s> &rows, std::vector<std::string> &errors);

// Mode text reported for a team mode number ("unknown" for others).
const char *teamModeText(uint32_t mode);
// Policy number for a transmit policy text ("L2" 1, "L3_L4" 2, else 0).
uint32_t xmitPolicyOf(const char *text);
