// Remote ports and targets, their statistics and the nexus properties:
// the remote ports of a logical port, the HBA API view of one, a target's
// INQUIRY identity and OS SCSI address, and the counters the driver keeps
// per remote port, per nexus and for the FCP initiator module.
#include "AgtLibTarget.h"

#include <cstdio>
#include <cstring>

#include "AgtLibLog.h"
#include "AgtLibPortUtil.h"
#include "kvxl.h"

// Answers questions about what lies behind a logical port by turning WWN texts into a driver
// handle and 64-bit names, asking the driver, and copying the reply into the caller's list, record
// or JSON object. Most functions take the same path: look up the handle, leave early when there is
// none, call the driver with a zeroed buffer, and pass a failing status back as the int result.
// Counter blocks are not interpreted here: the driver hands back a descriptor with each block, and
// statsToJson gets the two together. hba_getTargetAttributes differs in that its caller supplies
// the handle and the identity comes from a SCSI command. Apart from the module's logger, nothing
// is kept between calls.
AGT_MODULE_LOGGER("AgtLibTarget");

using namespace agtport;

namespace {

// Also the answer for too many remote ports, for a port that is not FC and for a null nexus
// record, so a 1 does not prove that the port is missing from the cache. The reset and module
// functions answer PORT_NOT_FOUND instead.
constexpr int kNotInCache = 1;
// Just enough standard INQUIRY data to reach the end of the revision field, which fills bytes 32
// to 35.
constexpr uint32_t kInquiryLen = 36;
constexpr uint32_t kSenseLen = 18;

// Port by an identifier of 17 characters (FCoE MAC) or any other (WWN).
kvxl_s *fcpimModulePort(const std::string &id) {
    // Length alone decides and the characters are not checked. Six hex pairs with five separators
    // make 17 characters and go to the MAC lookup; an id of another length, even an empty one, is
    // looked up as a WWN.
    if (id.size() == MAC_TEXT_LEN) {
        char mac[MAC_TEXT_SIZE] = {};
        copyField(mac, id);
        return get_fc_kvxl_handler_by_mac(mac);
    }
    char wwn[WWN_TEXT_SIZE] = {};
    copyField(wwn, id);
    return get_kvxl_handler_by_pwwn(wwn);
}

// Size labels of the I/O profile buckets, in bucket order.
const char *const kBucketLabels[KVX_IOPROFILE_BUCKETS] = {
    "<512B",     "512B - 1K",   "1K - 2K",     "2K - 4K",   "4K - 8K",  "8K - 16K", "16K - 32K",
    "32K - 64K", "64K - 128K", "128K - 256K", "256K - 512K", "512K - 1M", "1M - 2M", ">2M",
};

} // namespace

// Appends only after the driver's answer has passed both checks, so an error leaves out as it was
// and success keeps the entries already in it.
int hba_getAllRports(const char *pwwn, const char *lpwwn, uint16_t vfId, std::vector<std::string> &out) {
    AGT_TRACE("Inside hba_getAllRPorts : PWWN: %s LPORTWWN: %s VF: %d", pwwn ? pwwn : "", lpwwn ? lpwwn : "", vfId);
    kvxl_s *h = pwwn ? get_kvxl_handler_by_pwwn(pwwn) : nullptr;
    if (h == nullptr) {
        AGT_ERROR("Could not get KVXL HANDLE- returned error from hba_getAllRPorts.");
        return kNotInCache;
    }
    const uint64_t lp = wwnValue(lpwwn);
    uint64_t wwns[KVX_MAX_RPORTS] = {};
    // Goes in as the capacity of wwns and comes back as the number of remote ports.
    uint32_t count = KVX_MAX_RPORTS;
    const kvx_status st = kvxl_lport_get_rports(h, vfId, lp, wwns, &count);
    AGT_TRACE("After kvxl_lport_get_rports retVal = %d", st);
    if (st != KVX_STATUS_OK) {
        printf("Unable to get remote ports. Status: %d \n", st);
        AGT_TRACE("Returned error from hba_getAllRPorts.");
        return static_cast<int>(st);
    }
    AGT_TRACE("Number of RPorts returned nrports = %d", count);
    // A count above the capacity cannot be backed by entries in wwns, and the loop below would
    // read past the array. The list is refused whole, not cut short.
    if (count > KVX_MAX_RPORTS) {
        AGT_TRACE("Insufficient memory. nrport > KVX_MAX_RPORTS.");
        return kNotInCache;
    }
    for (uint32_t i = 0; i < count; ++i) {
        out.push_back(wwnValueToString(wwns[i]));
        AGT_TRACE("%d.\tRPORTWWN : %s ", i, out.back().c_str());
    }
    AGT_TRACE("Returned Success from hba_getAllRPorts.");
    return AGT_SUCCESS;
}

