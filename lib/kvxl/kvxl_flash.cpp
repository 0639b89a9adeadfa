// Flash commands and the image update.
#include "kvxl_flash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kvxl_handle.h"
#include "kvxl_ioctl.h"
#include "kvxl_request.h"
#include "platform/device.h"
#include "platform/time.h"

extern "C" {

const char kvxl_oem_vpd_model[] = "Corvane OEM Dual Port 10Gb Converged Mezzanine Adapter";

// PCI VPD: identifier string, then the VPD-R resource (V0, SN, PN, V2, V7,
// V1, RV) and the end tag. Offsets the update relies on: 131 VPD-R tag, 134
// V0, 201 serial number, 244 firmware version, 258 "DCM", 369 checksum.
const uint8_t kvxl_oem_vpd_template[512] =
    "\x82\x80\x00"
    "Corvane OEM Dual Port 10Gb Converged Mezzanine Adapter          "
    "                                                                "
    "\x90\xec\x00"
    "V0\x3d"
    "Corvane converged mezzanine adapter, 2 ports, 10GbE and FCoE "
    "SN\x10"
    "000000000000    "
    "PN\x12"
    "CV-1007M-OEM-A0001"
    "V2\x0e"
    "FFV00.00.00.00"
    "V7\x2b"
    "DCMCV1007M0A00000000000000000000000000000D1"
    "V1\x3e"
    "Corvane adapter identity data for OEM firmware update tools   "
    "RV\x01\x00"
    "\x78";

} // extern "C"

using namespace kvxl;

namespace {

constexpr size_t kVpdLen = 512;
constexpr size_t kVpdSerial = 201, kVpdSerialLen = 12;
constexpr size_t kVpdV0 = 134, kVpdRLenLow = 132;
constexpr uint8_t kVpdRLen = 236;
constexpr size_t kVpdFwVersion = 244, kVpdFwVersionLen = 11;
constexpr size_t kVpdDcmLen = 40;
constexpr size_t kVpdTemplateDcm = 261; // the 40 characters behind the template's V7 "DCM"
constexpr size_t kVpdChecksum = 369;
constexpr uint8_t kVpdCurrentMarker = 3; // attribute byte 696: the adapter's own VPD is valid

const char *const kPartNames[] = {"null", "optrom", "fw", "cfg", "drv", "boot", "asic", "mfg", "optrom2",
                                  "vpd", "pbc", "bootovl", "log", "pxecfg", "pxeovl", "portcfg", "asicbk"};

// The ROM version text belongs to one adapter update; parallel updates run
// on threads of their own.
thread_local char romVersion[13] = "000000000000";
thread_local bool romVersionCaptured = false;

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
void setLe16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool patchedCardType(uint16_t t) { return t == 20 || t == 23 || t == 33 || t == 34; }

uint8_t twosComplementOfSum(const uint8_t *p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += p[i];
    return uint8_t(0x100 - (sum & 0xFF));
}

void reverseWords(uint8_t *p, uint32_t len) {
    for (uint32_t i = 0; i + 4 <= len; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

constexpr Cmd kFlashGetAttr{KVX_CMD_FLASH_GET_ATTR, KVX_FLASH_ATTR_PLEN, KVX_FLASH_ATTR_PLEN, KVX_FLASH_ATTR_PLEN};
constexpr Cmd kFlashUpdateEnd{KVX_CMD_FLASH_UPDATE_END, KVX_FLASH_END_PLEN, KVX_FLASH_END_PLEN, KVX_FLASH_END_PLEN};
static_assert(holdsRecord(kFlashGetAttr, kData, sizeof(kvx_flash_attr_s)), "kFlashGetAttr holds its record");

// One partition chunk: the fields, then the chunk itself at 20. P and E
// grow with the chunk; R is the fixed part. The chunk goes out from `in`
// (when given) and comes back into `out` when the driver succeeded.
kvx_status sendPart(kvxl_s *h, kvx_ioctl_cmd code, uint32_t type, uint8_t instance, uint32_t offset, uint32_t len,
                    const uint8_t *in, uint8_t *out) {
    const uint32_t plen = len + KVX_FLASH_PART_OVERHEAD;
    Request rq(h, Cmd{code, plen, plen, KVX_FLASH_PART_OVERHEAD});
    rq.put8(6, instance);
    rq.put32(8, type);
    rq.put32(12, len);
    rq.put32(16, offset);
    if (in != nullptr)
        rq.putBytes(KVX_FLASH_PART_HDR, in, len);
    return out != nullptr ? rq.copyOnSuccess(KVX_FLASH_PART_HDR, out, len) : rq.run();
}

// ---- the update's shared state -------------------------------------------

// One image update at a time: the package tables are process-wide. Held by
// an update from loading the package until the last of its threads ends,
// which may be after the caller saw a time-out, so it is a flag that any
// thread may clear rather than a mutex owned by the caller.
struct UpdateGate {
    std::mutex m;
    std::condition_variable cv;
    bool busy = false;
    void enter() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return !busy; });
        busy = true;
    }
    void leave() {
        {
            std::lock_guard<std::mutex> l(m);
            busy = false;
        }
        cv.notify_all();
    }
};
// Never destroyed: update threads that outlast a time-out may still open
// the gate while the process ends and runs its static destructors.
UpdateGate &gate() {
    static UpdateGate *g = new UpdateGate;
    return *g;
}

