// The emulated drivers' command table and what a command handler sees.
//
// Each driver command is one row {code, P, E, R, flags, handler}. A source
// file adds its rows with a static registrar; the files are linked straight
// into libkvxplat, so the registrars run when the library loads:
//
//     #include "command.hpp"
//     namespace plat::emu {
//     namespace {
//     uint32_t iocInfo(Request &rq) {
//         Payload &p = rq.payload;
//         p.setText(8, 64, rq.adapter->serial);
//         p.setWwn(456, rq.function->pwwn);
//         rq.summary = "instance=" + std::to_string(rq.instance);
//         return 0;                          // the kvx status, written at payload 0
//     }
//     const CommandRegistrar reg{
//         {0x0C7E0106, 528, 528, 528, 0, iocInfo, "ioc-info"},
//     };
//     } // namespace
//     } // namespace plat::emu
//
// Request checks before a handler runs (storage miniport: the 28-byte
// header, Signature "kvx", Length == inLen - 28, in and out lengths equal):
//   - unknown code: status 26 ("Command/API not supported") in the payload,
//     the request itself succeeds;
//   - a command with E == 0 sent to the network driver, or with P == 0 sent
//     to a storage port: status 26 likewise;
//   - buffer length != P + 32, request size word != R (storage) or payload
//     length != E (network): the I/O request fails (ERROR_INVALID_PARAMETER)
//     and the log says "length-mismatch"; a row with a `lengths` rule is
//     checked by that rule instead;
//   - the addressed function (storage: the device's SCSI port; network: the
//     instance at payload offset 4) must exist unless kAnyInstance is set,
//     else status 176;
//   - an armed "fail-command" fault answers before the handler.
// The handler's result is written as u32 at payload offset 0 unless
// kNoStatusWord is set (e.g. 0102, whose first word is a count).
#pragma once

#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/emu.hpp"
#include "status.hpp"

namespace plat {
class DeviceFile;
}

namespace plat::emu {

enum class DriverKind { Fc, Fcoe, Net, Im };
const char *driverName(DriverKind kind); // "kvxd", "kvxdfcoe", "KVND", "kvid"

// An offset outside the payload; the dispatcher turns it into a failed I/O
// request and a log line, never a crash.
struct PayloadRange : std::out_of_range {
    using std::out_of_range::out_of_range;
};

// Bounds-checked access to a request payload by byte offset. Little-endian
// unless the name says big-endian (be).
class Payload {
public:
    Payload(uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t size() const { return size_; }
    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }

    uint8_t u8(size_t off) const;
    uint16_t u16(size_t off) const;
    uint32_t u32(size_t off) const;
    uint64_t u64(size_t off) const;
    uint16_t be16(size_t off) const;
    uint32_t be32(size_t off) const;
    uint64_t be64(size_t off) const;
    void setU8(size_t off, uint8_t v);
    void setU16(size_t off, uint16_t v);
    void setU32(size_t off, uint32_t v);
    void setU64(size_t off, uint64_t v);
    void setBe16(size_t off, uint16_t v);
    void setBe32(size_t off, uint32_t v);
    void setBe64(size_t off, uint64_t v);

    void bytes(size_t off, void *out, size_t n) const;
    void setBytes(size_t off, const void *in, size_t n);
    void fill(size_t off, size_t n, uint8_t v = 0);
    // Text of at most maxLen bytes, ending at the first NUL.
    std::string text(size_t off, size_t maxLen) const;
    // Writes the text into a field of `width` bytes, NUL padded; a text that
    // fills the field is cut to leave one NUL.
    void setText(size_t off, size_t width, const std::string &s);
    Wwn wwn(size_t off) const;
    void setWwn(size_t off, const Wwn &w);
    Mac mac(size_t off) const;
    void setMac(size_t off, const Mac &m);

    // Marks bytes that must never reach the command log (secrets).
    void markSecret(size_t off, size_t n);
    const std::vector<std::pair<size_t, size_t>> &secrets() const { return secrets_; }

private:
    void check(size_t off, size_t n) const;
    uint8_t *data_;
    size_t size_;
    std::vector<std::pair<size_t, size_t>> secrets_;
};

// One request as a handler sees it. The host is locked for the handler's
// whole run (`lock`); a handler that blocks (event wait) waits on
// hostChanged() with that lock and checks cancelled().
struct Request {
    DriverKind driver;
    std::string device;          // device name as registered
    uint32_t code = 0;           // command code (0x0C7Emmnn) or raw I/O control code
    uint16_t instance = 0;       // payload offset 4 (network driver); 0 on storage ports
    uint32_t requestSize = 0;    // R (storage ports); 0 on the network driver
    Payload &payload;            // from the payload header on (raw requests: the whole buffer)
    Host &host;
    Adapter *adapter = nullptr;  // the addressed function and its owners, when there is one
    Ioc *ioc = nullptr;
    Function *function = nullptr;
    std::unique_lock<std::mutex> &lock;
    DeviceFile *file = nullptr;
    std::string summary;         // short argument text for the command log
    uint32_t transportError = 0; // set non-zero to fail the I/O request itself
    uint32_t returned = UINT32_MAX; // bytes returned; default: the output length