// Does nothing when either pointer is null. Fields of out that are not assigned here keep their
// values, so the caller should start from an initialised record.
void hba_copyPortAttrib(const kvx_rport_attr_s *rport, HBA_PortAttributes *out) {
    AGT_DEBUG("hba_copyPortAttrib BEGIN");
    if (rport != nullptr && out != nullptr) {
        AGT_TRACE("Copying all the port attributes");
        // Both names are copied as raw bytes without swapping, because the 64-bit values already
        // hold the wire bytes in memory order.
        memcpy(out->NodeWWN.wwn, &rport->nwwn, 8);
        memcpy(out->PortWWN.wwn, &rport->pwwn, 8);
        out->PortFcId = rport->pid;
        out->PortSupportedClassofService = rport->cos_supported;
        copyField(out->PortSymbolicName, rport->sym_name, sizeof rport->sym_name);
        out->PortMaxFrameSize = rport->df_sz;
    }
    AGT_DEBUG("hba_copyPortAttrib END");
}

// Fills only the INQUIRY texts, the device type and the OS SCSI address; port attributes, state,
// QoS and speed are left alone. A failed INQUIRY returns before info is touched.
int hba_getTargetAttributes(kvxl_s *handle, kvxl_sdevice_s * /*sdev*/, uint64_t lpwwn, uint64_t rpwwn, uint16_t vfId,
                            _hbaTargetInfo *info) {
    AGT_DEBUG("hba_getTargetAttributes BEGIN");
    if (info == nullptr)
        return INVALID_INPUT_ERROR;
    uint8_t inq[kInquiryLen] = {};
    uint32_t inqLen = kInquiryLen;
    uint8_t scsiStatus = 0;
    uint8_t sense[kSenseLen] = {};
    uint32_t senseLen = kSenseLen;
    // Zero for the LUN, evpd and page code asks LUN 0 for its standard data rather than a vital
    // product data page, so the identity stored for the target is the one LUN 0 reports.
    const int st =
        hba_SendSCSIInquiry(handle, lpwwn, rpwwn, vfId, 0, 0, 0, inq, &inqLen, &scsiStatus, sense, &senseLen);
    if (st != 0) {
        printf("\n SCSI INQUIRY FAILED.  ERROR: %x \n", st);
        AGT_TRACE("hba_SendSCSIInquiry returned error from hba_getTargetAttributes");
        AGT_DEBUG("hba_getTargetAttributes END");
        return st;
    }
    // INQUIRY texts carry no terminating zero, so each copy is given the width of its field: 8, 16
    // and 4 bytes. The arrays in the record are one byte longer to leave room for the terminator.
    copyField(info->vendor, reinterpret_cast<const char *>(inq + 8), 8);
    copyField(info->product, reinterpret_cast<const char *>(inq + 16), 16);
    copyField(info->revision, reinterpret_cast<const char *>(inq + 32), 4);
    // The low five bits of byte 0 are the device type and the upper three the peripheral
    // qualifier, which must be masked off. For example, 0x25 gives type 0x05.
    agt_get_device_name(inq[0] & 0x1F, info->deviceType, sizeof info->deviceType);
    uint32_t host = 0, bus = 0, target = 0;
    const kvx_status ast = kvxl_rport_get_scsi_address(handle, vfId, lpwwn, rpwwn, &host, &bus, &target);
    // The address is optional: on failure the three numbers keep what the record held, 0 in a
    // fresh one, and the function still returns success. A caller cannot tell that case from a
    // real address of 0/0/0 by the result.
    if (ast == KVX_STATUS_OK) {
        info->portNumber = host;
        info->busNumber = bus;
        info->targetId = target;
    } else {
        AGT_ERROR("kvxl_rport_get_scsi_address failed. retVal = %d", ast);
    }
    AGT_TRACE("hba_SendSCSIInquiry returned SUCCESS from hba_getTargetAttributes");
    AGT_DEBUG("hba_getTargetAttributes END");
    return AGT_SUCCESS;
}

