// Port attribute read exports (logger "HbaPort").
#include <cstring>

#include "AgtLibCommon.h"
#include "AgtLibPort.h"
#include "HbaExports.h"

using agt::IdRule;
using agt::Lvl;

namespace {

// A port whose link is down still counts as up, so only states other than these two answer false.
bool upOrLinkDown(uint32_t state) { return state == HBA_PORTSTATE_ONLINE || state == HBA_PORTSTATE_LINKDOWN; }

// Writes the Fibre Channel view of a port that hba_getPortAttributes has filled. It only reads the
// record, and every key is set whether or not its value is zero or empty.
void addFcKeys(Json::Value &reply, const _hbaPortInfo &p) {
    const HBA_PortAttributes &a = p.attributes;
    reply["wwn"] = p.wwn;
    reply["nodeWwn"] = wwnText(a.NodeWWN);
    reply["factoryPortWwn"] = p.factoryPortWwn;
    reply["factoryNodeWwn"] = p.factoryNodeWwn;
    reply["portNumber"] = static_cast<Json::UInt>(p.portNumber);
    reply["type"] = static_cast<Json::UInt>(a.PortType);
    // An empty type text is answered as "--", so the key always holds something to show.
    reply["portType"] = p.portTypeText[0] != '\0' ? p.portTypeText : "--";
    reply["portMode"] = p.portMode;
    reply["connectionType"] = static_cast<Json::Int>(p.connectionType);
    reply["fcAddress"] = portIdOrLoopbackToString(a.PortFcId, static_cast<int>(p.loopback));
    reply["optState"] = static_cast<Json::Int>(p.optState);
    reply["preBootDisabled"] = p.preBootDisabled;
    reply["linkBeaconState"] = p.linkBeaconState;
    reply["operatingSpeed"] = static_cast<Json::UInt>(a.PortSpeed);
    reply["configuredSpeed"] = static_cast<Json::UInt>(p.configuredSpeed);
    reply["configuredTopology"] = static_cast<Json::Int>(p.configuredTopology);
    reply["receiveBufferCredit"] = static_cast<Json::Int>(p.receiveBufferCredit);
    reply["transmitBufferCredit"] = static_cast<Json::Int>(p.transmitBufferCredit);
    reply["maxFrameSize"] = static_cast<Json::UInt>(a.PortMaxFrameSize);
    // Both this flag and "logging" below come from the same field: a value of 2 gives
    // portLogEnabled true and logging 2.
    reply["portLogEnabled"] = p.logging != 0;
    // The first append turns the missing member into an array. The result is an array with one
    // element, the raw PortSupportedSpeed value, and not one element per speed.
    reply["supportedPortSpeeds"].append(static_cast<Json::UInt>(a.PortSupportedSpeed));
    reply["supportedClassOfService"] = firstClassOfService(a.PortSupportedClassofService, "none");
    reply["fabricName"] = wwnText(a.FabricName);
    reply["alias"] = p.alias;
    reply["fabricModeSwitched"] = p.fabricModeSwitched;
    reply["portBIOSState"] = p.portBIOSState;
    reply["pathTov"] = static_cast<Json::Int>(p.pathTov);
    reply["vfModeEnabled"] = p.vfModeEnabled;
    reply["rateLimit"] = p.rateLimit;
    reply["trlDefSpeed"] = static_cast<Json::Int>(p.trlDefSpeed);
    reply["qos"] = p.qos;
    reply["loggingLevel"] = static_cast<Json::Int>(p.loggingLevel);
    reply["logging"] = static_cast<Json::Int>(p.logging);
    reply["enablePersistentBinding"] = p.persistentBinding;
    reply["media"] = p.media;
    // These values go in an object of their own, so "qosOperParam" stays apart from the plain
    // "qos" switch above.
    Json::Value qos;
    qos["qosOperState"] = p.qosOperState;
    qos["totalBBCredit"] = static_cast<Json::UInt>(p.totalBBCredit);
    qos["priorityLevels"] = p.priorityLevels;
    qos["qosBwHigh"] = static_cast<Json::Int>(p.qosBwHigh);
    qos["qosBwMed"] = static_cast<Json::Int>(p.qosBwMed);
    qos["qosBwLow"] = static_cast<Json::Int>(p.qosBwLow);
    reply["qosOperParam"] = qos;
    reply["fcCreditRecovery"] = p.fcCreditRecovery;
}

// Adds the Ethernet view to the same reply. For a port that also got addFcKeys, the six shared
// keys (optState, portType, portMode, media, portNumber and alias) are written again from the same
// fields, so the order of the two calls does not change the answer. Keep the expressions alike in
// both if one is edited.
void addEthernetKeys(Json::Value &reply, const _hbaPortInfo &p) {
    reply["localPortMAC"] = p.mac;
    reply["optState"] = static_cast<Json::Int>(p.optState);
    reply["portType"] = p.portTypeText[0] != '\0' ? p.portTypeText : "--";
    reply["portMode"] = p.portMode;
    reply["portName"] = p.portName;
    reply["media"] = p.media;
    reply["ethDev"] = p.ethDev;
    reply["portNumber"] = static_cast<Json::UInt>(p.portNumber);
    reply["alias"] = p.alias;
}

} // namespace

