// What the optical module of a port reports about itself: its
// identification page and its digital diagnostics, decoded from the module
// memory image (identification bytes 0-95, then diagnostics bytes 0-119).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "AgtLibCache.h"
#include "AgtLibDiag.h"
#include "AgtLibLog.h"
#include "kvxl.h"

namespace {

// Reads a port's optical module memory through the adapter library and decodes it into display
// texts. The two hba_ entry points clear the caller's record, have readImage resolve the port text
// and fetch the image, and hand it to decodeOpticsPOM for live measurements or decodeOpticsSFP for
// identity and capabilities. The decoders rely on that clearing, since some texts are appended to
// and others may stay unwritten. Log lines go through a logger that is built on first use and
// never destroyed, so it stays usable during static destruction.
const log4cxx::LoggerPtr &diagLogger() {
    static const log4cxx::LoggerPtr *logger = new log4cxx::LoggerPtr(log4cxx::Logger::getLogger("AgtLibDiag"));
    return *logger;
}
#define agtModuleLogger diagLogger()

constexpr size_t kDiagPage = 96; // diagnostics byte n is image byte 96 + n

// Module words are big-endian whatever the host: bytes 01 90 give 0x0190 = 400.
uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

float beFloat(const uint8_t *p) {
    uint32_t bits = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// A text appended within its field, cut where it would not fit.
class Field {
public:
    template <size_t N>
    explicit Field(char (&buf)[N]) : buf_(buf), size_(N) {}
    void add(const char *text) {
        size_t used = strlen(buf_);
        // For a terminated text used is below size_, so at least one byte remains; a full field
        // just gets its terminator again.
        snprintf(buf_ + used, size_ - used, "%s", text);
    }

private:
    char *buf_;
    size_t size_;
};

// Sets only the last byte to zero. A shorter count, such as 4 in a field of 16, leaves the bytes
// between as they were, so the field must be zeroed beforehand. A longer count is cut to N - 1.
template <size_t N>
void copyStored(char (&field)[N], const uint8_t *from, size_t count) {
    memcpy(field, from, count < N - 1 ? count : N - 1);
    field[N - 1] = '\0';
}

// Tells the kind of port text by its length: a MAC with separators has 6 * 2 + 5 = 17 characters,
// a WWN 8 * 2 + 7 = 23. A MAC is tried as an FC function first, then as an Ethernet one; other
// lengths up to 23 go to the WWN lookup.
kvxl_s *opticsHandle(const char *port) {
    const size_t len = strnlen(port, 24);
    if (len > 23)
        return nullptr; // longer than any WWN: names no port
    if (len == 17) {
        kvxl_s *h = get_fc_kvxl_handler_by_mac(port);
        return h ? h : get_eth_kvxl_handler_by_mac(port);
    }
    return get_kvxl_handler_by_pwwn(port);
}

// 0 with the image read, else the status (1 when no port has the text).
kvx_status readImage(const char *port, const char *function, uint8_t *image, kvxl_s **handle) {
    *handle = port ? opticsHandle(port) : nullptr;
    kvx_status st;
    if (!*handle) {
        AGT_ERROR("kvxHandle is NULL - %s", function);
        st = 1;
    } else {
        st = kvxl_diag_sfp_query(*handle, image);
    }
    if (st != KVX_STATUS_OK)
        AGT_ERROR("kvxl_diag_sfp_query is failed with code %d - %s", st, kvxl_status_text(st));
    return st;
}

// Codes 0..12 come from the table, 32..34 have names of their own, and 128 and up belong to
// vendors; a code between, such as 13 or 35, is unallocated.
const char *connectorName(uint8_t c) {
    static const char *const names[] = {"Unknown", "SC",  "FC_1_cu", "FC_2_cu", "BNC/TNC", "FC_coax", "FiberJack",
                                        "LC",      "MT-RJ", "MU",    "SG",      "Optical pigtail", "MPO"};
    if (c < sizeof names / sizeof names[0])
        return names[c];
    if (c == 32)
        return "HSSDC II";
    if (c == 33)
        return "Cu pigtail";
    if (c == 34)
        return "RJ45";
    return c >= 128 ? "Vendor specific" : "Unallocated";
}

const char *encodingName(uint8_t e) {
    static const char *const names[] = {"Unspecified", "8B10B", "4B5B", "NRZ", "Manchester", "SONET", "64B66B"};
    return e < sizeof names / sizeof names[0] ? names[e] : "Unallocated";
}

// Writes two texts at once: transceiver gets the raw code bytes in hex and then names for set
// bits, speed only the rates. Both must start empty.
void transceiver(const uint8_t *id, hbaOpticsSFPInfo_t *info) {
    Field tr(info->transceiver), sp(info->speed);
    char digits[20];
    snprintf(digits, sizeof digits, "%02x%02x%02x%02x%02x%02x%02x%02x", id[10], id[9], id[8], id[7], id[6], id[5],
             id[4], id[3]);
    tr.add(digits);
    tr.add("        ");
    // A set bit in the upper half of byte 3 marks a 10G Ethernet module; it is described by these
    // names alone and the Fibre Channel bytes are not decoded.
    if (id[3] & 0xF0) {
        static const char *const tenG[] = {"10G_BASE-SR", "10G_BASE-LR", "10G_BASE-LRM"};
        bool first = true;
        for (int bit = 4; bit <= 6; ++bit)
            if (id[3] & (1 << bit)) {
                if (!first) {
                    tr.add(",");
                    sp.add(",");
                }
                tr.add(tenG[bit - 4]);
                sp.add(tenG[bit - 4]);
                first = false;
            }
        return;
    }
    // Ordered by rate, not by bit, as bit 7 is 1200 and bit 5 is 1600. Byte 10 = 0x54 has bits 2,
    // 4 and 6 set and gives 200,400,800.
    static const struct { int bit; const char *speed; } speeds[] = {
        {0, "100"}, {2, "200"}, {4, "400"}, {6, "800"}, {7, "1200"}, {5, "1600"}};
    bool first = true;
    for (const auto &s : speeds)
        if (id[10] & (1 << s.bit)) {
            if (!first) {
                tr.add(",");
                sp.add(",");
            }
            tr.add(s.speed);
            sp.add(s.speed);
            first = false;
        }
    tr.add(" _MB/s ");
    sp.add(" _MB/s ");
    static const char *const media[] = {"SM", "", "M5", "M6", "TV", "MI", "TP", "TW"};
    for (int bit = 0; bit < 8; ++bit)
        if (id[9] & (1 << bit)) {
            tr.add(media[bit]);
            if (bit >= 2)
                tr.add(",");
        }
    // The first name in the table belongs to bit "from", so the table needs to - from + 1 entries.
    // In the call for bits 3..7, bit 4 picks names[1], "L".
    auto named = [&](uint8_t byte, int from, int to, const char *const *names) {
        for (int bit = from; bit <= to; ++bit)
            if (byte & (1 << bit)) {
                tr.add(",");
                tr.add(names[bit - from]);
            }
    };
    static const char *const tech8[] = {"Cu_FC", "Cu_P", "Cu_A", "LL", "SL", "SN", "EeL"};
    static const char *const tech7[] = {"EaL", "LC", "SA"};
    static const char *const length[] = {"M", "L", "I", "S", "V"};
    static const char *const ethernet[] = {"1000BASE-SX", "1000BASE-LX", "1000BASE-CX", "1000BASE-T",
                                           "100BASE-LX",  "100BASE-FX",  "BASE-BX10",   "BASE-PX"};
    static const char *const sonet[] = {"OC-3_short", "OC-3_inter", "OC-3_long", "", "OC-12_short", "OC-12_inter",
                                        "OC-12_long", ""};
    static const char *const byte4[] = {"OC-48_short", "OC-48_inter", "OC-48_long", "SONET_b1",
                                        "SONET_b2",    "OC-192_short", "ESCON-SMF", "ESCON-MMF"};
    named(id[8], 1, 7, tech8);
    named(id[7], 0, 2, tech7);
    named(id[7], 3, 7, length);
    named(id[6], 0, 7, ethernet);
    named(id[5], 0, 7, sonet);
    named(id[4], 0, 7, byte4);
}

void options(const uint8_t *id, hbaOpticsSFPInfo_t *info) {
    Field op(info->options);
    char digits[16];
    snprintf(digits, sizeof digits, "%02x%02x  ", id[64], id[65]);
    op.add(digits);
    static const char *const byte64[] = {"Linear_Rx_Out", "Power_Level", "Cooled_XCVR", "", "", "", "", ""};
    static const char *const byte65[] = {"", "Rx_LOS", "LOS", "TX_FAULT", "TX_DISABLE", "RATE_SELECT", "", ""};
    for (int bit = 0; bit < 8; ++bit)
        if (id[64] & (1 << bit)) {
            op.add(byte64[bit]);
            op.add(" ");
        }
    for (int bit = 0; bit < 8; ++bit)
        if (id[65] & (1 << bit)) {
            op.add(byte65[bit]);
            op.add(" ");
        }
}

} // namespace

// Returns 1 with info untouched when bit 6 of byte 92 is clear, which means no diagnostics. Bit 5
// means the readings are already calibrated, bit 4 that the constants stored in the module must be
// applied first. With neither bit the five measurement texts stay as they were, but the flags are
// still written and the result is 0.
int decodeOpticsPOM(const uint8_t *image, hbaOpticsCurrentPOMInfo_t *info) {
    const uint8_t type = image[92];
    if (!(type & 0x40))
        return 1;
    const uint8_t *d = image + kDiagPage;
    // Temperature is the one signed reading, so 0xFF00 must become -256 (-1 degree), not 65280.
    const float rawTemp = static_cast<float>(static_cast<int16_t>(be16(d + 96)));
    float volt = be16(d + 98), bias = be16(d + 100);
    uint32_t tx = be16(d + 102), rx = be16(d + 104);
    float temp = rawTemp, txCal = static_cast<float>(tx), rxCal = static_cast<float>(rx);
    bool calibrated = false;
    if (type & 0x20) {
        calibrated = true;
    } else if (type & 0x10) {
        calibrated = true;
        // Slopes are unsigned fixed point with eight fraction bits: 0x0180 is 384 / 256 = 1.5.
        // Offsets are signed whole numbers in the unit of the raw reading.
        auto slope = [&](size_t off) { return be16(d + off) / 256.0f; };
        auto offset = [&](size_t off) { return static_cast<float>(static_cast<int16_t>(be16(d + off))); };
        temp = slope(84) * rawTemp + offset(86);
        volt = slope(88) * volt + offset(90);
        bias = slope(76) * bias + offset(78);
        txCal = slope(80) * txCal + offset(82);
        const float r = static_cast<float>(rx);
        // Received power is a fourth-degree polynomial in the raw reading; the five floats are
        // stored from the highest power (at 56) down to the constant (at 72).
        rxCal = beFloat(d + 56) * r * r * r * r + beFloat(d + 60) * r * r * r + beFloat(d + 64) * r * r +
                beFloat(d + 68) * r + beFloat(d + 72);
    }
    if (calibrated) {
        // Power in whole units of 1 uW (the remainder of the 0.1 uW reading
        // dropped), then in mW. The module's calibration can give any float:
        // below zero (or not a number) reads as 0, beyond 32 bits as the
        // largest reading.
        auto wholeTenths = [](float v) {
            // Written as a negation so that not-a-number, which fails every ordered comparison,
            // lands here as well.
            if (!(v > 0))
                return 0.0f;
            const uint32_t tenths = v >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(v);
            return static_cast<float>(tenths / 10);
        };
        // Raw units are 1/256 degree, 100 uV and 2 uA: 6528 gives 25.5 degrees, 33000 gives 3.3 V
        // and 3000 gives 6 mA.
        snprintf(info->temperature, sizeof info->temperature, "%-f", temp / 256.0f);
        snprintf(info->supplyVoltage, sizeof info->supplyVoltage, "%-f", volt * 100.0f / 1000000.0f);
        snprintf(info->biasCurrent, sizeof info->biasCurrent, "%-f", bias * 2.0f / 1000.0f);
        // A reading of 5005 becomes 500 uW after the integer division and is shown as 0.500000 mW.
        snprintf(info->txPower, sizeof info->txPower, "%-f", wholeTenths(txCal) / 1000.0f);
        snprintf(info->rxPower, sizeof info->rxPower, "%-f", wholeTenths(rxCal) / 1000.0f);
    }
    // The alarm bytes fill the upper half and the warning bytes the lower; bytes 114 and 115
    // between them are left out. With only byte 112 = 0x80 set, the text is 80000000.
    const uint32_t flags = (uint32_t(d[112]) << 24) | (uint32_t(d[113]) << 16) | (uint32_t(d[116]) << 8) | d[117];
    snprintf(info->alarmWarning, sizeof info->alarmWarning, "%08x\n", flags);
    return 0;
}

// id is the start of the image and is read up to byte 91. The caller must have zeroed info,
// because Field appends to its texts and copyStored can leave gaps.
void decodeOpticsSFP(const uint8_t *id, const char *media, hbaOpticsSFPInfo_t *info) {
    snprintf(info->media, sizeof info->media, "%s", media);
    snprintf(info->identifier, sizeof info->identifier, "%s",
             id[0] == 1 ? "GBIC" : id[0] == 3 ? "SFP" : "UNKNOWN");
    snprintf(info->connector, sizeof info->connector, "%s", connectorName(id[2]));
    transceiver(id, info);
    snprintf(info->encoding, sizeof info->encoding, "%s", encodingName(id[11]));
    options(id, info);
    copyStored(info->vendorName, id + 20, 16);
    copyStored(info->serialNo, id + 68, 16);
    copyStored(info->partNo, id + 40, 16);
    copyStored(info->revision, id + 56, 4);
    copyStored(info->dateCode, id + 84, 8);
    snprintf(info->vendorOUI, sizeof info->vendorOUI, "%02x:%02x:%02x", id[37], id[38], id[39]);
    snprintf(info->baudRate, sizeof info->baudRate, "%d", id[12]);
    snprintf(info->length50u, sizeof info->length50u, "%d", id[16]);
    snprintf(info->length625u, sizeof info->length625u, "%d", id[17]);
    snprintf(info->length9uKm, sizeof info->length9uKm, "%d", id[14]);
    snprintf(info->length9u100m, sizeof info->length9u100m, "%d", id[15]);
    snprintf(info->lengthCu, sizeof info->lengthCu, "%d", id[18]);
    snprintf(info->wavelength, sizeof info->wavelength, "%x", be16(id + 60));
    snprintf(info->brMax, sizeof info->brMax, "%d", id[66]);
    snprintf(info->brMin, sizeof info->brMin, "%d", id[67]);
}

int hba_getOpticsPOM(const char *port, hbaOpticsCurrentPOMInfo_t *info) {
    AGT_DEBUG("hba_getOpticsPOM BEGIN");
    try {
        // Texts a module does not report stay empty, never stale.
        *info = hbaOpticsCurrentPOMInfo_t{};
        uint8_t image[KVX_DIAG_SFP_MEM_LEN] = {};
        kvxl_s *h;
        kvx_status st = readImage(port, "hba_getOpticsPOM", image, &h);
        if (st != KVX_STATUS_OK)
            return static_cast<int>(st);
        if (decodeOpticsPOM(image, info) != 0)
            return 1;
        AGT_DEBUG("hba_getOpticsPOM END");
        return 0;
    } catch (...) {
        AGT_ERROR("Inside catch. - End of hba_getOpticsPOM");
        return 1;
    }
}

int hba_getOpticsSFP(const char *port, hbaOpticsSFPInfo_t *info) {
    AGT_DEBUG("hba_getOpticsSFP BEGIN");
    try {
        *info = hbaOpticsSFPInfo_t{};
        uint8_t image[KVX_DIAG_SFP_MEM_LEN] = {};
        kvxl_s *h;
        kvx_status st = readImage(port, "hba_getOpticsSFP", image, &h);
        // Status 10 has its own result here, while hba_getOpticsPOM passes it on unchanged.
        if (st != KVX_STATUS_OK)
            return st == 10 ? HBA_OPTICS_UNSUPPORTED : static_cast<int>(st);
        uint32_t code = 0;
        const char *media;
        // A media code that cannot be read does not fail the call, it only gives "Unknown". Codes
        // 0..4 take the adapter library's text. h is not null here, since readImage succeeded.
        if (kvxl_sfp_media(h, &code) != KVX_STATUS_OK || code > 5)
            media = "Unknown";
        else if (code == 5)
            media = "Unsupported SFP";
        else
            media = kvxl_sfp_media_text(code);
        decodeOpticsSFP(image, media, info);
        AGT_DEBUG("hba_getOpticsSFP END");
        return 0;
    } catch (...) {
        AGT_ERROR("Inside catch... hba_getOpticsSFP END");
        return 1;
    }
}
