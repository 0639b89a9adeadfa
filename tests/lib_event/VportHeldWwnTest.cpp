// The driver's event threads while a change holds a virtual port's WWN: they
// go on with every other event (standard-interface creations and deletions,
// link events) on both base ports, and the events of the held WWN that came
// meanwhile are applied, in order, when the change lets go of it.
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AgtLibEvent.h"
#include "AgtLibVport.h"
#include "VportText.hpp"
#include "kvxl_aen.h"
#include "platform/emu.hpp"

namespace {

const std::string FC0 = "10:00:00:0C:7E:A1:04:70", FC1 = "10:00:00:0C:7E:A1:04:71";
const std::string V = "2F:00:00:0C:7E:A1:08:01";
const std::string NW = "2E:00:00:0C:7E:A1:08:00";
// Per base port: a port created and one deleted through the standard
// interface while V is held.
const std::string S0 = "2F:00:00:0C:7E:A1:08:10", D0 = "2F:00:00:0C:7E:A1:08:20";
const std::string S1 = "2F:00:00:0C:7E:A1:08:11", D1 = "2F:00:00:0C:7E:A1:08:21";

using vporttest::Ports;
using vporttest::Stores;
using vporttest::text;

int createV() { return vporttest::createVport(FC0, V, NW, "held"); }

int deleteV() { return vporttest::deleteVport(FC0, V); }

// No port of this test anywhere: a list outlives the host's reload.
void clearAll() {
    for (const std::string &base : {FC0, FC1})
        for (const std::string &v : {V, S0, D0, S1, D1})
            vporttest::deleteVport(base, v);
}

// The stores, or false while a list cannot be read (another thread may hold
// the lists' lock a while).
bool storesNow(Stores &s) {
    std::string failed;
    s = vporttest::storesOf({FC0, FC1}, &failed);
    return failed.empty();
}

// True once `ok` holds; false when it still does not after 10 s.
bool eventually(const std::function<bool()> &ok) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ok()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True when the ring holds a "port offline" event of this base port.
bool offlineLogged(const std::string &base) {
    std::vector<hbaEventInfo_t> area(EVENT_RING_SLOTS);
    uint32_t count = EVENT_RING_SLOTS;
    if (hba_getEvents(0, &count, area.data()) != 0)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (area[i].eventCategory == KVX_AEN_CAT_PORT && area[i].eventID == KVX_PORT_AEN_OFFLINE &&
            strcasecmp(area[i].portWwn, base.c_str()) == 0)
            return true;
    return false;
}

void linkDown(const std::string &base) {
    plat::emu::Event ev;
    ev.category = KVX_AEN_CAT_PORT;
    ev.event = KVX_PORT_AEN_OFFLINE;
    plat::emu::Wwn w;
    plat::emu::parseWwn(base, w);
    std::copy(w.bytes.begin(), w.bytes.end(), ev.data.begin());
    plat::emu::injectEvent(base, ev);
}

// The writer stops at its step `holdAt` (holding V) until let go.
std::mutex gate;
std::condition_variable moved;
std::thread::id writer;
int stepsToHold = 0;
bool holding = false, letGo = false;

void onStep() {
    std::unique_lock<std::mutex> g(gate);
    if (std::this_thread::get_id() != writer || --stepsToHold != 0)
        return;
    holding = true;
    moved.notify_all();
    moved.wait(g, [] { return letGo; });
}

void release() {
    std::lock_guard<std::mutex> g(gate);
    letGo = true;
    moved.notify_all();
}

class VportHeldWwn : public vporttest::VportHost {};

} // namespace

TEST_F(VportHeldWwn, EventsGoOnWhileAChangeHoldsAWwnAndItsOwnFollowWhenItLetsGo) {
    const struct {
        const char *what;
        bool created; // V is there before the change
        std::function<int()> change;
        int holdAt;                 // the step after the driver's
        std::function<void()> same; // a standard change of V while it is held
        Ports want;                 // V's part of the stores at the end
    } cases[] = {
        {"a creation, and V deleted through the standard interface while held", false, createV, 3,
         [] { plat::emu::standardVport(FC0, V, "", true); }, {}},
        {"a deletion, and V created through the standard interface while held", true, deleteV, 1,
         [] { plat::emu::standardVport(FC0, V, NW); }, {{FC0, V}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink("conf/nxm_vport.dat");
        ASSERT_EQ(0, build(plat::emu::defaultHostJson()));
        clearAll();
        plat::emu::standardVport(FC0, D0, NW);
        plat::emu::standardVport(FC1, D1, NW);
        if (c.created) {
            ASSERT_EQ(0, createV());
        }
        const Ports ready = c.created ? Ports{{FC0, D0}, {FC1, D1}, {FC0, V}} : Ports{{FC0, D0}, {FC1, D1}};
        ASSERT_TRUE(eventually([&] {
            Stores s;
            return storesNow(s) && s.recorded == ready && s.listed == ready;
        }));

        {
            std::lock_guard<std::mutex> g(gate);
            stepsToHold = c.holdAt;
            holding = letGo = false;
        }
        setVportStepHook(onStep);
        int answer = -100;
        std::thread change([&] {
            {
                std::lock_guard<std::mutex> g(gate);
                writer = std::this_thread::get_id();
            }
            answer = c.change();
        });
        bool held;
        {
            std::unique_lock<std::mutex> g(gate);
            held = moved.wait_for(g, std::chrono::seconds(10), [] { return holding; });
        }
        if (!held) {
            release();
            change.join();
            FAIL() << "the change never reached its step " << c.holdAt;
        }

        c.same();
        for (const auto &[base, made, gone] : {std::tuple{FC0, S0, D0}, std::tuple{FC1, S1, D1}}) {
            plat::emu::standardVport(base, made, NW);
            plat::emu::standardVport(base, gone, "", true);
            linkDown(base);
        }
        // While V is held: both ports' link events are logged, and their
        // standard changes recorded and listed.
        const Ports others = {{FC0, S0}, {FC1, S1}};
        auto othersOnly = [&](const Ports &p) {
            Ports rest;
            for (const auto &e : p)
                if (e.second != V)
                    rest.insert(e);
            return rest;
        };
        Stores s;
        const bool through = eventually([&] {
            return storesNow(s) && offlineLogged(FC0) && offlineLogged(FC1) && othersOnly(s.recorded) == others &&
                   othersOnly(s.listed) == others;
        });
        EXPECT_TRUE(through) << "while V is held: FC0 offline logged " << offlineLogged(FC0) << ", FC1 "
                             << offlineLogged(FC1) << ", recorded " << text(s.recorded) << ", listed "
                             << text(s.listed);
        release();
        change.join();
        setVportStepHook(nullptr);
        EXPECT_EQ(0, answer);

        // V's events that came while it was held have been applied.
        Ports want = others;
        want.insert(c.want.begin(), c.want.end());
        const bool follow = eventually([&] {
            return storesNow(s) && s.recorded == want && s.listed == want && s.live == want;
        });
        EXPECT_TRUE(follow) << "recorded " << text(s.recorded) << ", listed " << text(s.listed) << ", live "
                            << text(s.live) << ", want " << text(want);
        clearAll();
        stop();
    }
}
