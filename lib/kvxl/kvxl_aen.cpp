// Adapter event delivery: registration lists, the per-port event threads,
// the intermediate driver's watcher and event thread, start and stop.
#include "kvxl_aen.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kvxl_handle.h"
#include "kvxl_ioctl.h"
#include "kvxl_request.h"
#include "platform/device.h"
#include "platform/time.h"
#include "platform/types.h"

static_assert(sizeof(kvx_aen_rec_s) == 64, "event record is 64 bytes");
static_assert(offsetof(kvx_aen_rec_s, tv) == 48, "time stamp at 48");
static_assert(offsetof(kvx_aen_req_s, dropped) == 20, "dropped count at 20");
static_assert(offsetof(kvx_aen_req_s, recs) == 24, "records at 24");

// The category data layouts (40 bytes each).
#define KVX_AEN_DATA_LAYOUT(type) static_assert(sizeof(type) == KVX_AEN_DATA_LEN, #type " is 40 bytes")
KVX_AEN_DATA_LAYOUT(kvx_adapter_aen_data_s);
KVX_AEN_DATA_LAYOUT(kvx_port_aen_data_s);
KVX_AEN_DATA_LAYOUT(kvx_lport_aen_data_s);
KVX_AEN_DATA_LAYOUT(kvx_rport_aen_data_s);
KVX_AEN_DATA_LAYOUT(kvx_itnim_aen_data_s);
KVX_AEN_DATA_LAYOUT(kvx_audit_aen_data_s);
KVX_AEN_DATA_LAYOUT(kvx_ioc_aen_data_s);
KVX_AEN_DATA_LAYOUT(kvx_ethport_aen_data_s);
KVX_AEN_DATA_LAYOUT(kvx_team_aen_data_s);
KVX_AEN_DATA_LAYOUT(kvx_vlan_aen_data_s);
#undef KVX_AEN_DATA_LAYOUT
static_assert(offsetof(kvx_adapter_aen_data_s, pwwn) == 16, "adapter: base port WWN at 16");
static_assert(offsetof(kvx_port_aen_data_s, fwwn) == 8 && offsetof(kvx_port_aen_data_s, level) == 22 &&
                  offsetof(kvx_port_aen_data_s, mac) == 24,
              "port: fabric WWN at 8, POM level at 22, MAC at 24");
static_assert(offsetof(kvx_lport_aen_data_s, roles) == 2 && offsetof(kvx_lport_aen_data_s, ppwwn) == 8 &&
                  offsetof(kvx_lport_aen_data_s, lpwwn) == 16,
              "logical port: roles at 2, base port WWN at 8, logical port WWN at 16");
static_assert(offsetof(kvx_rport_aen_data_s, lpwwn) == 16 && offsetof(kvx_rport_aen_data_s, rpwwn) == 24 &&
                  offsetof(kvx_rport_aen_data_s, priority) == 32 && offsetof(kvx_rport_aen_data_s, flow_id) == 36,
              "remote port: logical WWN 16, remote WWN 24, priority 32, flow id 36");
static_assert(offsetof(kvx_itnim_aen_data_s, ipwwn) == 16 && offsetof(kvx_itnim_aen_data_s, tpwwn) == 24,
              "nexus: initiator WWN 16, target WWN 24");
static_assert(offsetof(kvx_audit_aen_data_s, partition_inst) == 8 && offsetof(kvx_audit_aen_data_s, partition_type) == 12,
              "audit: partition instance 8, type 12");
static_assert(offsetof(kvx_ioc_aen_data_s, ioc_type) == 8 && offsetof(kvx_ioc_aen_data_s, mac) == 10,
              "IOC: type 8, MAC 10");
static_assert(offsetof(kvx_ethport_aen_data_s, link_status) == 6, "Ethernet port: link status at 6");
static_assert(offsetof(kvx_team_aen_data_s, vlan_id) == 6 && offsetof(kvx_team_aen_data_s, port_mac) == 8,
              "team: VLAN id 6, member MAC 8");
static_assert(offsetof(kvx_vlan_aen_data_s, vlan_id) == 6, "VLAN: VLAN id at 6");

namespace {

constexpr uint32_t kMaxThreads = 128;
constexpr uint32_t kPausMs = 1000;
constexpr kvx_status kStatusBadDescriptor = 40;
constexpr uint32_t kAccess = PLAT_GENERIC_READ | PLAT_GENERIC_WRITE;
constexpr uint32_t kShare = PLAT_FILE_SHARE_READ | PLAT_FILE_SHARE_WRITE;
constexpr uint32_t kGetLen = KVX_AEN_REQ_LEN(KVX_AEN_MAX_RECS); // 4184

uint64_t u64At(const void *data, size_t off) {
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(data) + off, sizeof v);
    return v;
}

