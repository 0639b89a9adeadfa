// FC trunking of a dual-port adapter: the trunk commands (module 1F) and the
// adapter-level enable and disable, which undo a half-done change so that
// both IOCs always agree.
#include <cstring>
#include <vector>

#include "kvxl_ioc_cmd.h"
#include "kvxl_port.h"
#include "kvxl_request.h"

using namespace kvxl;

namespace {

// Turns FC trunking on or off for a whole adapter by sending a command to the first FC port of
// each IOC, and reports trunk state. The enable, disable and query calls all start in
// trunkAdapter, which refuses unsuitable adapters before any port is asked. Enable and disable
// then check the present trunk state, collect one port per IOC, and pass the list to changeAll
// with the opposite command as undo. The loopback check stands apart: it starts from a port handle
// and only reads trunk and port state.
constexpr Cmd kTrunkEnable{KVX_CMD_TRUNK_ENABLE, 8, 0, 8};
constexpr Cmd kTrunkDisable{KVX_CMD_TRUNK_DISABLE, 8, 0, 8};
constexpr Cmd kTrunkQuery{KVX_CMD_TRUNK_QUERY, 72, 0, 72};
// kvxl_trunk_query_port copies a whole kvx_trunk_attr_s from kData, so a record that outgrows the
// 72-byte reply must stop the build.
static_assert(holdsRecord(kTrunkQuery, kData, sizeof(kvx_trunk_attr_s)), "kTrunkQuery holds its record");


// The result can be null when the IOC has no FC port; callers test for that before using it.
kvxl_s *firstFcPort(kvxl_adapter_s *adapter, uint32_t iocNum) {
    return kvxl_ioc_get_fc_port_list(kvxl_adapter_get_ioc(adapter, iocNum));
}

// The checks every trunk operation starts with.
kvx_status trunkAdapter(uint32_t adapter_num, kvxl_adapter_s **out) {
    // Adapter number 0 stands for no adapter and is never looked up.
    kvxl_adapter_s *adapter = adapter_num == 0 ? nullptr : kvxl_adapter_get_by_id(adapter_num);
    kvxl_s *first = kvxl_adapter_get_first_port(adapter);
    if (adapter == nullptr || first == nullptr)
        return KVX_STATUS_FAILED;
    kvx_ioc_attr_s attr;
    memset(&attr, 0, sizeof attr);
    // The first port's attributes speak for the whole adapter here, so the mezzanine and CNA tests
    // run once. *out is written only after every test has passed.
    kvx_status st = kvxl_ioc_get_attr(first, &attr);
    if (st != KVX_STATUS_OK)
        return st;
    if (attr.is_mezz)
        return KVX_STATUS_TRUNK_ON_MEZZ;
    if (attr.is_cna)
        return KVX_STATUS_TRUNK_ON_CNA;
    if (adapter->num_iocs < 2)
        return KVX_STATUS_TRUNK_DUAL_FC_ONLY;
    *out = adapter;
    return KVX_STATUS_OK;
}

// Both outputs are written even when the attribute call fails, so a caller must look at the status
// before it trusts them.
kvx_status portTrunked(kvxl_s *port, bool *trunked, uint32_t *state) {
    kvx_port_attr_s attr;
    memset(&attr, 0, sizeof attr);
    kvx_status st = kvxl_port_get_attr(port, &attr);
    *trunked = attr.trunked != 0;
    if (state != nullptr)
        *state = attr.port_state;
    return st;
}

// Runs step on each port in turn. When one fails, undo runs on the ports
// already changed, the last changed first, so that both IOCs agree again;
// the failing step's status is the result.
kvx_status changeAll(const std::vector<kvxl_s *> &ports, kvx_status (*step)(kvxl_s *), kvx_status (*undo)(kvxl_s *)) {
    for (size_t i = 0; i < ports.size(); ++i) {
        const kvx_status st = step(ports[i]);
        if (st != KVX_STATUS_OK) {
            // The failing port itself is not undone. With two ports, a failure on ports[1] undoes
            // ports[0], and a failure on ports[0] undoes nothing. The undo status is dropped so
            // that the caller sees the original cause.
            for (size_t j = i; j-- > 0;)
                undo(ports[j]);
            return st;
        }
    }
    return KVX_STATUS_OK;
}

} // namespace

