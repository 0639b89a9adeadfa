// Module commands: virtual ports and fabrics, port log, QoS, target rate
// limiting and vHBAs. Authentication is in kvxl_mod_auth.cpp, persistent
// binding in kvxl_mod_pbind.cpp.
#include <cstddef>

#include "kvxl_drvparam.h"
#include "kvxl_mod.h"
#include "kvxl_request.h"

using namespace kvxl;

// Sends single commands to the driver for one port handle and returns the resulting status. A call
// picks a fixed Cmd, fills a Request with an address or a setting, then runs it or has the reply
// record copied into the caller's buffer. Turning on QoS or rate limiting first reads the port's
// current flags, because each is refused while the other is on. Setting changes also name the
// kvxl_persist function for their value. The asserts here pin the records' layouts, since they are
// copied as raw bytes at fixed offsets.
static_assert(sizeof(kvx_vport_cfg_s) == 176, "virtual port creation data is 176 bytes");
static_assert(offsetof(kvx_vport_cfg_s, nwwn) == 8, "node WWN at 8");
static_assert(offsetof(kvx_vport_cfg_s, sym_name) == 16, "symbolic name at 16");
static_assert(offsetof(kvx_vport_cfg_s, roles) == 144, "roles at 144");
// 224 bytes of logical port attributes plus two u32 make 232; with the 16 bytes in front of the
// record this fills the 248-byte VPORT_GET_ATTR payload.
static_assert(sizeof(kvx_vport_attr_s) == 232, "virtual port attributes are 232 bytes");
static_assert(offsetof(kvx_vport_attr_s, vport_state) == 224, "virtual port state behind the lport attributes");
static_assert(sizeof(kvx_qos_attr_s) == 8, "QoS attributes are one u64");
static_assert(offsetof(kvx_qos_attr_s, total_bb_cr) == 4, "BB credit at 4");
// No command below uses the authentication and binding records; only their layouts are checked
// here.
static_assert(sizeof(kvx_auth_attr_s) == 24, "authentication attributes are six u32");
static_assert(offsetof(kvx_auth_attr_s, secret_set) == 20, "secret flag at 20");
static_assert(sizeof(kvx_pbind_entry_s) == 24, "binding entries are 24 bytes");
static_assert(offsetof(kvx_pbind_entry_s, mapping) == 16, "mapping word at 16");
static_assert(sizeof(kvx_vhba_attr_s) == 32, "vHBA attributes are 32 bytes");
static_assert(offsetof(kvx_vhba_attr_s, profiling) == 20 && offsetof(kvx_vhba_attr_s, port_log) == 24 &&
                  offsetof(kvx_vhba_attr_s, path_tov) == 28,
              "vHBA fields read by the port services");

