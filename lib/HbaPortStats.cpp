// Port statistics exports (logger "HbaPort"): one row per reader or reset,
// run by the statistics runner; getPortStatistics builds its object itself.
#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibPort.h"
#include "HbaExports.h"

using agt::IdRule;
using agt::Lvl;
using agt::StatsArgs;
using agt::StatsExport;
using agt::StatsPolicy;

namespace {

// The firmware statistics service answers 1 for an identifier no port has;
// the runner's "no such port" is -4.
bool portInCache(const std::string &id) {
    // Length alone picks the lookup; the format is not examined here. An id of MAC_TEXT_LEN
    // characters is tried in both MAC lookups, and the second runs only if the first finds
    // nothing.
    if (id.size() == MAC_TEXT_LEN)
        return get_fc_kvxl_handler_by_mac(id.c_str()) != nullptr || get_eth_kvxl_handler_by_mac(id.c_str()) != nullptr;
    // Any other length, the empty text included, is looked up as a port WWN.
    return get_kvxl_handler_by_pwwn(id.c_str()) != nullptr;
}

// Wraps the firmware read so that an unknown port and a failing service can be told apart. Status
// 1 for a port the cache knows stays 1, status 1 for an id the cache lacks becomes PORT_NOT_FOUND,
// and every other status, 0 included, passes through unchanged.
int firmwareStats(const StatsArgs &a, Json::Value &reply) {
    // The service writes straight into the caller's reply, and nothing here clears it on failure.
    // The PartialRowsStay policy of kGetFirmware relies on that.
    int st = adapter_getDynamicFirmwareStatistics(a.id[0], reply);
    // The cache is asked only after a status of 1, so a successful read costs no lookup.
    return st == 1 && !portInCache(a.id[0]) ? PORT_NOT_FOUND : st;
}

// IdRule::Either lets indexStr be a MAC or a WWN. The rows with this rule leave the rejection text
// null, while the WwnOnly rows further down bring their own. The lambda captures nothing, so all
// it needs has to arrive through StatsArgs.
const StatsExport kGetPort = {
    "getDynamicPortStatistics", false, {"indexStr"}, nullptr, false, IdRule::Either, nullptr,
    [](const StatsArgs &a, Json::Value &r) { return hba_getDynamicPortStatistics(a.id[0], r); }, nullptr,
    "getDynamicPortStatistics() is returned.", "hba_getDynamicPortStatistics returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorFetchPortStats>};

// A reset has no data to answer, so its lambda leaves the Json parameter unnamed and hands back
// just the status. The flag after the name is true in the reset rows and false in the reader rows.
const StatsExport kResetPort = {
    "resetStatisticsForPort", true, {"indexStr"}, nullptr, false, IdRule::Either, nullptr,
    [](const StatsArgs &a, Json::Value &) { return hba_resetPortStatistics(a.c(0)); }, nullptr,
    "hba_resetPortStatistics Succeeded.", "hba_resetPortStatistics returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetPortStats>};

// A failed first read is an error, not an empty answer; rows read before a
// later step failed are still answered.
const StatsExport kGetFirmware = {
    "getDynamicFirmwareStatistics", false, {"indexStr"}, nullptr, false, IdRule::Either, nullptr, firmwareStats,
    nullptr, "getDynamicFirmwareStatistics() is returned.", "adapter_getDynamicFirmwareStatistics returned error: %d",
    Lvl::Error, StatsPolicy::PartialRowsStay, &agt::raiser<ErrorFetchPortStats>};

// A failed reset is reported, not answered as done.
const StatsExport kResetFirmware = {
    "resetFirmwareStatistics", true, {"indexStr"}, nullptr, false, IdRule::Either, nullptr,
    [](const StatsArgs &a, Json::Value &) { return adapter_resetFirmwareStatistics(a.c(0)); }, nullptr,
    "adapter_resetFirmwareStatistics Succeeded.", "adapter_resetFirmwareStatistics returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetPortStats>};

// The QoS calls take a port WWN, so a MAC is not accepted here. In the WwnOnly rows the rejection
// text holds one %s for each WWN key, so keep the two in step when adding a key.
const StatsExport kGetQos = {
    "getDynamicQosStatistics", false, {"pPortWwn"}, nullptr, false, IdRule::WwnOnly,
    "pPortWwn %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &r) { return hba_getQosStatistics(a.c(0), r); }, nullptr,
    "getDynamicQosStatistics - qosStats is returned", "hba_getQosStatistics returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorFetchQosStats>};

// Reads the same key as kGetQos but raises its own error class, which lets a caller tell a failed
// reset from a failed read.
const StatsExport kResetQos = {
    "resetStatisticsForQos", true, {"pPortWwn"}, nullptr, false, IdRule::WwnOnly, "Wrong format- pPortWwn: %s ",
    [](const StatsArgs &a, Json::Value &) { return hba_resetStatisticsForQos(a.c(0)); }, nullptr,
    "hba_resetStatisticsForQos Succeeded.", "hba_resetStatisticsForQos returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetQosStats>};

// The WWN comes from pPortWwn here, while the matching reset reads it from wwn. Callers depend on
// these key names, so the pair cannot be unified without changing the requests.
const StatsExport kGetAuth = {
    "getDynamicPortAuthStatistics", false, {"pPortWwn"}, nullptr, false, IdRule::WwnOnly,
    "wwn %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &r) { return hba_getPortAuthStatistics(a.c(0), r); }, nullptr,
    "hba_getPortAuthStatistics succeeded in getDynamicPortAuthStatistics",
    "hba_getPortAuthStatistics returned error from getDynamicPortAuthStatistics: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorPortAuthStats>};

// The key is wwn, not the pPortWwn of kGetAuth.
const StatsExport kResetAuth = {
    "resetStatisticsForPortAuth", true, {"wwn"}, nullptr, false, IdRule::WwnOnly, "wwn %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &) { return hba_resetPortAuthStatistics(a.c(0)); }, nullptr,
    "hba_resetPortAuthStatistics Succeeded.", "hba_resetPortAuthStatistics returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetPortAuthStats>};

// "vfID" (capital D), read only once the WWN passed.
const StatsExport kGetFabric = {
    "getDynamicFabricStatistics", false, {"wwn"}, "vfID", true, IdRule::WwnOnly, "wwn %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &r) { return hba_getFabricStatistics(a.c(0), a.vf, r); }, nullptr,
    "hba_vf_stats_t is returned from getDynamicFabricStatistics:",
    "hba_getFabricStatistics returned error from getDynamicFabricStatistics: %d", Lvl::Warn, StatsPolicy::ThrowOwn,
    &agt::raiser<ErrorFetchFabricStats>};

// Here the fabric key is spelled vfId and also stands in the key list, whereas kGetFabric lists
// the WWN alone and spells its key vfID. A request built for one of the two does not fit the
// other.
const StatsExport kResetFabric = {
    "resetStatisticsForFabric", true, {"pwwn", "vfId"}, "vfId", false, IdRule::WwnOnly, "pwwn: %s ",
    [](const StatsArgs &a, Json::Value &) { return hba_resetStatisticsForFabric(a.c(0), a.vf); }, nullptr,
    "hba_resetStatisticsForFabric Succeeded.", "hba_resetStatisticsForFabric returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetFabricStats>};

// The lambda picks the WWNs by position: a.c(0) is pPortWwn and a.c(1) is lPortWwn. Reordering the
// key list would swap the two ports in the call without any compile error. The fabric number is
// taken from a.vf, not by index.
const StatsExport kGetLPort = {
    "getDynamicLogicalPortStatistics", false, {"pPortWwn", "lPortWwn", "vfId"}, "vfId", false, IdRule::WwnOnly,
    "wwn %s or %s is not in proper format",
    [](const StatsArgs &a, Json::Value &r) { return hba_getLportStats(a.c(0), a.c(1), a.vf, r); }, nullptr,
    "getDynamicLogicalPortStatistics - lPortStats_t is returned",
    "hba_getLportStats returned from getDynamicLogicalPortStatistics error: %d", Lvl::Warn, StatsPolicy::ThrowOwn,
    &agt::raiser<ErrorFetchLPortStats>};

// The reset takes the virtual fabric between the two ports.
const StatsExport kResetLPort = {
    "resetStatisticsForLPort", true, {"pwwn", "lwwn", "vfId"}, "vfId", false, IdRule::WwnOnly,
    "pwwn: %s or lpwwn: %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &) { return hba_resetLPortStatistics(a.c(0), a.vf, a.c(1)); }, nullptr,
    "hba_resetLPortStatistics Succeeded.", "hba_resetLPortStatistics returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetLPortStats>};

// The request names the port by wwn, and one WWN is enough: no fabric number is read.
const StatsExport kGetVhba = {
    "getDynamicvHBAStatistics", false, {"wwn"}, nullptr, false, IdRule::WwnOnly, "wwn %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &r) { return hba_getDynamicvHBAStatistics(a.c(0), r); }, nullptr,
    "getDynamicvHBAStatistics() is returned.", "hba_getDynamicvHBAStatistics returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorFetchvhbaStats>};

// Takes the same wwn key as kGetVhba, so one request body serves both the read and the reset.
const StatsExport kResetVhba = {
    "resetvHBAStatistics", true, {"wwn"}, nullptr, false, IdRule::WwnOnly, "wwn %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &) { return hba_resetvHBAStatistics(a.c(0)); }, nullptr,
    "hba_resetvHBAStatistics Succeeded.", "hba_resetvHBAStatistics returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetvhbaStats>};

// The keys of getPortStatistics, in the record's counter order.
struct PortCounter {
    // Member name in the JSON reply. Two rows with the same key would leave just the later value,
    // since the reply is filled by assignment.
    const char *key;
    // Pointer to member, so a single loop can read any counter of the record. Only uint64_t
    // members fit; a narrower field would not compile here.
    uint64_t _hbaPortStats_s::*field;
};
// A counter missing from this table is missing from the reply, and adding a row is all it takes to
// export one. Row order does not reach the client, because jsoncpp keeps object members sorted by
// name.
const PortCounter kPortCounters[] = {
    {"secondSinceLastReset", &_hbaPortStats_s::secondSinceLastReset},
    {"txFrames", &_hbaPortStats_s::txFrames},
    {"txWords", &_hbaPortStats_s::txWords},
    {"rxFrames", &_hbaPortStats_s::rxFrames},
    {"rxWords", &_hbaPortStats_s::rxWords},
    {"lipCount", &_hbaPortStats_s::lipCount},
    {"nosCount", &_hbaPortStats_s::nosCount},
    {"errorFrames", &_hbaPortStats_s::errorFrames},
    {"droppedFrames", &_hbaPortStats_s::droppedFrames},
    {"linkFailure", &_hbaPortStats_s::linkFailure},
    {"lossOfSyncCount", &_hbaPortStats_s::lossOfSyncCount},
    {"lossOfSignal", &_hbaPortStats_s::lossOfSignal},
    {"primSeqProcErr", &_hbaPortStats_s::primSeqProcErr},
    {"invalidTxWord", &_hbaPortStats_s::invalidTxWord},
    {"invalidCRC", &_hbaPortStats_s::invalidCRC},
    {"bad_os_count", &_hbaPortStats_s::bad_os_count},
    {"undersized_frm", &_hbaPortStats_s::undersized_frm},
    {"oversized_frm", &_hbaPortStats_s::oversized_frm},
    {"bad_eof_frm", &_hbaPortStats_s::bad_eof_frm},
    {"encodingErrOutsideFrame", &_hbaPortStats_s::encodingErrOutsideFrame},
};

} // namespace

// Each line ties an exported name to its row above. The name is also written as text in the row's
// first field, so a rename has to touch both. The two QoS exports pass 128 where the others pass
// 130.
AGT_STATS_EXPORT(getDynamicPortStatistics, agt::hbaPortLogger(), 130, kGetPort)
AGT_STATS_EXPORT(resetStatisticsForPort, agt::hbaPortLogger(), 130, kResetPort)
AGT_STATS_EXPORT(getDynamicFirmwareStatistics, agt::hbaPortLogger(), 130, kGetFirmware)
AGT_STATS_EXPORT(resetFirmwareStatistics, agt::hbaPortLogger(), 130, kResetFirmware)
AGT_STATS_EXPORT(getDynamicQosStatistics, agt::hbaPortLogger(), 128, kGetQos)
AGT_STATS_EXPORT(resetStatisticsForQos, agt::hbaPortLogger(), 128, kResetQos)
AGT_STATS_EXPORT(getDynamicPortAuthStatistics, agt::hbaPortLogger(), 130, kGetAuth)
AGT_STATS_EXPORT(resetStatisticsForPortAuth, agt::hbaPortLogger(), 130, kResetAuth)
AGT_STATS_EXPORT(getDynamicFabricStatistics, agt::hbaPortLogger(), 130, kGetFabric)
AGT_STATS_EXPORT(resetStatisticsForFabric, agt::hbaPortLogger(), 130, kResetFabric)
AGT_STATS_EXPORT(getDynamicLogicalPortStatistics, agt::hbaPortLogger(), 130, kGetLPort)
AGT_STATS_EXPORT(resetStatisticsForLPort, agt::hbaPortLogger(), 130, kResetLPort)
AGT_STATS_EXPORT(getDynamicvHBAStatistics, agt::hbaPortLogger(), 130, kGetVhba)
AGT_STATS_EXPORT(resetvHBAStatistics, agt::hbaPortLogger(), 130, kResetVhba)

AGT_JSON_EXPORT(getPortStatistics) {
    // The site goes to every check, failure and log call below, so their messages share one logger
    // and origin.
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    // Comes before the first readText, which looks up a member of the request.
    agt::requireObject(site, request);
    std::string id = agt::readText(request, "indexStr");
    // Serves as both input and output of the library call: the identifier goes in, the counters
    // come back in the same record.
    _hbaPortStats_s stats;
    // The check both validates the id and tells its kind, and the kind decides which member
    // receives it. One of mac and wwn is set, not both.
    if (agt::checkIdentifier(site, IdRule::Either, id) == agt::IdKind::Mac)
        agt::copyField(stats.mac, id);
    else
        agt::copyField(stats.wwn, id);
    // The identifier must be copied in before this point, as the record is the sole argument.
    int st = hba_getPortStatistics(&stats);
    // The code relies on fail not returning; otherwise the counters of a failed read would be
    // answered.
    if (st != 0)
        agt::fail(site, ErrorFetchPortStats(), Lvl::Warn, "hba_getPortStatistics returned error: %d", st);
    // Starts null and becomes an object with the first key. Counters go out as text, so large
    // values keep all digits in clients that parse numbers as doubles. The signed cast shows from
    // 2^63 upwards: a counter with all 64 bits set is answered as "-1".
    Json::Value reply;
    // Signed decimal texts, as the console reads them.
    for (const PortCounter &c : kPortCounters)
        reply[c.key] = int64ToString(static_cast<int64_t>(stats.*c.field));
    agt::log(site, Lvl::Trace, "getPortStatistics() is returned.");
    return reply;
}
