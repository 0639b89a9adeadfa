// Adapter event delivery: match rules and order of the registration lists,
// unregistering during a walk, the port event threads and their stop, the
// intermediate driver's events and its device coming and going, queued
// events, and the intermediate driver's requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommandLog.hpp"
#include "KvxlHost.hpp"
#include "kvxl.h"
#include "platform/emu.hpp"

namespace {

using namespace kvxltest;

// Ports A and B sit on the first adapter, the FCoE and Ethernet functions on the second. The
// logical and remote port names are not part of the host description; they appear only in
// registration keys and event data.
const char kPortA[] = "20:00:00:05:1e:00:00:01";
const char kPortB[] = "20:00:00:05:1e:00:00:02";
const char kFcoe[] = "20:00:00:05:1e:00:00:03";
const char kFcoeMac[] = "00:05:1e:00:00:13";
const char kEthMac[] = "00:05:1e:00:00:23";
const char kLport[] = "21:00:00:05:1e:00:00:0a";
const char kRport[] = "22:00:00:05:1e:00:00:0b";
const char kRport2[] = "22:00:00:05:1e:00:00:0c";

// Keeps the bytes in text order in memory, so the first byte of the result is 0x20 for port A. The
// number itself depends on the machine's byte order and is good only for copying and for lookups
// that expect this form.
uint64_t wire(const std::string &text) {
    plat::emu::Wwn w;
    EXPECT_TRUE(plat::emu::parseWwn(text, w)) << text;
    uint64_t v;
    std::memcpy(&v, w.bytes.data(), 8);
    return v;
}

std::array<uint8_t, 6> macBytes(const std::string &text) {
    plat::emu::Mac m;
    EXPECT_TRUE(plat::emu::parseMac(text, m)) << text;
    return m.bytes;
}

// 40 bytes of category data, built field by field.
struct Data {
    // Starts zeroed, so a Data() without fields serves as the all-zero key as well as empty event
    // data.
    std::array<uint8_t, 40> b{};
    // Returns the object so that fields can be chained, as in wwn(16, ...).wwn(24, ...). The
    // offset must leave room for 8 bytes, so 32 is the highest.
    Data &wwn(size_t off, const std::string &text) {
        uint64_t v = wire(text);
        std::memcpy(b.data() + off, &v, 8);
        return *this;
    }
    Data &mac(size_t off, const std::string &text) {
        auto m = macBytes(text);
        std::memcpy(b.data() + off, m.data(), 6);
        return *this;
    }
};

// Every callback call, as "<tag>:<event>", in call order.
struct Calls {
    // Guards `seen`, which the event threads append to while the test thread reads it.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> seen;

    void add(const std::string &s) {
        {
            std::lock_guard<std::mutex> g(m);
            seen.push_back(s);
        }
        // Notified after the lock is released, so the woken waiter can take the mutex at once.
        cv.notify_all();
    }
    // Hands out the calls and empties the list in one step under the lock. A later waitFor(n)
    // therefore counts from the last take(), not from the start of the test.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> out;
        out.swap(seen);
        return out;
    }
    // Waits (real time, generous) until n calls are in.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> g(m);
        // The condition is tested before sleeping, so calls that arrived earlier count too. The
        // result is false if the ten seconds run out.
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    }
};

// Global because the callbacks are plain functions that cannot capture a test's state. SetUp
// empties it, so nothing carries over from the test before.
Calls g_calls;

// The context is the registration's tag. The tests pass string literals, which outlive the
// registrations.
void record(void *ctx, uint32_t event, void *data, kvx_timeval_s tv) {
    (void)data;
    (void)tv;
    g_calls.add(std::string(static_cast<const char *>(ctx)) + ":" + std::to_string(event));
}

// Adds the last MAC byte and the seconds, so a test can see that data and time stamp came through:
// a MAC ending in cc at 77 seconds gives "vlan:3:204:77" for event 3.
void vlanCb(uint32_t event, void *data, kvx_timeval_s tv) {
    g_calls.add("vlan:" + std::to_string(event) + ":" + std::to_string(static_cast<uint8_t *>(data)[5]) + ":" +
                std::to_string(tv.tv_sec));
}

void teamCb(uint32_t event, void *, kvx_timeval_s) { g_calls.add("team:" + std::to_string(event)); }

// Extra keys for port A go in before the closing brace of its JSON: the brace is cut off, the keys
// are appended after a comma, and a new brace closes the object.
std::string testHost(const std::string &portAExtra = "") {
    std::string fcA = fc(2, kPortA);
    if (!portAExtra.empty())
        fcA = fcA.substr(0, fcA.size() - 1) + ", " + portAExtra + "}";
    return host({adapter("SER1", "0000:0a:00", {ioc(0, 0, {fcA}), ioc(1, 1, {fc(3, kPortB)})}),
                 adapter("SER2", "0000:0b:00", {ioc(0, 0, {fcoe(4, kFcoe, kFcoeMac), eth(0, kEthMac)})},
                         "\"cna\": true, \"kind\": 2")});
}

