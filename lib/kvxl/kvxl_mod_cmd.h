/*
 * One request of the module command wrappers: a zeroed heap buffer of
 * header + max(P, E) bytes, field setters by payload offset, the send and
 * the reply's status word. The wrappers differ only in their lengths, their
 * arguments and which reply bytes they copy, so each is a row of lengths
 * plus a few lines around this class.
 */
#ifndef KVXL_MOD_CMD_H
#define KVXL_MOD_CMD_H

#include <cstring>

#include "kvxl_handle.h"
#include "kvxl_ioctl.h"
#include "kvxl_stats.h"

/* The command's lengths: payload P, network driver E, request size word R. */
struct kvxl_mod_cmd_def_s {
    kvx_ioctl_cmd code;
    uint32_t plen, elen, rlen;
};

/* Commands of the port module that the module checks use themselves. */
#define KVXL_MOD_PORT_GET_ATTR (kvxl_mod_cmd_def_s{KVX_CMD(0x02, 0x03), 376, 376, 376})
#define KVXL_MOD_PORT_RESET_STATS (kvxl_mod_cmd_def_s{KVX_CMD(0x02, 0x05), 8, 8, 8})
#define KVXL_MOD_PORT_ATTR_QOS 307u     /* u8 within the 368-byte attributes */
#define KVXL_MOD_PORT_ATTR_RATELIM 314u /* u8 */

class KvxlModCmd {
public:
    explicit KvxlModCmd(const kvxl_mod_cmd_def_s &def, bool secret = false);
    ~KvxlModCmd();
    KvxlModCmd(const KvxlModCmd &) = delete;
    KvxlModCmd &operator=(const KvxlModCmd &) = delete;

    /* False when the buffer could not be allocated. */
    bool ok() const { return buf_ != nullptr; }
    uint8_t *payload() { return buf_ + KVX_IOCTL_HDR_LEN; }
    uint32_t room() const { return room_; }

    void setU16(uint32_t off, uint16_t v) { memcpy(payload() + off, &v, sizeof v); }
    void setU32(uint32_t off, uint32_t v) { memcpy(payload() + off, &v, sizeof v); }
    void setU64(uint32_t off, uint64_t v) { memcpy(payload() + off, &v, sizeof v); }
    void setBytes(uint32_t off, const void *p, uint32_t n) { memcpy(payload() + off, p, n); }
    uint32_t u32(uint32_t off) { uint32_t v; memcpy(&v, payload() + off, sizeof v); return v; }
    uint8_t u8(uint32_t off) { return payload()[off]; }
    /* Copies n reply bytes from payload offset off. */
    void copyOut(uint32_t off, void *out, uint32_t n) { memcpy(out, payload() + off, n); }

    /* Puts the handle's instance at payload 4 (unless told not to) and sends.
     * 0 or 42. */
    kvx_status send(kvxl_s *h, bool instance = true);
    uint32_t status() { return u32(0); }

private:
    kvxl_mod_cmd_def_s def_;
    uint32_t room_;
    uint8_t *buf_;
    bool secret_;
};

/* Sends a command without data and returns 42 or its status word. */
kvx_status kvxl_mod_simple(kvxl_s *h, const kvxl_mod_cmd_def_s &def);
/* Sends a command with a u32 argument at payload 8. */
kvx_status kvxl_mod_u32(kvxl_s *h, const kvxl_mod_cmd_def_s &def, uint32_t value);
/* Sends c and copies n reply bytes from payload offset off (and hands out
 * the block's descriptor d when desc is given): whenever the request went
 * through, or only when the driver's status is 0. Result 42 or the status. */
kvx_status kvxl_mod_copy_always(kvxl_s *h, KvxlModCmd &c, uint32_t off, void *out, uint32_t n,
                                const kvx_stats_desc_s **desc = nullptr, const kvx_stats_desc_s *d = nullptr);
kvx_status kvxl_mod_copy_on_success(kvxl_s *h, KvxlModCmd &c, uint32_t off, void *out, uint32_t n,
                                    const kvx_stats_desc_s **desc = nullptr, const kvx_stats_desc_s *d = nullptr);
/* Reads the port's QoS and rate-limit flags from its port attributes; the
 * result is the attribute query's (42 or its status word). */
kvx_status kvxl_mod_port_flags(kvxl_s *h, uint8_t *qos, uint8_t *ratelim);

#endif
