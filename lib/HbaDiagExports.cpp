// The diagnostics exports: request ids, posting, starting, following and
// cancelling tests through the job manager, and the optics readers. The
// agent binds them by their plain names and calls them from its request
// threads, several at once.
#include <atomic>
#include <climits>

#include "AgtLibDiag.h"
#include "AgtLibExport.h"
#include "AgtLibLog.h"
#include "HbaDiagExports.h"
#include "HbaDiagnostics.h"
#include "common/RorOvedeError.h"

namespace {

const log4cxx::LoggerPtr &diagLogger() {
    // Allocated once, at the first call, and not freed, so that the logger outlives static
    // destruction and request threads can still log while the process exits.
    static const log4cxx::LoggerPtr *logger = new log4cxx::LoggerPtr(log4cxx::Logger::getLogger("HbaDiagnostics"));
    return *logger;
}
#define agtModuleLogger diagLogger()

// The next request id; ids run from 1 and wrap back to 1, never to 0 or a
// negative id, which every other export refuses.
std::atomic<int32_t> nextRequestId{1};

// Shared by the exports that act on a posted request. A "requestID" that does not begin with a
// number comes out as 0, which the three callers refuse before they touch the manager.
int requestIdOf(const Json::Value &request) {
    agt::ExportSite site = AGT_EXPORT_SITE(diagLogger(), 256);
    agt::requireObject(site, request);
    return diagRequestId(agt::readText(request, "requestID"));
}

} // namespace

extern "C" AGT_EXPORT int getRequestID() {
    int32_t id = nextRequestId.load();
    // The wrap has to be part of the same atomic step as the count, which a plain increment would
    // not give. If another thread took the number first, the failed exchange loads the current
    // value into id and the next one is worked out anew: of two threads that both read 7, one
    // returns 7 and the other retries with 8. The number returned is the one before the step, so
    // the first call gives 1.
    while (!nextRequestId.compare_exchange_weak(id, id == INT32_MAX ? 1 : id + 1)) {
    }
    AGT_TRACE("getRequestID returns the reqId = %d", id);
    return id;
}

extern "C" AGT_EXPORT void postDiagnostics(const Json::Value &request) {
    AGT_TRACE("Inside postDiagnostics. Invokes _postDiagnostics");
    agt::ExportSite site = AGT_EXPORT_SITE(diagLogger(), 256);
    agt::requireObject(site, request);
    // Queues the test without running it; startTests sets the request going. The request id is
    // checked by _postDiagnostics itself, hence no check here.
    HbaDiagnostics::instance()._postDiagnostics(request);
    AGT_TRACE("Exiting postDiagnostics.");
}

extern "C" AGT_EXPORT void startTests(const Json::Value &request) {
    AGT_TRACE("Entered HbaDiagnostics::startTests");
    const int jobId = requestIdOf(request);
    if (jobId == 0) {
        AGT_WARN("startTests returned since jobid is 0");
        throw ErrorDiagInvalidRequestId();
    }
    // Set before the start so that the worker finds the value in place. Without the member the
    // tests keep what was given at posting.
    if (request.isMember("stopOnError"))
        HbaDiagnostics::instance()._setErrOnStopDiagnostics(jobId, agt::readFlag(request, "stopOnError"));
    // Starts one test of the request; at its end the worker starts the next by itself, so one call
    // serves the whole request.
    HbaDiagnostics::instance()._startDiagnostics(jobId);
    AGT_TRACE("Exiting HbaDiagnostics::startTests");
}

AGT_JSON_EXPORT(getDiagnosticsResults) {
    AGT_TRACE("Entered Inside HbaDiagnostics::getDiagnosticsResult");
    const int jobId = requestIdOf(request);
    if (jobId == 0) {
        AGT_WARN("getDiagnosticsResult returned since jobid is 0");
        throw ErrorDiagInvalidRequestId();
    }
    AGT_TRACE("Invoking _._getDiagnosticsResults jobId = %d", jobId);
    // Reading takes the log records away, so a later call gives just the newer ones; the counters
    // cover the request's tests still kept. An unknown id gives zero counts, not an error.
    Json::Value reply = HbaDiagnostics::instance()._getDiagnosticsResults(jobId);
    AGT_TRACE("Exiting HbaDiagnostics::getDiagnosticsResult");
    return reply;
}

