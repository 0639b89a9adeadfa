// Flash module answers of the emulated drivers (module 0x20): flash
// attributes (0x0C7E2001), partition write (2003), partition read (2004) and
// update end (2006), plus the storage ports' capability query that tells the
// library how large a flash chunk may be.
//
// Partitions live in files, so an update survives a restart of the emulator:
//   <root>/emu/flash/<adapter serial>/<type>.<instance>.bin   partition bytes
//   <root>/emu/flash/<adapter serial>/update-end.log           one line per update end
// Bytes never written read as 0xFF, as erased flash does.
//
// Faults of this module (besides "fail-command"):
//   "flash-fail-chunk"    the chunk of command `code` (2003 when 0) that starts
//                         at byte `value` of its partition answers `status`
//   "flash-corrupt-read"  a partition read returns byte `value` of the
//                         partition inverted
//   "flash-delay"         each partition write takes `value` ms longer (the
//                         host is unlocked meanwhile); count 0 keeps it armed
//
// Offsets are this driver's own table; the library's records are not used.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "command.hpp"
#include "common/FileIo.h"
#include "platform/device.h"
#include "platform/root.h"

namespace plat::emu {
namespace {

// Partition request: payload offsets (4: u16 driver instance of the port,
// checked by the dispatcher on the network driver).
namespace part {
constexpr size_t kPartInst = 6;   // u8 partition instance
constexpr size_t kType = 8;       // u32 partition type
constexpr size_t kLength = 12;    // u32 chunk length
constexpr size_t kOffset = 16;    // u32 offset within the partition
constexpr size_t kData = 20;      // chunk bytes
constexpr uint32_t kOverhead = 24; // fields, plus 4 unused bytes behind the data
} // namespace part

// Flash attributes: payload offsets of the 1032-byte record at 8.
namespace fattr {
constexpr size_t kState = 8;
constexpr size_t kCount = 12;
constexpr size_t kTable = 16; // {u32 type, u32 instance, u32 length, u32 reserved}
constexpr size_t kEntry = 16;
constexpr size_t kMaxEntries = 64;
} // namespace fattr

// IO_SCSI_CAPABILITIES (24 bytes): Length, MaximumTransferLength,
// MaximumPhysicalPages, SupportedAsynchronousEvents, AlignmentMask, flags.
namespace caps {
constexpr size_t kLength = 0;
constexpr size_t kMaxTransfer = 4;
constexpr size_t kMaxPages = 8;
constexpr uint32_t kSize = 24;
} // namespace caps

constexpr uint32_t kMaxPartitionType = 16;
// Larger than any image the library writes; keeps a wild offset from
// growing a sparse file without end.
constexpr uint64_t kPartitionSize = 16u * 1024 * 1024;

std::string adapterFolder(const Adapter &a) {
    std::string id;
    for (char c : a.serial.empty() ? a.hwPath : a.serial)
        id += (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return "emu/flash/" + (id.empty() ? std::string("adapter") : id);
}

std::string flashPath(const Adapter &a, const std::string &leaf) {
    char out[4096];
    if (plat_root_path((adapterFolder(a) + "/" + leaf).c_str(), out, sizeof out) != 0)
        throw std::runtime_error("flash: no state root");
    return out;
}

std::string partitionFile(const Adapter &a, uint32_t type, uint8_t instance) {
    return flashPath(a, std::to_string(type) + "." + std::to_string(instance) + ".bin");
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct Chunk {
    uint32_t type;
    uint8_t instance;
    uint32_t length;
    uint32_t offset;
};

Chunk chunkOf(const Payload &p) {
    return Chunk{p.u32(part::kType), p.u8(part::kPartInst), p.u32(part::kLength), p.u32(part::kOffset)};
}

bool chunkLengths(const Lengths &l) {
    if (l.payloadLen < part::kOverhead)
        return false;
    uint64_t expect = uint64_t(l.payload.u32(part::kLength)) + part::kOverhead;
    return l.payloadLen == expect && (l.network || l.requestSize == part::kOverhead);
}

// Status for a chunk that does not fit the partition table, else 0.
uint32_t checkChunk(const Chunk &c) {
    if (c.type > kMaxPartitionType || uint64_t(c.offset) + c.length > kPartitionSize)
        return kStatusInvalid;
    return 0;
}

std::optional<Fault> chunkFault(Request &rq, const Chunk &c) {
    return takeFault(rq.host, "flash-fail-chunk", [&](const Fault &f) {
        uint32_t code = f.code ? f.code : 0x0C7E2003u;
        return code == rq.code && f.value == c.offset;
    });
}

std::string summary(const Chunk &c) {
    return "type=" + std::to_string(c.type) + " inst=" + std::to_string(c.instance) + " off=" +
           std::to_string(c.offset) + " len=" + std::to_string(c.length);
}

// A partition write or read: the chunk the request names goes into the log
// summary and is checked, and an armed chunk fault answers, before `body`.
Handler chunkCommand(uint32_t (*body)(Request &, const Chunk &)) {
    return [body](Request &rq) -> uint32_t {
        const Chunk c = chunkOf(rq.payload);
        rq.summary = summary(c);
        if (uint32_t st = checkChunk(c))
            return st;
        if (auto f = chunkFault(rq, c))
            return f->status;
        return body(rq, c);
    };
}

uint32_t partitionWrite(Request &rq, const Chunk &c) {
    Payload &p = rq.payload;
    if (auto d = takeFault(rq.host, "flash-delay", nullptr)) {
        // Slow flash: the host stays usable for the other ports meanwhile.
        rq.lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(d->value));
        rq.lock.lock();
    }
    std::vector<uint8_t> data(c.length);
    p.bytes(part::kData, data.data(), data.size());
    Fd fd(::open(partitionFile(*rq.adapter, c.type, c.instance).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return kStatusFailed;
    // Bytes skipped by a write at a later offset are erased flash.
    struct stat st {};
    if (fstat(fd.get(), &st) == 0 && uint64_t(st.st_size) < c.offset) {
        std::vector<uint8_t> erased(c.offset - st.st_size, 0xFF);
        if (pwrite(fd.get(), erased.data(), erased.size(), st.st_size) != ssize_t(erased.size()))
            return kStatusFailed;
    }
    if (!data.empty() && pwrite(fd.get(), data.data(), data.size(), c.offset) != ssize_t(data.size()))
        return kStatusFailed;
    return 0;
}

uint32_t partitionRead(Request &rq, const Chunk &c) {
    Payload &p = rq.payload;
    std::vector<uint8_t> data(c.length, 0xFF);
    // Only a partition never written reads as erased flash; one whose file
    // cannot be opened fails the read, or a caller would write the erased
    // bytes back over it.
    struct stat st;
    Fd fd(openRegularFile(partitionFile(*rq.adapter, c.type, c.instance), st));
    if (fd.get() < 0 && errno != ENOENT)
        return kStatusFailed;
    if (fd.get() >= 0 && !data.empty()) {
        ssize_t n = pread(fd.get(), data.data(), data.size(), c.offset);
        if (n < 0)
            return kStatusFailed;
    }
    if (auto f = takeFault(rq.host, "flash-corrupt-read", [&](const Fault &f) {
            return f.value >= c.offset && f.value < uint64_t(c.offset) + c.length;
        }))
        data[f->value - c.offset] ^= 0xFF;
    p.setBytes(part::kData, data.data(), data.size());
    return 0;
}

uint32_t flashAttributes(Request &rq) {
    Payload &p = rq.payload;
    p.fill(8, p.size() - 8);
    p.setU32(fattr::kState, rq.adapter->flashState);
    // The partitions written so far, from the adapter's flash folder.
    uint32_t n = 0;
    for (uint32_t type = 0; type <= kMaxPartitionType && n < fattr::kMaxEntries; ++type)
        for (uint32_t inst = 0; inst < 4 && n < fattr::kMaxEntries; ++inst) {
            struct stat st {};
            if (stat(partitionFile(*rq.adapter, type, uint8_t(inst)).c_str(), &st) != 0)
                continue;
            size_t e = fattr::kTable + n * fattr::kEntry;
            p.setU32(e, type);
            p.setU32(e + 4, inst);
            p.setU32(e + 8, uint32_t(st.st_size));
            ++n;
        }
    p.setU32(fattr::kCount, n);
    return 0;
}

uint32_t updateEnd(Request &rq) {
    Fd fd(::open(flashPath(*rq.adapter, "update-end.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    static const char line[] = "end\n";
    if (fd.get() < 0 || ::write(fd.get(), line, sizeof line - 1) != ssize_t(sizeof line - 1))
        return kStatusFailed;
    return 0;
}

uint32_t scsiCapabilities(Request &rq) {
    Payload &p = rq.payload;
    if (!rq.function || p.u32(caps::kLength) != caps::kSize) {
        rq.transportError = PLAT_ERROR_INVALID_PARAMETER;
        return 0;
    }
    p.fill(4, p.size() - 4);
    p.setU32(caps::kMaxTransfer, rq.function->maxTransferLength);
    p.setU32(caps::kMaxPages, rq.function->maxPhysicalPages);
    rq.summary = "max=" + std::to_string(rq.function->maxTransferLength) +
                 " pages=" + std::to_string(rq.function->maxPhysicalPages);
    return 0;
}

[[maybe_unused]] const bool kinds = [] {
    registerFaultKind("flash-fail-chunk");
    registerFaultKind("flash-corrupt-read");
    registerFaultKind("flash-delay");
    return true;
}();

const CommandRegistrar reg{
    {0x0C7E2001, 1040, 1040, 1040, 0, flashAttributes, "flash-attr", nullptr},
    // Chunk commands: the lengths follow the chunk (the rule); 24 is the
    // request without data.
    {0x0C7E2003, 24, 24, 24, 0, chunkCommand(partitionWrite), "flash-write", chunkLengths},
    {0x0C7E2004, 24, 24, 24, 0, chunkCommand(partitionRead), "flash-read", chunkLengths},
    {0x0C7E2006, 8, 8, 8, 0, updateEnd, "flash-update-end", nullptr},
};

const CommandRegistrar capsReg{
    RawDef{DriverKind::Fc, PLAT_IOCTL_SCSI_GET_CAPABILITIES, caps::kSize, caps::kSize, scsiCapabilities,
           "scsi-capabilities"},
    RawDef{DriverKind::Fcoe, PLAT_IOCTL_SCSI_GET_CAPABILITIES, caps::kSize, caps::kSize, scsiCapabilities,
           "scsi-capabilities"},
};

} // namespace
} // namespace plat::emu
