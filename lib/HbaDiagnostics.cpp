/*
 * Queues hardware tests posted under a request id and runs a request's tests one after another,
 * each on its own worker thread. _postDiagnostics puts a test on m_startList and _startDiagnostics
 * starts the first ready one; at its end the worker moves it to m_completionList and starts the
 * next. _getDiagnosticsResults counts both lists and takes the log records gathered so far. The
 * manager's m_lock guards the lists, the counts per WWN and the tests' changing fields, and is not
 * held during a worker's hardware calls. A test whose m_thread is nonzero must not be destroyed.
 */
#include "HbaDiagnostics.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <set>
#include <sstream>

#include "AgtLibDiag.h"
#include "AgtLibExport.h"
#include "AgtLibLog.h"
#include "AgtLibPort.h"
#include "common/RorOvedeError.h"
#include "platform/time.h"

namespace {

// Never destroyed: worker threads may log while the process exits.
const log4cxx::LoggerPtr &diagLogger() {
    static const log4cxx::LoggerPtr *logger = new log4cxx::LoggerPtr(log4cxx::Logger::getLogger("HbaDiagnostics"));
    return *logger;
}
#define agtModuleLogger diagLogger()

std::atomic<DiagThreadCreate> threadCreate{&ThreadCreate};

int64_t now() { return static_cast<int64_t>(time(nullptr)); }

std::string cyclesText(const char *head, int i, int n, const char *tail) {
    std::ostringstream s;
    s << head << i << " of " << n << tail;
    return s.str();
}

// Runs one step of a worker thread; whatever it throws is logged and stays
// here, since an exception leaving the thread would end the process. False
// when the step threw.
template <class Step> bool guardedStep(const char *what, int jobId, Step &&step) {
    try {
        step();
        return true;
    } catch (const RorOvedeError &e) {
        AGT_WARN("%s of request %d: %d - %s", what, jobId, e.code, e.message.c_str());
    } catch (const std::exception &e) {
        AGT_WARN("%s of request %d: %s", what, jobId, e.what());
    } catch (...) {
        AGT_WARN("%s of request %d failed", what, jobId);
    }
    // What the step was to set may be left untouched or half done, so a caller that depends on it
    // has to turn false into a failure itself, as threadFunction does with portFailed and enabled.
    return false;
}

std::string subtestName(int mode) {
    if (mode >= 0 && mode < 9)
        return diagSubtestNames[mode];
    return std::to_string(mode); // the table has nine entries; others by number
}

} // namespace

// getDiagLogs uses the numeric value of DiagStatus as the index, so the order here has to follow
// that enumeration.
const char *const diagStateNames[5] = {"READY", "EXECUTING", "PASSED", "FAILED", "CANCELLED"};
const char *const diagSubtestNames[9] = {"0", "Internal", "2", "3", "Serdes", "5", "6", "7", "External"};

void setDiagThreadCreate(DiagThreadCreate fn) { threadCreate.store(fn ? fn : &ThreadCreate); }

