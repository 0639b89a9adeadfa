// The list of exported JSON functions as a table, for the tests and the
// request fuzzer.
#include "HbaExports.h"

namespace {

#define HBA_EXPORT_ENTRY(name) {#name, &name},
const agt::JsonExportEntry kExports[] = {HBA_JSON_EXPORTS(HBA_EXPORT_ENTRY)};
#undef HBA_EXPORT_ENTRY

} // namespace

const agt::JsonExportEntry *agt::jsonExports(size_t *count) {
    *count = sizeof kExports / sizeof kExports[0];
    return kExports;
}
