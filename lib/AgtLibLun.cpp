// LUN information: one LUN's identity and capacity, a remote port with all
// its LUNs and their OS device names, and the lighter LUN list.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AgtLibLog.h"
#include "AgtLibPortUtil.h"
#include "AgtLibTarget.h"
#include "kvxl.h"

// Sends SCSI commands to a remote port through the hba_Send* calls and turns the replies into LUN
// records. Both list functions resolve the port handle, fetch the REPORT LUNS buffer through
// reportLuns, copy each entry into a record and let hba_getLunInfo complete it. The full query
// first collects the remote port's attributes and adds OS device names, which need the bus and
// target numbers found on the way. A LUN whose commands fail still gets a record.
AGT_MODULE_LOGGER("AgtLibTarget");

using namespace agtport;

namespace {

constexpr uint32_t kInquiryLen = 36;
constexpr uint32_t kSenseLen = 18;
constexpr uint8_t kPageUnitSerial = 0x80;
// The reply buffer less the 4-byte page header: 36 - 4 = 32, the most serial bytes a reply can
// carry.
constexpr size_t kSerialMax = 32;
constexpr uint32_t kOsNameSlots = 512;
constexpr int kOsNamesShown = 10;
constexpr uint8_t kDeviceTypeDisk = 0;
constexpr uint32_t kScsiFunctionTarget = 2;

const char *rportStateText(uint32_t state) {
    static const char *const kTexts[] = {"UNINITIALIZED", "OFFLINE", "PLOGI", "ONLINE"};
    return state < 4 ? kTexts[state] : "";
}

const char *qosPriorityText(uint8_t priority) {
    switch (priority) {
    case 1:
        return "High";
    case 2:
        return "Medium";
    case 3:
        return "Low";
    default:
        return "Unknown";
    }
}

// Number of LUN entries a REPORT LUNS list holds, never past its buffer.
uint32_t lunCount(const uint8_t *list, uint32_t size) {
    if (list == nullptr || size < 8)
        return 0;
    // Bytes 0..3 hold the length of the entries in bytes, big-endian, without the 8-byte header,
    // so 00 00 00 18 announces 24 / 8 = 3 LUNs.
    const uint32_t announced =
        ((uint32_t{list[0]} << 24) | (uint32_t{list[1]} << 16) | (uint32_t{list[2]} << 8) | list[3]) / 8;
    // Entries the buffer can hold behind the header: a size of 24 gives (24 - 8) / 8 = 2, and 2
    // wins over an announced 3.
    const uint32_t room = (size - 8) / 8;
    return announced < room ? announced : room;
}

// Keeps the eight bytes in wire order in memory; the result is passed to the hba_Send* calls and
// is not a printable LUN number.
uint64_t lunValue(const uint8_t *lun) {
    uint64_t v = 0;
    memcpy(&v, lun, sizeof v);
    return v;
}

int lunIdOf(const uint8_t *lun) {
    int32_t first = 0;
    memcpy(&first, lun, sizeof first);
    return scsiLunToLunId(first);
}

struct FreeDeleter {
    void operator()(uint8_t *p) const { free(p); }
};
using LunList = std::unique_ptr<uint8_t, FreeDeleter>;

// REPORT LUNS to the remote port: the list (freed on every path) and the
// number of its entries; a failure is printed and its status returned.
int reportLuns(kvxl_s *h, uint64_t lp, uint64_t rp, uint16_t vfId, LunList &list, uint32_t &count) {
    uint8_t *rawList = nullptr;
    uint32_t listSize = 0;
    uint8_t scsi = 0;
    uint8_t sense[kSenseLen];
    uint32_t senseLen = kSenseLen;
    const int rst = hba_SendReportLUN(h, lp, rp, vfId, &rawList, &listSize, &scsi, sense, &senseLen);
    // Ownership is taken before the status is tested, so a buffer handed back with a failed
    // command is freed too.
    list.reset(rawList);
    if (rst != 0) {
        printf("\n REPORT LUNS FAILED.  ERROR: %x \n", rst);
        return rst;
    }
    count = lunCount(list.get(), listSize);
    return 0;
}

// "\\.\name" paths joined by ","; after the tenth, " ... " and no more.
void osDeviceNames(uint32_t scsiPort, uint32_t bus, uint32_t target, const uint8_t *lun,
                   char (*slots)[KVX_OSNAME_LEN], char (&out)[512]) {
    // The caller reuses one buffer for all LUNs; clearing it keeps the previous LUN's names out.
    memset(slots, 0, kOsNameSlots * KVX_OSNAME_LEN);
    uint32_t count = kOsNameSlots;
    kvxl_get_osname(scsiPort, bus, target, static_cast<uint32_t>(lunIdOf(lun)), slots, &count);
    std::string text;
    for (uint32_t i = 0; i < count && i < kOsNameSlots; ++i) {
        // strnlen bounds the read when a name fills its slot with no terminator.
        std::string path = "\\\\.\\" + std::string(slots[i], strnlen(slots[i], KVX_OSNAME_LEN));
        if (path.size() > KVX_OSNAME_LEN - 1)
            path.resize(KVX_OSNAME_LEN - 1);
        text += path;
        if (i + 1 < count)
            text += ",";
        if (static_cast<int>(i) + 1 == kOsNamesShown) {
            text += " ... ";
            AGT_TRACE("More than 8 OS Device Names avilable");
            break;
        }
    }
    copyField(out, text);
}

} // namespace

