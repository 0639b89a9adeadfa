/*
 * Holds the agent's relative file names and finds the running program through /proc.
 */
#include "AgentPaths.hpp"

#include <climits>
#include <unistd.h>

const char *const kPasswordFile = "conf/agent.passwd";
const char *const kLoggingConfigFile = "conf/log4j.properties";
const char *const kServerConfigFile = "conf/orvex.conf";
const char *const kRecentLoginsFile = "conf/recent_logins.json";

std::string agentProgramPath() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "";
    return std::string(buffer, static_cast<size_t>(n));
}

std::string agentProgramFolder() {
    std::string path = agentProgramPath();
    size_t slash = path.rfind('/');
    // "/a/bin/x" gives "/a/bin"; an empty path, after a failed readlink, gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
