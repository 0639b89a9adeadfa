// Intermediate driver requests and the VLAN/team event registration.
#include "kvxl_kvi.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/device.h"

// Sends requests to the intermediate driver's device and routes its VLAN and team events to one
// registered pair of callbacks. A request looks up its buffer size by code, opens the device, runs
// in place on the caller's buffer and closes the device again. Events take a separate path:
// registration swaps a heap record into g_slot under g_slotLock, and both dispatch functions share
// one template that copies the callback out under that lock. The asserts stop the build when a
// request structure loses its expected layout.
static_assert(sizeof(kvi_vlan_stats_req_s) == KVI_VLAN_STATS_LEN, "VLAN statistics request is 80 bytes");
static_assert(offsetof(kvi_vlan_stats_req_s, vlan_id) == 56 && offsetof(kvi_vlan_stats_req_s, parent) == 60,
              "VLAN id at 56, parent id at 60");
static_assert(sizeof(kvi_team_query_req_s) == KVI_TEAM_QUERY_LEN, "team query is 112 bytes");
static_assert(offsetof(kvi_team_query_req_s, stats) == 56 && offsetof(kvi_team_query_req_s, mac) == 104,
              "team query counters at 56, MAC at 104");
static_assert(sizeof(kvi_team_mac_req_s) == KVI_TEAM_MAC_LEN, "team MAC request is 28 bytes");
static_assert(sizeof(kvi_team_primary_req_s) == KVI_TEAM_PRIMARY_LEN, "team primary request is 36 bytes");
static_assert(sizeof(kvi_team_xmit_req_s) == KVI_TEAM_XMIT_LEN, "team policy request is 24 bytes");
static_assert(sizeof(kvx_timeval_s) == 8, "time stamp is 8 bytes");

namespace {

enum : kvx_status { kStatusBadDescriptor = 40, kStatusBadIoctl = 96 };

struct SizeRow {
    uint32_t code;
    uint32_t size;
};

// Doubles as the list of accepted codes: one without a row gets size 0 and is refused with 96.
// KVI_IOCTL_AEN_GET and KVI_IOCTL_AEN_CLOSE have no row, so kvxl_kvi_ioctl does not send them.
const SizeRow kSizes[] = {
    {KVI_IOCTL_VLAN_STATS, KVI_VLAN_STATS_LEN},
    {KVI_IOCTL_TEAM_QUERY, KVI_TEAM_QUERY_LEN},
    {KVI_IOCTL_TEAM_GET_MAC, KVI_TEAM_MAC_LEN},
    {KVI_IOCTL_TEAM_SET_PRIMARY, KVI_TEAM_PRIMARY_LEN},
    {0x80800410u, 24},
    {KVI_IOCTL_TEAM_SET_XMIT_POLICY, KVI_TEAM_XMIT_LEN},
    {0x80800418u, 24},
    {0x8080041Cu, 16408},
    {0x80800420u, 8},
    {0x80800424u, 8},
    // The Ethernet loopback through a VLAN (Windows 2003 hosts); its buffer
    // runs to the VLAN id at 124.
    {KVI_IOCTL_ETH_LOOPBACK, KVI_ETH_LOOPBACK_LEN},
    {KVI_IOCTL_TEAM_STATS, KVI_TEAM_STATS_LEN},
    {0x80800430u, 16424},
};

// The one VLAN/team registration of the process.
std::mutex g_slotLock;
// Owned here and guarded by g_slotLock. Registration hands the caller this same pointer, so it
// dies with the next register or unregister.
kvxl_vlan_team_aen_rec_s *g_slot = nullptr;

void printMac(const char *what, const void *data) {
    const uint8_t *m = static_cast<const uint8_t *>(data);
    std::printf("%s MAC is :::%02x:%02x:%02x:%02x:%02x:%02x\n", what, m[0], m[1], m[2], m[3], m[4], m[5]);
    std::fflush(stdout); // event threads: keep lines whole and in order with the callbacks' own output
}

// Hands a VLAN or team event to the callback of that kind, if one is
// registered. The callback runs outside the lock: it may register again.
template <class Cb> kvx_status dispatchKvi(const char *what, Cb kvxl_vlan_team_aen_rec_s::*cbfn, void *data,
                                           uint32_t event, kvx_timeval_s tv) {
    // printMac reads six bytes from the start of the data, so an event without data has to end
    // here.
    if (data == nullptr)
        return KVX_STATUS_OK;
    printMac(what, data);
    Cb cb = nullptr;
    {
        // Only the function pointer is copied under the lock, so the record may be replaced and
        // freed meanwhile. A callback can therefore still run shortly after unregister has
        // returned.
        std::lock_guard<std::mutex> g(g_slotLock);
        if (g_slot != nullptr)
            cb = g_slot->*cbfn;
    }
    if (cb == nullptr)
        return KVX_STATUS_OK;
    std::printf("Going to call %s_CBFN=0x%p\n", what, reinterpret_cast<void *>(cb));
    std::fflush(stdout);
    cb(event, data, tv);
    return KVX_STATUS_OK;
}

} // namespace

