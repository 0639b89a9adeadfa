// Control at run time: the C++ interface and the inbox poller.
#include <chrono>
#include <thread>
#include <unistd.h>

#include "EmuTestSupport.hpp"

using namespace emutest;
namespace emu = plat::emu;

namespace {

// Fixture for tests that steer the emulator through files in its inbox. The poller works on its
// own, so a test drops a file and then waits for the visible outcome: the file vanishes when it
// was applied and reappears as .bad when it was refused.
class EmuInboxTest : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        // Set before start(), so that the switch is in place when the emulator comes up.
        setenv("KVX_EMU_INBOX", "1", 1);
        emu::start();
    }
    // Drops a control document the way a tool does: written under another
    // name, then renamed.
    std::string drop(const std::string &name, const std::string &json) {
        // Both names lie in the inbox directory, so the rename stays within one file system and is
        // atomic: the final name never shows a half-written document.
        const std::string tmp = root().file("emu/inbox/" + name + ".tmp");
        const std::string path = root().file("emu/inbox/" + name);
        kvxtest::writeFile(tmp, json);
        EXPECT_EQ(::rename(tmp.c_str(), path.c_str()), 0);
        return path;
    }
    static bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }
    // Waits (real time, bounded) for a file to appear or go.
    static bool waitFor(const std::string &path, bool present) {
        // At most 500 rounds of 10 ms, so about 5 seconds before it gives up with false; it
        // returns true at the first round that finds the wanted state.
        for (int i = 0; i < 500; ++i) {
            if (exists(path) == present)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(EmuInboxTest, ControlFileIsAppliedAndRemoved) {
    const std::string path = drop("01-events.json", R"({
        "events": [{"port": "10:00:00:0C:7E:A1:04:71", "category": 2, "event": 1, "data": "10 00 00 0c 7e a1 04 71"},
                   {"port": "00:0c:7e:b4:62:25", "category": 10, "event": 2},
                   {"port": "kvid", "category": 12, "event": 1}],
        "faults": [{"kind": "fail-command", "code": "0x0C7E0106", "count": 3, "status": 56}]})");
    // The removal is taken as the sign that the document has been applied, so the snapshot has to
    // come after this wait.
    ASSERT_TRUE(waitFor(path, false)) << "not picked up";
    emu::Host h = emu::hostSnapshot();
    // Ports are named by WWN or MAC, and each event must land on the matching function: the WWN
    // ending in 04:71 is functions[0] of adapter 0's iocs[1], the MAC ending in 62:25 is
    // functions[1] of adapter 1's iocs[1]. Events for kvid go to a list on the host itself.
    const auto &fcEvents = h.adapters[0].iocs[1].functions[0].events;
    ASSERT_EQ(fcEvents.size(), 1u);
    EXPECT_EQ(fcEvents[0].category, 2u);
    EXPECT_EQ(fcEvents[0].data[0], 0x10);
    EXPECT_EQ(fcEvents[0].data[7], 0x71);
    ASSERT_EQ(h.adapters[1].iocs[1].functions[1].events.size(), 1u);
    EXPECT_EQ(h.adapters[1].iocs[1].functions[1].events[0].event, 2u);
    ASSERT_EQ(h.imEvents.size(), 1u);
    ASSERT_EQ(h.faults.size(), 1u);
    EXPECT_EQ(h.faults[0].code, 0x0C7E0106u);
    EXPECT_EQ(h.faults[0].count, 3u);
}

TEST_F(EmuInboxTest, BadFileIsRenamedAndChangesNothing) {
    // The first event is good, the second names no port: nothing is applied.
    const std::string path = drop("02-bad.json", R"({
        "events": [{"port": "10:00:00:0c:7e:a1:04:70", "category": 2, "event": 1},
                   {"port": "10:00:00:00:00:00:00:99", "category": 2, "event": 1}]})");
    ASSERT_TRUE(waitFor(path + ".bad", true));
    EXPECT_FALSE(exists(path));
    // Indexes in the message count from 0, so events[1] is the second event, the one whose port
    // does not exist.
    EXPECT_NE(kvxtest::readFile(root().file("emu/inbox-errors.log"))
                  .find("02-bad.json: events[1].port: no port with WWN or MAC \"10:00:00:00:00:00:00:99\""),
              std::string::npos);
    // The first event was valid for this port, so an empty list shows that the document is applied
    // as a whole or not at all.
    EXPECT_TRUE(emu::hostSnapshot().adapters[0].iocs[0].functions[0].events.empty());

    const std::string typo = drop("03-typo.json", R"({"fault": []})");
    ASSERT_TRUE(waitFor(typo + ".bad", true));
    EXPECT_NE(kvxtest::readFile(root().file("emu/inbox-errors.log")).find("03-typo.json: fault: unknown key"),
              std::string::npos);
}

TEST_F(EmuInboxTest, InboxRemovesTheIntermediateDriverAndLoadsAnotherHost) {
    ASSERT_TRUE(Device("\\\\.\\kvid").ok());
    const std::string path = drop("04-kvid.json", R"({"kvid": "remove"})");
    ASSERT_TRUE(waitFor(path, false));
    Device gone("\\\\.\\kvid");
    EXPECT_FALSE(gone.ok());
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_FILE_NOT_FOUND);

    // hostJson replaces the host instead of adding to it: afterwards Scsi9 opens, Scsi2 no longer
    // does, and adapter Z9 is at index 0.
    const std::string host = drop("05-host.json", R"({"hostJson": {"adapters": [{"serial": "Z9", "iocs": [
        {"functions": [{"type": "FC", "scsiPort": 9, "pwwn": "10:00:00:0c:7e:00:09:01"}]}]}]}})");
    ASSERT_TRUE(waitFor(host, false));
    EXPECT_TRUE(Device("\\\\.\\Scsi9:").ok());
    EXPECT_FALSE(Device("\\\\.\\Scsi2:").ok());
    EXPECT_EQ(emu::hostSnapshot().adapters.at(0).serial, "Z9");
}