class AenTest : public KvxlHost {
protected:
    void SetUp() override {
        g_calls.take();
        // The description has two adapters, and the scan returns their number. The ports can be
        // looked up only after it.
        ASSERT_EQ(2, scan(testHost()));
        a_ = kvxl_port_get_by_wwn(wire(kPortA));
        b_ = kvxl_port_get_by_wwn(wire(kPortB));
        auto em = macBytes(kEthMac);
        eth_ = kvxl_port_get_by_mac(em.data());
        ASSERT_NE(nullptr, a_);
        ASSERT_NE(nullptr, b_);
        ASSERT_NE(nullptr, eth_);
    }

    // The event threads are stopped first, so none is inside a callback while the registrations
    // are taken away, and the library goes last because the calls before it still need it. The
    // flag is cleared by stop(), which avoids a second exit.
    void TearDown() override {
        if (started_)
            kvxl_aen_exit();
        for (auto &r : regs_)
            unregister(r);
        // Most tests have no such registration, so the result is not checked; a null handle is
        // enough because the call does not depend on which handle it gets.
        kvxl_vlan_team_aen_unregister(nullptr);
        KvxlHost::TearDown();
    }

    // Each category has its own unregister call, so the one stored in the record picks it. The
    // default branch serves the Ethernet port records.
    static void unregister(kvxl_aen_handle *r) {
        switch (r->category) {
        case KVX_AEN_CAT_ADAPTER: kvxl_adapter_aen_unregister(r); break;
        case KVX_AEN_CAT_PORT: kvxl_port_aen_unregister(r); break;
        case KVX_AEN_CAT_LPORT: kvxl_lport_aen_unregister(r); break;
        case KVX_AEN_CAT_RPORT: kvxl_rport_aen_unregister(r); break;
        case KVX_AEN_CAT_ITNIM: kvxl_itnim_aen_unregister(r); break;
        case KVX_AEN_CAT_AUDIT: kvxl_audit_aen_unregister(r); break;
        case KVX_AEN_CAT_IOC: kvxl_ioc_aen_unregister(r); break;
        default: kvxl_ethport_aen_unregister(r); break;
        }
    }

    // r is read after the registration call has filled it.
    void keep(kvx_status st, kvxl_aen_handle *const &r) {
        ASSERT_EQ(KVX_STATUS_OK, st);
        ASSERT_NE(nullptr, r);
        // Kept records are unregistered in TearDown. A test that unregisters a record itself must
        // not pass it here, as a second attempt fails.
        regs_.push_back(r);
    }

    void start() {
        ASSERT_EQ(KVX_STATUS_OK, kvxl_aen_init());
        started_ = true;
    }
    void stop() {
        kvxl_aen_exit();
        started_ = false;
    }

    // Queues the event in the emulator, from where an event thread picks it up, so a test must
    // wait for the callback. The port is named by its WWN or MAC text; an empty name reaches the
    // intermediate driver.
    static void inject(const std::string &port, uint32_t category, uint32_t event, const Data &d,
                       uint64_t stamp = 0) {
        plat::emu::Event ev;
        ev.category = category;
        ev.event = event;
        ev.data = d.b;
        ev.timestamp = stamp;
        plat::emu::injectEvent(port, ev);
    }

    // Hands one record straight to the library in the calling thread. The callbacks have run when
    // this returns, so take() can be compared without waiting, and no event threads need to be
    // started.
    static void dispatch(kvxl_s *rx, uint32_t category, uint32_t event, const Data &d) {
        kvx_aen_rec_s rec{};
        rec.category = category;
        rec.event = event;
        std::memcpy(rec.data, d.b.data(), sizeof rec.data);
        kvxl_aen_dispatch(rx, 1, &rec);
    }

    kvxl_s *a_ = nullptr, *b_ = nullptr, *eth_ = nullptr;
    std::vector<kvxl_aen_handle *> regs_;
    bool started_ = false;
};

// ---- match rules and order --------------------------------------------------------