extern "C" {

uint32_t kvxl_kvi_ioctl_size(uint32_t code) {
    for (const SizeRow &r : kSizes)
        if (r.code == code)
            return r.size;
    return 0;
}

kvx_status kvxl_kvi_ioctl(uint32_t code, void *buf) {
    const uint32_t size = kvxl_kvi_ioctl_size(code);
    if (size == 0)
        return kStatusBadIoctl;
    if (buf == nullptr)
        return KVX_STATUS_EINVAL;
    // No handle is kept between requests: the driver comes and goes.
    plat_handle dev = plat_dev_open(KVXL_KVI_DEVICE, PLAT_GENERIC_READ | PLAT_GENERIC_WRITE,
                                    PLAT_FILE_SHARE_READ | PLAT_FILE_SHARE_WRITE);
    if (dev == PLAT_INVALID_HANDLE)
        return kStatusBadDescriptor;
    uint32_t returned = 0;
    // The buffer is both input and output and must hold the full size listed for its code.
    const int ok = plat_dev_ioctl(dev, code, buf, size, buf, size, &returned);
    plat_dev_close(dev);
    return ok ? KVX_STATUS_OK : KVX_STATUS_FAILED;
}

kvx_status kvxl_vlan_team_aen_register(kvxl_vlan_aen_cbfn vlan_cbfn, kvxl_team_aen_cbfn team_cbfn, void *arg3,
                                       void *arg4, kvxl_vlan_team_aen_rec_s **handle) {
    (void)arg3;
    (void)arg4;
    // Zeroed, so the reserved fields are null. Either callback may be null; events of that kind
    // are then dropped.
    kvxl_vlan_team_aen_rec_s *rec = static_cast<kvxl_vlan_team_aen_rec_s *>(std::calloc(1, sizeof *rec));
    if (rec == nullptr)
        return KVX_STATUS_ENOMEM;
    rec->vlan_cbfn = vlan_cbfn;
    rec->team_cbfn = team_cbfn;
    kvxl_vlan_team_aen_rec_s *old;
    {
        std::lock_guard<std::mutex> g(g_slotLock);
        old = g_slot;
        g_slot = rec;
    }
    std::free(old);
    if (handle != nullptr)
        *handle = rec;
    return KVX_STATUS_OK;
}

kvx_status kvxl_vlan_team_aen_unregister(kvxl_vlan_team_aen_rec_s *handle) {
    (void)handle;
    kvxl_vlan_team_aen_rec_s *old;
    {
        // Taking the record and clearing the slot in one locked step means that of two concurrent
        // calls just one frees it and the other returns 1.
        std::lock_guard<std::mutex> g(g_slotLock);
        old = g_slot;
        g_slot = nullptr;
    }
    if (old == nullptr)
        return KVX_STATUS_FAILED;
    std::free(old);
    return KVX_STATUS_OK;
}

kvx_status kvxl_vlan_aen_dispatch(struct kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv) {
    (void)h;
    return dispatchKvi("VLAN", &kvxl_vlan_team_aen_rec_s::vlan_cbfn, data, event, tv);
}

kvx_status kvxl_team_aen_dispatch(struct kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv) {
    (void)h;
    return dispatchKvi("TEAM", &kvxl_vlan_team_aen_rec_s::team_cbfn, data, event, tv);
}

} // extern "C"
