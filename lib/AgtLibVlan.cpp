// VLAN services of the converged adapters' Ethernet ports and NIC teams
// (logger AgtLibEthPort): each operation by network adapter GUID, by the
// Ethernet function's MAC and by the team's name, the last two finding the
// GUID and calling the first.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibEthPort.h"
#include "AgtLibLog.h"
#include "kvxl.h"
#include "kvxl_team.h"
#include "kvxl_vlan.h"

// Manages VLANs on a parent adapter, which is either a single port or a team. The port and team
// forms resolve their parent to a GUID through ethPortGuid or teamGuid and then share one GUID
// form. Create, delete and rename meet in changeVlan, which picks the driver call and builds the
// failure message, while listing and counters have their own paths and report failures only by
// status and log. Statistics end in appendKviStatsRows, which the team counters use as well.
// Messages are written only on failure, so a caller should read them only after a nonzero status.
AGT_MODULE_LOGGER("AgtLibEthPort");

namespace {

// The messages of the services are one line of at most 127 characters.
constexpr size_t kMessageSize = 128;

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against the format string.
std::string message(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string message(const char *format, ...) {
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer text and still terminates it, so building the returned string from the
    // buffer is well defined.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Logs a failing VLAN call, with its HRESULT when there is one.
void logVlanFailure(const char *what, kvx_status st, uint32_t hr) {
    // A reason of 0 means none was given, so callers set hr to 0 before the driver call. It is
    // printed signed: 0x80004005 appears as -2147467259.
    if (hr != 0)
        AGT_ERROR("%s is failed with code %d - %s. Error Reason = %d", what, int(st), kvxl_status_text(st),
                  int32_t(hr));
    else
        AGT_ERROR("%s is failed with code %d - %s", what, int(st), kvxl_status_text(st));
}

// The team's GUID; a failing lookup is logged and its log text kept.
int teamGuid(const char *team, kvi_guid_s *guid, std::string *lookupText) {
    const kvx_status st = kvxl_team_get_id(team, guid);
    if (st == KVX_STATUS_OK)
        return 0;
    const std::string text = message("kvxl_team_get_id is failed with code %d - %s", int(st), kvxl_status_text(st));
    AGT_ERROR("%s", text.c_str());
    // The changing operations pass their message here; the list and counter operations have none
    // and pass null.
    if (lookupText != nullptr)
        *lookupText = text;
    return int(st);
}

// The three GUID-form operations that change a VLAN.
enum class Change { Create, Delete, Modify };

// id is what the driver receives, while reportedId is the caller's number before narrowing to 16
// bits, so the message names the VLAN as it was asked for. msg is left alone on success.
int changeVlan(Change what, const kvi_guid_s &parent, uint16_t id, const char *name, uint32_t reportedId,
               std::string &msg) {
    uint32_t hr = 0;
    kvx_status st;
    const char *call;
    const char *verb;
    switch (what) {
    case Change::Create:
        st = kvxl_vlan_add(&parent, id, name, &hr);
        call = "kvxl_vlan_add";
        verb = "Create";
        break;
    case Change::Delete:
        st = kvxl_vlan_remove(&parent, id, &hr);
        call = "kvxl_vlan_remove";
        verb = "Delete";
        break;
    // Handling Modify as the default gives st, call and verb a value on every path through the
    // switch.
    default:
        st = kvxl_vlan_set_name(&parent, id, name, &hr);
        call = "kvxl_vlan_set_name_port";
        verb = "Modify";
        break;
    }
    if (st == KVX_STATUS_OK)
        return 0;
    logVlanFailure(call, st, hr);
    // For a failed delete of VLAN 12 this gives "Delete VLAN 12 ; " followed by the status text.
    // The reason code goes only to the log.
    msg = message("%s VLAN %d ; %s", verb, int(reportedId), kvxl_status_text(st));
    return int(st);
}

} // namespace

// Goes from MAC to port handle to the adapter id stored in the handle. Both failures return
// PORT_NOT_FOUND, but only the unreadable id is logged here; an unknown MAC is left for the caller
// to report. The team operations use this function too.
int ethPortGuid(const char *mac, kvi_guid_s *guid) {
    kvxl_s *h = get_eth_kvxl_handler_by_mac(mac);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    // A network adapter id that does not read as a GUID names no adapter the
    // intermediate driver could know.
    if (!kvi_guid_parse(h->guid, guid)) {
        AGT_ERROR("Adapter id %s of port %s is not a GUID", h->guid, mac);
        return PORT_NOT_FOUND;
    }
    return 0;
}

// ---- create ----

int cna_addVlan(kvi_guid_s parent, _agtVlan_s *vlan, std::string &msg) {
    // vlan is dereferenced at once and so must not be null; the port and team forms check it
    // before they call.
    return changeVlan(Change::Create, parent, static_cast<uint16_t>(vlan->vlanId), vlan->vlanName, vlan->vlanId, msg);
}

int cna_addVlanToPort(const char *mac, _agtVlan_s *vlan, std::string &msg) {
    // Checked before the port lookup, because the message for a missing port already reads
    // vlan->vlanId.
    if (vlan == nullptr) {
        AGT_ERROR("Invalid input - pVlan");
        msg = "Create VLAN ; Invalid input - pVlan";
        return INVALID_INPUT_ERROR;
    }
    kvi_guid_s guid;
    if (ethPortGuid(mac, &guid) != 0) {
        AGT_ERROR("Port with mac %s not found", mac);
        msg = message("Create VLAN %d ; Eth Port not found", int(vlan->vlanId));
        return PORT_NOT_FOUND;
    }
    return cna_addVlan(guid, vlan, msg);
}

int cna_addVlanToTeam(const char *team, _agtVlan_s *vlan, std::string &msg) {
    if (vlan == nullptr) {
        AGT_ERROR("Invalid input - pVlan");
        msg = "Create VLAN ; Invalid input - pVlan";
        return INVALID_INPUT_ERROR;
    }
    kvi_guid_s guid;
    // On a failed lookup msg holds the lookup's own text, without the "Create VLAN" prefix that
    // the other failures carry.
    if (const int st = teamGuid(team, &guid, &msg))
        return st;
    return cna_addVlan(guid, vlan, msg);
}

// ---- delete ----

int cna_removeVlan(kvi_guid_s parent, uint16_t vlanId, std::string &msg) {
    // No name is needed: the delete branch of changeVlan does not read it.
    return changeVlan(Change::Delete, parent, vlanId, nullptr, vlanId, msg);
}

int cna_removeVlanFromPort(const char *mac, uint16_t vlanId, std::string &msg) {
    kvi_guid_s guid;
    // The MAC is part of this message, which the create form leaves out; an over-long result is
    // cut by message().
    if (ethPortGuid(mac, &guid) != 0) {
        AGT_ERROR("Port with mac %s not found", mac);
        msg = message("Delete VLAN %d ; Port with mac %s not found", int(vlanId), mac);
        return PORT_NOT_FOUND;
    }
    return cna_removeVlan(guid, vlanId, msg);
}

int cna_removeVlanFromTeam(const char *team, uint16_t vlanId, std::string &msg) {
    kvi_guid_s guid;
    if (const int st = teamGuid(team, &guid, &msg))
        return st;
    return cna_removeVlan(guid, vlanId, msg);
}

// ---- rename ----

int cna_modifyVlanName(kvi_guid_s parent, _agtVlan_s *vlan, std::string &msg) {
    // The VLAN is found by its id under the parent and only its name changes. As in cna_addVlan,
    // vlan must not be null.
    return changeVlan(Change::Modify, parent, static_cast<uint16_t>(vlan->vlanId), vlan->vlanName, vlan->vlanId, msg);
}

int cna_modifyVlanNameForPort(const char *mac, _agtVlan_s *vlan, std::string &msg) {
    if (vlan == nullptr) {
        AGT_ERROR("Invalid input - pVlan");
        msg = "Modify VLAN  ; Invalid input - pVlan";
        return INVALID_INPUT_ERROR;
    }
    kvi_guid_s guid;
    if (ethPortGuid(mac, &guid) != 0) {
        AGT_ERROR("Port with mac %s not found", mac);
        msg = message("Modify VLAN %d ; Port with mac %s not found", int(vlan->vlanId), mac);
        return PORT_NOT_FOUND;
    }
    return cna_modifyVlanName(guid, vlan, msg);
}

int cna_modifyVlanNameForTeam(const char *team, _agtVlan_s *vlan, std::string &msg) {
    if (vlan == nullptr) {
        AGT_ERROR("Invalid input - pVlan");
        msg = "Modify VLAN  ; Invalid input - pVlan";
        return INVALID_INPUT_ERROR;
    }
    kvi_guid_s guid;
    // The lookup's text, as the create and delete forms give it: the
    // export reports the message as the item's error text.
    if (const int st = teamGuid(team, &guid, &msg))
        return st;
    return cna_modifyVlanName(guid, vlan, msg);
}

// ---- list ----

int cna_getVlans(kvi_guid_s parent, std::vector<_agtVlan_s> &vlans) {
    uint32_t count = 0, hr = 0;
    kvx_status st = kvxl_vlan_count(&parent, &count, &hr);
    if (st != KVX_STATUS_OK) {
        if (hr != 0)
            AGT_ERROR("kvxl_vlan_count is failed with code %d - %s. Error Reason = %d.\n", int(st),
                      kvxl_status_text(st), int32_t(hr));
        else
            AGT_ERROR("kvxl_vlan_count is failed with code %d - %s", int(st), kvxl_status_text(st));
        return int(st);
    }
    // Read as signed, so a count with the top bit set is treated like 0.
    if (int32_t(count) <= 0)
        return 0;
    // Room for every interface and the port VLAN entry; the count may have
    // changed since it was read, so only entries both counted and copied are used.
    std::vector<kvi_vlan_rec_s> list(KVXL_VLAN_LIST_MAX);
    uint32_t copied = 0;
    st = kvxl_vlan_list(&parent, list.data(), KVXL_VLAN_LIST_MAX, &copied, &hr);
    if (st != KVX_STATUS_OK) {
        logVlanFailure("kvxl_vlan_get_list", st, hr);
        return int(st);
    }
    // With a count of 5 and 3 entries copied, 3 are used; with a count of 3 and 5 copied, also 3.
    const uint32_t n = std::min(count, copied);
    for (uint32_t i = 0; i < n; ++i) {
        _agtVlan_s v;
        v.vlanId = list[i].vlan_id;
        // The name is converted from UTF-16 in a larger buffer first, so the limit of 32 below
        // counts bytes of the converted text and not UTF-16 units.
        char name[64] = {};
        kvi_from_utf16(list[i].name, sizeof list[i].name / sizeof list[i].name[0], name, sizeof name);
        memcpy(v.vlanName, name, strnlen(name, 32)); // names are cut to 32 characters
        vlans.push_back(v);
    }
    return 0;
}

int cna_getVlansByPort(const char *mac, std::vector<_agtVlan_s> &vlans) {
    kvi_guid_s guid;
    // This form has no message parameter, so the log line and the status are the whole report.
    if (ethPortGuid(mac, &guid) != 0) {
        AGT_ERROR("Port with mac %s not found", mac);
        return PORT_NOT_FOUND;
    }
    return cna_getVlans(guid, vlans);
}

int cna_getVlansByTeam(const char *team, std::vector<_agtVlan_s> &vlans) {
    kvi_guid_s guid;
    if (const int st = teamGuid(team, &guid, nullptr))
        return st;
    return cna_getVlans(guid, vlans);
}

// ---- counters ----

void formatDuration(uint64_t s, char *buffer, size_t size) {
    if (buffer == nullptr)
        return;
    // Printed as 64-bit numbers: an up-time of years still reads right.
    const uint64_t days = s / 86400, r = s % 86400;
    if (days == 0)
        snprintf(buffer, size, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, r / 3600, (r / 60) % 60, r % 60);
    else
        snprintf(buffer, size, "%" PRIu64 " days, %02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, days, r / 3600,
                 (r / 60) % 60, r % 60);
}

// Adds six rows in a fixed order, as text, for both VLAN and team counters. The duration is taken
// as seconds.
void appendKviStatsRows(const kvxl_kvi_stats_s &stats, std::vector<_dynamicStats_s> &rows) {
    char duration[128];
    formatDuration(stats.duration, duration, sizeof duration);
    const std::pair<const char *, std::string> named[] = {
        {"Tx Packets", uint64ToString(stats.tx_packets)},
        {"Rx Packets", uint64ToString(stats.rx_packets)},
        {"Tx Error Packets", uint64ToString(stats.tx_errors)},
        {"Rx Error Packets", uint64ToString(stats.rx_errors)},
        {"Duration", duration},
        // The first byte of the link state word: 0 while connected.
        {"Status", (stats.link_state & 0xFF) == 0 ? "Connected" : "Disconnected"},
    };
    // Rows are added at the end, so a caller can collect several sets in one vector.
    for (const auto &n : named) {
        _dynamicStats_s row;
        row.name = n.first;
        row.value = n.second;
        rows.push_back(row);
    }
}

int cna_getVlanStatistics(kvi_guid_s parent, uint16_t vlanId, std::vector<_dynamicStats_s> &rows) {
    kvxl_vlan_attr_s attr;
    // The whole attribute record is zeroed and queried, but only its stats part is used.
    memset(&attr, 0, sizeof attr);
    uint32_t hr = 0;
    const kvx_status st = kvxl_vlan_query(&parent, vlanId, &attr, &hr);
    if (st != KVX_STATUS_OK) {
        logVlanFailure("kvxl_vlan_query", st, hr);
        return int(st);
    }
    appendKviStatsRows(attr.stats, rows);
    return 0;
}

int cna_getVlanStatisticsOfPortVlan(const char *mac, uint16_t vlanId, std::vector<_dynamicStats_s> &rows) {
    kvi_guid_s guid;
    if (ethPortGuid(mac, &guid) != 0) {
        AGT_ERROR("Port with mac %s not found", mac);
        return PORT_NOT_FOUND;
    }
    return cna_getVlanStatistics(guid, vlanId, rows);
}

int cna_getVlanStatisticsOfTeamedVlan(const char *team, uint16_t vlanId, std::vector<_dynamicStats_s> &rows) {
    kvi_guid_s guid;
    // A null text pointer means a failed lookup is only logged, and rows stays unchanged.
    if (const int st = teamGuid(team, &guid, nullptr))
        return st;
    return cna_getVlanStatistics(guid, vlanId, rows);
}
