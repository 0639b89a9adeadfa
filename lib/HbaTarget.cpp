// Remote port, LUN and persistent binding list exports (logger "HbaTarget").
//
// A remote port is named by three WWN texts: the physical port, the logical
// port on it and the remote port as that logical port sees it. The readers
// here always use virtual fabric 0, except getPersistentBinding.
#include <cstring>

#include "AgtLibCommon.h"
#include "AgtLibPBind.h"
#include "AgtLibTarget.h"
#include "HbaExports.h"

using agt::Lvl;

namespace {

// Shared by the four exports below. It has no placeholder, so the message does not tell which of
// the WWNs was rejected.
const char kBadWwn[] = "wwn is not in proper format";

// Every class named, in order, separated by ", "; "none" for none.
std::string classesOfService(uint32_t cos) {
    // Zero is answered up front, because the loop would leave the text empty for it.
    if (cos == 0)
        return "none";
    std::string text;
    // Class n sits at bit n, so its value is 1 << n. The row order is the order of the names in
    // the answer.
    const struct {
        uint32_t bit;
        const char *name;
    } classes[] = {{2, "Class-1"}, {4, "Class-2"}, {8, "Class-3"}};
    // For a mask of 12 (4 + 8), Class-1 is skipped and the result is "Class-2, Class-3". Bits
    // without a row add nothing.
    for (const auto &c : classes)
        if (cos & c.bit) {
            // The separator goes before a name, and only once there is text, so none leads or
            // trails.
            if (!text.empty())
                text += ", ";
            text += c.name;
        }
    return text;
}

// The parameter is a reference to an array of exactly eight bytes, so a plain pointer or another
// length does not compile.
int lunNumberOf(const uint8_t (&lun)[8]) {
    int firstWord = 0;
    // Copies just the first sizeof(int) bytes, in host byte order; memcpy avoids the alignment and
    // aliasing trouble of a pointer cast. With a four-byte int on a little-endian host, the bytes
    // 00 05 00 00 give 0x500, which scsiLunToLunId then converts.
    memcpy(&firstWord, lun, sizeof firstWord);
    return scsiLunToLunId(firstWord);
}

// Unlike lunNumberOf, this uses all eight bytes, so LUNs that differ only in the later bytes still
// get different values to format.
std::string lunIdOf(const uint8_t (&lun)[8]) {
    uint64_t value = 0;
    memcpy(&value, lun, sizeof value);
    // Room for 19 characters and the terminator. It starts zeroed, so it is a valid empty text
    // until lunToString writes to it.
    char text[20] = {};
    lunToString(value, text, sizeof text);
    return text;
}

// Merges two levels of the record: addresses, frame size, classes and symbolic name come from the
// nested port attributes, the rest from the target itself.
Json::Value deviceData(const _hbaTargetInfo &t) {
    const HBA_PortAttributes &a = t.portAttributes;
    Json::Value d;
    d["fcID"] = portIdToString(a.PortFcId);
    d["nodeWwn"] = wwnText(a.NodeWWN);
    d["productId"] = t.product;
    // The cast makes this a JSON number, not true or false.
    d["isTarget"] = static_cast<Json::Int>(t.isTarget);
    d["state"] = t.state;
    d["productRevision"] = t.revision;
    d["remotePortWwn"] = wwnText(a.PortWWN);
    d["type"] = t.deviceType;
    d["vendor"] = t.vendor;
    d["frameSize"] = static_cast<Json::UInt>(a.PortMaxFrameSize);
    d["qosPriority"] = t.qosPriority;
    d["qosFlowId"] = static_cast<Json::UInt>(t.qosFlowId);
    d["currentSpeed"] = static_cast<Json::UInt>(t.currentSpeed);
    d["trlEnforced"] = t.rateLimitEnforced;
    d["targetID"] = static_cast<Json::UInt>(t.targetId);
    d["busNumber"] = static_cast<Json::UInt>(t.busNumber);
    d["portSupportedClassofService"] = classesOfService(a.PortSupportedClassofService);
    d["portSymbolicName"] = a.PortSymbolicName;
    return d;
}

// The nexus properties; its row arrays stay null when it has no rows.
Json::Value nexusProperties(const hbaFcpimInfo_s &n) {
    Json::Value p;
    p["fcpImState"] = n.state;
    p["dataRetransSupport"] = static_cast<Json::Int>(n.dataRetransmissionSupported);
    p["recSupport"] = static_cast<Json::Int>(n.recSupported);
    p["taskRetryIdentiSupport"] = static_cast<Json::Int>(n.taskRetryIdSupported);
    p["confirmedCompletionSupport"] = static_cast<Json::Int>(n.confirmedCompletionSupported);
    // Answered as a JSON boolean, unlike the support flags above, which go out as integers.
    p["profileState"] = n.profilingOn != 0;
    p["ioStartTime"] = static_cast<Json::UInt>(n.profileStartTime);
    // Declared without a type on purpose of the null answer: the first append turns it into an
    // array.
    Json::Value completions;
    for (const auto &row : n.ioCompletions) {
        Json::Value r;
        r["ioSizeStr"] = row[0];
        r["ioCompletionStr"] = row[1];
        completions.append(r);
    }
    p["fcpimIoCompletionData"] = completions;
    Json::Value latencies;
    // The columns are positional: I/O size, minimum, maximum, average.
    for (const auto &row : n.ioLatencies) {
        Json::Value r;
        r["ioSizeStr"] = row[0];
        r["ioLatencyMinStr"] = row[1];
        r["ioLatencyMaxStr"] = row[2];
        r["ioLatencyAvgStr"] = row[3];
        latencies.append(r);
    }
    p["fcpimIoData"] = latencies;
    return p;
}

// Carries the LUN in both forms, the text from all eight bytes and the number from the leading
// ones.
Json::Value lunEntry(const _hbaLunInfo &l) {
    Json::Value e;
    e["lunId"] = lunIdOf(l.lun);
    e["number"] = lunNumberOf(l.lun);
    // Sent as decimal text, which keeps the full 64-bit value; getAllLunsByRemotePort sends a
    // number instead.
    e["capacity"] = int64ToString(static_cast<int64_t>(l.capacity));
    e["blockSize"] = static_cast<Json::UInt>(l.blockSize);
    e["vendor"] = l.vendor;
    e["productID"] = l.productId;
    e["productRevision"] = l.productRevision;
    e["productSerialNumber"] = l.productSerialNumber;
    e["osDeviceName"] = l.osDeviceName;
    return e;
}

} // namespace

