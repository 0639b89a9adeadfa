/*
 * Turns one block of bytes into one export call: the HBA and CNA tables are joined into a single
 * list, and the request's name picks the row that gets the body. The library must already be
 * running, since nothing here starts it.
 */
#include "ExportFuzzEntry.hpp"

#include <vector>

#include "CnaExports.h"
#include "HbaExports.h"

namespace exportfuzz {

void callOne(const uint8_t *data, size_t size) {
    const libfuzz::Request request = libfuzz::readRequest(data, size);

    // Both export tables as one list.
    struct Export {
        const char *name;
        Json::Value (*call)(const Json::Value &);
    };
    size_t hbaCount = 0, cnaCount = 0;
    const agt::JsonExportEntry *hba = agt::jsonExports(&hbaCount);
    const agt::CnaExportEntry *cna = agt::cnaJsonExports(&cnaCount);
    std::vector<Export> exports;
    for (size_t i = 0; i < hbaCount; ++i)
        exports.push_back({hba[i].name, hba[i].call});
    for (size_t i = 0; i < cnaCount; ++i)
        exports.push_back({cna[i].name, cna[i].call});
    // Needs a non-empty list, because an unknown name is taken modulo its size.
    const Export &chosen = libfuzz::pickExport(request.name, exports);
    libfuzz::callRefusable([&] { (void)chosen.call(request.body); });
}

} // namespace exportfuzz
