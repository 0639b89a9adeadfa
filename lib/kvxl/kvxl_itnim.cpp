// Nexus (ITN) commands and the FCP initiator module: path time-out, queue
// depth, module statistics, I/O profiling and LUN masks.
#include <algorithm>
#include <cstdio>

#include "kvxl_drvparam.h"
#include "kvxl_rport.h"
#include "kvxl_rport_req.h"

using namespace kvxl::rport;

namespace {

// Commands that carry nothing but the payload header.
kvx_status plain(kvxl_s *h, kvx_ioctl_cmd code, uint32_t eth_len = 0) {
    Request rq(8);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    kvx_status st = rq.send(h, code, eth_len);
    return st != KVX_STATUS_OK ? st : rq.status();
}

// Nexus commands: VF id, logical and remote port WWNs, reply at 24.
kvx_status nexus(kvxl_s *h, kvx_ioctl_cmd code, uint32_t plen, uint16_t vf, uint64_t lpwwn, uint64_t rpwwn,
                 void *reply, size_t replyLen, bool onlyOnSuccess) {
    Request rq(plen);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    put16(rq.payload(), kVfId, vf);
    put64(rq.payload(), kLpwwn, lpwwn);
    put64(rq.payload(), kRpwwn, rpwwn);
    kvx_status st = rq.send(h, code);
    if (st != KVX_STATUS_OK)
        return st;
    if (replyLen > 0 && (!onlyOnSuccess || rq.status() == KVX_STATUS_OK))
        memcpy(reply, rq.payload() + kRportData, replyLen);
    return rq.status();
}

// The LUN-mask entry commands take the LUN's first two bytes in SCSI order,
// packed by the caller into bytes 5 to 7 of the argument.
kvx_status lunmaskEntry(kvxl_s *h, kvx_ioctl_cmd code, uint16_t vf, uint64_t *lpwwn, uint64_t rpwwn, uint64_t lun) {
    if (lpwwn == nullptr)
        return KVX_STATUS_EINVAL;
    Request rq(32);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    uint8_t *p = rq.payload();
    put16(p, kVfId, vf);
    put64(p, kLpwwn, *lpwwn);
    put64(p, kRpwwn, rpwwn);
    const uint8_t x5 = (uint8_t)(lun >> 40), x6 = (uint8_t)(lun >> 48), x7 = (uint8_t)(lun >> 56);
    p[24] = x6;
    p[25] = (uint8_t)(x5 | x7);
    kvx_status st = rq.send(h, code);
    if (st != KVX_STATUS_OK)
        return st;
    // The driver names the base port it chose.
    if (*lpwwn == 0)
        *lpwwn = get64(p, kLpwwn);
    return rq.status();
}

} // namespace