// Lists the remote ports seen by one logical port, each wrapped in an object of its own. With no
// remote ports, append never runs and the answer is null, not an empty array.
AGT_JSON_EXPORT(getAllRemotePorts) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaTargetLogger(), 128);
    agt::requireObject(site, request);
    std::string pwwn = agt::readText(request, "pPortWwn");
    std::string lwwn = agt::readText(request, "lPortWwn");
    agt::checkWwns(site, {&pwwn, &lwwn}, kBadWwn);
    std::vector<std::string> rports;
    // Any nonzero status ends the export, so a partly filled list is not answered.
    if (hba_getAllRports(pwwn.c_str(), lwwn.c_str(), 0, rports) != 0)
        agt::fail(site, ErrorFetchRPort(), Lvl::Warn, "hba_getRPortAttributes failed.");
    Json::Value reply;
    for (const std::string &rport : rports) {
        Json::Value entry;
        entry["remotePortWwn"] = rport;
        reply.append(entry);
    }
    // The cast matches %u, as size_t is wider than unsigned on 64-bit platforms.
    agt::log(site, Lvl::Trace, "Returned array of remote ports %u", static_cast<unsigned>(rports.size()));
    return reply;
}

// Joins two library reads: the nexus properties, which may fail, and the target with its LUNs,
// which must succeed.
AGT_JSON_EXPORT(getCompleteRemotePort) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaTargetLogger(), 130);
    agt::requireObject(site, request);
    std::string pwwn = agt::readText(request, "pPortWwn");
    std::string lwwn = agt::readText(request, "lPortWwn");
    std::string rwwn = agt::readText(request, "rPortWwn");
    agt::checkWwns(site, {&pwwn, &lwwn, &rwwn}, kBadWwn);

    // The nexus may be unreadable while the remote port answers: then its
    // properties are null and the rest is complete.
    Json::Value nexus;
    hbaFcpimInfo_s fcpim;
    // fcpim is looked at only after status 0, so a failed read leaves its contents unused.
    if (hba_getFcpimProperties(pwwn.c_str(), lwwn.c_str(), rwwn.c_str(), 0, &fcpim) == 0)
        nexus = nexusProperties(fcpim);

    _hbaTargetInfo target;
    std::vector<_hbaLunInfo> luns;
    std::vector<std::string> results;
    // One call fills the target, the LUNs and the result texts together. Its failure ends the
    // export even if the nexus was read.
    if (hba_getRportAttrWithLuns(pwwn.c_str(), lwwn.c_str(), rwwn.c_str(), 0, &target, luns, results) != 0)
        agt::fail(site, ErrorFetchRPort(), Lvl::Warn, "hba_getRportAttrWithLuns failed.");

    Json::Value reply;
    reply["deviceData"] = deviceData(target);
    reply["fcpimProperties"] = nexus;
    // Created as an array, so a port without LUNs answers [] and not null; the result log below
    // does the same.
    Json::Value lunList(Json::arrayValue);
    for (const _hbaLunInfo &l : luns)
        lunList.append(lunEntry(l));
    reply["lunList"] = lunList;
    Json::Value resultLog(Json::arrayValue);
    for (const std::string &text : results)
        resultLog.append(text);
    reply["resultLogList"] = resultLog;
    agt::log(site, Lvl::Trace, "returned complete RPort of hbaTargetInfo_t and lunInfo.");
    return reply;
}

