// State shared by the discovery, tree and driver-parameter files of the
// adapter access library. Not for the layers above.
#pragma once

#include <cstddef>
#include <cstring>
#include <mutex>

#include "kvxl_handle.h"
#include "platform/text.hpp"
#include "platform/types.h"

namespace kvxl {

struct State {
    kvxl_s *handles = nullptr;      // discovery list
    uint32_t handleCount = 0;
    kvxl_adapter_s *adapters = nullptr;
    uint32_t adapterCount = 0;
    plat_handle vportMutex = PLAT_INVALID_HANDLE;
    // The storage drivers' interface check runs once per process, the network
    // driver's once per discovery.
    bool fcChecked = false;
    bool fcoeChecked = false;
    bool ethChecked = false;
};

State &state();

// Length of the path up to its second ':' (the whole path with fewer).
size_t hwPathGroupLen(const char *path);

// The handle and node fields that change after start-up (port name, adapter
// name, current MAC) are rewritten in place while requests on other threads
// read them: writers and readers both hold this lock, and readers copy the
// value out rather than keep a pointer into it.
std::mutex &fieldLock();
// Stores a text into one of those fields (room bytes, cut and terminated).
void storeField(char *field, size_t room, const char *text);

// Closes every device handle of the discovery list (the shared network
// driver handle once) and marks every copy closed.
void closeDevices();

} // namespace kvxl