extern "C" AGT_EXPORT void cancelTests(const Json::Value &request) {
    AGT_TRACE("Entered Inside HbaDiagnostics::cancelTests");
    const int jobId = requestIdOf(request);
    if (jobId == 0) {
        AGT_WARN("cancelTests returned since jobid is 0");
        throw ErrorDiagInvalidRequestId();
    }
    AGT_TRACE("Invoking _cancelDiagnostics with jobId = %d", jobId);
    HbaDiagnostics::instance()._cancelDiagnostics(jobId);
    AGT_TRACE("Exiting HbaDiagnostics::cancelTests");
}

AGT_JSON_EXPORT(getOpticsPOM) {
    agt::ExportSite site = AGT_EXPORT_SITE(diagLogger(), 256);
    agt::requireObject(site, request);
    const std::string port = agt::readText(request, "portWwn");
    AGT_TRACE("Entering HbaDiagnostics::getOpticsPOM");
    hbaOpticsCurrentPOMInfo_t pom{};
    int st = hba_getOpticsPOM(port.c_str(), &pom);
    if (st != 0)
        agt::fail(site, ErrorDiagOpticsPOM(), agt::Lvl::Warn, "hba_getOpticsPOM returned error. ret : %d", st);
    Json::Value item;
    item["temp"] = pom.temperature;
    item["supplyVoltage1"] = pom.supplyVoltage;
    item["biasCurrent"] = pom.biasCurrent;
    item["txPower"] = pom.txPower;
    item["rxPower"] = pom.rxPower;
    item["alarmWarning"] = pom.alarmWarning;
    // The readings go out as an array with one object, unlike getOpticsSFP, which returns the
    // object itself.
    Json::Value reply(Json::arrayValue);
    reply.append(item);
    AGT_TRACE("hba_opticsPOMInfo_t is returned from HbaDiagnostics::getOpticsPOM");
    return reply;
}

AGT_JSON_EXPORT(getOpticsSFP) {
    agt::ExportSite site = AGT_EXPORT_SITE(diagLogger(), 256);
    agt::requireObject(site, request);
    const std::string port = agt::readText(request, "portWwn");
    AGT_TRACE("Entering HbaDiagnostics::getOpticsSFP");
    hbaOpticsSFPInfo_t sfp{};
    int st = hba_getOpticsSFP(port.c_str(), &sfp);
    // Has to come before the general test, which would catch this status too and report it as
    // ErrorDiagOpticsSFP.
    if (st == HBA_OPTICS_UNSUPPORTED)
        agt::fail(site, ErrorDiagOpticsSFPUnSupp(), agt::Lvl::Warn, "hba_getOpticsSFP returned error - %d", st);
    if (st != 0)
        agt::fail(site, ErrorDiagOpticsSFP(), agt::Lvl::Warn, "hba_getOpticsSFP returned error - %d", st);
    Json::Value reply(Json::objectValue);
    reply["extendedID"] = sfp.identifier;
    reply["connectorType"] = sfp.connector;
    reply["transceiver"] = sfp.transceiver;
    reply["vendorName"] = sfp.vendorName;
    reply["serialNo"] = sfp.serialNo;
    reply["vendorPart"] = sfp.partNo;
    reply["vendorOUI"] = sfp.vendorOUI;
    reply["revision"] = sfp.revision;
    reply["dateCode"] = sfp.dateCode;
    reply["speed"] = sfp.speed;
    reply["encoding"] = sfp.encoding;
    reply["options"] = sfp.options;
    reply["baudRate"] = sfp.baudRate;
    reply["length50u"] = sfp.length50u;
    reply["length625u"] = sfp.length625u;
    reply["length9u1"] = sfp.length9uKm;
    reply["length9u2"] = sfp.length9u100m;
    reply["lengthCu"] = sfp.lengthCu;
    reply["wavelength"] = sfp.wavelength;
    reply["media"] = sfp.media;
    reply["brMax"] = sfp.brMax;
    reply["brMin"] = sfp.brMin;
    AGT_TRACE("hba_opticsSFPInfo_t is returned from HbaDiagnostics::getOpticsSFP");
    return reply;
}
