// The library's exported JSON functions about the host, adapters, IOCs,
// ports and targets: one line each. The agent binds them by these plain names
// (C linkage, default visibility); the tests and the request fuzzer walk the
// same list.
//
// Each takes the request object by constant reference and answers the reply
// by value, or throws an RorOvedeError subclass (and, for a request key of
// the wrong JSON type, the JSON library's own exception).
#pragma once

#include <json/value.h>

#include "AgtLibExport.h"
#include "HbaExportList.h"

#define HBA_DECLARE_JSON_EXPORT(name) AGT_JSON_EXPORT(name);
HBA_JSON_EXPORTS(HBA_DECLARE_JSON_EXPORT)
#undef HBA_DECLARE_JSON_EXPORT

// The exports that take no request.
extern "C" AGT_EXPORT const char *get_agt_version();
extern "C" AGT_EXPORT Json::Value getServerTime();
extern "C" AGT_EXPORT Json::Value getDriverUpdateStatus();

namespace agt {

// One export of the list, for the tests and the fuzzer.
struct JsonExportEntry {
    const char *name;
    Json::Value (*call)(const Json::Value &request);
};

// Every export of HBA_JSON_EXPORTS, in list order.
const JsonExportEntry *jsonExports(size_t *count);

// The driver update status of getDriverUpdateStatus for a given program path
// (the export passes the running program's): the status log lies in the log
// folder beside the program's bin folder.
Json::Value driverUpdateStatusFor(const std::string &programPath);

} // namespace agt
