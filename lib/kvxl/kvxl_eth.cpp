// Ethernet side of the converged adapters: the network driver's own port
// requests, CEE (module 19) and vNICs (module 23).
#include <cstddef>
#include <cstring>

#include "kvxl_eth.h"
#include "kvxl_request.h"

// Reads and resets Ethernet port, CEE and vNIC data through two request paths. The port attributes
// and statistics go to the network driver as raw buffers through ethRequest, and the caller gets
// the transport's error first, then the driver's status word. The CEE and vNIC reads go through
// roomCommand, which states the reply room and copies the block out, and the resets go through
// simple. Replies land in the structs as raw bytes, so the assertions here pin the layouts.
static_assert(sizeof(kvx_ethport_attr_s) == 16, "four link attribute words");
static_assert(offsetof(kvx_ethport_attr_s, port_state) == 8, "the third word is the port state");
// 1 + 1 + 2 + 128 bytes. With byte members only, the record needs no alignment and can start at
// offset 2 of the CEE attributes.
static_assert(sizeof(kvx_lldp_tlv_s) == 132, "LLDP identifiers are 132 bytes");
static_assert(sizeof(kvx_cee_attr_s) == 832, "CEE attributes are 832 bytes");
// The records follow each other from offset 2 in steps of 132, so sys_name, the fourth, is at 2 +
// 3 * 132 = 398.
static_assert(offsetof(kvx_cee_attr_s, port_id) == 134 && offsetof(kvx_cee_attr_s, sys_name) == 398 &&
                  offsetof(kvx_cee_attr_s, sys_desc) == 530 && offsetof(kvx_cee_attr_s, mgmt_addr) == 662,
              "LLDP records of the CEE attributes");
// Six records end at 2 + 6 * 132 = 794, an even offset, so the 16-bit ttl follows without padding.
static_assert(offsetof(kvx_cee_attr_s, ttl) == 794 && offsetof(kvx_cee_attr_s, pgid) == 798 &&
                  offsetof(kvx_cee_attr_s, pg_bw) == 806 && offsetof(kvx_cee_attr_s, pfc_map) == 814 &&
                  offsetof(kvx_cee_attr_s, dcbx_version) == 817 && offsetof(kvx_cee_attr_s, net_priority) == 829,
              "DCBX fields of the CEE attributes");
static_assert(sizeof(kvx_vnic_attr_s) == 39056, "vNIC attributes are 39056 bytes");
static_assert(offsetof(kvx_vnic_attr_s, rx_functions) == 8 && offsetof(kvx_vnic_attr_s, offloads) == 10,
              "vNIC fields read by the CNA services");

using namespace kvxl;

namespace {

constexpr Cmd PORT_RESET_STATS{KVX_CMD(0x02, 0x05), 8, 8, 8};

// The three lengths are the P, E and R values listed in kvxl_eth.h. The E length here is the 16
// bytes before the block plus its 832, so a change of the struct size has to be carried into this
// row as well.
constexpr Cmd CEE_GET_ATTR{KVX_CMD_CEE_GET_ATTR, 852, 848, 20};
constexpr Cmd CEE_GET_STATS{KVX_CMD_CEE_GET_STATS, 92, 88, 20};
constexpr Cmd CEE_RESET_STATS{KVX_CMD_CEE_RESET_STATS, 8, 8, 8};
constexpr Cmd VNIC_GET_ATTR{KVX_CMD_VNIC_GET_ATTR, 39080, 39080, 24};
constexpr Cmd VNIC_GET_STATS{KVX_CMD_VNIC_GET_STATS, 78344, 78344, 24};
constexpr Cmd VNIC_CLR_STATS{KVX_CMD_VNIC_CLR_STATS, 8, 8, 8};

// The network driver's own requests: u32 status at 0, u16 instance at 4,
// reply from 8. The result is the transport's (0 or 42).
kvx_status ethRequest(kvxl_s *h, uint32_t code, uint8_t *buf, uint32_t len) {
    // Only the instance is filled in, so the caller must pass a zeroed buffer. The reply comes
    // back in the same buffer.
    memcpy(buf + 4, &h->instance, sizeof h->instance);
    return kvxl_ioctl_raw(h, code, buf, len);
}

// Copied rather than cast, since a byte buffer need not be aligned for a 32-bit read.
uint32_t statusWord(const uint8_t *buf) {
    uint32_t status;
    memcpy(&status, buf, sizeof status);
    return status;
}

// Reply-room commands: the room at 8, the block from 16.
kvx_status roomCommand(kvxl_s *h, const Cmd &def, uint32_t room, bool always, void *out,
                       const kvx_stats_desc_s **desc, const kvx_stats_desc_s *d, kvx_status nomem,
                       uint16_t pcifn_arg, bool with_pcifn) {
    Request c(h, def);
    // The caller chooses this status: the CEE reads pass KVX_STATUS_FAILED, the vNIC reads
    // KVX_STATUS_ENOMEM.
    if (!c.ok())
        return nomem;
    // Only the vNIC reads name a PCI function; for CEE the field is left alone.
    if (with_pcifn)
        c.put16(6, pcifn_arg);
    c.put32(kData, room);
    // Only the CEE attributes take the copyAlways branch. The attribute reads pass null for both
    // descriptor arguments.
    return always ? c.copyAlways(16, out, room, desc, d) : c.copyOnSuccess(16, out, room, desc, d);
}

} // namespace

