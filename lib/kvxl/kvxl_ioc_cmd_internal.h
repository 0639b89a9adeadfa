// The command rows of the IOC, port, log level, IOC FC, FCoE, trunk and
// Ethernet boot wrappers, and the request payload they build. Internal to
// the library.
#ifndef KVXL_IOC_CMD_INTERNAL_H
#define KVXL_IOC_CMD_INTERNAL_H

#include <cstring>
#include <vector>

#include "kvxl_ioc_cmd.h"
#include "kvxl_ioctl.h"
#include "kvxl_port.h"

namespace kvxlcmd {

// One command: code and P, E, R of the transport.
struct Cmd {
    kvx_ioctl_cmd code;
    uint32_t P, E, R;
};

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
constexpr Cmd kPortEnable{KVX_CMD_PORT_ENABLE, 8, 8, 8};
constexpr Cmd kPortDisable{KVX_CMD_PORT_DISABLE, 8, 8, 8};
constexpr Cmd kPortGetAttr{KVX_CMD_PORT_GET_ATTR, 376, 376, 376};
constexpr Cmd kPortGetStats{KVX_CMD_PORT_GET_STATS, 356, 352, 20};
constexpr Cmd kPortResetStats{KVX_CMD_PORT_RESET_STATS, 8, 8, 8};
constexpr Cmd kPortSetTopology{KVX_CMD_PORT_SET_TOPOLOGY, 16, 0, 16};
constexpr Cmd kPortSetSpeed{KVX_CMD_PORT_SET_SPEED, 16, 0, 16};
constexpr Cmd kPortSetHardAlpa{KVX_CMD_PORT_SET_HARDALPA, 16, 0, 16};
constexpr Cmd kPortClearHardAlpa{KVX_CMD_PORT_CLEAR_HARDALPA, 16, 0, 16};
constexpr Cmd kPortSetMaxFrSize{KVX_CMD_PORT_SET_MAXFRSIZE, 8, 0, 8};
constexpr Cmd kLogSetLevel{KVX_CMD_LOG_SET_LEVEL, 16, 16, 16};
constexpr Cmd kLogGetLevel{KVX_CMD_LOG_GET_LEVEL, 16, 16, 16};
constexpr Cmd kIocfcGetAttr{KVX_CMD_IOCFC_GET_ATTR, 68, 0, 68};
constexpr Cmd kIocfcSetIntr{KVX_CMD_IOCFC_SET_INTR, 16, 0, 16};
constexpr Cmd kFcoeGetStats{KVX_CMD_FCOE_GET_STATS, 368, 0, 368};
constexpr Cmd kFcoeResetStats{KVX_CMD_FCOE_RESET_STATS, 8, 0, 8};
constexpr Cmd kFcoeEnable{KVX_CMD_FCOE_ENABLE, 8, 8, 8};
constexpr Cmd kFcoeDisable{KVX_CMD_FCOE_DISABLE, 8, 8, 8};
constexpr Cmd kTrunkEnable{KVX_CMD_TRUNK_ENABLE, 8, 0, 8};
constexpr Cmd kTrunkDisable{KVX_CMD_TRUNK_DISABLE, 8, 0, 8};
constexpr Cmd kTrunkQuery{KVX_CMD_TRUNK_QUERY, 72, 0, 72};
constexpr Cmd kEthbootSetCfg{KVX_CMD_ETHBOOT_SET_CFG, 16, 16, 16};
constexpr Cmd kEthbootQuery{KVX_CMD_ETHBOOT_QUERY, 16, 16, 16};

constexpr size_t kData = 8; // command data behind the payload header

// A request payload of max(P, E) bytes, zeroed, with the handle's driver
// instance at offset 4 (module 0A moves it; see the log level wrappers).
class Request {
public:
    Request(kvxl_s *h, const Cmd &cmd) : h_(h), cmd_(cmd), bytes_(cmd.P > cmd.E ? cmd.P : cmd.E, 0) {
        put16(4, h != nullptr ? h->instance : 0);
    }
    // 42 when the transport failed, else 0; the driver's status is status().
    kvx_status send() { return kvxl_ioctl_payload(h_, cmd_.code, bytes_.data(), cmd_.P, cmd_.E, cmd_.R); }
    // The transport failure or the driver's status.
    kvx_status run() {
        kvx_status st = send();
        return st != KVX_STATUS_OK ? st : status();
    }
    kvx_status status() const { return get32(0); }

    uint8_t *at(size_t off) { return bytes_.data() + off; }
    void put8(size_t off, uint8_t v) { bytes_[off] = v; }
    void put16(size_t off, uint16_t v) { memcpy(at(off), &v, 2); }
    void put32(size_t off, uint32_t v) { memcpy(at(off), &v, 4); }
    uint32_t get32(size_t off) const {
        uint32_t v;
        memcpy(&v, bytes_.data() + off, 4);
        return v;
    }
    void copyOut(size_t off, void *out, size_t n) const { memcpy(out, bytes_.data() + off, n); }

private:
    kvxl_s *h_;
    Cmd cmd_;
    std::vector<uint8_t> bytes_;
};

// A command without data: its transport failure or status.
inline kvx_status simple(kvxl_s *h, const Cmd &cmd) {
    Request rq(h, cmd);
    return rq.run();
}

inline bool isFcPort(const kvxl_s *h) {
    return h != nullptr && (h->ioc_type == KVX_IOC_TYPE_FC || h->ioc_type == KVX_IOC_TYPE_FCOE);
}

} // namespace kvxlcmd

#endif
