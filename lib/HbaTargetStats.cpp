// Remote port, nexus and FCP initiator module statistics exports (logger
// "HbaTarget"): one row per reader or reset, run by the statistics runner.
//
// The key spellings are the console's: the two triple readers read the
// virtual fabric as "vfid", the two triple resets as "vfId"; all four read
// every key before any check.
#include "AgtLibTarget.h"
#include "HbaExports.h"

using agt::IdRule;
using agt::Lvl;
using agt::StatsArgs;
using agt::StatsExport;
using agt::StatsPolicy;

namespace {

// The link error status rows follow the remote port's own. Reading them is
// not part of the export's success: an FCoE port has none (status 1).
void appendLinkStats(const agt::ExportSite &site, const StatsArgs &a, Json::Value &reply) {
    Json::Value link;
    int st = adapter_getRemoteLinkStats(a.c(0), a.c(1), a.c(2), link);
    if (st != 0) {
        agt::log(site, Lvl::Warn, "adapter_getRemoteLinkStats retruned Error. ret = %d", st);
        return;
    }
    for (const Json::Value &row : link)
        reply.append(row);
}

const StatsExport kGetRPort = {
    "getDynamicRPortStatistics", false, {"pPortWwn", "lPortWwn", "rPortWwn", "vfid"}, "vfid", false,
    IdRule::WwnOnly, "wwn is not in proper format",
    [](const StatsArgs &a, Json::Value &r) { return hba_getRPortStatistics(a.c(0), a.c(1), a.c(2), a.vf, r); },
    appendLinkStats, "returned rPortStats_t from getDynamicRPortStatistics.", "hba_getDynamciRPortStatistics failed.",
    Lvl::Warn, StatsPolicy::ThrowOwn, &agt::raiser<ErrorFetchRPortStats>};

// The resets take the virtual fabric second, between the physical and the
// logical port.
const StatsExport kResetRPort = {
    "resetStatisticsForRPort", true, {"pPortWwn", "lPortWwn", "rPortWwn", "vfId"}, "vfId", false, IdRule::WwnOnly,
    "pwwn: %s or lpwwn: %s or rpwwn: %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &) { return hba_resetRportStatistics(a.c(0), a.vf, a.c(1), a.c(2)); },
    nullptr, "hba_resetRPortStatistics Succeeded.", "hba_resetRPortStatistics returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetRPortStats>};

const StatsExport kGetFcpim = {
    "getDynamicFcpimStatistics", false, {"pPortWwn", "lPortWwn", "rPortWwn", "vfid"}, "vfid", false,
    IdRule::WwnOnly, "wwn is not in proper format",
    [](const StatsArgs &a, Json::Value &r) { return hba_getFcpimStatistics(a.c(0), a.c(1), a.c(2), a.vf, r); },
    nullptr, "returned hbaFcpimStats_t from getDynamicFcpimStatistics.",
    "hba_getFcpimStatistics failed in getDynamicFcpimStatistics.", Lvl::Warn, StatsPolicy::ThrowOwn,
    &agt::raiser<ErrorFetchFcpimStats>};

const StatsExport kResetFcpim = {
    "resetStatisticsForFcpim", true, {"pPortWwn", "lPortWwn", "rPortWwn", "vfId"}, "vfId", false, IdRule::WwnOnly,
    "pwwn: %s or lpwwn: %s or rpwwn: %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &) { return hba_resetFcpimStatistics(a.c(0), a.vf, a.c(1), a.c(2)); },
    nullptr, "hba_resetFcpimStatistics Succeeded.", "hba_resetFcpimStatistics returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetFcpimStats>};

// Module statistics: an unknown port is "Port not found."; a failed first
// read is an error rather than an empty answer, while the module rows stay
// when only the deleted-nexus read failed.
const StatsExport kGetFcpimMod = {
    "getDynamicFcpimModStatistics", false, {"indexStr"}, nullptr, false, IdRule::Either, nullptr,
    [](const StatsArgs &a, Json::Value &r) { return hba_getDynamicFcpimModStatistics(a.id[0], r); }, nullptr,
    "getDynamicFcpimModStatistics() is returned.", "hba_getDynamicFcpimModStatistics returned error: %d", Lvl::Error,
    StatsPolicy::PartialRowsStay, &agt::raiser<ErrorFetchFcpimStats>};

// A failed reset is reported, not answered as done.
const StatsExport kResetFcpimMod = {
    "resetStatisticsForFcpimMod", true, {"indexStr"}, nullptr, false, IdRule::Either, nullptr,
    [](const StatsArgs &a, Json::Value &) { return hba_resetStatisticsForFcpimMod(a.c(0)); }, nullptr,
    "resetStatisticsForFcpimMod Succeeded.", "hba_resetStatisticsForFcpimMod returned error: %d", Lvl::Error,
    StatsPolicy::PortNotFoundFirst, &agt::raiser<ErrorResetFcpimStats>};

} // namespace

AGT_STATS_EXPORT(getDynamicRPortStatistics, agt::hbaTargetLogger(), 130, kGetRPort)
AGT_STATS_EXPORT(resetStatisticsForRPort, agt::hbaTargetLogger(), 130, kResetRPort)
AGT_STATS_EXPORT(getDynamicFcpimStatistics, agt::hbaTargetLogger(), 130, kGetFcpim)
AGT_STATS_EXPORT(resetStatisticsForFcpim, agt::hbaTargetLogger(), 130, kResetFcpim)
AGT_STATS_EXPORT(getDynamicFcpimModStatistics, agt::hbaTargetLogger(), 130, kGetFcpimMod)
AGT_STATS_EXPORT(resetStatisticsForFcpimMod, agt::hbaTargetLogger(), 130, kResetFcpimMod)
