// Host, adapter and trunking exports (logger "HbaAdaper").
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "AgtLibAdapter.h"
#include "AgtLibCommon.h"
#include "HbaExports.h"
#include "common/FileIo.h"
#include "platform/sysinfo.h"

using agt::IdRule;
using agt::Lvl;

namespace {

// The two trailing spaces are part of the value: get_agt_version returns this text and getHost
// gives it as "agentRelease", while "agentVersion" carries the same number without them.
const char kLibraryVersion[] = "3.0.0.0  ";
const char kAgentVersion[] = "3.0.0.0";

// The agent lies at <install>/bin/nxmagent; its driver update status log at
// <install>/log/StatusLog.log.
const char kAgentInBin[] = "/bin/nxmagent";
const char kStatusLogInInstall[] = "/log/StatusLog.log";
// The reply holds at most this many characters of the log.
constexpr size_t kStatusTextMax = 2047;

const char *const kRebootTexts[] = {"system requires reboot", "reboot required", "until the system is rebooted"};

// The file's lines, each followed by a line feed: N line breaks give N + 1
// lines, so an empty file reads as one line feed and a final line break adds
// one more. A CR before a line break belongs to the break. Cut to the limit.
std::string statusLogText(const std::string &path) {
    struct stat st;
    const int fd = openRegularFile(path, st);
    FILE *in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!in) {
        // fdopen takes the descriptor over only when it succeeds. If it fails, the descriptor is
        // still open and has to be closed here, whereas after success the one fclose below
        // releases both. An unreadable path gives an empty text, which differs from the single
        // line feed of an empty file.
        if (fd >= 0)
            close(fd);
        return std::string();
    }
    std::string text;
    std::string line;
    int c;
    auto endLine = [&] {
        // One CR at most is taken off, so "a\r\r\n" keeps its first one. The check sits at the
        // line's end because a CR inside a line is ordinary text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        text += line;
        text += '\n';
        line.clear();
    };
    // Only what fits is read, however long the file or its lines.
    while (text.size() + line.size() < kStatusTextMax && (c = getc(in)) != EOF) {
        if (c == '\n')
            endLine();
        else
            line += static_cast<char>(c);
    }
    fclose(in);
    // The loop can stop at the limit in mid-line. With 2047 characters and no break, text is still
    // empty, endLine makes it 2048 long with the line feed, and the resize cuts that back to 2047.
    // If the last character read was a break that filled text to exactly 2047, there is no room
    // for another line and none is added.
    if (text.size() < kStatusTextMax)
        endLine();
    if (text.size() > kStatusTextMax)
        text.resize(kStatusTextMax);
    return text;
}

// The adapter object: hbaData (trunk part below), firmware, driver, pcieInfo.
void addVpdKeys(Json::Value &hba, const _hbaOemInfo_s &oem) {
    struct VpdKey {
        const char *key;
        const char *text;
    };
    const VpdKey geography[] = {{"fabricGeography", oem.fabricGeography}, {"location", oem.location},
                                {"mfgId", oem.manufacturerId},          {"pciGeography", oem.pciGeography},
                                {"extCapability", oem.extendedCapability}};
    auto setIfNotEmpty = [&](const char *key, const char *text) {
        if (text[0] != '\0')
            hba[key] = text;
    };
    // oemKind decides which keys the client sees. Kinds 1, 2 and 6 write theirs even when the text
    // is empty; kinds 3, 5 and 7 leave empty ones out, so a reader of the reply has to accept
    // missing keys there. Other kinds add nothing.
    switch (oem.oemKind) {
    case 1:
        hba["ecLevel"] = oem.ecLevel;
        hba["fruNum"] = oem.fruNumber;
        break;
    case 2:
        hba["edc"] = oem.edc;
        hba["mdc"] = oem.mdc;
        hba["misc"] = oem.misc;
        break;
    case 6:
        hba["edc"] = oem.edc;
        break;
    case 3:
    case 7:
        setIfNotEmpty("ecLevel", oem.ecLevel);
        setIfNotEmpty("fruNum", oem.fruNumber);
        for (const VpdKey &k : geography)
            setIfNotEmpty(k.key, k.text);
        break;
    case 5:
        setIfNotEmpty("edc", oem.edc);
        setIfNotEmpty("fruNum", oem.fruNumber);
        for (const VpdKey &k : geography)
            setIfNotEmpty(k.key, k.text);
        break;
    default:
        break;
    }
}