extern "C" {

// This and the disable below share the signature changeAll expects, so each can serve as the
// other's undo.
kvx_status kvxl_trunk_enable_port(kvxl_s *h) { return simple(h, kTrunkEnable); }

kvx_status kvxl_trunk_disable_port(kvxl_s *h) { return simple(h, kTrunkDisable); }

kvx_status kvxl_trunk_query_port(kvxl_s *h, kvx_trunk_attr_s *attr) {
    Request rq(h, kTrunkQuery);
    return rq.copyOnSuccess(kData, attr, sizeof *attr);
}

kvx_status kvxl_trunk_enable(uint32_t adapter_num) {
    kvxl_adapter_s *adapter = nullptr;
    kvx_status st = trunkAdapter(adapter_num, &adapter);
    if (st != KVX_STATUS_OK)
        return st;
    const uint32_t n = adapter->num_iocs;
    // Every FC port of every IOC is read before anything changes, not just the first ones. One
    // trunked port refuses the call, so an undo can only touch ports that were untrunked at the
    // start.
    for (uint32_t k = 0; k < n; ++k)
        for (kvxl_s *p = firstFcPort(adapter, k); p != nullptr; p = p->next) {
            bool trunked = false;
            st = portTrunked(p, &trunked, nullptr);
            if (st != KVX_STATUS_OK)
                return st;
            if (trunked)
                return KVX_STATUS_TRUNK_ALREADY_ENABLED;
        }
    std::vector<kvxl_s *> ports;
    // One command per IOC is enough, so only its first port is collected; an IOC without an FC
    // port is passed over.
    for (uint32_t k = 0; k < n; ++k)
        if (kvxl_s *p = firstFcPort(adapter, k))
            ports.push_back(p);
    return changeAll(ports, kvxl_trunk_enable_port, kvxl_trunk_disable_port);
}

kvx_status kvxl_trunk_disable(uint32_t adapter_num) {
    kvxl_adapter_s *adapter = nullptr;
    kvx_status st = trunkAdapter(adapter_num, &adapter);
    if (st != KVX_STATUS_OK)
        return st;
    const uint32_t n = adapter->num_iocs;
    // Stricter than enable: each IOC must have an FC port and that port must be trunked, all
    // checked before the first command goes out.
    for (uint32_t k = 0; k < n; ++k) {
        kvxl_s *p = firstFcPort(adapter, k);
        if (p == nullptr)
            return KVX_STATUS_INSTANCE_UNAVAILABLE;
        bool trunked = false;
        st = portTrunked(p, &trunked, nullptr);
        if (st != KVX_STATUS_OK)
            return st;
        if (!trunked)
            return KVX_STATUS_TRUNK_DISABLED;
    }
    // The reverse of the enable order: the last IOC first.
    std::vector<kvxl_s *> ports;
    // The unsigned countdown tests before it decrements, so n = 2 visits 1, then 0. The loop above
    // has already shown that each of these ports exists.
    for (uint32_t k = n; k-- > 0;)
        ports.push_back(firstFcPort(adapter, k));
    return changeAll(ports, kvxl_trunk_disable_port, kvxl_trunk_enable_port);
}

kvx_status kvxl_trunk_query(uint32_t adapter_num, kvx_trunk_attr_s *attr) {
    kvxl_adapter_s *adapter = nullptr;
    kvx_status st = trunkAdapter(adapter_num, &adapter);
    if (st != KVX_STATUS_OK)
        return st;
    // The first IOC present answers for the adapter, and the loop goes on only past absent ones.
    for (uint32_t k = 0; k < adapter->num_iocs; ++k) {
        kvxl_ioc_s *ioc = kvxl_adapter_get_ioc(adapter, k);
        if (ioc == nullptr)
            continue;
        kvxl_s *p = kvxl_ioc_get_fc_port_list(ioc);
        if (p == nullptr)
            return KVX_STATUS_INSTANCE_UNAVAILABLE;
        return kvxl_trunk_query_port(p, attr);
    }
    return KVX_STATUS_FAILED;
}

kvx_status kvxl_diag_check_trunk(kvxl_s *h) {
    const uint32_t adapter_num = h == nullptr ? 0 : h->adapter_num;
    kvxl_adapter_s *adapter = adapter_num == 0 ? nullptr : kvxl_adapter_get_by_id(adapter_num);
    if (adapter == nullptr)
        return KVX_STATUS_FAILED;
    // Only a fully trunked walk reaches the end. An untrunked first port ends it with OK whatever
    // its state, while a trunked port that is not disabled refuses: IOC 0 disabled and IOC 1 up
    // gives KVX_STATUS_TRUNK_ENABLED.
    for (uint32_t k = 0; k < adapter->num_iocs; ++k) {
        kvxl_s *p = firstFcPort(adapter, k);
        if (p == nullptr)
            return KVX_STATUS_INSTANCE_UNAVAILABLE;
        bool trunked = false;
        uint32_t state = 0;
        kvx_status st = portTrunked(p, &trunked, &state);
        if (st != KVX_STATUS_OK)
            return st;
        if (!trunked)
            return KVX_STATUS_OK;
        // A trunk shares the link: loopback only runs with every port down.
        if (state != KVX_PORT_STATE_DISABLED)
            return KVX_STATUS_TRUNK_ENABLED;
    }
    return KVX_STATUS_OK;
}

} // extern "C"
