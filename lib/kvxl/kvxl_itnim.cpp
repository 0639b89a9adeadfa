// Nexus (ITN) commands and the FCP initiator module: path time-out, queue
// depth, module statistics, I/O profiling and LUN masks.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kvxl_drvparam.h"
#include "kvxl_rport.h"
#include "kvxl_request.h"

using namespace kvxl;
using namespace kvxl::rport;

namespace {

// Sends the FCP initiator module's commands and those for a single nexus, each built as a Request
// from one of these rows. Module settings go through setArg, which also persists them; commands
// for one nexus mostly go through nexus, which adds the VF and both port names; LUN-mask add and
// delete share lunmaskEntry. The I/O profile is the one reply that is recalculated before the
// caller gets it, and the throughput helper sends nothing but adds up counters read earlier.
constexpr Cmd kFcpimSetPathTov{KVX_CMD_FCPIM_SET_PATH_TOV, 8, 0, 8};
constexpr Cmd kFcpimSetQdepth{KVX_CMD_FCPIM_SET_QDEPTH, 16, 0, 16};
constexpr Cmd kFcpimGetModstats{KVX_CMD_FCPIM_GET_MODSTATS, 224, 0, 224};
constexpr Cmd kFcpimClrModstats{KVX_CMD_FCPIM_CLR_MODSTATS, 8, 0, 8};
constexpr Cmd kFcpimProfileOn{KVX_CMD_FCPIM_PROFILE_ON, 8, 8, 8};
constexpr Cmd kFcpimProfileOff{KVX_CMD_FCPIM_PROFILE_OFF, 8, 8, 8};
constexpr Cmd kFcpimGetDelItnStats{KVX_CMD_FCPIM_GET_DEL_ITN_STATS, 40, 0, 40};
constexpr Cmd kLunmaskAdd{KVX_CMD_FCPIM_LUNMASK_ADD, 32, 0, 32};
constexpr Cmd kLunmaskDelete{KVX_CMD_FCPIM_LUNMASK_DELETE, 32, 0, 32};
constexpr Cmd kLunmaskClear{KVX_CMD_FCPIM_LUNMASK_CLEAR, 8, 0, 8};
constexpr Cmd kLunmaskDisable{KVX_CMD_FCPIM_LUNMASK_DISABLE, 8, 0, 8};
constexpr Cmd kLunmaskEnable{KVX_CMD_FCPIM_LUNMASK_ENABLE, 8, 0, 8};
constexpr Cmd kLunmaskQuery{KVX_CMD_FCPIM_LUNMASK_QUERY, 528, 0, 528};
constexpr Cmd kItnimGetAttr{KVX_CMD_ITNIM_GET_ATTR, 32, 0, 32};
constexpr Cmd kItnimGetIostats{KVX_CMD_ITNIM_GET_IOSTATS, 240, 0, 240};
constexpr Cmd kItnimResetStats{KVX_CMD_ITNIM_RESET_STATS, 24, 0, 24};
constexpr Cmd kItnimGetItnstats{KVX_CMD_ITNIM_GET_ITNSTATS, 72, 0, 72};
// The 24 address bytes and the 296-byte profile make up the 320.
constexpr Cmd kItnimGetIoprofile{KVX_CMD_ITNIM_GET_IOPROFILE, 320, 0, 320};

// Nexus commands: VF id, logical and remote port WWNs, reply at 24.
kvx_status nexus(kvxl_s *h, const Cmd &cmd, uint16_t vf, uint64_t lpwwn, uint64_t rpwwn, void *reply,
                 size_t replyLen, bool onlyOnSuccess, const kvx_stats_desc_s **desc = nullptr,
                 const kvx_stats_desc_s *d = nullptr) {
    Request rq(h, cmd);
    address(rq, vf, lpwwn, rpwwn);
    // The statistics callers pass desc and their layout table d through to the copy; the attribute
    // and reset calls leave both null.
    return onlyOnSuccess ? rq.copyOnSuccess(kRportData, reply, replyLen, desc, d)
                         : rq.copyAlways(kRportData, reply, replyLen, desc, d);
}

// A FCP initiator setting in the payload header's argument word, kept for
// the driver's next start once the driver has it.
template <class Persist> kvx_status setArg(kvxl_s *h, const Cmd &cmd, uint16_t value, Persist persist) {
    Request rq(h, cmd);
    // Offset 6 is the arg word of kvx_ioctl_hdr_s, behind the status at 0 and the instance at 4.
    rq.put16(6, value);
    kvx_status st = rq.run();
    // A refused value must not be persisted, or the stored setting would differ from the one the
    // driver is running with. The caller gets the command's status whatever persist does.
    if (st == KVX_STATUS_OK)
        persist(h, value);
    return st;
}

// The LUN-mask entry commands take the LUN's first two bytes in SCSI order,
// packed by the caller into bytes 5 to 7 of the argument.
kvx_status lunmaskEntry(kvxl_s *h, const Cmd &cmd, uint16_t vf, uint64_t *lpwwn, uint64_t rpwwn, uint64_t lun) {
    // The pointer is needed twice: its value goes into the request, and the port the driver chose
    // may be written back through it.
    if (lpwwn == nullptr)
        return KVX_STATUS_EINVAL;
    Request rq(h, cmd);
    address(rq, vf, *lpwwn, rpwwn);
    // Byte 6 goes to offset 24, and bytes 5 and 7 are ORed together into offset 25. An argument of
    // 0x0105000000000000 thus puts 0x05 at 24 and 0x01 at 25. The lower five bytes are not sent.
    const uint8_t x5 = (uint8_t)(lun >> 40), x6 = (uint8_t)(lun >> 48), x7 = (uint8_t)(lun >> 56);
    rq.put8(24, x6);
    rq.put8(25, (uint8_t)(x5 | x7));
    // Sending and reading the status are separate steps because the port name is taken from the
    // reply in between. A transport failure returns here with *lpwwn unchanged.
    kvx_status st = rq.send();
    if (st != KVX_STATUS_OK)
        return st;
    // The driver names the base port it chose.
    if (*lpwwn == 0)
        *lpwwn = rq.get64(kLpwwn);
    return rq.status();
}

} // namespace

