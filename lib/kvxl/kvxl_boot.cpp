// Boot code configuration records of a port.
#include <cstring>

#include "kvxl_boot.h"
#include "kvxl_request.h"

using namespace kvxl;

static_assert(sizeof(kvx_boot_lun_s) == 16, "boot LUN entries are 16 bytes");
static_assert(sizeof(kvx_bios_cfg_s) == 144, "the boot configuration record is 144 bytes");
static_assert(offsetof(kvx_bios_cfg_s, cksum) == 2, "");
static_assert(offsetof(kvx_bios_cfg_s, bios_enable) == 4, "");
static_assert(offsetof(kvx_bios_cfg_s, nbluns) == 8, "");
static_assert(offsetof(kvx_bios_cfg_s, blun) == 16, "");
static_assert(sizeof(kvx_bios_pbc_s) == 136, "the pre-boot record is 136 bytes");
static_assert(offsetof(kvx_bios_pbc_s, blun) == 8, "");

namespace {

// Status, instance, 2 reserved, then the record at payload 8.
constexpr Cmd kBiosSetCfg{KVX_CMD_BIOS_SET_CFG, 152, 0, 152};
constexpr Cmd kBiosQuery{KVX_CMD_BIOS_QUERY, 152, 0, 152};
constexpr Cmd kBiosPbcQuery{KVX_CMD_BIOS_PBC_QUERY, 144, 0, 144};
constexpr size_t kRecord = 8;
static_assert(holdsRecord(kBiosQuery, kRecord, sizeof(kvx_bios_cfg_s)), "kBiosQuery holds its record");
static_assert(holdsRecord(kBiosSetCfg, kRecord, sizeof(kvx_bios_cfg_s)), "kBiosSetCfg holds its record");
static_assert(holdsRecord(kBiosPbcQuery, kRecord, sizeof(kvx_bios_pbc_s)), "kBiosPbcQuery holds its record");

} // namespace

extern "C" {

uint16_t kvxl_bios_cksum(const kvx_bios_cfg_s *cfg) {
    uint8_t b[sizeof *cfg];
    memcpy(b, cfg, sizeof b);
    b[2] = b[3] = 0;
    uint16_t sum = 0;
    for (size_t i = 0; i < sizeof b; i += 2)
        sum ^= (uint16_t)(b[i] | b[i + 1] << 8);
    return sum;
}

kvx_status kvxl_bios_set_cfg(kvxl_s *h, const kvx_bios_cfg_s *cfg) {
    if (cfg->bios_enable == 1 && (cfg->speed == 0 || cfg->nbluns > KVX_BIOS_MAX_BOOT_LUNS))
        return KVX_STATUS_EINVAL;
    kvx_bios_cfg_s rec = *cfg;
    rec.cksum = 0;
    const uint16_t cksum = kvxl_bios_cksum(&rec);
    // Little-endian on the wire whatever the host.
    uint8_t le[2] = {(uint8_t)cksum, (uint8_t)(cksum >> 8)};
    memcpy(&rec.cksum, le, sizeof le);
    Request rq(h, kBiosSetCfg);
    rq.putBytes(kRecord, &rec, sizeof rec);
    return rq.run();
}

kvx_status kvxl_bios_query(kvxl_s *h, kvx_bios_cfg_s *cfg) {
    Request rq(h, kBiosQuery);
    kvx_status st = rq.send();
    if (st != KVX_STATUS_OK)
        return st;
    // A refused query (device busy above all) is not an adapter without a
    // configuration: answering it with the default record would report
    // success and overwrite the adapter's boot settings.
    if (rq.status() != KVX_STATUS_OK)
        return rq.status();
    kvx_bios_cfg_s rec;
    rq.copyOut(kRecord, &rec, sizeof rec);
    if (rec.version == KVX_BIOS_CFG_VERSION) {
        *cfg = rec;
        return rq.status();
    }
    // An adapter without a configuration gets the default one, so callers
    // never see a record of another version.
    kvx_bios_cfg_s def;
    memset(&def, 0, sizeof def);
    def.version = KVX_BIOS_CFG_VERSION;
    def.bios_enable = 1;
    def.speed = KVX_BIOS_SPEED_AUTO;
    st = kvxl_bios_set_cfg(h, &def);
    if (st == KVX_STATUS_OK)
        *cfg = def;
    return st;
}

kvx_status kvxl_bios_pbc_query(kvxl_s *h, kvx_bios_pbc_s *pbc) {
    Request rq(h, kBiosPbcQuery);
    return rq.copyAlways(kRecord, pbc, sizeof *pbc);
}

} // extern "C"