// The tables of one update and the state its threads share. Threads keep it
// alive, so the tables stay valid for a thread that outlasts a time-out; the
// last owner frees them and opens the gate.
struct UpdateSession {
    bool ownsPackage = false;
    int members = 0;
    int records = 0;
    std::mutex m;
    std::condition_variable done;
    int running = 0;
    uint32_t results[KVXL_MAX_ADAPTERS] = {};
    ~UpdateSession() {
        if (ownsPackage) {
            kvxl_fw_free_boot_records(records);
            kvxl_fw_free_tar_members(members);
            gate().leave();
        }
    }
};

struct ThreadArg {
    uint32_t adapter_num;
    int member_count;
    int rec_count;
    uint32_t *results; // the session's
};

const kvxl_fw_member_s *findMember(const char *name, int count) {
    if (!name[0] || !kvxl_fw_member_tbl)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        const kvxl_fw_member_s &m = kvxl_fw_member_tbl[i];
        if (m.loaded && strncmp(m.name, name, KVXL_FW_NAME_LEN) == 0)
            return &m;
    }
    return nullptr;
}

// A member's data, optionally patched as an option ROM, word-reversed and
// written to a partition.
enum class Prep { None, Swap, OptRomFirst, OptRomOther };
kvx_status writeImage(kvxl_s *h, const kvxl_fw_member_s &m, uint32_t type, uint8_t instance, Prep prep,
                      uint16_t card_type) {
    if (prep == Prep::None)
        return kvxl_flash_update_part(h, type, instance, m.data, 0, m.data_len);
    std::vector<uint8_t> copy(m.data, m.data + m.data_len);
    if (prep == Prep::OptRomFirst || prep == Prep::OptRomOther) {
        kvx_status st = kvxl_fw_patch_optrom(copy.data(), m.data_len, card_type, prep == Prep::OptRomFirst);
        if (st != KVX_STATUS_OK)
            return st;
    }
    reverseWords(copy.data(), m.data_len);
    return kvxl_flash_update_part(h, type, instance, copy.data(), 0, m.data_len);
}

} // namespace

