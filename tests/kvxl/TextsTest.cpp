// Status and enumeration texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvxl.h"

namespace {

struct StatusCase {
    uint32_t code;
    const char *text;
};

// The codes sit on the table's edge: 219 still has a text, 220 is the first without one, and
// 0xFFFFFFFF shows that a huge code is not used as an index. 155 and 169 share one text.
// Comparison is exact, so trailing blanks count, and the fallback text has none.
TEST(StatusText, GivesTheTableEntryOrUnknownFailure) {
    const char *bootImage = "Boot image is not for the adapter(s) installed ";
    const StatusCase cases[] = {
        {0, "Success "},
        {42, "I/O error "},
        {155, bootImage},
        {169, bootImage},
        {141, "Acquiring Network Subsytem Lock Failed. Please try after some time "},
        {219, "Internal loopback is supported for a port in HBA mode only. "},
        {220, "Unknown Failure"},
        {0xFFFFFFFFu, "Unknown Failure"},
    };
    for (const StatusCase &c : cases)
        EXPECT_STREQ(c.text, kvxl_status_text(c.code)) << "code " << c.code;
}

TEST(StatusText, EveryTextEndsWithOneBlankSoCallersCanAppend) {
    for (uint32_t code = 0; code <= 219; ++code) {
        std::string text = kvxl_status_text(code);
        // Guards the look at the last but one character below; a shorter text would put that index
        // out of range.
        ASSERT_GE(text.size(), 2u) << "code " << code;
        EXPECT_EQ(' ', text.back()) << "code " << code << ": \"" << text << "\"";
        EXPECT_NE(' ', text[text.size() - 2]) << "code " << code << ": \"" << text << "\"";
    }
    EXPECT_NE(nullptr, strchr(kvxl_status_text(180), '\n')) << "the Hyper-V texts keep their line breaks";
}

struct EnumCase {
    // The lookups share this signature, so one table of cases can drive them all.
    const char *(*fn)(uint32_t);
    const char *name;
    uint32_t code;
    const char *text;
};

// Codes are picked around gaps and ends. For the IOC states 11 and 14 have texts while 12 does
// not, so a simple upper bound would not do. Port state 16 is "Invalid" from one function and
// "Unknown" from the other, which keeps the two port tables apart. The comparison is exact,
// including capitals and missing blanks.
TEST(EnumerationText, LooksUpTheFirstEntryOrGivesUnknown) {
    const EnumCase cases[] = {
        {kvxl_flash_state_text, "flash", 5, "badcksum"},
        {kvxl_flash_state_text, "flash", 6, "unknown"},
        {kvxl_ioc_state_text, "ioc", 11, "firmware mismatch"},
        {kvxl_ioc_state_text, "ioc", 12, "unknown"},
        {kvxl_ioc_state_text, "ioc", 14, "acq addr"},
        {kvxl_port_state_text, "port", 16, "Invalid"},
        {kvxl_port_state_name, "port name", 16, "Unknown"},
        {kvxl_port_state_name, "port name", 15, "Acq addr"},
        {kvxl_itnim_state_text, "itnim", 7, "initiator"},
        {kvxl_auth_state_text, "auth", 9, "unknown"},
        {kvxl_auth_state_text, "auth", 99, "unknown"},
        {kvxl_auth_rjt_reason_text, "rjt reason", 255, "Logical err"},
        {kvxl_auth_rjt_reason_text, "rjt reason", 254, "no password"},
        {kvxl_auth_rjt_expl_text, "rjt expl", 10, "Proto Ver."},
        {kvxl_vport_state_text, "vport", 8, "unknown"},
        {kvxl_vport_state_text, "vport", 11, "Error"},
        {kvxl_vport_state_name, "vport name", 12, "Unknown"},
        {kvxl_cee_reason_text, "cee", 28, "Protocol Error - FCOE values notcompatible"},
        {kvxl_cee_reason_text, "cee", 30, "Invalid BW values received [Sum of all BW shouldequal to 100]"},
        {kvxl_cee_reason_text, "cee", 39, "unknown"},
        {kvxl_cee_reason_text, "cee", 43, "iSCSI priority(s) overlap FCoE priority(s)"},
        {kvxl_ethport_link_text, "eth link", 2, "Linkup"},
        {kvxl_trunk_state_text, "trunk", 0, "Disabled"},
        {kvxl_trunk_link_state_text, "trunk link", 5, "MisMode"},
        {kvxl_link_fctl_text, "fctl", 2, "QoS VC"},
        {kvxl_cee_link_state_text, "cee link", 2, "Loopback"},
        {kvxl_cee_link_state_text, "cee link", 3, "Linkdown"},
        {kvxl_ioc_type_text, "ioc type", 2, "CNA"},
        {kvxl_lport_role_text, "role", 5, "IM IP"},
        {kvxl_lport_role_text, "role", 3, "unknown"},
        {kvxl_sfp_media_text, "sfp", 0, "--"},
        {kvxl_sfp_media_text, "sfp", 5, "us"},
        {kvxl_sfp_media_text, "sfp", 6, "unknown"},
    };
    for (const EnumCase &c : cases)
        EXPECT_STREQ(c.text, c.fn(c.code)) << c.name << " code " << c.code;
}

// The subtype selects the format, and the two functions number them differently: MAC, address and
// name are 4, 5 and 7 for a chassis but 3, 4 and 5 for a port. Passing 4 to the wrong function
// would print a MAC as an address.
TEST(EnumerationText, LldpIdentifiersByTheirSubtype) {
    const uint8_t mac[] = {0x02, 0xa0, 0xb1, 0x0a, 0x0b, 0x0c, 0};
    // Address bytes come out in decimal, so 254 stays "254", whereas MAC bytes become two hex
    // digits each.
    const uint8_t addr[] = {10, 1, 2, 254, 0, 0, 0};
    const uint8_t name[] = "port-7";
    char out[128];
    // The longest text expected here has 17 characters, so the last of the 128 bytes can only turn
    // from 'x' to zero if the whole buffer is cleared.
    memset(out, 'x', sizeof out);
    EXPECT_STREQ("02:a0:b1:0a:0b:0c", kvxl_lldp_chassis_id_text(4, mac, out));
    EXPECT_STREQ("10:1:2:254", kvxl_lldp_chassis_id_text(5, addr, out));
    EXPECT_STREQ("port-7", kvxl_lldp_chassis_id_text(7, name, out));
    EXPECT_STREQ("02:a0:b1:0a:0b:0c", kvxl_lldp_port_id_text(3, mac, out));
    EXPECT_STREQ("10:1:2:254", kvxl_lldp_port_id_text(4, addr, out));
    EXPECT_STREQ("port-7", kvxl_lldp_port_id_text(5, name, out));
    EXPECT_EQ('\0', out[127]) << "the output is cleared before it is written";
}

} // namespace
