// Port and module statistics: each reader finds the port, reads one counter
// block with its descriptor and appends the counters to the caller's array
// through statsToJson; each reset finds the port and sends the reset.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AgtLibLog.h"
#include "AgtLibPort.h"
#include "AgtLibPortUtil.h"
#include "kvxl.h"

// Every call looks its port up afresh and keeps nothing between calls, so the order of calls is
// free. A reader passes the library's counter block and descriptor together to statsToJson,
// because the descriptor gives the offsets within that block. Most readers convert one whole
// block; the firmware reader instead picks nested sections by IOC type, logical port roles,
// trunking and card type. hba_getPortStatistics is built on the dynamic reader and copies its rows
// into a fixed record by counter id. Library statuses go back to the caller as plain ints beside
// the agent's own codes.
AGT_MODULE_LOGGER("AgtLibPort");

using namespace agtport;

namespace {

// The nested block of desc labelled label, walked from its own offset.
void appendNested(const kvx_stats_desc_s *desc, const uint8_t *data, const char *label, const char *filter,
                  Json::Value &out) {
    // A label that is absent, or that names a plain field with no nested descriptor, adds no rows
    // and reports nothing. data must be the start of the block that desc itself describes, since
    // f->offset counts from there.
    const kvx_stats_field_s *f = kvxl_stats_find_field(desc, label);
    if (f != nullptr && f->nested != nullptr)
        statsToJson(f->nested, data + f->offset, 0, filter, out);
}

// Ids of the FC port counters that fill _hbaPortStats_s.
struct PortStatsField {
    // Compared with the "id" member of the rows that statsToJson builds.
    int id;
    // A pointer to member lets one loop fill every counter, so each field listed must be a
    // uint64_t.
    uint64_t _hbaPortStats_s::*field;
};
// Rows whose id is not listed here are dropped by hba_getPortStatistics, and the order of entries
// does not matter. A row with id 1409 and value "250", for example, sets rxFrames to 250.
const PortStatsField kPortStatsFields[] = {
    {1401, &_hbaPortStats_s::secondSinceLastReset}, {1402, &_hbaPortStats_s::txFrames},
    {1403, &_hbaPortStats_s::txWords},              {1409, &_hbaPortStats_s::rxFrames},
    {1410, &_hbaPortStats_s::rxWords},              {1411, &_hbaPortStats_s::lipCount},
    {1412, &_hbaPortStats_s::nosCount},             {1421, &_hbaPortStats_s::errorFrames},
    {1422, &_hbaPortStats_s::droppedFrames},        {1423, &_hbaPortStats_s::linkFailure},
    {1424, &_hbaPortStats_s::lossOfSyncCount},      {1425, &_hbaPortStats_s::lossOfSignal},
    {1426, &_hbaPortStats_s::primSeqProcErr},       {1416, &_hbaPortStats_s::invalidCRC},
    {1427, &_hbaPortStats_s::bad_os_count},         {1418, &_hbaPortStats_s::undersized_frm},
    {1419, &_hbaPortStats_s::oversized_frm},        {1420, &_hbaPortStats_s::bad_eof_frm},
    {1429, &_hbaPortStats_s::encodingErrOutsideFrame},
};

// MAC: the Ethernet function, else the FCoE function (CEE lives on both).
kvxl_s *ethThenFcoe(const char *mac) {
    if (mac == nullptr)
        return nullptr;
    // The reverse of the order in fcoeThenEth: when both functions answer to the MAC, the Ethernet
    // handle wins.
    kvxl_s *h = get_eth_kvxl_handler_by_mac(mac);
    return h ? h : get_fc_kvxl_handler_by_mac(mac);
}

} // namespace

