// Virtual port exports and the virtual port statistics pair (logger
// "HbaPort"). Every identifier here is a WWN, whatever its length.
#include "AgtLibCommon.h"
#include "AgtLibVport.h"
#include "HbaExports.h"

using agt::IdRule;
using agt::Lvl;
using agt::StatsArgs;
using agt::StatsExport;
using agt::StatsPolicy;

namespace {

// The symbolic name field holds 127 characters and its terminator.
constexpr size_t kMaxSymbolicName = 127;
const char kZeroWwn[] = "00:00:00:00:00:00:00:00";
// A failure entry of deleteVport is cut to this many characters.
constexpr size_t kMaxDeleteEntry = 129;

// Both getVPort and getAllVPorts build their rows here, so a key added or renamed changes both
// replies alike. The pre-boot and FPMA MAC keys are set only when their strings are not empty, so
// a reader has to treat these two as optional; the other keys are present in every row.
Json::Value vportObject(const vPortInfo_t &v) {
    Json::Value o;
    o["vfID"] = static_cast<Json::Int>(v.vfId);
    o["enabled"] = v.enabled;
    o["fcId"] = portIdToString(v.fcId);
    o["portWwn"] = v.vwwn;
    o["nodeWwn"] = v.nwwn;
    o["state"] = static_cast<Json::Int>(v.state);
    o["isBasePort"] = v.isBasePort;
    o["roles"] = v.rolesStr;
    o["symbolicName"] = v.symName;
    o["stateStr"] = v.stateStr;
    o["switchNWwn"] = v.switchNWwn;
    o["switchIpAddress"] = v.switchIpAddress;
    if (v.preBootCreated[0] != '\0')
        o["preBootCreated"] = v.preBootCreated;
    if (v.fpmaMacAddress[0] != '\0')
        o["fpmaMacAddress"] = v.fpmaMacAddress;
    return o;
}

// One WWN key checked alone, with the export's own line.
std::string checkedWwn(const agt::ExportSite &site, const Json::Value &request, const char *key, const char *fmt) {
    // Reading and checking one key at a time means that the first bad key ends the request before
    // the next one is read. The format takes exactly one string, as only one is passed.
    std::string text = agt::readText(request, key);
    agt::checkWwns(site, {&text}, fmt);
    return text;
}

// The vfId key stands between the two WWN keys, yet the logical port is read as a.c(1): the index
// counts the identifiers without the virtual fabric, which arrives as a.vf.
const StatsExport kGetVPortStats = {
    "getDynamicVPortStatistics", false, {"pPortWwn", "vfId", "lPortWwn"}, "vfId", false, IdRule::WwnOnly,
    "wwn %s or %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &r) { return hba_getVportStats(a.c(0), a.c(1), a.vf, r); }, nullptr,
    "getDynamicVPortStatistics - vPortStats_t is returned",
    "hba_getVportStats returned error in getDynamicVPortStatistics: %d", Lvl::Warn, StatsPolicy::ThrowOwn,
    &agt::raiser<ErrorFetchVPortStats>};

// The reset takes the virtual fabric between the two ports.
const StatsExport kResetVPortStats = {
    "resetStatisticsForVPort", true, {"pwwn", "vwwn", "vfId"}, "vfId", false, IdRule::WwnOnly,
    "pwwn: %s or vpwwn: %s is not in proper format ",
    [](const StatsArgs &a, Json::Value &) { return hba_resetVPortStatistics(a.c(0), a.vf, a.c(1)); }, nullptr,
    "hba_resetVPortStatistics Succeeded.", "hba_resetVPortStatistics returned error: %d", Lvl::Warn,
    StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetVPortStats>};

} // namespace

AGT_STATS_EXPORT(getDynamicVPortStatistics, agt::hbaPortLogger(), 130, kGetVPortStats)
AGT_STATS_EXPORT(resetStatisticsForVPort, agt::hbaPortLogger(), 130, kResetVPortStats)

AGT_JSON_EXPORT(getVPort) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    std::string pwwn = agt::readText(request, "pPortWwn");
    std::string lwwn = agt::readText(request, "lPortWwn");
    // Both keys are read before this check so that its one log line can show the pair. The strings
    // in the list follow the order of the two conversions in the format.
    agt::checkWwns(site, {&pwwn, &lwwn}, "wwn %s or %s is not in proper format ");
    vPortInfo_t vport{};
    int st = hba_getVport(pwwn.c_str(), lwwn.c_str(), &vport);
    // The lines below treat vport as filled in, so they rely on fail not returning.
    if (st != 0)
        agt::fail(site, ErrorPort(), Lvl::Warn, "hba_getVport returned error: %d", st);
    Json::Value reply = vportObject(vport);
    agt::log(site, Lvl::Trace, "vPortInfo_t is returned");
    return reply;
}