bool isEth(const kvxl_s *h) { return h->ioc_type == KVX_IOC_TYPE_ETH; }

// ---- registration lists ----------------------------------------------------

// One list per category. Its lock guards the list and the records' marks
// and is never held while a callback runs: the port threads share the
// lists, so a callback that takes its time (or registers, or unregisters)
// holds up no other port's events.
struct AenList {
    std::mutex lock;
    kvxl_aen_handle *head = nullptr;
};

AenList g_lists[KVX_AEN_CAT_VLAN + 1];

// Every registration names its port, except the one for adapters in general.
kvx_status addRecord(uint32_t category, void *port, kvxl_aen_cbfn cbfn, void *ctx, kvxl_aen_handle **out,
                     kvxl_aen_handle **made) {
    if ((port == nullptr && category != KVX_AEN_CAT_ADAPTER) || cbfn == nullptr || out == nullptr)
        return KVX_STATUS_EINVAL;
    kvxl_aen_handle *r = static_cast<kvxl_aen_handle *>(std::calloc(1, sizeof *r));
    if (r == nullptr)
        return KVX_STATUS_ENOMEM;
    r->ctx = ctx;
    r->cbfn = cbfn;
    r->category = category;
    r->port = port;
    *made = r;
    return KVX_STATUS_OK;
}

kvx_status link(kvxl_aen_handle *r, kvxl_aen_handle **out) {
    AenList &l = g_lists[r->category];
    {
        std::lock_guard<std::mutex> g(l.lock);
        r->next = l.head;
        l.head = r;
    }
    *out = r;
    return KVX_STATUS_OK;
}

// A record leaves its list at once; while a walk still holds it, it is only
// marked (that walk skips it) and the last walk that holds it frees it.
kvx_status unlinkRecord(uint32_t category, kvxl_aen_handle *reg, bool report) {
    AenList &l = g_lists[category];
    bool found = false;
    {
        std::lock_guard<std::mutex> g(l.lock);
        for (kvxl_aen_handle **pp = &l.head; *pp != nullptr; pp = &(*pp)->next) {
            kvxl_aen_handle *e = *pp;
            if (e != reg)
                continue;
            found = true;
            *pp = e->next;
            if (e->walks > 0)
                e->removed = 1;
            else
                std::free(e);
            break;
        }
    }
    if (!found) {
        if (report) {
            std::printf("Event callback not registered for handle: %p\n", static_cast<void *>(reg));
            std::fflush(stdout);
        }
        return KVX_STATUS_FAILED;
    }
    return KVX_STATUS_OK;
}

// Calls, newest first, every registration of the list that `match` accepts
// when the event is dispatched: those records are taken under the lock and
// held, then called one by one without it. A record unregistered before its
// turn is skipped; records registered meanwhile are not visited by this walk.
template <class Match> void walk(uint32_t category, void *data, uint32_t event, kvx_timeval_s tv, Match match) {
    AenList &l = g_lists[category];
    std::vector<kvxl_aen_handle *> due;
    {
        std::lock_guard<std::mutex> g(l.lock);
        for (kvxl_aen_handle *e = l.head; e != nullptr; e = e->next)
            if (match(*e)) {
                ++e->walks;
                due.push_back(e);
            }
    }
    for (size_t i = 0; i < due.size(); ++i) {
        kvxl_aen_handle *e = due[i];
        bool live;
        {
            std::lock_guard<std::mutex> g(l.lock);
            live = e->removed == 0;
        }
        if (live)
            e->cbfn(e->ctx, event, data, tv);
        std::lock_guard<std::mutex> g(l.lock);
        if (--e->walks == 0 && e->removed != 0)
            std::free(e);
    }
}

kvxl_s *regPort(const kvxl_aen_handle &e) { return static_cast<kvxl_s *>(e.port); }

// ---- the categories of port-level registrations ----------------------------------

// Which event port a registration listens on: the same port WWN, the same MAC,
// or (IOC events) the same function kind and port.
enum class SamePort { Pwwn, Mac, Ioc };

