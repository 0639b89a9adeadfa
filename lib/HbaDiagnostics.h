// Diagnostic tests as background jobs: HbaDiagnostics keeps every posted
// test (HbaDiagnosticAction) in its start list, runs the tests of one request
// one after another, each on a worker thread of its own, moves ended tests to
// the completed list and answers counts and unread log records per request.
// Tests of different requests run in parallel.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "common/Mutex.h"
#include "kvxl_file.h"

enum DiagStatus : int32_t { RDY_TO_RUN = 0, RUNNING = 1, SUCCESS = 2, ERROR = 3, CANCELLED = 4 };

struct DiagLogRecord {
    std::string message;
    int64_t timestamp;
    DiagStatus status;
};

class HbaDiagnostics;

class HbaDiagnosticAction {
public:
    HbaDiagnosticAction(const std::string &function, const std::string &wwn, const std::string &testConfig,
                        const Json::Value &request, int jobId, int cycles, bool stopOnError);
    ~HbaDiagnosticAction();
    HbaDiagnosticAction(const HbaDiagnosticAction &) = default;
    HbaDiagnosticAction &operator=(const HbaDiagnosticAction &) = delete;

    int getJobId() const { return m_jobId; }
    // Called under the manager's lock.
    void start();
    Json::Value getDiagLogs();
    std::string getDiagOutput() const;

private:
    friend class HbaDiagnostics;

    static void *threadFunctionStatic(void *self);
    void threadFunction();
    int runCycle();
    void setMessage(const std::string &text, DiagStatus status, bool record);

    int doPOSTest();
    int doMemoryTest();
    int doQueueTest();
    int doPCILoopbackTest();
    int doLoopbackTest(bool ethernet);
    int doLEDTest();
    int doBeaconTest();
    int doEchoTest();
    int doFCPingTest();
    int doFCTraceRoute();
    void storeText(const char *text);

    std::string m_function;
    std::string m_wwn;
    std::string m_testConfig;
    std::string m_message;
    int64_t m_timestamp;
    int32_t m_cycles;
    bool m_stopOnError;
    bool m_cancel = false;
    DiagStatus m_status = RDY_TO_RUN;
    int32_t m_jobId;
    Json::Value m_request;
    Json::Value m_output;
    kvxl_thread_t m_thread = 0;
    uint64_t m_postedAt; // plat_tick_ms at the post
    std::list<DiagLogRecord> m_logs;
};

class HbaDiagnostics {
public:
    static constexpr int MAX_COUNT_LIST = 25;
    // Tests waiting to start, across all WWNs: a post beyond is refused.
    static constexpr size_t MAX_WAITING_TESTS = 1000;
    // Ended tests kept for their results, across all WWNs; the oldest go
    // first.
    static constexpr size_t MAX_COMPLETED_TESTS = 1000;
    // A waiting test of a request that has none running is dropped this
    // long after its post (scaled by the platform's time scale).
    static constexpr uint32_t WAITING_TEST_LIFETIME_MS = 10 * 60 * 1000;

    static HbaDiagnostics &instance();

    void _postDiagnostics(const Json::Value &request);
    void _setErrOnStopDiagnostics(int jobId, bool stopOnError);
    int _startDiagnostics(int jobId);
    Json::Value _getDiagnosticsResults(int jobId);
    void _removeDiagnostics(int jobId);
    void _cancelDiagnostics(int jobId);

    // How many tests of this WWN wait or run, and how many tests the
    // completed list holds (for the tests of the limits).
    int startCount(const std::string &wwn);
    size_t completedCount();
    size_t countedWwns();
    size_t waitingCount();

private:
    friend class HbaDiagnosticAction;
    using List = std::list<HbaDiagnosticAction>;

    HbaDiagnostics();
    void trimCompleted();
    void forgetUnused(const std::set<std::string> &wwns);
    void removeAt(List::iterator it);
    size_t waitingTests() const;
    void dropStaleTests();

    RecursiveMutex m_lock;
    List m_startList;
    List m_completionList;
    std::map<std::string, int32_t> m_startListCount;
};

// A request id as the exports read it: the leading decimal digits of the
// text (after blanks and a sign), clamped to the int range; 0 when there are
// none.
int diagRequestId(const std::string &text);

// The thread creation the tests use; a test may replace it to see a failure.
using DiagThreadCreate = bool (*)(kvxl_thread_t *thread, kvxl_thread_fn start, void *arg);
void setDiagThreadCreate(DiagThreadCreate fn);

extern const char *const diagStateNames[5];
extern const char *const diagSubtestNames[9];
