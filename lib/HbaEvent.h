// Event exports: the stored adapter events as JSON, from a sequence number or
// from a time onward (logger HbaEvent).
#pragma once

#include "AgtLibExport.h"

// {"index": n} / {"timestamp": t} -> an array of event objects, oldest
// first; throws ErrorEvent (1501) when there is none, ErrorBadJsonObject (55)
// for a request that is not an object. A value that is not an unsigned
// 32-bit number raises JsonCpp's own conversion error.
AGT_JSON_EXPORT(getEvents);
AGT_JSON_EXPORT(getEventsByTimestamp);
