// IOC commands, driver log level, IOC FC commands and the adapter-level
// enable, disable and naming built from them.
#include <cstdio>
#include <cstring>

#include "kvxl_drvparam.h"
#include "kvxl_internal.h"
#include "kvxl_ioc_cmd.h"
#include "kvxl_port.h"
#include "kvxl_request.h"
#include "platform/time.h"

using namespace kvxl;

namespace {

// The IOC enable and disable lengths are not the drivers' to choose: a bare
// header, like every other command without data.
constexpr Cmd kIocEnable{KVX_CMD_IOC_ENABLE, 8, 8, 8};
constexpr Cmd kIocDisable{KVX_CMD_IOC_DISABLE, 8, 8, 8};
constexpr Cmd kIocGetStats{KVX_CMD_IOC_GET_STATS, 80, 80, 80};
constexpr Cmd kIocResetStats{KVX_CMD_IOC_RESET_STATS, 8, 8, 8};
constexpr Cmd kIocSetAdapterName{KVX_CMD_IOC_SET_ADAPTER_NAME, 72, 72, 72};
constexpr Cmd kIocSetPortName{KVX_CMD_IOC_SET_PORT_NAME, 72, 72, 72};
constexpr Cmd kIocGetFwStats{KVX_CMD_IOC_GET_FWSTATS, 816, 812, 20};
constexpr Cmd kIocResetFwStats{KVX_CMD_IOC_RESET_FWSTATS, 8, 8, 8};
constexpr Cmd kIocGetPcifnCfg{KVX_CMD_IOC_GET_PCIFN_CFG, 568, 568, 568};
constexpr Cmd kLogSetLevel{KVX_CMD_LOG_SET_LEVEL, 16, 16, 16};
constexpr Cmd kLogGetLevel{KVX_CMD_LOG_GET_LEVEL, 16, 16, 16};
constexpr Cmd kIocfcGetAttr{KVX_CMD_IOCFC_GET_ATTR, 68, 0, 68};
constexpr Cmd kIocfcSetIntr{KVX_CMD_IOCFC_SET_INTR, 16, 0, 16};
static_assert(holdsRecord(kIocGetStats, kData, sizeof(kvx_ioc_stats_s)), "kIocGetStats holds its record");
static_assert(holdsRecord(kIocGetPcifnCfg, kData, sizeof(kvx_pcifn_cfg_s)), "kIocGetPcifnCfg holds its record");
static_assert(holdsRecord(kIocfcGetAttr, kData, sizeof(kvx_iocfc_attr_s)), "kIocfcGetAttr holds its record");

bool isFcPort(const kvxl_s *h) {
    return h != nullptr && (h->ioc_type == KVX_IOC_TYPE_FC || h->ioc_type == KVX_IOC_TYPE_FCOE);
}

// A name command: the name in the 64-byte field of the command data.
kvx_status sendName(kvxl_s *h, const Cmd &cmd, const char *name) {
    Request rq(h, cmd);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    strncpy(reinterpret_cast<char *>(rq.at(kData)), name, KVX_NAME_LEN - 1);
    return rq.run();
}

// Sends the enable or disable, then gives the IOC up to 20 seconds to reach
// the wanted state: the driver acknowledges at once and the firmware follows.
kvx_status iocSwitch(kvxl_s *h, const Cmd &cmd, uint32_t want) {
    kvx_status st = simple(h, cmd);
    if (st != KVX_STATUS_OK)
        return st;
    for (uint32_t round = 0; round < KVXL_IOC_STATE_POLLS; ++round) {
        plat_sleep_ms(KVXL_IOC_STATE_POLL_MS);
        kvx_ioc_attr_s attr;
        memset(&attr, 0, sizeof attr);
        if (kvxl_ioc_get_attr(h, &attr) == KVX_STATUS_OK && attr.ioc_state == want)
            return KVX_STATUS_OK;
    }
    return KVX_STATUS_FAILED;
}

// The name command without persistence; the adapter-level naming persists
// once, after every port took the name.
kvx_status sendAdapterName(kvxl_s *h, const char *name) { return sendName(h, kIocSetAdapterName, name); }

// A name must leave room for its NUL in the 64-byte command field; a longer
// one would overrun the request, so it is refused before anything is sent.
bool nameFits(const char *name) { return name != nullptr && strlen(name) < KVX_NAME_LEN; }

// The card models of the speed classes. One model is an FC port at 16G and a
// converged port at 10G.
struct ModelClass {
    uint32_t model;
    const char *speed;
};
const ModelClass kModelClasses[] = {
    {415, "4G"},   {425, "4G"},   {815, "8G"},   {825, "8G"},   {804, "8G"},
    {1010, "10G"}, {1020, "10G"}, {1007, "10G"}, {1741, "10G"}, {1867, "10G"},
    {1869, "10G"}, {1050, "10G"}, {1600, "16G"}, {6000, "16G"},
};
constexpr uint32_t kMixedModel = 1860;

kvxl_adapter_s *adapterOf(uint32_t adapter_num) {
    return adapter_num == 0 ? nullptr : kvxl_adapter_get_by_id(adapter_num);
}

// Calls fn on every port of every IOC, IOCs in number order, ports by
// position (FC/FCoE first). fn returns false to stop.
template <class F> void forEachPort(kvxl_adapter_s *adapter, F fn) {
    for (uint32_t n = 0; n < adapter->num_iocs; ++n) {
        kvxl_ioc_s *ioc = kvxl_adapter_get_ioc(adapter, n);
        if (ioc == nullptr)
            continue;
        for (uint32_t pos = 0; pos < kvxl_ioc_get_num_port(ioc); ++pos) {
            kvxl_s *port = kvxl_port_get_ioc(ioc, pos);
            if (port != nullptr && !fn(port))
                return;
        }
    }
}

uint32_t iocState(kvxl_s *h, bool *ok) {
    kvx_ioc_attr_s attr;
    memset(&attr, 0, sizeof attr);
    *ok = kvxl_ioc_get_attr(h, &attr) == KVX_STATUS_OK;
    return attr.ioc_state;
}

} // namespace

