// Library start-up: the objects of the start-up module and the cache build.
#pragma once

#include "common/Mutex.h"

// Taken by the two support-save paths (on request; after a heartbeat failure).
extern RecursiveMutex zipFileMutex;
extern RecursiveMutex ssMutex;

// Opens the adapter access library, builds the adapter cache in two passes
// over the adapters (list and maps emptied first), registers the event
// callbacks, re-creates recorded virtual ports and starts the event threads.
// 0, or the status that must end the host process: 70 (driver version
// mismatch and no adapter), 1 (adapter node missing) or the status of the
// failed IOC attribute query of an adapter's first port.
int agent_kvxl_init();