// The reply grows in three stages. Without support there is just "trunkingSupported": false and no
// "enableTrunking" key; with support but trunkState 0 "enableTrunking" is false and "trunkData" is
// left out; another state adds "trunkData" with its port list.
void addTrunkKeys(Json::Value &hba, const _hbaInfo &info) {
    if (!info.trunkSupported) {
        hba["trunkingSupported"] = false;
        return;
    }
    hba["trunkingSupported"] = true;
    if (info.trunkState == 0) {
        hba["enableTrunking"] = false;
        return;
    }
    hba["enableTrunking"] = true;
    Json::Value trunk;
    trunk["state"] = info.trunkStateText;
    trunk["portAddress"] = info.trunkPortAddress;
    trunk["trunkPortID"] = info.trunkPortId;
    trunk["trunkSpeed"] = static_cast<Json::Int>(info.trunkSpeed);
    // At most two entries of trunkMembers are read, whatever portCount says: 4 ports give two
    // rows, 1 gives one. With 0 the loop does not run and "trunkPortList" is missing rather than
    // an empty array.
    const uint32_t members = info.portCount < 2 ? info.portCount : 2;
    for (uint32_t i = 0; i < members; ++i) {
        const _hbaTrunkMember_s &m = info.trunkMembers[i];
        Json::Value port;
        port["id"] = m.id;
        port["portState"] = m.portState;
        port["linkState"] = m.linkState;
        port["speed"] = static_cast<Json::Int>(m.speed);
        port["flowCTLMode"] = m.flowControl;
        port["remoteWWN"] = m.remoteWwn;
        // A deskew of 0 is shown as "--" and not as a time; 12 becomes "12 nsec".
        port["deskewValue"] = m.deskew != 0 ? agt::format("%d nsec", static_cast<int>(m.deskew)) : std::string("--");
        trunk["trunkPortList"].append(port);
    }
    hba["trunkData"] = trunk;
}

// Turns the filled structure into the reply of getHbaByWwn: four objects built apart and joined at
// the end. The assignments into reply copy, so a key has to be set on its object before that
// object is joined.
Json::Value adapterReply(const _hbaInfo &info) {
    const _hbaStdAttributes_s &a = info.attributes;
    const _hbaOemInfo_s &oem = info.oemInfo;
    const std::string mezzanine = info.isMezzanine ? "Mezzanine " : "";
    Json::Value hba;
    if (info.hasEth || info.hasFcoe)
        hba["hbaMAC"] = info.mac;
    hba["cardMode"] = mezzanine + info.kind;
    // Just the first three characters are compared, so a kind that begins with "HBA" gives the
    // type "FC" and others repeat the kind. A mezzanine card of kind "HBA" thus has cardMode
    // "Mezzanine HBA" and cardType "Mezzanine FC".
    hba["cardType"] = mezzanine + (strncmp(info.kind, "HBA", 3) == 0 ? std::string("FC") : std::string(info.kind));
    hba["wwn"] = info.wwn;
    hba["manufacturer"] = a.manufacturer;
    hba["model"] = a.model;
    hba["modelDescription"] = a.modelDescription;
    hba["hardwareVersion"] = a.hardwareVersion;
    hba["serialNumber"] = a.serialNumber;
    hba["chipName"] = info.chipName;
    hba["chipRevision"] = info.chipRevision;
    hba["alias"] = info.alias;
    hba["hardwarePath"] = info.hwPath;
    // The two temperatures get a key only if their valid flag is set, so a missing key means no
    // reading and not a reading of zero.
    if (info.junctionTemperatureValid)
        hba["junctionTempValueStr"] = info.junctionTemperature;
    if (info.boardTemperatureValid)
        hba["boardTempSensorStr"] = info.boardTemperature;
    hba["hbaStatus"] = info.adapterEnabled != 0;
    hba["oemInfo"] = oem.oemIdentity;
    hba["oem"] = oem.oemName;
    hba["partNum"] = oem.partNumber;
    hba["oemSerialNum"] = oem.serialNumber;
    hba["productDescr"] = oem.productDescription;
    addVpdKeys(hba, oem);
    hba["maxSpeed"] = static_cast<Json::Int>(info.maxSpeed);
    hba["portCount"] = static_cast<Json::UInt>(info.portCount);
    addTrunkKeys(hba, info);

    Json::Value firmware;
    firmware["version"] = info.driverFwVersion;
    firmware["biosVersion"] = info.biosVersion;
    firmware["name"] = info.fwName;
    firmware["efiVersion"] = info.efiVersion;
    firmware["openBootVersion"] = info.openBootVersion;
    firmware["status"] = info.flashStatus;

    Json::Value driver;
    driver["version"] = a.driverVersion;
    driver["name"] = a.driverName;
    driver["countFCPContext"] = static_cast<Json::Int>(info.fcpContextCount);
    driver["autoMap"] = info.autoMap != 0;
    driver["ipofcStatus"] = info.ipfcStatus != 0;

    Json::Value pcie;
    pcie["vendorID"] = info.pciVendorId;
    pcie["deviceID"] = info.pciDeviceId;
    pcie["subSystemID"] = info.pciSubsystemId;
    pcie["subSystemVendorID"] = info.pciSubsystemVendorId;
    pcie["pciDeviceFunction"] = static_cast<Json::UInt>(info.pciDeviceFunction);
    pcie["gen"] = static_cast<Json::UInt>(info.pcieGeneration);
    pcie["currentNumOfPCILanes"] = static_cast<Json::UInt>(info.pcieLanes);
    pcie["initialNegotiatedNumOfPCILanes"] = static_cast<Json::UInt>(info.pcieLanesInitial);

    Json::Value reply;
    reply["hbaData"] = hba;
    reply["firmware"] = firmware;
    reply["driver"] = driver;
    reply["pcieInfo"] = pcie;
    return reply;
}