extern "C" {

static_assert(sizeof(kvx_itnim_attr_s) == 8, "nexus attributes are 8 bytes");
static_assert(sizeof(kvx_itnim_ioprofile_s) == 296, "the I/O profile is 296 bytes");
static_assert(offsetof(kvx_itnim_ioprofile_s, io_comps) == 16, "");
static_assert(offsetof(kvx_itnim_ioprofile_s, min_latency) == 72, "");
static_assert(offsetof(kvx_itnim_ioprofile_s, max_latency) == 128, "");
static_assert(offsetof(kvx_itnim_ioprofile_s, count) == 184, "");
static_assert(offsetof(kvx_itnim_ioprofile_s, avg_latency) == 240, "");
static_assert(sizeof(kvx_lunmask_entry_s) == 32, "LUN-mask entries are 32 bytes");
static_assert(sizeof(kvx_lunmask_s) == 528, "the LUN-mask configuration is 528 bytes");
static_assert(offsetof(kvx_lunmask_s, state) == 6, "");
static_assert(offsetof(kvx_lunmask_s, lun_list) == 14, "");

kvx_status kvxl_fcpim_set_path_tov(kvxl_s *h, uint16_t tov) {
    if (tov > KVX_PATH_TOV_MAX)
        return KVX_STATUS_BAD_PATH_TOV;
    Request rq(8);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    put16(rq.payload(), 6, tov);
    kvx_status st = rq.send(h, KVX_CMD_FCPIM_SET_PATH_TOV);
    if (st != KVX_STATUS_OK)
        return st;
    if (rq.status() != KVX_STATUS_OK)
        return rq.status();
    // The driver has the value; the registry copy only serves its next start.
    kvxl_persist_path_tov(h, tov);
    return KVX_STATUS_OK;
}

kvx_status kvxl_fcpim_set_qdepth(kvxl_s *h, uint16_t qdepth) {
    if (qdepth > KVX_QDEPTH_MAX)
        return KVX_STATUS_BAD_QDEPTH;
    Request rq(16);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    put16(rq.payload(), 6, qdepth);
    kvx_status st = rq.send(h, KVX_CMD_FCPIM_SET_QDEPTH);
    if (st != KVX_STATUS_OK)
        return st;
    if (rq.status() != KVX_STATUS_OK)
        return rq.status();
    kvxl_persist_scsi_qdepth(h, qdepth);
    return KVX_STATUS_OK;
}

kvx_status kvxl_fcpim_get_modstats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats) {
    Request rq(224);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    kvx_status st = rq.send(h, KVX_CMD_FCPIM_GET_MODSTATS);
    if (st != KVX_STATUS_OK)
        return st;
    if (rq.status() != KVX_STATUS_OK)
        return rq.status();
    memcpy(stats, rq.payload() + 8, KVX_ITNIM_IOSTATS_LEN);
    *desc = &kvx_itnim_iostats_t;
    return KVX_STATUS_OK;
}

kvx_status kvxl_fcpim_clr_modstats(kvxl_s *h) { return plain(h, KVX_CMD_FCPIM_CLR_MODSTATS); }
kvx_status kvxl_fcpim_profile_on(kvxl_s *h) { return plain(h, KVX_CMD_FCPIM_PROFILE_ON, 8); }
kvx_status kvxl_fcpim_profile_off(kvxl_s *h) { return plain(h, KVX_CMD_FCPIM_PROFILE_OFF, 8); }

kvx_status kvxl_fcpim_get_del_itn_stats(kvxl_s *h, const kvx_stats_desc_s **desc, uint32_t *stats) {
    Request rq(40);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    kvx_status st = rq.send(h, KVX_CMD_FCPIM_GET_DEL_ITN_STATS);
    if (st != KVX_STATUS_OK)
        return st;
    if (rq.status() != KVX_STATUS_OK)
        return rq.status();
    memcpy(stats, rq.payload() + 8, 4u * KVX_DEL_ITN_STATS_WORDS);
    *desc = &kvx_fcpim_del_itn_stats_t;
    return KVX_STATUS_OK;
}

kvx_status kvxl_fcpim_lunmask_add(kvxl_s *h, uint16_t vf_id, uint64_t *lpwwn, uint64_t rpwwn, uint64_t lun) {
    return lunmaskEntry(h, KVX_CMD_FCPIM_LUNMASK_ADD, vf_id, lpwwn, rpwwn, lun);
}

kvx_status kvxl_fcpim_lunmask_delete(kvxl_s *h, uint16_t vf_id, uint64_t *lpwwn, uint64_t rpwwn, uint64_t lun) {
    return lunmaskEntry(h, KVX_CMD_FCPIM_LUNMASK_DELETE, vf_id, lpwwn, rpwwn, lun);
}

kvx_status kvxl_fcpim_lunmask_clear(kvxl_s *h) { return plain(h, KVX_CMD_FCPIM_LUNMASK_CLEAR); }
kvx_status kvxl_fcpim_lunmask_disable(kvxl_s *h) { return plain(h, KVX_CMD_FCPIM_LUNMASK_DISABLE); }
kvx_status kvxl_fcpim_lunmask_enable(kvxl_s *h) { return plain(h, KVX_CMD_FCPIM_LUNMASK_ENABLE); }

