// Virtual ports whose driver events were lost: a busy driver drops the
// oldest events of a full queue and says so to the next read (the event
// thread's, or the start-up replay's), and the library then reads the base
// port's virtual ports anew on every fabric, changing a store only for what
// the driver answered and reading again later what it could not; a port the
// library creates is registered for its events without waiting for them.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "AgtLibEvent.h"
#include "AgtLibVport.h"
#include "CommandLog.hpp"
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
// it (likewise), and recorded but refused at start-up; made by the library
// and kept.
const std::string MADE = "2F:00:00:0C:7E:A1:08:01", GONE = "2F:00:00:0C:7E:A1:08:02",
                  REFUSED = "2F:00:00:0C:7E:A1:08:03", KEPT = "2F:00:00:0C:7E:A1:08:04",
                  KEPT_VF1 = "2F:00:00:0C:7E:A1:08:05";
const char kFile[] = "conf/nxm_vport.dat";
const char kFc0Device[] = "\\\\.\\Scsi2:";
constexpr uint32_t kLportAttr = 0x0C7E0301, kFabricLports = 0x0C7E1401;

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

// The record of vwwn in the record file; all zero when it has none.
vPortInfo_t recordOf(const std::string &vwwn) {
    vporttest::walked().clear();
    walkVportFile(nullptr, vporttest::collect);
    for (const vPortInfo_t &r : vporttest::walked())
        if (vporttest::upper(r.vwwn) == vwwn)
            return r;
    vPortInfo_t none;
    memset(&none, 0, sizeof none);
    return none;
}

// The logical-port, remote-port and nexus registrations of the library.
std::vector<size_t> lportRegistrations() {
    return {aenHandleCount(KVX_AEN_CAT_LPORT), aenHandleCount(KVX_AEN_CAT_RPORT), aenHandleCount(KVX_AEN_CAT_ITNIM)};
}

std::vector<size_t> plus(std::vector<size_t> counts, size_t n) {
    for (size_t &c : counts)
        c += n;
    return counts;
}

bool holds(const Ports &p, const std::string &base, const std::string &v) { return p.count({base, v}) != 0; }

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

namespace {

// A port the library made on a fabric of a base port, and the base port
// whose events are dropped.
struct KeptPort {
    const char *what;
    std::string base;
    uint16_t vf;
    std::string overrun;
};

void PrintTo(const KeptPort &k, std::ostream *os) { *os << k.what; }

class VportOverrunKeeps : public vporttest::VportHost, public ::testing::WithParamInterface<KeptPort> {};

} // namespace

// The base port's events are dropped (among them a standard creation's) and
// its virtual ports are read anew: a port the library made on any fabric of
// any base port stays recorded as made here, listed, live and registered,
// after a restart still is, and its deletion on its fabric answers 0.
TEST_P(VportOverrunKeeps, ALibraryPortStaysInEveryStore) {
    const KeptPort &k = GetParam();
    unlink(kFile);
    startWithoutEvents();
    ASSERT_EQ(0, vporttest::createVport(k.base, KEPT, NW, "kept", true, k.vf));
    plat::emu::standardVport(k.overrun, MADE, NW);
    overrun(k.overrun);
    ASSERT_EQ(0u, kvxl_aen_init());
    Stores s;
    ASSERT_TRUE(waitUntil([&] {
        s = vporttest::storesOf({FC0, FC1});
        return holds(s.recorded, k.overrun, MADE) && holds(s.listed, k.overrun, MADE);
    })) << "recorded " << text(s.recorded) << ", listed " << text(s.listed);
    vportResyncStop(); // the pass is over
    s = vporttest::storesOf({FC0, FC1});
    const Ports both{{k.base, KEPT}, {k.overrun, MADE}};
    EXPECT_EQ(both, s.recorded) << text(s.recorded);
    EXPECT_EQ(both, s.listed) << text(s.listed);
    EXPECT_EQ(both, s.live) << text(s.live);
    const vPortInfo_t r = recordOf(KEPT);
    EXPECT_EQ(1u, r.source) << "recorded as made here";
    EXPECT_EQ(1u, r.migrated_status) << "recorded as made here";
    plat::emu::injectEvent(k.base, asEmulated(remotePortEvent(KEPT)));
    EXPECT_TRUE(waitUntil([] { return remotePortRecordsOf(KEPT) == 1; })) << "the kept port is not registered";

    stop();
    startWithoutEvents();
    s = vporttest::storesOf({FC0, FC1});
    EXPECT_EQ(both, s.recorded) << "after the restart " << text(s.recorded);
    EXPECT_EQ(both, s.listed) << "after the restart " << text(s.listed);
    EXPECT_EQ(both, s.live) << "after the restart " << text(s.live);
    EXPECT_EQ(0, vporttest::deleteVport(k.base, KEPT, k.vf));
    s = vporttest::storesOf({FC0, FC1});
    const Ports made{{k.overrun, MADE}};
    EXPECT_EQ(made, s.recorded) << text(s.recorded);
    EXPECT_EQ(made, s.listed) << text(s.listed);
    EXPECT_EQ(made, s.live) << text(s.live);
}

INSTANTIATE_TEST_SUITE_P(
    OnEachFabric, VportOverrunKeeps,
    ::testing::Values(KeptPort{"fabric 1 of the base port read anew", FC0, 1, FC0},
                      KeptPort{"fabric 0 of the base port read anew", FC0, 0, FC0},
                      KeptPort{"fabric 1 of the other base port", FC1, 1, FC0},
                      KeptPort{"fabric 0 of the other base port", FC1, 0, FC0}));