// An adapter-wide switch: "enableState" for the identifier "indexStr"; a
// failure carries the service's own text on the export's error.
template <class E>
Json::Value setEnableState(const agt::ExportSite &site, const Json::Value &request, IdRule rule,
                           int (*service)(const char *, bool, std::string &), const char *failFormat,
                           const char *doneFormat) {
    // The request is checked in full before the service is called, so a malformed one changes
    // nothing on the adapter. The steps after the service count on agt::fail not returning:
    // otherwise the success text would be logged and a success reply given.
    agt::requireObject(site, request);
    bool enable = agt::readFlag(request, "enableState");
    std::string id = agt::readText(request, "indexStr");
    agt::checkIdentifier(site, rule, id);
    std::string failure;
    int st = service(id.c_str(), enable, failure);
    if (st != 0)
        agt::fail(site, errorWithMessage<E>(failure), Lvl::Warn, failFormat, st);
    agt::log(site, Lvl::Trace, doneFormat, enable ? 1 : 0);
    return agt::statusReply();
}

} // namespace

// ---- host and library ----

extern "C" AGT_EXPORT const char *get_agt_version() { return kLibraryVersion; }

extern "C" AGT_EXPORT Json::Value getServerTime() {
    // The low 32 bits of the seconds since 1970 as an unsigned number, so the value runs up to
    // 4294967295 and then starts again at 0.
    return Json::Value(static_cast<Json::UInt>(static_cast<uint64_t>(time(nullptr)) & 0xFFFFFFFFu));
}

// Cuts the marker off the end of programPath and puts the log's place there.
// "/opt/agt/bin/nxmagent" has 21 characters and the marker 13, so at is 8 and the log is
// "/opt/agt/log/StatusLog.log". A foreign layout and an unreadable log give the same reply: an
// empty text and no reboot.
Json::Value agt::driverUpdateStatusFor(const std::string &programPath) {
    std::string text;
    // The marker ends the program path: "/bin/nxmagent" elsewhere in it (a
    // folder "/bin/nxmagent-old/") says nothing of where the install lies.
    const size_t markerLen = strlen(kAgentInBin);
    // The lengths are compared first because the subtraction is unsigned: a path shorter than the
    // marker would wrap to a huge position. npos stands for that case and is tested before compare
    // uses it.
    const size_t at = programPath.size() >= markerLen ? programPath.size() - markerLen : std::string::npos;
    if (at == std::string::npos || programPath.compare(at, markerLen, kAgentInBin) != 0) {
        // Not the agent's installation layout: there is no status log to
        // read, and guessing a place would read an unrelated file.
        ExportSite site = AGT_EXPORT_SITE(hbaAdapterLogger(), 300);
        log(site, Lvl::Warn, "driver update status: %s is not in a bin folder", programPath.c_str());
    } else {
        text = statusLogText(programPath.substr(0, at) + kStatusLogInInstall);
    }
    bool reboot = false;
    for (const char *needle : kRebootTexts)
        reboot = reboot || text.find(needle) != std::string::npos;
    Json::Value reply;
    reply["driverUpdateStatus"] = text;
    reply["rebootRequired"] = reboot;
    return reply;
}

extern "C" AGT_EXPORT Json::Value getDriverUpdateStatus() {
    char path[4096] = {};
    if (plat_get_program_path(path, sizeof path) == 0)
        path[0] = '\0';
    return agt::driverUpdateStatusFor(path);
}

