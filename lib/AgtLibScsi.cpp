// SCSI commands to a LUN behind a remote port, sent through the port's
// pass-through: INQUIRY, REPORT LUNS and READ CAPACITY, each checked for a
// GOOD status; the LUN number the console shows; the device type names.
#include <cstdio>
#include <cstring>

#include "AgtLibCommon.h"
#include "AgtLibLog.h"
#include "AgtLibTarget.h"
#include "kvxl.h"

// Each sender clears the caller's buffers, issues its command and then judges two results in
// order: the library's status, and only if that is OK, the SCSI status of the device. It returns 0
// for success, the library's status, or a fixed code when the device did not answer GOOD. The
// length pointers give the buffer room on entry, so they must be set before each call. Multi-byte
// fields of the capacity answers are big-endian and are decoded byte by byte, whatever the host's
// order.
AGT_MODULE_LOGGER("AgtLibTarget");

namespace {

constexpr uint8_t kScsiOpInquiry = 0x12;
constexpr uint32_t kInquiryMaxAlloc = 255; // the CDB carries one length byte
// These codes only say that the device answered with something other than GOOD; the actual SCSI
// status is in the caller's pScsiStatus.
constexpr int kInquiryNotGood = 1;
constexpr int kReportLunsNotGood = 1;
constexpr int kReadCapacityNotGood = 9;
// A 4-byte last block address followed by a 4-byte block length.
constexpr uint32_t kRc10Len = 8;
// The device answers all ones when its last block address does not fit in 32 bits.
constexpr uint32_t kRc10Overflow = 0xFFFFFFFFu;

// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The bytes 00 00 02 00 give 512.
uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t be64(const uint8_t *p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

// Zeroes as many bytes as *len says, so it must run while *len still holds the room of the buffer,
// before a command changes it. With either pointer null it does nothing.
void clear(void *buf, uint32_t *len) {
    if (buf != nullptr && len != nullptr)
        memset(buf, 0, *len);
}

struct DeviceName {
    int type;
    const char *name;
};
// Keyed by the SCSI peripheral device type. Numbers without an entry, such as 10 or 11, come out
// as "Unknown".
const DeviceName kDeviceNames[] = {
    {0, "Disk"},
    {1, "Tape"},
    {2, "Printer"},
    {3, "Processor"},
    {4, "Write-Once"},
    {5, "CD/DVD"},
    {6, "Scanner"},
    {7, "Optical"},
    {8, "Media Changer"},
    {9, "Communication"},
    {12, "RAID"},
    {13, "Enclosure Services"},
    {14, "Simplified Disk"},
    {15, "Optical Card"},
    {16, "Bridge Controller"},
    {17, "Object Based Storage"},
    {18, "Automation/Drive Interface"},
    {19, "Security manager device"},
    {30, "Well known logical unit"},
};

} // namespace

int hba_SendSCSIInquiry(kvxl_s *handle, uint64_t lpwwn, uint64_t rpwwn, uint16_t vfId, uint64_t lun, uint8_t evpd,
                        uint8_t pageCode, void *data, uint32_t *dataLen, uint8_t *pScsiStatus, uint8_t *sense,
                        uint32_t *senseLen) {
    AGT_DEBUG("hba_SendSCSIInquiry BEGIN");
    clear(data, dataLen);
    clear(sense, senseLen);
    // Room for 512 bytes asks for 255, room for 96 asks for 96, and no length pointer asks for 0.
    // Without the cap, 256 would be cut to 0 in the CDB byte. *dataLen itself is not updated.
    const uint32_t alloc = dataLen ? (*dataLen < kInquiryMaxAlloc ? *dataLen : kInquiryMaxAlloc) : 0;
    uint8_t cdb[KVX_SCSI_CDB_LEN] = {};
    cdb[0] = kScsiOpInquiry;
    cdb[1] = evpd;
    cdb[2] = pageCode;
    cdb[4] = static_cast<uint8_t>(alloc);
    const kvx_status st =
        kvxl_scsi_cmnd(handle, vfId, lpwwn, rpwwn, lun, cdb, 0, data, alloc, pScsiStatus, sense, senseLen);
    // Without a status pointer the value counts as 0, which is GOOD, so only the library's status
    // can then report a failure.
    const unsigned scsi = pScsiStatus ? *pScsiStatus : 0;
    AGT_TRACE("completed  kvxl_scsi_cmnd(SCSI_OP_INQUIRY) status = %d, pScsiStatus = %x", st, scsi);
    int result = 0;
    if (st != KVX_STATUS_OK) {
        printf("inquiry failed. status is %d \n", st);
        AGT_TRACE("Returned error after kvxl_scsi_cmnd-SCSI_OP_INQUIRY");
        result = static_cast<int>(st);
    } else if (scsi != SCSI_STATUS_GOOD) {
        printf("inquiry returned check condn. scsi status is %x \n", scsi);
        AGT_TRACE("Returned error since pScsiStatus is not 0 after kvxl_scsi_cmnd SCSI_OP_INQUIRY");
        result = kInquiryNotGood;
    }
    AGT_DEBUG("hba_SendSCSIInquiry END");
    return result;
}

// Sent to LUN 0 with a zeroed CDB; this function writes no opcode into it. The list and its size
// are passed straight on and, unlike the sense buffer, are not cleared first.
int hba_SendReportLUN(kvxl_s *handle, uint64_t lpwwn, uint64_t rpwwn, uint16_t vfId, uint8_t **lunList,
                      uint32_t *lunInvSize, uint8_t *pScsiStatus, uint8_t *sense, uint32_t *senseLen) {
    AGT_DEBUG("hba_SendReportLUN BEGIN");
    uint8_t cdb[KVX_SCSI_CDB_LEN] = {};
    clear(sense, senseLen);
    const kvx_status st =
        kvxl_scsi_reportluns(handle, vfId, lpwwn, rpwwn, 0, cdb, lunList, lunInvSize, pScsiStatus, sense, senseLen);
    const unsigned scsi = pScsiStatus ? *pScsiStatus : 0;
    AGT_TRACE("completed  kvxl_scsi_reportluns status = %d, pScsiStatus = %x", st, scsi);
    int result = 0;
    if (st != KVX_STATUS_OK) {
        printf("status is %d \n", st);
        AGT_TRACE("Returned error after kvxl_scsi_reportluns SCSI_OP_REPORT_LUNS");
        result = static_cast<int>(st);
    } else if (scsi != SCSI_STATUS_GOOD) {
        printf("scsi status is %x \n", scsi);
        AGT_TRACE("Returned error since pScsiStatus is not 0 after kvxl_scsi_reportluns SCSI_OP_REPORT_LUNS");
        result = kReportLunsNotGood;
    } else {
        AGT_TRACE("Returned success  after kvxl_scsi_cmnd SCSI_OP_REPORT_LUN");
    }
    AGT_DEBUG("hba_SendReportLUN END");
    return result;
}

// Fills result with a readCapacityPage in host byte order. It tries the 10-byte command first and
// uses the 16-byte one only when the first reports overflow.
int hba_SendReadCapacity(kvxl_s *handle, uint64_t lpwwn, uint64_t rpwwn, uint16_t vfId, uint64_t lun, void *result,
                         uint32_t *resultLen, uint8_t *pScsiStatus, uint8_t *sense, uint32_t *senseLen) {
    AGT_DEBUG("hba_SendReadCapacity BEGIN");
    if (result == nullptr || resultLen == nullptr || *resultLen < sizeof(readCapacityPage))
        return INVALID_INPUT_ERROR;
    clear(result, resultLen);
    clear(sense, senseLen);
    // Each command reports its sense length through senseLen: the room is
    // given again before the next one.
    const uint32_t senseRoom = senseLen != nullptr ? *senseLen : 0;
    uint8_t cdb[KVX_SCSI_CDB_LEN] = {};
    // The raw answer gets its own buffer because result is to hold the decoded page, not the
    // device's bytes.
    uint8_t rc10[kRc10Len] = {};
    kvx_status st = kvxl_scsi_readcapacity(handle, vfId, lpwwn, rpwwn, lun, cdb, rc10, pScsiStatus, sense, senseLen);
    unsigned scsi = pScsiStatus ? *pScsiStatus : 0;
    AGT_TRACE("completed  kvxl_scsi_readcapacity(SCSI_OP_READ_CAPACITY) status = %d, pScsiStatus = %x", st, scsi);
    if (st != KVX_STATUS_OK) {
        printf("status is %d \n", st);
        AGT_TRACE("Returned error after kvxl_scsi_cmnd SCSI_OP_READ_CAPACITY");
        return static_cast<int>(st);
    }
    if (scsi != SCSI_STATUS_GOOD) {
        printf("scsi status is %x \n", scsi);
        AGT_TRACE("Returned error since pScsiStatus is not 0 after kvxl_scsi_cmnd SCSI_OP_READ_CAPACITY");
        return kReadCapacityNotGood;
    }
    readCapacityPage *page = static_cast<readCapacityPage *>(result);
    // This is the address of the last block, not a count: 0x00FFFFFF with 512-byte blocks means
    // 0x1000000 blocks, or 8 GiB.
    const uint32_t lba = be32(rc10);
    page->logicalBlockAddress = lba;
    page->block_length = be32(rc10 + 4);
    AGT_TRACE("Returned success  after kvxl_scsi_cmnd SCSI_OP_READ_CAPACITY 0x%x", lba);
    if (lba == kRc10Overflow) {
        // More blocks than READ CAPACITY(10) can count: ask the 16-byte form.
        clear(result, resultLen);
        // Must come before the clear below, which zeroes only as many bytes as *senseLen says.
        if (senseLen != nullptr)
            *senseLen = senseRoom;
        clear(sense, senseLen);
        memset(cdb, 0, sizeof cdb);
        // result now serves as the receive buffer, so raw and page are the same memory. If this
        // command fails, the values of the 10-byte answer are already gone.
        uint8_t *raw = static_cast<uint8_t *>(result);
        st = kvxl_scsi_readcapacity16(handle, vfId, lpwwn, rpwwn, lun, cdb, raw, *resultLen, pScsiStatus, sense,
                                      senseLen);
        scsi = pScsiStatus ? *pScsiStatus : 0;
        AGT_TRACE("completed  kvxl_scsi_readcapacity16(SCSI_OP_READ_CAPACITY16) status = %d, pScsiStatus = %x", st,
                  scsi);
        if (st != KVX_STATUS_OK) {
            printf("status is %d \n", st);
            AGT_TRACE("Returned error after kvxl_scsi_cmnd SCSI_OP_READ_CAPACITY");
            return static_cast<int>(st);
        }
        if (scsi != SCSI_STATUS_GOOD) {
            printf("kvxl_scsi_readcapacity16 is failed with code = 0x%x\n", scsi);
            return kReadCapacityNotGood;
        }
        // Both numbers are decoded before page is written, because storing the address first could
        // overwrite the length bytes still to be read from raw.
        const uint64_t lba16 = be64(raw);
        const uint32_t len16 = be32(raw + 8);
        page->logicalBlockAddress = lba16;
        page->block_length = len16;
    }
    AGT_DEBUG("hba_SendReadCapacity END");
    return 0;
}

// Expects the first two LUN bytes as a little-endian host loads them, with the first byte lowest.
// The top two bits of that byte, the addressing method, are dropped, so results run from 0 to
// 16383. The bytes 41 02 load as 0x0241 and give (1 << 8) | 2 = 258.
int scsiLunToLunId(int lunFirstWord) {
    const uint32_t v = static_cast<uint32_t>(lunFirstWord);
    return static_cast<int>(((v & 0x3F) << 8) | ((v >> 8) & 0xFF));
}

// Writes nothing when out is null or size is 0. With a size of 5, "Printer" becomes "Prin".
void agt_get_device_name(int deviceType, char *out, unsigned size) {
    AGT_DEBUG("agt_get_device_name BEGIN");
    const char *name = "Unknown";
    for (const DeviceName &d : kDeviceNames)
        if (d.type == deviceType)
            name = d.name;
    if (out != nullptr && size > 0) {
        // Always terminated: a name as long as the buffer is cut by one.
        snprintf(out, size, "%s", name);
    }
    AGT_DEBUG("agt_get_device_name END");
}
