// FCoE port exports of a converged adapter (unit CnaFcoePort): the FCoE
// counters and their reset, the FCoE function switch and its attributes,
// each named under "indexStr" by the port WWN or the FCoE function's MAC.
#include <cstring>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibEthPort.h"
#include "AgtLibPort.h"
#include "AgtLibPortUtil.h"
#include "CnaExports.h"
#include "common/RorOvedeError.h"

using namespace agt;

namespace {

// A macro and not a function, so that AGT_EXPORT_SITE expands inside the export that uses it.
#define CNA_FCOE_SITE AGT_EXPORT_SITE(cnaFcoePortLogger(), kCnaMessageSize)

// "indexStr": 17 characters are a MAC, anything else a WWN.
std::string checkedIndex(const ExportSite &site, const Json::Value &request,
                         const char *macFormat = "Mac %s is not in proper format ") {
    // The request's shape is settled before a member is read. Callers therefore get back an index
    // that has passed checkIdentifier, and can choose between MAC and WWN by its length alone.
    requireObject(site, request);
    const std::string index = readText(request, "indexStr");
    IdFailLog how;
    how.macFormat = macFormat;
    how.wwnLevel = Lvl::Error;
    checkIdentifier(site, IdRule::Either, index, how);
    return index;
}

} // namespace

AGT_JSON_EXPORT(getDynamicFcoeStatistics) {
    const ExportSite site = CNA_FCOE_SITE;
    const std::string index = checkedIndex(site, request);
    Json::Value reply;
    // The service writes straight into the reply. A failure throws without a log line here, unlike
    // the other exports of this unit, which log the status first.
    if (cna_getFcoeStatistics(index.c_str(), reply) != 0)
        throw ErrorFetchFcoeStats();
    return reply;
}

AGT_JSON_EXPORT(resetFcoeStatistics) {
    const ExportSite site = CNA_FCOE_SITE;
    const std::string index = checkedIndex(site, request);
    const int st = cna_resetFcoeStatistics(index.c_str());
    if (st != 0)
        fail(site, ErrorResetFcoeStats(), Lvl::Warn, "cna_resetFcoeStatistics returned error: %d", st);
    log(site, Lvl::Trace, "resetFcoeStatistics Succeeded.");
    return statusReply();
}

AGT_JSON_EXPORT(setFcoeByPort) {
    const ExportSite site = CNA_FCOE_SITE;
    // Read before the request's shape is checked, so that the trace line is written for a
    // malformed request too. That is why the arguments below test isObject and isArray before they
    // ask for a size.
    const Json::Value &props = member(request, "propArray");
    log(site, Lvl::Trace, "\nIn %s at %d: Size = %u isObject = %d array size = %u\n", "setFcoeByPort", 211,
        request.isObject() ? request.size() : 0u, request.isObject() ? 1 : 0, props.isArray() ? props.size() : 0u);
    // Refuses a request that is not an object or has a bad index before "fcoePort" is looked at.
    const std::string index = checkedIndex(site, request);
    const Json::Value &port = member(request, "fcoePort");
    if (!port.isObject())
        fail(site, ErrorBadJsonObject(), Lvl::Warn, "expected port object. Didnt receive. Throw error");
    // Only a request that names "portStatus" (and carries it) switches the
    // function; one that names nothing changes nothing.
    bool named = false, enable = false;
    // Both halves are needed: with propArray ["mtu", "portStatus"] and fcoePort {"portStatus": 1}
    // the second element sets named and enable. Without "portStatus" in the port object nothing
    // matches. Elements that are not strings are passed over, and the first match ends the search.
    if (props.isArray()) {
        for (const Json::Value &p : props) {
            if (p.isString() && p.asString() == "portStatus" && port.isMember("portStatus")) {
                named = true;
                enable = flagOf(port["portStatus"]);
                break;
            }
        }
    }
    // Success is reported here without a call to the service, so an unchanged port looks the same
    // to the caller as a switched one.
    if (!named)
        return statusReply();
    std::vector<std::string> errors;
    const int st = cna_setFcoePort(index.c_str(), enable, errors);
    if (st != 0)
        fail(site, errorWithList<ErrorSetFcoePort>(errors), Lvl::Warn, "cna_setFcoePort returned error: %d", st);
    log(site, Lvl::Trace, "CnaFcoePort::cna_setFcoePort Succeeded.");
    return statusReply();
}

