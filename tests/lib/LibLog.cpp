#include "LibLog.hpp"

#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>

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

void stopLog() { log4cxx::LogManager::resetConfiguration(); }

} // namespace libtest