TEST_F(AenTest, RecordsReachOnlyMatchingRegistrationsNewestFirst) {
    // Reused for each registration; keep() stores the pointer before the next call overwrites it.
    kvxl_aen_handle *r = nullptr;
    // The place of the key depends on the category: the port WWN is at 0, the logical port at 16
    // and the remote port at 24. For port events on the Ethernet port the MAC is at 24, but in
    // Ethernet port events it is at 0.
    Data portKey = Data().wwn(0, kPortA);
    Data lport0, lportL = Data().wwn(16, kLport);
    Data itnL = Data().wwn(16, kLport), itnLR = Data().wwn(16, kLport).wwn(24, kRport);
    // The audit registration takes the bare 8-byte WWN, not a 40-byte data block.
    uint64_t auditKey = wire(kPortA);
    Data ethKey = Data().mac(24, kEthMac);
    keep(kvxl_adapter_aen_register(kvxl_adapter_get_by_id(1), record, (void *)"adapter", &r, 2), r);
    keep(kvxl_port_aen_register(a_, record, (void *)"port", portKey.b.data(), &r), r);
    keep(kvxl_port_aen_register(eth_, record, (void *)"ethPortCat2", ethKey.b.data(), &r), r);
    keep(kvxl_lport_aen_register(a_, record, (void *)"lport0", lport0.b.data(), &r, 2), r);
    keep(kvxl_lport_aen_register(a_, record, (void *)"lportL", lportL.b.data(), &r, 2), r);
    keep(kvxl_rport_aen_register(a_, record, (void *)"rport", lportL.b.data(), &r), r);
    keep(kvxl_itnim_aen_register(a_, record, (void *)"itnL", itnL.b.data(), &r, 2), r);
    keep(kvxl_itnim_aen_register(a_, record, (void *)"itnLR", itnLR.b.data(), &r, 2), r);
    keep(kvxl_audit_aen_register(a_, record, (void *)"audit", &auditKey, &r), r);
    keep(kvxl_ioc_aen_register(a_, record, (void *)"iocA", &r), r);
    keep(kvxl_ioc_aen_register(eth_, record, (void *)"iocEth", &r), r);
    // Registered without a key, yet the cases below expect only events that carry this port's own
    // MAC.
    keep(kvxl_ethport_aen_register(eth_, record, (void *)"ethport", nullptr, &r), r);

    struct Case {
        const char *name;
        int rx; // 0 port A, 1 port B, 2 the Ethernet port
        uint32_t category, event;
        Data data;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"port event on its port", 0, 2, 3, Data().wwn(0, kPortA), {"port:3"}},
        {"port event naming A received by B", 1, 2, 3, Data().wwn(0, kPortA), {}},
        {"port event naming another port", 0, 2, 3, Data().wwn(0, kPortB), {}},
        {"port event on the Ethernet port, MAC at 24", 2, 2, 4, Data().mac(24, kEthMac),
         {"ethPortCat2:4"}},
        // Event 1 names a logical port that has its own registration: the
        // key-0 registration matches as well (newest first).
        {"new logical port", 0, 3, 1, Data().wwn(16, kLport), {"lportL:1", "lport0:1"}},
        {"new logical port of another WWN", 0, 3, 1, Data().wwn(16, kRport), {"lport0:1"}},
        {"other logical port event", 0, 3, 2, Data().wwn(16, kLport), {"lportL:2"}},
        {"other logical port event, other WWN", 0, 3, 2, Data().wwn(16, kRport), {}},
        {"logical port event received by B", 1, 3, 1, Data().wwn(16, kLport), {}},
        {"remote port event", 0, 4, 5, Data().wwn(16, kLport).wwn(24, kRport), {"rport:5"}},
        {"nexus of both keys", 0, 5, 1, Data().wwn(16, kLport).wwn(24, kRport), {"itnLR:1", "itnL:1"}},
        {"nexus of another target", 0, 5, 1, Data().wwn(16, kLport).wwn(24, kRport2), {"itnL:1"}},
        {"audit", 0, 8, 2, Data().wwn(0, kPortA), {"audit:2"}},
        {"IOC event on A", 0, 9, 7, Data(), {"iocA:7"}},
        {"IOC event on B", 1, 9, 7, Data(), {}},
        {"IOC event on the Ethernet port", 2, 9, 7, Data(), {"iocEth:7"}},
        {"Ethernet port event", 2, 10, 1, Data().mac(0, kEthMac), {"ethport:1"}},
        {"Ethernet port event of another MAC", 2, 10, 1, Data().mac(0, kFcoeMac), {}},
        {"adapter record is never delivered", 0, 1, 1, Data().wwn(16, kPortA), {}},
        {"category 6 is ignored", 0, 6, 1, Data().wwn(0, kPortA), {}},
        {"category 13 is ignored", 0, 13, 1, Data().wwn(0, kPortA), {}},
    };
    for (const Case &c : cases) {
        // The receiving port is part of the match: the same port A event gives "port:3" on A and
        // nothing on B.
        dispatch(c.rx == 0 ? a_ : c.rx == 1 ? b_ : eth_, c.category, c.event, c.data);
        EXPECT_EQ(c.expected, g_calls.take()) << c.name;
    }
}

