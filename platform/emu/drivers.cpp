// The emulated drivers: storage miniport ports ("\\.\ScsiN:"), the network
// driver's control device ("\\.\KVND") and the intermediate driver
// ("\\.\kvid"). Each request is decoded here, checked against the command
// table and handed to its handler with the host locked.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "emu_internal.hpp"
#include "platform/devdrv.hpp"
#include "platform/text.hpp"
#include "platform/device.h"

namespace plat::emu {

bool Request::cancelled() const { return file && file->cancelled(); }

namespace {
std::atomic<uint64_t> g_openSerial{0};
}

uint64_t openSerial(const DeviceFile *file) {
    if (!file || !file->driverData)
        return 0;
    return *std::static_pointer_cast<const uint64_t>(file->driverData);
}

uint64_t lastOpenSerial() { return g_openSerial.load(); }

namespace {

constexpr uint32_t kSrbHeaderLength = 28;
constexpr uint32_t kRequestHeader = 32; // SRB header + request size word
const char kSignature[8] = {'k', 'v', 'x', 0, 0, 0, 0, 0};

uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// What one request did, for the command log.
struct LogRecord {
    LogRecord(const std::string &device, DriverKind driver, uint32_t ioctl, uint32_t code, uint32_t inLen,
              uint32_t outLen)
        : device(device), driver(driver), ioctl(ioctl), code(code), inLen(inLen), outLen(outLen) {}

