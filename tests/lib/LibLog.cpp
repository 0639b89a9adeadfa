/*
 * Routes log4cxx output into a file and reads it back as text. captureLog writes a properties file
 * under the root and configures log4cxx from it; capturedLog then reads the lib.log beside it.
 * Each record starts with its level, which is what linesAtLeast filters on. The log4cxx
 * configuration is shared by the whole process, so stopLog must end one test's capture before the
 * next begins.
 */
#include "LibLog.hpp"

#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>

#include <cstring>
#include <sstream>

#include "TempRoot.hpp"

namespace libtest {

void writeLogConfig(const std::string &props, const std::string &logFile, bool append) {
    kvxtest::writeFile(props, "log4j.rootLogger=TRACE, F\n"
                              "log4j.appender.F=org.apache.log4j.FileAppender\n"
                              "log4j.appender.F.File=" + logFile + "\n" +
                              (append ? "" : "log4j.appender.F.Append=false\n") +
                              "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                              "log4j.appender.F.layout.ConversionPattern=%p %c %m%n\n");
}

void captureLog(const std::string &root) {
    const std::string props = root + "/log4j.properties";
    writeLogConfig(props, root + "/lib.log", false);
    log4cxx::LogManager::resetConfiguration();
    log4cxx::PropertyConfigurator::configure(props);
}

std::string capturedLog(const std::string &root) { return kvxtest::readFile(root + "/lib.log"); }

std::string linesAtLeast(const std::string &level, const std::string &text) {
    static const char *const kLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    // "WARN" gives index 3 and so keeps WARN, ERROR and FATAL; an unknown level gives 6 and keeps
    // nothing. The further lines of a multi-line message carry no level and are dropped.
    size_t from = 0;
    while (from < 6 && level != kLevels[from])
        ++from;
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        for (size_t i = from; i < 6; ++i)
            if (line.compare(0, strlen(kLevels[i]) + 1, std::string(kLevels[i]) + " ") == 0)
                out += line + "\n";
    return out;
}

void stopLog() { log4cxx::LogManager::resetConfiguration(); }

} // namespace libtest