// ---- unregistering --------------------------------------------------------------------

TEST_F(AenTest, UnregisterTwiceFailsAndReportsTheRecord) {
    kvxl_aen_handle *r = nullptr;
    Data key = Data().wwn(0, kPortA);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_port_aen_register(a_, record, (void *)"port", key.b.data(), &r));
    EXPECT_EQ(KVX_STATUS_OK, kvxl_port_aen_unregister(r));
    // Capturing starts after the successful call, so the expected line must come from the failing
    // one. It contains the handle's address, which is why the text is built at run time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(KVX_STATUS_FAILED, kvxl_port_aen_unregister(r));
    char line[64];
    std::snprintf(line, sizeof line, "Event callback not registered for handle: %p\n", (void *)r);
    EXPECT_EQ(line, testing::internal::GetCapturedStdout());

    // Logical port records fail quietly.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_lport_aen_register(a_, record, (void *)"lport", key.b.data(), &r, 2));
    EXPECT_EQ(KVX_STATUS_OK, kvxl_lport_aen_unregister(r));
    testing::internal::CaptureStdout();
    EXPECT_EQ(KVX_STATUS_FAILED, kvxl_lport_aen_unregister(r));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    // The events use keys that matched the two registrations, so an empty list shows that both are
    // really out of delivery.
    dispatch(a_, 2, 1, key);
    dispatch(a_, 3, 1, key);
    EXPECT_TRUE(g_calls.take().empty());
}

// Callbacks that change their own list while it is walked: the walk holds the
// successor of the running entry, so removals must wait for its end.
struct Churn {
    // The record whose callback is running; it removes itself.
    kvxl_aen_handle *self = nullptr;
    kvxl_aen_handle *other = nullptr; // unregistered by self's callback
    kvxl_s *port = nullptr;
    kvxl_aen_handle *added = nullptr;
};
Churn g_churn;

// Removes the running record and the one the walk would visit next, then adds a new one, all from
// inside the walk. Its own context is taken up by the tag, so the handles come from g_churn.
void unregisterSelfAndNext(void *ctx, uint32_t event, void *, kvx_timeval_s) {
    g_calls.add(std::string(static_cast<const char *>(ctx)) + ":" + std::to_string(event));
    EXPECT_EQ(KVX_STATUS_OK, kvxl_port_aen_unregister(g_churn.self));
    EXPECT_EQ(KVX_STATUS_OK, kvxl_port_aen_unregister(g_churn.other));
    EXPECT_EQ(KVX_STATUS_FAILED, kvxl_port_aen_unregister(g_churn.self)); // already gone for the caller
    Data key = Data().wwn(0, kPortA);
    EXPECT_EQ(KVX_STATUS_OK, kvxl_port_aen_register(g_churn.port, record, (void *)"added", key.b.data(), &g_churn.added));
}

TEST_F(AenTest, CallbackMayUnregisterItselfAndItsSuccessor) {
    Data key = Data().wwn(0, kPortA);
    kvxl_aen_handle *last = nullptr;
    // The failing third unregister in the callback prints a line, which is captured here to keep
    // it out of the test output.
    testing::internal::CaptureStdout();
    // Lists are walked newest first, so registering oldest, next, self gives the order self, next,
    // oldest. That makes "next" the successor which the walk already holds when self's callback
    // runs.
    keep(kvxl_port_aen_register(a_, record, (void *)"oldest", key.b.data(), &last), last);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_port_aen_register(a_, record, (void *)"next", key.b.data(), &g_churn.other));
    ASSERT_EQ(KVX_STATUS_OK,
              kvxl_port_aen_register(a_, unregisterSelfAndNext, (void *)"self", key.b.data(), &g_churn.self));
    g_churn.port = a_;

    dispatch(a_, 2, 1, key);
    // "next" was unregistered before its turn; "added" came in at the head.
    EXPECT_EQ((std::vector<std::string>{"self:1", "oldest:1"}), g_calls.take());
    // The callback registered this one, so it is handed over here for TearDown to remove.
    keep(KVX_STATUS_OK, g_churn.added);

    // The second walk starts from the new head: "added" is called now, and both removed records
    // are gone.
    dispatch(a_, 2, 2, key);
    EXPECT_EQ((std::vector<std::string>{"added:2", "oldest:2"}), g_calls.take());
    testing::internal::GetCapturedStdout();
}

