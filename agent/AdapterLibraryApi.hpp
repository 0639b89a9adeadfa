// The agent's only way into libdkvxl: the library is loaded at run time and
// each export is bound by name into a process-wide entry of the same name.
// Entries are written once, by loadAdapterLibrary during start-up before the
// web server accepts connections, and only read afterwards.
//
// Requests, replies and RorOvedeError objects cross this boundary in both
// directions, so both sides use the same shared JSON library and C++
// run-time, and the same error family (common/).
#pragma once

#include <string>

#include <json/value.h>

struct _hbaGlobalInfo_s;  // filled by the library; layout in common/AdapterSummary.h

namespace AdapterLibraryApi {

typedef Json::Value (*JsonFunction)(const Json::Value &request);
typedef Json::Value (*JsonGetter)();
typedef void (*JsonProcedure)(const Json::Value &request);
typedef int (*CounterFunction)();
typedef int (*LifeCycleFunction)();
typedef const char *(*VersionFunction)();
typedef int (*GlobalInfoFunction)(_hbaGlobalInfo_s *info);
typedef int (*FlashUpgradeFunction)(char *adapterId, char *path, unsigned int length, int mode, char *message,
                                    unsigned int messageSize);
typedef int (*UpdateDriverFunction)(char *path, char *message, unsigned int messageSize);
typedef int (*SupportSaveFunction)(const char *archivePath);

#define KVX_LIBRARY_EXPORT(name, type) extern type name;
#include "AdapterLibraryExports.def"
#undef KVX_LIBRARY_EXPORT

// Number of entries (102).
extern const size_t kEntryCount;

// The library file: $KVX_ADAPTER_LIBRARY when set, else libdkvxl.so beside
// the program, else libdkvxl.so by the loader's search order.
std::string libraryPath();

// True once every entry is bound.
bool isBound();

// The library's version text, or "unknown" while nothing is bound (the stop
// line of a start-up that failed early still needs one).
const char *libraryVersion();

} // namespace AdapterLibraryApi

// Loads the library and binds every export in the order of the list. Returns
// true when all are bound (a second call then changes nothing). On failure
// every entry is cleared, the library is unloaded and `error` says why: the
// first missing export as "<name> not found", or the loader's message.
bool loadAdapterLibrary(std::string &error);