namespace {

// After the code come the payload length, the network driver length and the request size word, in
// the order of the legend in kvxl_mod.h. The payload covers the leading bytes plus the record: 16
// + 176 = 192 here, and 8 + 48 = 56 for VF_GET_STATS.
constexpr Cmd VPORT_CREATE{KVX_CMD_VPORT_CREATE, 192, 0, 192};
constexpr Cmd VPORT_DELETE{KVX_CMD_VPORT_DELETE, 16, 0, 16};
constexpr Cmd VPORT_GET_ATTR{KVX_CMD_VPORT_GET_ATTR, 248, 0, 248};
constexpr Cmd VPORT_GET_STATS{KVX_CMD_VPORT_GET_STATS, 304, 0, 304};
constexpr Cmd VPORT_RESET_STATS{KVX_CMD_VPORT_RESET_STATS, 16, 0, 16};
constexpr Cmd VF_GET_STATS{KVX_CMD_VF_GET_STATS, 56, 0, 56};
constexpr Cmd VF_RESET_STATS{KVX_CMD_VF_RESET_STATS, 8, 0, 8};
constexpr Cmd PORTLOG_CLR{KVX_CMD_PORTLOG_CLR, 8, 0, 8};
constexpr Cmd PORTLOG_SET{KVX_CMD_PORTLOG_SET, 16, 0, 16};
constexpr Cmd QOS_ENABLE{KVX_CMD_QOS_ENABLE, 8, 0, 8};
constexpr Cmd QOS_DISABLE{KVX_CMD_QOS_DISABLE, 8, 0, 8};
constexpr Cmd QOS_GET_ATTR{KVX_CMD_QOS_GET_ATTR, 16, 0, 16};
constexpr Cmd QOS_GET_STATS{KVX_CMD_QOS_GET_STATS, 368, 0, 368};
constexpr Cmd QOS_RESET_STATS{KVX_CMD_QOS_RESET_STATS, 8, 0, 8};
constexpr Cmd RATELIM_ENABLE{KVX_CMD_RATELIM_ENABLE, 8, 0, 8};
constexpr Cmd RATELIM_DISABLE{KVX_CMD_RATELIM_DISABLE, 8, 0, 8};
constexpr Cmd RATELIM_DEFSPEED{KVX_CMD_RATELIM_DEFSPEED, 12, 0, 12};
// Unlike the commands above, the vHBA commands have a non-zero network driver length, equal to
// their payload.
constexpr Cmd VHBA_GET_ATTR{KVX_CMD_VHBA_GET_ATTR, 40, 40, 40};
constexpr Cmd VHBA_ENABLE{KVX_CMD_VHBA_ENABLE, 8, 8, 8};
constexpr Cmd VHBA_DISABLE{KVX_CMD_VHBA_DISABLE, 8, 8, 8};
// Ties each reply's record offset and size to its command, so a record that grows without its Cmd
// stops the build. The offsets must match those given to the copy calls below.
static_assert(holdsRecord(VPORT_GET_ATTR, 16, sizeof(kvx_vport_attr_s)), "VPORT_GET_ATTR holds its record");
static_assert(holdsRecord(QOS_GET_ATTR, 8, sizeof(kvx_qos_attr_s)), "QOS_GET_ATTR holds its record");
static_assert(holdsRecord(VHBA_GET_ATTR, 8, sizeof(kvx_vhba_attr_s)), "VHBA_GET_ATTR holds its record");

// Port attributes: the module checks read the QoS and rate-limit flags.
constexpr Cmd PORT_GET_ATTR{KVX_CMD(0x02, 0x03), 376, 376, 376};
// Offsets count from the start of the attributes, not of the payload, which is 8 bytes longer (376
// against 368).
constexpr uint32_t PORT_ATTR_QOS = 307;     // u8 within the 368-byte attributes
constexpr uint32_t PORT_ATTR_RATELIM = 314; // u8

// Virtual port commands address the port by fabric id (payload 6) and the
// virtual port's WWN (payload 8).
void vportAddress(Request &c, uint16_t vf_id, uint64_t vwwn) {
    // Together the two fields end at byte 16, which is the whole payload of a delete or a
    // statistics reset and the place where the reply record starts in the queries.
    c.put16(6, vf_id);
    c.put64(8, vwwn);
}

// Reads the port's QoS and rate-limit flags from its port attributes; the
// result is the attribute query's (42 or its status word).
kvx_status portFlags(kvxl_s *h, uint8_t *qos, uint8_t *ratelim) {
    // The flags are set only when the request itself went through, so callers start them at 0 and
    // test the result before using them.
    Request c(h, PORT_GET_ATTR);
    kvx_status st = c.send();
    if (st)
        return st;
    *qos = c.get8(kData + PORT_ATTR_QOS);
    *ratelim = c.get8(kData + PORT_ATTR_RATELIM);
    // The flags are already stored at this point even if the driver's status word is an error.
    return c.status();
}

// Guards the QoS functions, which refuse other port types before any command is sent.
bool isFc(kvxl_s *h) { return h->ioc_type == KVX_IOC_TYPE_FC; }

} // namespace

