// Library log lines captured to a file under the test's state root.
#pragma once

#include <string>

namespace libtest {

// Writes a logging configuration to `props` that sends every logger, at every
// level, to `logFile` as "LEVEL logger message" (kept across configurations
// unless `append` is false).
void writeLogConfig(const std::string &props, const std::string &logFile, bool append = true);
// Sends every logger, at every level, to <root>/lib.log as "LEVEL logger message".
void captureLog(const std::string &root);
// Everything logged since captureLog.
std::string capturedLog(const std::string &root);
// The lines of a captured log text at `level` ("INFO", "WARN", ...) or
// above, in order: what a configuration at that level would have written.
std::string linesAtLeast(const std::string &level, const std::string &text);
// Drops the configuration (closes the file).
void stopLog();

} // namespace libtest