// Completes a record whose lun bytes the caller has already set, with up to three commands:
// standard inquiry, unit serial page, read capacity. Each failure adds a text to errors and leaves
// its fields as they were, and the result is still 0; 1 means only a null pLun.
int hba_getLunInfo(kvxl_s *handle, uint64_t lpwwn, uint64_t rpwwn, uint16_t vfId, std::vector<std::string> &errors,
                   _hbaLunInfo *pLun) {
    AGT_DEBUG("hba_getLunInfo BEGIN");
    if (pLun == nullptr) {
        AGT_ERROR("Error: pLun parameter is invalid");
        return 1;
    }
    const std::string rportText = wwnValueToString(rpwwn);
    const int lunId = pLun->lun[1];
    const uint64_t lun = lunValue(pLun->lun);

    uint8_t data[kInquiryLen];
    uint32_t dataLen = kInquiryLen;
    uint8_t scsi = 0;
    uint8_t sense[kSenseLen];
    uint32_t senseLen = kSenseLen;
    // Stays false when the inquiry fails, so capacity is read only from a LUN known to be a disk.
    bool disk = false;
    int st = hba_SendSCSIInquiry(handle, lpwwn, rpwwn, vfId, lun, 0, 0, data, &dataLen, &scsi, sense, &senseLen);
    if (st != 0) {
        printf("Standary Inquiry failed\n");
        errors.push_back(agt::format(
            "Scsi inquiry for Vendor id, Product id and Revision level failed for RPort %s, Lun Id %d.",
            rportText.c_str(), lunId));
    } else {
        // The fields sit at fixed places and carry no terminator, hence the explicit lengths; the
        // revision ends at 32 + 4 = 36, the end of data.
        copyField(pLun->vendor, reinterpret_cast<const char *>(data + 8), 8);
        copyField(pLun->productId, reinterpret_cast<const char *>(data + 16), 16);
        copyField(pLun->productRevision, reinterpret_cast<const char *>(data + 32), 4);
        disk = (data[0] & 0x1F) == kDeviceTypeDisk;
    }

    // Both lengths are passed by address and may have been changed by the first inquiry, so they
    // are set again before reuse.
    dataLen = kInquiryLen;
    senseLen = kSenseLen;
    st = hba_SendSCSIInquiry(handle, lpwwn, rpwwn, vfId, lun, 1, kPageUnitSerial, data, &dataLen, &scsi, sense,
                             &senseLen);
    if (st != 0) {
        printf("inquiry for unit serial page failed \n");
        errors.push_back(agt::format("Scsi inquiry for Product serial no. failed for RPort %s, Lun Id %d.",
                                     rportText.c_str(), lunId));
    } else {
        // Byte 3 is the page's own length. A length of 40 is cut to 32, which keeps the copy from
        // data + 4 inside the 36 bytes.
        const size_t n = data[3] < kSerialMax ? data[3] : kSerialMax;
        copyField(pLun->productSerialNumber, reinterpret_cast<const char *>(data + 4), n);
    }

    if (disk) {
        readCapacityPage cap;
        uint32_t capLen = sizeof cap;
        senseLen = kSenseLen;
        st = hba_SendReadCapacity(handle, lpwwn, rpwwn, vfId, lun, &cap, &capLen, &scsi, sense, &senseLen);
        if (st == 0) {
            pLun->blockSize = cap.block_length;
            // The command reports the address of the last block, so one is added to get the number
            // of blocks; the shift turns bytes into MiB. A last address of 2097151 with 512-byte
            // blocks gives 2097152 * 512 >> 20 = 1024.
            pLun->capacity = ((cap.logicalBlockAddress + 1) * cap.block_length) >> 20;
        } else {
            errors.push_back(
                agt::format("Read capacity failed for RPort %s, Lun Id %d.", rportText.c_str(), lunId));
        }
    } else {
        AGT_TRACE("Read capacity is not attempted for RPort %s, Lun Id %d as this lun is not a disk.",
                  rportText.c_str(), lunId);
    }
    AGT_DEBUG("hba_getLunInfo END");
    return 0;
}

