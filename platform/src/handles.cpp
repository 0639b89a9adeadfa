#include "handles.hpp"

#include <mutex>
#include <unordered_map>

namespace plat {
namespace {

std::mutex g_lock;
std::unordered_map<plat_handle, std::shared_ptr<HandleObject>> g_handles;
// Handle numbers count up from a distinctive base and are never reused, so a
// stale handle cannot reach an object opened later.
plat_handle g_next = 0x1000;

} // namespace

plat_handle addHandle(std::shared_ptr<HandleObject> object) {
    std::lock_guard<std::mutex> guard(g_lock);
    plat_handle h = g_next;
    g_next += 4;
    g_handles.emplace(h, std::move(object));
    return h;
}

std::shared_ptr<HandleObject> findHandle(plat_handle h) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_handles.find(h);
    return it == g_handles.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> takeHandle(plat_handle h) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_handles.find(h);
    if (it == g_handles.end())
        return nullptr;
    auto object = std::move(it->second);
    g_handles.erase(it);
    return object;
}

} // namespace plat

extern "C" int plat_close_handle(plat_handle h) {
    auto object = plat::takeHandle(h);
    if (!object) {
        plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
        return 0;
    }
    object->close();
    return 1;
}
