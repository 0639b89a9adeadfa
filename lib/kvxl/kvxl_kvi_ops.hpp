// The frame shared by the VLAN and team operations: one configuration
// session under the network configuration write lock, released on every
// path.
#pragma once

#include <vector>

#include "kvxl_kvi_inetcfg.h"

namespace kvxl::kvi {


// One configuration session with the write lock.
class Session {
public:
    Session() = default;
    ~Session() {
        if (cfg)
            kvi_inetcfg_release(cfg, 1);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // 0, 141 (another client holds the lock) or 142, with the code in *hr.
    kvx_status open(uint32_t *hr) {
        char *holder = nullptr;
        const uint32_t rc = kvi_inetcfg_acquire(1, KVI_CLIENT_DESCRIPTION, &cfg, &holder);
        if (rc == 0)
            return KVX_STATUS_OK;
        *hr = rc;
        cfg = nullptr;
        const bool named = holder != nullptr && holder[0] != '\0';
        if (named)
            kvi_trace("INetCfg write lock held by %s\n", holder);
        plat_com_free(holder);
        return rc == KVI_NETCFG_E_NO_WRITE_LOCK && named ? KVX_STATUS_NET_LOCK_FAILED : KVX_STATUS_NET_HANDLE_FAILED;
    }

    plat_netcfg cfg = nullptr;
};

// A port or team whose KviList entry was found.
struct Parent {
    bool team = false;
    uint32_t mode = KVI_MODE_PORT;
    std::vector<kvi_guid_s> members;
};

bool reservedName(const char *name);
// Fails an operation step with its code in *hr.
inline kvx_status failed(uint32_t *hr, uint32_t code) {
    *hr = code;
    return KVX_STATUS_FAILED;
}

} // namespace kvxl::kvi
