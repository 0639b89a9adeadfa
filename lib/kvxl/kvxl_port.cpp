// Physical port commands (module 02), FCoE commands (1D) and the port
// enable and disable that pick the FCoE function of a converged port.
#include <cstring>

#include "kvxl_drvparam.h"
#include "kvxl_ioc_cmd.h"
#include "kvxl_port.h"
#include "kvxl_request.h"

using namespace kvxl;

namespace {

constexpr Cmd kPortEnable{KVX_CMD_PORT_ENABLE, 8, 8, 8};
constexpr Cmd kPortDisable{KVX_CMD_PORT_DISABLE, 8, 8, 8};
constexpr Cmd kPortGetAttr{KVX_CMD_PORT_GET_ATTR, 376, 376, 376};
// The counters come back at payload offset 16, so 16 + 336 = 352 bytes are needed; a larger
// kvx_port_stats_s needs larger lengths here too.
constexpr Cmd kPortGetStats{KVX_CMD_PORT_GET_STATS, 356, 352, 20};
constexpr Cmd kPortResetStats{KVX_CMD_PORT_RESET_STATS, 8, 8, 8};
constexpr Cmd kPortSetTopology{KVX_CMD_PORT_SET_TOPOLOGY, 16, 0, 16};
constexpr Cmd kPortSetSpeed{KVX_CMD_PORT_SET_SPEED, 16, 0, 16};
constexpr Cmd kPortSetHardAlpa{KVX_CMD_PORT_SET_HARDALPA, 16, 0, 16};
constexpr Cmd kPortClearHardAlpa{KVX_CMD_PORT_CLEAR_HARDALPA, 16, 0, 16};
constexpr Cmd kPortSetMaxFrSize{KVX_CMD_PORT_SET_MAXFRSIZE, 8, 0, 8};
constexpr Cmd kFcoeGetStats{KVX_CMD_FCOE_GET_STATS, 368, 0, 368};
constexpr Cmd kFcoeResetStats{KVX_CMD_FCOE_RESET_STATS, 8, 0, 8};
constexpr Cmd kFcoeEnable{KVX_CMD_FCOE_ENABLE, 8, 8, 8};
constexpr Cmd kFcoeDisable{KVX_CMD_FCOE_DISABLE, 8, 8, 8};
// Both records fill their payload exactly: 8 + 368 = 376 and 8 + 360 = 368. A struct that grows
// must take its command's lengths with it.
static_assert(holdsRecord(kPortGetAttr, kData, sizeof(kvx_port_attr_s)), "kPortGetAttr holds its record");
static_assert(holdsRecord(kFcoeGetStats, kData, sizeof(kvx_fcoe_stats_s)), "kFcoeGetStats holds its record");

// Port enable and disable: a converged IOC (FCoE and Ethernet functions on
// one port) is switched as a whole only when the Ethernet side is in the
// matching state; otherwise only its FCoE function follows.
kvx_status portSwitch(kvxl_s *h, bool enable) {
    kvxl_adapter_s *adapter = h == nullptr ? nullptr : kvxl_adapter_get_by_id(h->adapter_num);
    kvxl_ioc_s *ioc = kvxl_adapter_get_ioc(adapter, h == nullptr ? 0 : h->ioc_num);
    if (ioc == nullptr)
        return KVX_STATUS_FAILED;
    kvxl_s *fcPort = kvxl_ioc_get_fc_port_list(ioc);
    kvxl_s *ethPort = kvxl_ioc_get_eth_port_list(ioc);
    // Only an IOC with both lists filled counts as converged; any other goes straight to the port
    // command below.
    if (fcPort != nullptr && ethPort != nullptr) {
        // If the Ethernet state can't be read, nothing is switched and the query's status is
        // returned.
        uint32_t ethState = 0;
        kvx_status st = kvxl_port_get_eth_state(ethPort, &ethState);
        if (st != KVX_STATUS_OK)
            return st;
        // The two directions treat state 7 (disabling) differently. Enabling takes 7 and 8 as down
        // and sends the port command, while with 4 or 5 only FCoE is enabled. Disabling needs 8 to
        // touch FCoE alone; with 7 the whole port is disabled.
        const bool ethDown = ethState == KVX_PORT_STATE_DISABLING || ethState == KVX_PORT_STATE_DISABLED;
        // The FCoE command goes to the first FC port of the IOC, not to h, which may be the
        // Ethernet function.
        if (enable && !ethDown)
            return kvxl_fcoe_enable(fcPort);
        if (!enable && ethState == KVX_PORT_STATE_DISABLED)
            return kvxl_fcoe_disable(fcPort);
    }
    return simplePersisted(h, enable ? kPortEnable : kPortDisable, enable ? 1 : 0, kvxl_persist_enable);
}

// Hands over the same persist function and the same 1 or 0 as the port switch, so both paths
// record one setting.
kvx_status fcoeSwitch(kvxl_s *h, bool enable) {
    return simplePersisted(h, enable ? kFcoeEnable : kFcoeDisable, enable ? 1 : 0, kvxl_persist_enable);
}

} // namespace

