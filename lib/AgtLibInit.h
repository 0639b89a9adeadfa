// Library start-up: the objects of the start-up module and the cache build.
#pragma once

#include "AgtLibLog.h"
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

// The library's start and stop, exported for the agent. init_hba_lib
// configures logging from "conf/log4j.properties" (watched), builds the cache,
// sets up events and virtual ports and starts the event and host-details
// threads; a failed cache build ends the process with its status. 0.
// free_hba_lib stops event delivery, unregisters the callbacks, frees the
// event ring and closes the devices; a second call does nothing. 0.
extern "C" AGT_EXPORT int init_hba_lib();
extern "C" AGT_EXPORT int free_hba_lib();
