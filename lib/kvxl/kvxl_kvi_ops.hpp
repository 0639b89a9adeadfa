// The frame shared by the VLAN and team operations: one configuration
// session under the network configuration write lock, released on every
// path, and the statuses these operations name.
#pragma once

#include <vector>

#include "kvxl_kvi_inetcfg.h"

namespace kvxl::kvi {

constexpr kvx_status kInvalidVlan = 97;
constexpr kvx_status kVlanExists = 101;
constexpr kvx_status kInvalidTeamName = 112;
constexpr kvx_status kTeamNameExists = 113;
constexpr kvx_status kPortInTeamOrVlans = 114;
constexpr kvx_status kPortHasVlans = 115;
constexpr kvx_status kNotTeamMember = 123;
constexpr kvx_status kTooManyTeamPorts = 125;
constexpr kvx_status kLastTeamPort = 126;
constexpr kvx_status kNoIm = 127;
constexpr kvx_status kTooManyVlans = 128;
constexpr kvx_status kNoVlans = 135;
constexpr kvx_status kPvidSet = 140;
constexpr kvx_status kLockFailed = 141;
constexpr kvx_status kHandleFailed = 142;
constexpr kvx_status kInvalidVlanName = 145;
constexpr kvx_status kPassThroughVlan = 147;
constexpr kvx_status kAlreadyTeamMember = 150;
constexpr kvx_status kVlanNotFound = 151;
constexpr kvx_status kTeamNotFound = 152;
constexpr kvx_status kTeamModeSetting = 153;
constexpr kvx_status kVlanOnTeamDelete = 172;
constexpr kvx_status kHyperV = 180;
constexpr kvx_status kTeamReservedVlan = 181;
constexpr kvx_status kTeamHyperV = 217;
constexpr kvx_status kSamePhysicalPort = 218;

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
        return rc == KVI_NETCFG_E_NO_WRITE_LOCK && named ? kLockFailed : kHandleFailed;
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