int adapter_getRemoteLinkStats(const char *pwwn, const char *lpwwn, const char *rpwwn, Json::Value &out) {
    AGT_DEBUG("adapter_getRemoteLinkStats BEGIN");
    kvxl_s *h = pwwn ? get_kvxl_handler_by_pwwn(pwwn) : nullptr;
    if (h == nullptr)
        return handleNotFound(agtModuleLogger, __func__);
    const uint64_t lp = wwnValue(lpwwn), rp = wwnValue(rpwwn);
    // FCoE ports have no remote link statistics.
    if (kvxl_handle_get_ioc_type(h) != KVX_IOC_TYPE_FC)
        return kNotInCache;
    // This block is sized in 32-bit words, unlike the byte blocks of the other statistics calls.
    uint32_t counters[KVX_RPORT_LINK_STATS_WORDS] = {};
    const kvx_stats_desc_s *desc = nullptr;
    const kvx_status st = kvxl_rport_get_remote_link_error_status(h, lp, rp, &desc, counters);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_rport_get_remote_link_error_status is failed with code %d - %s", st, kvxl_status_text(st));
        return static_cast<int>(st);
    }
    // desc starts null and is set by the driver call, so it is used only after an OK status.
    statsToJson(desc, counters, 0, nullptr, out);
    return AGT_SUCCESS;
}

// Counters reach out only when the driver call succeeds; on an error the JSON object is unchanged.
int hba_getRPortStatistics(const char *pwwn, const char *lpwwn, const char *rpwwn, uint16_t vfId, Json::Value &out) {
    AGT_DEBUG("hba_getRPortStatistics BEGIN");
    kvxl_s *h = pwwn ? get_kvxl_handler_by_pwwn(pwwn) : nullptr;
    if (h == nullptr) {
        printf("Could not get KVXL HANDLE \n");
        AGT_TRACE("Return error. Could not get KVXL HANDLE ");
        return kNotInCache;
    }
    uint8_t block[KVX_RPORT_STATS_LEN] = {};
    const kvx_stats_desc_s *desc = nullptr;
    const kvx_status st = kvxl_rport_get_stats(h, vfId, wwnValue(lpwwn), wwnValue(rpwwn), &desc, block);
    AGT_TRACE("After kvxl_rport_get_stats. retVal = %d", st);
    if (st != KVX_STATUS_OK) {
        AGT_TRACE("Returned error from hba_getRportStatistics.");
        return static_cast<int>(st);
    }
    statsToJson(desc, block, 0, nullptr, out);
    AGT_DEBUG("hba_getRPortStatistics END");
    return AGT_SUCCESS;
}