// Returns 1 for a null record or an unknown port, the kvx_status when the attributes cannot be
// read, otherwise 0. Past the attributes, failures are reported through errors alone so that the
// caller keeps the remote port's data; a result of 0 with empty luns is therefore possible.
int hba_getRportAttrWithLuns(const char *pwwn, const char *lpwwn, const char *rpwwn, uint16_t vfId,
                             _hbaTargetInfo *rPortAttr, std::vector<_hbaLunInfo> &luns,
                             std::vector<std::string> &errors) {
    AGT_TRACE("Inside hba_getRportAttrWithLuns : PWWN: %s LPORTWWN: %s RPORTWWN: %s VF: %d", pwwn ? pwwn : "",
              lpwwn ? lpwwn : "", rpwwn ? rpwwn : "", vfId);
    if (rPortAttr == nullptr) {
        printf("Invalid Argument. Pointer NULL \n");
        return 1;
    }
    luns.clear();
    errors.clear();
    *rPortAttr = _hbaTargetInfo{};
    kvxl_s *h = pwwn ? get_kvxl_handler_by_pwwn(pwwn) : nullptr;
    if (h == nullptr) {
        printf("Could not get KVXL HANDLE \n");
        return 1;
    }
    const uint64_t lp = wwnValue(lpwwn), rp = wwnValue(rpwwn);
    const std::string rportText = rpwwn ? rpwwn : "";

    kvx_rport_attr_s attr;
    memset(&attr, 0, sizeof attr);
    const kvx_status ast = kvxl_rport_get_attr(h, vfId, lp, rp, &attr);
    if (ast != KVX_STATUS_OK) {
        printf("Unable to get remote port attributes\n");
        return static_cast<int>(ast);
    }
    if (attr.sym_name[0] == '\0' && attr.state == KVX_RPORT_STATE_ONLINE)
        kvxl_get_rport_symname(h, vfId, attr.pid, lp, rp, attr.sym_name);
    attr.sym_name[sizeof attr.sym_name - 1] = '\0';

    hba_copyPortAttrib(&attr, &rPortAttr->portAttributes);
    copyField(rPortAttr->state, rportStateText(attr.state));
    copyField(rPortAttr->qosPriority, qosPriorityText(attr.qos_priority));
    rPortAttr->qosFlowId = attr.qos_flow_id;
    rPortAttr->currentSpeed = attr.curr_speed;
    copyField(rPortAttr->rateLimitEnforced, attr.trl_enforced ? "Yes" : "No");

    // Only a target is asked for LUNs; for other ports isTarget keeps its reset value and luns
    // stays empty.
    if (attr.scsi_function != kScsiFunctionTarget) {
        AGT_TRACE("Rport = %s  is a remote initiator.", rportText.c_str());
        return 0;
    }
    rPortAttr->isTarget = 1;
    if (hba_getTargetAttributes(h, nullptr, lp, rp, vfId, rPortAttr) != 0) {
        errors.push_back(agt::format(
            "Failed to fetch the target attributes for Rport = %s. Lun details cannot be queried.", rportText.c_str()));
        return 0;
    }

    LunList list;
    uint32_t count = 0;
    if (reportLuns(h, lp, rp, vfId, list, count) != 0) {
        errors.push_back(agt::format(
            "Failed while Report LUN query for Rport = %s. Lun details cannot be queried.", rportText.c_str()));
        AGT_TRACE("REPORT LUNS FAILED. Returned KVX_STATUS_OK for GUI to retain rport info.");
        return 0;
    }
    const uint32_t scsiPort = kvxl_handle_get_scsi_port(h);
    // Read after hba_getTargetAttributes, the one call above that receives the whole record;
    // earlier they would hold the reset values.
    const uint32_t bus = rPortAttr->busNumber, target = rPortAttr->targetId;
    luns.clear();

    std::unique_ptr<char[][KVX_OSNAME_LEN]> slots;
    if (count > 0) {
        // One buffer serves every LUN. When it cannot be had, the LUNs are still listed, without
        // OS names.
        slots.reset(new (std::nothrow) char[kOsNameSlots][KVX_OSNAME_LEN]);
        if (!slots)
            AGT_ERROR("Unable to allocate memory for *buf[512].");
    }
    for (uint32_t i = 0; i < count; ++i) {
        _hbaLunInfo info;
        // Entry i starts behind the 8-byte header: i = 2 is at 8 + 16 = 24. lunCount has already
        // bounded count by the size of the buffer.
        memcpy(info.lun, list.get() + 8 + 8 * i, sizeof info.lun);
        if (hba_getLunInfo(h, lp, rp, vfId, errors, &info) != 0)
            continue;
        if (slots)
            osDeviceNames(scsiPort, bus, target, info.lun, slots.get(), info.osDeviceName);
        luns.push_back(info);
    }
    AGT_TRACE("hba_getRportAttrWithLuns returns success");
    return 0;
}