AGT_JSON_EXPORT(getAllVPorts) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    std::string pwwn = checkedWwn(site, request, "wwn", "wwn %s is not in proper format ");
    std::vector<vPortInfo_t> vports;
    int st = hba_getAllVports(pwwn.c_str(), vports);
    if (st != 0)
        agt::fail(site, ErrorPort(), Lvl::Warn, "hba_getAllVports returned error: %d", st);
    // The value starts as JSON null and becomes an array at the first append, so a port without
    // virtual ports is answered with null, not with an empty array.
    Json::Value reply;
    for (const vPortInfo_t &v : vports)
        reply.append(vportObject(v));
    agt::log(site, Lvl::Trace, "Array of vPortInfo_t is returned: %d", static_cast<int>(vports.size()));
    return reply;
}

AGT_JSON_EXPORT(createVport) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    std::string pwwn = checkedWwn(site, request, "pwwn", "pwwn: %s ");
    std::string vwwn = checkedWwn(site, request, "vwwn", "vwwn: %s ");
    std::string nwwn = agt::readText(request, "nwwn");
    if (!nwwn.empty())
        agt::checkWwns(site, {&nwwn}, "nwwn: %s ");
    else
        nwwn = kZeroWwn; // no node name given: an all-zero one

    const int vf = agt::readInt(request, "vfId");
    std::string name = agt::readText(request, "symbolicName");
    // A longer name is shortened without an error: one of 130 characters loses its last 3, which
    // leaves room for the terminator in the field.
    if (name.size() > kMaxSymbolicName)
        name.resize(kMaxSymbolicName);
    std::vector<std::string> failures;
    int st = hba_createVport(pwwn.c_str(), static_cast<uint16_t>(vf), nwwn.c_str(), vwwn.c_str(), name, true,
                             failures);
    // Here the status alone decides the outcome. The failures list only supplies the detail of the
    // exception, and is dropped when the status is 0.
    if (st != 0)
        agt::fail(site, errorWithFirstItem<ErrorVportCreate>(failures), Lvl::Warn,
                  "hba_createVport for vf %d is returned error: %d", vf, st);
    agt::log(site, Lvl::Trace, "hba_createVport Succeeded.");
    return agt::statusReply();
}

// Entries are handled one by one, and neither a malformed WWN nor a refused delete stops the loop.
// An exception at the end can therefore follow some successful deletes, which are not undone.
AGT_JSON_EXPORT(deleteVport) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    std::string pwwn = agt::readText(request, "pwwn");
    const uint16_t vf = agt::readVfId(request, "vfId");
    agt::checkWwns(site, {&pwwn}, "pwwn: %s ");
    const Json::Value &list = agt::member(request, "vportArray");
    // A null list passes this check and has size 0, so the loop is skipped and the request
    // succeeds without deleting anything.
    if (!agt::isArrayOrNull(list))
        agt::fail(site, ErrorBadJsonArray(), Lvl::Warn, "expected vportArray as Array.");
    std::vector<std::string> failures;
    // One line per call for the bad entries and one for the failed deletes,
    // each with a count and the first case: a line per entry made a single
    // request of a long list write hundreds of megabytes of log.
    unsigned invalid = 0;
    std::string firstInvalid;
    agt::ListFailures refused("hba_deleteVport", list.size());
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        std::string vwwn = agt::textOf(list[i]);
        if (!isWwnText(vwwn)) {
            // The old value of the counter is compared, so only the first bad entry is kept for
            // the log line, while the counter goes on for the rest.
            if (invalid++ == 0)
                firstInvalid = vwwn.substr(0, kMaxDeleteEntry);
            // The cut applies after the reason is added, so a long entry loses the end of the
            // reason first: 120 characters plus the 20 of the reason make 140, and the 129 kept
            // end in "| Invalid".
            failures.push_back((vwwn + "| Invalid WWN format").substr(0, kMaxDeleteEntry));
            continue;
        }
        int st = hba_deleteVport(pwwn.c_str(), vf, vwwn.c_str(), failures);
        if (st != 0)
            refused.add(st, vwwn);
    }
    if (invalid != 0)
        agt::log(site, Lvl::Warn, "vportArray: %u of %u entries are not WWNs, the first: %s", invalid, list.size(),
                 firstInvalid.c_str());
    // Both summary lines have to be written before the throw below, which would skip them.
    refused.log(site);
    // The list decides the outcome here, unlike in createVport: it holds the malformed entries and
    // whatever hba_deleteVport appended, while the statuses go only into the refused summary.
    if (!failures.empty())
        throw errorWithList<ErrorVportDelete>(failures);
    agt::log(site, Lvl::Trace, "hba_deleteVport is Succeeded.");
    return agt::statusReply();
}
