// Exports of an Ethernet function of a converged adapter (unit CnaEthPort):
// its port, IOC and vNIC counters with their resets, and its attributes and
// settings, each named by the function's MAC text under "mac".
#include <cstring>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibEthPort.h"
#include "AgtLibIoc.h"
#include "AgtLibPort.h"
#include "AgtLibPortUtil.h"
#include "CnaExports.h"
#include "common/RorOvedeError.h"

using namespace agt;

namespace {

// Reads, resets and changes the Ethernet side of a converged adapter, found by MAC text. Plain
// counter exports are table rows built by statsRow; the two resets that return error texts share
// resetWithList. The attribute exports validate through checkedMac and build each port's answer in
// ethPortReply, which joins port, vNIC, VLAN and PXE data from separate services. setEthPort works
// the other way, gathering the requested changes in one record before a single service call.
const char kBadMac[] = "mac %s is not in proper format";

#define CNA_ETH_SITE AGT_EXPORT_SITE(cnaEthPortLogger(), kCnaMessageSize)

// ---- the statistics family: one row each ----

template <int (*Service)(const char *, Json::Value &)>
int onMac(const StatsArgs &args, Json::Value &reply) {
    // One function is generated per service at compile time, so a table row can hold it as a plain
    // function pointer of the common shape.
    return Service(args.c(0), reply);
}

// Written out because this service takes no reply argument and so does not fit onMac.
int resetIocEth(const StatsArgs &args, Json::Value &) { return cna_resetIocEthStatistics(args.c(0)); }

// Holds what the rows of this unit share: the single "mac" key, the MAC check with its message,
// the warning level and the error policy. A row supplies its export name, whether it resets, its
// service, its failure format and its error type.
constexpr StatsExport statsRow(const char *name, bool reset, int (*call)(const StatsArgs &, Json::Value &),
                               const char *failFormat, void (*raise)()) {
    return StatsExport{name,    reset,   {"mac", nullptr}, nullptr, false, IdRule::MacOnly, kBadMac, call, nullptr,
                       nullptr, failFormat, Lvl::Warn,      StatsPolicy::ThrowOwn, raise};
}

const StatsExport kEthPortStats = statsRow("getDynamicEthernetPortStatistics", false, onMac<cna_getEthPortStatistics>,
                                           nullptr, &raiser<ErrorFetchEthPortStats>);
const StatsExport kIocEthStats = statsRow("getDynamicIOCEthernetStatistics", false, onMac<cna_getEthIocStatistics>,
                                          nullptr, &raiser<ErrorFetchIocEthStats>);
const StatsExport kVnicStats = statsRow("getDynamicvNICStatistics", false, onMac<cna_getvNICStatistics>,
                                        "cna_getvNICStatistics returned error: %d", &raiser<ErrorFetchvNICStats>);
// Raises the same error type as kVnicStats; the name of the service in the logged format tells the
// two apart.
const StatsExport kVnicGraph =
    statsRow("getDynamicvNICStatisticsForGraph", false, onMac<cna_getvNICStatisticsForGraph>,
             "cna_getvNICStatisticsForGraph returned error: %d", &raiser<ErrorFetchvNICStats>);
const StatsExport kIocEthReset = statsRow("resetIOCEthernetStatistics", true, resetIocEth,
                                          "cna_resetIocEthStatistics returned error: %d", &raiser<ErrorResetIocEthStats>);

// The resets that report their service's texts after the fixed message.
template <class E>
Json::Value resetWithList(const ExportSite &site, const Json::Value &request,
                          int (*service)(const char *, std::vector<std::string> &), const char *failFormat) {
    requireObject(site, request);
    const std::string mac = readText(request, "mac");
    IdFailLog how;
    how.macFormat = kBadMac;
    checkIdentifier(site, IdRule::MacOnly, mac, how);
    // Has no content until copyField fills it, so the copy must stay ahead of the service call.
    char field[MAC_TEXT_SIZE];
    copyField(field, mac);
    std::vector<std::string> errors;
    const int st = service(field, errors);
    // The service's own texts travel in the error sent to the caller, while the log line carries
    // the status number.
    if (st != 0)
        fail(site, errorWithList<E>(errors), Lvl::Warn, failFormat, st);
    return statusReply();
}

// Validates "mac" as every Ethernet port export does.
std::string checkedMac(const ExportSite &site, const Json::Value &request) {
    requireObject(site, request);
    const std::string mac = requireText(site, request, "mac");
    IdFailLog how;
    how.macFormat = kBadMac;
    checkIdentifier(site, IdRule::MacOnly, mac, how);
    return mac;
}

Json::Value ethPortReply(const ExportSite &site, const std::string &mac) {
    _hbaPortInfo info;
    // The port is looked up by info.mac, and the same record comes back filled, including the
    // ethMac used by the later lookups.
    agtport::copyField(info.mac, mac);
    const int st = hba_getPortAttributesByMac(&info);
    // The lines below use info as filled and do not test st again, so they rely on fail not
    // returning.
    if (st != 0)
        fail(site, ErrorFetchEthPort(), Lvl::Warn, "hba_getPortAttributesByMac returned error: %d", st);

    Json::Value eth;
    eth["ifType"] = "eth";
    eth["ethLogLevel"] = info.ethLogLevel;
    eth["ethDev"] = info.ethDev;
    eth["macAddress"] = info.ethMac;
    eth["hardwarePath"] = info.ethHardwarePath;
    eth["currMacAddress"] = info.currMacAddress;
    eth["ethFactoryMacAddress"] = info.ethFactoryMacAddress;
    Json::Value pcifn;
    pcifn["pcifnNumber"] = info.pcifnNumber;

    _vnicInfo_s vnic;
    // Asks with the MAC the port read returned, not with the caller's text, so this must follow
    // that read.
    const int vst = cna_getvNICInfo(info.ethMac, vnic);
    // A failed vNIC read is logged and does not end the request: the reply then lacks these keys,
    // but still has the port's own data and pcifnNumber.
    if (vst == 0) {
        eth["status"] = vnic.status;
        eth["mtu"] = vnic.mtu;
        // 65535 stands for no priority here, so the key is left out instead of showing that
        // number.
        if (vnic.iSCSIPriority != 65535)
            eth["iSCSIPriority"] = vnic.iSCSIPriority;
        eth["defaultNwPriority"] = vnic.defaultNwPriority;
        eth["totalTxFunctions"] = vnic.totalTxFunctions;
        eth["totalRxFunctions"] = vnic.totalRxFunctions;
        eth["txIPv4HeaderChecksum"] = vnic.txIPv4HeaderChecksum;
        eth["txTCPChecksum"] = vnic.txTCPChecksum;
        eth["txUDPChecksum"] = vnic.txUDPChecksum;
        eth["lso"] = vnic.lso;
        eth["rxIPv4HeaderChecksum"] = vnic.rxIPv4HeaderChecksum;
        eth["rxTCPChecksum"] = vnic.rxTCPChecksum;
        eth["rxUDPChecksum"] = vnic.rxUDPChecksum;
        pcifn["bandwidth"] = vnic.bandwidth;
    } else {
        log(site, Lvl::Warn, "cna_getVNICInfo returned error: %d", vst);
    }
    // Assigning a JSON value copies it, so pcifn is attached only after the bandwidth has been
    // added.
    eth["pcifnData"] = pcifn;

    Json::Value reply;
    std::vector<_agtVlan_s> vlans;
    (void)cna_getVlansByPort(info.ethMac, vlans); // a list that cannot be read is shown as read
    // The VLAN list sits beside ethData in the reply, not inside it.
    reply["vlanList"] = vlanListOf(vlans);

    _pxeBoot_s pxe;
    Json::Value pxeData; // null when the settings cannot be read
    if (cna_getPXEBootAttributes(info.ethMac, pxe) == 0) {
        pxeData["pxeBootEnabled"] = pxe.pxeBootEnabled;
        pxeData["vlanId"] = pxe.vlanId;
    }
    eth["pxeData"] = pxeData;
    // Attached last for the same reason: a key added to eth after this copy would not reach the
    // reply.
    reply["ethData"] = eth;
    return reply;
}

} // namespace