// The port threads share the registration lists. A callback that blocks on
// one port's thread holds up neither the other port's events in the same
// list nor a registration change; a record unregistered meanwhile is
// skipped by the blocked walk, and freed only once that walk lets go of it.
struct Gate {
    // Guards both flags; the callback's thread sets `entered` and the test's thread sets `open`.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    // Announces the arrival, then sleeps until the gate opens. The gate is not closed again, so
    // later calls pass straight through.
    void enter() {
        std::unique_lock<std::mutex> g(m);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return open; });
    }
    // Bounded to ten seconds, so a callback that never arrives fails the test instead of hanging
    // it.
    bool waitEntered() {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
};
// Points to the running test's gate and must be set before an event can reach blockAtGate.
Gate *g_gate = nullptr;

void blockAtGate(void *ctx, uint32_t event, void *data, kvx_timeval_s tv) {
    // Recorded before blocking, so the call is already in the list when waitEntered() returns.
    record(ctx, event, data, tv);
    g_gate->enter(); // at once once the gate is open
}

TEST_F(AenTest, ACallbackBlockedOnOnePortHoldsUpNoOtherPort) {
    Gate gate;
    g_gate = &gate;
    // The ASSERT macros leave the test early, and TearDown then waits for the event threads. The
    // destructor opens the gate on each way out, and as this is declared after the gate it runs
    // while the gate still exists.
    struct Opener {
        Gate &g;
        ~Opener() { g.release(); } // a failed check must not leave port A's thread stuck
    } opener{gate};
    Data key0, newOnA = Data().wwn(16, kLport), newOnB = Data().wwn(16, kRport);
    kvxl_aen_handle *r = nullptr, *victim = nullptr;
    // Registered before the blocking record, so it is older and comes after it in the walk. It is
    // not passed to keep() because the test unregisters it.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_lport_aen_register(a_, record, (void *)"victimA", key0.b.data(), &victim, 2));
    keep(kvxl_lport_aen_register(a_, blockAtGate, (void *)"blockedA", key0.b.data(), &r, 2), r);
    keep(kvxl_lport_aen_register(b_, record, (void *)"B", key0.b.data(), &r, 2), r);
    start();

    inject(kPortA, 3, 1, newOnA);
    ASSERT_TRUE(gate.waitEntered());
    EXPECT_EQ((std::vector<std::string>{"blockedA:1"}), g_calls.take());

    // Sent while port A's thread is still stuck in its callback, so a lock held across callbacks
    // would show up here as a timeout.
    inject(kPortB, 3, 1, newOnB);
    EXPECT_TRUE(g_calls.waitFor(1)) << "port B's event waited for port A's callback";
    EXPECT_EQ((std::vector<std::string>{"B:1"}), g_calls.take());

    // Unregistered while port A's walk holds it as its next record.
    auto unregistered = std::async(std::launch::async, [&] { return kvxl_lport_aen_unregister(victim); });
    // The call runs on its own thread, so a version that waits for the blocked callback gives a
    // failed check after ten seconds instead of a deadlock.
    const bool returned = unregistered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "unregistering waited for port A's callback";
    // Opened before get(), which would otherwise never return if unregistering did wait for the
    // callback.
    gate.release();
    EXPECT_EQ(KVX_STATUS_OK, unregistered.get());

    // With the gate open this walk runs through. It visits the newer "blockedA" first, so the
    // short sleep below gives a wrongly kept victim time to be called.
    inject(kPortA, 3, 1, newOnA);
    ASSERT_TRUE(g_calls.waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // nothing more comes
    EXPECT_EQ((std::vector<std::string>{"blockedA:1"}), g_calls.take())
        << "the unregistered record was called after its unregistration";
    EXPECT_EQ(KVX_STATUS_FAILED, kvxl_lport_aen_unregister(victim));
}

// ---- event threads ----------------------------------------------------------------------

TEST_F(AenTest, PortThreadsDeliverAndExitEndsEveryWait) {
    // Switched on before the threads start, so their requests are in the log that is read after
    // the stop.
    plat::emu::setCommandLog(true);
    kvxl_aen_handle *r = nullptr;
    Data keyA = Data().wwn(0, kPortA), keyB = Data().wwn(0, kPortB);
    keep(kvxl_port_aen_register(a_, record, (void *)"A", keyA.b.data(), &r), r);
    keep(kvxl_port_aen_register(b_, record, (void *)"B", keyB.b.data(), &r), r);
    keep(kvxl_ethport_aen_register(eth_, record, (void *)"eth", nullptr, &r), r);
    start();
    EXPECT_EQ(4u, kvxl_aen_thread_count()); // FC A, FC B, FCoE and Ethernet

    inject(kPortA, 2, 1, keyA);
    inject(kPortA, 2, 2, keyB); // names B, arrives on A: nobody
    inject(kPortA, 2, 3, keyA);
    inject(kEthMac, 10, 4, Data().mac(0, kEthMac));
    // Three of the four events have a receiver: events 1 and 3 on A and event 4 on the Ethernet
    // port.
    ASSERT_TRUE(g_calls.waitFor(3));
    std::vector<std::string> seen = g_calls.take();
    // Each port has its own thread, so the order between ports is open. Only the calls of port A
    // are compared in order; the Ethernet call is merely searched for.
    std::vector<std::string> onA;
    for (const auto &s : seen)
        if (s[0] == 'A')
            onA.push_back(s);
    EXPECT_EQ((std::vector<std::string>{"A:1", "A:3"}), onA);
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), "eth:4"));

    stop();
    EXPECT_EQ(0u, kvxl_aen_thread_count());
    const kvxtest::CommandLog commandLog(root_.path());
    const std::string log = commandLog.text();
    // One request with this code is expected for each of the four threads, while the other code's
    // entries count only when their arguments say "ended".
    const size_t closes = commandLog.of(0x0C7E1502).size();
    size_t ended = 0;
    for (const Json::Value &v : commandLog.of(0x0C7E1501))
        ended += v["args"].asString().find("ended") != std::string::npos;
    EXPECT_EQ(4u, closes) << log;
    // A thread that was waiting had its wait ended; one that was between two
    // waits (still handing events to callbacks) saw the stop flag instead and
    // sent no further wait. Either way every thread has ended (joined above).
    EXPECT_LE(ended, 4u) << log;

    // Nothing reads the ports any more.
    inject(kPortA, 2, 9, keyA);
    // Gives a thread that is wrongly still running time to deliver the event before the list is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(g_calls.take().empty());
}

