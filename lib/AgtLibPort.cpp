// Port attributes and settings: the reader that fills _hbaPortInfo from an
// FC/FCoE handle (and the Ethernet function beside it), the PCI function
// (vHBA) record, the port's enabled state, alias and port log.
#include "AgtLibPort.h"

#include <cstdio>
#include <cstring>

#include "AgtLibLog.h"
#include "AgtLibPortUtil.h"
#include "kvxl.h"

// Turns driver attributes read through kvxl handles into the caller's port records, and sends port
// settings back. hba_getPortAttributes finds handles from the record's WWN or MAC and passes them
// to the FC reader or the Ethernet-only reader; when an Ethernet function is present, both hand
// the same record on to hba_getPortAttributesByMac. The record is therefore input and output at
// once, and the order of steps matters, since wwn, mac and optState set early steer later ones.
// The vHBA reader and writer share one handle lookup. Functions returning int give a library code
// or a driver status.
AGT_MODULE_LOGGER("AgtLibPort");

using namespace agtport;

std::string wwnText(const HBA_WWN &wwn) {
    char text[WWN_TEXT_SIZE] = {};
    wwnToString(wwn.wwn, text, sizeof text);
    return text;
}

// The lowest class bit wins: cos 12 has bits 2 and 3 set and gives "Class-2 ". A value with none
// of bits 1 to 3 gives empty text, while 0 gives the caller's own word, which must not be null.
std::string firstClassOfService(uint32_t cos, const char *none) {
    if (cos == 0)
        return none;
    if (cos & (1u << 1))
        return "Class-1 ";
    if (cos & (1u << 2))
        return "Class-2 ";
    if (cos & (1u << 3))
        return "Class-3 ";
    return "";
}