extern "C" {

kvx_status kvxl_ioc_enable(kvxl_s *h) { return iocSwitch(h, kIocEnable, KVX_IOC_STATE_OPERATIONAL); }

kvx_status kvxl_ioc_disable(kvxl_s *h) { return iocSwitch(h, kIocDisable, KVX_IOC_STATE_DISABLED); }

kvx_status kvxl_ioc_get_stats(kvxl_s *h, kvx_ioc_stats_s *stats, const kvx_stats_desc_s **desc) {
    Request rq(h, kIocGetStats);
    return rq.copyAlways(kData, stats, sizeof *stats, desc, &kvx_ioc_drv_stats_t);
}

kvx_status kvxl_ioc_reset_stats(kvxl_s *h) { return simple(h, kIocResetStats); }

kvx_status kvxl_ioc_set_adapter_name(kvxl_s *h, const char *name) {
    if (!nameFits(name))
        return KVX_STATUS_EINVAL;
    kvx_status st = sendAdapterName(h, name);
    if (st == KVX_STATUS_OK && h != nullptr)
        kvxl_persist_adapter_name(h->adapter_num, name);
    return st;
}

kvx_status kvxl_port_set_name(kvxl_s *h, const char *name) {
    if (!nameFits(name))
        return KVX_STATUS_EINVAL;
    kvx_status st = sendName(h, kIocSetPortName, name);
    if (st == KVX_STATUS_OK) {
        storeField(h->port_name, sizeof h->port_name, name);
        kvxl_persist_name(h, name);
    }
    return st;
}

kvx_status kvxl_ioc_get_fwstats(kvxl_s *h, kvx_fw_stats_s *stats, const kvx_stats_desc_s **desc) {
    Request rq(h, kIocGetFwStats);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    rq.put32(kData, KVX_FW_STATS_LEN); // reply room
    return rq.copyAlways(16, stats, sizeof *stats, desc, &kvx_fw_stats_t);
}

kvx_status kvxl_ioc_reset_fwstats(kvxl_s *h) { return simple(h, kIocResetFwStats); }

kvx_status kvxl_ioc_get_pcifn_cfg(kvxl_s *h, kvx_pcifn_cfg_s *cfg) {
    Request rq(h, kIocGetPcifnCfg);
    return rq.copyAlways(kData, cfg, sizeof *cfg);
}

kvx_status kvxl_ioc_get_model_desc(kvxl_s *h, char *out) {
    kvx_ioc_attr_s attr;
    memset(&attr, 0, sizeof attr);
    kvx_status st = kvxl_ioc_get_attr(h, &attr);
    if (st != KVX_STATUS_OK)
        return st;
    const uint32_t type = h->ioc_type;
    const char *proto = nullptr;
    if (type == KVX_IOC_TYPE_FC)
        proto = "FC";
    else if (type == KVX_IOC_TYPE_FCOE || type == KVX_IOC_TYPE_ETH)
        proto = "Eth";
    if (proto == nullptr) {
        printf("Unrecognized IOC type %d\n", (int)type);
        return KVX_STATUS_EINVAL;
    }
    const char *speed = nullptr;
    if (attr.card_model == kMixedModel)
        speed = type == KVX_IOC_TYPE_FC ? "16G" : "10G";
    for (const ModelClass &m : kModelClasses)
        if (m.model == attr.card_model)
            speed = m.speed;
    if (speed == nullptr) {
        printf("Unrecognized Card Type\n");
        return KVX_STATUS_EINVAL;
    }
    snprintf(out, 15, "%s %s", speed, proto);
    return KVX_STATUS_OK;
}

kvx_status kvxl_log_set_level(kvxl_s *h, uint32_t level, uint16_t module) {
    // Module 0A's own layout: level at 4, instance at 8, log module at 10.
    Request rq(h, kLogSetLevel);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    rq.instanceAt(8);
    rq.put32(4, level);
    rq.put16(10, module);
    kvx_status st = rq.run();
    if (st == KVX_STATUS_OK && module == KVX_LOG_MODULE_FC)
        kvxl_persist_log_level(h, level);
    return st;
}

void kvxl_log_get_level(kvxl_s *h, uint32_t *level, uint16_t module) {
    *level = 0;
    Request rq(h, kLogGetLevel);
    if (!rq.ok())
        return;
    rq.instanceAt(8);
    rq.put16(10, module);
    if (rq.run() == KVX_STATUS_OK)
        *level = rq.get32(4);
}

kvx_status kvxl_iocfc_get_attr(kvxl_s *h, kvx_iocfc_attr_s *attr) {
    if (!isFcPort(h))
        return KVX_STATUS_FAILED;
    Request rq(h, kIocfcGetAttr);
    return rq.copyAlways(kData, attr, sizeof *attr);
}

kvx_status kvxl_iocfc_set_intr(kvxl_s *h, uint32_t coalesce, uint16_t delay, uint16_t latency) {
    if (!isFcPort(h))
        return KVX_STATUS_FAILED;
    // The driver takes latency before delay, the reverse of the arguments.
    Request rq(h, kIocfcSetIntr);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    rq.put32(kData, coalesce);
    rq.put16(kData + 4, latency);
    rq.put16(kData + 6, delay);
    kvx_status st = rq.run();
    if (st == KVX_STATUS_OK)
        kvxl_persist_intr(h, coalesce, delay, latency);
    return st;
}

int kvxl_adapter_is_operational(uint32_t adapter_num) {
    kvxl_adapter_s *adapter = adapterOf(adapter_num);
    if (adapter == nullptr || adapter->iocs == nullptr)
        return 0;
    for (kvxl_ioc_s *ioc = adapter->iocs; ioc != nullptr; ioc = ioc->next) {
        kvxl_s *first = kvxl_ioc_get_first_port(ioc);
        bool ok = false;
        if (first == nullptr || iocState(first, &ok) != KVX_IOC_STATE_OPERATIONAL || !ok)
            return 0;
    }
    return 1;
}

int kvxl_adapter_is_disabled(uint32_t adapter_num) {
    kvxl_adapter_s *adapter = adapterOf(adapter_num);
    if (adapter == nullptr || adapter->iocs == nullptr)
        return 0;
    int disabled = 1;
    forEachPort(adapter, [&](kvxl_s *port) {
        bool ok = false;
        if (iocState(port, &ok) != KVX_IOC_STATE_DISABLED || !ok)
            disabled = 0;
        return disabled != 0;
    });
    return disabled;
}

kvx_status kvxl_adapter_enable(uint32_t adapter_num) {
    kvxl_adapter_s *adapter = adapterOf(adapter_num);
    if (adapter == nullptr)
        return KVX_STATUS_FAILED;
    if (kvxl_adapter_is_operational(adapter_num))
        return KVX_STATUS_ADAPTER_ALREADY_ENABLED;
    bool allAlready = true;
    kvx_status result = KVX_STATUS_OK;
    forEachPort(adapter, [&](kvxl_s *port) {
        kvx_status st = kvxl_ioc_enable(port);
        if (st != KVX_STATUS_IOC_ALREADY_ENABLED)
            allAlready = false;
        if (st != KVX_STATUS_OK && st != KVX_STATUS_IOC_ALREADY_ENABLED)
            result = st;
        return true;
    });
    if (allAlready)
        return KVX_STATUS_ADAPTER_ALREADY_ENABLED;
    return result;
}

kvx_status kvxl_adapter_disable(uint32_t adapter_num) {
    kvxl_adapter_s *adapter = adapterOf(adapter_num);
    if (adapter == nullptr)
        return KVX_STATUS_FAILED;
    kvx_status result = KVX_STATUS_OK;
    // The functions of a converged IOC share it: once one of them has
    // disabled it, the next answers "IOC is already disabled", which is the
    // state asked for and no failure.
    const kvxl_s *disabledBy = nullptr;
    forEachPort(adapter, [&](kvxl_s *port) {
        kvx_status st = kvxl_ioc_disable(port);
        const bool sameIocDone = disabledBy != nullptr && disabledBy->ioc_num == port->ioc_num;
        if (st == KVX_STATUS_OK)
            disabledBy = port;
        else if (!(st == KVX_STATUS_IOC_ALREADY_DISABLED && sameIocDone))
            result = st;
        return true;
    });
    return result;
}

void kvxl_adapter_set_name(uint32_t adapter_num, const char *name) {
    kvxl_set_last_error(KVX_STATUS_OK);
    kvxl_adapter_s *adapter = adapterOf(adapter_num);
    if (adapter == nullptr) {
        kvxl_set_last_error(27);
        return;
    }
    if (!nameFits(name)) {
        kvxl_set_last_error(KVX_STATUS_EINVAL);
        return;
    }
    kvx_status failed = KVX_STATUS_OK;
    forEachPort(adapter, [&](kvxl_s *port) {
        failed = sendAdapterName(port, name);
        return failed == KVX_STATUS_OK;
    });
    if (failed != KVX_STATUS_OK) {
        kvxl_set_last_error(failed);
        return;
    }
    storeField(adapter->name, sizeof adapter->name, name);
    kvxl_persist_adapter_name(adapter_num, name);
    // The persistence outcome is not reported; the transport may have left a
    // stale value in the cell while a later port succeeded.
    kvxl_set_last_error(KVX_STATUS_OK);
}

} // extern "C"
