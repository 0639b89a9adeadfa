// The Ethernet loopback of a converged port on Windows 2003 hosts, where it
// runs through the network intermediate driver: frames loop on a VLAN of
// the port, so the test uses the port's first VLAN or a temporary one.
#include <cstddef>
#include <cstring>
#include <vector>

#include "kvxl_diag.h"
#include "kvxl_handle.h"
#include "kvxl_kvi_reg.h"
#include "kvxl_vlan.h"

namespace {

#pragma pack(push, 4)
// Sends one loopback request to the driver and copies its result bytes to the caller. The entry
// point rejects bad arguments and ports with a PVID, settles on a VLAN id, and only then fills the
// request, which names the port by instance number and by GUID text. Once a temporary VLAN exists,
// control has to pass through its removal before any outcome is returned.
struct kvi_eth_loopback_req_s {
    uint32_t status;          /* 0 */
    uint16_t instance;        /* 4 */
    uint16_t rsvd6;
    uint32_t loop_type;       /* 8 */
    uint32_t arg3;            /* 12 */
    uint32_t arg4;            /* 16 */
    uint8_t result[24];       /* 20 */
    uint16_t port[39];        /* 44: braced id text, UTF-16 */
    uint16_t rsvd122;
    uint32_t vlan_id;         /* 124 */
};
#pragma pack(pop)
static_assert(sizeof(kvi_eth_loopback_req_s) == KVI_ETH_LOOPBACK_LEN, "loopback request is 128 bytes");
static_assert(offsetof(kvi_eth_loopback_req_s, result) == 20 && offsetof(kvi_eth_loopback_req_s, port) == 44 &&
                  offsetof(kvi_eth_loopback_req_s, vlan_id) == 124,
              "loopback request layout");

constexpr uint16_t kTempVlan = 1;
constexpr char kTempVlanName[] = "Loopback";

} // namespace

extern "C" kvx_status kvxl_diag_eth_loopback_2k3(kvxl_s *h, uint32_t mode, uint32_t count, uint32_t pattern,
                                                 kvx_diag_eth_loopback_s *out) {
    if (mode != KVX_DIAG_ETH_LB_MODE_A && mode != KVX_DIAG_ETH_LB_MODE_B)
        return KVX_STATUS_NOT_SUPPORTED;
    if (h == nullptr || out == nullptr)
        return KVX_STATUS_EINVAL;
    kvi_guid_s port{};
    if (!kvi_guid_parse(h->guid, &port))
        return KVX_STATUS_EINVAL;
    std::memset(out, 0, sizeof *out);
    if (h->pvid != 0)
        return KVX_STATUS_PVID_SET;
    uint32_t hr = 0, vlans = 0;
    kvx_status st = kvxl_vlan_count(&port, &vlans, &hr);
    if (st != KVX_STATUS_OK) {
        kvi_trace("VLAN Count failed\n");
        return st;
    }
    uint16_t vlan = kTempVlan;
    bool temporary = false;
    if (vlans > 0) {
        std::vector<kvi_vlan_rec_s> recs(vlans);
        uint32_t copied = 0;
        const uint32_t e = kvi_reg_get_vlans(recs.data(), vlans, &port, &copied);
        if (e == KVI_HR_NO_MEMORY)
            return KVX_STATUS_ENOMEM;
        // With copied at 0, recs[0] would still be the zeroed record from the vector, not a VLAN
        // of the port.
        if (e != 0 || copied == 0)
            return KVX_STATUS_FAILED;
        vlan = recs[0].vlan_id;
    } else {
        st = kvxl_vlan_add(&port, kTempVlan, kTempVlanName, &hr);
        if (st != KVX_STATUS_OK)
            return st;
        temporary = true;
    }
    kvi_eth_loopback_req_s rq;
    std::memset(&rq, 0, sizeof rq);
    rq.instance = h->instance;
    rq.loop_type = mode;
    rq.arg3 = count;
    rq.arg4 = pattern;
    std::memset(rq.result, 0x01, sizeof rq.result);
    // A braced GUID is 38 characters, so 39 units hold it with its terminator.
    kvi_to_utf16(h->guid, rq.port, 39);
    rq.vlan_id = vlan;
    // Kept in io instead of being returned at once: leaving here would skip the removal of the
    // temporary VLAN.
    const kvx_status io = kvxl_kvi_ioctl(KVI_IOCTL_ETH_LOOPBACK, &rq);
    if (temporary) {
        // The temporary VLAN never outlives the test unless its removal fails.
        st = kvxl_vlan_remove(&port, kTempVlan, &hr);
        // A failed removal outranks the test's own outcome, and out then stays zeroed.
        if (st != KVX_STATUS_OK)
            return st;
    }
    if (io != KVX_STATUS_OK)
        return io;
    std::memcpy(out, rq.result, sizeof *out);
    // The ioctl went through, so the driver's status is the answer; out is filled even when that
    // status is an error.
    return rq.status;
}