// One category of port-level registrations. The key data given at
// registration is laid out like the category's event data: the registration
// keeps the u64 at keyOff (and at key2Off) and matches it against the same
// offset of each event. An Ethernet registration of a category with ethMacOff
// keys on the MAC at that offset instead.
struct CategoryRow {
    uint32_t category;
    SamePort samePort;
    int keyOff;        // -1: no WWN key
    int key2Off;       // -1: none; a key2 of 0 matches any event
    int ethMacOff;     // -1: none; the MAC key of Ethernet registrations
    bool macFromHandle; // the key is the handle's own MAC (key data not read)
    bool newMatchesAll; // logical-port event 1 also reaches the registrations with key 0
    bool reportUnknown; // unregistering an unknown record prints a line
};

constexpr int kNone = -1;
const CategoryRow kCategories[] = {
    {KVX_AEN_CAT_PORT, SamePort::Pwwn, offsetof(kvx_port_aen_data_s, pwwn), kNone, offsetof(kvx_port_aen_data_s, mac),
     false, false, true},
    {KVX_AEN_CAT_LPORT, SamePort::Pwwn, offsetof(kvx_lport_aen_data_s, lpwwn), kNone, kNone, false, true, false},
    {KVX_AEN_CAT_RPORT, SamePort::Pwwn, offsetof(kvx_rport_aen_data_s, lpwwn), kNone, kNone, false, false, true},
    {KVX_AEN_CAT_ITNIM, SamePort::Pwwn, offsetof(kvx_itnim_aen_data_s, ipwwn), offsetof(kvx_itnim_aen_data_s, tpwwn),
     kNone, false, false, false},
    {KVX_AEN_CAT_AUDIT, SamePort::Pwwn, offsetof(kvx_audit_aen_data_s, pwwn), kNone, kNone, false, false, true},
    {KVX_AEN_CAT_IOC, SamePort::Ioc, kNone, kNone, kNone, false, false, true},
    {KVX_AEN_CAT_ETHPORT, SamePort::Mac, kNone, kNone, offsetof(kvx_ethport_aen_data_s, mac), true, false, true},
};

const CategoryRow *rowOf(uint32_t category) {
    for (const CategoryRow &row : kCategories)
        if (row.category == category)
            return &row;
    return nullptr;
}

kvx_status registerFor(uint32_t category, kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key,
                       kvxl_aen_handle **out, uint32_t flag) {
    const CategoryRow &row = *rowOf(category);
    const bool needsKey = row.keyOff != kNone && !row.macFromHandle;
    if (needsKey && key == nullptr)
        return KVX_STATUS_EINVAL;
    kvxl_aen_handle *r = nullptr;
    kvx_status st = addRecord(category, h, cbfn, ctx, out, &r);
    if (st != KVX_STATUS_OK)
        return st;
    r->flag = flag;
    if (row.macFromHandle)
        std::memcpy(r->mac, h->mac, sizeof r->mac);
    else if (row.ethMacOff != kNone && isEth(h))
        std::memcpy(r->mac, static_cast<const uint8_t *>(key) + row.ethMacOff, sizeof r->mac);
    else if (row.keyOff != kNone)
        r->key1 = u64At(key, static_cast<size_t>(row.keyOff));
    if (row.key2Off != kNone)
        r->key2 = u64At(key, static_cast<size_t>(row.key2Off));
    return link(r, out);
}

kvx_status unregisterFrom(uint32_t category, kvxl_aen_handle *reg) {
    const CategoryRow *row = rowOf(category);
    return unlinkRecord(category, reg, row != nullptr && row->reportUnknown);
}

bool samePort(const CategoryRow &row, const kvxl_s *h, const kvxl_s *p) {
    switch (row.samePort) {
    case SamePort::Mac:
        return std::memcmp(h->mac, p->mac, 6) == 0;
    case SamePort::Ioc:
        return isEth(h) ? isEth(p) && p->instance == h->instance : !isEth(p) && p->pwwn == h->pwwn;
    case SamePort::Pwwn:
    default:
        // An Ethernet registration of a category keyed by MAC listens on the
        // function with its MAC.
        if (row.ethMacOff != kNone && isEth(p))
            return std::memcmp(h->mac, p->mac, 6) == 0;
        return h->pwwn == p->pwwn;
    }
}

bool keyMatches(const CategoryRow &row, const kvxl_aen_handle &e, const void *data, uint32_t event) {
    const kvxl_s *p = regPort(e);
    if (row.ethMacOff != kNone && (row.macFromHandle || isEth(p)))
        return std::memcmp(static_cast<const uint8_t *>(data) + row.ethMacOff, e.mac, 6) == 0;
    if (row.keyOff != kNone) {
        const bool first = u64At(data, static_cast<size_t>(row.keyOff)) == e.key1 ||
                           (row.newMatchesAll && event == KVX_LPORT_AEN_NEW && e.key1 == 0);
        if (!first)
            return false;
    }
    if (row.key2Off != kNone && e.key2 != 0 && u64At(data, static_cast<size_t>(row.key2Off)) != e.key2)
        return false;
    return true;
}

