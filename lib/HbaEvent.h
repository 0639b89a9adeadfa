// Event exports: the stored adapter events as JSON, from a sequence number or
// from a time onward (logger HbaEvent).
#pragma once

#include <json/value.h>

#include "AgtLibLog.h"

// {"index": n} / {"timestamp": t} -> an array of event objects, oldest
// first; throws ErrorEvent (1501) when there is none. A value that is not an
// unsigned 32-bit number raises JsonCpp's own conversion error.
extern "C" AGT_EXPORT Json::Value getEvents(const Json::Value &request);
extern "C" AGT_EXPORT Json::Value getEventsByTimestamp(const Json::Value &request);
