/*
 * Reads and rewrites the syslog host values in the log4j properties file, and wraps both
 * operations as JSON-RPC calls. Either way the file is loaded afresh as lines and one shared lock
 * is held for the whole operation, so nothing is cached between calls. Writing checks the names,
 * rebuilds the full text with only the host values changed, and replaces the file in one step.
 * Failures leave as exceptions after a warning in the log.
 */
#include <cerrno>
#include <cstring>
#include <sstream>

#include <log4cxx/logger.h>

#include "AgentLogging.hpp"
#include "AgentPaths.hpp"
#include "AtomicFile.hpp"
#include "JsonText.hpp"
#include "common/FileIo.h"
#include "common/Mutex.h"
#include "common/RorOvedeError.h"

namespace {

const size_t kMaxHostNameLength = 255;

log4cxx::LoggerPtr logger() {
    static log4cxx::LoggerPtr instance = log4cxx::Logger::getLogger("AgentLoggerManager");
    return instance;
}

// Allocated once and never deleted, so the lock stays usable while other static objects are
// destroyed at exit.
RecursiveMutex &managerLock() {
    static RecursiveMutex *lock = new RecursiveMutex;
    return *lock;
}

bool isHostLine(const std::string &line) {
    return line.find("SyslogHost") != std::string::npos &&
           line.find("log4j.appender.AppenderSyslog") != std::string::npos;
}

// A host name, an IPv4 or bracketed IPv6 address with an optional zone and
// port: nothing that could end the property line or start another.
bool validHostName(const std::string &name) {
    // An empty name passes, which is how a caller blanks a host line.
    if (name.size() > kMaxHostNameLength)
        return false;
    // Taken as unsigned char because isalnum is undefined for negative values.
    for (unsigned char c : name)
        if (!(isalnum(c) || c == '.' || c == '_' || c == ':' || c == '%' || c == '[' || c == ']' || c == '-'))
            return false;
    return true;
}

// The properties file as lines without their line ends. A file that cannot
// be read whole is an error: lines that were not read would be lost when the
// file is written back.
std::vector<std::string> readLines() {
    std::string content;
    const ReadOutcome read = readFileContent(kLoggingConfigFile, content);
    if (read != ReadOutcome::Done) {
        // The text is built before the logging call, which could change errno.
        std::string text = read == ReadOutcome::Absent
                               ? std::string("Unable to open the original config file: ") + kLoggingConfigFile
                               : std::string("Unable to read the original config file: ") + kLoggingConfigFile +
                                     " (" + std::strerror(errno) + ")";
        LOG4CXX_WARN(logger(), text);
        throw errorWithMessage<ErrorLog4cxxCfgFileHandling>(text);
    }
    std::istringstream in(content);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // CRLF files lose their '\r' here, so a rewrite by setHostNames turns every line end into
        // "\n".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace

void AgentLoggerManager::readHostNames(std::vector<std::string> &out) {
    ScopedLock guard(managerLock());
    for (const std::string &line : readLines()) {
        if (!isHostLine(line))
            continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            LOG4CXX_WARN(logger(), "Unexpected format : " << line);
            continue;
        }
        // Everything after the first '=' counts, untrimmed: "=a=b" gives "a=b", and a space after
        // the '=' stays in the value.
        std::string value = line.substr(equals + 1);
        if (!value.empty())
            out.push_back(value);
    }
}

void AgentLoggerManager::setHostNames(std::vector<std::string> names) {
    // Held from the read to the rename, or two concurrent calls could start from the same old text
    // and one change would be lost.
    ScopedLock guard(managerLock());
    for (const std::string &name : names)
        if (!validHostName(name)) {
            // Logs only the length, since a refused name may hold line breaks that would look like
            // further log entries.
            LOG4CXX_WARN(logger(), "Refused syslog host name of " << name.size() << " characters");
            throw errorWithMessage<ErrorLog4cxxCfgFileHandling>(
                "Invalid syslog host name: only letters, digits and . _ : % [ ] - are allowed.");
        }
    std::vector<std::string> lines = readLines();
    std::string text;
    size_t index = 0;
    for (const std::string &line : lines) {
        if (isHostLine(line)) {
            size_t equals = line.find('=');
            if (equals == std::string::npos) {
                LOG4CXX_WARN(logger(), "Unexpected format : " << line);
                text += line + "\n";
                // The index stays put, so a line without '=' uses up no name.
                continue;
            }
            // With two host lines and names {"x"}, the first ends in "=x" and the second in "=";
            // with {"x","y","z"}, "z" is dropped.
            text += line.substr(0, equals + 1) + (index < names.size() ? names[index] : std::string()) + "\n";
            ++index;
            continue;
        }
        text += line + "\n";
    }
    // Renamed over the original: a failure leaves the old file in place
    // instead of no file at all.
    // The file keeps its mode: the library reads it too, maybe as another user.
    std::string why;
    if (!replaceFileAtomically(kLoggingConfigFile, text, why, currentFileMode(kLoggingConfigFile, 0644))) {
        LOG4CXX_WARN(logger(), "Unable to write the config file " << kLoggingConfigFile << ": " << why);
        throw ErrorLog4cxxCfgFileHandling();
    }
}

Json::Value AgentLoggerManager::getSyslogHostNames() {
    LOG4CXX_TRACE(logger(), "inside the getSyslogHostNames. Invoking readHostNames");
    std::vector<std::string> names;
    readHostNames(names);
    // Starts as an array so that no hosts gives [] rather than null.
    Json::Value result(Json::arrayValue);
    for (const std::string &name : names)
        result.append(name);
    LOG4CXX_TRACE(logger(), "getSyslogHostNames is successfull.");
    return result;
}

Json::Value AgentLoggerManager::setSyslogHostNames(const Json::Value &request) {
    LOG4CXX_TRACE(logger(), "inside the setSyslogHostNames");
    const Json::Value &hostNames = request["hostNames"];
    // A missing "hostNames" reads as null with size 0, so it acts like an empty list and blanks
    // every host value.
    if (!hostNames.isNull() && !hostNames.isArray())
        throw ErrorBadJsonArray();
    std::vector<std::string> names;
    for (Json::ArrayIndex i = 0; i < hostNames.size(); ++i)
        names.push_back(jsonToText(hostNames[i]));
    setHostNames(names);
    Json::Value result(Json::objectValue);
    result["status"] = 0;
    LOG4CXX_TRACE(logger(), "setSyslogHostNames is successfull.");
    return result;
}
