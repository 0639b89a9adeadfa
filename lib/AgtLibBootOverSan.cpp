// Boot over SAN attributes: the adapter's boot configuration and, on a
// mezzanine adapter, the read-only configuration the pre-boot code made.
#include <cstring>

#include "AgtLibLog.h"
#include "AgtLibPort.h"
#include "AgtLibPortUtil.h"
#include "kvxl.h"

AGT_MODULE_LOGGER("AgtLibPort");

using namespace agtport;

namespace {

constexpr int kBiosQueryAttempts = 3;

// A port WWN of all zeros or all ones marks an unused entry.
bool lunEntryEmpty(const kvx_boot_lun_s &l) { return l.pwwn == 0 || l.pwwn == ~uint64_t{0}; }

_bosLun_s bootLun(const kvx_boot_lun_s &l, const char *preBoot) {
    _bosLun_s out;
    wwnField(out.remotePortWwn, l.pwwn);
    uint64_t lun = 0;
    memcpy(&lun, l.lun, sizeof lun);
    lunToString(lun, out.lunNumber, sizeof out.lunNumber);
    copyField(out.preBootConfigured, preBoot);
    return out;
}

} // namespace

// Writes only the pre-boot fields of cfg, so it can add to a record that already holds the
// adapter's own boot settings.
int hba_getPreBootCreatedBOSAttributes(kvxl_s *handle, _bosCfg_s *cfg) {
    if (handle == nullptr || cfg == nullptr) {
        AGT_ERROR("Invalid Input");
        return INVALID_INPUT_ERROR;
    }
    kvx_bios_pbc_s pbc;
    memset(&pbc, 0, sizeof pbc);
    const kvx_status st = kvxl_bios_pbc_query(handle, &pbc);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_bios_pbc_query is failed with %d - %s", st, kvxl_status_text(st));
        cfg->preBootValid = false;
        return static_cast<int>(st);
    }
    cfg->preBootValid = true;
    cfg->preBootBIOSEnable = pbc.pbc_enable == 1;
    // preBootValid true with preBootBIOSEnable false means the query worked and the pre-boot BIOS
    // is off; speed and LUNs are then left untouched.
    if (!cfg->preBootBIOSEnable)
        return AGT_SUCCESS;
    cfg->preBootBIOSSpeed = static_cast<uint32_t>(mapPortSpeed(pbc.speed));
    // Entries are appended without clearing the list, so cfg should arrive with preBootLuns empty.
    for (const kvx_boot_lun_s &l : pbc.blun)
        if (!lunEntryEmpty(l))
            cfg->preBootLuns.push_back(bootLun(l, "true"));
    return AGT_SUCCESS;
}

int hba_getBootOverSanAttributes(_bosCfg_s *cfg) {
    if (cfg == nullptr) {
        AGT_ERROR("Invalid Input");
        return INVALID_INPUT_ERROR;
    }
    kvxl_s *h = nullptr;
    bool mezz = false;
    const char *key = nullptr;
    // A MAC takes precedence; pwwn is read only when the MAC text is empty.
    if (cfg->mac[0] != '\0') {
        key = cfg->mac;
        h = get_fc_kvxl_handler_by_mac(cfg->mac);
        mezz = is_it_mezz_by_mac(cfg->mac);
    } else {
        key = cfg->pwwn;
        h = get_kvxl_handler_by_pwwn(cfg->pwwn);
        mezz = is_it_mezz(cfg->pwwn);
    }
    if (h == nullptr) {
        AGT_ERROR("Port %s Not found", key);
        return PORT_NOT_FOUND;
    }
    kvx_bios_cfg_s bios;
    kvx_status st = KVX_STATUS_OK;
    // Only a busy device is asked again, at once and at most three times in all. Another error
    // ends the call with its code.
    for (int attempt = 1; attempt <= kBiosQueryAttempts; ++attempt) {
        memset(&bios, 0, sizeof bios);
        st = kvxl_bios_query(h, &bios);
        if (st == KVX_STATUS_OK)
            break;
        AGT_ERROR("kvxl_bios_query is failed with %d - %s", st, kvxl_status_text(st));
        if (st != KVX_STATUS_DEVBUSY)
            return static_cast<int>(st);
        // Device busy: a passing condition, asked again.
        AGT_INFO("Retrying kvxl_bios_query");
    }
    // Reached with an error only after the third busy answer. The zeroed settings make enable
    // false and every LUN entry count as empty.
    if (st != KVX_STATUS_OK)
        memset(&bios, 0, sizeof bios);

    cfg->enable = bios.bios_enable == 1;
    // With the adapter's own BIOS off, a mezzanine adapter reports only the pre-boot
    // configuration, and that query's status becomes the result.
    if (mezz && !cfg->enable)
        return hba_getPreBootCreatedBOSAttributes(h, cfg);
    cfg->option = swappedBootOption(bios.boot_lun_option);
    cfg->speed = static_cast<uint32_t>(mapPortSpeed(bios.speed));
    cfg->topology = bios.topology;
    cfg->bootLuns.clear();
    for (uint32_t i = 0; i < KVX_BIOS_MAX_BOOT_LUNS; ++i)
        if (!lunEntryEmpty(bios.blun[i]))
            cfg->bootLuns.push_back(bootLun(bios.blun[i], mezz ? "false" : ""));
    // The result is not used here: preBootValid carries the outcome, and the call returns the
    // status of the adapter's own query.
    if (mezz)
        hba_getPreBootCreatedBOSAttributes(h, cfg);
    return static_cast<int>(st);
}