kvx_status kvxl_fcpim_lunmask_query(kvxl_s *h, kvx_lunmask_s *out) {
    Request rq(sizeof *out);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    kvx_status st = rq.send(h, KVX_CMD_FCPIM_LUNMASK_QUERY);
    if (st != KVX_STATUS_OK) {
        printf("ERROR: kvx_status = %d\n", (int)st);
        return st;
    }
    memcpy(out, rq.payload(), sizeof *out);
    return rq.status();
}

kvx_status kvxl_itnim_get_attr(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn, kvx_itnim_attr_s *attr) {
    return nexus(h, KVX_CMD_ITNIM_GET_ATTR, 32, vf_id, lpwwn, rpwwn, attr, sizeof *attr, false);
}

kvx_status kvxl_itnim_get_iostats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn,
                                  const kvx_stats_desc_s **desc, void *stats) {
    kvx_status st = nexus(h, KVX_CMD_ITNIM_GET_IOSTATS, 240, vf_id, lpwwn, rpwwn, stats, KVX_ITNIM_IOSTATS_LEN, true);
    if (st == KVX_STATUS_OK)
        *desc = &kvx_itnim_iostats_t;
    return st;
}

kvx_status kvxl_itnim_reset_stats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn) {
    return nexus(h, KVX_CMD_ITNIM_RESET_STATS, 24, vf_id, lpwwn, rpwwn, nullptr, 0, true);
}

kvx_status kvxl_itnim_get_itnstats(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn,
                                   const kvx_stats_desc_s **desc, void *stats) {
    kvx_status st = nexus(h, KVX_CMD_ITNIM_GET_ITNSTATS, 72, vf_id, lpwwn, rpwwn, stats, KVX_ITNIM_STATS_LEN, true);
    if (st == KVX_STATUS_OK)
        *desc = &kvx_itnim_stats_t;
    return st;
}

kvx_status kvxl_itnim_get_ioprofile(kvxl_s *h, uint16_t vf_id, uint64_t lpwwn, uint64_t rpwwn,
                                    kvx_itnim_ioprofile_s *profile) {
    Request rq(320);
    if (!rq.ok())
        return KVX_STATUS_ENOMEM;
    put16(rq.payload(), kVfId, vf_id);
    put64(rq.payload(), kLpwwn, lpwwn);
    put64(rq.payload(), kRpwwn, rpwwn);
    kvx_status st = rq.send(h, KVX_CMD_ITNIM_GET_IOPROFILE);
    if (st != KVX_STATUS_OK)
        return st;
    st = rq.status();
    kvx_itnim_ioprofile_s p;
    memcpy(&p, rq.payload() + kRportData, sizeof p);
    if (st == KVX_STATUS_OK) {
        if (p.clock_res_div == 0)
            return KVX_STATUS_FAILED;
        // The arrays hold 14 buckets whatever count the driver reports.
        p.buckets = std::min(p.buckets, KVX_IOPROFILE_BUCKETS);
        const uint32_t mul = p.clock_res_mul, div = p.clock_res_div;
        for (uint32_t i = 0; i < p.buckets; ++i) {
            if (p.min_latency[i] == 0xFFFFFFFFu)
                p.min_latency[i] = 0;
            p.max_latency[i] = p.max_latency[i] * mul / div;
            p.min_latency[i] = p.min_latency[i] * mul / div;
            if (p.count[i] != 0)
                p.avg_latency[i] = p.avg_latency[i] * mul / div / p.count[i];
        }
    }
    *profile = p;
    return st;
}

uint64_t kvxl_itnim_get_iothroughput(const kvx_stats_desc_s *desc, const void *stats) {
    uint64_t rd = 0, wr = 0;
    if (kvxl_stats_read_counter(desc, stats, "Read data transferred in bytes", &rd) != 0)
        rd = 0;
    if (kvxl_stats_read_counter(desc, stats, "Write data transferred in bytes", &wr) != 0)
        wr = 0;
    return rd + wr;
}

} // extern "C"
