#include "AgentLogging.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/propertyconfigurator.h>

#include "AdapterLibraryApi.hpp"
#include "AgentPaths.hpp"
#include "JsonRpcManager.hpp"

const char *const kAgentVersion = "3.0.0.0  ";

namespace {

const long kWatchDelayMs = 60000;

void logRoot(const log4cxx::LevelPtr &level, const char *text) {
    log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    if (root->isEnabledFor(level))
        root->log(level, text);
}

// The root logger's console appenders.
log4cxx::AppenderList consoleAppenders() {
    log4cxx::AppenderList console;
    for (const log4cxx::AppenderPtr &appender : log4cxx::Logger::getRootLogger()->getAllAppenders())
        if (std::dynamic_pointer_cast<log4cxx::ConsoleAppender>(appender))
            console.push_back(appender);
    return console;
}

} // namespace

void hba_api_init() {
    char line[256];
    snprintf(line, sizeof line, "Starting nxmagent. Version = %s Libray version = %s", kAgentVersion,
             AdapterLibraryApi::libraryVersion());
    log4cxx::BasicConfigurator::configure();
    log4cxx::PropertyConfigurator::configureAndWatch(kLoggingConfigFile, kWatchDelayMs);
    logRoot(log4cxx::Level::getInfo(), line);
    // The library starts in this process and shares its logging. Without a
    // properties file it adds a console appender of its own, and with this
    // program's beside it every line would be printed twice: ours steps
    // aside while the library starts and comes back only if it added none.
    log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    log4cxx::AppenderList console = consoleAppenders();
    for (const log4cxx::AppenderPtr &appender : console)
        root->removeAppender(appender);
    JsonRpcManager::getInstance();
    if (consoleAppenders().empty())
        for (const log4cxx::AppenderPtr &appender : console)
            root->addAppender(appender);
}

void ExitHandler() {
    int error = errno;
    char line[256];
    if (error != 0)
        snprintf(line, sizeof line, "Stopping nxmagent. Version = %s. errno = %d: %s",
                 AdapterLibraryApi::libraryVersion(), error, strerror(error));
    else
        snprintf(line, sizeof line, "Stopping nxmagent. Version = %s.", AdapterLibraryApi::libraryVersion());
    logRoot(log4cxx::Level::getInfo(), line);
}

void warnIfPlainHttp(bool secure) {
    if (!secure)
        logRoot(log4cxx::Level::getWarn(),
                "SecureServer is off: the console's passwords and the adapters' secrets cross the network in "
                "clear. Set SecureServer yes with SSLKeyFile and SSLCertificateFile in orvex.conf.");
}
