// A port's event queue is a ring of fixed size: a reader that falls behind
// loses the oldest events, counted and reported once per overflow, and keeps
// the newest in order.
#include <cstdio>
#include <functional>
#include <sstream>

#include "EmuTestSupport.hpp"

using namespace emutest;
namespace emu = plat::emu;

namespace {

constexpr const char *kFc0 = "10:00:00:0C:7E:A1:04:70"; // \\.\Scsi2:, the default host's first FC port
constexpr uint32_t kGetEvents = 0x0C7E1501;
constexpr size_t kBound = emu::kPortEventQueueSize;

// A WWN that tells the i-th producer call apart (in its last two bytes).
std::string nthWwn(size_t i) {
    char t[32];
    std::snprintf(t, sizeof t, "2F:00:00:0C:7E:A1:%02X:%02X", static_cast<unsigned>(i >> 8 & 0xFF),
                  static_cast<unsigned>(i & 0xFF));
    return t;
}

size_t wwnNumber(const emu::Event &e, size_t at) { return size_t(e.data[at + 6]) << 8 | e.data[at + 7]; }

const emu::Function &fc0(const emu::Host &h) { return h.adapters.at(0).iocs.at(0).functions.at(0); }

// The producers of a port's events: the i-th call queues `perCall` events,
// and `number` reads back which call queued an event.
struct Producer {
    const char *name; // the test case's name
    size_t perCall;
    std::function<void(size_t)> call;
    std::function<size_t(const emu::Event &)> number;
};

const std::vector<Producer> &producers() {
    static const std::vector<Producer> table = {
        // A virtual port created through the standard interface: events 1 and
        // 8, the new port's WWN at 16.
        {"VirtualPortCreations", 2, [](size_t i) { emu::standardVport(kFc0, nthWwn(i), "20:00:00:0C:7E:A1:99:01"); },
         [](const emu::Event &e) { return wwnNumber(e, 16); }},
        {"InjectedEvents", 1,
         [](size_t i) {
             emu::Event e;
             e.category = 2;
             e.event = 1;
             e.timestamp = i;
             emu::injectEvent(kFc0, e);
         },
         [](const emu::Event &e) { return static_cast<size_t>(e.timestamp); }},
    };
    return table;
}

class EmuEventQueueTest : public EmuTest {
protected:
    // Reads every event the port has queued, 64 at a time, as the library's
    // event thread does.
    std::vector<emu::Event> readAll() {
        Device d("\\\\.\\Scsi2:");
        EXPECT_TRUE(d.ok());
        std::vector<emu::Event> out;
        for (;;) {
            auto buf = srbRequest(kGetEvents, 24 + 64 * 64, 88);
            putU32(buf, 32 + 4, 64); // room
            putU32(buf, 32 + 8, 1);  // application id
            EXPECT_EQ(d.send(PLAT_IOCTL_SCSI_MINIPORT, buf), 0u);
            const uint32_t n = getU32(buf, 32 + 4);
            for (uint32_t i = 0; i < n; ++i) {
                const size_t at = 32 + 24 + i * 64;
                emu::Event e;
                e.category = getU32(buf, at);
                e.event = getU32(buf, at + 4);
                std::memcpy(e.data.data(), &buf[at + 8], e.data.size());
                e.timestamp = getU32(buf, at + 48) | uint64_t(getU32(buf, at + 52)) << 32;
                out.push_back(e);
            }
            if (n < 64)
                return out;
        }
    }
    // One read of up to 64 events: how many came, and the number of dropped
    // events the answer tells of (the word at offset 20 of the payload).
    std::pair<uint32_t, uint32_t> readOnce() {
        Device d("\\\\.\\Scsi2:");
        EXPECT_TRUE(d.ok());
        auto buf = srbRequest(kGetEvents, 24 + 64 * 64, 88);
        putU32(buf, 32 + 4, 64);
        putU32(buf, 32 + 8, 1);
        putU32(buf, 32 + 20, 0xA5A5A5A5); // whatever the caller left there
        EXPECT_EQ(d.send(PLAT_IOCTL_SCSI_MINIPORT, buf), 0u);
        EXPECT_EQ(getU32(buf, 32 + 12), 0u) << "status";
        return {getU32(buf, 32 + 4), getU32(buf, 32 + 20)};
    }
    std::vector<std::string> overflowLines() {
        std::vector<std::string> lines;
        std::istringstream in(kvxtest::readFile(root().file("debug.log")));
        for (std::string l; std::getline(in, l);)
            if (l.find("overflow") != std::string::npos)
                lines.push_back(l);
        return lines;
    }
};

class EmuEventQueueBoundTest : public EmuTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(EmuEventQueueBoundTest, ManyTimesTheBoundKeepsTheNewestInOrderAndCountsTheDropped) {
    const Producer &p = producers().at(GetParam());
    const size_t calls = 10 * kBound / p.perCall, pushed = calls * p.perCall;
    for (size_t i = 0; i < calls; ++i)
        p.call(i);