namespace {

constexpr uint32_t kPortTypeP2p = 21;
constexpr uint32_t kPortStatePreBootDisabled = 13;
constexpr uint32_t kCeeLinkLoopback = 2;
constexpr uint32_t kSfpMediaUnsupported = 5;

// Driver port state -> HBA API port state.
uint32_t hbaPortState(uint32_t driverState) {
    switch (driverState) {
    case KVX_PORT_STATE_LINKDOWN:
        return HBA_PORTSTATE_LINKDOWN;
    case KVX_PORT_STATE_LINKUP:
        return HBA_PORTSTATE_ONLINE;
    case KVX_PORT_STATE_DISABLED:
        return HBA_PORTSTATE_OFFLINE;
    // Driver states without a case end here; a port still being disabled is unknown, and turns
    // offline once the driver reports it disabled.
    default:
        return HBA_PORTSTATE_UNKNOWN;
    }
}

// The Ethernet function of the port that owns the MAC (an FCoE MAC names
// the FCoE function itself in the cache, but the port's Ethernet function
// is the one whose fields the record shows).
kvxl_s *ethernetOfPort(const char *mac) {
    kvxl_s *h = get_eth_kvxl_handler_by_mac(mac);
    // The first answer counts only if it really is an Ethernet function; otherwise the functions
    // listed for the same MAC are searched for one.
    if (h != nullptr && kvxl_handle_get_ioc_type(h) == KVX_IOC_TYPE_ETH)
        return h;
    std::vector<_pvtIocInfo_s> iocs;
    if (get_pvt_iocList_by_mac(mac, iocs) == 0)
        for (const _pvtIocInfo_s &ioc : iocs)
            if (ioc.iocType == IOC_TYPE_ETH)
                return ioc.handle;
    // Here h is null or a function of another type, so a non-null result does not prove an
    // Ethernet function. ethernetDetails and hba_getPortState test the type again for that reason.
    return h;
}

// Enabled is an administrative state, not a working link: a port whose link is down still counts
// as enabled.
bool stateIsEnabled(uint32_t state) { return state != KVX_PORT_STATE_DISABLING && state != KVX_PORT_STATE_DISABLED; }

// "Loopback" when the CEE link state says so, else the text of the state.
template <size_t N> void stateText(char (&dst)[N], kvxl_s *h, uint32_t state) {
    kvx_cee_attr_s cee;
    memset(&cee, 0, sizeof cee);
    // A failed CEE read is not reported; the text then comes from the state the caller passed in.
    if (kvxl_cee_get_attr(h, &cee) == KVX_STATUS_OK && cee.cee_status == kCeeLinkLoopback)
        copyField(dst, "Loopback");
    else
        copyField(dst, kvxl_port_state_text(state));
}

// A mezzanine port gets its fixed text without a driver query. For the others the unsupported code
// is caught before the library's own media text is used, and a failed read shows as "Unknown".
template <size_t N> void mediaText(char (&dst)[N], kvxl_s *h, bool mezz) {
    if (mezz) {
        copyField(dst, "Mezz");
        return;
    }
    uint32_t media = 0;
    if (kvxl_sfp_media(h, &media) != KVX_STATUS_OK)
        copyField(dst, "Unknown");
    else if (media == kSfpMediaUnsupported)
        copyField(dst, "Unsupported SFP");
    else
        copyField(dst, kvxl_sfp_media_text(media));
}

template <size_t N> void modelText(char (&dst)[N], kvxl_s *h) {
    char desc[16] = {};
    if (kvxl_ioc_get_model_desc(h, desc) == KVX_STATUS_OK)
        copyField(dst, desc, sizeof desc);
    else
        copyField(dst, "--");
}

template <size_t N> void portModeText(char (&dst)[N], kvxl_s *h) {
    uint32_t mode = 0;
    if (kvxl_ioc_get_port_mode(h, 1, &mode) == KVX_STATUS_OK)
        copyField(dst, kvxl_ioc_type_text(mode));
    else
        copyField(dst, "Unknown");
}

// The alias from the IOC information; gives the information's port VLAN id
// (0 when it cannot be read).
uint16_t aliasFromIocInfo(_hbaPortInfo &info, kvxl_s *h) {
    kvx_ioc_info_s ioc;
    memset(&ioc, 0, sizeof ioc);
    // On failure the alias keeps what the record already held, and readFcPort turns the 0 into the
    // VLAN text "0".
    if (kvxl_ioc_get_info(h, &ioc) != KVX_STATUS_OK)
        return 0;
    copyField(info.alias, ioc.port_name, sizeof ioc.port_name);
    return ioc.pvid;
}

void hardwarePath(char (&dst)[32], kvxl_s *h) {
    char dev[256], pci[32], hw[32];
    // Of the three names the call fills, hw alone is used; clearing it first gives an empty path
    // if the call writes nothing.
    memset(hw, 0, sizeof hw);
    kvxl_handle_get_dev_names(h, dev, pci, hw);
    copyField(dst, hw, sizeof hw);
}

// The handle serves just as a type check here, because the callee looks the port up again from
// info.mac; that field must be set beforehand. The callee's status is dropped, so missing Ethernet
// details do not change the reader's result.
void ethernetDetails(_hbaPortInfo &info, kvxl_s *eth) {
    if (eth != nullptr && kvxl_handle_get_ioc_type(eth) == KVX_IOC_TYPE_ETH)
        hba_getPortAttributesByMac(&info);
}

// The port and vHBA attributes are required, and a failure of either returns at once with the
// record partly filled. Later queries are optional: when the QoS or LUN mask read fails, its
// fields keep their earlier values and the reading goes on.
int readFcPort(_hbaPortInfo &info, kvxl_s *h, kvxl_s *eth, bool mezz) {
    info.isFcPort = true;
    // Set from the handle because the caller may have come with a MAC and no WWN; the CNA check
    // further down reads this text.
    wwnField(info.wwn, kvxl_handle_get_pwwn(h));

    kvx_port_attr_s pa;
    memset(&pa, 0, sizeof pa);
    kvx_status st = kvxl_port_get_attr(h, &pa);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_port_get_attr failed with code = %d", st);
        return static_cast<int>(st);
    }
    kvx_vhba_attr_s vhba;
    memset(&vhba, 0, sizeof vhba);
    st = kvxl_vhba_get_attr(h, &vhba);
    if (st != KVX_STATUS_OK) {
        printf("\nError: kvxl_vhba_get_attr failed with code = %d\n", st);
        return static_cast<int>(st);
    }
    hba_fillHbaPortAttributes(h, &pa, &info.attributes);

