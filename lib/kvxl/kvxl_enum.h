/* Texts for the small state, type and reason codes the drivers report. */
#ifndef KVXL_ENUM_H
#define KVXL_ENUM_H

#include "kvxl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A table entry; a table ends with id KVXL_ENUM_END. Ids need not be in order. */
typedef struct kvxl_enum_entry_s {
    uint32_t id;
    const char *text;
} kvxl_enum_entry_s;
#define KVXL_ENUM_END 0xFFFFFFFFu

/* The text of the first entry with the code, "unknown" when none. */
const char *kvxl_enum_text(const kvxl_enum_entry_s *table, uint32_t code);

const char *kvxl_flash_state_text(uint32_t code);
const char *kvxl_ioc_state_text(uint32_t code);
const char *kvxl_port_state_text(uint32_t code);
const char *kvxl_itnim_state_text(uint32_t code);
const char *kvxl_auth_state_text(uint32_t code);
const char *kvxl_auth_rjt_reason_text(uint32_t code);
const char *kvxl_auth_rjt_expl_text(uint32_t code);
const char *kvxl_vport_state_text(uint32_t code);
const char *kvxl_cee_reason_text(uint32_t code);
const char *kvxl_ethport_link_text(uint32_t code);
const char *kvxl_trunk_state_text(uint32_t code);
const char *kvxl_trunk_link_state_text(uint32_t code);
const char *kvxl_link_fctl_text(uint32_t code);
const char *kvxl_cee_link_state_text(uint32_t code);
const char *kvxl_ioc_type_text(uint32_t code);
const char *kvxl_lport_role_text(uint32_t code);

/* "Unknown" from 16 (port) and 12 (vport) upwards. */
const char *kvxl_port_state_name(uint32_t code);
const char *kvxl_vport_state_name(uint32_t code);

/* SFP media: "--", "cu", "lw", "sw", "el", "us"; "unknown" above 5. */
const char *kvxl_sfp_media_text(uint32_t code);

/* LLDP chassis and port identifiers into a 128-byte output (cleared first). */
char *kvxl_lldp_chassis_id_text(uint8_t subtype, const uint8_t *id, char *out);
char *kvxl_lldp_port_id_text(uint8_t subtype, const uint8_t *id, char *out);

#ifdef __cplusplus
}
#endif

#endif