kvx_status dispatchTo(uint32_t category, kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv) {
    const CategoryRow &row = *rowOf(category);
    walk(category, data, event, tv, [&](const kvxl_aen_handle &e) {
        return samePort(row, h, regPort(e)) && keyMatches(row, e, data, event);
    });
    return KVX_STATUS_OK;
}

// ---- thread tables -----------------------------------------------------------

struct PortSlot {
    std::thread thread;
    kvxl_s **cell = nullptr; // the thread's argument: its port handle
};

PortSlot g_slots[kMaxThreads];
uint32_t g_threadCount = 0;

// Set before the end-the-wait requests are sent. The driver ends the waits of
// the handles opened before such a request only, so a port thread that opens
// its handle later looks at the flag after the open and before every wait:
// whatever the moment it opens, either the flag or the request stops it.
std::atomic<bool> g_portStop{false};

struct KviState {
    std::mutex lock;
    std::condition_variable cv;
    bool watcherStop = false;
    std::thread watcher;
    std::thread eventThread;
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> finished{false}; // the event thread has returned
};

KviState g_kvi;

// A specified pause that a stop request cuts short. True when stopped.
bool pause(uint32_t ms, const std::atomic<bool> &stop) {
    std::unique_lock<std::mutex> g(g_kvi.lock);
    return g_kvi.cv.wait_for(g, std::chrono::milliseconds(plat_scaled_ms(ms)), [&] { return stop.load(); });
}

constexpr kvxl::Cmd kAenClose{KVX_CMD_AEN_CLOSE, KVX_AEN_REQ_FIXED, KVX_AEN_REQ_FIXED, KVX_AEN_REQ_FIXED};

// The get-events request for `room` records. The event requests have no
// common payload header: a 32-bit instance at 0 and the status word at 12.
kvxl::Cmd aenGet(uint32_t room) { return {KVX_CMD_AEN_GET, KVX_AEN_REQ_LEN(room), KVX_AEN_REQ_LEN(room), KVX_AEN_REQ_FIXED}; }

void fillRequest(kvx_aen_req_s *req, uint32_t instance, uint32_t room, uint32_t wait, uint32_t app_id = kvxl_app_id) {
    req->instance = instance;
    req->count = room;
    req->app_id = app_id;
    req->status = 0;
    req->wait = wait;
    req->dropped = 0;
}

// The request's structure in a shared request buffer (which must exist).
kvx_aen_req_s *aenRequest(kvxl::Request &rq, uint32_t instance, uint32_t room, uint32_t wait,
                          uint32_t app_id = kvxl_app_id) {
    rq.noInstance();
    kvx_aen_req_s *req = reinterpret_cast<kvx_aen_req_s *>(rq.payload());
    fillRequest(req, instance, room, wait, app_id);
    return req;
}

// ---- port event thread ---------------------------------------------------------

// The listener of dropped events, and the counts read while there was none:
// the start-up replay reads the queues before the library's worker listens,
// and the driver tells a count to one read only. Kept by port WWN, as a
// handle may be gone by the time somebody listens, and handed over when a
// listener is set.
struct Overrun {
    std::mutex lock;
    kvxl_aen_overrun_fn fn = nullptr;
    std::map<uint64_t, uint32_t> unheard;
};

Overrun g_overrun;

// Told before the answer's records are dispatched: they are newer than the
// events the driver lost.
void reportOverrun(kvxl_s *port, uint32_t dropped) {
    if (dropped == 0)
        return;
    kvxl_aen_overrun_fn fn = nullptr;
    {
        std::lock_guard<std::mutex> g(g_overrun.lock);
        fn = g_overrun.fn;
        if (fn == nullptr) {
            // A function without a port WWN (Ethernet) could not be found
            // again by it; nothing of its is read anew.
            if (port->pwwn != 0) {
                uint32_t &n = g_overrun.unheard[port->pwwn];
                n = dropped > UINT32_MAX - n ? UINT32_MAX : n + dropped;
            }
            return;
        }
    }
    fn(port, dropped);
}