    info.portNumber = kvxl_handle_get_ioc_num(h);
    kvx_iocfc_attr_s iocfc;
    // The clearing matters because the interrupt fields are copied below even when this read
    // fails.
    memset(&iocfc, 0, sizeof iocfc);
    const kvx_status iocfcStatus = kvxl_iocfc_get_attr(h, &iocfc);
    if (iocfcStatus != KVX_STATUS_OK)
        printf("\nError: kvxl_iocfc_get_attr failed with code = %d\n", iocfcStatus);

    info.pathTov = vhba.path_tov;
    info.rateLimit = pa.ratelimit_enabled != 0;
    info.persistentBinding = pa.pbind_enabled != 0;
    info.optState = pa.port_state;
    stateText(info.portStateText, h, pa.port_state);

    info.receiveBufferCredit = pa.rx_bbcredit;
    info.transmitBufferCredit = pa.tx_bbcredit;
    info.coalesce = iocfc.intr_coalesce != 0;
    info.latency = iocfc.intr_latency;
    info.delay = iocfc.intr_delay;
    // Every type other than kPortTypeP2p reads as switched, including types this code has no name
    // for.
    info.fabricModeSwitched = pa.port_type != kPortTypeP2p;
    info.configuredSpeed = static_cast<uint32_t>(mapPortSpeed(pa.cfg_speed));
    info.connectionType = pa.conn_type;
    info.configuredTopology = pa.cfg_topology;
    info.qos = pa.qos_enabled != 0;
    info.linkBeaconState = pa.link_beacon != 0;
    info.hardAlpaEnabled = pa.hardalpa_enabled != 0;
    info.hardAlpaNumber = pa.hardalpa;
    info.beaconState = pa.beacon != 0;
    info.trlDefSpeed = static_cast<uint32_t>(mapPortSpeed(pa.trl_defspd));
    info.loopback = pa.loopback;
    info.logging = vhba.port_log;
    info.profileOn = vhba.profiling == 1;
    info.fcCreditRecovery = pa.credit_recovery == 1;

    // The FCoE function's VLAN is the port VLAN its own IOC information gives.
    snprintf(info.fcoeVlanId, sizeof info.fcoeVlanId, "%u", unsigned{aliasFromIocInfo(info, h)});

    if (mezz) {
        wwnField(info.factoryPortWwn, pa.factory_pwwn);
        wwnField(info.factoryNodeWwn, pa.factory_nwwn);
        // Scratch space for the getter; macField formats what the getter returns.
        uint8_t mac[6] = {};
        macField(info.fcoeFactoryMacAddress, kvxl_handle_get_factory_mac(h, mac));
        info.isMezz = true;
        info.preBootDisabled = pa.port_state == kPortStatePreBootDisabled;
    }
    mediaText(info.media, h, mezz);

    hardwarePath(info.hardwarePath, h);
    kvxl_log_get_level(h, &info.loggingLevel, KVX_LOG_MODULE_FC);

    kvx_qos_attr_s qos;
    memset(&qos, 0, sizeof qos);
    if (kvxl_qos_get_attr(h, &qos) == KVX_STATUS_OK) {
        copyField(info.qosOperState, qos.state == 1 ? "Online" : qos.state == 2 ? "Offline" : "Unknown");
        info.totalBBCredit = qos.total_bb_cr;
        copyField(info.priorityLevels, "High, Medium, Low");
        // The three shares are constants that add up to 100, not values from the driver. They are
        // set only when the QoS read succeeds, so an untouched record means that the query failed.
        info.qosBwHigh = 60;
        info.qosBwMed = 30;
        info.qosBwLow = 10;
    }
    modelText(info.portTypeText, h);
    portModeText(info.portMode, h);