AGT_STATS_EXPORT(getDynamicEthernetPortStatistics, cnaEthPortLogger(), kCnaMessageSize, kEthPortStats)
AGT_STATS_EXPORT(getDynamicIOCEthernetStatistics, cnaEthPortLogger(), kCnaMessageSize, kIocEthStats)
AGT_STATS_EXPORT(getDynamicvNICStatistics, cnaEthPortLogger(), kCnaMessageSize, kVnicStats)
AGT_STATS_EXPORT(getDynamicvNICStatisticsForGraph, cnaEthPortLogger(), kCnaMessageSize, kVnicGraph)
AGT_STATS_EXPORT(resetIOCEthernetStatistics, cnaEthPortLogger(), kCnaMessageSize, kIocEthReset)

AGT_JSON_EXPORT(resetEthernetPortStatistics) {
    // Passes the service as a function pointer; the error type and log format given with it must
    // belong to that service.
    return resetWithList<ErrorResetEthPortStats>(CNA_ETH_SITE, request, cna_resetEthPortStatistics,
                                                 "cna_resetEthPortStatistics returned error: %d");
}

AGT_JSON_EXPORT(resetvNICStatistics) {
    return resetWithList<ErrorResetvNICStats>(CNA_ETH_SITE, request, cna_resetvNICStatistics,
                                              "cna_resetvNICStatistics returned error: %d");
}

