// Events from the emulated drivers to the ring: registration at start-up, the
// replay of queued events, every category's callback, and start-up and
// shut-down of the library end to end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgtLibCache.h"
#include "AgtLibEvent.h"
#include "AgtLibInit.h"
#include "LibHost.hpp"
#include "LibLog.hpp"
#include "kvxl_aen.h"
#include "platform/emu.hpp"

namespace {

using kvxltest::adapter;
using kvxltest::eth;
using kvxltest::fc;
using kvxltest::fcoe;
using kvxltest::host;
using libtest::iocInMode;

// The default host's ports.
const std::string FC0 = "10:00:00:0C:7E:A1:04:70", FC1 = "10:00:00:0C:7E:A1:04:71";
const std::string FCOE0 = "10:00:00:0C:7E:B4:62:20", FCOE0_MAC = "00:0C:7E:B4:62:22";
const std::string ETH0 = "00:0C:7E:B4:62:21";
// The serials go with the ports: the FC ports report HBA_SERIAL, the FCoE and Ethernet ports
// CNA_SERIAL.
const std::string HBA_SERIAL = "KVA1021C047", CNA_SERIAL = "KVC2083E112";

// Category data built byte by byte at the offsets the drivers use.
struct Data {
    // Unset bytes stay zero. The setters do not check bounds, so an offset plus the field's length
    // must stay within 40; the highest used here is the flow id at 36 to 39.
    std::array<uint8_t, 40> b{};
    Data &wwn(size_t off, const std::string &text) {
        plat::emu::Wwn w;
        plat::emu::parseWwn(text, w);
        std::copy(w.bytes.begin(), w.bytes.end(), b.begin() + off);
        return *this;
    }
    Data &mac(size_t off, const std::string &text) {
        plat::emu::Mac m;
        plat::emu::parseMac(text, m);
        std::copy(m.bytes.begin(), m.bytes.end(), b.begin() + off);
        return *this;
    }
    // Integers are stored low byte first: VLAN id 100 at offset 6 becomes 0x64, 0x00.
    Data &u16(size_t off, uint16_t v) {
        b[off] = static_cast<uint8_t>(v);
        b[off + 1] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    Data &u32(size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[off + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    // Copies only the characters; the byte after them stays zero unless another setter fills it.
    Data &text(size_t off, const std::string &t) {
        std::copy(t.begin(), t.end(), b.begin() + off);
        return *this;
    }
};

plat::emu::Event event(uint32_t category, uint32_t id, const Data &d) {
    plat::emu::Event e;
    e.category = category;
    e.event = id;
    e.data = d.b;
    return e;
}

// Waits (at most 20 s) until the ring holds n records.
std::vector<hbaEventInfo_t> waitForEvents(size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<hbaEventInfo_t> got;
    // Each pass takes a new snapshot of the ring. After the time-out the shorter list is returned,
    // so callers check its size before they index it.
    while ((got = libtest::storedEvents()).size() < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return got;
}

class EventFlow : public libtest::LibHost {
protected:
    void startDefault() { ASSERT_EQ(0, build(plat::emu::defaultHostJson())); }
};

// ---- registration ------------------------------------------------------------

TEST_F(EventFlow, RegistersEveryPortOfTheDefaultHost) {
    startDefault();
    // FC 2 ports, FCoE 2, Ethernet 2.
    EXPECT_EQ(6u, aenHandleCount(KVX_AEN_CAT_IOC));
    EXPECT_EQ(6u, aenHandleCount(KVX_AEN_CAT_PORT));
    EXPECT_EQ(6u, aenHandleCount(KVX_AEN_CAT_AUDIT));
    EXPECT_EQ(2u, aenHandleCount(KVX_AEN_CAT_ETHPORT));
    EXPECT_EQ(3u, aenHandleCount(KVX_AEN_CAT_ADAPTER)) << "the general registration and one per adapter";
    EXPECT_EQ(1u, aenHandleCount(KVX_AEN_CAT_TEAM)) << "VLAN and team under \"0\"";
    // Per FC or FCoE port the general logical-port registration plus one per
    // logical port the fabric reports.
    EXPECT_GE(aenHandleCount(KVX_AEN_CAT_LPORT), 4u);
    // The 4 are the general registrations of the four FC and FCoE ports. With three reported
    // logical ports, say, the counts would be 7 for LPORT and 3 each for RPORT and ITNIM.
    EXPECT_EQ(aenHandleCount(KVX_AEN_CAT_LPORT) - 4, aenHandleCount(KVX_AEN_CAT_RPORT));
    EXPECT_EQ(aenHandleCount(KVX_AEN_CAT_RPORT), aenHandleCount(KVX_AEN_CAT_ITNIM));

    stop();
    // Every category slot is checked, so a registration that shut-down forgets is caught in any of
    // them.
    for (uint32_t c = 0; c < AEN_CATEGORY_SLOTS; ++c)
        EXPECT_EQ(0u, aenHandleCount(c)) << "category " << c;
    hba_deRegisterEvents(); // a second shut-down finds nothing to do
}

TEST_F(EventFlow, NoAdapterRegistersOnlyTheGeneralAdapterCallback) {
    // The message is printed during start-up, so the capture has to surround build().
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, build(R"({"adapters": []})"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("No KVX adapters found\n"));
    // This is the general one of the three that the default host has.
    EXPECT_EQ(1u, aenHandleCount(KVX_AEN_CAT_ADAPTER));
    EXPECT_EQ(0u, aenHandleCount(KVX_AEN_CAT_TEAM));
}

// ---- every category through the emulated drivers ------------------------------

TEST_F(EventFlow, InjectedEventsReachTheRingWithTheCataloguesTexts) {
    startDefault();
    // portText is the port the event is about, base and serial are the base port and adapter the
    // library finds for it, and message is the text it composes.
    struct Case {
        const char *what;
        std::string port; // where the driver queues it
        uint32_t category, id;
        Data data;
        std::string portText, base, serial, message;
        uint32_t severity;
    };
    const std::string RP = "50:06:0E:80:10:3A:7B:00";
    // The offsets differ by category. For a port event the WWN is at 0 and the MAC at 24; for a
    // remote port event the logical port's WWN is at 16 and the remote one's at 24. In the flash
    // erase row u32(8, 2) gives instance 2 and u32(12, 7) gives type 7. The team's MAC belongs to
    // no port of the host, so base port and serial read Unknown.
    const Case cases[] = {
        {"port online", FC0, 2, 1, Data().wwn(0, FC0), FC0, FC0, HBA_SERIAL, "Base port online: WWN = " + FC0 + ".",
         4},
        {"SFP level amber", FC1, 2, 6, Data().wwn(0, FC1).u16(22, 2), FC1, FC1, HBA_SERIAL,
         "SFP POM level to Amber: WWN/MAC = " + FC1 + ".", 3},
        {"SFP level out of range", FC1, 2, 6, Data().wwn(0, FC1).u16(22, 5), FC1, FC1, HBA_SERIAL, "", 3},
        {"fabric name", FC0, 2, 13, Data().wwn(0, FC0).wwn(8, RP), FC0, FC0, HBA_SERIAL,
         "Base port WWN = " + FC0 + " Fabric WWN = " + RP + ".", 3},
        {"port event on the Ethernet function", ETH0, 2, 4, Data().mac(24, ETH0), ETH0, ETH0, CNA_SERIAL,
         "New SFP found: WWN/MAC = " + ETH0 + ".", 4},
        {"audit flash erase", FC0, 8, 3, Data().wwn(0, FC0).u32(8, 2).u32(12, 7), FC0, FC0, HBA_SERIAL,
         "Flash partition instance 2 of type 7 erased, WWN = " + FC0 + ".", 1},
        {"IOC heartbeat good", FC1, 9, 1, Data().wwn(0, FC1), FC1, FC1, HBA_SERIAL, "Heart Beat of IOC 1 is good.", 4},
        {"IOC invalid vendor on FCoE", FCOE0, 9, 7, Data().wwn(0, FCOE0), FCOE0, FCOE0, CNA_SERIAL,
         "Unsupported switch vendor. Link initialization failed: WWN = " + FCOE0 + ".", 2},
        {"Ethernet link down", ETH0, 10, 2, Data().mac(0, ETH0), ETH0, ETH0, CNA_SERIAL,
         "Base port ethernet linkdown: mac = " + ETH0 + ".", 4},
        {"logical port online as target", FC0, 3, 3, Data().u16(2, 2).wwn(8, FC0).wwn(16, FC0), FC0, FC0, HBA_SERIAL,
         "Logical port online: WWN = " + FC0 + " Role = Target.", 4},
        {"logical port role 3", FC0, 3, 4, Data().u16(2, 3).wwn(8, FC0).wwn(16, FC0), FC0, FC0, HBA_SERIAL, "", 4},
        {"remote port priority 7", FC0, 4, 4, Data().wwn(16, FC0).wwn(24, RP).u16(32, 7), FC0, FC0, HBA_SERIAL,
         "QOS priority changed to Unknown: RPWWN = " + RP + " and LPWWN = " + FC0 + ".", 4},
        {"remote port flow id", FC0, 4, 5, Data().wwn(16, FC0).wwn(24, RP).u32(36, 42), FC0, FC0, HBA_SERIAL,
         "QOS flow ID changed to 42: RPWWN = " + RP + " and LPWWN = " + FC0 + ".", 4},
        {"nexus offline", FC0, 5, 2, Data().wwn(16, FC0).wwn(24, RP), FC0, FC0, HBA_SERIAL,
         "Target (WWN = " + RP + ") offlined by initiator (WWN = " + FC0 + ").", 4},
        {"VLAN added", "", 12, 1, Data().mac(0, ETH0).u16(6, 100), ETH0, ETH0, CNA_SERIAL,
         "New VLAN id = 100 added/enabled on port mac = " + ETH0 + ".", 4},
        {"team port added", "", 11, 5, Data().mac(0, "00:0C:7E:00:00:99").mac(8, ETH0), "00:0C:7E:00:00:99",
         "Unknown", "Unknown", "A port with mac = " + ETH0 + " is added to team mac = 00:0C:7E:00:00:99.", 4},
    };
    size_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plat::emu::injectEvent(c.port, event(c.category, c.id, c.data));
        // The ring is not emptied between cases, so it must hold one more record each time.
        // Waiting for it before the next injection makes got.back() the record of this case.
        std::vector<hbaEventInfo_t> got = waitForEvents(++n);
        ASSERT_EQ(n, got.size());
        const hbaEventInfo_t &e = got.back();
        EXPECT_EQ(c.category, e.eventCategory);
        EXPECT_EQ(c.id, e.eventID);
        EXPECT_EQ(c.severity, e.eventSeverity);
        EXPECT_EQ(c.portText, e.portWwn);
        EXPECT_EQ(c.base, e.basePortWwn);
        EXPECT_EQ(c.serial, e.adapterSerialNum);
        EXPECT_EQ(c.message, e.eventMsg);
        EXPECT_STREQ("", e.nodeWwn);
        EXPECT_NE(0, e.eventTime);
    }
    // Priority 7 is reported twice: as Unknown in the event's message and with its number in the
    // log.
    EXPECT_NE(std::string::npos, log().find("Unexpected value for priority : LPWWN=" + FC0 + ", RPWWN=" +
                                            "50:06:0E:80:10:3A:7B:00, Priority=7."));
}

TEST_F(EventFlow, ALogicalPortNeverRegisteredStillFindsItsBasePort) {
    startDefault();
    // VP differs from FC0 only in its first byte and has no callbacks of its own yet. The event
    // data carries both names, the base port at offset 8 and the logical port at 16.
    const std::string VP = "2F:00:00:0C:7E:A1:04:70";
    // The starting count depends on the logical ports of the default host, so the test compares
    // against it instead of a fixed number.
    const size_t lportsBefore = aenHandleCount(KVX_AEN_CAT_LPORT);
    // Registrations happen on the event thread after the event is stored, so
    // wait for the count rather than for the ring.
    const auto lportsReach = [](size_t want) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (aenHandleCount(KVX_AEN_CAT_LPORT) != want && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return aenHandleCount(KVX_AEN_CAT_LPORT);
    };
    plat::emu::injectEvent(FC0, event(3, 1, Data().u16(2, 1).wwn(8, FC0).wwn(16, VP)));
    std::vector<hbaEventInfo_t> got = waitForEvents(1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(VP, got[0].portWwn);
    EXPECT_EQ(FC0, got[0].basePortWwn);
    EXPECT_EQ(HBA_SERIAL, got[0].adapterSerialNum);
    EXPECT_STREQ(("New logical port created: WWN = " + VP + " Role = Initiator.").c_str(), got[0].eventMsg);
    // Event 1 registered the new logical port's callbacks.
    ASSERT_EQ(lportsBefore + 1, lportsReach(lportsBefore + 1));
    // Its deletion (event 7) takes them out again.
    plat::emu::injectEvent(FC0, event(3, 7, Data().u16(2, 1).wwn(8, FC0).wwn(16, VP)));
    ASSERT_EQ(2u, waitForEvents(2).size());
    EXPECT_EQ(lportsBefore, lportsReach(lportsBefore));
}

TEST_F(EventFlow, ALogicalPortCreatedAgainAfterALostDeletionHearsEachEventOnce) {
    startDefault();
    const std::string VP = "2F:00:00:0C:7E:A1:04:71";
    const Data lport = Data().u16(2, 1).wwn(8, FC0).wwn(16, VP);
    // The thread of FC0 handles its events in order: once a port event
    // queued after them is in the ring, they are all handled.
    size_t barriers = 0;
    // Queues the given events on FC0 followed by one port event as a marker, then returns the ring
    // once all markers so far are stored. barriers counts across calls: the third call waits for
    // three port events, since earlier ones remain in the ring. After 20 seconds it returns what
    // is there.
    const auto handled = [&](std::initializer_list<uint32_t> lportEvents) {
        for (uint32_t id : lportEvents)
            plat::emu::injectEvent(FC0, event(3, id, lport));
        plat::emu::injectEvent(FC0, event(2, 1, Data().wwn(0, FC0)));
        ++barriers;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            std::vector<hbaEventInfo_t> got = libtest::storedEvents();
            const auto ports = std::count_if(got.begin(), got.end(),
                                             [](const hbaEventInfo_t &e) { return e.eventCategory == 2; });
            if (size_t(ports) >= barriers || std::chrono::steady_clock::now() >= end)
                return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    // Counts over the whole ring and not just over the latest call, so earlier matches are
    // included.
    const auto storedOf = [](const std::vector<hbaEventInfo_t> &got, uint32_t id) {
        return std::count_if(got.begin(), got.end(),
                             [&](const hbaEventInfo_t &e) { return e.eventCategory == 3 && e.eventID == id; });
    };
    // Created; its deletion (2, 7) dropped from a full queue; created again.
    handled({1});
    // A second creation without event 7 in between must not add a second set of callbacks, or the
    // event 6 that follows would be stored twice.
    handled({1});
    EXPECT_EQ(1, storedOf(handled({6}), 6)) << "the port's creation event heard once";
    // Deleted: no registration of the port is left to hear its events.
    handled({7});
    // The count is still 1 because the record from before the deletion is in the ring; a second
    // one would mean that a callback was left behind.
    EXPECT_EQ(1, storedOf(handled({6}), 6)) << "an event of the deleted port heard after all";
}

// ---- replay ---------------------------------------------------------------------

TEST_F(EventFlow, QueuedEventsAreReplayedFirstExceptEthernetPortEvents) {
    // The emulator is started by hand instead of through build(), so that events can be queued
    // before the library registers for them.
    plat::emu::loadHostJson(plat::emu::defaultHostJson(), "queued.json");
    plat::emu::start();
    plat::emu::injectEvent(FC0, event(2, 2, Data().wwn(0, FC0)));
    plat::emu::injectEvent(ETH0, event(10, 1, Data().mac(0, ETH0)));
    // An adapter event carries the serial number as text at offset 0 and a port WWN at 16.
    plat::emu::injectEvent(FC1, event(1, 2, Data().text(0, HBA_SERIAL).wwn(16, FC1)));
    plat::emu::injectEvent(FCOE0, event(12, 2, Data().mac(0, ETH0).u16(6, 7)));
    // Taken before the start-up, so a time stamp set during it cannot be smaller.
    const int64_t before = time(nullptr);
    kvxl_drv_check_reset();
    ASSERT_EQ(0, agent_kvxl_init());
    // No waiting is needed: the replay runs inside agent_kvxl_init, so the records are there when
    // it returns.
    std::vector<hbaEventInfo_t> got = libtest::storedEvents();
    // Four events were queued; the Ethernet link event is the one left out, and the other three
    // keep their order with sequence numbers from 1.
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(1u, got[0].seqId);
    EXPECT_EQ(2u, got[0].eventCategory);
    EXPECT_STREQ(("Base port offline: WWN = " + FC0 + ".").c_str(), got[0].eventMsg);
    EXPECT_GE(got[0].eventTime, before) << "time-stamped with the start-up time";
    EXPECT_EQ(1u, got[1].eventCategory);
    EXPECT_STREQ(("Adapter removed: SN = " + HBA_SERIAL + ".").c_str(), got[1].eventMsg);
    EXPECT_EQ(12u, got[2].eventCategory);
    EXPECT_STREQ(("New VLAN id = 7 removed/disabled from port mac = " + ETH0 + ".").c_str(), got[2].eventMsg);
    EXPECT_TRUE(registerForEventsFlag());
    // The adapter removal was replayed before registration: its adapter is
    // still registered.
    EXPECT_EQ(3u, aenHandleCount(KVX_AEN_CAT_ADAPTER));
}

} // namespace
