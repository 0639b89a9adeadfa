/*
 * Drives diagnostics jobs for the tests. A job is posted under a request id, started, and then
 * polled through results(), which appends the log records of the reply to seen_. runToEnd() hands
 * the collected records back under "logs" and forgets them, while waitForRecord() leaves them for
 * that later call. start() notes the id so that TearDown() can wait for the job, and seenLock_
 * guards both started_ and seen_.
 */
#include "DiagJobs.hpp"

#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "HbaDiagExports.h"
#include "HbaDiagnostics.h"
#include "platform/emu.hpp"

namespace diagtest {

int errorCode(const std::function<void()> &fn, std::string *message) {
    try {
        // An exception of another type passes through to the caller, and message stays untouched
        // when nothing is thrown.
        fn();
    } catch (const RorOvedeError &e) {
        if (message)
            *message = e.message;
        return e.code;
    }
    return 0;
}

void DiagJobs::TearDown() {
    // No worker thread may outlive the host it tests.
    std::vector<int> started;
    {
        // The list is taken out under the lock and worked through without it: runToEnd() locks
        // seenLock_ itself, and a std::mutex locked twice by one thread would deadlock.
        std::lock_guard<std::mutex> g(seenLock_);
        started.swap(started_);
    }
    for (int id : started)
        runToEnd(id);
    porttest::PortHost::TearDown();
}

int DiagJobs::postOne(const std::string &function, const Json::Value &fields) {
    const int id = getRequestID();
    post(id, function, fields);
    return id;
}

void DiagJobs::post(int id, const std::string &function, const Json::Value &fields) {
    // The two keys are set on the copy last, so they replace fields of the same name.
    Json::Value request = fields;
    request["function"] = function;
    request["requestID"] = std::to_string(id);
    postDiagnostics(request);
}

void DiagJobs::start(int id) {
    {
        std::lock_guard<std::mutex> g(seenLock_);
        // Noted before startTests(), so TearDown() waits for the job even if that call throws.
        started_.push_back(id);
    }
    Json::Value request;
    request["requestID"] = std::to_string(id);
    startTests(request);
}

Json::Value DiagJobs::results(int id) {
    Json::Value request;
    request["requestID"] = std::to_string(id);
    Json::Value r = getDiagnosticsResults(request);
    keep(id, r.get("testLogs", Json::Value(Json::arrayValue)));
    return r;
}

int DiagJobs::startCountOnceEnded(const std::string &wwn) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int count;
    // After 30 seconds the nonzero count is returned without a test failure, so the caller has to
    // check it.
    while ((count = HbaDiagnostics::instance().startCount(wwn)) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return count;
}

Json::Value DiagJobs::runToEnd(int id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        Json::Value r = results(id);
        // Past the deadline the EXPECT below records a failure but does not stop the test; the
        // caller still gets the counts and records so far.
        if (r["numTestsReady"].asInt() + r["numTestsExecuting"].asInt() == 0 ||
            std::chrono::steady_clock::now() > deadline) {
            EXPECT_EQ(0, r["numTestsReady"].asInt() + r["numTestsExecuting"].asInt()) << "request " << id << " hangs";
            r.removeMember("testLogs");
            std::lock_guard<std::mutex> g(seenLock_);
            // A request without records yields an empty array instead of null.
            r["logs"] = seen_[id].isNull() ? Json::Value(Json::arrayValue) : seen_[id];
            seen_.erase(id);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void DiagJobs::waitForRecord(int id, const std::string &message) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        Json::Value r = results(id);
        bool found = false;
        // Compares the records of this reply, not those an earlier poll already put into seen_.
        for (const Json::Value &rec : r.get("testLogs", Json::Value(Json::arrayValue)))
            found = found || rec["message"].asString() == message;
        if (found)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "no record \"" << message << "\"";
}

std::string DiagJobs::lastArgs(uint32_t code) const {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08X", code);
    std::istringstream in(kvxtest::readFile(root_.file("emu/commands.log")));
    std::string line, args;
    Json::CharReaderBuilder b;
    while (std::getline(in, line)) {
        Json::Value v;
        std::string errs;
        std::istringstream ls(line);
        // Lines that do not parse are skipped, and a later match overwrites an earlier one, which
        // leaves the last request's arguments.
        if (Json::parseFromStream(b, ls, &v, &errs) && v["code"].asString() == hex)
            args = v["args"].asString();
    }
    return args;
}

void DiagJobs::keep(int id, const Json::Value &records) {
    std::lock_guard<std::mutex> g(seenLock_);
    for (const Json::Value &rec : records)
        seen_[id].append(rec);
}

std::vector<std::string> DiagJobs::messages(const Json::Value &run) {
    std::vector<std::string> out;
    for (const Json::Value &rec : run["logs"])
        out.push_back(rec["status"].asString() + ": " + rec["message"].asString());
    return out;
}

} // namespace diagtest
