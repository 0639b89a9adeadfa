// Adapter attributes: the standard block computed at start-up and the full
// record of one adapter (logger AgtLibInit).
#include <cstdio>
#include <cstring>

#include "AgtLibAdapter.h"
#include "AgtLibCommon.h"
#include "AgtLibLower.h"
#include "platform/text.hpp"

AGT_MODULE_LOGGER("AgtLibInit");

namespace {

using plat::copyField;

// The node's trunk capability: the trunk commands refuse a mezzanine card
// (214), a converged adapter (215) and an adapter with fewer than two IOCs
// (163), so exactly the other adapters can trunk.
bool adapterTrunkCapable(kvxl_adapter_s *node, const _pvtAdapterInfo_s &rec) {
    // The null test comes first because the later terms read the node; a node with one IOC fails
    // on the last term.
    return node != nullptr && !node->is_cna && !rec.isMezzanine && node->num_iocs >= 2;
}

// The handle of the first function of the adapter's first port, or null.
kvxl_s *firstFunction(const _pvtAdapterInfo_s &rec) {
    if (rec.portList.empty() || rec.portList[0].iocList.empty())
        return nullptr;
    return rec.portList[0].iocList[0].handle;
}

// Fills the trunk fields in stages. Each early return leaves the later fields as the caller zeroed
// them, so a reader should look at trunkSupported first, then at trunkState.
void fillTrunk(_hbaInfo *info, const _pvtAdapterInfo_s &rec) {
    // The WWN is tried first and the MAC only when it gives 0. If both miss, number 0 goes to the
    // node lookup.
    uint32_t num = get_adapter_id(info->wwn);
    if (num == 0)
        num = get_adapter_id_by_mac(info->mac);
    kvxl_adapter_s *node = kvxl_adapter_get_by_id(num);
    if (node == nullptr || !adapterTrunkCapable(node, rec)) {
        info->trunkSupported = 0;
        return;
    }
    info->trunkSupported = 1;
    kvx_trunk_attr_s trunk;
    memset(&trunk, 0, sizeof trunk);
    kvx_status st = kvxl_trunk_query(num, &trunk);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_trunk_query is failed with code %d - %s", (int)st, kvxl_status_text(st));
        // trunkSupported stays 1, because it tells what the adapter can do and not whether this
        // query worked.
        return;
    }
    info->trunkState = trunk.state;
    copyField(info->trunkStateText, kvxl_trunk_state_text(trunk.state));
    // A disabled trunk has no address, id, speed or members to report; only its state and state
    // text are set.
    if (trunk.state == 0)
        return;
    if (trunk.state == 1) {
        uint8_t b[4];
        memcpy(b, &trunk.port_addr, sizeof b); // network byte order
        // Only the first three bytes count: 01 02 03 gives "010203". Putting them together one by
        // one makes the result independent of the host's byte order.
        snprintf(info->trunkPortAddress, sizeof info->trunkPortAddress, "%06x", (b[0] << 16) | (b[1] << 8) | b[2]);
    } else {
        copyField(info->trunkPortAddress, "--");
    }
    // Named like member 0 in the loop below: for adapter 3 both read "3(0)".
    snprintf(info->trunkPortId, sizeof info->trunkPortId, "%d(0)", (int)num);
    info->trunkSpeed = static_cast<uint32_t>(mapPortSpeed(static_cast<int>(trunk.speed)));

    // The record holds two members (a trunk joins the two FC ports of an
    // adapter); further IOCs are not walked.
    int iocs = kvxl_adapter_get_num_ioc(num);
    // i indexes the IOC, the queried member and the record's slot alike. An IOC without an FC port
    // leaves its slot empty and the next one does not move up, so the slots keep matching
    // trunk.members.
    for (int i = 0; i < iocs && i < 2; ++i) {
        kvxl_ioc_s *ioc = kvxl_adapter_get_ioc(node, static_cast<uint32_t>(i));
        kvxl_s *fc = ioc ? kvxl_ioc_get_fc_port_list(ioc) : nullptr;
        if (fc == nullptr)
            continue;
        _hbaTrunkMember_s &m = info->trunkMembers[i];
        const kvx_trunk_member_s &tm = trunk.members[i];
        // Written before the port query, so a member whose query fails still carries its id while
        // its other fields stay empty.
        snprintf(m.id, sizeof m.id, "%d(%d)", (int)num, i);
        kvx_port_attr_s pa;
        memset(&pa, 0, sizeof pa);
        st = kvxl_port_get_attr(fc, &pa);
        if (st != KVX_STATUS_OK) {
            AGT_ERROR("kvxl_trunk_query is failed with code %d - %s", (int)st, kvxl_status_text(st));
            continue;
        }
        // Port states 4 and 5 are both shown as "Enabled"; the other states keep the library's own
        // text.
        copyField(m.portState, pa.port_state == 4 || pa.port_state == 5 ? "Enabled"
                                                                        : kvxl_port_state_text(pa.port_state));
        copyField(m.linkState, kvxl_trunk_link_state_text(tm.link_state));
        copyField(m.flowControl, kvxl_link_fctl_text(tm.fctl));
        copyField(m.remoteWwn, wwnValueToString(tm.remote_wwn).c_str());
        m.speed = static_cast<uint32_t>(mapPortSpeed(static_cast<int>(tm.speed)));
        if (tm.link_state == 1)
            m.deskew = tm.deskew;
    }
}

} // namespace

