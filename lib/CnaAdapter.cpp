// LLDP and CEE exports of a converged adapter's port (unit CnaAdapter):
// the LLDP/DCBX counters and their reset, the CEE (DCBX) state with its
// priority groups, and the peer's LLDP data, each named by "mac".
#include "AgtLibCommon.h"
#include "AgtLibPort.h"
#include "AgtLibPortUtil.h"
#include "CnaExports.h"
#include "common/RorOvedeError.h"

using namespace agt;

namespace {

// Answers requests about one converged port, found by its MAC text. The two counter exports are
// table rows, kLldpStats and kLldpReset, which AGT_STATS_EXPORT ties to their small service
// wrappers. getCee and getLldp instead share readCee, which validates the request, fills one
// _cnaInfo_s or throws the caller's error type, and leaves each export to shape its own reply from
// that record.
const char kBadMac[] = "mac %s is not in proper format";

#define CNA_ADAPTER_SITE AGT_EXPORT_SITE(cnaAdapterLogger(), kCnaMessageSize)

// The rows below list "mac" as their one key, so it is argument 0.
int ceeStats(const StatsArgs &args, Json::Value &reply) { return cna_getCeeStatistics(args.c(0), reply); }
int ceeReset(const StatsArgs &args, Json::Value &) { return cna_resetCeeStatistics(args.c(0)); }

// The row is filled by position, so its values must stay in the order of the StatsExport fields.
const StatsExport kLldpStats = {"getDynamicLldpStatistics", false, {"mac", nullptr}, nullptr, false,
                                IdRule::MacOnly, kBadMac, ceeStats, nullptr, nullptr, nullptr, Lvl::Warn,
                                StatsPolicy::PortNotFoundFirst, &raiser<ErrorFetchCeeStats>};
const StatsExport kLldpReset = {"resetLldpStatistics", true, {"mac", nullptr}, nullptr, false,
                                IdRule::MacOnly, kBadMac, ceeReset, nullptr, nullptr,
                                "cna_resetCeeStatistics returned error: %d", Lvl::Warn, StatsPolicy::ThrowOwn,
                                &raiser<ErrorResetLldpStats>};

// Reads the port's CEE record: ErrorPort for a port not found, else E.
template <class E>
void readCee(const ExportSite &site, const Json::Value &request, _cnaInfo_s &info) {
    requireObject(site, request);
    const std::string mac = readText(request, "mac");
    IdFailLog how;
    how.macFormat = kBadMac;
    checkIdentifier(site, IdRule::MacOnly, mac, how);
    // The record is both input and output: the service finds the port by info.mac and fills the
    // rest. The copy therefore follows the identifier check and precedes the call.
    agtport::copyField(info.mac, mac);
    const int st = cna_getCeeAttributes(&info);
    // Tested ahead of the general failure, which would otherwise report a missing port as E, that
    // is ErrorCee or ErrorLldp.
    if (st == PORT_NOT_FOUND)
        throw ErrorPort();
    if (st != 0)
        throw E();
}

Json::Value numbers(const std::vector<uint32_t> &list) {
    // Typed as an array from the start, so an empty list goes out as [] and not as null.
    Json::Value out(Json::arrayValue);
    for (uint32_t n : list)
        out.append(n);
    return out;
}

Json::Value ceeData(const _ceePriorityGroups_s &set, bool withIscsi) {
    Json::Value priorities(Json::arrayValue), groups(Json::arrayValue);
    for (const _ceePriority_s &p : set.priorities) {
        Json::Value item;
        item["ceePriorityGroupID"] = p.ceePriorityGroupID;
        item["ceePriority"] = p.ceePriority;
        priorities.append(item);
    }
    for (const _ceePriorityGroup_s &g : set.groups) {
        Json::Value item;
        item["pfcStatusString"] = g.pfcStatusString;
        item["pgID"] = g.pgID;
        item["percentBandwidth"] = g.percentBandwidth;
        groups.append(item);
    }
    Json::Value data;
    data["ceePriorityGroupList"] = groups;
    data["ceePriorityList"] = priorities;
    data["ceeFcoePriorityList"] = numbers(set.fcoePriorities);
    // Without withIscsi the key is absent altogether, not an empty list; getCee asks for it in the
    // operational set but not in the remote one.
    if (withIscsi)
        data["ceeIscsiPriorityList"] = numbers(set.iscsiPriorities);
    return data;
}

} // namespace

AGT_STATS_EXPORT(getDynamicLldpStatistics, cnaAdapterLogger(), kCnaMessageSize, kLldpStats)
AGT_STATS_EXPORT(resetLldpStatistics, cnaAdapterLogger(), kCnaMessageSize, kLldpReset)

AGT_JSON_EXPORT(getCee) {
    _cnaInfo_s info;
    readCee<ErrorCee>(CNA_ADAPTER_SITE, request, info);
    Json::Value reply;
    reply["state"] = info.state;
    reply["status"] = info.status;
    reply["ceeStatus"] = info.ceeStatus;
    reply["FCoELLStatus"] = info.fcoeLinkStatus;
    reply["DCBCXPversion"] = info.dcbxVersion;
    // The byte is read as signed, so 0xFF goes out as -1 and 7 stays 7. When the valid flag is off
    // the key is left out, which keeps "no value" apart from 0.
    if (info.networkPriorityValid)
        reply["networkPriority"] = static_cast<int>(static_cast<int8_t>(info.networkPriority));
    if (info.errorReason[0] != '\0')
        reply["errorReason"] = info.errorReason;
    Json::Value local;
    local["ceeFcoePriorityList"] = Json::Value(); // no local configuration is reported
    reply["localCeeData"] = local;
    reply["remoteCeeData"] = ceeData(info.remoteCee, false);
    // Left out when not valid, whereas remoteCeeData is present in each reply.
    if (info.operationalValid)
        reply["operationalCeeData"] = ceeData(info.operationalCee, true);
    return reply;
}

AGT_JSON_EXPORT(getLldp) {
    _cnaInfo_s info;
    readCee<ErrorLldp>(CNA_ADAPTER_SITE, request, info);
    Json::Value item;
    item["description"] = info.lldp.portDescription;
    item["sysCapabilities"] = info.lldp.sysCapabilities;
    item["sysName"] = info.lldp.sysName;
    item["chassisID"] = info.lldp.chassisId;
    item["portID"] = info.lldp.portId;
    item["timeToLive"] = info.lldp.timeToLive;
    item["sysDescription"] = info.lldp.sysDescription;
    Json::Value reply;
    // Appending to a null value turns it into an array, so the reply is a list holding one object.
    reply.append(item);
    return reply;
}