    std::string device;
    DriverKind driver = DriverKind::Fc;
    uint32_t ioctl = 0;
    uint32_t code = 0;
    bool command = false; // a table command (else a raw request)
    uint32_t inLen = 0, outLen = 0;
    uint32_t requestSize = 0;
    bool hasRequestSize = false;
    uint16_t instance = 0;
    std::string result = "ok";
    bool hasStatus = false;
    uint32_t status = 0;
    std::string args;
};

void writeRecord(const LogRecord &r) {
    if (!emu().log)
        return;
    Json::Value line;
    line["t"] = Json::UInt64(nowMs());
    line["device"] = r.device;
    line["driver"] = driverName(r.driver);
    line["ioctl"] = hex32(r.ioctl);
    line["code"] = hex32(r.code);
    line["instance"] = r.instance;
    line["inLen"] = r.inLen;
    line["outLen"] = r.outLen;
    if (r.hasRequestSize)
        line["R"] = r.requestSize;
    line["result"] = r.result;
    line["status"] = r.hasStatus ? Json::Value(r.status) : Json::Value();
    line["args"] = r.args;
    writeLogLine(line);
}

// How a request ends for its caller: the I/O request fails with `err`, or it
// succeeds and returns `returned` bytes (UINT32_MAX: the output length).
struct Outcome {
    uint32_t err = 0;
    uint32_t returned = UINT32_MAX;
};

// Every request ends here: its log record is written and the output copied.
uint32_t finish(const LogRecord &rec, const Outcome &outcome, const std::vector<uint8_t> &buf, void *out,
                uint32_t outLen, uint32_t *returned) {
    writeRecord(rec);
    if (outcome.err)
        return outcome.err;
    size_t n = std::min<size_t>(outLen, buf.size());
    if (out && n)
        std::memcpy(out, buf.data(), n);
    *returned = outcome.returned != UINT32_MAX ? std::min(outcome.returned, outLen) : outLen;
    return 0;
}

// A request refused before any handler saw it: logged, and the I/O request
// itself fails.
uint32_t refuse(LogRecord rec, const char *result, const std::string &why) {
    rec.result = result;
    rec.args = why;
    return finish(rec, Outcome{PLAT_ERROR_INVALID_PARAMETER}, {}, nullptr, 0, nullptr);
}

// Default argument summary: the first bytes of the command data as they came
// in, with the ranges a handler marked secret blanked out. `offset` is where
// the payload starts in the input.
std::string dataSummary(const std::vector<uint8_t> &input, size_t offset, const Payload &p) {
    std::string s;
    const size_t from = offset + 8;
    const size_t end = std::min(input.size(), from + 16);
    for (size_t i = from; i < end; ++i) {
        const size_t po = i - offset;
        bool secret = false;
        for (auto &r : p.secrets())
            if (po >= r.first && po - r.first < r.second)
                secret = true;
        if (secret)
            s += "**";
        else
            appendHex(s, input[i]);
    }
    return s.empty() ? std::string() : "data=" + s;
}

// One table command as it came in. The payload starts at `offset` in `buf`
// (32 on a storage port, 0 on the network driver).
struct Call {
    DriverKind kind;
    DeviceFile &file;
    const std::string &device;
    uint32_t ioctl;
    uint32_t code;
    std::vector<uint8_t> &buf;
    size_t offset;
    uint32_t requestSize; // R on a storage port; 0 on the network driver
    uint32_t scsiPort;
    bool network() const { return kind == DriverKind::Net; }
};

// Writes a status word at payload 0 and notes it for the log.
void answer(Payload &payload, LogRecord &rec, uint32_t status) {
    payload.setU32(0, status);
    rec.hasStatus = true;
    rec.status = status;
}

bool lengthsFit(const Call &c, const CommandDef &def, const Payload &payload) {
    const uint32_t len = static_cast<uint32_t>(payload.size());
    if (def.lengths)
        return def.lengths(Lengths{c.network(), len, c.network() ? 0 : c.requestSize, payload});
    return c.network() ? len == def.E : (len == def.P && c.requestSize == def.R);
}

std::string lengthMismatch(const Call &c, const CommandDef &def, uint32_t len) {
    if (c.network())
        return "E " + std::to_string(len) + " expected " + std::to_string(def.E);
    return "P " + std::to_string(len) + " R " + std::to_string(c.requestSize) + " expected P " +
           std::to_string(def.P) + " R " + std::to_string(def.R);
}

// Admission, with the host locked: the checks a table command passes before
// its handler runs (host, lengths, addressed port, armed faults). Returns the
// port to run on, or nothing when admission already gave the request its
// outcome (a status word or a failed I/O request, noted in `rec`).
std::optional<PortRef> admit(const Call &c, Host *host, const CommandDef *def, Payload &payload, LogRecord &rec,
                             Outcome &outcome) {
    const uint32_t len = static_cast<uint32_t>(payload.size());
    if (!host) {
        outcome.err = PLAT_ERROR_DEVICE_NOT_CONNECTED;
        rec.result = "no-host";
        return std::nullopt;
    }
    if (len < 8) {
        outcome.err = PLAT_ERROR_INVALID_PARAMETER;
        rec.result = "length-mismatch";
        rec.args = "payload of " + std::to_string(len) + " bytes";
        return std::nullopt;
    }
    rec.instance = c.network() ? payload.u16(4) : 0;
    if (!def || (c.network() ? def->E == 0 : def->P == 0)) {
        answer(payload, rec, kStatusNotSupported);
        rec.result = "unsupported";
        return std::nullopt;
    }
    if (!lengthsFit(c, *def, payload)) {
        outcome.err = PLAT_ERROR_INVALID_PARAMETER;
        rec.result = "length-mismatch";
        rec.args = lengthMismatch(c, *def, len);
        return std::nullopt;
    }
    PortRef port = c.network() ? findEthFunction(*host, rec.instance) : findScsiPort(*host, c.scsiPort);
    if (!port && !(def->flags & kAnyInstance)) {
        answer(payload, rec, kStatusInstanceUnavailable);
        rec.result = "no-port";
        return std::nullopt;
    }
    if (auto fault = takeFault(*host, "fail-command", [&](const Fault &f) {
            return f.code == c.code && (f.device.empty() || sameName(f.device, c.device));
        })) {
        rec.result = "fault";
        if (fault->transport)
            outcome.err = fault->error ? fault->error : uint32_t(PLAT_ERROR_GEN_FAILURE);
        else
            answer(payload, rec, fault->status);
        return std::nullopt;
    }
    return port;
}

// Invocation of an admitted command's handler, with the host locked.
void invoke(const Call &c, const CommandDef &def, const PortRef &port, Host &host, std::unique_lock<std::mutex> &lock,
            Payload &payload, LogRecord &rec, Outcome &outcome) {
    Request rq{c.kind, c.device, c.code, rec.instance, c.network() ? 0 : c.requestSize, payload, host,
               port.adapter, port.ioc, port.function, lock, &c.file, std::string(), 0, UINT32_MAX};
    try {
        uint32_t status = def.handler(rq);
        if (rq.transportError) {
            outcome.err = rq.transportError;
            rec.result = "transport";
        } else if (!(def.flags & kNoStatusWord)) {
            answer(payload, rec, status);
        } else {
            rec.hasStatus = true;
            rec.status = payload.u32(0);
        }
        if (rq.returned != UINT32_MAX)
            outcome.returned = rq.returned + static_cast<uint32_t>(c.offset);
    } catch (const std::exception &e) {
        outcome.err = PLAT_ERROR_GEN_FAILURE;
        rec.result = "handler-error";
        rq.summary = e.what();
    }
    rec.args = rq.summary;
}

// Runs a table command: admission, then the handler.
uint32_t runCommand(const Call &c, void *out, uint32_t outLen, uint32_t *returned) {
    LogRecord rec(c.device, c.kind, c.ioctl, c.code, static_cast<uint32_t>(c.buf.size()), outLen);
    rec.command = true;
    rec.requestSize = c.requestSize;
    rec.hasRequestSize = !c.network();
    const std::vector<uint8_t> input = emu().log ? c.buf : std::vector<uint8_t>();

    Payload payload(c.buf.data() + c.offset, c.buf.size() - c.offset);
    Outcome outcome;
    const CommandDef *def = nullptr;
    {
        std::unique_lock<std::mutex> lock(emu().hostLock);
        const std::shared_ptr<Host> hold = emu().host;
        def = findCommand(c.code);
        if (auto port = admit(c, hold.get(), def, payload, rec, outcome))
            invoke(c, *def, *port, *hold, lock, payload, rec, outcome);
    }
    // Data is summarised only after its handler ran (it marks secret ranges)
    // and never for a command whose data is secret as a whole.
    if (rec.args.empty() && !input.empty() && rec.result == "ok" && def && !(def->flags & kSecretData))
        rec.args = dataSummary(input, c.offset, payload);
    return finish(rec, outcome, c.buf, out, outLen, returned);
}

uint32_t runRaw(DriverKind kind, DeviceFile &file, const std::string &device, uint32_t ioctl, const void *in,
                uint32_t inLen, void *out, uint32_t outLen, uint32_t scsiPort, uint32_t *returned) {
    LogRecord rec(device, kind, ioctl, ioctl, inLen, outLen);
    const RawDef *def = findRaw(kind, ioctl);
    if (!def) {
        rec.result = "unsupported";
        return finish(rec, Outcome{PLAT_ERROR_INVALID_FUNCTION}, {}, nullptr, 0, nullptr);
    }
    if ((def->inLen && inLen != def->inLen) || (def->outLen && outLen != def->outLen)) {
        return refuse(rec, "length-mismatch",
                      "in " + std::to_string(inLen) + " out " + std::to_string(outLen) + " expected in " +
                          std::to_string(def->inLen) + " out " + std::to_string(def->outLen));
    }
    std::vector<uint8_t> buf(std::max(inLen, outLen));
    if (in && inLen)
        std::memcpy(buf.data(), in, inLen);
    Payload payload(buf.data(), buf.size());
    Outcome outcome;
    {
        std::unique_lock<std::mutex> lock(emu().hostLock);
        const std::shared_ptr<Host> hold = emu().host;
        Host *host = hold.get();
        if (!host) {
            outcome.err = PLAT_ERROR_DEVICE_NOT_CONNECTED;
            rec.result = "no-host";
        } else if (auto fault = takeFault(*host, "fail-command", [&](const Fault &f) {
                       return f.code == ioctl && (f.device.empty() || sameName(f.device, device));
                   })) {
            rec.result = "fault";
            outcome.err = fault->transport ? (fault->error ? fault->error : uint32_t(PLAT_ERROR_GEN_FAILURE)) : 0;
            if (!outcome.err && buf.size() >= 4)
                answer(payload, rec, fault->status);
        } else {
            PortRef port = (kind == DriverKind::Fc || kind == DriverKind::Fcoe) ? findScsiPort(*host, scsiPort) : PortRef{};
            Request rq{kind, device, ioctl, 0, 0, payload, *host, port.adapter, port.ioc, port.function, lock, &file, std::string(), 0, UINT32_MAX};
            try {
                rec.status = def->handler(rq);
                rec.hasStatus = true;
                if (rq.transportError) {
                    outcome.err = rq.transportError;
                    rec.result = "transport";
                }
                outcome.returned = rq.returned;
            } catch (const std::exception &e) {
                outcome.err = PLAT_ERROR_GEN_FAILURE;
                rec.result = "handler-error";
                rq.summary = e.what();
            }
            rec.instance = rq.instance;
            rec.args = rq.summary;
        }
    }
    return finish(rec, outcome, buf, out, outLen, returned);
}

class EmuDriver : public DeviceDriver {
public:
    EmuDriver(DriverKind kind, std::string device, uint32_t scsiPort)
        : kind_(kind), device_(std::move(device)), scsiPort_(scsiPort) {}