extern "C" {

// Replies are copied into these structures as raw bytes, so a shifted field would compile and then
// show another field's data; the assertions stop that at build time.
static_assert(sizeof(kvx_itnim_attr_s) == 8, "nexus attributes are 8 bytes");
static_assert(sizeof(kvx_itnim_ioprofile_s) == 296, "the I/O profile is 296 bytes");
// Each bucket array is 14 words, or 56 bytes, so the five start at 16, 72, 128, 184 and 240 and
// end at 296.
static_assert(offsetof(kvx_itnim_ioprofile_s, io_comps) == 16, "");
static_assert(offsetof(kvx_itnim_ioprofile_s, min_latency) == 72, "");
static_assert(offsetof(kvx_itnim_ioprofile_s, max_latency) == 128, "");
static_assert(offsetof(kvx_itnim_ioprofile_s, count) == 184, "");
static_assert(offsetof(kvx_itnim_ioprofile_s, avg_latency) == 240, "");
static_assert(sizeof(kvx_lunmask_entry_s) == 32, "LUN-mask entries are 32 bytes");
static_assert(sizeof(kvx_lunmask_s) == 528, "the LUN-mask configuration is 528 bytes");
static_assert(offsetof(kvx_lunmask_s, state) == 6, "");
static_assert(offsetof(kvx_lunmask_s, lun_list) == 14, "");

// A value above the limit is refused before anything is sent or persisted; the limit itself is
// accepted.
kvx_status kvxl_fcpim_set_path_tov(kvxl_s *h, uint16_t tov) {
    if (tov > KVX_PATH_TOV_MAX)
        return KVX_STATUS_BAD_PATH_TOV;
    return setArg(h, kFcpimSetPathTov, tov, kvxl_persist_path_tov);
}

kvx_status kvxl_fcpim_set_qdepth(kvxl_s *h, uint16_t qdepth) {
    if (qdepth > KVX_QDEPTH_MAX)
        return KVX_STATUS_BAD_QDEPTH;
    return setArg(h, kFcpimSetQdepth, qdepth, kvxl_persist_scsi_qdepth);
}

kvx_status kvxl_fcpim_get_modstats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats) {
    Request rq(h, kFcpimGetModstats);
    // The module totals have the length and descriptor of a single nexus's I/O statistics, but
    // start at 8 because no address precedes them.
    return rq.copyOnSuccess(kData, stats, KVX_ITNIM_IOSTATS_LEN, desc, &kvx_itnim_iostats_t);
}

kvx_status kvxl_fcpim_clr_modstats(kvxl_s *h) { return simple(h, kFcpimClrModstats); }
kvx_status kvxl_fcpim_profile_on(kvxl_s *h) { return simple(h, kFcpimProfileOn); }
kvx_status kvxl_fcpim_profile_off(kvxl_s *h) { return simple(h, kFcpimProfileOff); }

kvx_status kvxl_fcpim_get_del_itn_stats(kvxl_s *h, const kvx_stats_desc_s **desc, uint32_t *stats) {
    Request rq(h, kFcpimGetDelItnStats);
    return rq.copyOnSuccess(kData, stats, 4u * KVX_DEL_ITN_STATS_WORDS, desc, &kvx_fcpim_del_itn_stats_t);
}

kvx_status kvxl_fcpim_lunmask_add(kvxl_s *h, uint16_t vf_id, uint64_t *lpwwn, uint64_t rpwwn, uint64_t lun) {
    return lunmaskEntry(h, kLunmaskAdd, vf_id, lpwwn, rpwwn, lun);
}

kvx_status kvxl_fcpim_lunmask_delete(kvxl_s *h, uint16_t vf_id, uint64_t *lpwwn, uint64_t rpwwn, uint64_t lun) {
    return lunmaskEntry(h, kLunmaskDelete, vf_id, lpwwn, rpwwn, lun);
}

