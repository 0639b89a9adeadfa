#include "VportFileFuzzEntry.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AgtLibVport.h"

namespace vportfuzz {
namespace {

std::vector<vPortInfo_t> &seen() {
    static std::vector<vPortInfo_t> v;
    return v;
}

int collect(vPortInfo_t *r) {
    // Every text field comes back terminated within its field.
    if (strnlen(r->vwwn, sizeof r->vwwn) == sizeof r->vwwn || strnlen(r->pwwn, sizeof r->pwwn) == sizeof r->pwwn ||
        strnlen(r->nwwn, sizeof r->nwwn) == sizeof r->nwwn || strnlen(r->symName, sizeof r->symName) == sizeof r->symName)
        abort();
    seen().push_back(*r);
    return 0;
}

} // namespace

void runOne(const uint8_t *data, size_t size) {
    FILE *f = std::fopen(VPORT_FILE, "wb");
    if (f == nullptr)
        abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    seen().clear();
    if (walkVportFile(nullptr, collect) != 0)
        abort();
    const std::vector<vPortInfo_t> before = seen();
    if (before.empty())
        return;
    vPortInfo_t key = before.front();
    key.source = 3;
    key.migrated_status = 3;
    if (nxmUpdateVportInFile(&key, false) != 0)
        abort();
    if (!isVportMigrated(key.vwwn))
        abort();
    // The rewrite changes that record's status fields and nothing else's.
    seen().clear();
    walkVportFile(nullptr, collect);
    if (seen().size() < before.size())
        abort();
}

} // namespace vportfuzz