    uint32_t open(DeviceFile &file) override {
        std::unique_lock<std::mutex> g(emu().hostLock);
        Host *host = emu().host.get();
        if (!host)
            return PLAT_ERROR_FILE_NOT_FOUND;
        if (openDenied(*host, device_))
            return PLAT_ERROR_ACCESS_DENIED;
        // A slow open (real milliseconds, host unlocked): the handle is
        // numbered when the open completes, after whatever happened meanwhile.
        if (const uint64_t ms = openDelayMs(*host, device_)) {
            g.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            g.lock();
            if (!emu().host)
                return PLAT_ERROR_FILE_NOT_FOUND;
        }
        file.driverData = std::make_shared<uint64_t>(++g_openSerial);
        return 0;
    }

    // A blocking handler waits on the host's condition variable; wake it so
    // it sees its handle cancelled.
    void cancel(DeviceFile &) override {
        { std::lock_guard<std::mutex> g(emu().hostLock); }
        emu().changed.notify_all();
    }

    uint32_t ioctl(DeviceFile &file, uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                   uint32_t *returned) override {
        switch (kind_) {
        case DriverKind::Fc:
        case DriverKind::Fcoe:
            if (code == PLAT_IOCTL_SCSI_MINIPORT)
                return miniport(file, in, inLen, out, outLen, returned);
            break;
        case DriverKind::Net:
            // CTL_CODE(0xC7E, command & 0x3FFF, METHOD_BUFFERED, FILE_ANY_ACCESS):
            // the 14-bit function runs into the access bits, so the command
            // is the low 16 bits shifted down by two.
            if ((code >> 16) == 0x0C7E && (code & 3) == PLAT_METHOD_BUFFERED) {
                uint32_t command = 0x0C7E0000u | ((code & 0xFFFFu) >> 2);
                if (inLen != outLen || !in) {
                    return refuse(LogRecord(device_, kind_, code, command, inLen, outLen), "length-mismatch",
                                  "input and output lengths differ");
                }
                std::vector<uint8_t> buf(static_cast<const uint8_t *>(in), static_cast<const uint8_t *>(in) + inLen);
                return runCommand(Call{kind_, file, device_, code, command, buf, 0, 0, 0}, out, outLen, returned);
            }
            break;
        case DriverKind::Im:
            break;
        }
        return runRaw(kind_, file, device_, code, in, inLen, out, outLen, scsiPort_, returned);
    }

private:
    // IOCTL_SCSI_MINIPORT: SRB_IO_CONTROL header, request size word, payload.
    uint32_t miniport(DeviceFile &file, const void *in, uint32_t inLen, void *out, uint32_t outLen, uint32_t *returned) {
        const uint8_t *b = static_cast<const uint8_t *>(in);
        std::string problem;
        uint32_t code = 0;
        if (!in || inLen < kRequestHeader)
            problem = "request shorter than its header";
        else if (inLen != outLen)
            problem = "input and output lengths differ";
        else {
            Payload hdr(const_cast<uint8_t *>(b), inLen);
            code = hdr.u32(16);
            if (hdr.u32(0) != kSrbHeaderLength)
                problem = "HeaderLength " + std::to_string(hdr.u32(0));
            else if (std::memcmp(b + 4, kSignature, sizeof kSignature) != 0)
                problem = "bad Signature";
            else if (hdr.u32(24) != inLen - kSrbHeaderLength)
                problem = "Length " + std::to_string(hdr.u32(24)) + " for a buffer of " + std::to_string(inLen);
        }
        if (!problem.empty()) {
            return refuse(LogRecord(device_, kind_, PLAT_IOCTL_SCSI_MINIPORT, code, inLen, outLen), "header-mismatch",
                          problem);
        }
        std::vector<uint8_t> buf(b, b + inLen);
        uint32_t requestSize = Payload(buf.data(), buf.size()).u32(kSrbHeaderLength);
        return runCommand(
            Call{kind_, file, device_, PLAT_IOCTL_SCSI_MINIPORT, code, buf, kRequestHeader, requestSize, scsiPort_},
            out, outLen, returned);
    }