extern "C" {

// ---- virtual ports -----------------------------------------------------------

kvx_status kvxl_vport_cfg_complete(kvxl_s *h, kvx_vport_cfg_s *cfg) {
    // A node WWN the caller has set is kept and costs no query; only 0 leads to one. If that query
    // fails, cfg stays unchanged.
    if (cfg->nwwn == 0) {
        // The caller's data takes the base port's node WWN: the record file
        // and the persisted list keep what was really created.
        kvx_ioc_info_s info;
        kvx_status st = kvxl_ioc_get_info(h, &info);
        if (st)
            return st;
        cfg->nwwn = info.nwwn;
    }
    return KVX_STATUS_OK;
}

// cfg is also an output: a zero node WWN is replaced in it, even when the role check or the
// command then fails.
kvx_status kvxl_vport_create(kvxl_s *h, uint16_t vf_id, kvx_vport_cfg_s *cfg) {
    if (kvx_status st = kvxl_vport_cfg_complete(h, cfg))
        return st;
    // Only 1, 4 and 5 pass. A value with the TM bit, such as 3, or no role at all is refused
    // before a command is built.
    if (cfg->roles != KVX_ROLE_IM && cfg->roles != KVX_ROLE_IP && cfg->roles != (KVX_ROLE_IM | KVX_ROLE_IP))
        return KVX_STATUS_FAILED;
    Request c(h, VPORT_CREATE);
    // A request that could not get its memory ends here, before any field is put into it.
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    // Only the fabric id is filled in ahead of the record; the new port's own WWN travels inside
    // cfg, so vportAddress is not used.
    c.put16(6, vf_id);
    c.putBytes(16, cfg, sizeof *cfg);
    return c.run();
}

kvx_status kvxl_vport_delete(kvxl_s *h, uint16_t vf_id, uint64_t vwwn) {
    Request c(h, VPORT_DELETE);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    vportAddress(c, vf_id, vwwn);
    return c.run();
}

kvx_status kvxl_vport_get_attr(kvxl_s *h, uint16_t vf_id, uint64_t vwwn, kvx_vport_attr_s *attr) {
    Request c(h, VPORT_GET_ATTR);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    vportAddress(c, vf_id, vwwn);
    return c.copyAlways(16, attr, sizeof *attr);
}

// stats must have room for KVX_VPORT_STATS_LEN (288) bytes; 16 address bytes plus that block give
// the 304-byte payload.
kvx_status kvxl_vport_get_stats(kvxl_s *h, uint16_t vf_id, uint64_t vwwn, const kvx_stats_desc_s **desc,
                                void *stats) {
    Request c(h, VPORT_GET_STATS);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    vportAddress(c, vf_id, vwwn);
    return c.copyAlways(16, stats, KVX_VPORT_STATS_LEN, desc, &kvx_vport_stats_t);
}

kvx_status kvxl_vport_reset_stats(kvxl_s *h, uint16_t vf_id, uint64_t vwwn) {
    Request c(h, VPORT_RESET_STATS);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    vportAddress(c, vf_id, vwwn);
    return c.run();
}

// ---- virtual fabrics ----------------------------------------------------------

kvx_status kvxl_vf_get_stats(kvxl_s *h, uint16_t vf_id, const kvx_stats_desc_s **desc, void *stats) {
    Request c(h, VF_GET_STATS);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    // A fabric is addressed by its id alone, so the block follows at 8 instead of 16.
    c.put16(6, vf_id);
    return c.copyOnSuccess(8, stats, KVX_VF_STATS_LEN, desc, &kvx_vf_stats_t);
}

kvx_status kvxl_vf_reset_stats(kvxl_s *h, uint16_t vf_id) {
    Request c(h, VF_RESET_STATS);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    c.put16(6, vf_id);
    return c.run();
}

// ---- port log ------------------------------------------------------------------

kvx_status kvxl_debug_portlog_clr(kvxl_s *h) { return simple(h, PORTLOG_CLR); }

// Any non-zero value is sent as 1, so on = 5 and on = 1 ask for the same thing.
kvx_status kvxl_debug_portlog_set(kvxl_s *h, uint32_t on) { return withWord(h, PORTLOG_SET, on ? 1u : 0u); }

// ---- QoS -------------------------------------------------------------------------

kvx_status kvxl_qos_enable(kvxl_s *h) {
    if (!isFc(h))
        return KVX_STATUS_QOS_FC_ONLY;
    uint8_t qos = 0, ratelim = 0;
    kvx_status st = portFlags(h, &qos, &ratelim);
    if (st)
        return st;
    // Rate limiting has to be off first. The caller gets a distinct status and neither setting is
    // changed.
    if (ratelim)
        return KVX_STATUS_TRL_ENABLED;
    return simplePersisted(h, QOS_ENABLE, 1, kvxl_persist_qos);
}

// Needs no look at the flags, since only turning QoS on can conflict with rate limiting.
kvx_status kvxl_qos_disable(kvxl_s *h) {
    if (!isFc(h))
        return KVX_STATUS_QOS_FC_ONLY;
    return simplePersisted(h, QOS_DISABLE, 0, kvxl_persist_qos);
}

kvx_status kvxl_qos_get_attr(kvxl_s *h, kvx_qos_attr_s *attr) {
    if (!isFc(h))
        return KVX_STATUS_QOS_FC_ONLY;
    Request c(h, QOS_GET_ATTR);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    return c.copyOnSuccess(8, attr, sizeof *attr);
}

kvx_status kvxl_qos_get_stats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats) {
    if (!isFc(h))
        return KVX_STATUS_QOS_FC_ONLY;
    Request c(h, QOS_GET_STATS);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    // The QoS block is described by the FC port statistics descriptor, so a change to that table
    // also affects how this block is read.
    return c.copyOnSuccess(8, stats, KVX_QOS_STATS_LEN, desc, &kvx_fcport_stats_t);
}