    if (is_it_cna_port(info.wwn)) {
        info.isCnaPort = true;
        // A caller who came with a WWN may have no MAC yet, and the Ethernet lookup below needs
        // one. A caller who came with a MAC keeps it, and usually has eth already.
        if (info.mac[0] == '\0')
            get_fcoe_mac_by_pwwn(info.wwn, info.mac);
        if (eth == nullptr)
            eth = ethernetOfPort(info.mac);
    }

    kvx_lunmask_s mask;
    memset(&mask, 0, sizeof mask);
    if (kvxl_fcpim_lunmask_query(h, &mask) == KVX_STATUS_OK)
        info.lunMaskStatus = mask.state == 1;

    // This has to follow the CNA step, which can supply both the MAC and eth. It also replaces
    // media and portTypeText set above with the values chosen by hba_getPortAttributesByMac.
    ethernetDetails(info, eth);
    // An interrupt read that failed earlier surfaces only now, so a non-zero result can come with
    // an otherwise filled record.
    return static_cast<int>(iocfcStatus);
}

// Reached when the MAC lookup gave no FC handle. A failed attribute read is logged and returned,
// but the Ethernet details are still filled in.
int readEthOnlyPort(_hbaPortInfo &info, kvxl_s *eth) {
    info.isEthOnly = true;
    info.portNumber = kvxl_handle_get_ioc_num(eth);
    // Called for the alias; the VLAN id it returns is not needed here.
    aliasFromIocInfo(info, eth);
    portModeText(info.portMode, eth);
    hardwarePath(info.hardwarePath, eth);
    kvx_port_attr_s pa;
    memset(&pa, 0, sizeof pa);
    const kvx_status st = kvxl_port_get_attr(eth, &pa);
    if (st != KVX_STATUS_OK)
        AGT_ERROR("kvxl_port_get_attr failed with code = %d", st);
    else
        info.beaconState = pa.beacon != 0;
    ethernetDetails(info, eth);
    return static_cast<int>(st);
}

template <size_t N> void bandwidthText(char (&dst)[N], kvxl_s *h) {
    uint32_t bw = 0;
    const kvx_status st = kvxl_port_get_bandwidth(h, &bw);
    // Read as signed so that an all-ones value becomes -1 and falls into the "--" case instead of
    // printing as a huge bandwidth.
    const int v = static_cast<int>(bw);
    if (st != KVX_STATUS_OK || v < 0) // -1: not configured
        copyField(dst, "--");
    else if (v < 10)
        copyField(dst, agt::format("%d Mbps", v * 100));
    else if (v % 10 == 0)
        copyField(dst, agt::format("%d Gbps", v / 10));
    else
        copyField(dst, agt::format("%d.%d Gbps", v / 10, v % 10));
}

// The WWN wins when both ids are present. With neither, the null result makes the callers answer
// PORT_NOT_FOUND.
kvxl_s *vhbaHandle(const _vhbaPortInfo &info) {
    if (info.wwn[0] != '\0')
        return get_kvxl_handler_by_pwwn(info.wwn);
    if (info.mac[0] != '\0')
        return get_fc_kvxl_handler_by_mac(info.mac);
    return nullptr;
}

} // namespace

void hba_fillHbaPortAttributes(kvxl_s *handle, const kvx_port_attr_s *pa, HBA_PortAttributes *out) {
    if (handle == nullptr || pa == nullptr || out == nullptr)
        return;
    // The eight bytes are copied as they lie in memory, with no byte-order conversion, and the
    // port WWN below is treated the same way.
    memcpy(out->NodeWWN.wwn, &pa->nwwn, 8);
    const uint64_t pwwn = kvxl_handle_get_pwwn(handle);
    memcpy(out->PortWWN.wwn, &pwwn, 8);
    out->PortFcId = pa->port_id;
    out->PortType = pa->port_type;
    out->PortSupportedClassofService = pa->cos;
    out->PortSupportedSpeed = pa->supported_speeds;
    out->PortState = hbaPortState(pa->port_state);
    copyField(out->PortSymbolicName, pa->sym_name, sizeof pa->sym_name);
    // The device name and the discovered-port count are not taken from pa; fixed empty values keep
    // old contents of out from showing through.
    out->OSDeviceName[0] = '\0';
    out->PortSpeed = static_cast<uint32_t>(mapPortSpeed(static_cast<int>(pa->speed)));
    out->PortMaxFrameSize = pa->maxfrsize;
    out->NumberofDiscoveredPorts = 0;
}

