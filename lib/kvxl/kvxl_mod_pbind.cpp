// Persistent binding commands (module 1C): per port, and adapter-wide with
// the driver-wide "pbind_enable" parameter.
#include <cstdlib>

#include "kvxl_drvparam.h"
#include "kvxl_mod.h"
#include "kvxl_request.h"

using namespace kvxl;

namespace {

constexpr Cmd PBIND_ENABLE{KVX_CMD_PBIND_ENABLE, 8, 0, 8};
constexpr Cmd PBIND_DISABLE{KVX_CMD_PBIND_DISABLE, 8, 0, 8};
constexpr Cmd PBIND_LIST_MAP{KVX_CMD_PBIND_LIST_MAP, 24600, 0, 24};

// List request: room and reply count share payload offset 4 (in place of
// the instance, which storage ports do not read); entries from 16.
const uint32_t LIST_COUNT_OFF = 4;
const uint32_t LIST_WWN_OFF = 8;
const uint32_t LIST_ENTRIES_OFF = 16;

kvx_status pbindAll(const Cmd &def, uint32_t value) {
    const uint32_t adapters = kvxl_adapter_get_num();
    uint32_t cna = 0, other = 0;
    for (uint32_t n = 1; n <= adapters; ++n) {
        kvxl_adapter_s *a = kvxl_adapter_get_by_id(n);
        if (a == nullptr)
            return KVX_STATUS_FAILED;
        if (a->is_cna)
            ++cna;
        else
            ++other;
        for (kvxl_ioc_s *ioc = a->iocs; ioc != nullptr; ioc = ioc->next)
            for (kvxl_s *h = ioc->fc_ports; h != nullptr; h = h->next) {
                kvx_status st = simple(h, def);
                if (st)
                    return st;
            }
    }
    // The FCoE driver first: when telling the network driver fails, the FC
    // driver's value is left as it was.
    kvx_status st = KVX_STATUS_OK;
    if (cna)
        st = kvxl_set_drv_param("pbind_enable", value, 1);
    if (st == KVX_STATUS_OK && other)
        st = kvxl_set_drv_param("pbind_enable", value, 0);
    return st;
}

} // namespace

extern "C" {

kvx_status kvxl_pbind_enable_port(kvxl_s *h) { return simple(h, PBIND_ENABLE); }

kvx_status kvxl_pbind_disable_port(kvxl_s *h) { return simple(h, PBIND_DISABLE); }

kvx_status kvxl_pbind_list_map(kvxl_s *h, uint64_t pwwn, kvx_pbind_entry_s **list, uint32_t *count) {
    *list = nullptr;
    *count = 0;
    Request c(h, PBIND_LIST_MAP);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    c.put64(LIST_WWN_OFF, pwwn ? pwwn : h->pwwn);
    c.put32(LIST_COUNT_OFF, KVX_PBIND_MAX_ENTRIES);
    c.noInstance();
    kvx_status st = c.run();
    if (st != KVX_STATUS_OK)
        return st;
    // The driver's count is not trusted beyond the room we gave it.
    uint32_t n = c.get32(LIST_COUNT_OFF);
    if (n > KVX_PBIND_MAX_ENTRIES)
        n = KVX_PBIND_MAX_ENTRIES;
    if (n == 0)
        return st;
    kvx_pbind_entry_s *entries = static_cast<kvx_pbind_entry_s *>(malloc(n * sizeof(kvx_pbind_entry_s)));
    if (entries == nullptr)
        return KVX_STATUS_ENOMEM;
    c.copyOut(LIST_ENTRIES_OFF, entries, n * static_cast<uint32_t>(sizeof(kvx_pbind_entry_s)));
    *list = entries;
    *count = n;
    return st;
}

kvx_status kvxl_pbind_enable(void) { return pbindAll(PBIND_ENABLE, 1); }

kvx_status kvxl_pbind_disable(void) { return pbindAll(PBIND_DISABLE, 0); }

} // extern "C"
