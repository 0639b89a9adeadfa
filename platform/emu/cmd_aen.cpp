// Event commands of the storage and network drivers (module 15) and the
// intermediate driver's event requests on "\\.\kvid".
//
// Payload (no common header): 0 instance, 4 room in / count out, 8
// application id, 12 status, 16 wait flag, 20 (out) the events a port's queue
// dropped since the port's last read, 24 records of 64 bytes. The word at 20
// is one the request leaves unused: a reader that ignores it is not misled,
// and a status could not carry the news, since it makes the reader drop the
// answer's records.
//
// A get-events request with the wait flag set blocks (the host lock released)
// until its port has events queued. The end-the-wait request for an instance
// and application id fails the pending get-events of that pair and every later
// one sent on a handle opened before it, at transport level: a status would
// only make the caller's event thread ask again. Handles opened afterwards
// start a new session, so a library that starts again gets its events.
#include <algorithm>
#include <map>
#include <tuple>

#include "emu_internal.hpp"
#include "platform/devdrv.hpp"

namespace plat::emu {
namespace {

constexpr uint32_t kGetEvents = 0x0C7E1501;
constexpr uint32_t kEndWait = 0x0C7E1502;
constexpr uint32_t kKviGetEvents = 0x80800434;
constexpr uint32_t kKviEndWait = 0x80800438;

constexpr size_t kDroppedAt = 20;
constexpr size_t kHeader = 24;
constexpr size_t kRecord = 64;
constexpr uint32_t kMaxRecords = 64;
constexpr uint32_t kFixedLen = 88;                            // header + one record's room
constexpr uint32_t kKviGetLen = kFixedLen + kRecord * kMaxRecords; // 4184


// Which queue a request addresses: a storage port by SCSI port number, an
// Ethernet function by instance, or the intermediate driver.
struct QueueKey {
    DriverKind driver;
    uint32_t unit;
    bool operator<(const QueueKey &o) const {
        return std::tie(driver, unit) < std::tie(o.driver, o.unit);
    }
};

// Open serial at the last end-the-wait request, per queue and application id
// (guarded by the host lock). Serials grow for the whole process, so entries
// of an earlier host never match a handle of a later one.
std::map<std::pair<QueueKey, uint32_t>, uint64_t> &closedAt() {
    static std::map<std::pair<QueueKey, uint32_t>, uint64_t> m;
    return m;
}

bool sessionClosed(const Request &rq, const QueueKey &key, uint32_t appId) {
    auto it = closedAt().find({key, appId});
    return it != closedAt().end() && openSerial(rq.file) <= it->second;
}

QueueKey keyOf(const Request &rq, uint32_t instance) {
    switch (rq.driver) {
    case DriverKind::Net:
        return {DriverKind::Net, instance};
    case DriverKind::Im:
        return {DriverKind::Im, 0};
    default:
        return {DriverKind::Fc, rq.function ? rq.function->scsiPort : 0};
    }
}

// The queue of a key in the current state of the host, looked up anew after
// every wait (the functions may have moved): a port's (with its function),
// or the intermediate driver's (function null).
struct Queue {
    std::vector<Event> *events = nullptr;
    Function *function = nullptr;
};

Queue queueOf(Host &host, const QueueKey &key) {
    if (key.driver == DriverKind::Im)
        return {&host.imEvents, nullptr};
    PortRef ref = key.driver == DriverKind::Net ? findEthFunction(host, static_cast<uint16_t>(key.unit))
                                                : findScsiPort(host, key.unit);
    return ref ? Queue{&ref.function->events, ref.function} : Queue{};
}

std::vector<Event> take(const Queue &q, size_t count) {
    if (q.function)
        return takePortEvents(*q.function, count);
    const auto end = q.events->begin() + static_cast<std::ptrdiff_t>(std::min(count, q.events->size()));
    std::vector<Event> taken(q.events->begin(), end);
    q.events->erase(q.events->begin(), end);
    return taken;
}

void putRecord(Payload &p, size_t index, const Event &ev) {
    const size_t off = kHeader + index * kRecord;
    p.fill(off, kRecord);
    p.setU32(off, ev.category);
    p.setU32(off + 4, ev.event);
    p.setBytes(off + 8, ev.data.data(), ev.data.size());
    p.setU64(off + 48, ev.timestamp);
}

// Shared by the port command and the intermediate driver's request. Returns
// the status written at offset 12.
uint32_t getEvents(Request &rq, const QueueKey &key) {
    Payload &p = rq.payload;
    const uint32_t room = p.u32(4);
    const uint32_t appId = p.u32(8);
    const bool wait = p.u32(16) != 0;
    const size_t fits = p.size() > kHeader ? (p.size() - kHeader) / kRecord : 0;
    const size_t limit = std::min<size_t>({room, kMaxRecords, fits});
    rq.summary = "instance=" + std::to_string(p.u32(0)) + " room=" + std::to_string(room) +
                 " app=" + std::to_string(appId) + " wait=" + std::to_string(wait ? 1 : 0);

    Queue queue;
    for (;;) {
        if (rq.cancelled()) {
            rq.transportError = PLAT_ERROR_OPERATION_ABORTED;
            rq.summary += " cancelled";
            return 0;
        }
        if (sessionClosed(rq, key, appId)) {
            rq.transportError = PLAT_ERROR_OPERATION_ABORTED;
            rq.summary += " ended";
            return 0;
        }
        queue = queueOf(rq.host, key);
        if (!queue.events) {
            p.setU32(4, 0);
            p.setU32(12, kStatusInstanceUnavailable);
            return kStatusInstanceUnavailable;
        }
        if (!wait || !queue.events->empty() || limit == 0)
            break;
        hostChanged().wait(rq.lock);
    }
    const std::vector<Event> taken = take(queue, limit);
    const size_t n = taken.size();
    for (size_t i = 0; i < n; ++i)
        putRecord(p, i, taken[i]);
    const uint32_t dropped = queue.function ? takeUnreadDropped(*queue.function) : 0;
    p.setU32(4, static_cast<uint32_t>(n));
    p.setU32(12, 0);
    p.setU32(kDroppedAt, dropped);
    rq.summary += " delivered=" + std::to_string(n);
    if (dropped != 0)
        rq.summary += " dropped=" + std::to_string(dropped);
    return 0;
}

uint32_t endWait(Request &rq, const QueueKey &key) {
    Payload &p = rq.payload;
    const uint32_t appId = p.u32(8);
    closedAt()[{key, appId}] = lastOpenSerial();
    p.setU32(12, 0);
    rq.summary = "instance=" + std::to_string(p.u32(0)) + " app=" + std::to_string(appId);
    hostChanged().notify_all();
    return 0;
}

// Port commands: the network driver's instance sits at offset 0 here, not
// where the common header has it, so the function is found by the handler.
bool addressed(Request &rq, uint32_t &status) {
    if (rq.driver == DriverKind::Net)
        rq.function = findEthFunction(rq.host, static_cast<uint16_t>(rq.payload.u32(0))).function;
    status = rq.function ? 0 : kStatusInstanceUnavailable;
    if (status)
        rq.payload.setU32(12, status);
    return status == 0;
}

uint32_t portGetEvents(Request &rq) {
    uint32_t status;
    if (!addressed(rq, status))
        return status;
    return getEvents(rq, keyOf(rq, rq.payload.u32(0)));
}

uint32_t portEndWait(Request &rq) {
    uint32_t status;
    if (!addressed(rq, status))
        return status;
    return endWait(rq, keyOf(rq, rq.payload.u32(0)));
}

uint32_t kviGetEvents(Request &rq) { return getEvents(rq, keyOf(rq, 0)); }
uint32_t kviEndWait(Request &rq) { return endWait(rq, keyOf(rq, 0)); }

// P = E = 88 + 64 x room, R = 88.
bool getEventsLengths(const Lengths &l) {
    return l.payloadLen >= kFixedLen && (l.payloadLen - kFixedLen) % kRecord == 0 &&
           (l.network || l.requestSize == kFixedLen);
}

const CommandRegistrar commands{
    {kGetEvents, kFixedLen, kFixedLen, kFixedLen, kNoStatusWord | kAnyInstance, portGetEvents, "aen-get-events",
     getEventsLengths},
    {kEndWait, kFixedLen, kFixedLen, kFixedLen, kNoStatusWord | kAnyInstance, portEndWait, "aen-end-wait", nullptr},
};

const CommandRegistrar kviRequests{
    RawDef{DriverKind::Im, kKviGetEvents, kKviGetLen, kKviGetLen, kviGetEvents, "kvi-aen-get-events"},
    RawDef{DriverKind::Im, kKviEndWait, kFixedLen, kFixedLen, kviEndWait, "kvi-aen-end-wait"},
};

} // namespace
} // namespace plat::emu