TEST_F(AenTest, AThreadThatOpensItsHandleAfterTheStopBeganStillEnds) {
    // Port A's thread opens its handle only after every end-the-wait request
    // has been sent; the driver ends the waits of earlier handles only.
    plat::emu::Fault slow;
    slow.kind = "delay-open";
    // Limits the delay to port A's device, so the other threads open their handles at normal
    // speed.
    slow.device = a_->dev_path;
    slow.value = 300;
    plat::emu::armFault(slow);
    start();
    // A thread cannot be joined with a time limit, so the stop runs on a helper thread and a
    // future reports its end within ten seconds.
    std::promise<void> done;
    std::future<void> stopped = done.get_future();
    std::thread stopper([&] {
        stop();
        done.set_value();
    });
    const bool ended = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
        // Free the stuck thread so that the test can report instead of hang.
        for (uint32_t slot = 0; slot < 4; ++slot)
            kvxl_aen_close(slot);
    }
    // Must come before the test returns: destroying a thread object that is still joinable ends
    // the whole program.
    stopper.join();
    EXPECT_TRUE(ended) << "kvxl_aen_exit did not return";
}

// The callback is registered once, before the first start, so this also shows that registrations
// survive kvxl_aen_exit.
TEST_F(AenTest, RestartAfterExitDeliversAgain) {
    kvxl_aen_handle *r = nullptr;
    Data keyA = Data().wwn(0, kPortA);
    keep(kvxl_port_aen_register(a_, record, (void *)"A", keyA.b.data(), &r), r);
    start();
    stop();
    start();
    inject(kPortA, 2, 5, keyA);
    ASSERT_TRUE(g_calls.waitFor(1));
    EXPECT_EQ((std::vector<std::string>{"A:5"}), g_calls.take());
}

// ---- intermediate driver ----------------------------------------------------------------------

TEST_F(AenTest, IntermediateDriverEventsReachTheVlanAndTeamCallbacks) {
    kvxl_vlan_team_aen_rec_s *h = nullptr;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_vlan_team_aen_register(vlanCb, teamCb, nullptr, nullptr, &h));
    // Begins before the threads start, because the expected lines are printed on an event thread.
    // It ends only once both callbacks have been seen, and the lines come before the calls.
    testing::internal::CaptureStdout();
    start();
    Data vlan;
    vlan.b = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
    // The 77 is the time stamp and comes back as the seconds in "vlan:3:204:77"; 204 is the last
    // MAC byte, 0xcc.
    inject("", 12, 3, vlan, 77);
    inject("", 11, 4, vlan);
    inject("", 2, 1, Data().wwn(0, kPortA)); // not a VLAN or team record: dropped
    ASSERT_TRUE(g_calls.waitFor(2));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ((std::vector<std::string>{"vlan:3:204:77", "team:4"}), g_calls.take());
    char call[64];
    // The printed function address differs from run to run, so the expected line is formatted from
    // the same pointer.
    std::snprintf(call, sizeof call, "Going to call VLAN_CBFN=0x%p\n", reinterpret_cast<void *>(vlanCb));
    const std::string vlanLines = std::string("VLAN MAC is :::02:00:00:aa:bb:cc\n") + call;
    std::snprintf(call, sizeof call, "Going to call TEAM_CBFN=0x%p\n", reinterpret_cast<void *>(teamCb));
    const std::string teamLines = std::string("TEAM MAC is :::02:00:00:aa:bb:cc\n") + call;
    // Searches for the VLAN and team lines as one block, which fixes their order but allows other
    // output around them.
    EXPECT_NE(std::string::npos, out.find(vlanLines + teamLines)) << out;
}