kvx_status kvxl_fcpim_lunmask_clear(kvxl_s *h) { return simple(h, kLunmaskClear); }
kvx_status kvxl_fcpim_lunmask_disable(kvxl_s *h) { return simple(h, kLunmaskDisable); }
kvx_status kvxl_fcpim_lunmask_enable(kvxl_s *h) { return simple(h, kLunmaskEnable); }

kvx_status kvxl_fcpim_lunmask_query(kvxl_s *h, kvx_lunmask_s *out) {
    static_assert(sizeof *out == 528, "the query's P is the configuration");
    Request rq(h, kLunmaskQuery);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    kvx_status st = rq.send();
    if (st != KVX_STATUS_OK) {
        printf("ERROR: kvx_status = %d\n", (int)st);
        return st;
    }
    // The configuration overlays the payload from offset 0, header included, so its state field at
    // 6 is the header's argument word. It is copied out even when the driver's status is a
    // failure.
    rq.copyOut(0, out, sizeof *out);
    return rq.status();
}

kvx_status kvxl_itnim_get_attr(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, kvx_itnim_attr_s *attr) {
    return nexus(h, kItnimGetAttr, vf_id, lpwwn, rpwwn, attr, sizeof *attr, false);
}

kvx_status kvxl_itnim_get_iostats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn,
                                  const kvx_stats_desc_s **desc, void *stats) {
    return nexus(h, kItnimGetIostats, vf_id, lpwwn, rpwwn, stats, KVX_ITNIM_IOSTATS_LEN, true, desc,
                 &kvx_itnim_iostats_t);
}

kvx_status kvxl_itnim_reset_stats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn) {
    // The 24-byte row holds only the address, so there is no reply to copy.
    return nexus(h, kItnimResetStats, vf_id, lpwwn, rpwwn, nullptr, 0, true);
}

kvx_status kvxl_itnim_get_itnstats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn,
                                   const kvx_stats_desc_s **desc, void *stats) {
    return nexus(h, kItnimGetItnstats, vf_id, lpwwn, rpwwn, stats, KVX_ITNIM_STATS_LEN, true, desc,
                 &kvx_itnim_stats_t);
}

kvx_status kvxl_itnim_get_ioprofile(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn,
                                    kvx_itnim_ioprofile_s *profile) {
    Request rq(h, kItnimGetIoprofile);
    address(rq, vf_id, lpwwn, rpwwn);
    kvx_status st = rq.send();
    if (st != KVX_STATUS_OK)
        return st;
    st = rq.status();
    // The work is done on a local copy. A transport failure or a zero divisor leaves *profile
    // untouched, while a failure status from the driver hands the record over unscaled.
    kvx_itnim_ioprofile_s p;
    rq.copyOut(kRportData, &p, sizeof p);
    if (st == KVX_STATUS_OK) {
        if (p.clock_res_div == 0)
            return KVX_STATUS_FAILED;
        // The arrays hold 14 buckets whatever count the driver reports.
        p.buckets = std::min(p.buckets, KVX_IOPROFILE_BUCKETS);
        const uint32_t mul = p.clock_res_mul, div = p.clock_res_div;
        // Entries from p.buckets upwards stay unscaled, so callers should read only the first
        // p.buckets.
        for (uint32_t i = 0; i < p.buckets; ++i) {
            // This has to come before the scaling, which could turn the all-ones value into an
            // ordinary-looking minimum.
            if (p.min_latency[i] == 0xFFFFFFFFu)
                p.min_latency[i] = 0;
            // Multiplying first keeps precision: a raw 7 with mul 3 and div 2 gives 21 / 2 = 10,
            // while dividing first would give 9.
            p.max_latency[i] = p.max_latency[i] * mul / div;
            p.min_latency[i] = p.min_latency[i] * mul / div;
            // avg_latency holds a sum until this division: a raw 900 with mul 1, div 3 and count
            // 10 becomes 300, then 30. An empty bucket is skipped to avoid dividing by zero.
            if (p.count[i] != 0)
                p.avg_latency[i] = p.avg_latency[i] * mul / div / p.count[i];
        }
    }
    *profile = p;
    return st;
}

// The result is a byte total, not a rate, as no time enters it. desc must describe the block in
// stats, and the counters are looked up by their text, so these strings have to match the
// descriptor's. A counter that cannot be read counts as 0, which makes a result of 0 ambiguous
// between no traffic and no counters.
uint64_t kvxl_itnim_get_iothroughput(const kvx_stats_desc_s *desc, const void *stats) {
    uint64_t rd = 0, wr = 0;
    if (kvxl_stats_read_counter(desc, stats, "Read data transferred in bytes", &rd) != 0)
        rd = 0;
    if (kvxl_stats_read_counter(desc, stats, "Write data transferred in bytes", &wr) != 0)
        wr = 0;
    return rd + wr;
}

} // extern "C"
