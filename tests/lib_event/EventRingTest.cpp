// The event catalogue, the ring with its two readers and the event exports,
// on records stored directly.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AgtLibEvent.h"
#include "HbaEvent.h"
#include "LibLog.hpp"
#include "TempRoot.hpp"
#include "common/RorOvedeError.h"

namespace {

// ---- catalogue ----------------------------------------------------------------

TEST(EventCatalogue, HoldsSixtyThreeEntriesWithEachCategoryInOneRun) {
    // The index is declared outside the loop because its final value is checked too: it must stop
    // at 63, on the closing entry whose category is 0.
    size_t n = 0;
    std::vector<uint32_t> seen;
    for (; aenCatalog[n].category != 0; ++n) {
        const uint32_t c = aenCatalog[n].category;
        // A new run starts where the category differs from the one before. If that category is
        // already in the list, its entries are split over two runs, and one start and length could
        // no longer describe them.
        if (seen.empty() || seen.back() != c) {
            for (uint32_t s : seen)
                EXPECT_NE(s, c) << "category " << c << " appears in two runs (index " << n << ")";
            seen.push_back(c);
        }
        EXPECT_GE(aenCatalog[n].severity, 1u);
        EXPECT_LE(aenCatalog[n].severity, 4u);
    }
    EXPECT_EQ(63u, n);
    EXPECT_EQ(0, aenCatalog[n].eventId);
    EXPECT_EQ((std::vector<uint32_t>{1, 8, 10, 9, 5, 3, 2, 4, 11, 12}), seen);
}

TEST(EventCatalogue, LookupStaysWithinTheCategorysRange) {
    buildAenCatalogRange();
    struct Case {
        uint32_t category, id;
        int index;
        const char *name;
        uint32_t severity;
    };
    // Category 2 starts at index 34, so event 15 sits at 34 + 15 - 1 = 48 and event 16 must give
    // -1 rather than the entry that follows. Likewise category 12 ends at 62, and its event 3
    // would land on the closing entry. Categories 6 and 7 lie between used numbers but have no
    // entries; 0 and 13 lie outside them.
    const Case cases[] = {
        {2, 1, 34, "KVX_AEN_PORT_ONLINE", 4},
        {2, 15, 48, "KVX_AEN_PORT_SFP_UNSUPPORT", 3},
        {12, 1, 61, "KVX_AEN_VLAN_ADD", 4},
        {12, 2, 62, "KVX_AEN_VLAN_REMOVE", 4},
        {1, 1, 0, "KVX_AEN_ADAPTER_ADD", 4},
        {9, 2, 11, "KVX_AEN_IOC_HBFAIL", 1},
        {8, 3, 4, "KVX_AEN_AUDIT_FLASH_ERASE", 1},
        {2, 16, -1, nullptr, 0},
        {12, 3, -1, nullptr, 0},
        {6, 1, -1, nullptr, 0},
        {0, 1, -1, nullptr, 0},
        {7, 1, -1, nullptr, 0},
        {13, 1, -1, nullptr, 0},
    };
    for (const Case &c : cases) {
        const int i = findAenCatalogEntry(c.category, c.id);
        EXPECT_EQ(c.index, i) << "category " << c.category << " event " << c.id;
        // EXPECT_EQ does not stop the test, so a wrong -1 still gets here and must not index the
        // catalogue.
        if (i >= 0 && c.name != nullptr) {
            EXPECT_STREQ(c.name, aenCatalog[i].name);
            EXPECT_EQ(c.severity, aenCatalog[i].severity) << c.name;
        }
    }
}

// ---- ring -------------------------------------------------------------------------

class EventRing : public ::testing::Test {
protected:
    // The log is captured before the ring is set up, so messages from the set-up land in it as
    // well. Each test gets a new ring whose first record has sequence number 1, which the expected
    // numbers below rely on. If the ASSERT fails, the test body is skipped but TearDown still
    // runs.
    void SetUp() override {
        libtest::captureLog(root_.path());
        buildAenCatalogRange();
        ASSERT_EQ(0u, hba_initEventBuffer());
    }
    // Also runs after tests that have already released the ring, so it depends on a repeated
    // release being harmless.
    void TearDown() override {
        hba_freeEventBuffer();
        libtest::stopLog();
    }
    // n events at times base, base + 1, ...
    static void append(uint32_t n, int64_t base = 1000, uint32_t severity = 4) {
        for (uint32_t i = 0; i < n; ++i)
            hba_eventBufferUpdate(2, 1, severity, base + i, "PORT", "msg", "data", 4);
    }
    struct Read {
        int ret;
        std::vector<hbaEventInfo_t> events;
    };
    // The count goes in as the room available and comes back as the number of records copied. The
    // area has the full ring size whatever room is passed, so room must not exceed
    // EVENT_RING_SLOTS.
    static Read bySeq(uint32_t seq, uint32_t room = EVENT_RING_SLOTS) {
        std::vector<hbaEventInfo_t> area(EVENT_RING_SLOTS);
        uint32_t count = room;
        int ret = hba_getEvents(seq, &count, area.data());
        // The count is used only on success; a failed read gives an empty list, whatever the count
        // then holds.
        area.resize(ret == 0 ? count : 0);
        return {ret, area};
    }
    static Read byTime(uint32_t t) {
        std::vector<hbaEventInfo_t> area(EVENT_RING_SLOTS);
        uint32_t count = EVENT_RING_SLOTS;
        int ret = hba_getEvents_timeStamp(t, &count, area.data());
        area.resize(ret == 0 ? count : 0);
        return {ret, area};
    }
    kvxtest::TempRoot root_;
};

TEST_F(EventRing, ReadsFromASequenceNumberOldestFirst) {
    EXPECT_EQ(1, bySeq(0).ret) << "empty ring";
    append(3);
    struct Case {
        uint32_t seq;
        int ret;
        std::vector<uint32_t> seqs;
    };
    // 0 and 1 both start at the oldest record. 4 is one past the newest, and a read from there
    // returns 1, as on an empty ring.
    const Case cases[] = {
        {0, 0, {1, 2, 3}}, {1, 0, {1, 2, 3}}, {3, 0, {3}}, {4, 1, {}}, {99, 1, {}},
    };
    for (const Case &c : cases) {
        Read r = bySeq(c.seq);
        EXPECT_EQ(c.ret, r.ret) << "from " << c.seq;
        std::vector<uint32_t> got;
        for (const auto &e : r.events)
            got.push_back(e.seqId);
        EXPECT_EQ(c.seqs, got) << "from " << c.seq;
    }
    Read two = bySeq(1, 2);
    ASSERT_EQ(0, two.ret);
    EXPECT_EQ(2u, two.events.size()) << "the count limits the copy";
}

TEST_F(EventRing, WrapsAfterTwoThousandAndForgetsTheOverwritten) {
    append(2005);
    struct Case {
        uint32_t seq;
        int ret;
        size_t count;
        uint32_t first, last;
    };
    // Of 2005 records the ring keeps the last 2000, so numbers 1 to 5 are gone and 6 is the
    // oldest. Asking for 5 fails; the read does not move on to the oldest record still held.
    const Case cases[] = {
        {6, 0, 2000, 6, 2005}, {5, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {2005, 0, 1, 2005, 2005}, {2006, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Read r = bySeq(c.seq);
        EXPECT_EQ(c.ret, r.ret) << "from " << c.seq;
        // Has to be an ASSERT: front() and back() below are undefined on an empty list.
        ASSERT_EQ(c.count, r.events.size()) << "from " << c.seq;
        if (c.count) {
            EXPECT_EQ(c.first, r.events.front().seqId);
            EXPECT_EQ(c.last, r.events.back().seqId);
        }
    }
    EXPECT_NE(std::string::npos, libtest::capturedLog(root_.path()).find("writeIndex reset to 0 after reaching maxEvent"));
}

TEST_F(EventRing, ReadsFromATimeThroughTheCoarseSteps) {
    append(1500, 1000);    // times 1000..2499
    append(600, 5000);     // wraps: times 5000..5599, the oldest now 1100
    hba_eventBufferUpdate(2, 1, 4, 5599, "PORT", "", "", 0); // two records at the newest time
    struct Case {
        uint32_t time;
        int ret;
        size_t count;
        int64_t firstTime;
    };
    // 2101 records were appended, so the first 101 (times 1000 to 1100) are overwritten and 1101
    // is the oldest. From 2000 there are 500 records up to 2499 plus the 601 later ones, 1101 in
    // all. 3000 falls in the gap and starts at 5000. 5599 must return both records with that time,
    // not just the last.
    const Case cases[] = {
        {0, 0, 2000, 1101},    {1101, 0, 2000, 1101}, {2000, 0, 1101, 2000},
        {3000, 0, 601, 5000},  {5599, 0, 2, 5599},    {5600, 1, 0, 0},
    };
    for (const Case &c : cases) {
        Read r = byTime(c.time);
        EXPECT_EQ(c.ret, r.ret) << "from " << c.time;
        ASSERT_EQ(c.count, r.events.size()) << "from " << c.time;
        if (c.count) {
            EXPECT_EQ(c.firstTime, r.events.front().eventTime) << "from " << c.time;
        }
    }
}

TEST_F(EventRing, RecordTextsAreBoundedAndTerminated) {
    // The two calls form a chain: port LP leads to base port BP, and BP to the serial number. Only
    // the first record below uses LP; the other two have ports without an entry and get "Unknown"
    // for both fields.
    setPortBasePort("LP", "BP");
    setBasePortSerial("BP", "SERIAL-0123456789ABCDEF"); // longer than the field
    const std::string longPort(40, 'P'), longMsg(400, 'm');
    // The zero byte lies inside the 24 bytes passed, so the text must end there although the
    // length covers the 'd' after it.
    const char data[40] = {'a', 'b', 'c', 0, 'd'};
    hba_eventBufferUpdate(3, 3, 4, 1, "LP", longMsg.c_str(), data, 24);
    hba_eventBufferUpdate(2, 1, 4, 2, longPort.c_str(), "", "\0xyz", 4);
    hba_eventBufferUpdate(2, 1, 4, 3, "nowhere", "", "123456789", 4);
    Read r = bySeq(1);
    ASSERT_EQ(3u, r.events.size());
    const hbaEventInfo_t &a = r.events[0], &b = r.events[1], &c = r.events[2];
    EXPECT_STREQ("", a.nodeWwn);
    EXPECT_STREQ("BP", a.basePortWwn);
    // The 23 characters are cut to 15, leaving room for the closing zero. The 400 character
    // message is cut to 255 and the 40 character port name to 23 in the same way.
    EXPECT_STREQ("SERIAL-01234567", a.adapterSerialNum);
    EXPECT_EQ(255u, strlen(a.eventMsg));
    EXPECT_STREQ("abc", a.eventData) << "a text copy stops at the first zero byte";
    EXPECT_EQ(23u, strlen(b.portWwn));
    EXPECT_STREQ("", b.eventData);
    EXPECT_STREQ("Unknown", b.basePortWwn);
    EXPECT_STREQ("Unknown", b.adapterSerialNum);
    EXPECT_STREQ("1234", c.eventData) << "at most the data length";
}

TEST_F(EventRing, SeverityChoosesTheLevelOfBothEventLoggers) {
    // The list order sets the sequence numbers: severity 1 gets number 1, and so on, while
    // severity 0 comes last as number 5. It stands for a value outside 1 to 4 and is logged as
    // INFO.
    for (uint32_t sev : {1u, 2u, 3u, 4u, 0u})
        hba_eventBufferUpdate(2, 1, sev, 1000 + sev, "P", "m", "", 0);
    const std::string log = libtest::capturedLog(root_.path());
    const struct {
        uint32_t seq;
        const char *level;
    } cases[] = {{1, "ERROR"}, {2, "ERROR"}, {3, "WARN"}, {4, "INFO"}, {5, "INFO"}};
    for (const auto &c : cases) {
        const std::string full = std::string(c.level) + " EvtLogger SeqId: " + std::to_string(c.seq) + "; ";
        EXPECT_NE(std::string::npos, log.find(full)) << full << "\n" << log;
        const std::string compact = std::string(c.level) + " SyslogEvtLogger hba: ";
        EXPECT_NE(std::string::npos, log.find(compact)) << log;
    }
    EXPECT_NE(std::string::npos,
              log.find("; Category: 2; EventId: 1; EventSeverity: 3; eventTime: ")) << log;
    // This is the third record, the one with severity 3. Port "P" was never given a base port,
    // hence the two "Unknown" fields.
    EXPECT_NE(std::string::npos, log.find(", [2-1], 3, 3, Unknown, Unknown, P, m \n")) << log;
}

TEST_F(EventRing, AfterReleaseAppendsAreDroppedAndReadsFail) {
    append(2);
    hba_freeEventBuffer();
    hba_freeEventBuffer(); // a second release does nothing
    append(1);
    // Both readers return the same 1 as for an empty ring, so a caller cannot tell a released ring
    // from one with nothing to read.
    EXPECT_EQ(1, bySeq(0).ret);
    EXPECT_EQ(1, byTime(0).ret);
    EXPECT_NE(std::string::npos, libtest::capturedLog(root_.path()).find("ERROR AgtLibEvent crvnHbaEventBuffer is null"));
}

// ---- exports ----------------------------------------------------------------------

using EventExports = EventRing;

Json::Value request(const char *key, const Json::Value &v) {
    Json::Value r(Json::objectValue);
    r[key] = v;
    return r;
}

TEST_F(EventExports, GetEventsAnswersTheRecordsOrTheEventError) {
    EXPECT_THROW(getEvents(request("index", 0)), ErrorEvent) << "nothing stored yet";
    EXPECT_THROW(getEventsByTimestamp(request("timestamp", 0)), ErrorEvent);
    append(5, 1000);
    struct Case {
        Json::Value req;
        int size; // -1: ErrorEvent
        unsigned firstSeq;
    };
    // A request without "index" reads as 0 and so returns everything. Index 6 is one past the
    // newest of five records and raises the error instead of answering an empty array.
    const Case cases[] = {
        {request("index", 0), 5, 1},   {request("index", 1), 5, 1}, {Json::Value(Json::objectValue), 5, 1},
        {request("index", 5), 1, 5},   {request("index", 6), -1, 0},
    };
    for (const Case &c : cases) {
        if (c.size < 0) {
            EXPECT_THROW(getEvents(c.req), ErrorEvent) << c.req.toStyledString();
            continue;
        }
        Json::Value reply = getEvents(c.req);
        ASSERT_TRUE(reply.isArray()) << c.req.toStyledString();
        ASSERT_EQ(c.size, (int)reply.size());
        EXPECT_EQ(c.firstSeq, reply[0]["seqId"].asUInt());
    }
    Json::Value one = getEvents(request("index", 5))[0];
    const std::vector<std::string> keys = {"adapterSerialNum", "basePortWwn", "eventCategory", "eventData", "eventID",
                                           "eventMsg", "eventSeverity", "eventTime", "nodeWwn", "portWwn", "seqId"};
    // getMemberNames returns the names sorted, so the expected list has to be in that order. The
    // comparison is exact: a field added to the export fails here until it is listed.
    EXPECT_EQ(keys, one.getMemberNames());
    EXPECT_EQ("", one["nodeWwn"].asString());
    // The type is checked separately because asString would also turn a number into "1004".
    EXPECT_TRUE(one["eventTime"].isString());
    EXPECT_EQ("1004", one["eventTime"].asString());
    EXPECT_EQ("data", one["eventData"].asString());
    EXPECT_EQ("msg", one["eventMsg"].asString());

    EXPECT_EQ(5u, getEventsByTimestamp(request("timestamp", 0)).size());
    // Times run from 1000 to 1004, so 1003 leaves two records and 1005 is past the newest.
    EXPECT_EQ(2u, getEventsByTimestamp(request("timestamp", 1003)).size());
    EXPECT_THROW(getEventsByTimestamp(request("timestamp", 1005)), ErrorEvent);
}

TEST_F(EventExports, AValueThatIsNotAnUnsignedNumberRaisesTheJsonLibrarysError) {
    // With one record stored, an empty ring cannot be the reason for the exceptions expected
    // below.
    append(1);
    // A number written as text, a negative one, and 2^32, one more than the largest 32-bit
    // unsigned value.
    for (const Json::Value &v : {Json::Value("1"), Json::Value(-1), Json::Value(4294967296.0)}) {
        EXPECT_THROW(getEvents(request("index", v)), Json::LogicError) << v.toStyledString();
        EXPECT_THROW(getEventsByTimestamp(request("timestamp", v)), Json::LogicError) << v.toStyledString();
    }
}

TEST_F(EventExports, ARequestThatIsNotAnObjectIsRefused) {
    append(1);
    EXPECT_EQ(1u, getEvents(Json::Value()).size()) << "null reads as an empty request";
    EXPECT_THROW(getEvents(Json::Value(Json::arrayValue)), ErrorBadJsonObject);
    EXPECT_THROW(getEventsByTimestamp(Json::Value(5)), ErrorBadJsonObject);
}

TEST_F(EventExports, AfterShutDownEveryReadIsTheEventError) {
    append(3);
    hba_freeEventBuffer();
    // Caught by hand rather than with EXPECT_THROW so that the code and message can be read.
    // Number 1 was stored before the release, yet the answer is the plain "not found" error. FAIL
    // covers the case where nothing is thrown.
    try {
        getEvents(request("index", 1));
        FAIL() << "no error";
    } catch (const ErrorEvent &e) {
        EXPECT_EQ(1501, e.code);
        EXPECT_EQ("Event not found.", e.getMessage());
    }
}

} // namespace