void kvxl_aen_port_thread(kvxl_s **cell) {
    const kvxl_s *port = *cell;
    // The blocking wait runs on a handle of the thread's own, never on the one
    // the commands use.
    kvxl_s own = *port;
    own.next = nullptr;
    own.dev = plat_dev_open(port->dev_path, kAccess, kShare);
    if (own.dev == PLAT_INVALID_HANDLE)
        return;
    std::vector<kvx_aen_rec_s> recs(KVX_AEN_MAX_RECS);
    while (!g_portStop.load()) {
        kvxl::Request rq(&own, aenGet(KVX_AEN_MAX_RECS));
        if (!rq.ok())
            break;
        kvx_aen_req_s *req = aenRequest(rq, port->instance, KVX_AEN_MAX_RECS, 1);
        std::memset(recs.data(), 0, recs.size() * sizeof(kvx_aen_rec_s));
        if (rq.send() != KVX_STATUS_OK)
            break;
        if (req->status != KVX_STATUS_OK)
            continue; // as the drivers expect: ask again at once
        const uint32_t n = std::min(req->count, KVX_AEN_MAX_RECS);
        std::memcpy(recs.data(), req->recs, n * sizeof(kvx_aen_rec_s));
        reportOverrun(const_cast<kvxl_s *>(port), req->dropped);
        kvxl_aen_dispatch(const_cast<kvxl_s *>(port), n, recs.data());
    }
    plat_dev_close(own.dev);
}

// ---- intermediate driver ---------------------------------------------------------

// Owns `dev` and closes it; nobody else does.
void kvxl_kvi_aen_thread(plat_handle dev) {
    std::vector<uint8_t> buf;
    std::vector<kvx_aen_rec_s> recs;
    try {
        buf.assign(kGetLen, 0);
        recs.assign(KVX_AEN_MAX_RECS, kvx_aen_rec_s{});
    } catch (const std::bad_alloc &) {
        std::printf("*****KVI IOCTL MALLOC Failed******\n");
        std::fflush(stdout);
        plat_dev_close(dev);
        g_kvi.finished = true;
        return;
    }
    kvx_aen_req_s *req = reinterpret_cast<kvx_aen_req_s *>(buf.data());
    if (!pause(kPausMs, g_kvi.stopRequest)) {
        while (!g_kvi.stopRequest.load()) {
            std::fill(buf.begin(), buf.end(), 0);
            fillRequest(req, 0, KVX_AEN_MAX_RECS, 1);
            std::memset(recs.data(), 0, recs.size() * sizeof(kvx_aen_rec_s));
            uint32_t returned = 0;
            if (!plat_dev_ioctl(dev, KVI_IOCTL_AEN_GET, buf.data(), kGetLen, buf.data(), kGetLen, &returned))
                break;
            if (req->status != KVX_STATUS_OK)
                break;
            const uint32_t n = std::min(req->count, KVX_AEN_MAX_RECS);
            std::memcpy(recs.data(), req->recs, n * sizeof(kvx_aen_rec_s));
            for (uint32_t i = 0; i < n; ++i) {
                if (recs[i].category == KVX_AEN_CAT_VLAN)
                    kvxl_vlan_aen_dispatch(nullptr, recs[i].data, recs[i].event, recs[i].tv);
                else if (recs[i].category == KVX_AEN_CAT_TEAM)
                    kvxl_team_aen_dispatch(nullptr, recs[i].data, recs[i].event, recs[i].tv);
            }
            if (pause(kPausMs, g_kvi.stopRequest))
                break;
        }
    }
    plat_dev_close(dev);
    g_kvi.finished = true;
}

// Ends the intermediate driver's event thread (never inside a callback: it
// checks the stop request between requests) and waits for it.
void stopKviThread() {
    {
        std::lock_guard<std::mutex> g(g_kvi.lock);
        g_kvi.stopRequest = true;
    }
    g_kvi.cv.notify_all();
    if (g_kvi.eventThread.joinable())
        g_kvi.eventThread.join();
    g_kvi.running = false;
}

