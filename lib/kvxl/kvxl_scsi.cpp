// SCSI pass-through to remote LUNs, its three standard commands, and the
// operating system's device names at a SCSI address.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "kvxl_ioctl.h"
#include "kvxl_request.h"
#include "kvxl_scsi.h"
#include "platform/device.h"

// Sends SCSI commands as a single driver buffer: the 320-byte block checked here, the data, then
// an 8-byte trailer, with the reply read back from the same buffer. The READ CAPACITY and REPORT
// LUNS wrappers fill in CDB bytes and hand over to kvxl_scsi_cmnd, which builds, sends, possibly
// repeats and unpacks the request. REPORT LUNS may go through it twice, the second time with a
// larger list. The device-name lookup at the end is separate: it walks the operating system's
// device names and asks each candidate for its SCSI address. Nothing is kept between calls.
static_assert(sizeof(kvx_scsi_cmnd_s) == 320, "SCSI request data starts at payload 320");
static_assert(offsetof(kvx_scsi_cmnd_s, cdb) == 32, "");
static_assert(offsetof(kvx_scsi_cmnd_s, control) == 48, "");
static_assert(offsetof(kvx_scsi_cmnd_s, data_len) == 52, "");
static_assert(offsetof(kvx_scsi_cmnd_s, scsi_status) == 59, "");
static_assert(offsetof(kvx_scsi_cmnd_s, sense_len) == 60, "");
static_assert(offsetof(kvx_scsi_cmnd_s, sense) == 64, "");

namespace {

// 320 + 8: the fixed block and the trailer. The data length is left out, so this word stays the
// same for every command.
constexpr uint32_t kScsiR = 328;            // request size word: the fixed part
constexpr uint32_t kScsiData = sizeof(kvx_scsi_cmnd_s);
constexpr uint32_t kScsiTrailer = 8;        // reserved bytes behind the data
// Compared with sense bytes 12 and 13, where fixed-format sense data holds the additional sense
// code and its qualifier.
constexpr uint8_t kAscLunsChanged = 0x3F, kAscqLunsChanged = 0x0E;

// Big-endian, byte by byte, so the CDB position needs no alignment: 816 becomes 00 00 03 30.
void putBe32(uint8_t *at, uint32_t v) {
    at[0] = (uint8_t)(v >> 24);
    at[1] = (uint8_t)(v >> 16);
    at[2] = (uint8_t)(v >> 8);
    at[3] = (uint8_t)v;
}

// Each byte is widened before its shift; a promoted int shifted by 24 could run into the sign bit.
uint32_t getBe32(const uint8_t *at) {
    return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3];
}

// The request from scratch: the fixed part (the instance is placed at the
// send), the data, and the zeroed trailer.
void fill(uint8_t *payload, uint16_t vf, uint64_t lpwwn, uint64_t rpwwn, uint64_t lun,
          const uint8_t *cdb, uint32_t control, const void *data, uint32_t dataLen, uint32_t senseLen) {
    // With 8 bytes of data this is 320 + 8 + 8 = 336. The caller has already checked that the sum
    // fits 32 bits.
    const uint32_t plen = kScsiData + dataLen + kScsiTrailer;
    // On a repeat the buffer still holds the previous reply, so status, sense and data must be
    // cleared as well.
    memset(payload, 0, plen);
    kvx_scsi_cmnd_s req;
    memset(&req, 0, sizeof req);
    req.vf_id = vf;
    req.lpwwn = lpwwn;
    req.rpwwn = rpwwn;
    // Copied as raw bytes without a swap, because the value already holds the LUN in wire order.
    memcpy(req.lun, &lun, sizeof req.lun);
    // A non-null cdb must have all 16 bytes readable, however short the command is. A null one
    // leaves zeros.
    if (cdb != nullptr)
        memcpy(req.cdb, cdb, sizeof req.cdb);
    req.control = control;
    req.data_len = dataLen;
    req.sense_len = senseLen;
    memcpy(payload, &req, sizeof req);
    // A length without a data pointer sends that many zero bytes.
    if (data != nullptr && dataLen > 0)
        memcpy(payload + kScsiData, data, dataLen);
}

} // namespace