// Merges two driver blocks into one JSON object: the nexus counters, which are required, and the
// I/O counters with the throughput derived from them, which are optional.
int hba_getFcpimStatistics(const char *pwwn, const char *lpwwn, const char *rpwwn, uint16_t vfId, Json::Value &out) {
    AGT_DEBUG("hba_getFcpimStatistics BEGIN");
    kvxl_s *h = pwwn ? get_kvxl_handler_by_pwwn(pwwn) : nullptr;
    if (h == nullptr) {
        AGT_ERROR("Return error. Could not get KVXL HANDLE ");
        return kNotInCache;
    }
    const uint64_t lp = wwnValue(lpwwn), rp = wwnValue(rpwwn);
    uint8_t itn[KVX_ITNIM_STATS_LEN] = {};
    const kvx_stats_desc_s *desc = nullptr;
    kvx_status st = kvxl_itnim_get_itnstats(h, vfId, lp, rp, &desc, itn);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_itnim_get_itnstats failed for wwn %s/%s. ret = %d %s", lpwwn, rpwwn, st, kvxl_status_text(st));
        return static_cast<int>(st);
    }
    statsToJson(desc, itn, 0, nullptr, out);
    uint8_t io[KVX_ITNIM_IOSTATS_LEN] = {};
    const kvx_stats_desc_s *ioDesc = nullptr;
    st = kvxl_itnim_get_iostats(h, vfId, lp, rp, &ioDesc, io);
    // The nexus counters are already in out, so this failure is logged and the partial result
    // counts as success. The I/O counters and the throughput are then absent from the JSON.
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_itnim_get_iostats failed for wwn %s/%s. ret = %d %s", lpwwn, rpwwn, st, kvxl_status_text(st));
        AGT_DEBUG("hba_getFcpimStatistics END");
        return AGT_SUCCESS;
    }
    statsToJson(ioDesc, io, 0, nullptr, out);
    // Throughput is worked out from the block just read, without asking the port again, so it
    // matches the I/O counters reported beside it.
    appendThroughput(kvxl_itnim_get_iothroughput(ioDesc, io), out);
    AGT_DEBUG("hba_getFcpimStatistics END");
    return AGT_SUCCESS;
}

// vfId comes second here and in hba_resetFcpimStatistics, but last among the inputs of the
// readers.
int hba_resetRportStatistics(const char *pwwn, uint16_t vfId, const char *lpwwn, const char *rpwwn) {
    AGT_DEBUG("hba_resetRportStatistics BEGIN");
    kvxl_s *h = pwwn ? get_kvxl_handler_by_pwwn(pwwn) : nullptr;
    if (h == nullptr) {
        AGT_ERROR("Error: Port not found");
        return PORT_NOT_FOUND;
    }
    AGT_TRACE("Calling kvxl_rport_reset_stats to reset RPort statistics");
    const kvx_status st = kvxl_rport_reset_stats(h, vfId, wwnValue(lpwwn), wwnValue(rpwwn));
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("Error: kvxl_rport_reset_stats returned failure");
        return static_cast<int>(st);
    }
    AGT_TRACE("kvxl_rport_reset_stats returned success");
    return AGT_SUCCESS;
}

// Works on the nexus between the logical and the remote port; the remote port's own statistics
// have their separate reset in hba_resetRportStatistics.
int hba_resetFcpimStatistics(const char *pwwn, uint16_t vfId, const char *lpwwn, const char *rpwwn) {
    AGT_DEBUG("hba_resetFcpimStatistics BEGIN");
    kvxl_s *h = pwwn ? get_kvxl_handler_by_pwwn(pwwn) : nullptr;
    if (h == nullptr) {
        AGT_ERROR("Error: Port not found.");
        return PORT_NOT_FOUND;
    }
    AGT_TRACE("Calling kvxl_itnim_reset_stats");
    const kvx_status st = kvxl_itnim_reset_stats(h, vfId, wwnValue(lpwwn), wwnValue(rpwwn));
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_itnim_reset_stats method returned failure");
        return static_cast<int>(st);
    }
    AGT_TRACE("kvxl_itnim_reset_stats method returned success");
    return AGT_SUCCESS;
}