TEST_F(AenTest, WatcherPicksUpTheIntermediateDriverAgain) {
    kvxl_vlan_team_aen_rec_s *h = nullptr;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_vlan_team_aen_register(vlanCb, teamCb, nullptr, nullptr, &h));
    testing::internal::CaptureStdout();
    start();
    Data vlan;
    // The last byte tells the two events apart: 0x01 before the driver goes away, 0x02 after it is
    // back.
    vlan.b = {0x02, 0, 0, 0, 0, 0x01};
    inject("", 12, 1, vlan);
    ASSERT_TRUE(g_calls.waitFor(1));

    plat::emu::setIntermediateDriverLoaded(false);
    // Many watcher rounds (1000 ms each, scaled): the old thread is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    plat::emu::setIntermediateDriverLoaded(true);
    vlan.b[5] = 0x02;
    inject("", 12, 2, vlan);
    // The first call has not been taken out of the list, so two means one more since the driver
    // returned.
    ASSERT_TRUE(g_calls.waitFor(2));
    EXPECT_EQ((std::vector<std::string>{"vlan:1:1:0", "vlan:2:2:0"}), g_calls.take());
    // The threads end before the capture does, so whatever they print is still swallowed.
    stop();
    testing::internal::GetCapturedStdout();
}

TEST_F(AenTest, VlanTeamRegistrationKeepsOneRecord) {
    Data vlan;
    vlan.b = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
    // Nothing registered: the MAC line, then the record is dropped.
    testing::internal::CaptureStdout();
    EXPECT_EQ(KVX_STATUS_OK, kvxl_vlan_aen_dispatch(nullptr, vlan.b.data(), 1, kvx_timeval_s{}));
    EXPECT_EQ("VLAN MAC is :::02:00:00:aa:bb:cc\n", testing::internal::GetCapturedStdout());

    kvxl_vlan_team_aen_rec_s *first = nullptr, *second = nullptr;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_vlan_team_aen_register(nullptr, nullptr, nullptr, nullptr, &first));
    // The second registration replaces the first one's empty callbacks, so the VLAN event below
    // reaches vlanCb. Its team callback is still null, and the team event must pass without a
    // call.
    ASSERT_EQ(KVX_STATUS_OK, kvxl_vlan_team_aen_register(vlanCb, nullptr, nullptr, nullptr, &second));
    testing::internal::CaptureStdout();
    kvxl_vlan_aen_dispatch(nullptr, vlan.b.data(), 6, kvx_timeval_s{});
    kvxl_team_aen_dispatch(nullptr, vlan.b.data(), 7, kvx_timeval_s{}); // no team callback
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ((std::vector<std::string>{"vlan:6:204:0"}), g_calls.take());
    EXPECT_EQ(std::string::npos, out.find("TEAM_CBFN")) << out;
    EXPECT_EQ(KVX_STATUS_OK, kvxl_vlan_team_aen_unregister(first)); // any handle ends it
    // The first call already ended the single registration, so the second handle finds nothing
    // left to remove.
    EXPECT_EQ(KVX_STATUS_FAILED, kvxl_vlan_team_aen_unregister(second));
}

// ---- queued events and requests ----------------------------------------------------------