extern "C" {

const char *kvxl_flash_part_name(uint32_t type) {
    return type < sizeof kPartNames / sizeof kPartNames[0] ? kPartNames[type] : "unknown";
}

const char *kvxl_fw_rom_version(void) { return romVersion; }

void kvxl_fw_rom_version_reset(void) {
    memcpy(romVersion, "000000000000", sizeof romVersion);
    romVersionCaptured = false;
}

uint32_t kvxl_flash_chunk_size(kvxl_s *h) {
    kvx_io_scsi_capabilities_s caps;
    memset(&caps, 0, sizeof caps);
    caps.Length = sizeof caps;
    if (kvxl_ioctl_raw(h, PLAT_IOCTL_SCSI_GET_CAPABILITIES, &caps, sizeof caps) != KVX_STATUS_OK)
        return KVX_FLASH_DEFAULT_CHUNK;
    const uint32_t page = uint32_t(sysconf(_SC_PAGESIZE));
    uint32_t byPages = (caps.MaximumPhysicalPages - 1) * page; // wraps as the driver's arithmetic does
    uint32_t chunk = caps.MaximumTransferLength < byPages ? caps.MaximumTransferLength : byPages;
    // A port that reports nothing usable (or a page count of 0, which wraps)
    // would give an endless loop or one huge request.
    if (chunk == 0 || chunk > KVX_FLASH_MAX_CHUNK)
        return KVX_FLASH_DEFAULT_CHUNK;
    return chunk;
}

kvx_status kvxl_flash_get_attr(kvxl_s *h, kvx_flash_attr_s *attr) {
    static_assert(sizeof(kvx_flash_attr_s) == 1032, "flash attributes are 1032 bytes");
    Request rq(h, kFlashGetAttr);
    return rq.copyAlways(kData, attr, sizeof *attr);
}

kvx_status kvxl_flash_update_end(kvxl_s *h) {
    return simple(h, kFlashUpdateEnd);
}

kvx_status kvxl_flash_read_part(kvxl_s *h, uint32_t type, uint8_t instance, void *dst, uint32_t length, int to_file) {
    const uint32_t chunk = kvxl_flash_chunk_size(h);
    FILE *out = nullptr;
    const char *path = static_cast<const char *>(dst);
    if (to_file) {
        out = fopen(path, "wb");
        if (!out) {
            printf("Opening file: %s   %d\n", path, errno);
            return KVX_STATUS_FAILED;
        }
    }
    kvx_status result = KVX_STATUS_OK;
    std::vector<uint8_t> fileChunk(out ? chunk : 0);
    uint32_t offset = 0;
    do {
        uint32_t len = length - offset < chunk ? length - offset : chunk;
        uint8_t *data = out ? fileChunk.data() : static_cast<uint8_t *>(dst) + offset;
        kvx_status st = sendPart(h, KVX_CMD_FLASH_READ_PART, type, instance, offset, len, nullptr, len ? data : nullptr);
        // Any failed chunk is the read's failure, not only the last one.
        if (st != KVX_STATUS_OK) {
            result = st;
            break;
        }
        if (out && len && fwrite(data, 1, len, out) != len) {
            printf("Reading file: %s   %d\n", path, errno);
            result = KVX_STATUS_FAILED;
            break;
        }
        offset += len;
    } while (offset < length);
    if (out && fclose(out) != 0 && result == KVX_STATUS_OK)
        result = KVX_STATUS_FAILED;
    return result;
}

kvx_status kvxl_flash_update_part(kvxl_s *h, uint32_t type, uint8_t instance, const void *src, int from_file,
                                  uint32_t length) {
    const uint32_t chunk = kvxl_flash_chunk_size(h);
    std::vector<uint8_t> data;
    if (from_file) {
        const char *path = static_cast<const char *>(src);
        struct stat st {};
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > UINT32_MAX)
            return KVX_STATUS_FAILED;
        FILE *f = fopen(path, "rb");
        if (!f)
            return KVX_STATUS_FILE_OPEN;
        data.resize(size_t(st.st_size));
        size_t n = data.empty() ? 0 : fread(data.data(), 1, data.size(), f);
        fclose(f);
        // An image read in part is no image: it is never written to flash.
        if (n == 0 || n != data.size())
            return KVX_STATUS_FAILED;
    } else {
        if (length && !src)
            return KVX_STATUS_EINVAL;
        data.assign(static_cast<const uint8_t *>(src), static_cast<const uint8_t *>(src) + length);
    }
    const uint32_t total = uint32_t(data.size());
    uint32_t offset = 0;
    do {
        uint32_t len = total - offset < chunk ? total - offset : chunk;
        // A failed middle chunk leaves a hole: stop there and say so.
        kvx_status st = sendPart(h, KVX_CMD_FLASH_WRITE_PART, type, instance, offset, len,
                                 len ? data.data() + offset : nullptr, nullptr);
        if (st != KVX_STATUS_OK)
            return st;
        offset += len;
    } while (offset < total);

    std::vector<uint8_t> back(total);
    kvx_status st = kvxl_flash_read_part(h, type, instance, back.data(), total, 0);
    if (st != KVX_STATUS_OK)
        return st;
    return back == data ? KVX_STATUS_OK : KVX_STATUS_FAILED;
}

