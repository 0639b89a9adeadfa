// The port test host with the diagnostics exports at hand: posting a job,
// running it to its end and collecting every log record it wrote.
#pragma once

#include <json/value.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "EmuHost.hpp"
#include "PortHost.hpp"
#include "common/RorOvedeError.h"

namespace diagtest {

using porttest::kEthMac;
using porttest::kFcoeMac;
using porttest::kFcoePort;
using porttest::kFcPort;
using porttest::kFcPort2;
using porttest::kTarget;

using kvxtest::armFault;

// The code of the RorOvedeError fn throws, or 0 when it throws none.
int errorCode(const std::function<void()> &fn, std::string *message = nullptr);

class DiagJobs : public porttest::PortHost {
protected:
    void TearDown() override;

    // A fresh request id and one test posted under it (the request gets
    // "function" and "requestID"; fields adds the rest).
    int postOne(const std::string &function, const Json::Value &fields = Json::Value(Json::objectValue));
    void post(int id, const std::string &function, const Json::Value &fields = Json::Value(Json::objectValue));
    void start(int id);
    Json::Value results(int id);
    // Polls until no test of the request waits or runs; returns the last
    // counts with every record seen on the way under "logs".
    Json::Value runToEnd(int id);
    // A test's worker ends it (status) and only then leaves the WWN's count
    // of waiting tests: polls until that count is 0; returns the last count.
    static int startCountOnceEnded(const std::string &wwn);
    // Polls until a record with this message shows; the records seen are
    // kept for the next runToEnd.
    void waitForRecord(int id, const std::string &message);
    // The messages (with their status names) of a run, in order.
    static std::vector<std::string> messages(const Json::Value &run);
    // The argument summary the emulator logged for the last request of a
    // command ("" when none reached it).
    std::string lastArgs(uint32_t code) const;

private:
    std::vector<int> started_;
    // Records seen while waiting, per request (runToEnd may poll two
    // requests from two threads).
    std::mutex seenLock_;
    std::map<int, Json::Value> seen_;
    void keep(int id, const Json::Value &records);
};

} // namespace diagtest