int hba_getPortAttributes(_hbaPortInfo *info) {
    if (info == nullptr)
        return INVALID_INPUT_ERROR;
    kvxl_s *fc = nullptr;
    kvxl_s *eth = nullptr;
    bool mezz = false;
    // The WWN takes precedence, and the MAC is then not tried even if the WWN lookup fails. On
    // this path eth stays null, and readFcPort finds it later for a CNA port.
    if (info->wwn[0] != '\0') {
        fc = get_kvxl_handler_by_pwwn(info->wwn);
        mezz = is_it_mezz(info->wwn);
    } else if (info->mac[0] != '\0') {
        fc = get_fc_kvxl_handler_by_mac(info->mac);
        eth = ethernetOfPort(info->mac);
        mezz = is_it_mezz_by_mac(info->mac);
    }
    if (fc == nullptr && eth == nullptr) {
        printf("\nError: Unable to find the handler for %s or %s\n", info->wwn, info->mac);
        return PORT_NOT_FOUND;
    }
    // An FC handle decides the reader even if eth was found too; the Ethernet-only reader is for a
    // MAC that has no FC function.
    return fc != nullptr ? readFcPort(*info, fc, eth, mezz) : readEthOnlyPort(*info, eth);
}

// Works on its own or as the last step of the port readers. In both cases info->mac is the key,
// and the fields written before a failure stay in the record.
int hba_getPortAttributesByMac(_hbaPortInfo *info) {
    if (info == nullptr)
        return INVALID_INPUT_ERROR;
    kvxl_s *eth = ethernetOfPort(info->mac);
    if (eth == nullptr) {
        printf("\nError: Unable to find the handler for mac %s \n", info->mac);
        return PORT_NOT_FOUND;
    }
    kvx_ethport_attr_s ea;
    memset(&ea, 0, sizeof ea);
    const kvx_status st = kvxl_ethport_get_attr(eth, &ea);
    if (st != KVX_STATUS_OK) {
        printf("\nError: kvxl_ethport_get_attr failed with code = %d\n", st);
        return static_cast<int>(st);
    }
    kvxl_handle_copy_port_name(eth, info->portName, sizeof info->portName);
    kvxl_s *fcoe = get_fc_kvxl_handler_by_mac(info->mac);
    // Media and model are asked of the FCoE function when the MAC has one, and of the Ethernet
    // function otherwise.
    kvxl_s *sfpHandle = fcoe != nullptr ? fcoe : eth;
    mediaText(info->media, sfpHandle, is_it_mezz_by_mac(info->mac));
    modelText(info->portTypeText, sfpHandle);
    // Without an interface name, ethDev keeps its earlier contents.
    if (const char *conn = kvxl_handle_get_eth_name(eth))
        copyField(info->ethDev, conn, 64);
    kvxl_log_get_level(eth, &info->ethLogLevel, 0);

    stateText(info->ethPortStateText, eth, ea.port_state);
    info->ethPortState = hbaPortState(ea.port_state);

    hardwarePath(info->ethHardwarePath, eth);
    // The signed cast lets an all-ones index show up as negative. That case is logged and skipped,
    // leaving pcifnNumber unchanged; otherwise adapter 1, port 0, function 2 reads "1/0/2".
    const int pcifn = static_cast<int>(kvxl_handle_get_pcifn(eth));
    if (pcifn < 0)
        AGT_ERROR("PCI Function Index failed with value - %d", pcifn);
    else
        copyField(info->pcifnNumber,
                  agt::format("%u/%u/%d", kvxl_handle_get_adapter_num(eth), kvxl_handle_get_ioc_num(eth), pcifn));
    // Zero is taken as not yet filled, so a state stored by readFcPort is kept, while an
    // Ethernet-only port gets its Ethernet state.
    if (info->optState == 0)
        info->optState = ea.port_state;

    // One buffer serves all three getters, so each address must be turned into text before the
    // next call refills it.
    uint8_t mac[6] = {};
    macField(info->currMacAddress, kvxl_port_get_curr_mac(eth, mac));
    macField(info->ethMac, kvxl_handle_get_mac(eth, mac));
    macField(info->ethFactoryMacAddress, kvxl_handle_get_factory_mac(eth, mac));
    return AGT_SUCCESS;
}