AGT_JSON_EXPORT(getFcoeByPort) {
    const ExportSite site = CNA_FCOE_SITE;
    const std::string index = checkedIndex(site, request, "Index %s is not in proper format ");
    _hbaPortInfo info;
    _vhbaPortInfo vhba;
    // A text such as "00:11:22:33:44:55" has 17 characters and goes into the mac fields, another
    // into the wwn fields. Both records get the same key because the two queries below each look
    // up the port on their own.
    if (index.size() == MAC_TEXT_LEN) {
        agtport::copyField(info.mac, index);
        agtport::copyField(vhba.mac, index);
    } else {
        agtport::copyField(info.wwn, index);
        agtport::copyField(vhba.wwn, index);
    }
    int st = hba_getPortAttributes(&info);
    if (st != 0)
        fail(site, ErrorPort(), Lvl::Warn, "hba_getPortAttributes returned error: %d", st);
    // Decided before the second query, so the caller gets a null reply and no error for such a
    // port.
    if (!info.isFcPort)
        return Json::Value(); // the MAC names an Ethernet function only
    st = hba_getvhbaPortAttributes(&vhba, false);
    if (st != 0)
        fail(site, ErrorPort(), Lvl::Warn, "hba_getvhbaPortAttributes returned error: %d", st);

    const HBA_PortAttributes &a = info.attributes;
    char portWwn[WWN_TEXT_SIZE];
    // wwnField is given a 64-bit integer, while the attributes hold the WWN as bytes. memcpy moves
    // them without breaking alignment or aliasing rules and leaves their order in memory as it is.
    agtport::wwnField(portWwn, [&] {
        uint64_t v;
        memcpy(&v, a.PortWWN.wwn, sizeof v);
        return v;
    }());
    Json::Value data;
    data["fabricWWN"] = wwnText(a.FabricName);
    data["mtu"] = a.PortMaxFrameSize;
    data["trlState"] = info.rateLimit;
    data["nodeWwn"] = wwnText(a.NodeWWN);
    data["supportedClasses"] = firstClassOfService(a.PortSupportedClassofService, "None");
    data["state"] = vhba.state;
    data["symbolicName"] = a.PortSymbolicName;
    // The text in the record wins; the one formatted from the attributes stands in when that field
    // is empty.
    data["portWwn"] = info.wwn[0] ? info.wwn : portWwn;
    // Copies the member set just above, so it must stay after it.
    data["fcoePortWwn"] = data["portWwn"];
    data["maxFrameSize"] = a.PortMaxFrameSize;
    data["beaconState"] = info.beaconState;
    data["portLogEnabled"] = vhba.portLogEnabled;
    data["trlDefaultSpeed"] = info.trlDefSpeed;
    data["hardwarePath"] = info.hardwarePath;
    // Asked by WWN, the FCoE MAC comes from the adapter cache (an FC port has none).
    char fcoeMac[MAC_TEXT_SIZE] = {};
    // fcoeMac starts zeroed, so the reply carries an empty text if the lookup writes nothing.
    if (info.mac[0] != '\0')
        agtport::copyField(fcoeMac, info.mac);
    else
        get_fcoe_mac_by_pwwn(info.wwn, fcoeMac);
    data["fcoeMacAddress"] = fcoeMac;
    data["vlanId"] = info.fcoeVlanId;
    data["portStatus"] = vhba.portStatus;
    // Left out of the reply when empty, so a reader must allow for the member being absent.
    if (info.fcoeFactoryMacAddress[0] != '\0')
        data["fcoeFactoryMacAddress"] = info.fcoeFactoryMacAddress;
    data["profileOn"] = vhba.profileOn;
    data["pathTov"] = vhba.pathTov;
    // Sent as the number 1 or 0, not as a JSON boolean.
    data["coalesce"] = vhba.coalesce ? 1 : 0;
    data["latency"] = vhba.latency;
    data["delay"] = vhba.delay;
    data["portType"] = vhba.portType;
    Json::Value pcifn;
    pcifn["pcifnNumber"] = vhba.pcifnNumber;
    pcifn["bandwidth"] = vhba.bandwidth;
    data["pcifnData"] = pcifn;
    Json::Value reply;
    // Assignment copies the value, so members added to data after this point would not reach the
    // reply.
    reply["fcoePortData"] = data;
    reply["ifType"] = "-";
    return reply;
}