    bool cancelled() const;
};

using Handler = std::function<uint32_t(Request &)>;

// Length rule of a variable-length command: true when the request's lengths
// fit. payloadLen is P (storage) or E (network); requestSize is R (storage
// only, 0 on the network driver).
struct Lengths {
    bool network;
    uint32_t payloadLen;
    uint32_t requestSize;
    const Payload &payload;
};
using LengthRule = std::function<bool(const Lengths &)>;

enum : uint32_t {
    kNoStatusWord = 1u << 0, // the handler owns payload offset 0
    kAnyInstance = 1u << 1,  // runs without an addressed function (driver-wide commands)
    kSecretData = 1u << 2,   // the command data is a secret: never summarised in the log
};

struct CommandDef {
    uint32_t code = 0;
    uint32_t P = 0, E = 0, R = 0;
    uint32_t flags = 0;
    Handler handler;
    std::string name;            // for the log
    LengthRule lengths;          // optional, replaces the P/E/R check
};

// Raw I/O control codes of one driver (the network driver's own codes, the
// intermediate driver's requests, the standard SCSI queries): the buffer is
// passed whole. inLen/outLen 0 accept any length. No status word is written.
struct RawDef {
    DriverKind driver;
    uint32_t ioctl = 0;
    uint32_t inLen = 0, outLen = 0;
    Handler handler;
    std::string name;
};

// Adds or replaces rows (by code; raw rows by driver and code).
void registerCommand(CommandDef def);
void registerRaw(RawDef def);
const CommandDef *findCommand(uint32_t code);
const RawDef *findRaw(DriverKind driver, uint32_t ioctl);

struct CommandRegistrar {
    CommandRegistrar(std::initializer_list<CommandDef> defs);
    CommandRegistrar(std::initializer_list<RawDef> defs);
};

// Host helpers for handlers (host locked by the caller).
struct PortRef {
    Adapter *adapter = nullptr;
    Ioc *ioc = nullptr;
    Function *function = nullptr;
    explicit operator bool() const { return function != nullptr; }
};
PortRef findScsiPort(Host &host, uint32_t scsiPort);
PortRef findEthFunction(Host &host, uint16_t instance);
PortRef findPort(Host &host, const std::string &wwnOrMac);

// Driver description by kind.
Driver &driverOf(Host &host, DriverKind kind);

// Takes the first armed fault of `kind` that `match` accepts, counting down
// its `count` (a fault with count 0 stays armed). Empty when none.
std::optional<Fault> takeFault(Host &host, const std::string &kind,
                               const std::function<bool(const Fault &)> &match);

// Fault kinds: a row per kind. applyNow, when given, acts at arming time
// (with the host locked) instead of keeping the fault armed.
void registerFaultKind(const std::string &kind, std::function<void(Host &, const Fault &)> applyNow = nullptr);
bool faultKindKnown(const std::string &kind);

// Order in which the emulated drivers' handles were opened (1, 2, ...; kept
// in DeviceFile::driverData), so a request can tell whether its handle
// predates some moment: the end-the-wait request of the event commands fails
// the waits of the handles opened before it. 0 for an unknown handle.
uint64_t openSerial(const DeviceFile *file);
uint64_t lastOpenSerial();

// Wakes handlers that wait for a change of the host (events queued...).
void notifyHostChanged();
// Condition variable paired with the host lock.
std::condition_variable &hostChanged();

// A port's event queue (event_queue.cpp); host locked by the caller.
// Queues the event, the oldest dropped and counted when the queue is full.
void queuePortEvent(Function &f, const Event &event);
// Takes up to `count` of the oldest events off the queue, in order; the read
// that empties it ends an overflow, which it reports.
std::vector<Event> takePortEvents(Function &f, size_t count);
// The number of events dropped since the last call (at most 2^32 - 1), told
// once to the read that follows an overflow.
uint32_t takeUnreadDropped(Function &f);

} // namespace plat::emu
