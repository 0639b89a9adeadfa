// Port attribute write exports (logger "HbaPort").
//
// The setters take an object of values and the list of the property names
// the console changed; each listed name whose value the object holds is
// copied into a zeroed record and marked in its change mask, and one service
// call applies the marked changes in its own fixed order. The names are rows
// of a table; only the rows differ.
#include <cstring>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibPBind.h"
#include "AgtLibPort.h"
#include "HbaExports.h"

using agt::IdRule;
using agt::Lvl;

namespace {

// The boot configuration has room for KVX_BOOT_LUNS LUNs, but while boot is
// enabled only the first KVX_BIOS_MAX_BOOT_LUNS count (the boot code and the
// reader look at no more, and the adapter access library refuses more).
size_t maxBootLuns(const _bosCfg_s &cfg) { return cfg.enable ? KVX_BIOS_MAX_BOOT_LUNS : KVX_BOOT_LUNS; }

// What one scan of "propArray" builds: the record and the host-wide
// persistent binding change, which is made only after the whole request
// passed its checks.
struct PortScan {
    const agt::ExportSite &site;
    const Json::Value &port;
    _hbaPortInfo &rec;
    int binding = -1; // -1 unchanged, 0 off, 1 on
};

int intOf(const PortScan &s, const char *key) { return agt::readInt(s.port, key); }
bool flagOf(const PortScan &s, const char *key) { return agt::readFlag(s.port, key); }
bool has(const PortScan &s, const char *key) { return s.port.isObject() && s.port.isMember(key); }

// Coalescing, latency and delay always go together: the ones given, 0 for
// the others, marked even when none is given.
void readInterrupt(PortScan &s) {
    for (const char *key : {"coalesce", "latency", "delay"})
        if (has(s, key)) {
            int v = intOf(s, key);
            if (strcmp(key, "coalesce") == 0)
                s.rec.coalesce = v != 0 ? 1 : 0;
            else if (strcmp(key, "latency") == 0)
                s.rec.latency = static_cast<uint32_t>(v);
            else
                s.rec.delay = static_cast<uint32_t>(v);
        }
    s.rec.changeMask |= PORT_CHG_COALESCE;
}

// The boot-over-SAN object. Every LUN sent to the adapter is checked here,
// before any change: a malformed WWN or LUN text, or more LUNs than the boot
// configuration takes, refuses the whole request.
void readBootOverSan(PortScan &s) {
    const Json::Value &bos = agt::member(s.port, "bootOverSanData");
    if (!agt::isObjectOrNull(bos))
        agt::fail(s.site, ErrorBadJsonObject(), Lvl::Warn, "expected BootOverSan object. Didnt receive. Throw error");
    _bosCfg_s &cfg = s.rec.bootOverSan;
    cfg.enable = agt::readFlag(bos, "enable");
    cfg.option = static_cast<uint32_t>(agt::readInt(bos, "option"));
    cfg.speed = static_cast<uint32_t>(agt::readInt(bos, "speed"));
    cfg.topology = static_cast<uint32_t>(agt::readInt(bos, "topology"));
    const Json::Value &luns = agt::member(bos, "remotePortLunArray");
    if (!agt::isArrayOrNull(luns))
        agt::fail(s.site, ErrorBadJsonArray(), Lvl::Warn, "expected remotePortLunArray as Array.");
    // A name listed twice is read twice and the later reading wins, for the
    // LUN list as for every other value: it replaces the earlier list.
    cfg.bootLuns.clear();
    for (const Json::Value &entry : luns) {
        if (agt::readText(entry, "preBootConfigured") == "true")
            continue;
        if (agt::member(entry, "lunNumber").isNull() || agt::member(entry, "remotePortWwn").isNull())
            continue;
        std::string rport = agt::readText(entry, "remotePortWwn");
        std::string lun = agt::readText(entry, "lunNumber");
        if (validateWWN(rport) != 0)
            agt::fail(s.site, ErrorBadWwn(), Lvl::Warn, "remotePortWwn %s is not in proper format ", rport.c_str());
        uint8_t bytes[8];
        if (stringToLunChecked(lun.c_str(), bytes) != LUN_PARSE_COMPLETE)
            agt::fail(s.site, ErrorBadValue(), Lvl::Warn, "lunNumber %s is not in proper format ", lun.c_str());
        _bosLun_s boot;
        agt::copyField(boot.remotePortWwn, rport);
        agt::copyField(boot.lunNumber, lun);
        cfg.bootLuns.push_back(boot);
    }
    if (cfg.option == 2 && cfg.bootLuns.size() > maxBootLuns(cfg))
        agt::fail(s.site, ErrorBadValue(), Lvl::Warn, "bootOverSanData holds %u boot LUNs; at most %u fit",
                  static_cast<unsigned>(cfg.bootLuns.size()), static_cast<unsigned>(maxBootLuns(cfg)));
    s.rec.changeMask |= PORT_CHG_BOOT_OVER_SAN;
}

// One property name of "propArray": applied when "port" holds the member of
// the same name, or always for the interrupt group.
struct PortProperty {
    const char *name;
    bool always;
    void (*read)(PortScan &s);
};

const PortProperty kPortProperties[] = {
    {"portStatus", false,
     [](PortScan &s) {
         s.rec.attributes.PortState = flagOf(s, "portStatus") ? HBA_PORTSTATE_ONLINE : HBA_PORTSTATE_OFFLINE;
         s.rec.changeMask |= PORT_CHG_PORT_STATUS;
     }},
    {"enablePersistentBinding", false, [](PortScan &s) { s.binding = flagOf(s, "enablePersistentBinding") ? 1 : 0; }},
    {"rateLimit", false,
     [](PortScan &s) {
         s.rec.rateLimit = intOf(s, "rateLimit") != 0;
         s.rec.changeMask |= PORT_CHG_RATE_LIMIT;
     }},
    {"qos", false,
     [](PortScan &s) {
         s.rec.qos = intOf(s, "qos") != 0;
         s.rec.changeMask |= PORT_CHG_QOS;
     }},
    {"pathTov", false,
     [](PortScan &s) {
         s.rec.pathTov = static_cast<uint16_t>(intOf(s, "pathTov"));
         s.rec.changeMask |= PORT_CHG_FAILOVER_STATE;
     }},
    {"configuredTopology", false,
     [](PortScan &s) {
         s.rec.configuredTopology = static_cast<uint32_t>(intOf(s, "configuredTopology"));
         s.rec.changeMask |= PORT_CHG_CONFIGURED_TOPOLOGY;
     }},
    {"configuredSpeed", false,
     [](PortScan &s) {
         s.rec.configuredSpeed = static_cast<uint32_t>(intOf(s, "configuredSpeed"));
         s.rec.changeMask |= PORT_CHG_CONFIGURED_SPEED;
     }},
    {"linkBeaconState", false,
     [](PortScan &s) {
         s.rec.linkBeaconState = flagOf(s, "linkBeaconState");
         s.rec.changeMask |= PORT_CHG_LINK_BEACON_STATE;
     }},
    {"beaconState", false,
     [](PortScan &s) {
         s.rec.beaconState = flagOf(s, "beaconState");
         if (has(s, "portBeaconDuration"))
             s.rec.beaconDuration = agt::readUInt(s.port, "portBeaconDuration");
         s.rec.changeMask |= PORT_CHG_BEACON_STATE;
     }},
    {"maxFrameSize", false,
     [](PortScan &s) {
         s.rec.attributes.PortMaxFrameSize = static_cast<uint32_t>(intOf(s, "maxFrameSize"));
         s.rec.changeMask |= PORT_CHG_MAX_FRAME_SIZE;
     }},
    {"loggingLevel", false,
     [](PortScan &s) {
         s.rec.loggingLevel = static_cast<uint32_t>(intOf(s, "loggingLevel"));
         s.rec.changeMask |= PORT_CHG_LOG_LEVEL;
     }},
    {"queueDepth", false,
     [](PortScan &s) {
         s.rec.queueDepth = static_cast<uint32_t>(intOf(s, "queueDepth"));
         s.rec.changeMask |= PORT_CHG_QUEUE_DEPTH;
     }},
    {"coalesce", true, readInterrupt},
    {"delay", true, readInterrupt},
    {"latency", true, readInterrupt},
    {"bootOverSanData", false, readBootOverSan},
    {"trlDefSpeed", false,
     [](PortScan &s) {
         s.rec.trlDefSpeed = static_cast<uint32_t>(intOf(s, "trlDefSpeed"));
         s.rec.changeMask |= PORT_CHG_TRL_DEF_SPEED;
     }},
    {"profileOn", false,
     [](PortScan &s) {
         agt::log(s.site, Lvl::Trace, "Profile On/Off.");
         s.rec.profileOn = flagOf(s, "profileOn");
         s.rec.changeMask |= PORT_CHG_PROFILE_ON;
     }},
    {"lunMaskStatus", false,
     [](PortScan &s) {
         agt::log(s.site, Lvl::Trace, "Lun Mask Status (Enable/Disable)");
         s.rec.lunMaskStatus = flagOf(s, "lunMaskStatus");
         s.rec.changeMask |= PORT_CHG_LUN_MASK_STATUS;
     }},
};

// The names a setter was given. A list that is not an array refuses the
// request; an element is read as text.
std::vector<std::string> propertyNames(const agt::ExportSite &site, const Json::Value &list) {
    if (!agt::isArrayOrNull(list))
        agt::fail(site, ErrorBadJsonArray(), Lvl::Warn, "expected the property names as Array.");
    std::vector<std::string> names;
    for (const Json::Value &name : list)
        names.push_back(agt::textOf(name));
    return names;
}

// The port the service will look for, by the same lookups.
bool portKnown(const _hbaPortInfo &rec) {
    if (rec.wwn[0] != '\0')
        return get_kvxl_handler_by_pwwn(rec.wwn) != nullptr;
    return get_fc_kvxl_handler_by_mac(rec.mac) != nullptr || get_eth_kvxl_handler_by_mac(rec.mac) != nullptr;
}

// The virtual HBA setters' names.
struct VhbaProperty {
    const char *name;
    bool always;
    void (*read)(const agt::ExportSite &site, const Json::Value &data, _vhbaPortInfo &rec);
};

const VhbaProperty kVhbaProperties[] = {
    {"portStatus", false,
     [](const agt::ExportSite &site, const Json::Value &data, _vhbaPortInfo &rec) {
         agt::log(site, Lvl::Trace, "Port Status Enable/Disable.");
         rec.portStatus = agt::readFlag(data, "portStatus");
         rec.changeMask |= VHBA_CHG_PORT_STATUS;
     }},
    {"profileOn", false,
     [](const agt::ExportSite &site, const Json::Value &data, _vhbaPortInfo &rec) {
         agt::log(site, Lvl::Trace, "Profile On/Off");
         rec.profileOn = agt::readFlag(data, "profileOn");
         rec.changeMask |= VHBA_CHG_PROFILE;
     }},
    {"pathTov", false,
     [](const agt::ExportSite &, const Json::Value &data, _vhbaPortInfo &rec) {
         rec.pathTov = static_cast<uint16_t>(agt::readInt(data, "pathTov"));
         rec.changeMask |= VHBA_CHG_PATH_TOV;
     }},
};

void readVhbaInterrupt(const Json::Value &data, _vhbaPortInfo &rec) {
    if (data.isObject() && data.isMember("coalesce"))
        rec.coalesce = agt::readInt(data, "coalesce") != 0 ? 1 : 0;
    if (data.isObject() && data.isMember("latency"))
        rec.latency = static_cast<uint32_t>(agt::readInt(data, "latency"));
    if (data.isObject() && data.isMember("delay"))
        rec.delay = static_cast<uint32_t>(agt::readInt(data, "delay"));
    rec.changeMask |= VHBA_CHG_INTR;
}

// setFcByFcWwn and setFcoeByFcoeMac: one algorithm, the identifier and the
// data key differ.
struct VhbaSetter {
    const char *idKey;
    IdRule rule;
    const char *dataKey;
    const char *notObject;
};

Json::Value setVhba(const agt::ExportSite &site, const VhbaSetter &how, const Json::Value &request) {
    agt::requireObject(site, request);
    std::string id = agt::readText(request, how.idKey);
    agt::checkIdentifier(site, how.rule, id, {"wwn %s is not in proper format", "mac %s is not in proper format"});
    _vhbaPortInfo rec;
    if (how.rule == IdRule::MacOnly)
        agt::copyField(rec.mac, id);
    else
        agt::copyField(rec.wwn, id);
    const Json::Value &data = agt::member(request, how.dataKey);
    if (!agt::isObjectOrNull(data))
        agt::fail(site, ErrorBadJsonObject(), Lvl::Warn, "%s", how.notObject);
    for (const std::string &name : propertyNames(site, agt::member(request, "paramsConfigured"))) {
        if (name == "coalesce" || name == "delay" || name == "latency") {
            readVhbaInterrupt(data, rec);
            continue;
        }
        for (const VhbaProperty &p : kVhbaProperties)
            if (name == p.name) {
                if (data.isObject() && data.isMember(p.name))
                    p.read(site, data, rec);
                break;
            }
    }
    int st = hba_setvhbaPortAttributes(&rec);
    if (st != 0)
        agt::fail(site, ErrorSetvHBA(), Lvl::Warn, "hba_setvhbaPortAttributes returned error: %d", st);
    agt::log(site, Lvl::Trace, "setFcByFcWwn succeeded");
    return agt::statusReply();
}

} // namespace