// Reads the leading decimal number and ignores what follows: "12x" is 12, while "" and "abc" give
// 0, which as a request id means invalid. Values beyond int are held at its ends, so "5000000000"
// gives 2147483647; strtoll itself stops at the ends of long long, which keeps longer numbers on
// the same path. Data patterns and frame counts are read with it as well.
int diagRequestId(const std::string &text) {
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// ---- the test ----

HbaDiagnosticAction::HbaDiagnosticAction(const std::string &function, const std::string &wwn,
                                         const std::string &testConfig, const Json::Value &request, int jobId,
                                         int cycles, bool stopOnError)
    : m_function(function), m_wwn(wwn), m_testConfig(testConfig), m_message("test created"), m_timestamp(now()),
      m_cycles(cycles), m_stopOnError(stopOnError), m_jobId(jobId), m_request(request), m_postedAt(plat_tick_ms()) {}

HbaDiagnosticAction::~HbaDiagnosticAction() {
    AGT_TRACE("Inside destructor of ::~HbaDiagnosticAction");
    threadClose(&m_thread);
}

// Text, state and time change together, so the caller has to hold the manager's m_lock. With
// record false the text stays in m_message and does not reach the client's "testLogs".
void HbaDiagnosticAction::setMessage(const std::string &text, DiagStatus status, bool record) {
    m_message = text;
    m_status = status;
    m_timestamp = now();
    if (record)
        m_logs.push_back(DiagLogRecord{text, m_timestamp, status});
}

// Called by _startDiagnostics with m_lock held. That makes the new worker wait at its first lock
// until this method is done, so m_thread is stored before the worker can close it and the state is
// RUNNING before the worker copies it into its records.
void HbaDiagnosticAction::start() {
    AGT_TRACE("Entering HbaDiagnosticAction::start");
    if (m_status != RDY_TO_RUN)
        throw ErrorDiagTestNotReady();
    setMessage("Test started", RUNNING, true);
    bool created;
    try {
        created = threadCreate.load()(&m_thread, &HbaDiagnosticAction::threadFunctionStatic, this);
    } catch (...) {
        created = false;
    }
    if (created) {
        AGT_TRACE("ThreadCreated id = %d", static_cast<int>(m_thread));
        AGT_TRACE("Exiting HbaDiagnosticAction::start");
        return;
    }
    // A leftover handle would make the test look held by a worker, and then it could not be
    // trimmed from the completed tests. The message is not recorded, so the client sees this end
    // in "numTestsCancelled" and not as a log record. _startDiagnostics catches the error to move
    // the test off the start list.
    m_thread = 0;
    AGT_TRACE("Unable to ThreadCreate. throw ErrorDiagTestCancelled ");
    setMessage("Test cancelled. Unable to create test thread.", CANCELLED, false);
    throw ErrorDiagTestCancelled();
}

void *HbaDiagnosticAction::threadFunctionStatic(void *self) {
    AGT_TRACE("Entered HbaDiagnosticAction::threadFunctionStatic");
    auto *test = static_cast<HbaDiagnosticAction *>(self);
    // When this returns the test is usually on the completed list already, where others can find
    // it. Its nonzero m_thread is what keeps trimCompleted from erasing it until the handle is
    // closed under the lock.
    guardedStep("Running the test", test->m_jobId, [test] { test->threadFunction(); });
    {
        ScopedLock guard(HbaDiagnostics::instance().m_lock);
        // The last access to the test: once the handle is gone the manager
        // may destroy it.
        threadClose(&test->m_thread);
    }
    AGT_TRACE("Exiting HbaDiagnosticAction::threadFunctionStatic");
    return nullptr;
}

void HbaDiagnosticAction::threadFunction() {
    AGT_TRACE("Entered HbaDiagnosticAction::threadFunction");
    HbaDiagnostics &manager = HbaDiagnostics::instance();
    const bool loopback = m_function == "LoopbackTest" || m_function == "EthLoopbackTest";
    bool portWasEnabled = false, portFailed = false;
    // Whether the port was up is remembered, so that a port found down is not brought up
    // afterwards. If the question or the switch fails, portFailed makes the loop below end before
    // its first cycle and the test end as ERROR.
    if (loopback && !guardedStep("Taking the port offline", m_jobId, [&] {
            portWasEnabled = hba_getPortState(m_wwn.c_str());
            portFailed = portWasEnabled && hba_setPortState(m_wwn.c_str(), false) != 0;
        }))
        portFailed = true;
    int cycles;
    {
        ScopedLock guard(manager.m_lock);
        cycles = m_cycles;
        AGT_TRACE("Before while for threadFunction  i = %d,  m_cycles = %d, m_cancel = %d, m_stopOnError =%d , "
                  "failed = %d",
                  1, m_cycles, m_cancel, m_stopOnError, 0);
    }
    bool failed = false;
    int i = 1;
    for (; i <= cycles; ++i) {
        {
            ScopedLock guard(manager.m_lock);
            // m_cancel and m_stopOnError can be changed by other threads, so they are read anew
            // under the lock before each cycle. A cancel therefore takes effect between cycles; a
            // hardware call under way is not interrupted. With stop on error, a failure in cycle 2
            // of 5 means that cycle 3 is not begun.
            if (m_cancel || (m_stopOnError && failed) || portFailed)
                break;
            setMessage(cycles > 1 ? cyclesText("Executing  ", i, cycles, " cycles of test.") : "Executing the test",
                       m_status, true);
        }
        // Runs without the lock, since a test can take long and other requests have to be served
        // meanwhile. An exception counts as a failed cycle like a nonzero result and does not end
        // the test by itself.
        int result;
        try {
            result = runCycle();
        } catch (const RorOvedeError &e) {
            AGT_WARN("Cycle %d of the test ended with error %d - %s", i, e.code, e.message.c_str());
            result = 1;
        } catch (const std::exception &e) {
            AGT_WARN("Cycle %d of the test ended with an exception: %s", i, e.what());
            result = 1;
        } catch (...) {
            result = 1;
        }
        std::string output;
        guardedStep("Forming the test's output", m_jobId, [&] { output = getDiagOutput(); });
        ScopedLock guard(manager.m_lock);
        if (result != 0) {
            failed = true;
            std::string text = cycles < 2 ? std::string("Test completed with errors")
                                          : cyclesText("Completed ", i, cycles, " cycles of test with errors");
            // The message holds the bare text and the record adds the output. The record's status
            // tells how this cycle ended; m_status stays RUNNING until the end of the test, so one
            // failed cycle does not yet count the test as failed.
            m_message = text;
            m_timestamp = now();
            m_logs.push_back(DiagLogRecord{text + output, m_timestamp, ERROR});
        } else {
            std::string text = cycles < 2 ? std::string("Test completed without errors")
                                          : cyclesText("Completed ", i, cycles, " cycles of test without errors");
            m_message = text;
            m_timestamp = now();
            m_logs.push_back(DiagLogRecord{text + output, m_timestamp, SUCCESS});
        }
    }
    // Stays true unless a needed restore fails, so a test that had no port to bring back is not
    // marked failed here. The loop's breaks lead here too, so the port also comes back after a
    // cancel or an error.
    bool enabled = true;
    if (loopback && portWasEnabled &&
        !guardedStep("Bringing the port back", m_jobId, [&] { enabled = hba_setPortState(m_wwn.c_str(), true) == 0; }))
        enabled = false;
    if (!enabled) {
        AGT_TRACE("Port Enable Operation Failed at end of loopback test");
        portFailed = true;
    }
    // The end shows in one step with the move to the completed list and the
    // start of the request's next test: whoever reads the test ended finds
    // its WWN's slot free again.
    ScopedLock guard(manager.m_lock);
    AGT_TRACE("After while for threadFunction m_jobId = %d,  i = %d,  m_cycles = %d, m_cancel = %d, "
              "m_stopOnError =%d , failed = %d",
              m_jobId, i, m_cycles, m_cancel, m_stopOnError, failed);
    if (m_cancel)
        setMessage("Test cancelled", CANCELLED, true);
    else
        m_status = failed ? ERROR : SUCCESS;
    // Set last so that it outranks the others: a cancelled test whose port did not come back ends
    // as ERROR, though its last record says cancelled.
    if (portFailed)
        m_status = ERROR;
    m_timestamp = now();
    const int jobId = m_jobId;
    AGT_TRACE("Before invoking :instance()._removeDiagnostic");
    // Removal has to come before the start of the next test. A cancelled test still on the start
    // list would make _startDiagnostics throw ErrorDiagTestCancelled, and the queue would stop
    // there. Both methods take m_lock again while this thread holds it, so the lock has to be
    // recursive. The object stays alive after the move because m_thread is still set.
    guardedStep("Ending the test", jobId, [&] { manager._removeDiagnostics(jobId); });
    AGT_TRACE("Before invoking :instance()._._startDiagnostics");
    guardedStep("Starting the next test", jobId, [&] { manager._startDiagnostics(jobId); });
    AGT_TRACE("Exiting  HbaDiagnosticAction::threadFunction");
}

// Picks the test by the posted function name. Names are not checked at posting beyond being
// non-empty, so an unknown one gets here and returns 1, a failed cycle. "QuickTest" returns 0
// without calling the hardware.
int HbaDiagnosticAction::runCycle() {
    const std::string &f = m_function;
    if (f == "QuickTest")
        return 0;
    if (f == "POSTest")
        return doPOSTest();
    if (f == "MemoryTest")
        return doMemoryTest();
    if (f == "QueueTest")
        return doQueueTest();
    if (f == "PCILoopbackTest")
        return doPCILoopbackTest();
    if (f == "LoopbackTest")
        return doLoopbackTest(false);
    if (f == "EthLoopbackTest")
        return doLoopbackTest(true);
    if (f == "LEDTest")
        return doLEDTest();
    if (f == "BeaconTest")
        return doBeaconTest();
    if (f == "EchoTest")
        return doEchoTest();
    if (f == "FCPingTest")
        return doFCPingTest();
    if (f == "FCTraceTest")
        return doFCTraceRoute();
    return 1;
}

void HbaDiagnosticAction::storeText(const char *text) {
    if (text[0] != '\0')
        m_output["output"] = text;
}

int HbaDiagnosticAction::doPOSTest() {
    AGT_TRACE("Starting  HbaDiagnosticAction::doPOSTest");
    hbaPostTestInfo_t post{};
    int st = hba_postTest(agt::readText(m_request, "hbaWwn"), &post);
    if (st == 0) {
        m_output["internal SRAM"] = post.internalSram != 0;
        m_output["external SRAM"] = post.externalSram != 0;
        m_output["serdes"] = post.serdes != 0;
    }
    AGT_TRACE("Exiting  HbaDiagnosticAction::doPOSTest");
    // A call that went through is not enough: all three parts have to report nonzero, and one 0
    // among them fails the cycle. If the call itself fails, no part is reported.
    return st == 0 && post.internalSram && post.externalSram && post.serdes ? 0 : 1;
}

int HbaDiagnosticAction::doMemoryTest() {
    AGT_TRACE("Starting  HbaDiagnosticAction::doMemoryTest");
    hbaMemoryTestInfo_t mem{};
    hbaFcDiagInfo_t diag{};
    int st = hba_memoryTest(agt::readText(m_request, "hbaWwn"), &mem, &diag);
    // The memory details are left out for success and for HBA_DIAG_NOT_DISABLED. That status still
    // fails the cycle, as st is returned as it is, and its text still goes into "output".
    if (st != 0 && st != HBA_DIAG_NOT_DISABLED) {
        m_output["address"] = mem.address;
        m_output["expected value"] = mem.expectedValue;
        m_output["actual value"] = mem.actualValue;
        m_output["error status"] = mem.errorStatus;
        m_output["error address"] = mem.errorAddress;
        m_output["type"] = mem.type;
    }
    storeText(diag.statusText);
    AGT_TRACE("Exiting  HbaDiagnosticAction::doMemoryTest");
    return st;
}

int HbaDiagnosticAction::doQueueTest() {
    AGT_TRACE("Starting  HbaDiagnosticAction::doQueueTest");
    hbaFcDiagInfo_t diag{};
    int st = hba_queueTest(agt::readText(m_request, "portWwn"), &diag);
    storeText(diag.statusText);
    if (st != 0)
        AGT_TRACE("Exiting. status !=0  HbaDiagnosticAction::doQueueTest");
    else
        AGT_TRACE("Exiting  HbaDiagnosticAction::doQueueTest");
    return st;
}

int HbaDiagnosticAction::doPCILoopbackTest() {
    AGT_TRACE("Starting  HbaDiagnosticAction::doPCILoopbackTest");
    hbaPciLoopbackTestInfo_t pci{};
    hbaFcDiagInfo_t diag{};
    const uint32_t pattern = static_cast<uint32_t>(diagRequestId(agt::readText(m_request, "dataPattern")));
    const uint32_t count = static_cast<uint32_t>(diagRequestId(agt::readText(m_request, "frameCount")));
    int st = hba_pciLoopbackTest(agt::readText(m_request, "portWwn"), pattern, count, &pci, &diag);
    storeText(diag.statusText);
    AGT_TRACE("Exiting  HbaDiagnosticAction::doPCILoopbackTest");
    return st;
}

int HbaDiagnosticAction::doLoopbackTest(bool ethernet) {
    const char *name = ethernet ? "doEthLoopbackTest" : "doLoopbackTest";
    AGT_TRACE("Starting  HbaDiagnosticAction::%s", name);
    hbaLoopbackTestInfo_t lb{};
    hbaFcDiagInfo_t diag{};
    const std::string port = agt::readText(m_request, "portWwn"), pattern = agt::readText(m_request, "dataPattern");
    const uint32_t mode = agt::readUInt(m_request, "mode"), speed = agt::readUInt(m_request, "speed");
    const uint32_t count = static_cast<uint32_t>(diagRequestId(agt::readText(m_request, "frameCount")));
    int st = ethernet ? eth_loopbackTest(port, mode, speed, count, pattern, &lb, &diag)
                      : hba_loopbackTest(port, mode, speed, count, pattern, &lb, &diag);
    storeText(diag.statusText);
    if (st != 0) {
        AGT_TRACE("Exiting. status !=0  HbaDiagnosticAction::%s", name);
        return st;
    }
    m_output["BadFrameOff"] = lb.badFrameOff;
    m_output["BadFrameNo"] = lb.badFrameNo;
    // The good frames add up over the cycles, 100 and then 100 give 200, while the bad frame
    // values are those of the latest cycle. The sum is made in 64 bits, since overflow of a signed
    // int would be undefined.
    const int before = m_output.isMember("GoodFrameRcv") ? m_output["GoodFrameRcv"].asInt() : 0;
    m_output["GoodFrameRcv"] = static_cast<int>(static_cast<int64_t>(before) + lb.goodFrameRcv);
    AGT_TRACE("Exiting  HbaDiagnosticAction::%s", name);
    return lb.status == 0 ? 0 : 1;
}

int HbaDiagnosticAction::doLEDTest() {
    AGT_TRACE("Starting  HbaDiagnosticAction::doLEDTest");
    int st = hba_ledTest(agt::readText(m_request, "portWwn"), static_cast<uint8_t>(agt::readUInt(m_request, "ledBitmap")),
                         static_cast<uint8_t>(agt::readUInt(m_request, "command")),
                         static_cast<uint8_t>(agt::readUInt(m_request, "color")),
                         static_cast<uint16_t>(agt::readUInt(m_request, "frequency")));
    AGT_TRACE("Exiting  HbaDiagnosticAction::doLEDTest");
    return st;
}

int HbaDiagnosticAction::doBeaconTest() {
    AGT_TRACE("Starting  HbaDiagnosticAction::doBeaconTest");
    int st = hba_beaconTest(agt::readText(m_request, "hbaWwn"), agt::readFlag(m_request, "beaconOn"),
                            agt::readUInt(m_request, "duration"));
    AGT_TRACE("Exiting  HbaDiagnosticAction::doBeaconTest");
    return st;
}

int HbaDiagnosticAction::doEchoTest() {
    AGT_TRACE("Starting  HbaDiagnosticAction::doFCEchoTest");
    hbaFcDiagInfo_t diag{};
    int st = hba_fcEchoTest(agt::readText(m_request, "portWwn"), agt::readText(m_request, "localPortWwn"),
                            agt::readText(m_request, "remotePortWwn"), &diag);
    storeText(diag.statusText);
    AGT_TRACE("Exiting  HbaDiagnosticAction::doFCEchoTest");
    return st;
}

int HbaDiagnosticAction::doFCPingTest() {
    AGT_TRACE("Starting  HbaDiagnosticAction::doFCPingTest");
    hbaFcDiagInfo_t diag{};
    int st = hba_fcPingTest(agt::readText(m_request, "portWwn"), agt::readText(m_request, "localPortWwn"),
                            agt::readText(m_request, "remotePortWwn"),
                            static_cast<uint16_t>(agt::readUInt(m_request, "vfID")), &diag);
    storeText(diag.statusText);
    AGT_TRACE("Exiting  HbaDiagnosticAction::doFCPingTest");
    return st;
}

int HbaDiagnosticAction::doFCTraceRoute() {
    AGT_TRACE("Inside the HbaDiagnosticAction::doFCTraceRoute");
    hbaFcDiagInfo_t diag{};
    int st = hba_fcTraceRouteTest(agt::readText(m_request, "portWwn"), agt::readText(m_request, "localPortWwn"),
                                  agt::readText(m_request, "remotePortWwn"),
                                  static_cast<uint16_t>(agt::readUInt(m_request, "vfID")), &diag);
    storeText(diag.statusText);
    AGT_TRACE("Exiting  HbaDiagnosticAction::doFCTraceRoute");
    return st;
}

std::string HbaDiagnosticAction::getDiagOutput() const {
    AGT_TRACE("Inside HbaDiagnosticAction::getDiagOutput");
    if (!m_output.isObject() || m_output.empty())
        return std::string();
    std::ostringstream out;
    // The text is made to be appended to a message. A passed POSTest gives " : external SRAM=true
    // internal SRAM=true serdes=true ", with a space after each value.
    out << " : ";
    // JsonCpp keeps an object's members ordered by key, byte by byte.
    for (auto it = m_output.begin(); it != m_output.end(); ++it) {
        const Json::Value &v = *it;
        out << it.name() << "=";
        // The order matters for numbers: an unsigned value above the range of int64 would make
        // asInt64 throw, so it is caught first. Null, arrays and objects leave just "name=".
        if (v.isBool())
            out << (v.asBool() ? "true" : "false");
        else if (v.isUInt64() && !v.isInt64())
            out << v.asUInt64();
        else if (v.isIntegral())
            out << v.asInt64();
        else if (v.isDouble())
            out << v.asDouble();
        else if (v.isString())
            out << v.asString();
        out << " ";
    }
    AGT_TRACE("Exiting HbaDiagnosticAction::getDiagOutput");
    return out.str();
}

// Called with m_lock held. The records are handed out once and then cleared, which also keeps a
// test with many cycles from growing while a client polls; m_status is untouched, so the test is
// still counted later.
Json::Value HbaDiagnosticAction::getDiagLogs() {
    AGT_TRACE("Entering HbaDiagnosticAction::getDiagLogs");
    Json::Value logs(Json::arrayValue);
    for (const DiagLogRecord &r : m_logs) {
        Json::Value rec;
        const int s = static_cast<int>(r.status);
        rec["status"] = s >= 0 && s < 5 ? diagStateNames[s] : "UNKNOWN";
        rec["message"] = r.message;
        rec["testConfig"] = m_testConfig;
        rec["testName"] = m_function;
        rec["timestamp"] = static_cast<Json::UInt>(static_cast<uint64_t>(r.timestamp) & 0xFFFFFFFFu);
        logs.append(rec);
    }
    if (!m_logs.empty()) {
        AGT_TRACE("Removing already read results");
        m_logs.clear();
    }
    AGT_TRACE("Exiting HbaDiagnosticAction::getDiagLogs");
    return logs;
}

// ---- the manager ----

HbaDiagnostics::HbaDiagnostics() { AGT_TRACE("Inside HbaDignostics Constructor"); }

HbaDiagnostics &HbaDiagnostics::instance() {
    // Never destroyed: worker threads may still end their tests while the
    // process exits.
    static HbaDiagnostics *manager = new HbaDiagnostics();
    return *manager;
}

void HbaDiagnostics::_postDiagnostics(const Json::Value &request) {
    const std::string function = agt::readText(request, "function");
    const int jobId = diagRequestId(agt::readText(request, "requestID"));
    std::string wwn;
    // The last key present wins: with "portWwn" and "hbaWwn" both given, the test is counted under
    // the value of "hbaWwn". The same value becomes m_wwn, which threadFunction uses in its port
    // calls.
    for (const char *key : {"portWwn", "hbaWwn", "wwn"})
        if (request.isMember(key))
            wwn = agt::readText(request, key);
    std::string config;
    auto add = [&](const char *key, const char *label) {
        if (request.isMember(key))
            config += std::string(label) + agt::readText(request, key);
    };
    add("portWwn", "Port=");
    add("hbaWwn", ",Adapter=");
    add("wwn", ",WWN=");
    add("localPortWwn", ",Logical port=");
    add("remotePortWwn", ",Remote port=");
    add("dataPattern", ",Data Pattern=");
    if (request.isMember("mode"))
        config += ",Subtest ID=" + subtestName(agt::readInt(request, "mode"));
    if (request.isMember("speed"))
        config += ",Link Speed=" + std::to_string(agt::readInt(request, "speed"));
    add("frameCount", ",Frame Count=");
    // Labels after the first begin with a comma, so without "portWwn" the text starts with one.
    // With "hbaWwn" X and mode 1 it reads ",Adapter=X,Subtest ID=Internal" before this step.
    if (!config.empty() && config[0] == ',')
        config.erase(0, 1);
    const int cycles = request.isMember("numCycles") ? agt::readInt(request, "numCycles") : 1;
    const bool stopOnError = request.isMember("stopOnError") ? agt::readFlag(request, "stopOnError") : true;

    if (jobId == 0) {
        AGT_WARN("_portDiagnostics returned since jobid is 0");
        throw ErrorDiagInvalidRequestId();
    }
    if (function.empty()) {
        AGT_WARN("_portDiagnostics returned since function is empty");
        throw ErrorDiagInvalidFunction();
    }

    ScopedLock guard(m_lock);
    dropStaleTests();
    // Checked before the WWN is counted: a refused post leaves nothing behind.
    if (waitingTests() >= MAX_WAITING_TESTS) {
        AGT_WARN("_portDiagnostics returned since %d tests wait to start", static_cast<int>(MAX_WAITING_TESTS));
        throw errorTooManyTests(wwn);
    }
    int32_t &count = m_startListCount[wwn];
    AGT_TRACE("m_startListCount[%s], Count = %d, m_startList.size = %d ", wwn.c_str(), count,
              static_cast<int>(m_startList.size()));
    if (count < MAX_COUNT_LIST) {
        m_startList.emplace_back(function, wwn, config, request, jobId, cycles, stopOnError);
        ++count;
        AGT_TRACE("Done with _postDiagnostics.  m_startListCount[%s] = %d. count= %d", wwn.c_str(), count, count);
        return;
    }
    AGT_WARN("_portDiagnostics returned since count>MAX_COUNT_LIST");
    // A full WWN withdraws the whole request: its tests without a worker thread are erased, under
    // whichever WWN they were posted, so that no half-queued request is left. One that already
    // runs stays, because its worker holds a pointer to it.
    std::set<std::string> purged;
    for (auto it = m_startList.begin(); it != m_startList.end();) {
        if (it->m_jobId == jobId && it->m_thread == 0) {
            int32_t &c = m_startListCount[it->m_wwn];
            if (c > 0)
                --c;
            purged.insert(it->m_wwn);
            it = m_startList.erase(it);
        } else {
            ++it;
        }
    }
    forgetUnused(purged);
    throw errorTooManyTests(wwn);
}

void HbaDiagnostics::_setErrOnStopDiagnostics(int jobId, bool stopOnError) {
    // Applies to the tests on the start list, the running one included, whose worker reads the
    // value again before its next cycle. An unknown id changes nothing and raises no error.
    ScopedLock guard(m_lock);
    AGT_TRACE("Entered HbaDiagnostics::_setErrOnStopDiagnostics");
    for (HbaDiagnosticAction &t : m_startList)
        if (t.m_jobId == jobId)
            t.m_stopOnError = stopOnError;
    AGT_TRACE("Exiting HbaDiagnostics::_setErrOnStopDiagnostics");
}

int HbaDiagnostics::_startDiagnostics(int jobId) {
    ScopedLock guard(m_lock);
    AGT_TRACE("Entered _startDiagnostics .");
    dropStaleTests();
    // The first test of the request in posting order decides: a ready one is started and ends the
    // walk, a running one makes the call fail, so a request's tests run one at a time. The
    // worker's call after the last test finds none left and returns 1 as well.
    for (auto it = m_startList.begin(); it != m_startList.end(); ++it) {
        AGT_TRACE("_startDiagnostics: i->getJobId()=%d, jobId=%d ", it->m_jobId, jobId);
        if (it->m_jobId != jobId)
            continue;
        switch (it->m_status) {
        case RDY_TO_RUN:
            AGT_TRACE("_startDiagnostics: case: RDY_TO_RUN. Invoke i->start().");
            try {
                it->start();
            } catch (const ErrorDiagTestCancelled &) {
                // A test that cannot run must not hold its request and its
                // WWN's slot: it ends cancelled among the completed tests.
                removeAt(it);
                throw;
            }
            return 1;
        case RUNNING:
            AGT_TRACE("_startDiagnostics: case: RUNNING. Throw ErrorDiagTestStarted().");
            throw ErrorDiagTestStarted();
        case SUCCESS:
            AGT_TRACE("_startDiagnostics: case: SUCCESS.");
            // break leaves the switch and not the loop, so an ended test is passed over and the
            // search goes on.
            break;
        case ERROR:
            AGT_TRACE("_startDiagnostics: case: ERROR.");
            break;
        case CANCELLED:
            AGT_TRACE("_startDiagnostics: case: CANCELLED.Throw ErrorDiagTestCancelled().");
            throw ErrorDiagTestCancelled();
        default:
            AGT_TRACE("_startDiagnostics: case: default. Throw ErrorDiagInvalidStatus().");
            throw ErrorDiagInvalidStatus();
        }
    }
    AGT_TRACE("Exiting  _startDiagnostics .");
    return 1;
}

// A test waits while it has no worker thread: ready, or cancelled because
// its thread could not be created.
size_t HbaDiagnostics::waitingTests() const {
    size_t n = 0;
    for (const HbaDiagnosticAction &t : m_startList)
        n += t.m_thread == 0 ? 1 : 0;
    return n;
}

// Posted tests that nobody started are dropped after their lifetime, so
// that posts under ever new WWNs cannot pile up. The tests of a request
// that runs wait for their turn and stay (a test that just ended keeps its
// thread until the next one is started).
void HbaDiagnostics::dropStaleTests() {
    const uint64_t now = plat_tick_ms(), lifetime = plat_scaled_ms(WAITING_TEST_LIFETIME_MS);
    std::set<int> running;
    for (const List *list : {&m_startList, &m_completionList})
        for (const HbaDiagnosticAction &t : *list)
            if (t.m_thread != 0)
                running.insert(t.m_jobId);
    std::set<std::string> dropped;
    for (auto it = m_startList.begin(); it != m_startList.end();) {
        if (it->m_thread != 0 || now - it->m_postedAt < lifetime || running.count(it->m_jobId) != 0) {
            ++it;
            continue;
        }
        AGT_INFO("Dropping test %s of request %d: not started in time", it->m_function.c_str(), it->m_jobId);
        // Looked up with find, as [] would create an entry for a WWN that has none.
        auto counted = m_startListCount.find(it->m_wwn);
        if (counted != m_startListCount.end() && counted->second > 0)
            --counted->second;
        dropped.insert(it->m_wwn);
        it = m_startList.erase(it);
    }
    forgetUnused(dropped);
}

// A WWN is counted while a test of it waits, runs or is kept among the
// completed ones; after that its entry goes, so that posts under ever new
// WWNs leave nothing behind.
void HbaDiagnostics::forgetUnused(const std::set<std::string> &wwns) {
    auto ofWwn = [](const std::string &wwn) {
        return [&wwn](const HbaDiagnosticAction &t) { return t.m_wwn == wwn; };
    };
    for (const std::string &wwn : wwns) {
        auto counted = m_startListCount.find(wwn);
        // A count of 0 is not enough, since the count covers just the start list. Completed tests
        // still need the entry: trimCompleted derives its limit from the number of entries.
        if (counted == m_startListCount.end() || counted->second > 0)
            continue;
        if (std::none_of(m_startList.begin(), m_startList.end(), ofWwn(wwn)) &&
            std::none_of(m_completionList.begin(), m_completionList.end(), ofWwn(wwn)))
            m_startListCount.erase(counted);
    }
}

// Makes room for one more completed test: 25 for every counted WWN, and no
// more than MAX_COMPLETED_TESTS over all of them; the oldest ended tests go
// first (a test whose worker still holds it stays).
void HbaDiagnostics::trimCompleted() {
    // With two counted WWNs the limit is 50, unless MAX_COMPLETED_TESTS is lower. The loop runs
    // while the size is at or above it, so 50 kept tests become 49 and the one about to be added
    // makes 50 again. The limit is taken once, before forgetUnused can remove entries.
    const size_t cap =
        std::min(static_cast<size_t>(MAX_COUNT_LIST) * m_startListCount.size(), MAX_COMPLETED_TESTS);
    std::set<std::string> trimmed;
    for (auto it = m_completionList.begin(); m_completionList.size() >= cap && it != m_completionList.end();) {
        if (it->m_thread != 0) {
            ++it;
            continue;
        }
        AGT_TRACE("Need to m_completionList.erase");
        trimmed.insert(it->m_wwn);
        it = m_completionList.erase(it);
    }
    forgetUnused(trimmed);
}

// The order counts. trimCompleted may drop WWN entries, but not this test's, because the test is
// still on the start list. splice then moves the node without copying it, so the worker's pointer
// to the test stays good. Afterwards the iterator belongs to the completed list, and a caller
// walking the start list must not step on from it.
void HbaDiagnostics::removeAt(List::iterator it) {
    trimCompleted();
    int32_t &count = m_startListCount[it->m_wwn];
    AGT_TRACE("removing - m_startListCount[%s] = %d", it->m_wwn.c_str(), count);
    if (count > 0)
        --count;
    m_completionList.splice(m_completionList.end(), m_startList, it);
    AGT_TRACE("returning HbaDiagnostics::_removeDiagnostics after splice");
}

void HbaDiagnostics::_removeDiagnostics(int jobId) {
    ScopedLock guard(m_lock);
    AGT_TRACE("Entered HbaDiagnostics::_removeDiagnostics - removeDiagnostics for jobId = %d", jobId);
    AGT_TRACE("m_completionList.size() = %d, m_startListCount.size() =%d", static_cast<int>(m_completionList.size()),
              static_cast<int>(m_startListCount.size()));
    for (auto it = m_startList.begin(); it != m_startList.end(); ++it) {
        AGT_TRACE("_removeDiagnostics: i->getJobId()=%d, jobId  = %d", it->m_jobId, jobId);
        if (it->m_jobId == jobId) {
            removeAt(it);
            return;
        }
    }
    AGT_TRACE("Throw ErrorDiagTestNotFound. returning HbaDiagnostics::_removeDiagnostics.");
    throw ErrorDiagTestNotFound();
}

void HbaDiagnostics::_cancelDiagnostics(int jobId) {
    ScopedLock guard(m_lock);
    AGT_INFO("Entered _cancelDiagnostics - Requested cancel for jobId %d", jobId);
    bool found = false;
    for (auto it = m_startList.begin(); it != m_startList.end();) {
        AGT_INFO("_cancelDiagnostics: i->getJobId() = %d, jobId= %d", it->m_jobId, jobId);
        // Taken before removeAt, which moves the node to the completed list; stepping on from it
        // would then walk the wrong list.
        auto next = std::next(it);
        if (it->m_jobId == jobId) {
            found = true;
            AGT_TRACE("Found the job to be cancelled");
            // A ready test has no worker to end it, so it is moved to the completed tests here,
            // without a log record. A running test with several cycles is flagged, and its worker
            // stops before the next cycle. One with a single cycle runs to its end, yet counts as
            // found, so the caller gets no error.
            if (it->m_status == RDY_TO_RUN) {
                it->m_cancel = true;
                it->m_status = CANCELLED;
                it->m_timestamp = now();
                removeAt(it);
                AGT_TRACE("Before test started. Cancelled & Removed from list.");
            } else if (it->m_cycles != 1) {
                it->m_cancel = true;
                AGT_TRACE("Cancelled. Here the cycles are more than 1.");
            } else {
                AGT_TRACE("Did not cancell. May be last test");
            }
        }
        it = next;
    }
    // Just the start list is searched: a request whose tests have all ended is reported as not
    // found.
    if (!found) {
        AGT_WARN("_cancelDiagnostics returned error since couldnt find jobid in the start list");
        throw ErrorDiagTestNotFound();
    }
    AGT_TRACE("Exiting  _cancelDiagnostics .");
}

Json::Value HbaDiagnostics::_getDiagnosticsResults(int jobId) {
    ScopedLock guard(m_lock);
    AGT_TRACE("Entered HbaDiagnostics::_getDiagnosticsResults");
    Json::Value result(Json::objectValue);
    int cancelled = 0, passed = 0, failed = 0, ready = 0, executing = 0, total = 0;
    // Tests on the start list come first, so records of a running test stand before those of tests
    // that ended earlier. "testLogs" is created by the first record appended and is missing when
    // nothing new was logged.
    for (List *list : {&m_startList, &m_completionList})
        for (HbaDiagnosticAction &t : *list) {
            if (t.m_jobId != jobId)
                continue;
            switch (t.m_status) {
            case CANCELLED: ++cancelled; break;
            case SUCCESS: ++passed; break;
            case ERROR: ++failed; break;
            case RDY_TO_RUN: ++ready; break;
            case RUNNING: ++executing; break;
            }
            ++total;
            for (const Json::Value &rec : t.getDiagLogs())
                result["testLogs"].append(rec);
        }
    result["numTestsCancelled"] = cancelled;
    result["numTestsPassed"] = passed;
    result["numTestsFailed"] = failed;
    result["numTestsReady"] = ready;
    result["numTestsExecuting"] = executing;
    result["numTotalTests"] = total;
    AGT_TRACE("Exiting _getDiagnosticsResult:  numTestsCancelled= %d, numTestsPassed= %d, numTestsFailed = %d, "
              "numTestsReady= %d, numTestsExecuting= %d, numTotalTests= %d",
              cancelled, passed, failed, ready, executing, total);
    return result;
}

int HbaDiagnostics::startCount(const std::string &wwn) {
    ScopedLock guard(m_lock);
    // find instead of [] keeps a mere query from adding an entry, which would raise the limit in
    // trimCompleted.
    auto it = m_startListCount.find(wwn);
    return it == m_startListCount.end() ? 0 : it->second;
}

size_t HbaDiagnostics::completedCount() {
    ScopedLock guard(m_lock);
    return m_completionList.size();
}

size_t HbaDiagnostics::waitingCount() {
    ScopedLock guard(m_lock);
    return waitingTests();
}

size_t HbaDiagnostics::countedWwns() {
    ScopedLock guard(m_lock);
    return m_startListCount.size();
}