extern "C" {

kvx_status kvxl_port_enable(kvxl_s *h) { return portSwitch(h, true); }

kvx_status kvxl_port_disable(kvxl_s *h) { return portSwitch(h, false); }

kvx_status kvxl_port_get_attr(kvxl_s *h, kvx_port_attr_s *attr) {
    Request rq(h, kPortGetAttr);
    return rq.copyAlways(kData, attr, sizeof *attr);
}

kvx_status kvxl_port_get_stats(kvxl_s *h, kvx_port_stats_s *stats, const kvx_stats_desc_s **desc) {
    Request rq(h, kPortGetStats);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    // Has to follow the ok() check, since it writes into the request buffer.
    rq.put32(kData, KVX_PORT_STATS_LEN); // reply room
    return rq.copyOnSuccess(16, stats, sizeof *stats, desc, &kvx_port_stats_t);
}

kvx_status kvxl_port_reset_stats(kvxl_s *h) { return simple(h, kPortResetStats); }

kvx_status kvxl_port_set_topology(kvxl_s *h, uint32_t topology) {
    return withWordPersisted(h, kPortSetTopology, topology, kvxl_persist_topology);
}

kvx_status kvxl_port_set_speed(kvxl_s *h, uint32_t speed) {
    return withWordPersisted(h, kPortSetSpeed, speed, kvxl_persist_speed);
}

kvx_status kvxl_port_set_hardalpa(kvxl_s *h, uint8_t alpa) {
    Request rq(h, kPortSetHardAlpa);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    rq.put8(kData, alpa);
    kvx_status st = rq.run();
    // Persisted only once the driver has accepted the address, so a refused one is not recorded.
    // The final 1 marks the address as set, which keeps a set address of 0 distinct from the
    // cleared 0, 0 below.
    if (st == KVX_STATUS_OK)
        kvxl_persist_hardalpa(h, alpa, 1);
    return st;
}

kvx_status kvxl_port_clear_hardalpa(kvxl_s *h) {
    kvx_status st = simple(h, kPortClearHardAlpa);
    if (st == KVX_STATUS_OK)
        kvxl_persist_hardalpa(h, 0, 0);
    return st;
}

kvx_status kvxl_port_set_maxfrsize(kvxl_s *h, uint16_t maxfrsize) {
    // The frame size rides in the payload header's argument word.
    Request rq(h, kPortSetMaxFrSize);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    // The 16-bit instance sits at 4, so this value fills bytes 6 and 7 and the 8-byte payload
    // needs no data area.
    rq.put16(6, maxfrsize);
    kvx_status st = rq.run();
    if (st == KVX_STATUS_OK)
        kvxl_persist_maxfrsize(h, maxfrsize);
    return st;
}

kvx_status kvxl_port_get_bandwidth(kvxl_s *h, uint32_t *bandwidth) {
    // A null h becomes a null adapter, and the lookup must then give no first port, because h is
    // dereferenced further down.
    kvxl_adapter_s *adapter = h == nullptr ? nullptr : kvxl_adapter_get_by_id(h->adapter_num);
    kvxl_s *first = kvxl_adapter_get_first_port(adapter);
    if (first == nullptr)
        return KVX_STATUS_FAILED;
    kvx_pcifn_cfg_s cfg;
    memset(&cfg, 0, sizeof cfg);
    // The query goes through the adapter's first port; the table it fills is indexed by PCI
    // function, so h only selects the entry.
    kvx_status st = kvxl_ioc_get_pcifn_cfg(first, &cfg);
    if (st != KVX_STATUS_OK)
        return st;
    // The range test comes first so that pci_fn can't index past the table. An out-of-range or
    // unconfigured function still returns OK, with 0xFFFFFFFF as its bandwidth.
    const bool configured = h->pci_fn < KVX_PCIFN_ENTRIES && cfg.entries[h->pci_fn].configured;
    *bandwidth = configured ? cfg.entries[h->pci_fn].bandwidth : 0xFFFFFFFFu;
    return KVX_STATUS_OK;
}

// Fails on two levels: the request itself, which leaves state untouched, or the driver's status
// word, where state has already been written. Callers must check the result before using state.
kvx_status kvxl_port_get_eth_state(kvxl_s *h, uint32_t *state) {
    // The network driver's own request: the buffer starts like a payload
    // (status, instance) and holds the four link words from 8.
    uint8_t buf[KVX_ETHPORT_ATTR_LEN] = {0};
    const uint16_t instance = h != nullptr ? h->instance : 0;
    memcpy(buf + 4, &instance, 2);
    kvx_status st = kvxl_ioctl_raw(h, KVX_ETHPORT_ATTR_IOCTL, buf, sizeof buf);
    if (st != KVX_STATUS_OK)
        return st;
    uint32_t status = 0;
    memcpy(&status, buf, 4);
    // The link words start at 8, so the third is at 8 + 2 * 4 = 16.
    memcpy(state, buf + 16, 4);
    return status;
}

kvx_status kvxl_fcoe_get_stats(kvxl_s *h, kvx_fcoe_stats_s *stats, const kvx_stats_desc_s **desc) {
    Request rq(h, kFcoeGetStats);
    return rq.copyOnSuccess(kData, stats, sizeof *stats, desc, &kvx_fcport_stats_t);
}

kvx_status kvxl_fcoe_reset_stats(kvxl_s *h) { return simple(h, kFcoeResetStats); }

// Unlike kvxl_port_enable this never looks at the Ethernet state, so portSwitch can call it once
// it has made its choice.
kvx_status kvxl_fcoe_enable(kvxl_s *h) { return fcoeSwitch(h, true); }

kvx_status kvxl_fcoe_disable(kvxl_s *h) { return fcoeSwitch(h, false); }

} // extern "C"