// Returns AGT_SUCCESS, PORT_NOT_FOUND or the library's status number, and appends to out only on
// success. The id is a std::string, so a caller holding a null pointer must check it before the
// call.
int hba_getDynamicPortStatistics(std::string id, Json::Value &out) {
    kvxl_s *h = fcoeThenEth(id.c_str());
    if (h == nullptr) {
        AGT_DEBUG("hba_getPortStatistics()- returns PORT_NOT_FOUND.");
        return PORT_NOT_FOUND;
    }
    kvx_port_stats_s block;
    const kvx_stats_desc_s *desc = nullptr;
    const kvx_status st = kvxl_port_get_stats(h, &block, &desc);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_port_get_stats is failed with code %d - %s", st, kvxl_status_text(st));
        return static_cast<int>(st);
    }
    // Only the FC type selects "fc_stats"; every other IOC type, FCoE included, is read with
    // "eth_stats".
    const char *filter = kvxl_handle_get_ioc_type(h) == KVX_IOC_TYPE_FC ? "fc_stats" : "eth_stats";
    statsToJson(desc, &block, 0, filter, out);
    return AGT_SUCCESS;
}

// The record is both input and output: its mac or wwn names the port, and the counters are filled
// in place. A counter without a matching row keeps the value it had, so the caller should clear
// the record first. On a failure no counter is touched.
int hba_getPortStatistics(_hbaPortStats_s *stats) {
    if (stats == nullptr) {
        AGT_DEBUG("hba_getPortStatistics()- INVALID_INPUT_ERROR.");
        return INVALID_INPUT_ERROR;
    }
    Json::Value rows(Json::arrayValue);
    // A non-empty MAC takes precedence and the WWN is used only when mac starts with the
    // terminator. With mac "" and a WWN filled in, the lookup goes by port WWN.
    const int st = hba_getDynamicPortStatistics(stats->mac[0] != '\0' ? stats->mac : stats->wwn, rows);
    if (st != AGT_SUCCESS) {
        AGT_ERROR("hba_getDynamicPortStatistics is failed with code %d - %s", st,
                  kvxl_status_text(static_cast<kvx_status>(st)));
        return st;
    }
    for (const Json::Value &row : rows) {
        // A row without an "id" reads as 0 here, which matches no entry of the table.
        const int id = row["id"].asInt();
        // The value has to be a JSON string, as asCString does not convert numbers. Should two
        // rows carry the same id, the later one wins.
        for (const PortStatsField &f : kPortStatsFields)
            if (f.id == id)
                // Decimal, unsigned 64-bit: the counters are 64-bit and a
                // leading 0 is not an octal prefix.
                stats->*f.field = strtoull(row["value"].asCString(), nullptr, 10);
    }
    return AGT_SUCCESS;
}

// A null id finds no port and so gives PORT_NOT_FOUND, not INVALID_INPUT_ERROR.
int hba_resetPortStatistics(const char *id) {
    kvxl_s *h = fcoeThenEth(id);
    return h ? static_cast<int>(kvxl_port_reset_stats(h)) : PORT_NOT_FOUND;
}

// pwwn finds the handle, while vfId and lpwwn select the logical port behind it. The two reads
// differ in weight: without the port counters the call fails, but the I/O counters are an extra
// whose absence still counts as success.
int hba_getLportStats(const char *pwwn, const char *lpwwn, uint16_t vfId, Json::Value &out) {
    kvxl_s *h = get_kvxl_handler_by_pwwn(pwwn);
    if (h == nullptr) {
        AGT_ERROR("kvxl handler not found for wwn %s", pwwn);
        return PORT_NOT_FOUND;
    }
    // The lenient parse has no failure result: a null lpwwn becomes 0 and the request is still
    // sent with that value.
    const uint64_t lp = wwnValue(lpwwn);
    uint8_t block[KVX_LPORT_STATS_LEN] = {};
    const kvx_stats_desc_s *desc = nullptr;
    kvx_status st = kvxl_lport_get_stats(h, vfId, lp, &desc, block);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_lport_get_stats failed for wwn %s/%s & vf=%d", pwwn, lpwwn, vfId);
        return static_cast<int>(st);
    }
    statsToJson(desc, block, 0, nullptr, out);
    uint8_t io[KVX_ITNIM_IOSTATS_LEN] = {};
    const kvx_stats_desc_s *ioDesc = nullptr;
    st = kvxl_lport_get_iostats(h, vfId, lp, &ioDesc, io);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_lport_get_iostats failed for wwn %s/%s vf=%d status=%d %s", pwwn, lpwwn, vfId, st,
                  kvxl_status_text(st));
        // The port counters are already in out, so the caller keeps them and learns of the missing
        // I/O part only from the log.
        return AGT_SUCCESS;
    }
    statsToJson(ioDesc, io, 0, nullptr, out);
    // The throughput is computed from the same descriptor and block, so this must stay behind the
    // successful I/O read. Its row carries id 0.
    appendThroughput(kvxl_itnim_get_iothroughput(ioDesc, io), out);
    return AGT_SUCCESS;
}

