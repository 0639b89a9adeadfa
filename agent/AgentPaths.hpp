// Where the agent finds itself and its files. The relative paths are
// resolved against the working folder, which the server configuration's
// ServerRoot sets to the install root.
#pragma once

#include <string>

extern const char *const kPasswordFile;       // "conf/agent.passwd"
extern const char *const kLoggingConfigFile;  // "conf/log4j.properties"
extern const char *const kServerConfigFile;   // "conf/orvex.conf", the install tree's
extern const char *const kRecentLoginsFile;   // "conf/recent_logins.json", the clients that logged in lately

// Absolute path of the running program, from the kernel rather than from
// argv[0], which names whatever the caller typed (or found through PATH).
std::string agentProgramPath();
// Its folder (".../bin" in an install tree).
std::string agentProgramFolder();