extern "C" {

kvx_status kvxl_scsi_cmnd(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint64_t lun,
                          const uint8_t *cdb, uint32_t control, void *data, uint32_t data_len, uint8_t *scsi_status,
                          uint8_t *sense, uint32_t *sense_len) {
    // Summed in 64 bits because data_len close to 4 GiB would wrap a 32-bit length and give a
    // buffer far too small.
    const uint64_t total = (uint64_t)KVX_IOCTL_HDR_LEN + kScsiData + data_len + kScsiTrailer;
    if (total > UINT32_MAX)
        return KVX_STATUS_ENOMEM;
    kvxl::Request rq(h, kvxl::Cmd{KVX_CMD_SCSI_CMND, kScsiData + data_len + kScsiTrailer, 0, kScsiR});
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    // Zero when sense_len is null, in which case no sense bytes are copied even if a sense buffer
    // was passed.
    const uint32_t senseRoom = std::min(sense_len != nullptr ? *sense_len : 0u, KVX_SCSI_SENSE_LEN);
    kvx_scsi_cmnd_s *rsp = nullptr;
    // At most two sends; the second reply is taken as it is. The caller's data is not written
    // until after the loop, so the repeat carries the same data as the first send.
    for (int attempt = 0; attempt < 2; ++attempt) {
        fill(rq.payload(), vf_id, lpwwn, rpwwn, lun, cdb, control, data, data_len, senseRoom);
        kvx_status st = rq.send();
        // A failed send returns before any output argument is touched.
        if (st != KVX_STATUS_OK)
            return st;
        rsp = (kvx_scsi_cmnd_s *)rq.payload();
        // The target tells us once that its LUN inventory changed; the
        // command itself was not run, so it goes out once more.
        const bool lunsChanged = rsp->scsi_status == SCSI_STATUS_CHECK_CONDITION &&
                                 rsp->sense[12] == kAscLunsChanged && rsp->sense[13] == kAscqLunsChanged;
        if (!lunsChanged)
            break;
    }
    // Copies the caller's full room, not the returned length.
    if (sense != nullptr && senseRoom > 0)
        memcpy(sense, rsp->sense, senseRoom);
    if (data != nullptr)
        rq.copyOut(kScsiData, data, data_len);
    // This may exceed what was copied: with room for 64 and a reply of 96, 64 bytes are copied and
    // 96 is reported. A caller reusing the variable must set it again.
    if (sense_len != nullptr)
        *sense_len = std::min(rsp->sense_len, KVX_SCSI_SENSE_LEN);
    if (scsi_status != nullptr)
        *scsi_status = rsp->scsi_status;
    return rq.status();
}

kvx_status kvxl_scsi_readcapacity(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint64_t lun,
                                  uint8_t *cdb, void *data, uint8_t *scsi_status, uint8_t *sense,
                                  uint32_t *sense_len) {
    // Just the opcode is set; the other CDB bytes go out as the caller prepared them.
    cdb[0] = SCSI_OP_READ_CAPACITY;
    return kvxl_scsi_cmnd(h, vf_id, lpwwn, rpwwn, lun, cdb, 0, data, 8, scsi_status, sense, sense_len);
}

kvx_status kvxl_scsi_readcapacity16(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint64_t lun,
                                    uint8_t *cdb, void *data, uint32_t data_len, uint8_t *scsi_status,
                                    uint8_t *sense, uint32_t *sense_len) {
    cdb[0] = SCSI_OP_READ_CAPACITY16;
    // Opcode 0x9E is shared by several commands; the service action in byte 1 selects READ
    // CAPACITY(16).
    cdb[1] = SCSI_SA_READ_CAPACITY16;
    putBe32(cdb + 10, data_len);
    return kvxl_scsi_cmnd(h, vf_id, lpwwn, rpwwn, lun, cdb, 0, data, data_len, scsi_status, sense, sense_len);
}

static_assert(sizeof(kvx_reportluns_hdr_s) == 8, "the REPORT LUNS head is 8 bytes");

kvx_status kvxl_scsi_reportluns(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, uint64_t lun,
                                uint8_t *cdb, uint8_t **list, uint32_t *list_size, uint8_t *scsi_status,
                                uint8_t *sense, uint32_t *sense_len) {
    cdb[0] = SCSI_OP_REPORT_LUNS;
    // Bytes 6 to 9 are the allocation length and must match the buffer allocated below.
    putBe32(cdb + 6, KVX_REPORTLUNS_FIRST_LEN);
    *list = (uint8_t *)calloc(1, KVX_REPORTLUNS_FIRST_LEN);
    if (*list == nullptr)
        return KVX_STATUS_ENOMEM;
    *list_size = KVX_REPORTLUNS_FIRST_LEN;
    // Saved because the first command replaces *sense_len with the returned length.
    const uint32_t senseRoom = sense_len != nullptr ? *sense_len : 0;
    kvx_status st = kvxl_scsi_cmnd(h, vf_id, lpwwn, rpwwn, lun, cdb, 0, *list, KVX_REPORTLUNS_FIRST_LEN, scsi_status,
                                   sense, sense_len);
    if (st != KVX_STATUS_OK)
        return st;
    // The target's length word is its own: in 64 bits it cannot wrap, and a
    // list is never asked for in more than 1 MiB.
    const kvx_reportluns_hdr_s *head = reinterpret_cast<const kvx_reportluns_hdr_s *>(*list);
    const uint32_t lun_list_length = getBe32(head->lun_list_length);
    // Rounded down to whole 8-byte entries, plus the head: 808 gives 816 and fits, 1600 gives 1608
    // and needs the second request.
    uint64_t need = (uint64_t)(lun_list_length & ~7u) + sizeof *head;
    if (need <= KVX_REPORTLUNS_FIRST_LEN)
        return KVX_STATUS_OK;
    // A capped list is cut short, so readers must bound their walk by *list_size and not by the
    // length in the head.
    need = std::min<uint64_t>(need, KVX_REPORTLUNS_MAX_LEN);
    free(*list);
    *list = (uint8_t *)calloc(1, (size_t)need);
    if (*list == nullptr)
        return KVX_STATUS_ENOMEM;
    putBe32(cdb + 6, (uint32_t)need);
    *list_size = (uint32_t)need;
    if (sense_len != nullptr)
        *sense_len = senseRoom;
    return kvxl_scsi_cmnd(h, vf_id, lpwwn, rpwwn, lun, cdb, 0, *list, (uint32_t)need, scsi_status, sense, sense_len);
}

int kvxl_get_osname(uint32_t port, uint32_t path_id, uint32_t target_id, uint32_t lun, char (*names)[KVX_OSNAME_LEN],
                    uint32_t *count) {
    if (count == nullptr)
        return 0;
    // Null names means zero slots, so the count comes out as 0.
    const uint32_t slots = names != nullptr ? *count : 0;
    *count = 0;

    std::vector<char> list;
    // Doubles until the list fits. The size check below stops the loop after 2^31, before the next
    // doubling would wrap to 0.
    for (uint32_t size = 8192;; size *= 2) {
        try {
            list.assign(size, '\0');
        } catch (const std::bad_alloc &) {
            return 0;
        }
        if (plat_dev_query_dos_devices(list.data(), size) != 0)
            break;
        if (plat_get_last_error() != PLAT_ERROR_INSUFFICIENT_BUFFER || size > (1u << 30))
            return 0;
    }

    // The list is a run of NUL-terminated names closed by an empty one.
    for (const char *name = list.data(); *name != '\0' && *count < slots; name += strlen(name) + 1) {
        bool candidate = false;
        // Drive letters count just when they map to a CD-ROM device; the 13 compared characters
        // leave out the device number.
        if (strlen(name) == 2 && name[0] >= 'C' && name[0] <= 'Z' && name[1] == ':') {
            char target[512] = {0};
            candidate = plat_dev_query_dos_device(name, target, sizeof target) != 0 &&
                        strncmp(target, "\\Device\\CdRom", 13) == 0;
        } else {
            candidate = strncasecmp(name, "PhysicalDrive", 13) == 0 || strncasecmp(name, "TAPE", 4) == 0 ||
                        strncasecmp(name, "Scanner", 7) == 0 || strncasecmp(name, "Changer", 7) == 0;
        }
        if (!candidate)
            continue;
        char path[32];
        // Prefix and NUL leave 27 characters for the name. Longer ones are skipped, since a cut
        // path could open a different device.
        const int n = snprintf(path, sizeof path, "\\\\.\\%s", name);
        if (n < 0 || (size_t)n >= sizeof path)
            continue;
        plat_handle dev = plat_dev_open(path, 0, PLAT_FILE_SHARE_READ | PLAT_FILE_SHARE_WRITE);
        if (dev == PLAT_INVALID_HANDLE)
            continue;
        // SCSI_ADDRESS: Length, then PortNumber, PathId, TargetId and Lun.
        uint8_t addr[8] = {0};
        uint32_t returned = 0;
        const int ok = plat_dev_ioctl(dev, PLAT_IOCTL_SCSI_GET_ADDRESS, nullptr, 0, addr, sizeof addr, &returned);
        // Closed before the result is looked at, so no path leaks the handle.
        plat_dev_close(dev);
        if (!ok)
            continue;
        if (addr[4] != port || addr[5] != path_id || addr[6] != target_id || addr[7] != lun)
            continue;
        snprintf(names[*count], KVX_OSNAME_LEN, "%s", name);
        ++*count;
    }
    return 0;
}

} // extern "C"