// Lists the LUNs without port attributes or OS names. A failed REPORT LUNS returns its status and
// leaves luns as the caller passed it, since the clear comes after.
int hba_getLunAttributes(const char *pwwn, const char *lpwwn, const char *rpwwn, uint16_t vfId,
                         std::vector<_hbaLunInfo> &luns) {
    AGT_DEBUG("hba_getLunAttributes BEGIN");
    kvxl_s *h = pwwn ? get_kvxl_handler_by_pwwn(pwwn) : nullptr;
    if (h == nullptr) {
        printf("Could not get KVXL HANDLE \n");
        AGT_ERROR("Error: Could not get KVXL HANDLE");
        return 1;
    }
    const uint64_t lp = wwnValue(lpwwn), rp = wwnValue(rpwwn);
    LunList list;
    uint32_t count = 0;
    if (const int rst = reportLuns(h, lp, rp, vfId, list, count))
        return rst;
    AGT_INFO("Rport WWN: %s Number Luns: %d", rpwwn ? rpwwn : "", count);
    luns.clear();
    // hba_getLunInfo needs a list for its failure texts; this function has no parameter to pass
    // them on.
    std::vector<std::string> discarded;
    for (uint32_t i = 0; i < count; ++i) {
        _hbaLunInfo info;
        memcpy(info.lun, list.get() + 8 + 8 * i, sizeof info.lun);
        hba_getLunInfo(h, lp, rp, vfId, discarded, &info);
        luns.push_back(info);
    }
    AGT_TRACE("hba_getLunAttributes returns success");
    return 0;
}