// Works from the cached IOC attributes in rec, which must be filled before the call. node may be
// null: serial number and model are then empty and the port count is 0.
void conv_ioc_to_std_attribs(kvxl_adapter_s *node, _pvtAdapterInfo_s *rec) {
    if (rec == nullptr)
        return;
    _hbaStdAttributes_s &s = rec->stdAttributes;
    const kvx_ioc_attr_s &a = rec->iocAttr;
    copyField(s.manufacturer, a.manufacturer, sizeof a.manufacturer);
    char serial[16] = {}, model[132] = {};
    if (node != nullptr) {
        kvxl_adapter_get_serial(node, serial);
        kvxl_adapter_get_model(node, model);
    }
    copyField(s.serialNumber, serial);
    copyField(s.model, model);
    copyField(s.modelDescription, model);
    memset(s.nodeWwn, 0, sizeof s.nodeWwn);
    // Without an adapter WWN text the node WWN stays all zeros.
    if (rec->adapterWwn[0] != '\0')
        stringToWwn(rec->adapterWwn, s.nodeWwn);
    copyField(s.nodeSymbolicName, a.node_sym_name, sizeof a.node_sym_name);
    copyField(s.hardwareVersion, a.hw_ver, sizeof a.hw_ver);
    copyField(s.optionRomVersion, a.optrom_ver, sizeof a.optrom_ver);
    copyField(s.firmwareVersion, a.fw_ver, sizeof a.fw_ver);
    s.vendorSpecificId = a.pci_vendor_id;
    // Counts the node's IOCs and not rec->portList, so it can differ from the portCount that
    // get_adapter_attributes reports.
    s.numberOfPorts = static_cast<uint32_t>(node ? kvxl_adapter_get_num_ioc(node->adapter_num) : 0);

    // One byte longer than the source fields and zeroed, so the copies are terminated even when a
    // field is filled to its last byte; the %s conversions below rely on that.
    char driverVersion[sizeof a.driver_ver + 1] = {}, driverName[sizeof a.driver_name + 1] = {};
    memcpy(driverVersion, a.driver_ver, sizeof a.driver_ver);
    memcpy(driverName, a.driver_name, sizeof a.driver_name);
    // An adapter with both FC and Ethernet reports both drivers in one field: versions 3.2 and 3.1
    // become "3.2 & 3.1", cut to the field's size.
    if (rec->hasFc && rec->hasEth) {
        snprintf(s.driverVersion, sizeof s.driverVersion, "%s & %s", driverVersion, rec->ethDriverVersion);
        snprintf(s.driverName, sizeof s.driverName, "%s & %s", driverName, rec->ethDriverName);
    } else {
        copyField(s.driverVersion, driverVersion);
        copyField(s.driverName, driverName);
    }
}

int hba_getAdapterAttributes(_hbaInfo *info) { return get_adapter_attributes(info); }