// Module counters belong to the whole port, so no logical port, remote port or VF is needed to
// select them.
int hba_getDynamicFcpimModStatistics(std::string id, Json::Value &out) {
    kvxl_s *h = fcpimModulePort(id);
    if (h == nullptr) {
        AGT_DEBUG("hba_getDynamicFcpimModStatistics()- returns PORT_NOT_FOUND.");
        return PORT_NOT_FOUND;
    }
    return appendFcpimModuleStats(h, agtModuleLogger, out);
}

// A null id is treated as empty and goes through the WWN lookup. The driver's status is returned
// as it is, success included.
int hba_resetStatisticsForFcpimMod(const char *id) {
    kvxl_s *h = fcpimModulePort(id ? id : "");
    return h ? static_cast<int>(kvxl_fcpim_clr_modstats(h)) : PORT_NOT_FOUND;
}

// Attributes are required, the I/O profile is optional. Profile rows are appended and never
// cleared here, so pass a fresh record: a reused one would keep its old rows in front of the new
// ones.
int hba_getFcpimProperties(const char *pwwn, const char *lpwwn, const char *rpwwn, uint16_t vfId,
                           hbaFcpimInfo_s *info) {
    AGT_TRACE("hba_getFcpimProperties BEGIN");
    if (info == nullptr) {
        printf("invalid pFcpimInfo pointer  \n");
        AGT_ERROR("Return error. invalid hba_getFcpimProperties pFcpimInfo pointer.");
        return kNotInCache;
    }
    kvxl_s *h = pwwn ? get_kvxl_handler_by_pwwn(pwwn) : nullptr;
    if (h == nullptr) {
        AGT_ERROR("Return error. Could not get KVXL HANDLE ");
        return kNotInCache;
    }
    const uint64_t lp = wwnValue(lpwwn), rp = wwnValue(rpwwn);
    kvx_itnim_attr_s attr;
    memset(&attr, 0, sizeof attr);
    kvx_status st = kvxl_itnim_get_attr(h, vfId, lp, rp, &attr);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_itnim_get_attr failed with code %d - %s", st, kvxl_status_text(st));
        return static_cast<int>(st);
    }
    copyField(info->state, kvxl_itnim_state_text(attr.state));
    info->dataRetransmissionSupported = attr.seq_recovery;
    info->taskRetryIdSupported = attr.task_retry_id;
    info->recSupported = attr.rec_support;
    info->confirmedCompletionSupported = attr.conf_comp;

    kvx_itnim_ioprofile_s profile;
    memset(&profile, 0, sizeof profile);
    st = kvxl_itnim_get_ioprofile(h, vfId, lp, rp, &profile);
    // Having no profile is not an error for the caller: it is logged as information and shown as
    // profiling off, with the attributes above still valid.
    if (st != KVX_STATUS_OK) {
        AGT_INFO("kvxl_itnim_get_ioprofile failed with code %d - %s", st, kvxl_status_text(st));
        info->profilingOn = 0;
    } else {
        // A start time other than zero is what marks profiling as on. When it is off,
        // profileStartTime and both row lists are left as they were.
        info->profilingOn = profile.start_time != 0;
        if (info->profilingOn) {
            info->profileStartTime = profile.start_time;
            // The driver's bucket count is not trusted past the arrays.
            const uint32_t buckets = profile.buckets < KVX_IOPROFILE_BUCKETS ? profile.buckets : KVX_IOPROFILE_BUCKETS;
            // Each bucket adds one row to both lists, so equal positions in them mean the same I/O
            // size. Bucket 3, for example, is labelled "2K - 4K" in both.
            for (uint32_t i = 0; i < buckets; ++i) {
                info->ioCompletions.push_back({kBucketLabels[i], uintToString(profile.io_comps[i])});
                info->ioLatencies.push_back({kBucketLabels[i], uintToString(profile.min_latency[i]),
                                             uintToString(profile.max_latency[i]),
                                             uintToString(profile.avg_latency[i])});
            }
        }
    }
    AGT_TRACE("hba_getFcpimProperties END");
    return AGT_SUCCESS;
}