extern "C" {

// ---- network driver requests -----------------------------------------------

kvx_status kvxl_ethport_get_stats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats) {
    // 8 header bytes plus 592 of statistics make the 600.
    uint8_t buf[KVX_ETH_REQ_STATS_LEN] = {0};
    kvx_status st = ethRequest(h, KVX_ETH_REQ_GET_STATS, buf, sizeof buf);
    if (st)
        return st;
    // The copy comes before the driver's status is looked at, so stats and desc are set even when
    // that status reports an error. After a transport error both stay untouched.
    memcpy(stats, buf + 8, KVX_ETHPORT_STATS_LEN);
    *desc = &kvx_ethport_stats_t;
    return statusWord(buf);
}

kvx_status kvxl_ethport_get_attr(kvxl_s *h, kvx_ethport_attr_s *attr) {
    uint8_t buf[KVX_ETH_REQ_ATTR_LEN] = {0};
    kvx_status st = ethRequest(h, KVX_ETH_REQ_GET_ATTR, buf, sizeof buf);
    if (st)
        return st;
    // As with the statistics, attr is overwritten whatever the driver's status, so the caller must
    // check the result before using it.
    memcpy(attr, buf + 8, sizeof *attr);
    return statusWord(buf);
}

kvx_status kvxl_ethport_reset_stats(kvxl_s *h) { return simple(h, PORT_RESET_STATS); }

// ---- CEE -------------------------------------------------------------------------

kvx_status kvxl_cee_get_attr(kvxl_s *h, kvx_cee_attr_s *attr) {
    // FC functions are turned away before a request is built, and attr stays unchanged.
    if (h->ioc_type == KVX_IOC_TYPE_FC)
        return KVX_STATUS_NOT_SUPPORTED;
    return roomCommand(h, CEE_GET_ATTR, KVX_CEE_ATTR_LEN, true, attr, nullptr, nullptr, KVX_STATUS_FAILED, 0,
                       false);
}

kvx_status kvxl_cee_get_stats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats) {
    if (h->ioc_type == KVX_IOC_TYPE_FC)
        return KVX_STATUS_NOT_SUPPORTED;
    return roomCommand(h, CEE_GET_STATS, KVX_CEE_STATS_LEN, false, stats, desc, &kvx_cee_stats_t,
                       KVX_STATUS_FAILED, 0, false);
}

kvx_status kvxl_cee_reset_stats(kvxl_s *h) {
    if (h->ioc_type == KVX_IOC_TYPE_FC)
        return KVX_STATUS_NOT_SUPPORTED;
    return simple(h, CEE_RESET_STATS);
}

// ---- vNIC ---------------------------------------------------------------------------

kvx_status kvxl_vnic_get_attr(kvxl_s *h, kvx_vnic_attr_s *attr) {
    // Unlike the CEE calls, there is no check of ioc_type here. The handle's PCI function selects
    // the vNIC and is narrowed to the 16-bit field.
    return roomCommand(h, VNIC_GET_ATTR, KVX_VNIC_ATTR_LEN, false, attr, nullptr, nullptr, KVX_STATUS_ENOMEM,
                       static_cast<uint16_t>(h->pci_fn), true);
}

kvx_status kvxl_vnic_get_stats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats) {
    // stats must have room for KVX_VNIC_STATS_LEN, 78320 bytes.
    return roomCommand(h, VNIC_GET_STATS, KVX_VNIC_STATS_LEN, false, stats, desc, &kvx_vnic_stats_t,
                       KVX_STATUS_ENOMEM, static_cast<uint16_t>(h->pci_fn), true);
}

kvx_status kvxl_vnic_clear_stats(kvxl_s *h) { return simple(h, VNIC_CLR_STATS); }

} // extern "C"