int get_adapter_attributes(_hbaInfo *info) {
    AGT_TRACE("get_adapter_attributes() entering..");
    if (info == nullptr) {
        AGT_DEBUG("get_adapter_attributes() returns INVALID_INPUT_ERROR.");
        return INVALID_INPUT_ERROR;
    }
    // Both texts come from the caller and are logged and used as map keys, so their last byte is
    // forced to be a terminator before anything reads them.
    info->wwn[sizeof info->wwn - 1] = '\0';
    info->mac[sizeof info->mac - 1] = '\0';
    AGT_DEBUG("Pinfo wwnstr = %s,  macstr = %s", info->wwn, info->mac);

    int pos = -1;
    // A known WWN decides alone; the MAC is looked at only when the WWN has no entry.
    auto it = adapterPosInAdapterListWwnMap.find(info->wwn);
    if (it != adapterPosInAdapterListWwnMap.end()) {
        pos = it->second;
    } else {
        it = adapterPosInAdapterListMacMap.find(info->mac);
        if (it != adapterPosInAdapterListMacMap.end())
            pos = it->second;
    }
    // Catches a miss in both maps, where pos is still -1. The sign is tested before the cast,
    // which would turn -1 into a huge index.
    if (pos < 0 || static_cast<size_t>(pos) >= adapterList.size()) {
        AGT_DEBUG("get_adapter_attributes() returns ADAPTER_NOT_FOUND.");
        return ADAPTER_NOT_FOUND;
    }
    const _pvtAdapterInfo_s &rec = adapterList[pos];
    const kvx_ioc_attr_s &a = rec.iocAttr;
    // The same numbering get_adapter_id uses: position 2 in the list is adapter number 3.
    const uint32_t num = static_cast<uint32_t>(pos) + 1;

    info->attributes = rec.stdAttributes;
    memset(info->fwName, 0, sizeof info->fwName);
    // The BIOS, EFI and open boot versions are set again further down only when the flash state is
    // known; otherwise they stay empty beside "NA".
    memset(info->biosVersion, 0, sizeof info->biosVersion);
    memset(info->efiVersion, 0, sizeof info->efiVersion);
    memset(info->openBootVersion, 0, sizeof info->openBootVersion);
    memset(info->reserved, 0, sizeof info->reserved);
    copyField(info->driverFwVersion, a.drv_fw_ver, sizeof a.drv_fw_ver);
    info->autoMap = 1;
    info->maxSpeed = a.max_speed;
    info->ipfcStatus = 0;
    info->fcpContextCount = 0;
    info->portCount = static_cast<uint32_t>(rec.portList.size());
    info->pciVendorId = a.pci_vendor_id;
    info->pciDeviceId = a.card_type;
    info->pciSubsystemId = a.pci_ssid;
    info->pciSubsystemVendorId = a.pci_ssvid;
    info->pciDeviceFunction = a.pci_fn;
    info->pcieGeneration = a.pcie_gen;
    info->pcieLanes = a.pcie_lanes;
    info->pcieLanesInitial = a.pcie_lanes_orig;
    copyField(info->chipRevision, a.chip_rev, sizeof a.chip_rev);

    char name[64];
    if (kvxl_adapter_copy_name(num, name, sizeof name) != nullptr)
        copyField(info->alias, name);

    copyField(info->kind, rec.adapterKind);
    // An adapter whose ports came up without a function has no handle to
    // ask: hardware path and temperatures stay empty.
    kvxl_s *first = firstFunction(rec);
    if (first != nullptr) {
        copyField(info->hwPath, first->hw_path, sizeof first->hw_path);
        // Both flags drop before the sensor query, so a failed query leaves no temperature marked
        // valid. The failure is only logged, and the call still returns 0.
        info->junctionTemperatureValid = 0;
        info->boardTemperatureValid = 0;
        kvx_diag_tsensor_s ts;
        memset(&ts, 0, sizeof ts);
        if (kvxl_diag_tsensor_query(first, &ts) != KVX_STATUS_OK) {
            AGT_ERROR("kvxl_diag_tsensor_query() failed.");
        } else {
            if (ts.chip_valid) {
                snprintf(info->junctionTemperature, sizeof info->junctionTemperature, "%-f", ts.chip_temp);
                info->junctionTemperatureValid = 1;
            }
            // The board reading needs its valid flag and a status of 0, while the chip reading
            // above needs only its flag.
            if (ts.board_valid && ts.status == 0) {
                snprintf(info->boardTemperature, sizeof info->boardTemperature, "%-f", ts.board_temp);
                info->boardTemperatureValid = 1;
            }
        }
    }

    info->adapterEnabled = kvxl_adapter_is_disabled(num) == 0 ? 1 : 0;
    info->hasFcoe = rec.hasFcoe;
    info->isMezzanine = rec.isMezzanine;
    if (rec.hasEth)
        info->hasEth = 1;

    if (rec.hasEth || rec.fcoeBeforeEth)
        memcpy(info->mac, rec.adapterMac, sizeof info->mac);
    // The caller may have asked by another text, so the cached WWN takes its place and wwnReplaced
    // tells the caller that this happened.
    if (rec.fcoeBeforeEth) {
        memcpy(info->wwn, rec.adapterWwn, sizeof info->wwn);
        info->wwnReplaced = 1;
    }

    // Uses adapterEnabled as set above, so that query has to come first. A disabled adapter shows
    // "NA" even if the cache holds a flash state.
    if (info->adapterEnabled && rec.flashStateValid) {
        copyField(info->flashStatus, kvxl_flash_state_text(rec.flashState));
        copyField(info->biosVersion, a.bios_ver, sizeof a.bios_ver);
        copyField(info->efiVersion, a.efi_ver, sizeof a.efi_ver);
        copyField(info->openBootVersion, a.ob_ver, sizeof a.ob_ver);
    } else {
        copyField(info->flashStatus, "NA");
    }

    get_oem_info(oemBlockOf(a), &info->oemInfo);
    // Has to follow the replacement of wwn and mac, since it finds the adapter through these two
    // fields.
    fillTrunk(info, rec);
    AGT_DEBUG("get_adapter_attributes() leaving..");
    return 0;
}
