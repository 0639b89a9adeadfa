// Virtual ports whose driver events were lost: a busy driver drops the
// oldest events of a full queue and says so to the next read (the event
// thread's, or the start-up replay's), and the library then reads the base
// port's virtual ports anew; a port the library creates is registered for
// its events without waiting for them.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AgtLibEvent.h"
#include "AgtLibVport.h"
#include "LibHost.hpp"
#include "TempRoot.hpp"
#include "VportText.hpp"
#include "kvxl.h"
#include "kvxl_aen.h"
#include "kvxl_drvparam.h"
#include "platform/emu.hpp"

namespace {

const std::string FC0 = "10:00:00:0C:7E:A1:04:70", FC1 = "10:00:00:0C:7E:A1:04:71";
const std::string NW = "2E:00:00:0C:7E:A1:08:00";
// Made through the standard interface (its events dropped), deleted through
// it (likewise), and recorded but refused at start-up.
const std::string MADE = "2F:00:00:0C:7E:A1:08:01", GONE = "2F:00:00:0C:7E:A1:08:02",
                  REFUSED = "2F:00:00:0C:7E:A1:08:03";
const char kFile[] = "conf/nxm_vport.dat";

using vporttest::Ports;
using vporttest::Stores;
using vporttest::text;

int create(const std::string &base, const std::string &v) { return vporttest::createVport(base, v, NW, "v"); }

uint64_t wire(const std::string &wwn) {
    uint8_t b[8];
    stringToWwnChecked(wwn.c_str(), b);
    uint64_t v;
    memcpy(&v, b, sizeof v);
    return v;
}

// The ring's records of remote-port events of this logical port.
size_t remotePortRecordsOf(const std::string &lport) {
    size_t n = 0;
    for (const hbaEventInfo_t &e : libtest::storedEvents())
        if (e.eventCategory == KVX_AEN_CAT_RPORT && vporttest::upper(e.portWwn) == lport)
            ++n;
    return n;
}

// A remote-port event of a logical port of FC0, as the driver delivers it.
kvx_aen_rec_s remotePortEvent(const std::string &lport) {
    kvx_aen_rec_s r;
    memset(&r, 0, sizeof r);
    r.category = KVX_AEN_CAT_RPORT;
    r.event = 1;
    kvx_rport_aen_data_s d;
    memset(&d, 0, sizeof d);
    d.lpwwn = wire(lport);
    d.rpwwn = wire("20:00:00:0C:7E:A1:08:99");
    memcpy(r.data, &d, sizeof d);
    return r;
}

plat::emu::Event asEmulated(const kvx_aen_rec_s &r) {
    plat::emu::Event e;
    e.category = r.category;
    e.event = r.event;
    memcpy(e.data.data(), r.data, e.data.size());
    return e;
}

// Waits (at most 20 s) until `done` holds.
bool waitUntil(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Queues as many events on the port as its queue holds: every event queued
// on it before them is dropped, and the next read of the port says so.
void overrun(const std::string &base) {
    const plat::emu::Event filler = asEmulated(remotePortEvent("00:00:00:00:00:00:00:00"));
    for (size_t i = 0; i < plat::emu::kPortEventQueueSize; ++i)
        plat::emu::injectEvent(base, filler);
}

class VportOverrun : public vporttest::VportHost {};

} // namespace

// FC0's event queue overflows while its event thread is away: the events of
// a standard creation and of a standard deletion are among those dropped.
// The next read tells of the loss, and the record file and FC0's list come
// to hold what the driver holds: the created port recorded and listed, with
// its registrations (its remote-port event reaches the ring), the deleted
// one gone from both. A port whose re-creation the driver refused at this
// start stays recorded and listed although the driver does not hold it.
TEST_F(VportOverrun, AfterDroppedEventsTheStoresFollowTheDriver) {
    unlink(kFile);
    startWithoutEvents();
    ASSERT_EQ(0, create(FC0, REFUSED));
    ASSERT_EQ(0, create(FC0, GONE));
    // Out of the list, so that only start-up's re-creation, refused, can
    // bring REFUSED back (and lists it again).
    {
        kvxl_s *h = get_kvxl_handler_by_pwwn(FC0.c_str());
        kvx_vport_cfg_s cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.pwwn = wire(REFUSED);
        ASSERT_EQ(0u, kvxl_persist_vport(h, 0, &cfg, 1));
    }
    stop();
    startWithoutEvents(libtest::hostRefusingTheFirstCreation());
    const Ports gone{{FC0, GONE}}, made{{FC0, MADE}};
    Stores s = vporttest::storesOf({FC0, FC1});
    ASSERT_EQ((Ports{{FC0, REFUSED}, {FC0, GONE}}), s.recorded) << text(s.recorded);
    ASSERT_EQ(gone, s.live) << text(s.live);

    plat::emu::standardVport(FC0, MADE, NW);
    plat::emu::standardVport(FC0, GONE, "", true);
    overrun(FC0);
    ASSERT_EQ(0u, kvxl_aen_init());

    const Ports want{{FC0, MADE}, {FC0, REFUSED}};
    EXPECT_TRUE(waitUntil([&] {
        s = vporttest::storesOf({FC0, FC1});
        return s.recorded == want && s.listed == want;
    })) << "recorded " << text(s.recorded) << ", listed " << text(s.listed);
    EXPECT_EQ(made, s.live) << text(s.live);

    plat::emu::injectEvent(FC0, asEmulated(remotePortEvent(MADE)));
    EXPECT_TRUE(waitUntil([] { return remotePortRecordsOf(MADE) == 1; })) << "the created port is not registered";

    // The next start, refusing nothing, creates every port the stores hold.
    stop();
    startWithoutEvents();
    s = vporttest::storesOf({FC0, FC1});
    EXPECT_EQ(want, s.recorded) << text(s.recorded);
    EXPECT_EQ(want, s.listed) << text(s.listed);
    EXPECT_EQ(want, s.live) << text(s.live);
}

// A port the library creates hears its events at once, its event 1 heard or
// not; heard late, that event adds no second registration.
TEST_F(VportOverrun, ALibraryCreationIsRegisteredWithoutItsEvents) {
    unlink(kFile);
    startWithoutEvents();
    ASSERT_EQ(0, create(FC0, MADE));
    kvxl_s *h = get_kvxl_handler_by_pwwn(FC0.c_str());
    kvx_aen_rec_s rec = remotePortEvent(MADE);
    kvxl_aen_dispatch(h, 1, &rec);
    EXPECT_EQ(1u, remotePortRecordsOf(MADE)) << "the port's remote-port event reached nobody";

    const size_t registered = aenHandleCount(KVX_AEN_CAT_RPORT);
    kvx_lport_aen_data_s d;
    memset(&d, 0, sizeof d);
    d.ppwwn = wire(FC0);
    d.lpwwn = wire(MADE);
    d.roles = 1;
    hba_LPortEventCallback(nullptr, KVX_LPORT_AEN_NEW, &d, kvx_timeval_s{});
    EXPECT_EQ(registered, aenHandleCount(KVX_AEN_CAT_RPORT));
    kvxl_aen_dispatch(h, 1, &rec);
    EXPECT_EQ(2u, remotePortRecordsOf(MADE)) << "one record per event";
}

// Events dropped before the library started: the start-up replay's read is
// the one told of them, and the pass it starts records and lists a port made
// through the standard interface meanwhile.
TEST_F(VportOverrun, DropsTheStartUpReplayReadsStartAPass) {
    unlink(kFile);
    ASSERT_EQ(0, build(plat::emu::defaultHostJson(), [] {
                  plat::emu::standardVport(FC0, MADE, NW);
                  overrun(FC0);
              }));
    const Ports made{{FC0, MADE}};
    Stores s;
    EXPECT_TRUE(waitUntil([&] {
        s = vporttest::storesOf({FC0, FC1});
        return s.recorded == made && s.listed == made;
    })) << "recorded " << text(s.recorded) << ", listed " << text(s.listed);
    EXPECT_EQ(made, s.live) << text(s.live);
}