kvx_status kvxl_fw_patch_optrom(uint8_t *image, uint32_t length, uint16_t card_type, int first) {
    const bool patch = patchedCardType(card_type);
    uint64_t off = 0;
    for (;;) {
        // Every offset below comes from the upload: each must land inside
        // the current image before it is read or written.
        if (off >= length || length - off < 0x1C)
            return KVX_STATUS_BOOT_CORRUPT;
        uint8_t *img = image + off;
        const uint64_t room = length - off;
        const uint32_t pcir = le16(img + 0x18);
        if (uint64_t(pcir) + 22 > room)
            return KVX_STATUS_BOOT_CORRUPT;
        const uint64_t imgLen = uint64_t(le16(img + pcir + 16)) * 512;
        if (imgLen == 0 || imgLen > room || uint64_t(pcir) + 22 > imgLen)
            return KVX_STATUS_BOOT_CORRUPT;
        if (patch)
            setLe16(img + pcir + 6, card_type);
        if (img[pcir + 20] == 0) { // PC-AT compatible image
            if (first == 1 && !romVersionCaptured) {
                const uint32_t v = le16(img + 0x16);
                if (uint64_t(v) + 7 > imgLen)
                    return KVX_STATUS_BOOT_CORRUPT;
                const uint8_t *b = img + v;
                const char text[12] = {'0', char(b[0]), char(b[1]), '0', char(b[2]), char(b[3]),
                                       '0', char(b[4]), char(b[5]), '0', char(b[6]), romVersion[11]};
                memcpy(romVersion, text, sizeof text);
                romVersionCaptured = true;
            }
            if (!patch)
                return KVX_STATUS_OK;
            const uint32_t pnp = le16(img + 0x1A);
            if (uint64_t(pnp) + 14 > imgLen)
                return KVX_STATUS_BOOT_CORRUPT;
            const uint8_t hdrLen = uint8_t(img[pnp + 5] * 16);
            if (uint64_t(pnp) + hdrLen > imgLen)
                return KVX_STATUS_BOOT_CORRUPT;
            setLe16(img + pnp + 12, card_type);
            img[pnp + 9] = 0;
            img[pnp + 9] = twosComplementOfSum(img + pnp, hdrLen);
        }
        img[imgLen - 1] = 0;
        img[imgLen - 1] = twosComplementOfSum(img, size_t(imgLen));
        const bool last = (img[pcir + 21] & 0x80) != 0;
        off += imgLen;
        if (last)
            return KVX_STATUS_OK;
    }
}

void kvxl_fw_build_oem_vpd(const kvx_ioc_attr_s *attr, uint8_t vpd[512]) {
    if (attr->oem[0] == kVpdCurrentMarker && attr->oem[6] != 0) {
        memcpy(vpd, attr->vpd, kVpdLen);
    } else {
        memcpy(vpd, kvxl_oem_vpd_template, kVpdLen);
        memcpy(vpd + kVpdSerial, attr->serial_num, kVpdSerialLen);
    }
    if (vpd[kVpdV0] == 'V' && vpd[kVpdV0 + 1] == '0')
        vpd[kVpdRLenLow] = kVpdRLen;
    if (memcmp(vpd + kVpdFwVersion, romVersion, kVpdFwVersionLen) != 0)
        memcpy(vpd + kVpdFwVersion, romVersion, kVpdFwVersionLen);
    // The tag and its 40 characters must both lie inside the image.
    for (size_t i = 0; i + 6 + kVpdDcmLen <= kVpdLen; ++i)
        if (vpd[i] == 'V' && vpd[i + 1] == '7' && vpd[i + 3] == 'D' && vpd[i + 4] == 'C' && vpd[i + 5] == 'M')
            memcpy(vpd + i + 6, kvxl_oem_vpd_template + kVpdTemplateDcm, kVpdDcmLen);
    vpd[kVpdChecksum] = 0;
    vpd[kVpdChecksum] = twosComplementOfSum(vpd, kVpdChecksum);
}