AGT_JSON_EXPORT(getAllLunsByRemotePort) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaTargetLogger(), 130);
    agt::requireObject(site, request);
    std::string pwwn = agt::readText(request, "pPortWwn");
    std::string lwwn = agt::readText(request, "lPortWwn");
    std::string rwwn = agt::readText(request, "rPortWwn");
    // Raises ErrorBadValue for a bad WWN, where the two exports above use the default error of
    // checkWwns.
    agt::checkWwns<ErrorBadValue>(site, {&pwwn, &lwwn, &rwwn}, kBadWwn);
    std::vector<_hbaLunInfo> luns;
    // This failure is logged at Trace, while the other three exports log theirs at Warn.
    if (hba_getLunAttributes(pwwn.c_str(), lwwn.c_str(), rwwn.c_str(), 0, luns) != 0)
        agt::fail(site, ErrorFetchLUN(), Lvl::Trace, "hba_getLunAttributes returend error.");
    // Stays null when the port has no LUNs, unlike lunList in getCompleteRemotePort.
    Json::Value reply;
    for (const _hbaLunInfo &l : luns) {
        Json::Value e;
        e["blockSize"] = static_cast<Json::UInt>(l.blockSize);
        // Keeps the low 32 bits so that the value fits a JSON unsigned: 4294967301 (2^32 + 5) is
        // answered as 5. The full capacity is in the text of lunEntry.
        e["capacity"] = static_cast<Json::UInt>(l.capacity & 0xFFFFFFFFu);
        e["number"] = lunNumberOf(l.lun);
        e["productID"] = l.productId;
        e["productRevision"] = l.productRevision;
        e["productSerialNumber"] = l.productSerialNumber;
        e["vendor"] = l.vendor;
        reply.append(e);
    }
    agt::log(site, Lvl::Trace, "returned array of hbaLunInfo_t.");
    return reply;
}

AGT_JSON_EXPORT(getPersistentBinding) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaTargetLogger(), 130);
    agt::requireObject(site, request);
    std::string pwwn = agt::readText(request, "pPortWwn");
    std::string lwwn = agt::readText(request, "lPortWwn");
    agt::checkWwns<ErrorBadValue>(site, {&pwwn, &lwwn}, kBadWwn);
    // Read after the WWN check, so a request with a bad WWN is refused for that first.
    uint16_t vf = agt::readVfId(request, "vfId");
    std::vector<_hbaPersistentBindingEntry> entries;
    if (hba_getPersistentBinding(pwwn.c_str(), lwwn.c_str(), vf, entries) != 0)
        agt::fail(site, ErrorPBind(), Lvl::Warn, "hba_getPersistendBinding failed.");
    // Also stays null when there are no bindings.
    Json::Value reply;
    for (const _hbaPersistentBindingEntry &b : entries) {
        Json::Value e;
        e["bus"] = static_cast<Json::Int>(b.bus);
        e["targetID"] = static_cast<Json::Int>(b.targetID);
        // Passed on as stored, without the wwnText conversion that deviceData needs for its WWNs.
        e["remotePortWwn"] = b.remotePortWwn;
        e["lPortWwn"] = b.lPortWwn;
        reply.append(e);
    }
    agt::log(site, Lvl::Trace, "returned array of hbaPersistentBindingEntry_t.");
    return reply;
}
