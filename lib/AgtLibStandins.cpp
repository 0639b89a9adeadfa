// Private stand-ins for calls whose owners are not in the tree yet.
//
// Each is a weak definition that answers 26 ("Command/API not supported") or
// succeeds without doing anything, so the object layer builds and its
// start-up runs; the real definition, once linked, takes precedence. Remove
// an entry as soon as its owner lands.
#include "AgtLibLower.h"

#define AGT_STANDIN __attribute__((weak))

namespace {
constexpr kvx_status kNotSupported = 26;
}

extern "C" {
AGT_STANDIN kvx_status kvxl_cee_get_attr(kvxl_s *, kvx_cee_attr_s *) { return kNotSupported; }
AGT_STANDIN kvx_status kvxl_flash_get_attr(kvxl_s *, kvx_flash_attr_s *) { return kNotSupported; }
AGT_STANDIN kvx_status kvxl_flash_update_part(kvxl_s *, uint32_t, uint8_t, const void *, int, uint32_t) {
    return kNotSupported;
}
AGT_STANDIN kvx_status kvxl_boot_fwupdate(kvxl_s *, const char *, uint16_t, uint16_t *, uint32_t *) {
    return kNotSupported;
}
AGT_STANDIN kvx_status kvxl_aen_init(void) { return 0; }
AGT_STANDIN kvx_status kvxl_ioc_get_stats(kvxl_s *, kvx_ioc_stats_s *, const kvx_stats_desc_s **) {
    return kNotSupported;
}
AGT_STANDIN kvx_status kvxl_ioc_reset_stats(kvxl_s *) { return kNotSupported; }
AGT_STANDIN int kvxl_adapter_is_disabled(uint32_t) { return 0; }
AGT_STANDIN kvx_status kvxl_adapter_enable(uint32_t) { return kNotSupported; }
AGT_STANDIN kvx_status kvxl_adapter_disable(uint32_t) { return kNotSupported; }
AGT_STANDIN void kvxl_adapter_set_name(uint32_t, const char *) { kvxl_set_last_error(kNotSupported); }
AGT_STANDIN kvx_status kvxl_trunk_enable(uint32_t) { return kNotSupported; }
AGT_STANDIN kvx_status kvxl_trunk_disable(uint32_t) { return kNotSupported; }
AGT_STANDIN kvx_status kvxl_trunk_query(uint32_t, kvx_trunk_attr_s *) { return kNotSupported; }
AGT_STANDIN kvx_status kvxl_port_get_attr(kvxl_s *, kvx_port_attr_s *) { return kNotSupported; }
}

// Event registration (subsystem 7) and virtual-port re-creation.
AGT_STANDIN int hba_registerForEvents() { return 0; }
AGT_STANDIN int vport_db_init() { return 0; }
