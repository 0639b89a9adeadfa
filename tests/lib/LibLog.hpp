// Library log lines captured to a file under the test's state root.
#pragma once

#include <string>

namespace libtest {

// Sends every logger, at every level, to <root>/lib.log as "LEVEL logger message".
void captureLog(const std::string &root);
// Everything logged since captureLog.
std::string capturedLog(const std::string &root);
// Drops the configuration (closes the file).
void stopLog();

} // namespace libtest