// Takes vfId before lpwwn, the other way round from hba_getLportStats.
int hba_resetLPortStatistics(const char *pwwn, uint16_t vfId, const char *lpwwn) {
    kvxl_s *h = get_kvxl_handler_by_pwwn(pwwn);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    return static_cast<int>(kvxl_lport_reset_stats(h, vfId, wwnValue(lpwwn)));
}

// A failed read is not logged here; the caller sees it only as the returned status, with out
// unchanged.
int hba_getFabricStatistics(const char *pwwn, uint16_t vfId, Json::Value &out) {
    kvxl_s *h = get_kvxl_handler_by_pwwn(pwwn);
    if (h == nullptr) {
        printf("kvxl handler not found for wwn %s", pwwn);
        return PORT_NOT_FOUND;
    }
    uint8_t block[KVX_VF_STATS_LEN] = {};
    const kvx_stats_desc_s *desc = nullptr;
    const kvx_status st = kvxl_vf_get_stats(h, vfId, &desc, block);
    if (st != KVX_STATUS_OK)
        return static_cast<int>(st);
    statsToJson(desc, block, 0, nullptr, out);
    return AGT_SUCCESS;
}

int hba_resetStatisticsForFabric(const char *pwwn, uint16_t vfId) {
    kvxl_s *h = get_kvxl_handler_by_pwwn(pwwn);
    return h ? static_cast<int>(kvxl_vf_reset_stats(h, vfId)) : PORT_NOT_FOUND;
}

// The "qos" filter is handed on to statsToJson, whereas the fabric and logical port readers pass
// none.
int hba_getQosStatistics(const char *pwwn, Json::Value &out) {
    kvxl_s *h = get_kvxl_handler_by_pwwn(pwwn);
    if (h == nullptr) {
        AGT_DEBUG("kvxl handler not found for wwn %s", pwwn);
        return PORT_NOT_FOUND;
    }
    uint8_t block[KVX_QOS_STATS_LEN] = {};
    const kvx_stats_desc_s *desc = nullptr;
    const kvx_status st = kvxl_qos_get_stats(h, &desc, block);
    if (st != KVX_STATUS_OK)
        return static_cast<int>(st);
    statsToJson(desc, block, 0, "qos", out);
    return AGT_SUCCESS;
}

int hba_resetStatisticsForQos(const char *pwwn) {
    kvxl_s *h = get_kvxl_handler_by_pwwn(pwwn);
    if (h == nullptr) {
        AGT_DEBUG("hba_resetStatisticsForQos()- INVALID_INPUT_ERROR.");
        return PORT_NOT_FOUND;
    }
    return static_cast<int>(kvxl_qos_reset_stats(h));
}

int cna_getCeeStatistics(const char *mac, Json::Value &out) {
    kvxl_s *h = ethThenFcoe(mac);
    if (h == nullptr) {
        // mac may be null here, because ethThenFcoe answers null for a null MAC; the empty text
        // keeps a null pointer away from %s.
        AGT_ERROR("Port with mac %s not found", mac ? mac : "");
        return PORT_NOT_FOUND;
    }
    uint8_t block[KVX_CEE_STATS_LEN] = {};
    const kvx_stats_desc_s *desc = nullptr;
    const kvx_status st = kvxl_cee_get_stats(h, &desc, block);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_cee_get_stats is failed with code %d - %s", st, kvxl_status_text(st));
        return static_cast<int>(st);
    }
    statsToJson(desc, block, 0, nullptr, out);
    return AGT_SUCCESS;
}

