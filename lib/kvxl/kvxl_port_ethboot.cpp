// Ethernet (PXE) boot configuration of a port (module 26): an 8-byte record
// guarded by a check word, replaced by a default when the driver holds none.
#include <cstring>

#include "kvxl_ioc_cmd.h"
#include "kvxl_port.h"
#include "kvxl_request.h"

using namespace kvxl;

namespace {

constexpr Cmd kEthbootSetCfg{KVX_CMD_ETHBOOT_SET_CFG, 16, 16, 16};
constexpr Cmd kEthbootQuery{KVX_CMD_ETHBOOT_QUERY, 16, 16, 16};
static_assert(holdsRecord(kEthbootQuery, kData, sizeof(kvx_ethboot_cfg_s)), "kEthbootQuery holds its record");
static_assert(holdsRecord(kEthbootSetCfg, kData, sizeof(kvx_ethboot_cfg_s)), "kEthbootSetCfg holds its record");

uint16_t word(const kvx_ethboot_cfg_s *cfg, size_t off) {
    uint16_t w;
    memcpy(&w, reinterpret_cast<const uint8_t *>(cfg) + off, 2);
    return w;
}

// Query, change with fn, write. fn returns 0 to write, or the status to give
// without writing.
template <class F> kvx_status change(kvxl_s *h, F fn) {
    kvx_ethboot_cfg_s cfg;
    memset(&cfg, 0, sizeof cfg);
    kvx_status st = kvxl_ethboot_query(h, &cfg);
    if (st != KVX_STATUS_OK)
        return st;
    bool write = true;
    st = fn(cfg, write);
    if (st != KVX_STATUS_OK || !write)
        return st;
    return kvxl_ethboot_set_cfg(h, &cfg);
}

} // namespace

extern "C" {

uint16_t kvxl_ethboot_check_word(const kvx_ethboot_cfg_s *cfg) {
    return (uint16_t)(word(cfg, 0) ^ word(cfg, 4) ^ word(cfg, 6));
}

kvx_status kvxl_ethboot_set_cfg(kvxl_s *h, kvx_ethboot_cfg_s *cfg) {
    cfg->check = kvxl_ethboot_check_word(cfg);
    Request rq(h, kEthbootSetCfg);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    rq.putBytes(kData, cfg, sizeof *cfg);
    return rq.run();
}

kvx_status kvxl_ethboot_query(kvxl_s *h, kvx_ethboot_cfg_s *cfg) {
    uint32_t mode = 0;
    kvx_status st = kvxl_ioc_get_port_mode(h, 1, &mode);
    if (st != KVX_STATUS_OK)
        return st;
    if (mode == 1) // HBA mode has no Ethernet function to boot from
        return KVX_STATUS_NOT_SUPPORTED;
    Request rq(h, kEthbootQuery);
    st = rq.send();
    if (st != KVX_STATUS_OK)
        return st;
    rq.copyOut(kData, cfg, sizeof *cfg);
    if (cfg->valid == 1 || rq.status() != KVX_STATUS_OK)
        return rq.status();
    // Nothing valid stored yet: the driver gets the default, boot disabled.
    kvx_ethboot_cfg_s def;
    memset(&def, 0, sizeof def);
    def.valid = 1;
    st = kvxl_ethboot_set_cfg(h, &def);
    if (st != KVX_STATUS_OK)
        return st;
    *cfg = def;
    return KVX_STATUS_OK;
}

kvx_status kvxl_ethboot_enable(kvxl_s *h) {
    return change(h, [](kvx_ethboot_cfg_s &cfg, bool &) -> kvx_status {
        if (cfg.enabled)
            return KVX_STATUS_ETHBOOT_ALREADY_ENABLED;
        cfg.enabled = 1;
        return KVX_STATUS_OK;
    });
}

kvx_status kvxl_ethboot_disable(kvxl_s *h) {
    return change(h, [](kvx_ethboot_cfg_s &cfg, bool &) -> kvx_status {
        if (!cfg.enabled)
            return KVX_STATUS_ETHBOOT_ALREADY_DISABLED;
        cfg.enabled = 0;
        return KVX_STATUS_OK;
    });
}

kvx_status kvxl_ethboot_set_vlan(kvxl_s *h, uint16_t vlan) {
    return change(h, [vlan](kvx_ethboot_cfg_s &cfg, bool &write) -> kvx_status {
        write = cfg.vlan != vlan;
        cfg.vlan = vlan;
        return KVX_STATUS_OK;
    });
}

} // extern "C"
