// The port setter: every change flagged in _hbaPortInfo::changeMask is sent
// as one driver command, in the fixed order of the table below. A refused
// change adds "<flag>:<status text>" to the caller's messages and becomes
// the result; the changes after it are still applied.
#include <cstring>

#include "AgtLibLog.h"
#include "AgtLibPort.h"
#include "AgtLibPortUtil.h"
#include "kvxl.h"

AGT_MODULE_LOGGER("AgtLibPort");

using namespace agtport;

namespace {

constexpr uint16_t kDefaultMaxFrameSize = 2112;
constexpr uint32_t kLinkBeaconParam = 0x0302;
constexpr uint32_t kLinkBeaconReplyLen = 12;

// A change whose request is invalid as given: reported with the text
// "Invalid input" and leaving the result as it was.
constexpr kvx_status kInvalidRequest = 0xFFFFFFFFu;

// The boot configuration record of a boot-over-SAN change. The record holds
// KVX_BOOT_LUNS entries; a longer list, or an entry whose texts are not a
// complete WWN and LUN, is refused before anything is sent, since a cut list
// or a zero WWN would boot from a LUN nobody chose.
kvx_status applyBootOverSan(kvxl_s *h, _hbaPortInfo &info) {
    const _bosCfg_s &bos = info.bootOverSan;
    kvx_bios_cfg_s cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.version = KVX_BIOS_CFG_VERSION;
    cfg.bios_enable = bos.enable ? 1 : 0;
    const uint8_t speed = static_cast<uint8_t>(bos.speed);
    cfg.speed = speed == 0 ? KVX_BIOS_SPEED_AUTO : speed;
    cfg.topology = static_cast<uint8_t>(bos.topology);
    cfg.boot_lun_option = swappedBootOption(bos.option);
    if (bos.option == 2) {
        if (bos.bootLuns.size() > KVX_BOOT_LUNS)
            return KVX_STATUS_EINVAL;
        cfg.nbluns = static_cast<uint32_t>(bos.bootLuns.size());
        for (size_t i = 0; i < bos.bootLuns.size(); ++i) {
            const _bosLun_s &l = bos.bootLuns[i];
            char lunText[129] = {};
            copyField(lunText, l.lunNumber, sizeof l.lunNumber);
            if (!wwnValueChecked(l.remotePortWwn, cfg.blun[i].pwwn) ||
                stringToLunChecked(lunText, cfg.blun[i].lun) != LUN_PARSE_COMPLETE)
                return KVX_STATUS_EINVAL;
        }
    }
    return kvxl_bios_set_cfg(h, &cfg);
}

kvx_status applyMaxFrameSize(kvxl_s *h, _hbaPortInfo &info) {
    // 0 stands for the default frame size, and the record says so afterwards.
    if (info.attributes.PortMaxFrameSize == 0)
        info.attributes.PortMaxFrameSize = kDefaultMaxFrameSize;
    return kvxl_port_set_maxfrsize(h, static_cast<uint16_t>(info.attributes.PortMaxFrameSize));
}

kvx_status applyPortStatus(kvxl_s *h, _hbaPortInfo &info) {
    switch (info.attributes.PortState) {
    case HBA_PORTSTATE_ONLINE:
        return kvxl_port_enable(h);
    case HBA_PORTSTATE_OFFLINE:
        return kvxl_port_disable(h);
    default:
        return kInvalidRequest;
    }
}

kvx_status applyLinkBeacon(kvxl_s *h, _hbaPortInfo &info) {
    uint8_t reply[kLinkBeaconReplyLen] = {};
    reply[8] = 2;
    reply[9] = 3;
    uint32_t len = kLinkBeaconReplyLen;
    return kvxl_diag_link_beacon(h, info.linkBeaconState ? 1 : 0, kLinkBeaconParam, reply, &len);
}

kvx_status applyProfile(kvxl_s *h, _hbaPortInfo &info) {
    const kvx_status st = info.profileOn ? kvxl_fcpim_profile_on(h) : kvxl_fcpim_profile_off(h);
    AGT_TRACE("Profile On/Off status updated.");
    return st;
}

kvx_status applyLunMask(kvxl_s *h, _hbaPortInfo &info) {
    const kvx_status st = info.lunMaskStatus ? kvxl_fcpim_lunmask_enable(h) : kvxl_fcpim_lunmask_disable(h);
    AGT_TRACE("lunMask Enable/Disable status updated.");
    return st;
}

struct PortChange {
    uint32_t flag;
    const char *name;
    kvx_status (*apply)(kvxl_s *, _hbaPortInfo &);
};

// One row per change, in the order the changes are sent.
const PortChange kChanges[] = {
    {PORT_CHG_CONFIGURED_TOPOLOGY, "configuredTopology",
     [](kvxl_s *h, _hbaPortInfo &i) { return kvxl_port_set_topology(h, i.configuredTopology); }},
    // 0 (automatic, as the reader shows it) is the driver's 15.
    {PORT_CHG_CONFIGURED_SPEED, "configuredSpeed",
     [](kvxl_s *h, _hbaPortInfo &i) {
         return kvxl_port_set_speed(h, i.configuredSpeed == 0 ? KVX_BIOS_SPEED_AUTO : i.configuredSpeed);
     }},
    {PORT_CHG_HARD_ALPA_NUMBER, "hardAlpaNumber",
     [](kvxl_s *h, _hbaPortInfo &i) { return kvxl_port_set_hardalpa(h, static_cast<uint8_t>(i.hardAlpaNumber)); }},
    {PORT_CHG_HARD_ALPA_STATE, "hardAlpaState",
     [](kvxl_s *h, _hbaPortInfo &i) {
         return i.hardAlpaEnabled ? kvx_status{KVX_STATUS_OK} : kvxl_port_clear_hardalpa(h);
     }},
    {PORT_CHG_MAX_FRAME_SIZE, "maxFrameSize", applyMaxFrameSize},
    {PORT_CHG_BOOT_OVER_SAN, "bootOverSanData", applyBootOverSan},
    {PORT_CHG_ALIAS, "alias", [](kvxl_s *h, _hbaPortInfo &i) { return kvxl_port_set_name(h, i.alias); }},
    {PORT_CHG_FAILOVER_STATE, "failOverState",
     [](kvxl_s *h, _hbaPortInfo &i) { return kvxl_fcpim_set_path_tov(h, i.pathTov); }},
    {PORT_CHG_RATE_LIMIT, "rateLimit",
     [](kvxl_s *h, _hbaPortInfo &i) { return i.rateLimit ? kvxl_ratelim_enable(h) : kvxl_ratelim_disable(h); }},
    {PORT_CHG_QOS, "qos", [](kvxl_s *h, _hbaPortInfo &i) { return i.qos ? kvxl_qos_enable(h) : kvxl_qos_disable(h); }},
    {PORT_CHG_PORT_STATUS, "portStatus", applyPortStatus},
    {PORT_CHG_LOGGING, "logging", [](kvxl_s *h, _hbaPortInfo &i) { return kvxl_debug_portlog_set(h, i.logging); }},
    {PORT_CHG_COALESCE, "coalesce",
     [](kvxl_s *h, _hbaPortInfo &i) {
         return kvxl_iocfc_set_intr(h, i.coalesce, static_cast<uint16_t>(i.delay), static_cast<uint16_t>(i.latency));
     }},
    {PORT_CHG_QUEUE_DEPTH, "queueDepth",
     [](kvxl_s *h, _hbaPortInfo &i) { return kvxl_fcpim_set_qdepth(h, static_cast<uint16_t>(i.queueDepth)); }},
    {PORT_CHG_LOG_LEVEL, "logLevel",
     [](kvxl_s *h, _hbaPortInfo &i) { return kvxl_log_set_level(h, i.loggingLevel, KVX_LOG_MODULE_FC); }},
    {PORT_CHG_LINK_BEACON_STATE, "linkBeaconState", applyLinkBeacon},
    {PORT_CHG_BEACON_STATE, "beaconState",
     [](kvxl_s *h, _hbaPortInfo &i) { return kvxl_diag_beacon(h, i.beaconState ? 1 : 0, i.beaconDuration); }},
    // The default rate-limit speed is shown like the configured speed, so
    // 0 goes back to the driver as 15 as well.
    {PORT_CHG_TRL_DEF_SPEED, "trlDefSpeed",
     [](kvxl_s *h, _hbaPortInfo &i) {
         return kvxl_ratelim_set_defspeed(h, i.trlDefSpeed == 0 ? KVX_BIOS_SPEED_AUTO : i.trlDefSpeed);
     }},
    {PORT_CHG_PROFILE_ON, "profileOn", applyProfile},
    {PORT_CHG_LUN_MASK_STATUS, "lunMaskStatus", applyLunMask},
};

} // namespace

int hba_setPortAttributes(_hbaPortInfo *info, std::vector<std::string> &messages) {
    if (info == nullptr)
        return INVALID_INPUT_ERROR;
    kvxl_s *h = nullptr;
    if (info->wwn[0] != '\0')
        h = get_kvxl_handler_by_pwwn(info->wwn);
    else if (info->mac[0] != '\0')
        h = get_fc_kvxl_handler_by_mac(info->mac);
    if (h == nullptr && info->mac[0] != '\0')
        h = get_eth_kvxl_handler_by_mac(info->mac);
    if (h == nullptr)
        return PORT_NOT_FOUND;

    int result = AGT_SUCCESS;
    for (const PortChange &c : kChanges) {
        if (!(info->changeMask & c.flag))
            continue;
        const kvx_status st = c.apply(h, *info);
        if (st == KVX_STATUS_OK)
            continue;
        if (st == kInvalidRequest) {
            messages.push_back(std::string(c.name) + ":Invalid input");
            continue;
        }
        messages.push_back(itemMessage(c.name, st));
        result = static_cast<int>(st);
    }
    return result;
}