int hba_getAdvPortData(_hbaPortInfo *info) {
    if (info == nullptr)
        return INVALID_INPUT_ERROR;
    // The MAC wins here when both ids are set, the reverse of hba_getPortAttributes and
    // vhbaHandle.
    kvxl_s *h = info->mac[0] == '\0' ? get_kvxl_handler_by_pwwn(info->wwn) : get_fc_kvxl_handler_by_mac(info->mac);
    if (h == nullptr) {
        printf("\nError: Unable to find the handler for %s \n", info->wwn);
        return PORT_NOT_FOUND;
    }
    kvx_iocfc_attr_s iocfc;
    memset(&iocfc, 0, sizeof iocfc);
    kvx_status st = kvxl_iocfc_get_attr(h, &iocfc);
    if (st != KVX_STATUS_OK) {
        printf("\nError: kvxl_iocfc_get_attr failed with code = %d\n", st);
        return static_cast<int>(st);
    }
    info->coalesce = iocfc.intr_coalesce != 0;
    info->latency = iocfc.intr_latency;
    info->delay = iocfc.intr_delay;
    kvx_port_attr_s pa;
    memset(&pa, 0, sizeof pa);
    // The interrupt fields are already stored at this point, so a failure here leaves them new and
    // queueDepth old.
    st = kvxl_port_get_attr(h, &pa);
    if (st != KVX_STATUS_OK) {
        printf("\nError: kvxl_port_get_attr failed with code = %d\n", st);
        return static_cast<int>(st);
    }
    info->queueDepth = pa.scsi_qdepth;
    return AGT_SUCCESS;
}

// Fills the record in stages and stops at the first failed driver read, so an error can leave the
// state and WWNs updated but the later fields old. With fillMac false, the caller's MAC text is
// left alone.
int hba_getvhbaPortAttributes(_vhbaPortInfo *info, bool fillMac) {
    if (info == nullptr)
        return INVALID_INPUT_ERROR;
    kvxl_s *h = vhbaHandle(*info);
    if (h == nullptr) {
        printf("\nError: Unable to find the handler for %s\n", info->wwn);
        return PORT_NOT_FOUND;
    }
    kvx_ioc_attr_s ioc;
    memset(&ioc, 0, sizeof ioc);
    kvx_status st = kvxl_ioc_get_attr(h, &ioc);
    if (st != KVX_STATUS_OK)
        return static_cast<int>(st);
    copyField(info->state, kvxl_ioc_state_text(ioc.ioc_state));
    // The flag hangs on the library's exact wording: any text but "disabled" counts as on, so a
    // change of that wording would change this result.
    info->portStatus = strcmp(info->state, "disabled") != 0;
    // Both WWNs come from the handle, which also covers a lookup by MAC. This must precede the
    // adapter, port index and CNA lookups below, because they take portWwn as their key.
    wwnField(info->portWwn, kvxl_handle_get_pwwn(h));
    wwnField(info->nodeWwn, kvxl_handle_get_nwwn(h));
    if (fillMac) {
        uint8_t mac[6] = {};
        macField(info->mac, kvxl_handle_get_mac(h, mac));
    }
    kvx_vhba_attr_s vhba;
    memset(&vhba, 0, sizeof vhba);
    st = kvxl_vhba_get_attr(h, &vhba);
    if (st != KVX_STATUS_OK)
        return static_cast<int>(st);
    info->pathTov = vhba.path_tov;
    info->profileOn = vhba.profiling != 0;
    info->portLogEnabled = vhba.port_log != 0;
    kvx_iocfc_attr_s iocfc;
    memset(&iocfc, 0, sizeof iocfc);
    st = kvxl_iocfc_get_attr(h, &iocfc);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_iocfc_get_attr failed with code:%d - %s", st, kvxl_status_text(st));
        return static_cast<int>(st);
    }
    info->coalesce = iocfc.intr_coalesce != 0;
    info->latency = iocfc.intr_latency;
    info->delay = iocfc.intr_delay;
    const int pcifn = static_cast<int>(kvxl_handle_get_pcifn(h));
    // A bad function index is logged but does not end the call; port type and bandwidth are still
    // filled in.
    if (pcifn < 0)
        AGT_ERROR("PCI Function Index failed with value - %d", pcifn);
    else
        copyField(info->pcifnNumber, agt::format("%u/%d/%d", get_adapter_id_by_pwwn(info->portWwn),
                                                 get_port_index_by_pwwn(info->portWwn), pcifn));
    copyField(info->portType, is_it_cna_port(info->portWwn) ? "FCoE" : "FC");
    bandwidthText(info->bandwidth, h);
    return AGT_SUCCESS;
}

