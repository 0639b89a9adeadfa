// IOC statistics exports (logger "HbaIoc").
#include "AgtLibIoc.h"
#include "HbaExports.h"

using agt::IdRule;
using agt::Lvl;
using agt::StatsArgs;
using agt::StatsPolicy;

namespace {

// The initialisers are positional, so their order must follow the fields of StatsExport. The reset
// leaves its reply argument unnamed, as the service call gives back only a status.
const agt::StatsExport kResetIoc = {
    "resetStatisticsForIoc", true, {"pwwn", nullptr}, nullptr, false, IdRule::WwnOnly,
    "pwwn: %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &) { return hba_resetStatisticsForIoc(a.c(0)); }, nullptr,
    "hba_resetStatisticsForIoc Succeeded.", "hba_resetStatisticsForIoc returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetIocStats>};

// Here the service writes the statistics straight into the reply it is handed. The format for a
// malformed WWN has no %s, unlike that of the reset.
const agt::StatsExport kGetIoc = {
    "getDynamicIocStatistics", false, {"pwwn", nullptr}, nullptr, false, IdRule::WwnOnly,
    "wwn is not in proper format",
    [](const StatsArgs &a, Json::Value &reply) { return hba_getIocStatistics(a.c(0), reply); }, nullptr,
    "returned ioc statistics from getDynamicIocStatistics.", "hba_getIocStatistics failed in getDynamicIocStatistics.",
    Lvl::Warn, StatsPolicy::ThrowOwn, &agt::raiser<ErrorFetchIocStats>};

} // namespace

// Both names must also stand in HBA_IOC_JSON_EXPORTS, which declares them.
AGT_STATS_EXPORT(resetStatisticsForIoc, agt::hbaIocLogger(), 128, kResetIoc)
AGT_STATS_EXPORT(getDynamicIocStatistics, agt::hbaIocLogger(), 128, kGetIoc)