AGT_JSON_EXPORT(getEthPortByEthMac) {
    const ExportSite site = CNA_ETH_SITE;
    return ethPortReply(site, checkedMac(site, request));
}

AGT_JSON_EXPORT(getAllEthPortByEthMac) {
    const ExportSite site = CNA_ETH_SITE;
    const std::string mac = checkedMac(site, request);
    // The given MAC selects a port, and the list holds that port's functions, which may be of
    // several types; only the Ethernet ones are reported, each read again by its own ethMac.
    std::vector<_pvtIocInfo_s> iocs;
    (void)get_pvt_iocList_by_mac(mac.c_str(), iocs); // no such port: no functions
    // Becomes an array at the first append; with no Ethernet function it stays null.
    Json::Value reply;
    for (const _pvtIocInfo_s &ioc : iocs)
        if (ioc.iocType == IOC_TYPE_ETH)
            reply.append(ethPortReply(site, ioc.ethMac));
    return reply;
}

AGT_JSON_EXPORT(setEthPort) {
    const ExportSite site = CNA_ETH_SITE;
    // Fetched before checkedMac validates the request because the trace below reports its size.
    // That is why the trace tests isObject and isArray first and prints 0 for other shapes.
    const Json::Value &props = member(request, "propArray");
    log(site, Lvl::Trace, "\nIn %s at %d: Size = %u isObject = %d array size = %u\n", "setEthPort", __LINE__,
        request.isObject() ? request.size() : 0u, request.isObject() ? 1 : 0, props.isArray() ? props.size() : 0u);
    const std::string mac = checkedMac(site, request);
    _hbaPortInfo info;
    // The setter names its port in ethMac, unlike ethPortReply, which fills mac.
    agtport::copyField(info.ethMac, mac);
    const Json::Value &port = member(request, "ethPort");
    // A null ethPort passes this test; no setting is then found in it, so none is taken over
    // below.
    if (!isObjectOrNull(port))
        fail(site, ErrorBadJsonObject(), Lvl::Warn, "expected port object. Didnt receive. Throw error");
    if (!isArrayOrNull(props))
        fail(site, ErrorBadJsonObject(), Lvl::Warn, "propArray is not an array");
    // A null propArray gives no rounds. A setting is taken only when its name is listed here and
    // ethPort also holds the value; unknown names are passed over.
    for (const Json::Value &prop : props) {
        if (!prop.isString()) // a name is a text; nothing else names a setting
            continue;
        const std::string name = prop.asString();
        if (name == "ethLogLevel" && port.isMember("ethLogLevel")) {
            info.ethLogLevel = static_cast<uint32_t>(requireInteger(site, port, "ethLogLevel"));
            // The bits are ORed in, so both settings can come in one request in either order, and
            // a repeated name changes nothing.
            info.changeMask |= PORT_CHG_ETH_LOG_LEVEL;
        } else if (name == "pxeData" && port.isMember("pxeData")) {
            const Json::Value &pxe = port["pxeData"];
            // A null pxeData gets past this test, so requireInteger is what judges the absent
            // vlanId.
            if (!isObjectOrNull(pxe))
                fail(site, ErrorBadJsonObject(), Lvl::Warn, "Error in processing PxeBoot Object!");
            info.pxeBootVlan = static_cast<uint32_t>(requireInteger(site, pxe, "vlanId"));
            info.pxeBootEnabled = readFlag(pxe, "pxeBootEnabled");
            info.changeMask |= PORT_CHG_PXE_BOOT_CONFIG;
        }
    }
    std::vector<std::string> errors;
    // Called once, after the whole list has been read, so a malformed entry ends the request
    // before the service is asked to change the port.
    const int st = cna_setPortAttributes(&info, errors);
    if (st != 0)
        fail(site, errorWithList<ErrorSetEthPort>(errors), Lvl::Warn, "cna_setPortAttributes returned error: %d", st);
    log(site, Lvl::Trace, "setEthPort Succeeded.");
    return statusReply();
}