// Uses the same lookup as cna_getCeeStatistics, so the reset reaches the function whose counters
// that reader shows. Changing the order in one alone would break the pair.
int cna_resetCeeStatistics(const char *mac) {
    kvxl_s *h = ethThenFcoe(mac);
    if (h == nullptr) {
        AGT_DEBUG("cna_resetCeeStatistics() - PORT_NOT_FOUND.");
        return PORT_NOT_FOUND;
    }
    return static_cast<int>(kvxl_cee_reset_stats(h));
}

// Looks at Ethernet functions only. A MAC known just as an FCoE function gives PORT_NOT_FOUND,
// where falling back would reset the IOC counters of the wrong function.
int cna_resetIocEthStatistics(const char *mac) {
    kvxl_s *h = mac ? get_eth_kvxl_handler_by_mac(mac) : nullptr;
    if (h == nullptr) {
        AGT_DEBUG("cna_resetIocEthStatistics() - PORT_NOT_FOUND.");
        return PORT_NOT_FOUND;
    }
    return static_cast<int>(kvxl_ioc_reset_stats(h));
}

// A null id is reported as INVALID_INPUT_ERROR, apart from PORT_NOT_FOUND for a text that matches
// no port.
int cna_getFcoeStatistics(const char *id, Json::Value &out) {
    if (id == nullptr)
        return INVALID_INPUT_ERROR;
    kvxl_s *h = wwnOrFcoeMac(id); // FCoE statistics take a WWN or an FCoE MAC only
    if (h == nullptr) {
        AGT_ERROR("Port %s not found", id);
        return PORT_NOT_FOUND;
    }
    kvx_fcoe_stats_s block;
    // Fields that the library leaves unfilled then read as 0 instead of stack contents.
    memset(&block, 0, sizeof block);
    const kvx_stats_desc_s *desc = nullptr;
    const kvx_status st = kvxl_fcoe_get_stats(h, &block, &desc);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_fcoe_get_stats is failed with code %d - %s", st, kvxl_status_text(st));
        return static_cast<int>(st);
    }
    statsToJson(desc, &block, 0, "fcoe_stats", out);
    return AGT_SUCCESS;
}

// Accepts the same identifier forms as cna_getFcoeStatistics, so whatever can be read can also be
// reset. A failed reset is logged and its status still returned.
int cna_resetFcoeStatistics(const char *id) {
    if (id == nullptr)
        return INVALID_INPUT_ERROR;
    kvxl_s *h = wwnOrFcoeMac(id);
    if (h == nullptr) {
        AGT_ERROR("pKvxl is NULL - PORT_NOT_FOUND.");
        return PORT_NOT_FOUND;
    }
    const kvx_status st = kvxl_fcoe_reset_stats(h);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_fcoe_reset_stats is failed with code %d - %s", st, kvxl_status_text(st));
        AGT_DEBUG("kvxl_fcoe_reset_stats END");
    }
    return static_cast<int>(st);
}