void kvxl_kvi_aen_watcher() {
    for (;;) {
        // A thread asked to stop in an earlier round that has returned since.
        if (g_kvi.running.load() && g_kvi.stopRequest.load() && g_kvi.finished.load()) {
            g_kvi.eventThread.join();
            g_kvi.running = false;
        }
        plat_handle dev = plat_dev_open(KVXL_KVI_DEVICE, kAccess, kShare);
        if (dev != PLAT_INVALID_HANDLE) {
            if (!g_kvi.running.load()) {
                g_kvi.stopRequest = false;
                g_kvi.finished = false;
                try {
                    g_kvi.eventThread = std::thread(kvxl_kvi_aen_thread, dev);
                    g_kvi.running = true;
                } catch (const std::system_error &) {
                    plat_dev_close(dev);
                }
            } else {
                plat_dev_close(dev);
            }
        } else if (g_kvi.running.load()) {
            // The device went: its pending request fails, and the stop request
            // ends a pause. Joined once it has returned (a later round when it
            // is still busy), so a blocked thread never blocks the watcher; a
            // new thread starts when the device is back.
            {
                std::lock_guard<std::mutex> g(g_kvi.lock);
                g_kvi.stopRequest = true;
            }
            g_kvi.cv.notify_all();
            if (g_kvi.finished.load()) {
                g_kvi.eventThread.join();
                g_kvi.running = false;
            }
        }
        std::unique_lock<std::mutex> g(g_kvi.lock);
        if (g_kvi.cv.wait_for(g, std::chrono::milliseconds(plat_scaled_ms(kPausMs)), [] { return g_kvi.watcherStop; }))
            break;
    }
}

void stopPortThreads(uint32_t count) {
    g_portStop = true;
    for (uint32_t slot = 0; slot < count; ++slot) {
        plat_sleep_ms(kPausMs);
        kvxl_aen_close(slot);
    }
    for (uint32_t slot = 0; slot < count; ++slot) {
        if (g_slots[slot].thread.joinable())
            g_slots[slot].thread.join();
        delete g_slots[slot].cell;
        g_slots[slot].cell = nullptr;
    }
}

} // namespace

