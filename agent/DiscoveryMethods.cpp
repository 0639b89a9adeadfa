// The console's methods that do more than one export call, or that the
// agent answers itself. The plain ones are rows of DiscoveryMethodTable.cpp.
#include "DiscoveryMethods.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "AdapterLibraryApi.hpp"
#include "AgentLogging.hpp"
#include "AgentPaths.hpp"
#include "CredentialManager.hpp"
#include "JsonRpcManager.hpp"
#include "JsonText.hpp"
#include "MethodFrame.hpp"
#include "common/IdentifierText.h"
#include "common/ListElementLog.h"
#include "common/RorOvedeError.h"

using MethodFrame::checkCount;
using MethodFrame::param;

namespace {

// "Node" and "CNA" name an adapter; every other type (letter case counts)
// a port.
AdapterLibraryApi::JsonFunction aliasExport(const Json::Value &alias) {
    std::string type = jsonToText(MethodFrame::member(alias, "type"));
    return type == "Node" || type == "CNA" ? AdapterLibraryApi::setAdapterAlias : AdapterLibraryApi::setPortAlias;
}

// An identifier as a log line shows it: at most 64 characters, anything but
// printable ASCII (and the backslash) as \xHH, so that a client's text can
// neither forge a line nor fill one.
std::string loggable(const std::string &text) {
    const size_t kMost = 64;
    std::string out;
    for (size_t i = 0; i < text.size() && i < kMost; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return text.size() > kMost ? out + "..." : out;
}

// The failures of one list call, logged once with their count and the first
// case: a line per element (the library's, for every element it refused) let
// one request of a long list roll the whole log away. The elements run in a
// ListElementScope, which keeps the library's own lines out meanwhile.
class ListFailures {
public:
    ListFailures(const char *method, Json::ArrayIndex size) : method_(method), size_(size) {}

    // An element left out of the call: its identifier is malformed.
    void malformed(const std::string &id) {
        if (malformed_++ == 0)
            firstMalformed_ = id;
    }
    // An element whose export call failed.
    void failed(const std::string &id, const RorOvedeError &error) {
        if (failed_++ == 0) {
            firstFailed_ = id;
            firstError_ = error.getMessage();
        }
    }
    Json::ArrayIndex count() const { return malformed_ + failed_; }

    void log() const {
        if (malformed_ != 0)
            LOG4CXX_WARN(MethodFrame::logger(), method_ << ": " << malformed_ << " of " << size_
                                                        << " elements have a malformed identifier, the first: "
                                                        << loggable(firstMalformed_));
        if (failed_ != 0)
            LOG4CXX_WARN(MethodFrame::logger(), method_ << ": " << failed_ << " of " << size_
                                                        << " elements failed, the first (" << loggable(firstFailed_)
                                                        << "): " << firstError_);
    }

private:
    const char *method_;
    Json::ArrayIndex size_;
    Json::ArrayIndex malformed_ = 0, failed_ = 0;
    std::string firstMalformed_, firstFailed_, firstError_;
};

bool readsAsText(const Json::Value &value) { return value.isNull() || value.isString() || value.isBool(); }

// The alias exports read the element's "alias", then its "wwn", as text and
// refuse a malformed identifier before they change anything. True, with the
// identifier, for an element they would refuse so; an element whose members
// are no text goes to the export, whose error ends the call as it always did.
bool refusedIdentifier(const Json::Value &alias, std::string &id) {
    const Json::Value &wwn = MethodFrame::member(alias, "wwn");
    if (!readsAsText(MethodFrame::member(alias, "alias")) || !readsAsText(wwn))
        return false;
    id = jsonToText(wwn);
    return !isWellFormedIdentifier(id);
}

// Posts one test of the kind per element of the target list (parameter 2),
// all under the same request id.
void postPerTarget(const char *handler, const char *test, const Json::Value &params) {
    checkCount(params, 4, handler);
    Json::Value request;
    request["function"] = test;
    request["requestID"] = jsonToText(param(params, 0));
    request["hbaWwn"] = jsonToText(param(params, 1));
    request["numCycles"] = jsonToInt(param(params, 3));
    const Json::Value &targets = param(params, 2);
    MethodFrame::requireArray(targets);
    // Every target is read before the first is posted, so a malformed one
    // fails the call without leaving part of the list queued.
    std::vector<Json::Value> requests;
    for (Json::ArrayIndex i = 0; i < targets.size(); ++i) {
        const Json::Value &target = targets[i];
        int vfId = jsonToInt(MethodFrame::member(target, "vfID"));
        request["vfID"] = vfId < 0 ? 0 : vfId;
        request["portWwn"] = jsonToText(MethodFrame::member(target, "portWwn"));
        request["localPortWwn"] = jsonToText(MethodFrame::member(target, "localPortWwn"));
        request["remotePortWwn"] = jsonToText(MethodFrame::member(target, "remotePortWwn"));
        requests.push_back(request);
    }
    for (const Json::Value &one : requests)
        AdapterLibraryApi::postDiagnostics(one);
}

} // namespace

namespace DiscoveryMethods {

void setAlias(const Json::Value &params, Json::Value &result) {
    checkCount(params, 1, "DiscoveryMethods::setAlias");
    const Json::Value &alias = param(params, 0);
    MethodFrame::requireObject(alias);
    result = aliasExport(alias)(alias);
}

void setAliases(const Json::Value &params, Json::Value &result) {
    checkCount(params, 1, "DiscoveryMethods::setAliases");
    const Json::Value aliases = param(params, 0);  // a copy: the loop outlives no caller's value
    MethodFrame::requireArray(aliases);
    // Every element's shape and type are read before the first alias is set,
    // so a malformed list changes nothing.
    std::vector<AdapterLibraryApi::JsonFunction> exports;
    for (const Json::Value &alias : aliases) {
        MethodFrame::requireObject(alias);
        exports.push_back(aliasExport(alias));
    }
    std::string adapter, port, invalid, unknown;
    ListFailures failures("setAliases", aliases.size());
    for (Json::ArrayIndex i = 0; i < aliases.size(); ++i) {
        const Json::Value &alias = aliases[i];
        // Refused here as the export would refuse it, the element costs
        // neither the call nor its exception.
        std::string id;
        if (refusedIdentifier(alias, id)) {
            invalid += MethodFrame::reportText(alias, identifierKind(id) == IdentifierKind::Mac ? "mac" : "wwn") + ",";
            failures.malformed(id);
            continue;
        }
        try {
            ListElementScope element;
            result.append(exports[i](alias));
        } catch (const ErrorBadWwn &e) {
            invalid += MethodFrame::reportText(alias, "wwn") + ",";
            failures.failed(id, e);
        } catch (const ErrorBadMac &e) {
            invalid += MethodFrame::reportText(alias, "mac") + ",";
            failures.failed(id, e);
        } catch (const ErrorAdapterAliasSet &e) {
            adapter += MethodFrame::reportText(alias, "wwn") + ",";
            failures.failed(id, e);
        } catch (const ErrorPortAliasSet &e) {
            port += MethodFrame::reportText(alias, "wwn") + ",";
            failures.failed(id, e);
        } catch (const RorOvedeError &e) {
            unknown += MethodFrame::reportText(alias, "wwn") + ",";
            failures.failed(id, e);
        }
    }
    failures.log();
    std::string report;
    for (const auto &list : {std::make_pair("Adapter:", &adapter), std::make_pair("Port:", &port),
                             std::make_pair("Invalid:", &invalid), std::make_pair("Unknown:", &unknown)}) {
        if (list.second->empty())
            continue;
        report += list.first + *list.second;
        report[report.rfind(',')] = ';';
    }
    if (!report.empty())
        throw errorWithMessage<ErrorAliasSet>(report);
}

void resetStatisticsForPorts(const Json::Value &params, Json::Value &result) {
    checkCount(params, 1, "DiscoveryMethods::resetStatisticsForPorts");
    const Json::Value ports = param(params, 0);
    MethodFrame::requireArray(ports);
    // All identifiers are read first: one that is not text fails the call
    // before any port is reset.
    std::vector<std::string> ids;
    for (const Json::Value &port : ports)
        ids.push_back(jsonToText(port));
    ListFailures failures("resetStatisticsForPorts", ports.size());
    Json::Value request;
    for (const std::string &id : ids) {
        // The export refuses a malformed identifier before anything else.
        if (!isWellFormedIdentifier(id)) {
            failures.malformed(id);
            continue;
        }
        request["indexStr"] = id;
        try {
            ListElementScope element;
            result.append(AdapterLibraryApi::resetStatisticsForPort(request));
        } catch (const RorOvedeError &e) {
            failures.failed(id, e);
        }
    }
    failures.log();
    if (failures.count() == ports.size())
        throw std::runtime_error("Couldnt reset any of the port statistics");
}

void doEchoTest(const Json::Value &params, Json::Value &) {
    postPerTarget("DiscoveryMethods::doEchoTest", "EchoTest", params);
}

void doFCPingTest(const Json::Value &params, Json::Value &) {
    postPerTarget("DiscoveryMethods::doFCPingTest", "FCPingTest", params);
}

void doFCTraceRoute(const Json::Value &params, Json::Value &) {
    postPerTarget("DiscoveryMethods::doFCTraceRoute", "FCTraceTest", params);
}

void getSyslogHostNames(const Json::Value &params, Json::Value &result) {
    checkCount(params, 0, "DiscoveryMethods::getSyslogHostNames");
    result = AgentLoggerManager::getSyslogHostNames();
}

void setSyslogHostNames(const Json::Value &params, Json::Value &result) {
    checkCount(params, 1, "DiscoveryMethods::setSyslogHostNames");
    MethodFrame::requireArray(param(params, 0));
    Json::Value request;
    request["hostNames"] = param(params, 0);
    result = AgentLoggerManager::setSyslogHostNames(request);
}

// Nothing here is logged but the count warning: the parameters are passwords.
void changeAgentPassword(const Json::Value &params, Json::Value &) {
    checkCount(params, 3, "DiscoveryMethods::changeAgentPassword");
    std::string user = jsonToText(param(params, 0));
    std::string oldPassword = jsonToText(param(params, 1));
    std::string newPassword = jsonToText(param(params, 2));
    if (!JsonRpcCaller::checkPassword(
            [&] { return CredentialManager::checkPassword(kPasswordFile, user, oldPassword); }))
        throw ErrorAgentAuth();
    // Only an existing user's password changes; the names and passwords the
    // file cannot hold are refused there.
    std::string error, noteSaid;
    if (!CredentialManager::setPassword(kPasswordFile, user, newPassword, error, false, &noteSaid))
        throw errorWithMessage<ErrorBadValue>(error);
    CredentialManager::logInitialNote(noteSaid);
}

} // namespace DiscoveryMethods