TEST_F(AenTest, EventsQueuedBeforeStartUpAreTakenWithoutWaiting) {
    // These keys become part of port A's description, so the events are waiting before the library
    // opens the port.
    const std::string queued = R"("events": [{"category": 2, "event": 1, "data": "2000"},
        {"category": 3, "event": 8, "data": "0000"}, {"category": 9, "event": 2, "timestamp": 5}])";
    ASSERT_EQ(2, scan(testHost(queued)));
    // The second scan built the ports anew from the new description, so the port is looked up
    // again and a_ from SetUp is not used.
    kvxl_s *a = kvxl_port_get_by_wwn(wire(kPortA));
    ASSERT_NE(nullptr, a);

    kvx_aen_rec_s recs[100];
    uint32_t count = 100; // above 64: asks for 64
    ASSERT_EQ(KVX_STATUS_OK, kvxl_aen_get_events(a, recs, &count, kvxl_app_id));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(2u, recs[0].category);
    EXPECT_EQ(1u, recs[0].event);
    // The data text is hex, so "2000" starts with the byte 0x20.
    EXPECT_EQ(0x20, recs[0].data[0]);
    EXPECT_EQ(3u, recs[1].category);
    EXPECT_EQ(8u, recs[1].event);
    EXPECT_EQ(9u, recs[2].category);
    EXPECT_EQ(5u, recs[2].tv.tv_sec);

    // The count goes in as the room available and comes back as the number taken, so it must be
    // set again before each call. An empty queue is a success with 0.
    count = 64;
    EXPECT_EQ(KVX_STATUS_OK, kvxl_aen_get_events(a, recs, &count, kvxl_app_id));
    EXPECT_EQ(0u, count);

    // Room for one: one taken, the next stays queued.
    inject(kPortA, 2, 1, Data());
    inject(kPortA, 2, 2, Data());
    count = 1;
    EXPECT_EQ(KVX_STATUS_OK, kvxl_aen_get_events(a, recs, &count, kvxl_app_id));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(1u, recs[0].event);
    count = 10;
    EXPECT_EQ(KVX_STATUS_OK, kvxl_aen_get_events(a, recs, &count, kvxl_app_id));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(2u, recs[0].event);

    // Ethernet functions are reached through the network driver.
    inject(kEthMac, 10, 6, Data().mac(0, kEthMac));
    auto em = macBytes(kEthMac);
    count = 4;
    EXPECT_EQ(KVX_STATUS_OK, kvxl_aen_get_events(kvxl_port_get_by_mac(em.data()), recs, &count, kvxl_app_id));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(6u, recs[0].event);

    // The invalid device goes into a copy, which leaves the library's own port usable for
    // TearDown.
    kvxl_s closed = *a;
    closed.dev = PLAT_INVALID_HANDLE;
    count = 4;
    EXPECT_EQ(40u, kvxl_aen_get_events(&closed, recs, &count, kvxl_app_id));
    // The count went in as 4, so a 0 shows that a failed call resets it and the caller cannot read
    // old records as new.
    EXPECT_EQ(0u, count);
}

TEST_F(AenTest, IntermediateDriverRequests) {
    struct Case {
        const char *name;
        uint32_t code;
        kvx_status result;
        uint32_t statusWord;
    };
    const Case cases[] = {
        {"unnamed code in the table", 0x80800410, KVX_STATUS_OK, 0},
        {"team query, no team", KVI_IOCTL_TEAM_QUERY, KVX_STATUS_OK, KVX_STATUS_IM_TEAM_NOT_FOUND},
        {"inside the range, not a code", 0x80800401, 96, 0xAAAAAAAA},
        {"above the table", 0x80800434, 96, 0xAAAAAAAA},
        {"below the table", 0x808003FC, 96, 0xAAAAAAAA},
    };
    for (const Case &c : cases) {
        // The fill pattern shows whether the buffer was touched: refused codes must leave the
        // first word at 0xAAAAAAAA, while accepted ones write their status there.
        std::vector<uint8_t> buf(16424, 0xAA);
        EXPECT_EQ(c.result, kvxl_kvi_ioctl(c.code, buf.data())) << c.name;
        uint32_t word;
        std::memcpy(&word, buf.data(), 4);
        EXPECT_EQ(c.statusWord, word) << c.name;
    }

    plat::emu::Fault f;
    f.kind = "fail-command";
    f.code = 0x80800410;
    // This fault leaves the request itself successful and only changes the status word, so the
    // return value stays OK and the caller has to read the buffer.
    f.status = KVX_STATUS_IM_TEAM_NOT_FOUND;
    plat::emu::armFault(f);
    uint8_t buf[24] = {0};
    EXPECT_EQ(KVX_STATUS_OK, kvxl_kvi_ioctl(0x80800410, buf)); // the driver's status is the caller's
    EXPECT_EQ(KVX_STATUS_IM_TEAM_NOT_FOUND, buf[0]);
    // Now the request itself fails, which does show in the return value.
    f.transport = true;
    plat::emu::armFault(f);
    EXPECT_EQ(KVX_STATUS_FAILED, kvxl_kvi_ioctl(0x80800410, buf));

    plat::emu::setIntermediateDriverLoaded(false);
    uint8_t stats[KVI_VLAN_STATS_LEN];
    // Filled with a pattern so that the loop below can prove that a call without the driver leaves
    // every byte of the caller's buffer alone.
    std::memset(stats, 0x5A, sizeof stats);
    EXPECT_EQ(40u, kvxl_kvi_ioctl(KVI_IOCTL_VLAN_STATS, stats));
    for (uint8_t b : stats)
        ASSERT_EQ(0x5A, b);
}

} // namespace