int hba_setvhbaPortAttributes(_vhbaPortInfo *info) {
    if (info == nullptr)
        return INVALID_INPUT_ERROR;
    kvxl_s *h = vhbaHandle(*info);
    if (h == nullptr) {
        AGT_ERROR("kvxl handler not found");
        return PORT_NOT_FOUND;
    }
    // Every flagged change is applied; the result is the last failure, so a
    // later success cannot hide an earlier refusal.
    int result = AGT_SUCCESS;
    // Notes a failure without stopping the sequence. If the profile change fails with 7 and the
    // path timeout then succeeds, the result stays 7; after two failures the earlier code is found
    // only in the log.
    auto apply = [&result](kvx_status st, const char *what) {
        if (st != KVX_STATUS_OK) {
            AGT_ERROR("%s returns error - %d", what, st);
            result = static_cast<int>(st);
        }
    };
    if (info->changeMask & VHBA_CHG_PORT_STATUS)
        apply(info->portStatus ? kvxl_vhba_enable(h) : kvxl_vhba_disable(h), "Port status");
    if (info->changeMask & VHBA_CHG_PROFILE)
        apply(info->profileOn ? kvxl_fcpim_profile_on(h) : kvxl_fcpim_profile_off(h), "Profile On/Off");
    // The value is narrowed to 16 bits, so the caller has to keep it at or below 65535.
    if (info->changeMask & VHBA_CHG_PATH_TOV)
        apply(kvxl_fcpim_set_path_tov(h, static_cast<uint16_t>(info->pathTov)), "Path Tov");
    // One flag covers three settings that are sent together. To change one of them, the record
    // must also hold the current values of the other two, as hba_getvhbaPortAttributes fills them.
    // The driver call takes delay before latency.
    if (info->changeMask & VHBA_CHG_INTR)
        apply(kvxl_iocfc_set_intr(h, info->coalesce, static_cast<uint16_t>(info->delay),
                                  static_cast<uint16_t>(info->latency)),
              "Intr");
    AGT_TRACE("hba_setvhbaPortAttributes End\n");
    return result;
}

// Null arguments are refused, but an empty alias is passed on to the driver like any other text.
int hba_setPortAlias(const char *id, const char *alias) {
    if (id == nullptr || alias == nullptr)
        return INVALID_INPUT_ERROR;
    char key[WWN_TEXT_SIZE] = {};
    copyField(key, id);
    kvxl_s *h = fcoeThenEth(key);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    return static_cast<int>(kvxl_port_set_name(h, alias));
}

namespace {

// The id check shared by the state reader and setter: false when malformed.
bool idIsWellFormed(const char *id) {
    if (id == nullptr)
        return false;
    // The shape of the id selects the check: text that does not look like a MAC is judged as a
    // WWN.
    if (isMacText(id)) {
        if (validateMAC(id) != 0) {
            AGT_DEBUG("mac %s is not in proper format ", id);
            return false;
        }
        return true;
    }
    if (validateWWN(id) != 0) {
        AGT_ERROR("wwn %s is not in proper format ", id);
        return false;
    }
    return true;
}

} // namespace