namespace {

// The start value for ANDing role masks: with all eight low bits set, the first port's role bits
// pass through unchanged.
constexpr uint32_t kRolesAll = 255;
constexpr uint16_t kCardTypeModules = 20;

// The I/O blocks by the roles of the port's logical ports: all initiators,
// all targets, or both (also for a port without logical ports).
int appendFirmwareIo(kvxl_s *h, const kvx_stats_desc_s *desc, const uint8_t *block, Json::Value &out) {
    uint64_t lports[KVX_MAX_LPORTS] = {};
    // Goes in as the room in lports and comes back as the number of ports.
    uint32_t count = KVX_MAX_LPORTS;
    kvx_status st = kvxl_fabric_get_lports(h, 0, lports, &count);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_fabric_get_lports returns error - %d", st);
        return static_cast<int>(st);
    }
    // ANDing leaves only the role bits that all ports share. If the two roles were bits 1 and 2,
    // two ports with role 1 would give 1 and leave out the target block, while a port of each role
    // would give 1 & 2 = 0, which equals neither role and selects both blocks.
    uint32_t roles = kRolesAll;
    // The second bound keeps the index inside lports even if the returned count is larger than the
    // array.
    for (uint32_t i = 0; i < count && i < KVX_MAX_LPORTS; ++i) {
        kvx_lport_attr_s attr;
        memset(&attr, 0, sizeof attr);
        st = kvxl_lport_get_attr(h, 0, lports[i], &attr);
        if (st != KVX_STATUS_OK) {
            AGT_ERROR("kvxl_lport_get_attr returns error - %d", st);
            // One unreadable port ends the call before any I/O row is appended, since the shared
            // roles would be incomplete.
            return static_cast<int>(st);
        }
        roles &= attr.roles;
    }
    // A descriptor without an I/O section is no error: the caller goes on with its other sections.
    const kvx_stats_field_s *io = kvxl_stats_find_field(desc, "io_stats");
    if (io == nullptr || io->nested == nullptr)
        return AGT_SUCCESS;
    // Offsets add up level by level. With io_stats at 100 and ioim_stats at 8 within it, the
    // counters are read from byte 108 of the firmware block.
    const uint8_t *ioBlock = block + io->offset;
    const bool initiator = count == 0 || roles != KVX_LPORT_ROLE_TARGET;
    const bool target = count == 0 || roles != KVX_LPORT_ROLE_INITIATOR;
    if (initiator)
        appendNested(io->nested, ioBlock, "ioim_stats", nullptr, out);
    if (target)
        appendNested(io->nested, ioBlock, "tio_stats", nullptr, out);
    return AGT_SUCCESS;
}

} // namespace

// One firmware block is read once and its sections are appended in a fixed order: IOC, FC part,
// I/O, port, trunk, card modules. An error status does not mean an empty out, because a failure in
// the I/O step comes after the first sections were added. A missing port returns the 1 of
// handleNotFound.
int adapter_getDynamicFirmwareStatistics(std::string id, Json::Value &out) {
    AGT_TRACE("adapter_getDynamicFirmwareStatistics BEGIN");
    kvxl_s *h = fcoeThenEth(id.c_str());
    if (h == nullptr)
        return handleNotFound(agtModuleLogger, __func__);
    kvx_fw_stats_s fw;
    memset(&fw, 0, sizeof fw);
    const kvx_stats_desc_s *desc = nullptr;
    const kvx_status st = kvxl_ioc_get_fwstats(h, &fw, &desc);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_ioc_get_fwstats returns error - %d", st);
        return static_cast<int>(st);
    }
    // Descriptor offsets are in bytes, so the structure is walked through a byte pointer.
    const uint8_t *block = reinterpret_cast<const uint8_t *>(&fw);
    const uint32_t type = kvxl_handle_get_ioc_type(h);
    // Makes the result an empty array rather than null when no section yields a row. An array that
    // already holds rows is kept and extended.
    if (out.isNull())
        out = Json::Value(Json::arrayValue);
    appendNested(desc, block, "ioc_stats", nullptr, out);
    if (type != KVX_IOC_TYPE_ETH)
        appendNested(desc, block, "iocfc_stats", nullptr, out);
    // Runs for every IOC type, Ethernet included. If it fails, the port, trunk and module sections
    // are not read, and the rows so far stay in out.
    const int ioStatus = appendFirmwareIo(h, desc, block, out);
    if (ioStatus != AGT_SUCCESS)
        return ioStatus;
    // The same port_stats section is read with a filter for its type; an Ethernet IOC gets no port
    // rows at all.
    if (type == KVX_IOC_TYPE_FC)
        appendNested(desc, block, "port_stats", "fc_uport", out);
    else if (type == KVX_IOC_TYPE_FCOE)
        appendNested(desc, block, "port_stats", "fcoe_port", out);
    kvx_port_attr_s pa;
    memset(&pa, 0, sizeof pa);
    // A failed attribute read is treated like a port that is not trunked: both sections are left
    // out and the call still succeeds.
    if (kvxl_port_get_attr(h, &pa) == KVX_STATUS_OK && pa.trunked == 1) {
        appendNested(desc, block, "advsm_stats", nullptr, out);
        appendNested(desc, block, "trunk_stats", nullptr, out);
    }
    kvx_ioc_attr_s ioc;
    memset(&ioc, 0, sizeof ioc);
    // As with trunking, if the card type cannot be read the module sections are skipped without an
    // error.
    if (kvxl_ioc_get_attr(h, &ioc) == KVX_STATUS_OK && ioc.card_type == kCardTypeModules) {
        appendNested(desc, block, "ctmod_stats", nullptr, out);
        appendNested(desc, block, "macmod_stats", nullptr, out);
        appendNested(desc, block, "ethsndrcv_stats", nullptr, out);
    }
    AGT_DEBUG("adapter_getDynamicFirmwareStatistics END");
    return AGT_SUCCESS;
}

