// The handle table behind plat_handle: devices, named mutexes and processes
// share one number space so that plat_close_handle can close any of them.
#pragma once

#include <memory>

#include "platform/types.h"

namespace plat {

class HandleObject {
public:
    virtual ~HandleObject() = default;
    // Releases what the handle holds; called once, by plat_close_handle.
    virtual void close() = 0;
};

// Adds an object and returns its new handle (never PLAT_INVALID_HANDLE or 0).
plat_handle addHandle(std::shared_ptr<HandleObject> object);

// The object behind a handle, or null. The caller keeps it alive while using
// it, even if another thread closes the handle meanwhile.
std::shared_ptr<HandleObject> findHandle(plat_handle h);

template <class T> std::shared_ptr<T> findHandleAs(plat_handle h) {
    return std::dynamic_pointer_cast<T>(findHandle(h));
}

// Removes the handle from the table and returns its object (null if unknown).
std::shared_ptr<HandleObject> takeHandle(plat_handle h);

} // namespace plat