TEST_F(EmuInboxTest, ResetStopsThePoller) {
    emu::reset();
    // Without a running emulator nothing reads the inbox any more.
    const std::string path = drop("06-late.json", R"({"kvid": "remove"})");
    // That nothing happens cannot be waited for, so a fixed pause gives a poller still running
    // time to take the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(exists(path));
}

class EmuControlTest : public EmuTest {};

TEST_F(EmuControlTest, InjectedEventsQueueOnTheirPortInOrder) {
    emu::Event a, b;
    a.category = 3;
    a.event = 8;
    b.category = 3;
    b.event = 9;
    emu::injectEvent("10:00:00:0c:7e:b4:62:24", a);
    emu::injectEvent("10:00:00:0c:7e:b4:62:24", b);
    const emu::Host h = emu::hostSnapshot();
    const auto &events = h.adapters[1].iocs[1].functions[0].events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, 8u);
    EXPECT_EQ(events[1].event, 9u);
    EXPECT_THROW(emu::injectEvent("10:00:00:00:00:00:00:00", a), std::runtime_error);
}

// The second argument is the name that opens the message; the path of the offending key and the
// reason follow. FAIL() is reached only when the call did not throw.
TEST_F(EmuControlTest, ApplyControlNamesTheSourceAndKey) {
    try {
        emu::applyControl(R"({"faults": [{"kind": "interface-version", "driver": "nosuch", "value": 1}]})", "ctl.json");
        FAIL() << "accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "ctl.json: faults[0]: fault interface-version: unknown driver \"nosuch\"");
    }
    try {
        emu::applyControl(R"({"kvid": "toggle"})", "ctl.json");
        FAIL() << "accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "ctl.json: kvid: expected \"remove\" or \"add\"");
    }
}

// Virtual ports of the standard interface from a control document: applied
// in order after the events; a document with one that cannot be applied
// changes nothing.
TEST_F(EmuControlTest, StandardVportsOfAControlDocumentApplyInOrderOrNotAtAll) {
    const std::string v1 = "2F:00:00:0C:7E:A1:07:01", v2 = "2F:00:00:0C:7E:A1:07:02";
    // Returns a reference into the Host it is given, so callers keep that Host in a named variable
    // while they use the result; a temporary snapshot would be gone.
    const auto fc1Of = [](const emu::Host &h) -> const emu::Function & { return h.adapters[0].iocs[1].functions[0]; };
    // Tells which of v1 and v2 exist as virtual ports, from a new snapshot on each call. The
    // comparison with w comes after parseWwn in the condition, so it runs only once w has been
    // filled.
    const auto live = [&] {
        std::vector<std::string> out;
        const emu::Host h = emu::hostSnapshot();
        for (const auto &lp : fc1Of(h).lports)
            for (const std::string &v : {v1, v2}) {
                emu::Wwn w;
                if (lp.virtualPort && emu::parseWwn(v, w) && lp.pwwn == w)
                    out.push_back(v);
            }
        return out;
    };
    emu::applyControl(R"({"standardVports": [
        {"port": "10:00:00:0C:7E:A1:04:71", "vwwn": "2F:00:00:0C:7E:A1:07:01", "nwwn": "2E:00:00:0C:7E:A1:07:00"},
        {"port": "10:00:00:0C:7E:A1:04:71", "vwwn": "2F:00:00:0C:7E:A1:07:02", "nwwn": "2E:00:00:0C:7E:A1:07:00"},
        {"port": "10:00:00:0C:7E:A1:04:71", "vwwn": "2F:00:00:0C:7E:A1:07:01", "remove": true}]})",
                      "ctl.json");
    EXPECT_EQ(live(), std::vector<std::string>{v2});
    std::vector<std::pair<uint32_t, uint32_t>> events;
    const emu::Host applied = emu::hostSnapshot();
    for (const auto &e : fc1Of(applied).events)
        events.push_back({e.category, e.event});
    // Each creation leaves the pair 3/1, 3/8 and the removal 3/2, 3/9, so two creations and one
    // removal give six events, in document order.
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}, {3, 8}, {3, 1}, {3, 8}, {3, 2}, {3, 9}}));

    // The event and the creation of 07:03 are valid by themselves. The second entry fails because
    // the first document already removed v1, and that must undo or prevent the others.
    try {
        emu::applyControl(R"({"events": [{"port": "10:00:00:0C:7E:A1:04:71", "category": 2, "event": 1}],
            "standardVports": [
            {"port": "10:00:00:0C:7E:A1:04:71", "vwwn": "2F:00:00:0C:7E:A1:07:03", "nwwn": "2E:00:00:0C:7E:A1:07:00"},
            {"port": "10:00:00:0C:7E:A1:04:71", "vwwn": "2F:00:00:0C:7E:A1:07:01", "remove": true}]})",
                          "ctl.json");
        FAIL() << "accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "ctl.json: standardVports[1]: standardVport: no virtual port " + v1);
    }
    EXPECT_EQ(live(), std::vector<std::string>{v2});
    const emu::Host after = emu::hostSnapshot();
    // live() looks only for v1 and v2, so the count covers the rest: it stays at 6, where the
    // event alone would make 7 and the creation would add two more.
    EXPECT_EQ(fc1Of(after).events.size(), events.size());
}

} // namespace