// Accepts a MAC or port WWN like the firmware reader; a null or unknown id returns 1 through
// handleNotFound.
int adapter_resetFirmwareStatistics(const char *id) {
    AGT_DEBUG("adapter_resetFirmwareStatistics BEGIN");
    kvxl_s *h = fcoeThenEth(id);
    if (h == nullptr)
        return handleNotFound(agtModuleLogger, __func__);
    const kvx_status st = kvxl_ioc_reset_fwstats(h);
    AGT_DEBUG("adapter_resetFirmwareStatistics END");
    return static_cast<int>(st);
}

// Appends the IOC counters first, then the FCP module's. The status returned is that of the module
// step, so on its failure the IOC rows are still in out.
int hba_getDynamicvHBAStatistics(const char *pwwn, Json::Value &out) {
    kvxl_s *h = get_kvxl_handler_by_pwwn(pwwn);
    if (h == nullptr) {
        printf("kvxl handler not found for wwn %s", pwwn);
        return PORT_NOT_FOUND;
    }
    kvx_ioc_stats_s ioc;
    memset(&ioc, 0, sizeof ioc);
    const kvx_stats_desc_s *iocDesc = nullptr;
    const kvx_status st = kvxl_ioc_get_stats(h, &ioc, &iocDesc);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_ioc_get_stats returns error - %d", st);
        return static_cast<int>(st);
    }
    statsToJson(iocDesc, &ioc, 0, nullptr, out);
    return appendFcpimModuleStats(h, agtModuleLogger, out);
}

int hba_resetvHBAStatistics(const char *pwwn) {
    kvxl_s *h = get_kvxl_handler_by_pwwn(pwwn);
    if (h == nullptr) {
        printf("kvxl handler not found for wwn %s", pwwn);
        return PORT_NOT_FOUND;
    }
    // The result is held back so that the module counters are cleared even when the IOC reset
    // fails. If both fail, the module's status is returned: IOC 5 and module 7 give 7, while IOC 5
    // with a good module clear gives 5.
    const kvx_status iocStatus = kvxl_ioc_reset_stats(h);
    if (iocStatus != KVX_STATUS_OK)
        AGT_ERROR("kvxl_ioc_reset_stats returns error - %d", iocStatus);
    const kvx_status modStatus = kvxl_fcpim_clr_modstats(h);
    if (modStatus != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_fcpim_clr_modstats returns error - %d", modStatus);
        return static_cast<int>(modStatus);
    }
    // A failed IOC reset must not read as success behind a good module clear.
    return static_cast<int>(iocStatus);
}