AGT_JSON_EXPORT(setPortByWwn) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 156);
    agt::log(site, Lvl::Trace, "\nIn %s at %d: Size = %u isObject = %d array size = %u\n", "setPortByWwn", __LINE__,
             request.size(), agt::isObjectOrNull(request) ? 1 : 0, agt::member(request, "propArray").size());
    agt::requireObject(site, request);
    std::string id = agt::readText(request, "indexStr");
    _hbaPortInfo rec;
    if (agt::checkIdentifier(site, IdRule::Either, id) == agt::IdKind::Mac)
        agt::copyField(rec.mac, id);
    else
        agt::copyField(rec.wwn, id);
    const Json::Value &port = agt::member(request, "port");
    if (!agt::isObjectOrNull(port))
        agt::fail(site, ErrorBadJsonObject(), Lvl::Warn, "expected port object. Didnt receive. Throw error");

    PortScan scan{site, port, rec};
    for (const std::string &name : propertyNames(site, agt::member(request, "propArray"))) {
        for (const PortProperty &p : kPortProperties)
            if (name == p.name) {
                if (p.always || has(scan, p.name))
                    p.read(scan);
                break;
            }
    }

    // Everything is checked: now the host-wide persistent binding switch
    // (only for a port the request really names), then the port's changes.
    std::vector<std::string> failures;
    int bindingStatus = 0;
    if (scan.binding >= 0 && portKnown(rec))
        bindingStatus = hba_enablePersistentBinding(scan.binding == 1, failures);
    int st = hba_setPortAttributes(&rec, failures);
    if (st == 0)
        st = bindingStatus;
    if (st != 0)
        agt::fail(site, errorWithList<ErrorPortSet>(failures), Lvl::Warn, "hba_setPortAttributes returned error: %d",
                  st);
    agt::log(site, Lvl::Trace, "hba_setPortAttributes Succeeded.");
    return agt::statusReply();
}

AGT_JSON_EXPORT(setFcByFcWwn) {
    static const VhbaSetter how = {"portWwn", IdRule::WwnOnly, "fcPortData",
                                   "fcPort object is expected and didnt receive. Returned error."};
    return setVhba(AGT_EXPORT_SITE(agt::hbaPortLogger(), 156), how, request);
}

AGT_JSON_EXPORT(setFcoeByFcoeMac) {
    static const VhbaSetter how = {"portMac", IdRule::MacOnly, "fcoePortData",
                                   "fcoePort object is expected and didnt receive. Returned error."};
    return setVhba(AGT_EXPORT_SITE(agt::hbaPortLogger(), 156), how, request);
}

AGT_JSON_EXPORT(setPortAlias) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    std::string alias = agt::readText(request, "alias");
    std::string id = agt::readText(request, "wwn");
    agt::checkIdentifier(site, IdRule::Either, id);
    int st = hba_setPortAlias(id.c_str(), alias.c_str());
    if (st != 0)
        agt::fail(site, ErrorPortAliasSet(), Lvl::Warn, "hba_setPortAlias returned error: %d", st);
    agt::log(site, Lvl::Trace, "hba_setPortAlias Succeeded.");
    return agt::statusReply();
}