    DriverKind kind_;
    std::string device_;
    uint32_t scsiPort_;
};

const char kKvidDevice[] = "\\\\.\\kvid";

} // namespace

void registerDevices(const Host &host) {
    for (const auto &a : host.adapters)
        for (const auto &i : a.iocs)
            for (const auto &f : i.functions) {
                if (f.type == FunctionType::Ethernet)
                    continue;
                DriverKind kind = f.type == FunctionType::Fc ? DriverKind::Fc : DriverKind::Fcoe;
                const Driver &d = kind == DriverKind::Fc ? host.drivers.kvxd : host.drivers.kvxdfcoe;
                if (!d.present)
                    continue;
                std::string name = "\\\\.\\Scsi" + std::to_string(f.scsiPort) + ":";
                registerDevice(name, std::make_shared<EmuDriver>(kind, name, f.scsiPort));
            }
    if (host.drivers.knvd.present)
        registerDevice("\\\\.\\KVND", std::make_shared<EmuDriver>(DriverKind::Net, "\\\\.\\KVND", 0));
    registerOsDevices(host);
    syncIntermediateDevice(host.drivers.kvid.present && host.drivers.kvid.loaded);
}

void syncIntermediateDevice(bool loaded) {
    if (loaded == deviceExists(kKvidDevice))
        return;
    if (loaded)
        registerDevice(kKvidDevice, std::make_shared<EmuDriver>(DriverKind::Im, kKvidDevice, 0));
    else
        unregisterDevice(kKvidDevice);
}

} // namespace plat::emu
