// CEE and LLDP attributes of a converged port: one CEE attribute reply
// turned into the flat record the Ethernet exports copy into their replies.
#include <cstring>

#include "AgtLibLog.h"
#include "AgtLibPort.h"
#include "AgtLibPortUtil.h"
#include "kvxl.h"

// Finds a port by the MAC in the caller's record, queries kvxl once for its CEE attributes and
// spreads that single reply over the record: link state, LLDP texts and priority groups.
// cna_getCeeAttributes drives the flow; the fill functions share no state and work only on the
// reply and the block they are handed. networkPriorityValid and operationalValid are only ever
// raised and the priority lists only appended to, so the caller has to pass a freshly initialised
// record.
AGT_MODULE_LOGGER("AgtLibPort");

using namespace agtport;

namespace {

constexpr uint8_t kCeeLinkLoopback = 2;
constexpr uint8_t kDcbxVersionDcb = 2;

const char *fcoeLinkText(uint8_t status) {
    switch (status) {
    case 0:
        return "Down(TLV not sent by the peer)";
    case 1:
        return "Down";
    case 2:
        return "Up";
    default:
        return "Unknown";
    }
}

template <size_t N> void lldpText(char (&dst)[N], const kvx_lldp_tlv_s &tlv) {
    if (tlv.len != 0)
        copyField(dst, tlv.value, sizeof tlv.value);
    else
        copyField(dst, "--");
}

// Appends the positions of the set bits in rising order, so 0x18 adds 3 and 4. Entries already in
// out stay.
void appendPriorities(uint8_t map, std::vector<uint32_t> &out) {
    for (uint32_t p = 0; p < 8; ++p)
        if (map & (1u << p))
            out.push_back(p);
}

} // namespace

const char *lldpCapabilityName(uint16_t bit) {
    switch (bit) {
    case 1:
        return "OTHER";
    case 2:
        return "REPEATER";
    case 4:
        return "BRIDGE";
    case 8:
        return "WAP";
    case 16:
        return "ROUTER";
    case 32:
        return "PHONE";
    case 64:
        return "DOCSIS";
    case 128:
        return "END STATION";
    case 256:
        return "C-VLAN";
    case 512:
        return "S-VLAN";
    case 1024:
        return "TPMR";
    default:
        return "UNKNOWN";
    }
}

// Each group is judged by counting the priorities mapped to it and those among them with their bit
// set in pfc_map. With priority 3 alone in group 1, the other seven in group 0 and pfc_map 0x08,
// group 1 is Enabled (1 of 1) and group 0 Disabled (0 of 7); pfc_map 0x09 turns group 0 into Error
// (1 of 7).
int fillCeePriorityGroups(const kvx_cee_attr_s *cfg, _ceePriorityGroups_s *block) {
    if (cfg == nullptr || block == nullptr)
        return INVALID_INPUT_ERROR;
    for (uint32_t g = 0; g < 8; ++g) {
        unsigned mapped = 0, pfcOn = 0;
        for (uint32_t p = 0; p < 8; ++p) {
            if (cfg->pgid[p] != g)
                continue;
            ++mapped;
            pfcOn += (cfg->pfc_map >> p) & 1u;
        }
        _ceePriorityGroup_s &e = block->groups[g];
        e.pgID = g;
        e.percentBandwidth = cfg->pg_bw[g];
        // The zero test has to come first: a group without priorities has both counts at 0 and
        // would otherwise read as Enabled.
        copyField(e.pfcStatusString, pfcOn == 0 ? "Disabled" : pfcOn == mapped ? "Enabled" : "Error");
    }
    for (uint32_t p = 0; p < 8; ++p) {
        block->priorities[p].ceePriorityGroupID = cfg->pgid[p];
        block->priorities[p].ceePriority = p;
    }
    appendPriorities(cfg->fcoe_map, block->fcoePriorities);
    if (cfg->iscsi_map != 0)
        appendPriorities(cfg->iscsi_map, block->iscsiPriorities);
    return AGT_SUCCESS;
}

