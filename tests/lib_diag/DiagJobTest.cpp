// The job life cycle through the exports: request ids, posting, starting,
// following, cancelling, the per-WWN limit and its purge, and two jobs on two
// ports at once.
#include <gtest/gtest.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <set>
#include <thread>

#include "DiagJobs.hpp"
#include "HbaDiagExports.h"
#include "HbaDiagnostics.h"
#include "kvxl.h"
#include "platform/time.h"

// log4cxx's object macros want the global namespace and name helpers::
// unqualified.
namespace {

namespace helpers = log4cxx::helpers;

// Holds the thread that first writes a given log line for a while and
// tells when it does. Any other thread that logs meanwhile waits too (the
// logger serialises its appenders), so a test reads the state it wants to
// see held without logging.
class PauseAtLine : public log4cxx::AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(PauseAtLine)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(PauseAtLine)
    LOG4CXX_CAST_ENTRY_CHAIN(log4cxx::AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    PauseAtLine() = default;
    explicit PauseAtLine(std::string line) : line_(std::move(line)) {}
    bool reached() const { return reached_.load(); }

    // Overrides doAppend itself, which in the base class would lock, filter and then call append;
    // that is why append stays empty. The message is compared first, so the flag is set by the
    // wanted line alone. The exchange sets it before the sleep, so a test sees it while the thread
    // is held, and a second arrival does not sleep.
    void doAppend(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &) override {
        if (event->getMessage() == line_ && !reached_.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    void append(const log4cxx::spi::LoggingEventPtr &, log4cxx::helpers::Pool &) override {}
    void close() override {}
    bool requiresLayout() const override { return false; }

private:
    const std::string line_;
    // Atomic because the logging thread sets it while the test thread polls it.
    std::atomic<bool> reached_{false};
};

} // namespace

IMPLEMENT_LOG4CXX_OBJECT(PauseAtLine)

namespace diagtest {
namespace {

using Lines = std::vector<std::string>;

class DiagJob : public DiagJobs {};

// A null id leaves the member out altogether, which gives callers the request with no id as well
// as those with a bad one.
Json::Value idOnly(const Json::Value &id) {
    Json::Value r;
    if (!id.isNull())
        r["requestID"] = id;
    return r;
}

// Expects the exact ids 1 and 2, so nothing else in the process may have taken an id before this
// test runs.
TEST(DiagRequestId, IdsStartAtOneAndConcurrentCallersNeverShareOne) {
    EXPECT_EQ(1, getRequestID());
    EXPECT_EQ(2, getRequestID());
    std::vector<int> ids[4];
    std::vector<std::thread> threads;
    // Each thread fills a vector of its own, so the test needs no lock and any clash must come
    // from getRequestID itself.
    for (auto &mine : ids)
        threads.emplace_back([&mine] {
            for (int i = 0; i < 500; ++i)
                mine.push_back(getRequestID());
        });
    for (auto &t : threads)
        t.join();
    std::set<int> all;
    for (auto &mine : ids)
        all.insert(mine.begin(), mine.end());
    // Four threads with 500 ids make 2000; a shared id would make the set smaller. The smallest
    // must be 3, right after the two taken above.
    EXPECT_EQ(2000u, all.size());
    EXPECT_EQ(3, *all.begin());
}

TEST(DiagRequestId, TextsReadAsLeadingDigitsClampedToTheIntRange) {
    const struct { const char *text; int id; } cases[] = {
        {"12", 12}, {"12abc", 12}, {" 7", 7}, {"0", 0}, {"abc", 0}, {"", 0}, {"99999999999", INT32_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.id, diagRequestId(c.text)) << c.text;
}

TEST_F(DiagJob, PostingRefusesAMissingIdOrFunctionAndQueuesAnyOtherName) {
    Json::Value noId;
    noId["function"] = "QuickTest";
    EXPECT_EQ(1703, errorCode([&] { postDiagnostics(noId); }));
    // Both texts convert to 0, and an id of 0 is treated like a missing one.
    for (const char *bad : {"0", "abc"}) {
        Json::Value r = noId;
        r["requestID"] = bad;
        EXPECT_EQ(1703, errorCode([&] { postDiagnostics(r); })) << bad;
    }
    Json::Value noName;
    noName["requestID"] = "5";
    EXPECT_EQ(1702, errorCode([&] { postDiagnostics(noName); }));
    noName["function"] = "";
    EXPECT_EQ(1702, errorCode([&] { postDiagnostics(noName); }));

    // Digits followed by letters: queued under the digits' id.
    Json::Value r;
    r["function"] = "NoSuchTest";
    r["requestID"] = "4000abc";
    r["numCycles"] = 2;
    postDiagnostics(r);
    start(4000);
    Json::Value run = runToEnd(4000);
    // An unknown function name is accepted when posted and shows up as a failed test when run. Of
    // the two cycles only the first is run, which gives the three records below.
    EXPECT_EQ(1, run["numTestsFailed"].asInt());
    EXPECT_EQ((Lines{"EXECUTING: Test started", "EXECUTING: Executing  1 of 2 cycles of test.",
                     "FAILED: Completed 1 of 2 cycles of test with errors"}),
              messages(run))
        << "stop on error is the default";

    // Other exports refuse an id of 0 as well.
    for (const Json::Value &id : {Json::Value(), Json::Value("0"), Json::Value("letters")}) {
        EXPECT_EQ(1703, errorCode([&] { startTests(idOnly(id)); }));
        EXPECT_EQ(1703, errorCode([&] { getDiagnosticsResults(idOnly(id)); }));
        EXPECT_EQ(1703, errorCode([&] { cancelTests(idOnly(id)); }));
    }
}

// The fields are set in another order than the text lists them. The frame count is sent as text
// and the speed as a number, yet both print alike; mode 8 is shown by its name.
TEST_F(DiagJob, ConfigurationTextFollowsItsOwnOrderAndTheCountingWwn) {
    Json::Value f;
    f["frameCount"] = "100";
    f["mode"] = 8;
    f["hbaWwn"] = kFcPort;
    f["portWwn"] = kFcPort2;
    f["speed"] = 4;
    f["dataPattern"] = "A5A5A5A5";
    const int id = postOne("QuickTest", f);
    // The test is counted under one WWN alone, although the text names both.
    EXPECT_EQ(1, HbaDiagnostics::instance().startCount(kFcPort)) << "hbaWwn wins over portWwn";
    EXPECT_EQ(0, HbaDiagnostics::instance().startCount(kFcPort2));
    start(id);
    Json::Value run = runToEnd(id);
    // Stops the test here if there are no records, since the next check indexes the first one.
    ASSERT_FALSE(run["logs"].empty());
    EXPECT_EQ(std::string("Port=") + kFcPort2 + ",Adapter=" + kFcPort +
                  ",Data Pattern=A5A5A5A5,Subtest ID=External,Link Speed=4,Frame Count=100",
              run["logs"][0]["testConfig"].asString());

    // No portWwn: no leading comma; a mode beyond the nine names by number.
    Json::Value g;
    g["wwn"] = kFcPort;
    g["mode"] = 12;
    const int id2 = postOne("QuickTest", g);
    start(id2);
    Json::Value run2 = runToEnd(id2);
    EXPECT_EQ(std::string("WWN=") + kFcPort + ",Subtest ID=12", run2["logs"][0]["testConfig"].asString());
}

TEST_F(DiagJob, ThreeTestsRunInPostingOrderAndEachRecordIsReturnedOnce) {
    const int id = getRequestID();
    for (const char *name : {"QuickTest", "NoSuchTest", "QuickTest"}) {
        Json::Value f;
        // Names the tests T-0, T-1 and T-2 by the number already posted, so that each has its own
        // configuration text to be told apart by.
        f["wwn"] = std::string("T-") + std::to_string(results(id)["numTotalTests"].asInt());
        post(id, name, f);
    }
    Json::Value before = results(id);
    EXPECT_EQ(3, before["numTestsReady"].asInt());
    EXPECT_EQ(3, before["numTotalTests"].asInt());
    // The member is missing, not empty, as long as there are no records to hand out.
    EXPECT_FALSE(before.isMember("testLogs"));

    start(id);
    Json::Value run = runToEnd(id);
    EXPECT_EQ(2, run["numTestsPassed"].asInt());
    EXPECT_EQ(1, run["numTestsFailed"].asInt());
    EXPECT_EQ(3, run["numTotalTests"].asInt());
    // Records come test by test in list order (waiting and running tests
    // before completed ones), each test's in the order written.
    std::map<std::string, Lines> byTest;
    // Grouping by configuration text makes the checks independent of the order in which the tests
    // come back, while the order within one test is kept.
    for (const Json::Value &rec : run["logs"])
        byTest[rec["testConfig"].asString()].push_back(rec["status"].asString() + ": " + rec["message"].asString());
    const Lines passed{"EXECUTING: Test started", "EXECUTING: Executing the test", "PASSED: Test completed without errors"};
    EXPECT_EQ(passed, byTest["WWN=T-0"]);
    EXPECT_EQ((Lines{"EXECUTING: Test started", "EXECUTING: Executing the test", "FAILED: Test completed with errors"}),
              byTest["WWN=T-1"]);
    EXPECT_EQ(passed, byTest["WWN=T-2"]);
    for (const Json::Value &rec : run["logs"])
        EXPECT_GT(rec["timestamp"].asUInt(), 0u);

    // The counts stay after the records have been fetched, but the records themselves are gone
    // from the next reply.
    Json::Value again = results(id);
    EXPECT_EQ(2, again["numTestsPassed"].asInt());
    EXPECT_FALSE(again.isMember("testLogs"));
    // All ended: nothing to start, nothing to cancel.
    EXPECT_EQ(0, errorCode([&] { start(id); }));
    // Starting a request with nothing waiting is silently accepted, while cancelling it is an
    // error; an id that was never posted behaves the same way in both calls.
    EXPECT_EQ(1708, errorCode([&] { cancelTests(idOnly(std::to_string(id))); }));
    EXPECT_EQ(1708, errorCode([&] { cancelTests(idOnly("777777")); }));
    EXPECT_EQ(0, errorCode([&] { start(777777); }));
    Json::Value none = results(777777);
    EXPECT_EQ(0, none["numTotalTests"].asInt());
    EXPECT_FALSE(none.isMember("testLogs"));
}

// The record counts follow from one start record plus two per cycle run: 1 + 2 = 3 when the first
// error stops the test, 1 + 3 x 2 = 7 when it goes on. With zero cycles just the start record is
// left and the test passes.
TEST_F(DiagJob, CyclesStopOnTheFirstErrorUnlessStartSaysOtherwise) {
    Json::Value f;
    f["numCycles"] = 3;
    const int stops = postOne("NoSuchTest", f);
    start(stops);
    EXPECT_EQ(3u, runToEnd(stops)["logs"].size());

    const int goesOn = postOne("NoSuchTest", f);
    Json::Value request = idOnly(std::to_string(goesOn));
    request["stopOnError"] = false;
    startTests(request);
    Json::Value run = runToEnd(goesOn);
    EXPECT_EQ(7u, run["logs"].size());
    EXPECT_EQ("FAILED: Completed 3 of 3 cycles of test with errors", messages(run).back());

    f["numCycles"] = 0;
    const int none = postOne("QuickTest", f);
    start(none);
    Json::Value empty = runToEnd(none);
    EXPECT_EQ(1, empty["numTestsPassed"].asInt());
    EXPECT_EQ((Lines{"EXECUTING: Test started"}), messages(empty));
}

TEST_F(DiagJob, SecondStartWhileRunningFailsAndCancelStopsBeforeTheNextCycle) {
    // The delay keeps the LED test busy, so that the second start, the reading of the counts and
    // the cancel all arrive while it runs.
    armFault("diag-delay", KVX_CMD_DIAG_LEDTEST, 150, 0, 5);
    Json::Value f;
    f["portWwn"] = kFcPort;
    f["command"] = 1;
    f["numCycles"] = 5;
    const int id = postOne("LEDTest", f);
    // A second test in the same request stays ready behind the first, so the cancel has both a
    // running and a waiting test to deal with.
    post(id, "QuickTest");
    start(id);
    EXPECT_EQ(1706, errorCode([&] { start(id); }));
    Json::Value running = results(id);
    EXPECT_EQ(1, running["numTestsExecuting"].asInt());
    EXPECT_EQ(1, running["numTestsReady"].asInt());
    // Ties the cancel to the second cycle. That cycle still finishes and reports its pass, and the
    // cancel takes effect before the third.
    waitForRecord(id, "Executing  2 of 5 cycles of test.");
    cancelTests(idOnly(std::to_string(id)));
    Json::Value run = runToEnd(id);
    EXPECT_EQ(2, run["numTestsCancelled"].asInt()) << "the running test and the waiting one";
    EXPECT_EQ((Lines{"EXECUTING: Test started", "EXECUTING: Executing  1 of 5 cycles of test.",
                     "PASSED: Completed 1 of 5 cycles of test without errors",
                     "EXECUTING: Executing  2 of 5 cycles of test.",
                     "PASSED: Completed 2 of 5 cycles of test without errors", "CANCELLED: Test cancelled"}),
              messages(run));
}

// A test of one cycle has no next cycle before which it could stop, so a cancel during the run is
// accepted but the test still ends as passed.
TEST_F(DiagJob, CancelLeavesASingleCycleTestToItsEndAndMovesWaitingTests) {
    armFault("diag-delay", KVX_CMD_DIAG_LEDTEST, 100);
    Json::Value f;
    f["portWwn"] = kFcPort;
    const int id = postOne("LEDTest", f);
    start(id);
    waitForRecord(id, "Executing the test");
    cancelTests(idOnly(std::to_string(id)));
    Json::Value run = runToEnd(id);
    EXPECT_EQ(1, run["numTestsPassed"].asInt());

    const int waiting = postOne("QuickTest");
    post(waiting, "QuickTest");
    // This request was never started, so no worker is involved: the waiting tests must read as
    // cancelled as soon as the call returns.
    cancelTests(idOnly(std::to_string(waiting)));
    Json::Value gone = results(waiting);
    EXPECT_EQ(2, gone["numTestsCancelled"].asInt());
    EXPECT_EQ(2, gone["numTotalTests"].asInt());
    EXPECT_FALSE(gone.isMember("testLogs")) << "a test that never ran has no records";
    EXPECT_EQ(0, HbaDiagnostics::instance().startCount(""));
}

TEST_F(DiagJob, TheTwentySixthTestOfAWwnPurgesTheWaitingTestsOfItsRequest) {
    const std::string wwn = "AA:BB:CC:DD:EE:FF:00:11";
    // Taken before the first post, so that the count after the purge can be compared with a state
    // without this request.
    const size_t wwns = HbaDiagnostics::instance().countedWwns();
    const int id = getRequestID();
    Json::Value other;
    other["hbaWwn"] = kFcPort2;
    // One test under another WWN, far from its own limit, to show that the purge goes by request
    // and not by the WWN that overflowed.
    post(id, "QuickTest", other);
    Json::Value f;
    f["portWwn"] = wwn;
    for (int i = 0; i < 25; ++i)
        post(id, "QuickTest", f);
    EXPECT_EQ(25, HbaDiagnostics::instance().startCount(wwn));
    std::string message;
    EXPECT_EQ(1701, errorCode([&] { post(id, "QuickTest", f); }, &message));
    EXPECT_EQ("Too many tests. Wwn = " + wwn, message);
    EXPECT_EQ(wwns, HbaDiagnostics::instance().countedWwns()) << "WWNs left with nothing are not counted";
    EXPECT_EQ(0, HbaDiagnostics::instance().startCount(wwn));
    EXPECT_EQ(0, HbaDiagnostics::instance().startCount(kFcPort2)) << "the request's other WWN goes too";
    // The purged tests are dropped from the totals and not listed as cancelled.
    EXPECT_EQ(0, results(id)["numTotalTests"].asInt());

    // The slots are free again.
    for (int i = 0; i < 25; ++i)
        post(id, "QuickTest", f);
    start(id);
    EXPECT_EQ(25, runToEnd(id)["numTestsPassed"].asInt());
    EXPECT_EQ(0, startCountOnceEnded(wwn));
}

TEST_F(DiagJob, CompletedTestsAreTrimmedToTwentyFivePerWwnEverPosted) {
    Json::Value f;
    f["wwn"] = "TRIM";
    // Two rounds of 25 complete 50 tests under one WWN, twice what a single WWN is allowed to
    // keep.
    for (int round = 0; round < 2; ++round) {
        const int id = getRequestID();
        for (int i = 0; i < 25; ++i)
            post(id, "QuickTest", f);
        start(id);
        runToEnd(id);
    }
    HbaDiagnostics &m = HbaDiagnostics::instance();
    // The bound is shared: 25 for each WWN counted at this moment, including those left by earlier
    // tests in the process.
    const size_t cap = 25 * m.countedWwns();
    EXPECT_LE(m.completedCount(), cap);
    // With a cap of 50 or more these tests alone need not reach it, so the lower bound is checked
    // just for a smaller cap.
    if (cap < 50) {
        EXPECT_GE(m.completedCount(), cap - 1) << "one test dropped per removal";
    }
}

TEST_F(DiagJob, ATestShownEndedHasGivenBackItsWwnSlot) {
    // The worker writes this line once the test reads ended, before the
    // test leaves the start list.
    auto pause = std::make_shared<PauseAtLine>("Before invoking :instance()._removeDiagnostic");
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("HbaDiagnostics");
    // Has to be attached before start, or the worker could write the line unseen.
    logger->addAppender(pause);
    Json::Value f;
    f["hbaWwn"] = "PAUSED";
    const int id = postOne("QuickTest", f);
    start(id);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls without logging and gives up after 30 s, so a worker that does not reach the line
    // fails the test instead of hanging it.
    while (!pause->reached() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(pause->reached()) << "the worker never ended the test";
    // Has to be read while the worker is held, for 100 ms, at the line; later the slot would be
    // free anyway and the check would prove nothing.
    EXPECT_EQ(0, HbaDiagnostics::instance().startCount("PAUSED")) << "the slot of a test that reads ended";
    // The logger outlives this test, so the appender is taken off before the test goes on.
    logger->removeAppender(pause);
    EXPECT_EQ(1, runToEnd(id)["numTestsPassed"].asInt());
    // So a client that saw the request end may post a full set again.
    const int next = getRequestID();
    for (int i = 0; i < HbaDiagnostics::MAX_COUNT_LIST; ++i)
        ASSERT_EQ(0, errorCode([&] { post(next, "QuickTest", f); })) << "test " << i;
    // HbaDiagnostics is one shared instance, so tests left waiting would count against the limits
    // in later tests.
    cancelTests(idOnly(std::to_string(next)));
}

// Stands in for thread creation and reports failure by its return value, in contrast to
// throwAfterTheFirst, which throws.
bool refuseThread(kvxl_thread_t *thread, kvxl_thread_fn, void *) {
    *thread = 0;
    return false;
}

// Of the two tests just the one being started is given up: it ends cancelled and its slot is
// freed, while the second stays ready and counted. The counts therefore show one of each.
TEST_F(DiagJob, ATestWhoseThreadCannotStartEndsCancelledAndFreesItsSlot) {
    Json::Value f;
    f["hbaWwn"] = kFcPort;
    const int id = postOne("QuickTest", f);
    post(id, "QuickTest", f);
    setDiagThreadCreate(&refuseThread);
    EXPECT_EQ(1707, errorCode([&] { start(id); }));
    // Passing nullptr brings back normal thread creation, without which the second start below
    // would fail too.
    setDiagThreadCreate(nullptr);
    Json::Value r = results(id);
    EXPECT_EQ(1, r["numTestsCancelled"].asInt());
    EXPECT_EQ(1, r["numTestsReady"].asInt());
    // The start record is written before the thread is created, so it exists even though the test
    // never ran.
    ASSERT_EQ(1u, r["testLogs"].size());
    EXPECT_EQ("Test started", r["testLogs"][0]["message"].asString());
    EXPECT_EQ("EXECUTING", r["testLogs"][0]["status"].asString()) << "no record of its own for the cancel";
    EXPECT_EQ(1, HbaDiagnostics::instance().startCount(kFcPort));
    // The request is not stuck: its next test runs.
    start(id);
    Json::Value run = runToEnd(id);
    EXPECT_EQ(1, run["numTestsPassed"].asInt());
    EXPECT_EQ(1, run["numTestsCancelled"].asInt());
    EXPECT_EQ(0, startCountOnceEnded(kFcPort));
}

// The first thread is created; any later creation throws something that is
// not the library's own error.
std::atomic<int> creations{0};
// The counter is atomic because the second creation is asked for by the worker thread of the first
// test. The old value is compared, so the call that finds 0 goes through and later ones throw.
bool throwAfterTheFirst(kvxl_thread_t *thread, kvxl_thread_fn fn, void *arg) {
    if (creations++ == 0)
        return ThreadCreate(thread, fn, arg);
    throw std::runtime_error("no thread");
}

// The first test runs normally; its worker then tries to start the second and meets the exception.
// Leaving a thread function with an exception would end the whole process, so it must be caught
// there and the second test cancelled.
TEST_F(DiagJob, AnyExceptionWhileStartingTheNextTestStaysInTheWorkerThread) {
    Json::Value f;
    f["hbaWwn"] = kFcPort;
    const int id = postOne("QuickTest", f);
    post(id, "QuickTest", f);
    // Reset before the hook is set, so that the first creation in this test is the one let
    // through.
    creations = 0;
    setDiagThreadCreate(&throwAfterTheFirst);
    start(id);
    Json::Value run = runToEnd(id);
    // Comes after runToEnd, because the worker still uses the hook when it moves on to the second
    // test.
    setDiagThreadCreate(nullptr);
    EXPECT_EQ(1, run["numTestsPassed"].asInt());
    EXPECT_EQ(1, run["numTestsCancelled"].asInt()) << "the second test could not start";
}

TEST_F(DiagJob, WaitingTestsAreBoundedAcrossAllWwns) {
    HbaDiagnostics &m = HbaDiagnostics::instance();
    const int id = getRequestID();
    Json::Value f;
    int posted = 0, code = 0;
    std::string message;
    // Each post uses a new WWN, so the limit per WWN is not reached and only the total can refuse.
    // The 2000 ends the loop if no limit takes hold.
    while (code == 0 && posted < 2000) {
        f["hbaWwn"] = "NEW-NAME-" + std::to_string(posted);
        code = errorCode([&] { post(id, "QuickTest", f); }, &message);
        // Counts accepted posts alone, so after the loop it is also the number in the refused
        // name: with names counted from 0, n accepted posts leave the name ending in n refused.
        posted += code == 0 ? 1 : 0;
    }
    const size_t wwns = m.countedWwns();
    EXPECT_EQ(1701, code);
    EXPECT_EQ("Too many tests. Wwn = NEW-NAME-" + std::to_string(posted), message);
    // Unlike the limit per WWN, this refusal keeps the tests of the request that are already
    // waiting.
    EXPECT_EQ(HbaDiagnostics::MAX_WAITING_TESTS, m.waitingCount());
    EXPECT_EQ(0, m.startCount("NEW-NAME-" + std::to_string(posted))) << "the refused post is not counted";
    // Asking for the count of an unknown WWN just above must not have added an entry for it.
    EXPECT_EQ(wwns, m.countedWwns());
    cancelTests(idOnly(std::to_string(id)));
    EXPECT_EQ(0u, m.waitingCount());
    f["hbaWwn"] = kFcPort;
    EXPECT_EQ(0, errorCode([&] { post(id, "QuickTest", f); })) << "room again";
    cancelTests(idOnly(std::to_string(id)));
}

TEST_F(DiagJob, PostAndStartUnderEverNewWwnsStaysWithinBounds) {
    HbaDiagnostics &m = HbaDiagnostics::instance();
    constexpr int kRounds = 5000, kBatch = 100;
    int last = 0;
    // Runs 50 batches of 100 requests. Each batch is followed to its end before the bounds are
    // checked, so the checks see finished tests and not running ones.
    for (int first = 0; first < kRounds; first += kBatch) {
        std::vector<int> batch;
        for (int i = first; i < first + kBatch; ++i) {
            Json::Value f;
            f["hbaWwn"] = "NEW-ADAPTER-" + std::to_string(i);
            last = postOne("QuickTest", f);
            start(last);
            batch.push_back(last);
        }
        for (int id : batch)
            runToEnd(id);
        ASSERT_LE(m.completedCount(), HbaDiagnostics::MAX_COMPLETED_TESTS) << "after " << first + kBatch << " rounds";
        // With a new WWN for each test, one kept test accounts for at most one counted WWN here; a
        // higher count would mean that WWNs outlive their tests.
        ASSERT_LE(m.countedWwns(), m.completedCount()) << "only WWNs with a kept test are counted";
    }
    EXPECT_EQ(0u, m.waitingCount());
    EXPECT_EQ(1, results(last)["numTestsPassed"].asInt()) << "the newest records stay";
}

TEST_F(DiagJob, ATestNobodyStartsIsDroppedAfterItsLifetime) {
    // The time scale is shared by the process, so it is saved here and put back at the end.
    const double scale = plat_time_scale();
    // Ten minutes in 300 ms.
    plat_time_set_scale(300.0 / HbaDiagnostics::WAITING_TEST_LIFETIME_MS);
    HbaDiagnostics &m = HbaDiagnostics::instance();
    Json::Value f;
    f["hbaWwn"] = "STALE";
    const int stale = postOne("QuickTest", f);
    // A test behind a running one waits for its turn, however long.
    armFault("diag-delay", KVX_CMD_DIAG_LEDTEST, 1500);
    Json::Value led;
    led["portWwn"] = kFcPort;
    led["command"] = 1;
    const int busy = postOne("LEDTest", led);
    post(busy, "QuickTest", f);
    start(busy);
    // 450 real ms are one and a half lifetimes at this scale, about 15 minutes, while the LED test
    // is delayed long enough to be still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    f["hbaWwn"] = "FRESH";
    postOne("QuickTest", f);
    // An expired test vanishes from its request and is not reported as cancelled.
    EXPECT_EQ(0, results(stale)["numTotalTests"].asInt());
    EXPECT_EQ(2, results(busy)["numTotalTests"].asInt()) << "the running request keeps its waiting test";
    EXPECT_EQ(1, m.startCount("FRESH"));
    // Both pass: the second test had waited longer than the lifetime behind the running one and
    // still got its turn.
    EXPECT_EQ(2, runToEnd(busy)["numTestsPassed"].asInt());
    plat_time_set_scale(scale);
}

TEST_F(DiagJob, JobsOnTwoPortsRunAtTheSameTime) {
    armFault("diag-delay", KVX_CMD_DIAG_LEDTEST, 20, 0, 12);
    int ids[2];
    const char *ports[2] = {kFcPort, kFcPort2};
    for (int p = 0; p < 2; ++p) {
        Json::Value f;
        f["portWwn"] = ports[p];
        f["command"] = 2;
        f["numCycles"] = 3;
        ids[p] = postOne("LEDTest", f);
        post(ids[p], "LEDTest", f);
    }
    // The second port is started from another thread, so the two start calls can overlap as well
    // as the jobs.
    std::thread other([&] { start(ids[1]); });
    start(ids[0]);
    other.join();
    Json::Value runs[2];
    // Follower and main thread write different elements of runs, and the join comes before either
    // is read, so no lock is needed.
    std::thread follower([&] { runs[1] = runToEnd(ids[1]); });
    runs[0] = runToEnd(ids[0]);
    follower.join();
    for (const Json::Value &run : runs) {
        EXPECT_EQ(2, run["numTestsPassed"].asInt());
        // A test writes one start record and two for each of its three cycles, which is 7, and two
        // tests make 14.
        EXPECT_EQ(14u, run["logs"].size()) << "two tests: started, then three cycles of two records";
    }
}

} // namespace
} // namespace diagtest