AGT_JSON_EXPORT(getPortByWwn) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    const agt::IdFailLog noBlank = {"wwn %s is not in proper format", "mac %s is not in proper format"};
    _hbaPortInfo port;
    // "wwn" wins; a null member counts as missing. With neither, the lower
    // call finds no port.
    if (!agt::member(request, "wwn").isNull()) {
        // Once "wwn" is present it decides alone: a malformed one is not replaced by a good "mac"
        // in the same request.
        std::string wwn = agt::readText(request, "wwn");
        agt::checkIdentifier(site, IdRule::WwnOnly, wwn, noBlank);
        agt::copyField(port.wwn, wwn);
    } else if (!agt::member(request, "mac").isNull()) {
        std::string mac = agt::readText(request, "mac");
        agt::checkIdentifier(site, IdRule::MacOnly, mac, noBlank);
        agt::copyField(port.mac, mac);
    }
    // The record serves both ways: the WWN or MAC copied in above selects the port, and the
    // service fills in the fields read below.
    int st = hba_getPortAttributes(&port);
    if (st != 0)
        agt::fail(site, ErrorPort(), Lvl::Warn, "hba_getPortAttributes returned error: %d", st);
    Json::Value reply;
    // Two separate tests and not an either-or, because a port flagged both isFcPort and isCnaPort
    // gets both sets of keys. A port with none of the flags gets just the common keys that follow.
    if (port.isFcPort)
        addFcKeys(reply, port);
    if (port.isCnaPort || port.isEthOnly)
        addEthernetKeys(reply, port);
    reply["hardwarePath"] = port.hardwarePath;
    reply["beaconState"] = port.beaconState;
    bool status = upOrLinkDown(port.attributes.PortState);
    // The Ethernet state counts only when the service gave a text for it. Either side is enough:
    // with the FC state offline and the Ethernet state online, portStatus is true.
    if (port.ethPortStateText[0] != '\0') {
        agt::log(site, Lvl::Trace, "Eth Port Status : %s", port.ethPortStateText);
        status = status || upOrLinkDown(port.ethPortState);
    }
    reply["portStatus"] = status;
    reply["profileOn"] = port.profileOn;
    reply["lunMaskStatus"] = port.lunMaskStatus;
    agt::log(site, Lvl::Trace, "hbaPortInfo_t is returned");
    return reply;
}

// Looks a virtual HBA port up by WWN and answers one "fcPortData" object. That is also the member
// name setFcByFcWwn takes, and the keys it can change there (portStatus, profileOn, pathTov,
// coalesce, latency and delay) are spelled the same here.
AGT_JSON_EXPORT(getFcByFcWwn) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    _vhbaPortInfo vhba;
    // A missing or null "wwn" skips the check too, and the service is called with the record's own
    // initial value.
    if (!agt::member(request, "wwn").isNull()) {
        std::string wwn = agt::readText(request, "wwn");
        agt::checkIdentifier(site, IdRule::WwnOnly, wwn, {"wwn %s is not in proper format"});
        agt::copyField(vhba.wwn, wwn);
    }
    int st = hba_getvhbaPortAttributes(&vhba, false);
    if (st != 0)
        agt::fail(site, ErrorPort(), Lvl::Warn, "hba_getvhbaPortAttributes returned error: %d", st);
    Json::Value fc;
    // This is the portWwn the service filled in, not the wwn field that carried the request's
    // identifier.
    fc["fcPortWwn"] = vhba.portWwn;
    fc["nodeWwn"] = vhba.nodeWwn;
    fc["state"] = vhba.state;
    fc["portStatus"] = vhba.portStatus;
    fc["profileOn"] = vhba.profileOn;
    fc["pathTov"] = static_cast<Json::UInt>(vhba.pathTov);
    fc["coalesce"] = static_cast<Json::Int>(vhba.coalesce);
    fc["latency"] = static_cast<Json::Int>(vhba.latency);
    fc["delay"] = static_cast<Json::Int>(vhba.delay);
    fc["portLogEnabled"] = vhba.portLogEnabled;
    fc["portType"] = vhba.portType;
    Json::Value pcifn;
    pcifn["pcifnNumber"] = vhba.pcifnNumber;
    pcifn["bandwidth"] = vhba.bandwidth;
    fc["pcifnData"] = pcifn;
    Json::Value reply;
    reply["fcPortData"] = fc;
    return reply;
}

// Answers the queue depth and interrupt settings under the same key names that setPortByWwn reads
// from its "port" object.
AGT_JSON_EXPORT(getAdvPortDataByPort) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    std::string id = agt::readText(request, "indexStr");
    agt::IdFailLog how;
    how.wwnLevel = Lvl::Error;
    _hbaPortInfo port;
    // The check also tells which kind of identifier it was, and that picks the field the service
    // searches by.
    if (agt::checkIdentifier(site, IdRule::Either, id, how) == agt::IdKind::Mac)
        agt::copyField(port.mac, id);
    else
        agt::copyField(port.wwn, id);
    int st = hba_getAdvPortData(&port);
    // Logged by hand and not through agt::fail, since one message serves two exceptions: an
    // unknown port is told apart from a failed read.
    if (st != 0) {
        agt::log(site, Lvl::Error, "hba_getAdvPortData returned error: %d", st);
        if (st == PORT_NOT_FOUND)
            throw ErrorPort();
        throw ErrorFetchAdvPortData();
    }
    Json::Value reply;
    reply["queueDepth"] = static_cast<Json::Int>(port.queueDepth);
    reply["coalesce"] = static_cast<Json::Int>(port.coalesce);
    reply["latency"] = static_cast<Json::Int>(port.latency);
    reply["delay"] = static_cast<Json::Int>(port.delay);
    return reply;
}