kvx_status kvxl_fw_update_adapter(kvxl_s *h, uint16_t card_type, uint32_t card_model, int member_count,
                                  int rec_count) {
    kvxl_fw_rom_version_reset();
    kvx_ioc_attr_s attr;
    kvx_status st = kvxl_ioc_get_attr(h, &attr);
    if (st != KVX_STATUS_OK)
        return st;
    char model[sizeof attr.model_descr + 1] = {};
    memcpy(model, attr.model_descr, sizeof attr.model_descr);
    // The caller read the attributes before; when that failed its values are
    // 0 and the ones read here count.
    if (card_model == 0)
        card_model = attr.card_model;
    if (card_type == 0)
        card_type = attr.card_type;

    const kvxl_fw_boot_rec_s *rec = nullptr;
    for (int i = 0; kvxl_fw_boot_rec_tbl && i < rec_count && !rec; ++i)
        if (kvxl_fw_boot_rec_tbl[i].card_model == card_model)
            rec = &kvxl_fw_boot_rec_tbl[i];
    if (!rec)
        return KVX_STATUS_BOOT_NOT_FOR_ADAPTER;

    struct Step {
        const char *name;
        uint32_t type;
        Prep prep;
    };
    const Step steps[] = {
        {rec->firmware, KVX_FLASH_PART_FW, Prep::None},
        {rec->optrom, KVX_FLASH_PART_OPTROM, Prep::OptRomFirst},
        {rec->optrom2, KVX_FLASH_PART_OPTROM2, Prep::OptRomOther},
        {rec->bootovl, KVX_FLASH_PART_BOOTOVL, Prep::Swap},
        {rec->pxeovl, KVX_FLASH_PART_PXEOVL, Prep::Swap},
    };
    for (const Step &s : steps) {
        const kvxl_fw_member_s *m = findMember(s.name, member_count);
        if (!m)
            continue;
        st = writeImage(h, *m, s.type, 0, s.prep, card_type);
        if (st != KVX_STATUS_OK)
            return st;
        if (s.type == KVX_FLASH_PART_OPTROM && strcmp(model, kvxl_oem_vpd_model) == 0) {
            uint8_t vpd[kVpdLen];
            kvxl_fw_build_oem_vpd(&attr, vpd);
            st = kvxl_flash_update_part(h, KVX_FLASH_PART_VPD, 0, vpd, 0, kVpdLen);
            if (st != KVX_STATUS_OK)
                return st;
        }
    }
    if (const kvxl_fw_member_s *m = findMember(rec->fwcfg, member_count))
        for (uint32_t i = 0; i < rec->num_ports; ++i) {
            st = writeImage(h, *m, KVX_FLASH_PART_CFG, rec->ports[i], Prep::None, card_type);
            if (st != KVX_STATUS_OK)
                return st;
        }
    return kvxl_flash_update_end(h);
}

} // extern "C"

namespace {

// The session of the update in progress (kvxl_boot_fwupdate sets it while it
// holds the gate); a direct call of kvxl_fw_update_all without one runs on a
// session that owns nothing.
std::shared_ptr<UpdateSession> &currentSession() {
    static std::shared_ptr<UpdateSession> s;
    return s;
}

// One adapter's update, on a thread of its own; its exit code is the adapter
// number after a success, else 0 (with the status in the session's results).
uint32_t kvxl_fw_update_thread(ThreadArg arg) {
    kvxl_adapter_s *adapter = kvxl_adapter_get_by_id(arg.adapter_num);
    kvxl_s *h = adapter ? kvxl_adapter_get_first_port(adapter) : nullptr;
    kvx_ioc_attr_s attr;
    if (!h || kvxl_ioc_get_attr(h, &attr) != KVX_STATUS_OK)
        return 0;
    kvx_status st = kvxl_fw_update_adapter(h, attr.card_type, attr.card_model, arg.member_count, arg.rec_count);
    if (st == KVX_STATUS_OK)
        return arg.adapter_num;
    arg.results[arg.adapter_num - 1] = st;
    return 0;
}

} // namespace