// False covers more than a disabled port: a malformed id, an unknown port and a failed driver read
// give the same answer.
bool hba_getPortState(const char *id) {
    if (!idIsWellFormed(id))
        return false;
    kvxl_s *h = fcoeThenEth(id);
    if (h == nullptr)
        return false;
    kvx_port_attr_s pa;
    memset(&pa, 0, sizeof pa);
    if (kvxl_port_get_attr(h, &pa) != KVX_STATUS_OK)
        return false;
    // A MAC can stand for two functions on one port, so the Ethernet state is read as well; a WWN
    // is judged by pa alone.
    if (isMacText(id)) {
        kvxl_s *eth = ethernetOfPort(id);
        if (eth != nullptr) {
            kvx_ethport_attr_s ea;
            memset(&ea, 0, sizeof ea);
            if (kvxl_ethport_get_attr(eth, &ea) != KVX_STATUS_OK)
                return false;
            const uint32_t type = kvxl_handle_get_ioc_type(h);
            // The pair is combined only if it really is one Ethernet and one FC or FCoE function.
            // If h is itself the Ethernet function, the state in pa decides.
            if (kvxl_handle_get_ioc_type(eth) == KVX_IOC_TYPE_ETH &&
                (type == KVX_IOC_TYPE_FC || type == KVX_IOC_TYPE_FCOE)) {
                const bool ethOn = stateIsEnabled(ea.port_state);
                const bool fcoeOn = stateIsEnabled(pa.port_state);
                AGT_DEBUG("EthPort status: %d and FCOE Port status: %d ", ethOn ? 1 : 0, fcoeOn ? 1 : 0);
                // One enabled function is enough: Ethernet disabled with FCoE merely link down
                // still gives true.
                return ethOn || fcoeOn;
            }
        }
    }
    return stateIsEnabled(pa.port_state);
}

int hba_setPortState(const char *id, bool enable) {
    AGT_DEBUG("hba_setPortState BEGIN");
    // A malformed id is refused: answering 0 would tell the caller the port
    // changed state when nothing was sent.
    if (!idIsWellFormed(id))
        return INVALID_INPUT_ERROR;
    kvxl_s *h = fcoeThenEth(id);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    AGT_INFO(enable ? "Port to be enabled: %s" : "Port to be disabled: %s", id);
    AGT_TRACE(enable ? "Calling kvxl_port_enable to enable the port" : "Calling kvxl_port_disable to disable the port");
    // The request goes to a single handle, whereas hba_getPortState weighs two functions for a
    // MAC.
    const kvx_status st = enable ? kvxl_port_enable(h) : kvxl_port_disable(h);
    AGT_DEBUG("hba_setPortState END");
    return static_cast<int>(st);
}

// Appends one message per failure, in the form "id| text" when an id was given, and leaves
// messages untouched on success.
int adapter_clearPortLog(const char *id, std::vector<std::string> &messages) {
    char msg[128]; // messages are cut to 127 characters, never overrun
    if (id == nullptr) {
        messages.emplace_back("Invalid Input");
        return INVALID_INPUT_ERROR;
    }
    kvxl_s *h = fcoeOnly(id);
    if (h == nullptr) {
        snprintf(msg, sizeof msg, "%s| Port Not Found", id);
        messages.emplace_back(msg);
        return PORT_NOT_FOUND;
    }
    const kvx_status st = kvxl_debug_portlog_clr(h);
    if (st != KVX_STATUS_OK) {
        // The status text may be null, and passing null to %s is undefined, so empty text replaces
        // it here and in the log call.
        const char *text = kvxl_status_text(st);
        snprintf(msg, sizeof msg, "%s| %s", id, text ? text : "");
        messages.emplace_back(msg);
        AGT_ERROR("kvxl_debug_portlog_clr failed with code %d - %s", st, text ? text : "");
        return static_cast<int>(st);
    }
    return AGT_SUCCESS;
}