    const emu::Host h = emu::hostSnapshot();
    const emu::Function &f = fc0(h);
    ASSERT_EQ(f.events.size(), kBound);
    EXPECT_EQ(f.eventsDropped, pushed - kBound);
    // The kept events are those of the last calls, oldest first, each call's
    // together.
    const size_t firstKept = calls - kBound / p.perCall;
    for (size_t k = 0; k < kBound; ++k)
        ASSERT_EQ(p.number(f.events[k]), firstKept + k / p.perCall) << "event " << k;
    EXPECT_EQ(h.adapters.at(0).iocs.at(1).functions.at(0).events.size(), 0u) << "the other port's queue";
}

INSTANTIATE_TEST_SUITE_P(Producers, EmuEventQueueBoundTest, ::testing::Range<size_t>(0, 2),
                         [](const ::testing::TestParamInfo<size_t> &i) { return producers().at(i.param).name; });

TEST_F(EmuEventQueueTest, EachOverflowIsReportedAsItBeginsAndWhenTheReaderCatchesUp) {
    const Producer &inject = producers().at(1);
    for (size_t i = 0; i < kBound; ++i)
        inject.call(i);
    EXPECT_EQ(readAll().size(), kBound);
    EXPECT_TRUE(overflowLines().empty()) << "a full queue that lost nothing";

    for (size_t i = 0; i < 3 * kBound; ++i)
        inject.call(i);
    std::vector<std::string> lines = overflowLines();
    ASSERT_EQ(lines.size(), 1u) << "one line as the overflow begins, none per dropped event";
    EXPECT_NE(lines[0].find(std::string("events of port ") + kFc0 + " overflowing: the queue of " +
                            std::to_string(kBound) + " is full"),
              std::string::npos)
        << lines[0];
    const std::vector<emu::Event> read = readAll();
    ASSERT_EQ(read.size(), kBound);
    EXPECT_EQ(inject.number(read.front()), 2 * kBound);
    EXPECT_EQ(inject.number(read.back()), 3 * kBound - 1);
    lines = overflowLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(std::string("events of port ") + kFc0 + " overflowed: " + std::to_string(2 * kBound) +
                            " oldest dropped (" + std::to_string(2 * kBound) + " since start)"),
              std::string::npos)
        << lines[1];

    // A second overflow: its own count, and the total since start.
    for (size_t i = 0; i < kBound + 5; ++i)
        inject.call(i);
    readAll();
    lines = overflowLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find("overflowed: 5 oldest dropped (" + std::to_string(2 * kBound + 5) + " since start)"),
              std::string::npos)
        << lines[3];
    EXPECT_EQ(fc0(emu::hostSnapshot()).eventsDropped, 2 * kBound + 5);
}

// The read after an overflow tells how many events were dropped since the
// read before it, once; the records it delivers are the same as without it.
TEST_F(EmuEventQueueTest, TheReadAfterAnOverflowTellsTheDroppedCountOnce) {
    const Producer &inject = producers().at(1);
    for (size_t i = 0; i < kBound; ++i)
        inject.call(i);
    EXPECT_EQ(readOnce(), std::make_pair(64u, 0u)) << "a full queue that lost nothing";
    for (size_t i = 0; i < 64 + 7; ++i)
        inject.call(i);
    EXPECT_EQ(readOnce(), std::make_pair(64u, 7u));
    EXPECT_EQ(readOnce(), std::make_pair(64u, 0u)) << "told once, not again";
    readAll();
    EXPECT_EQ(readOnce(), std::make_pair(0u, 0u)) << "an empty queue";

    // The drops of two overflows without a read between them: the next read
    // tells their sum.
    for (size_t i = 0; i < kBound + 3; ++i)
        inject.call(i);
    for (size_t i = 0; i < 2; ++i)
        inject.call(i);
    EXPECT_EQ(readOnce(), std::make_pair(64u, 5u));
    EXPECT_EQ(readOnce().second, 0u);
}

} // namespace
