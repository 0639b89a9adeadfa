// The diagnostics, optics and driver update exports, bound by the agent by
// their plain names.
#pragma once

#include <json/value.h>

#include <string>

#include "AgtLibExport.h"

extern "C" AGT_EXPORT int getRequestID();
extern "C" AGT_EXPORT void postDiagnostics(const Json::Value &request);
extern "C" AGT_EXPORT void startTests(const Json::Value &request);
AGT_JSON_EXPORT(getDiagnosticsResults);
extern "C" AGT_EXPORT void cancelTests(const Json::Value &request);
AGT_JSON_EXPORT(getOpticsPOM);
AGT_JSON_EXPORT(getOpticsSFP);

// Installs an uploaded driver package: the driver update program beside the
// host program runs on it, one update at a time. 0 when the program ran (its
// own verdict is in its status log), -1 for a package path that is not an
// absolute path to a regular file, -2 when the program could not be started
// or waited for (the reason in the reply buffer).
extern "C" AGT_EXPORT int agtUpdateDriver(char *packagePath, char *reply, unsigned replySize);

namespace agt {
// The same with the host program's folder given (the export passes the
// running program's).
int updateDriverIn(const std::string &programDir, const char *packagePath, char *reply, unsigned replySize);
} // namespace agt