void fillLldpInfo(const kvx_cee_attr_s *src, _lldpInfo_s *dst, bool present) {
    if (src == nullptr || dst == nullptr)
        return;
    if (!present) {
        for (char *field : {dst->sysName, dst->sysDescription, dst->chassisId, dst->portDescription, dst->portId})
            strcpy(field, "--");
        copyField(dst->sysCapabilities, "--");
        return;
    }
    lldpText(dst->sysName, src->sys_name);
    lldpText(dst->sysDescription, src->sys_desc);
    lldpText(dst->portDescription, src->port_desc);
    char id[128] = {};
    if (src->port_id.len != 0)
        copyField(dst->portId, kvxl_lldp_port_id_text(src->port_id.subtype,
                                                      reinterpret_cast<const uint8_t *>(src->port_id.value), id),
                  sizeof id);
    else
        copyField(dst->portId, "--");
    // No length test is needed here: cna_getCeeAttributes derives present from the chassis id's
    // length, so this point is reached only with a chassis id.
    copyField(dst->chassisId,
              kvxl_lldp_chassis_id_text(src->chassis_id.subtype,
                                        reinterpret_cast<const uint8_t *>(src->chassis_id.value), id),
              sizeof id);
    if (src->sys_caps == 0) {
        copyField(dst->sysCapabilities, "--");
        return;
    }
    std::string caps;
    // The counter is wider than the 16-bit mask on purpose of the loop's end: shifted past 0x8000,
    // a 16-bit value would become 0 and never leave the loop. A sys_caps of 0x14 gives "BRIDGE,
    // ROUTER".
    for (uint32_t bit = 1; bit <= 0x8000; bit <<= 1) {
        if (!(src->sys_caps & bit))
            continue;
        if (!caps.empty())
            caps += ", ";
        caps += lldpCapabilityName(static_cast<uint16_t>(bit));
    }
    copyField(dst->sysCapabilities, caps);
}

int cna_getCeeAttributes(_cnaInfo_s *info) {
    if (info == nullptr)
        return INVALID_INPUT_ERROR;
    // The FC or FCoE function of the port is preferred; the Ethernet function is the fallback for
    // a port that has neither.
    kvxl_s *h = get_fc_kvxl_handler_by_mac(info->mac);
    if (h == nullptr)
        h = get_eth_kvxl_handler_by_mac(info->mac);
    if (h == nullptr) {
        AGT_ERROR("Port with mac %s not found", info->mac);
        return PORT_NOT_FOUND;
    }
    kvx_cee_attr_s cee;
    memset(&cee, 0, sizeof cee);
    const kvx_status st = kvxl_cee_get_attr(h, &cee);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_cee_get_attr is failed with code %d - %s", st, kvxl_status_text(st));
        return static_cast<int>(st);
    }
    const uint8_t v = cee.cee_status;
    if (v == 0)
        info->networkPriorityValid = true;
    // In loopback the priority, the DCBX version and the FCoE link text keep whatever the record
    // held before.
    if (v != kCeeLinkLoopback) {
        info->networkPriority = cee.net_priority;
        copyField(info->dcbxVersion, cee.dcbx_version == kDcbxVersionDcb ? "DCB" : "PreDCB");
        copyField(info->fcoeLinkStatus, fcoeLinkText(cee.fcoe_link));
    }
    copyField(info->status, v == 0 ? "Active" : "Inactive");
    info->ceeStatus = v;
    copyField(info->state, kvxl_cee_link_state_text(v));
    if (v != 0)
        copyField(info->errorReason, kvxl_cee_reason_text(cee.reason));

    info->lldp.timeToLive = cee.ttl;
    const bool present = cee.chassis_id.len != 0;
    info->lldpValid = present;
    fillLldpInfo(&cee, &info->lldp, present);
    wwnField(info->portWwn, kvxl_handle_get_pwwn(h));
    // The remote block is filled after every successful query, the operational one only when the
    // status is 0.
    fillCeePriorityGroups(&cee, &info->remoteCee);
    if (v == 0) {
        info->operationalValid = true;
        fillCeePriorityGroups(&cee, &info->operationalCee);
    }
    return AGT_SUCCESS;
}