extern "C" {

kvx_status kvxl_fw_update_all(uint16_t *mask, uint32_t *results, int member_count, int rec_count) {
    const uint32_t n = kvxl_adapter_get_num();
    if (n > KVXL_MAX_ADAPTERS) {
        printf("Adapter count exceeds the maxmum!\n");
        return KVX_STATUS_FAILED;
    }
    std::shared_ptr<UpdateSession> session = currentSession();
    if (!session)
        session = std::make_shared<UpdateSession>();
    memset(session->results, 0, sizeof session->results);

    struct Worker {
        std::thread thread;
        std::shared_ptr<uint32_t> exitCode;
    };
    std::vector<Worker> workers;
    for (uint32_t num = 1; num <= n; ++num) {
        ThreadArg arg{num, member_count, rec_count, session->results};
        auto exitCode = std::make_shared<uint32_t>(0);
        {
            std::lock_guard<std::mutex> l(session->m);
            ++session->running;
        }
        try {
            std::thread t([session, arg, exitCode] {
                *exitCode = kvxl_fw_update_thread(arg);
                std::lock_guard<std::mutex> l(session->m);
                --session->running;
                session->done.notify_all();
            });
            workers.push_back(Worker{std::move(t), exitCode});
        } catch (const std::system_error &) {
            std::lock_guard<std::mutex> l(session->m);
            --session->running; // skipped, as an adapter whose thread cannot start
        }
    }
    // Nothing was updated and nothing can be: that is no success.
    if (workers.empty())
        return KVX_STATUS_ENOMEM;

    bool finished;
    {
        std::unique_lock<std::mutex> l(session->m);
        finished = session->done.wait_for(l, std::chrono::milliseconds(plat_scaled_ms(KVXL_FW_UPDATE_WAIT_MS)),
                                          [&] { return session->running == 0; });
    }
    if (!finished) {
        // The threads go on with their own hold on the session.
        for (Worker &w : workers)
            w.thread.detach();
        return KVX_STATUS_BOOT_TIMEOUT;
    }
    uint16_t bits = 0;
    for (Worker &w : workers) {
        w.thread.join();
        if (*w.exitCode >= 1 && *w.exitCode <= KVXL_MAX_ADAPTERS)
            bits = uint16_t(bits | (1u << (*w.exitCode - 1)));
    }
    memcpy(results, session->results, sizeof session->results);
    *mask = bits;
    return KVX_STATUS_OK;
}

kvx_status kvxl_boot_fwupdate(kvxl_s *h, const char *path, uint16_t card_type, uint16_t *mask, uint32_t *results) {
    uint32_t card_model = 0;
    if (h) {
        kvx_ioc_attr_s attr;
        if (kvxl_ioc_get_attr(h, &attr) == KVX_STATUS_OK) {
            // Every caller passes 0; another value names the card type to patch for.
            if (card_type == 0)
                card_type = attr.card_type;
            card_model = attr.card_model;
        }
    }
    gate().enter();
    auto session = std::make_shared<UpdateSession>();
    session->ownsPackage = true; // from here the session opens the gate again
    kvx_status st = kvxl_fw_load_package(path, &session->members, &session->records);
    if (st != KVX_STATUS_OK) {
        if (results)
            for (int i = 0; i < KVXL_MAX_ADAPTERS; ++i)
                results[i] = st;
        return st;
    }
    if (h)
        return kvxl_fw_update_adapter(h, card_type, card_model, session->members, session->records);
    currentSession() = session;
    st = kvxl_fw_update_all(mask, results, session->members, session->records);
    currentSession().reset();
    return st;
}

} // extern "C"