// Ports the library deleted while their events (the deletions' and the
// creations') were dropped: the pass ends their registrations, on either
// fabric, and keeps those of a port the driver still holds.
TEST_F(VportOverrun, ADeletionWhoseEventsWereDroppedLeavesNoRegistration) {
    unlink(kFile);
    startWithoutEvents();
    const std::vector<size_t> before = lportRegistrations();
    ASSERT_EQ(0, create(FC0, KEPT));
    const struct {
        std::string vwwn;
        uint16_t vf;
    } deleted[] = {{GONE, 0}, {MADE, 1}, {REFUSED, 0}};
    for (const auto &d : deleted) {
        ASSERT_EQ(0, vporttest::createVport(FC0, d.vwwn, NW, "gone", true, d.vf)) << d.vwwn;
        ASSERT_EQ(0, vporttest::deleteVport(FC0, d.vwwn, d.vf)) << d.vwwn;
    }
    ASSERT_EQ(plus(before, 4), lportRegistrations()) << "registered at their creations";
    overrun(FC0);
    ASSERT_EQ(0u, kvxl_aen_init());
    const std::vector<size_t> kept = plus(before, 1);
    EXPECT_TRUE(waitUntil([&] { return lportRegistrations() == kept; }))
        << "logical-port registrations " << lportRegistrations()[0] << ", remote-port " << lportRegistrations()[1]
        << ", nexus " << lportRegistrations()[2] << ", want " << kept[0] << ", " << kept[1] << ", " << kept[2];
    vportResyncStop();
    EXPECT_EQ(kept, lportRegistrations());
    plat::emu::injectEvent(FC0, asEmulated(remotePortEvent(KEPT)));
    EXPECT_TRUE(waitUntil([] { return remotePortRecordsOf(KEPT) == 1; })) << "the kept port is not registered";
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

namespace {

// The driver answers "busy" to the reads of logical ports of FC0 from the
// one after the first `passing` on, until the fault is cleared.
struct BusyDriver {
    const char *what;
    uint64_t passing;
};

void PrintTo(const BusyDriver &b, std::ostream *os) { *os << b.what; }

class VportOverrunBusy : public vporttest::VportHost, public ::testing::WithParamInterface<BusyDriver> {};

// True once a pass began again after a read of the driver failed: a
// listing of FC0's logical ports after the first failed read.
bool passMadeAgain(const kvxtest::CommandLog &log) {
    bool failed = false;
    for (const Json::Value &r : log.all()) {
        if (r["device"].asString() != kFc0Device)
            continue;
        if (r["code"].asString() == kvxtest::codeText(kLportAttr) && r["result"].asString() == "fault")
            failed = true;
        else if (failed && r["code"].asString() == kvxtest::codeText(kFabricLports))
            return true;
    }
    return false;
}

} // namespace

// A driver that cannot say whether it holds a port is no answer: the pass
// changes no store and no registration while its reads fail, be it the
// pass's listing or the look under a port's lock that follows it, and is
// made again, until one completes once the driver answers.
TEST_P(VportOverrunBusy, AFailedReadChangesNothingAndALaterPassCompletes) {
    unlink(kFile);
    startWithoutEvents();
    ASSERT_EQ(0, create(FC0, KEPT));
    ASSERT_EQ(0, vporttest::createVport(FC0, KEPT_VF1, NW, "v", true, 1));
    plat::emu::standardVport(FC0, MADE, NW);
    overrun(FC0);
    const Stores before = vporttest::storesOf({FC0, FC1});
    const std::vector<size_t> registered = lportRegistrations();
    plat::emu::setCommandLog(true);
    const kvxtest::CommandLog log(root_.path());
    plat::emu::Fault f;
    f.kind = "fail-command";
    f.code = kLportAttr;
    f.device = kFc0Device;
    f.count = 0;
    f.status = KVX_STATUS_DEVBUSY;
    f.value = GetParam().passing;
    plat::emu::armFault(f);
    ASSERT_EQ(0u, kvxl_aen_init());

    EXPECT_TRUE(waitUntil([&] { return passMadeAgain(log); })) << "no pass was made again";
    Stores s = vporttest::storesOf({FC0, FC1});
    EXPECT_EQ(before.recorded, s.recorded) << text(s.recorded);
    EXPECT_EQ(before.listed, s.listed) << text(s.listed);
    EXPECT_EQ(registered, lportRegistrations());

    plat::emu::clearFaults();
    Ports want = before.recorded;
    want.insert({FC0, MADE});
    EXPECT_TRUE(waitUntil([&] {
        s = vporttest::storesOf({FC0, FC1});
        return s.recorded == want && s.listed == want;
    })) << "recorded " << text(s.recorded) << ", listed " << text(s.listed);
    vportResyncStop();
    s = vporttest::storesOf({FC0, FC1});
    EXPECT_EQ(want, s.recorded) << text(s.recorded);
    EXPECT_EQ(want, s.listed) << text(s.listed);
    EXPECT_EQ(want, s.live) << text(s.live);
}

// The pass lists FC0's logical ports on fabrics 0 and 1 first: the base
// port, KEPT and MADE, then KEPT_VF1, one read each.
INSTANTIATE_TEST_SUITE_P(Reads, VportOverrunBusy,
                         ::testing::Values(BusyDriver{"every read fails", 0},
                                           BusyDriver{"the reads after the pass's listing fail", 4}));
