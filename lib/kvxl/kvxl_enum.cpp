// Enumeration texts: one constant table per code family.
#include <cstdio>
#include <cstring>

#include "kvxl_enum.h"

extern "C" {

// Turns numeric codes into constant texts. Most families keep an id/text table that ends with
// KVXL_ENUM_END, and a generated one-line function hands that table to kvxl_enum_text for a linear
// search. The port and vport name functions first cut off high codes, and the SFP media lookup
// indexes a plain array instead. The LLDP functions differ in that they format raw identifier
// bytes into the caller's 128-byte buffer. The table texts are string literals, so callers must
// neither free nor modify them.
static const kvxl_enum_entry_s flash_state_tbl[] = {
    {0, "good"},
    {1, "absent"},
    {2, "uninit"},
    {3, "bad"},
    {4, "empty"},
    {5, "badcksum"},
    {KVXL_ENUM_END, NULL},
};

// Rows are matched by id, not by position, so 11 may stand between 4 and 5. Codes 0, 1 and 12 have
// no row and come out as "unknown".
static const kvxl_enum_entry_s ioc_state_tbl[] = {
    {2, "reset"},
    {3, "semwait"},
    {4, "hwinit"},
    {11, "firmware mismatch"},
    {5, "getattr"},
    {6, "operational"},
    {7, "init fail"},
    {13, "hwfail"},
    {8, "fail"},
    {9, "disabling"},
    {10, "disabled"},
    {14, "acq addr"},
    {KVXL_ENUM_END, NULL},
};

// Row 16 is reached only through kvxl_port_state_text, because kvxl_port_state_name answers
// "Unknown" from 16 upwards before it searches.
static const kvxl_enum_entry_s port_state_tbl[] = {
    {0, "Unknown"},
    {1, "Uninit"},
    {2, "Enabling (qwait)"},
    {3, "Enabling"},
    {4, "Linkdown"},
    {5, "Linkup"},
    {6, "Disabling (qwait)"},
    {7, "Disabling"},
    {8, "Disabled"},
    {9, "Stopped"},
    {10, "IOC down"},
    {11, "IOC disabled"},
    {12, "FW mismatch"},
    {13, "Disabled#"},
    {14, "Link toggling (qwait)"},
    {15, "Acq addr"},
    {16, "Invalid"},
    {KVXL_ENUM_END, NULL},
};

static const kvxl_enum_entry_s itnim_state_tbl[] = {
    {0, "offline"},
    {1, "prli send"},
    {2, "prli sent"},
    {3, "prli retry"},
    {4, "online callback"},
    {5, "online"},
    {6, "offline callback"},
    {7, "initiator"},
    {KVXL_ENUM_END, NULL},
};

static const kvxl_enum_entry_s auth_state_tbl[] = {
    {0, "no_auth"},
    {1, "uninit"},
    {2, "neg_send"},
    {3, "chal_wait"},
    {4, "neg_retry"},
    {5, "reply_send"},
    {6, "status_wait"},
    {7, "success"},
    {8, "failed"},
    {9, "unknown"},
    {KVXL_ENUM_END, NULL},
};

// Codes 2 and 255 share one text, so the text cannot be mapped back to a code.
static const kvxl_enum_entry_s auth_rjt_reason_tbl[] = {
    {1, "Auth fail"},
    {2, "Logical err"},
    {255, "Logical err"},
    {254, "no password"},
    {KVXL_ENUM_END, NULL},
};

// 254 and 255 print as a dash, which keeps them apart from an unlisted code, which prints as
// "unknown".
static const kvxl_enum_entry_s auth_rjt_expl_tbl[] = {
    {1, "Auth Mech"},
    {2, "DH Group"},
    {3, "Hash Func"},
    {4, "Auth XACT"},
    {5, "Auth fail"},
    {6, "Payload"},
    {7, "Proto msg"},
    {8, "Restart Auth"},
    {9, "Auth Concat"},
    {10, "Proto Ver."},
    {255, "-"},
    {254, "-"},
    {KVXL_ENUM_END, NULL},
};

// There is no row for 8, and codes 2 and 5 print alike.
static const kvxl_enum_entry_s vport_state_tbl[] = {
    {0, "uninit"},
    {1, "offline"},
    {2, "fdisc*"},
    {3, "fdisc"},
    {4, "fdisc-retry"},
    {5, "fdisc*"},
    {6, "online"},
    {7, "deleting"},
    {9, "logo*"},
    {10, "logo"},
    {11, "Error"},
    {KVXL_ENUM_END, NULL},
};

// Codes below 20, and 39 and 40, have no row and give "unknown".
static const kvxl_enum_entry_s cee_reason_tbl[] = {
    {20, "Timeout waiting to receive from peer"},
    {21, "Received LLDP shutdown TLV from peer"},
    {22, "Peer not advertising DCBX"},
    {23, "Peer not advertising PG TLV"},
    {24, "Peer not advertising PFC TLV"},
    {25, "Peer not advertising FCOE TLV"},
    {26, "Protocol Error - PG values not compatible"},
    {27, "Protocol Error - PFC values not compatible"},
    {28, "Protocol Error - FCOE values notcompatible"},
    {29, "Invalid PGID values received [Valid values 0-7]"},
    {30, "Invalid BW values received [Sum of all BW shouldequal to 100]"},
    {31, "Invalid PFC values received [PFCs should beconsistent within a priority group]"},
    {32, "Invalid App values received [At least oneApp priority(s) must be set]"},
    {33, "PFC disabled for FCoE priority(s)"},
    {34, "Protocol Error - Duplicate Control TLVsreceived"},
    {35, "Protocol Error - Duplicate Feature TLVsreceived"},
    {36, "Applying new configuration in progress.Please retry"},
    {37, "Protocol Initialization in progress Or Waitingto receive from Peer"},
    {38, "Physical link down"},
    {41, "Protocol Error - ISCSI values notcompatible"},
    {42, "PFC disabled for iSCSI priority(s)"},
    {43, "iSCSI priority(s) overlap FCoE priority(s)"},
    {KVXL_ENUM_END, NULL},
};

static const kvxl_enum_entry_s ethport_link_tbl[] = {
    {1, "Linkdown"},
    {2, "Linkup"},
    {KVXL_ENUM_END, NULL},
};

static const kvxl_enum_entry_s trunk_state_tbl[] = {
    {0, "Disabled"},
    {1, "Linkup"},
    {2, "Linkdown"},
    {KVXL_ENUM_END, NULL},
};

// Not interchangeable with trunk_state_tbl: 1 and 2 read the same in both, but 0 is "Disabled"
// there and "unknown" here, while 3 to 5 exist only here.
static const kvxl_enum_entry_s trunk_link_state_tbl[] = {
    {1, "Linkup"},
    {2, "Linkdown"},
    {3, "MisGrp"},
    {4, "MisSpd"},
    {5, "MisMode"},
    {KVXL_ENUM_END, NULL},
};

static const kvxl_enum_entry_s link_fctl_tbl[] = {
    {0, "Normal"},
    {1, "VC"},
    {2, "QoS VC"},
    {KVXL_ENUM_END, NULL},
};

// Code 0 is a link-up state here, so a zeroed status byte reads as "DCB Linkup".
static const kvxl_enum_entry_s cee_link_state_tbl[] = {
    {0, "DCB Linkup"},
    {1, "Linkup"},
    {3, "Linkdown"},
    {2, "Loopback"},
    {KVXL_ENUM_END, NULL},
};

static const kvxl_enum_entry_s ioc_type_tbl[] = {
    {1, "FC"},
    {2, "CNA"},
    {3, "NIC"},
    {KVXL_ENUM_END, NULL},
};

// The search compares whole values, not bits: 5 (1 + 4) prints "IM IP" only because it has its own
// row, while 3 (1 + 2) gives "unknown".
static const kvxl_enum_entry_s lport_role_tbl[] = {
    {1, "IM"},
    {2, "TM"},
    {4, "IP"},
    {5, "IM IP"},
    {KVXL_ENUM_END, NULL},
};

// The position is the code and there is no end marker, so a new medium has to go at the end. The
// bound in kvxl_sfp_media_text follows the array size by itself.
static const char *const sfp_media_tbl[] = {"--", "cu", "lw", "sw", "el", "us"};

// The table must be non-null and end with KVXL_ENUM_END, as no length is passed and nothing else
// stops the loop.
const char *kvxl_enum_text(const kvxl_enum_entry_s *table, uint32_t code) {
    // The marker is tested before the id is compared, so a code of 0xFFFFFFFF ends the search and
    // gives "unknown" rather than the marker's NULL text.
    for (const kvxl_enum_entry_s *e = table; e->id != KVXL_ENUM_END; ++e)
        if (e->id == code)
            return e->text;
    return "unknown";
}

// Expands to a function with C linkage, since it is used inside the extern "C" block. A new family
// needs a table, a line below and a prototype in kvxl_enum.h.
#define KVXL_ENUM_FN(fn, tbl) \
    const char *fn(uint32_t code) { return kvxl_enum_text(tbl, code); }

KVXL_ENUM_FN(kvxl_flash_state_text, flash_state_tbl)
KVXL_ENUM_FN(kvxl_ioc_state_text, ioc_state_tbl)
KVXL_ENUM_FN(kvxl_port_state_text, port_state_tbl)
KVXL_ENUM_FN(kvxl_itnim_state_text, itnim_state_tbl)
KVXL_ENUM_FN(kvxl_auth_state_text, auth_state_tbl)
KVXL_ENUM_FN(kvxl_auth_rjt_reason_text, auth_rjt_reason_tbl)
KVXL_ENUM_FN(kvxl_auth_rjt_expl_text, auth_rjt_expl_tbl)
KVXL_ENUM_FN(kvxl_vport_state_text, vport_state_tbl)
KVXL_ENUM_FN(kvxl_cee_reason_text, cee_reason_tbl)
KVXL_ENUM_FN(kvxl_ethport_link_text, ethport_link_tbl)
KVXL_ENUM_FN(kvxl_trunk_state_text, trunk_state_tbl)
KVXL_ENUM_FN(kvxl_trunk_link_state_text, trunk_link_state_tbl)
KVXL_ENUM_FN(kvxl_link_fctl_text, link_fctl_tbl)
KVXL_ENUM_FN(kvxl_cee_link_state_text, cee_link_state_tbl)
KVXL_ENUM_FN(kvxl_ioc_type_text, ioc_type_tbl)
KVXL_ENUM_FN(kvxl_lport_role_text, lport_role_tbl)

const char *kvxl_port_state_name(uint32_t code) { return code >= 16 ? "Unknown" : kvxl_port_state_text(code); }

// The cut-off does not cover the gap at 8: that code goes on to the table and returns lower-case
// "unknown", while 12 returns "Unknown".
const char *kvxl_vport_state_name(uint32_t code) { return code >= 12 ? "Unknown" : kvxl_vport_state_text(code); }

// The code is unsigned, so a negative value converted by a caller becomes a large one and also
// ends in "unknown".
const char *kvxl_sfp_media_text(uint32_t code) {
    // The table has six entries; a newer media code must not index past it.
    if (code >= sizeof sfp_media_tbl / sizeof sfp_media_tbl[0])
        return "unknown";
    return sfp_media_tbl[code];
}

// The caller passes the subtype numbers that mean MAC and network address, as these differ between
// chassis and port identifiers. No length is taken: id must have 6 readable bytes for a MAC, 4 for
// a network address, and otherwise a NUL or 127 bytes. Bytes 10, 1, 2, 3 as a network address give
// "10:1:2:3".
static char *lldpIdText(uint8_t subtype, uint8_t macSubtype, uint8_t netSubtype, const uint8_t *id, char *out) {
    // Clearing all 128 bytes makes a null id an empty string and terminates the plain text copy
    // below, which writes at most 127 bytes and no NUL of its own.
    memset(out, 0, 128);
    if (id == nullptr)
        return out;
    if (subtype == macSubtype)
        snprintf(out, 128, "%02x:%02x:%02x:%02x:%02x:%02x", id[0], id[1], id[2], id[3], id[4], id[5]);
    else if (subtype == netSubtype)
        snprintf(out, 128, "%d:%d:%d:%d", id[0], id[1], id[2], id[3]);
    else
        memcpy(out, id, strnlen((const char *)id, 127));
    return out;
}

// In LLDP, chassis subtype 4 is a MAC address and 5 a network address.
char *kvxl_lldp_chassis_id_text(uint8_t subtype, const uint8_t *id, char *out) {
    return lldpIdText(subtype, 4, 5, id, out);
}

// Port subtypes are one lower than the chassis ones: 3 is a MAC address and 4 a network address.
// Subtype 4 therefore formats differently in the two functions.
char *kvxl_lldp_port_id_text(uint8_t subtype, const uint8_t *id, char *out) {
    return lldpIdText(subtype, 3, 4, id, out);
}

} // extern "C"
