// The agent's logging: set-up from "conf/log4j.properties" (watched for
// changes), the start and stop lines on the root logger, and the syslog
// destination hosts kept in that file.
#pragma once

#include <string>
#include <vector>

#include <json/value.h>

// Agent version text, as -v prints it and the start line carries it.
extern const char *const kAgentVersion;  // "3.0.0.0  "

// Logging set-up, the start line, then the JSON-RPC manager (which registers
// the methods and starts the library).
void hba_api_init();

// The stop line, on every stop path.
void ExitHandler();

// Writes one line at WARN on the root logger when the server speaks plain
// HTTP: passwords and adapter secrets then cross the network in clear.
void warnIfPlainHttp(bool secure);

class AgentLoggerManager {
public:
    // The syslog hosts, in file order (empty values left out).
    static void readHostNames(std::vector<std::string> &out);
    // Writes names[i] into the i-th syslog host line; lines without a name
    // get an empty value, names without a line are not used. The file is
    // replaced crash-safely. A name outside [A-Za-z0-9._:%[]-]{0,255} is
    // refused before anything is written: a line break would add a property
    // of its own to the logging configuration.
    static void setHostNames(std::vector<std::string> names);

    // The JSON-RPC forms: an array of host texts; {"hostNames": [...]} to
    // {"status": 0}.
    static Json::Value getSyslogHostNames();
    static Json::Value setSyslogHostNames(const Json::Value &request);
};