extern "C" {

// ---- register, unregister, dispatch ----------------------------------------------

kvx_status kvxl_adapter_aen_register(kvxl_adapter_s *adapter, kvxl_aen_cbfn cbfn, void *ctx, kvxl_aen_handle **out,
                                     uint32_t flag) {
    kvxl_aen_handle *r = nullptr;
    kvx_status st = addRecord(KVX_AEN_CAT_ADAPTER, adapter, cbfn, ctx, out, &r);
    if (st != KVX_STATUS_OK)
        return st;
    r->flag = flag;
    if (adapter != nullptr) {
        std::memcpy(r->serial, adapter->serial, sizeof r->serial);
        r->serial[sizeof r->serial - 1] = '\0';
        kvxl_s *first = kvxl_ioc_get_first_port(kvxl_adapter_get_ioc(adapter, 0));
        r->key1 = first != nullptr ? first->pwwn : 0;
    }
    return link(r, out);
}

kvx_status kvxl_port_aen_register(kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key, kvxl_aen_handle **out) {
    return registerFor(KVX_AEN_CAT_PORT, h, cbfn, ctx, key, out, 0);
}
kvx_status kvxl_lport_aen_register(kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key, kvxl_aen_handle **out,
                                   uint32_t flag) {
    return registerFor(KVX_AEN_CAT_LPORT, h, cbfn, ctx, key, out, flag);
}
kvx_status kvxl_rport_aen_register(kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key, kvxl_aen_handle **out) {
    return registerFor(KVX_AEN_CAT_RPORT, h, cbfn, ctx, key, out, 0);
}
kvx_status kvxl_itnim_aen_register(kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key, kvxl_aen_handle **out,
                                   uint32_t flag) {
    return registerFor(KVX_AEN_CAT_ITNIM, h, cbfn, ctx, key, out, flag);
}
kvx_status kvxl_audit_aen_register(kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key, kvxl_aen_handle **out) {
    return registerFor(KVX_AEN_CAT_AUDIT, h, cbfn, ctx, key, out, 0);
}
kvx_status kvxl_ioc_aen_register(kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, kvxl_aen_handle **out) {
    return registerFor(KVX_AEN_CAT_IOC, h, cbfn, ctx, nullptr, out, 0);
}
kvx_status kvxl_ethport_aen_register(kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key,
                                     kvxl_aen_handle **out) {
    return registerFor(KVX_AEN_CAT_ETHPORT, h, cbfn, ctx, key, out, 0);
}

kvx_status kvxl_adapter_aen_unregister(kvxl_aen_handle *reg) { return unregisterFrom(KVX_AEN_CAT_ADAPTER, reg); }
kvx_status kvxl_port_aen_unregister(kvxl_aen_handle *reg) { return unregisterFrom(KVX_AEN_CAT_PORT, reg); }
kvx_status kvxl_lport_aen_unregister(kvxl_aen_handle *reg) { return unregisterFrom(KVX_AEN_CAT_LPORT, reg); }
kvx_status kvxl_rport_aen_unregister(kvxl_aen_handle *reg) { return unregisterFrom(KVX_AEN_CAT_RPORT, reg); }
kvx_status kvxl_itnim_aen_unregister(kvxl_aen_handle *reg) { return unregisterFrom(KVX_AEN_CAT_ITNIM, reg); }
kvx_status kvxl_audit_aen_unregister(kvxl_aen_handle *reg) { return unregisterFrom(KVX_AEN_CAT_AUDIT, reg); }
kvx_status kvxl_ioc_aen_unregister(kvxl_aen_handle *reg) { return unregisterFrom(KVX_AEN_CAT_IOC, reg); }
kvx_status kvxl_ethport_aen_unregister(kvxl_aen_handle *reg) { return unregisterFrom(KVX_AEN_CAT_ETHPORT, reg); }

kvx_status kvxl_port_aen_dispatch(kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv) {
    return dispatchTo(KVX_AEN_CAT_PORT, h, data, event, tv);
}
kvx_status kvxl_lport_aen_dispatch(kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv) {
    return dispatchTo(KVX_AEN_CAT_LPORT, h, data, event, tv);
}
kvx_status kvxl_rport_aen_dispatch(kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv) {
    return dispatchTo(KVX_AEN_CAT_RPORT, h, data, event, tv);
}
kvx_status kvxl_itnim_aen_dispatch(kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv) {
    return dispatchTo(KVX_AEN_CAT_ITNIM, h, data, event, tv);
}
kvx_status kvxl_audit_aen_dispatch(kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv) {
    return dispatchTo(KVX_AEN_CAT_AUDIT, h, data, event, tv);
}
kvx_status kvxl_ioc_aen_dispatch(kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv) {
    return dispatchTo(KVX_AEN_CAT_IOC, h, data, event, tv);
}
kvx_status kvxl_ethport_aen_dispatch(kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv) {
    return dispatchTo(KVX_AEN_CAT_ETHPORT, h, data, event, tv);
}

void kvxl_aen_dispatch(kvxl_s *h, uint32_t count, kvx_aen_rec_s *recs) {
    if (h == nullptr || recs == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        kvx_aen_rec_s &r = recs[i];
        if (r.category == KVX_AEN_CAT_VLAN)
            kvxl_vlan_aen_dispatch(h, r.data, r.event, r.tv);
        else if (r.category == KVX_AEN_CAT_TEAM)
            kvxl_team_aen_dispatch(h, r.data, r.event, r.tv);
        else if (rowOf(r.category) != nullptr)
            dispatchTo(r.category, h, r.data, r.event, r.tv);
        // adapter records and unknown categories are not delivered
    }
}

// ---- queued events ---------------------------------------------------------------

kvx_status kvxl_aen_get_events(kvxl_s *h, kvx_aen_rec_s *recs, uint32_t *count, uint32_t app_id) {
    if (h == nullptr || count == nullptr || (recs == nullptr && *count > 0))
        return KVX_STATUS_EINVAL;
    if (h->dev == PLAT_INVALID_HANDLE) {
        *count = 0;
        return kStatusBadDescriptor;
    }
    const uint32_t room = std::min(*count, KVX_AEN_MAX_RECS);
    kvxl::Request rq(h, aenGet(room));
    if (!rq.ok())
        return KVX_STATUS_FAILED;
    kvx_aen_req_s *req = aenRequest(rq, h->instance, room, 0, app_id);
    kvx_status st = rq.send();
    if (st == KVX_STATUS_OK)
        st = req->status;
    uint32_t n = 0;
    if (st == KVX_STATUS_OK) {
        n = std::min(req->count, room);
        std::memcpy(recs, req->recs, n * sizeof(kvx_aen_rec_s));
        reportOverrun(h, req->dropped);
    }
    *count = n;
    return st;
}

// ---- start and stop --------------------------------------------------------------

kvx_status kvxl_aen_start_port_threads(void) {
    g_threadCount = 0;
    g_portStop = false;
    uint32_t base = 0;
    for (uint32_t a = 1; a <= kvxl_adapter_get_num(); ++a) {
        kvxl_adapter_s *adapter = kvxl_adapter_get_by_id(a);
        if (adapter == nullptr)
            continue;
        for (uint32_t i = 0; i < adapter->num_iocs; ++i) {
            kvxl_ioc_s *ioc = kvxl_adapter_get_ioc(adapter, i);
            if (ioc == nullptr)
                continue;
            uint32_t last = base;
            bool any = false;
            for (uint32_t pos = 0; pos < kvxl_ioc_get_num_port(ioc); ++pos) {
                kvxl_s *port = kvxl_port_get_ioc(ioc, pos);
                const uint32_t slot = base + pos;
                if (port == nullptr || slot >= kMaxThreads)
                    continue;
                PortSlot &s = g_slots[slot];
                s.cell = new (std::nothrow) kvxl_s *(port);
                bool started = false;
                if (s.cell != nullptr) {
                    try {
                        s.thread = std::thread(kvxl_aen_port_thread, s.cell);
                        started = true;
                    } catch (const std::system_error &) {
                    }
                }
                if (!started) {
                    delete s.cell;
                    s.cell = nullptr;
                    stopPortThreads(std::max(g_threadCount, any ? last + 1 : 0));
                    g_threadCount = 0;
                    return KVX_STATUS_FAILED;
                }
                last = slot;
                any = true;
                plat_sleep_ms(kPausMs);
            }
            if (any) {
                g_threadCount = last + 1;
                base = g_threadCount;
            }
        }
    }
    return KVX_STATUS_OK;
}

kvx_status kvxl_aen_init(void) {
    if (g_kvi.watcher.joinable())
        return KVX_STATUS_FAILED; // already started
    if (kvxl_aen_start_port_threads() != KVX_STATUS_OK)
        return KVX_STATUS_FAILED;
    {
        std::lock_guard<std::mutex> g(g_kvi.lock);
        g_kvi.watcherStop = false;
    }
    try {
        g_kvi.watcher = std::thread(kvxl_kvi_aen_watcher);
    } catch (const std::system_error &) {
        return KVX_STATUS_FAILED;
    }
    return KVX_STATUS_OK;
}

void kvxl_aen_close(uint32_t slot) {
    if (slot >= kMaxThreads || g_slots[slot].cell == nullptr)
        return;
    kvxl_s own = **g_slots[slot].cell;
    own.next = nullptr;
    own.dev = plat_dev_open(own.dev_path, kAccess, kShare);
    if (own.dev == PLAT_INVALID_HANDLE)
        return;
    {
        kvxl::Request rq(&own, kAenClose);
        if (rq.ok()) {
            aenRequest(rq, own.instance, 0, 0);
            rq.send();
        }
    }
    plat_dev_close(own.dev);
}

void kvxl_aen_exit(void) {
    stopPortThreads(g_threadCount);
    g_threadCount = 0;

    // The watcher goes first, so that it cannot start a new intermediate
    // event thread after that driver's wait has been ended.
    if (g_kvi.watcher.joinable()) {
        {
            std::lock_guard<std::mutex> g(g_kvi.lock);
            g_kvi.watcherStop = true;
        }
        g_kvi.cv.notify_all();
        g_kvi.watcher.join();
    }

    // Counts nobody heard belong to the handles of this start; the next
    // start reads the queues anew.
    {
        std::lock_guard<std::mutex> g(g_overrun.lock);
        g_overrun.unheard.clear();
    }

    plat_handle dev = plat_dev_open(KVXL_KVI_DEVICE, kAccess, kShare);
    if (dev != PLAT_INVALID_HANDLE) {
        uint8_t buf[KVI_AEN_CLOSE_LEN] = {0};
        kvx_aen_req_s *req = reinterpret_cast<kvx_aen_req_s *>(buf);
        fillRequest(req, 0, KVX_AEN_MAX_RECS, 1);
        uint32_t returned = 0;
        if (!plat_dev_ioctl(dev, KVI_IOCTL_AEN_CLOSE, buf, sizeof buf, buf, sizeof buf, &returned)) {
            std::printf("*****KVI IOCTL AEN_CLOSE Failed******, last error=%d\n", (int)plat_get_last_error());
            std::fflush(stdout);
        }
        plat_dev_close(dev);
    }
    stopKviThread();
}

uint32_t kvxl_aen_thread_count(void) { return g_threadCount; }

void kvxl_aen_set_overrun_callback(kvxl_aen_overrun_fn fn) {
    std::map<uint64_t, uint32_t> unheard;
    {
        std::lock_guard<std::mutex> g(g_overrun.lock);
        g_overrun.fn = fn;
        if (fn != nullptr)
            unheard.swap(g_overrun.unheard);
    }
    for (const auto &[pwwn, dropped] : unheard)
        if (kvxl_s *port = kvxl_port_get_by_wwn(pwwn))
            fn(port, dropped);
}

} // extern "C"
