#include "AdapterLibraryApi.hpp"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "AgentPaths.hpp"

namespace AdapterLibraryApi {

#define KVX_LIBRARY_EXPORT(name, type) type name = nullptr;
#include "AdapterLibraryExports.def"
#undef KVX_LIBRARY_EXPORT

namespace {

struct Entry {
    const char *name;
    void *slot;  // the entry, a function pointer object
};

// One row per export, in binding order; the slots are the entries above.
static_assert(sizeof(JsonFunction) == sizeof(void *), "function and data pointers differ");

const Entry kEntries[] = {
#define KVX_LIBRARY_EXPORT(name, type) {#name, static_cast<void *>(&name)},
#include "AdapterLibraryExports.def"
#undef KVX_LIBRARY_EXPORT
};

void *g_module = nullptr;
std::atomic<bool> g_bound{false};

void clearEntries() {
    for (const Entry &entry : kEntries)
        std::memset(entry.slot, 0, sizeof(void *));
}

} // namespace

const size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

std::string libraryPath() {
    if (const char *configured = getenv("KVX_ADAPTER_LIBRARY"))
        if (*configured)
            return configured;
    std::string beside = agentProgramFolder() + "/libdkvxl.so";
    if (access(beside.c_str(), F_OK) == 0)
        return beside;
    return "libdkvxl.so";
}

bool isBound() { return g_bound.load(); }

const char *libraryVersion() {
    if (!g_bound.load() || !get_agt_version)
        return "unknown";
    const char *text = get_agt_version();
    return text ? text : "unknown";
}

// Exposed to loadAdapterLibrary only.
bool bind(std::string &error) {
    if (g_bound.load())
        return true;
    std::string path = libraryPath();
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *why = dlerror();
        error = "Cannot load the adapter library " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    for (const Entry &entry : kEntries) {
        void *address = dlsym(module, entry.name);
        if (!address) {
            // Nothing may keep pointing into a library that is about to go.
            clearEntries();
            dlclose(module);
            error = std::string(entry.name) + " not found";
            return false;
        }
        // dlsym hands out data pointers; copy the bits into the function
        // pointer entry (same size on every platform the agent runs on).
        std::memcpy(entry.slot, &address, sizeof address);
    }
    g_module = module;
    g_bound.store(true);
    return true;
}

} // namespace AdapterLibraryApi

bool loadAdapterLibrary(std::string &error) { return AdapterLibraryApi::bind(error); }