kvx_status kvxl_qos_reset_stats(kvxl_s *h) {
    if (!isFc(h))
        return KVX_STATUS_QOS_FC_ONLY;
    return simple(h, QOS_RESET_STATS);
}

// ---- target rate limiting -----------------------------------------------------------

kvx_status kvxl_ratelim_enable(kvxl_s *h) {
    uint8_t qos = 0, ratelim = 0;
    kvx_status st = portFlags(h, &qos, &ratelim);
    if (st)
        return st;
    if (qos)
        return KVX_STATUS_QOS_ENABLED;
    return simplePersisted(h, RATELIM_ENABLE, 1, kvxl_persist_rate_limit);
}

kvx_status kvxl_ratelim_disable(kvxl_s *h) {
    return simplePersisted(h, RATELIM_DISABLE, 0, kvxl_persist_rate_limit);
}

// The speed is handed on unchanged and the QoS flag is not consulted, as this does not turn
// limiting on.
kvx_status kvxl_ratelim_set_defspeed(kvxl_s *h, uint32_t speed) {
    return withWordPersisted(h, RATELIM_DEFSPEED, speed, kvxl_persist_trl_defspd);
}

// ---- vHBA --------------------------------------------------------------------------------

kvx_status kvxl_vhba_get_attr(kvxl_s *h, kvx_vhba_attr_s *attr) {
    Request c(h, VHBA_GET_ATTR);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    // The field that holds the fabric id in the virtual port commands carries the PCI function
    // here, narrowed to 16 bits.
    c.put16(6, static_cast<uint16_t>(h->pci_fn));
    return c.copyAlways(8, attr, sizeof *attr);
}

// Uses simple, not simplePersisted, so no kvxl_persist function is named for the vHBA state.
kvx_status kvxl_vhba_enable(kvxl_s *h) { return simple(h, VHBA_ENABLE); }

kvx_status kvxl_vhba_disable(kvxl_s *h) { return simple(h, VHBA_DISABLE); }

} // extern "C"