AGT_JSON_EXPORT(getHost) {
    (void)request;
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaAdapterLogger(), 128);
    _hostInfo_s host;
    // Cleared first so that a field the service leaves alone reads as an empty text or zero and
    // not as stack contents.
    memset(&host, 0, sizeof host);
    if (hba_getHostInfo(&host) != 0)
        agt::fail(site, ErrorHost(), Lvl::Warn, "hba_getHostInfo returned with error");
    Json::Value reply;
    reply["osType"] = host.osType;
    reply["osName"] = host.osName;
    reply["osVersion"] = host.osVersion;
    reply["hostName"] = host.hostName;
    reply["osArchitecture"] = host.osArchitecture;
    reply["osPatchLevel"] = host.osPatchLevel;
    reply["hostManufacturer"] = host.hostManufacturer;
    reply["hostModel"] = host.hostModel;
    reply["osMajorVersion"] = host.osMajorVersion;
    reply["osBaseRelease"] = host.osBaseRelease;
    reply["agentVersion"] = kAgentVersion;
    reply["agentRelease"] = kLibraryVersion;
    agt::log(site, Lvl::Trace, "Host info is returned");
    return reply;
}

// ---- adapters ----

AGT_JSON_EXPORT(getHbaByWwn) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaAdapterLogger(), 128);
    agt::requireObject(site, request);
    _hbaInfo info;
    // The same structure carries the question and the answer: wwn and mac are set before the call
    // and the reply is built from whatever it holds afterwards. Clearing it leaves the one not
    // given as an empty text.
    memset(&info, 0, sizeof info);
    // Neither text is checked: the middle layer looks the WWN up first and
    // the MAC after it, each cut to its field.
    if (!agt::member(request, "wwn").isNull())
        agt::copyField(info.wwn, agt::readText(request, "wwn"));
    if (!agt::member(request, "mac").isNull())
        agt::copyField(info.mac, agt::readText(request, "mac"));
    if (hba_getAdapterAttributes(&info) != 0)
        agt::fail(site, ErrorAdapter(), Lvl::Warn, "hba_getAdapterAttributes returned with error");
    Json::Value reply = adapterReply(info);
    agt::log(site, Lvl::Trace, "hbainfo is returned");
    return reply;
}

AGT_JSON_EXPORT(getHbaByMac) { return getHbaByWwn(request); }

AGT_JSON_EXPORT(setAdapterAlias) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaAdapterLogger(), 130);
    agt::requireObject(site, request);
    std::string alias = agt::readText(request, "alias");
    std::string id = agt::readText(request, "wwn");
    agt::checkIdentifier(site, IdRule::Either, id);
    // The service takes a writable char pointer, hence &alias[0]; it is valid for an empty alias
    // too, where it points at the terminating zero. The alias goes down as given, while the
    // identifier has passed checkIdentifier.
    int st = hba_setAdapterAlias(id.c_str(), &alias[0]);
    if (st != 0)
        agt::fail(site, ErrorAdapterAliasSet(), Lvl::Warn, "hba_setAdapterAlias returned error: %d", st);
    agt::log(site, Lvl::Trace, "hba_setAdapterAlias Succeeded.");
    return agt::statusReply();
}

AGT_JSON_EXPORT(setAdapterState) {
    return setEnableState<ErrorAdapterStatusSet>(AGT_EXPORT_SITE(agt::hbaAdapterLogger(), 128), request,
                                                 IdRule::Either, hba_setAdapterState,
                                                 "hba_setAdapterState() returned error: %d",
                                                 "hba_setAdapterState(%d) Succeeded.");
}

// ---- trunking ----

AGT_JSON_EXPORT(resetTrunkingStatistics) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaAdapterLogger(), 128);
    agt::requireObject(site, request);
    std::string id = agt::readText(request, "indexStr");
    agt::checkIdentifier(site, IdRule::Either, id);
    // The middle layer keeps no trunking statistics: the reset always succeeds.
    hba_resetTrunkingStatistics(id.c_str());
    agt::log(site, Lvl::Trace, "hba_resetTrunkingStatistics Succeeded.");
    return agt::statusReply();
}

// Runs through the same steps as setAdapterState but with the rule WwnIf23 for "indexStr", the one
// getDynamicTrunkingStatistics also applies; the other exports here that check an identifier use
// Either.
AGT_JSON_EXPORT(setFcTrunkingState) {
    return setEnableState<ErrorFcTrunkingStatusSet>(AGT_EXPORT_SITE(agt::hbaAdapterLogger(), 130), request,
                                                    IdRule::WwnIf23, hba_setFcTrunkingState,
                                                    "hba_setFcTrunkingState() returned error: %d",
                                                    "hba_setFcTrunkingState(%d) Succeeded.");
}

AGT_JSON_EXPORT(getDynamicTrunkingStatistics) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaAdapterLogger(), 128);
    agt::requireObject(site, request);
    std::string id = agt::readText(request, "indexStr");
    agt::checkIdentifier(site, IdRule::WwnIf23, id);
    // The middle layer keeps no trunking statistics: no rows, so null.
    Json::Value reply;
    hba_getDynamicTrunkingStatistics(id, reply);
    agt::log(site, Lvl::Trace, "getDynamicTrunkingStatistics() is returned.");
    return reply;
}
