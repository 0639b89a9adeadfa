// Ethernet port and vNIC counters, Ethernet settings, PXE boot, vNIC
// information and the FCoE function switch of the converged adapters
// (logger AgtLibEthPort).
#include "AgtLibEthPort.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibLog.h"
#include "AgtLibPort.h"
#include "AgtLibPortUtil.h"
#include "kvxl.h"
#include "kvxl_enum.h"
#include "kvxl_eth.h"
#include "kvxl_ioc_cmd.h"
#include "kvxl_port.h"

// Turns the text that names a port into a driver handle, makes the kvxl calls on it and translates
// the results into JSON rows, caller records or error texts. The vNIC counters pass through one
// raw byte record: readVnicStats fills it, and the offset tables with the vnic constants tell
// appendVnicRows where each value lies and under which name it is reported. No state is kept
// between calls, so the exported functions can be called in any order. A port that is not found
// gives PORT_NOT_FOUND, and a driver failure that ends a call is returned as its kvx_status.
AGT_MODULE_LOGGER("AgtLibEthPort");

using agtport::copyField;

namespace {

// ---- the vNIC statistics record, read by its byte offsets ----
namespace vnic {
// Offsets and sizes are in bytes. The top-level ones count from the start of the record; the queue
// and path offsets further down count from the start of the function or path entry that holds
// them.
constexpr size_t kLinkToggle = 0, kCeeToggle = 8;
// Each array holds 8 counters of 8 bytes, so the six take 384 bytes and end at 16 + 384 = 400,
// where kRad begins.
constexpr size_t kBpc = 16;                   // six arrays of 8 priorities
constexpr size_t kRad = 400;                  // 13 counters
// A count word comes directly before its array: the count at 608, the first entry at 616. The Max
// values are the room in the record, not the number of entries in use.
constexpr size_t kTxCount = 608, kTxf = 616, kTxfSize = 1328, kTxfMax = 8;
constexpr size_t kTxqCount = 104, kTxq = 112, kTxqSize = 152, kTxqMax = 8;
constexpr size_t kRxCount = 11240, kRxf = 11248, kRxfSize = 4192, kRxfMax = 16;
constexpr size_t kRxpCount = 88, kRxp = 96, kRxpSize = 256, kRxpMax = 16;
constexpr size_t kRxqCount = 24, kRxq = 32, kRxqSize = 112, kRxqMax = 2;
// Worked out: 616 + 8 * 1328 = 11240. A changed size or maximum that breaks the layout stops the
// build here instead of shifting the counters that follow.
static_assert(kTxf + kTxfMax * kTxfSize == kRxCount, "transmit functions end where the receive count starts");
// 11248 + 16 * 4192 = 78320 must be the length handed to the driver. Since count() limits entries
// to these maxima, this also keeps the reads of function entries inside the buffer.
static_assert(kRxf + kRxfMax * kRxfSize == KVX_VNIC_STATS_LEN, "receive functions end the record");
// The nested arrays fill their parents exactly: 112 + 8 * 152 = 1328, 96 + 16 * 256 = 4192 and 32
// + 2 * 112 = 256.
static_assert(kTxq + kTxqMax * kTxqSize <= kTxfSize && kRxp + kRxpMax * kRxpSize <= kRxfSize &&
                  kRxq + kRxqMax * kRxqSize <= kRxpSize,
              "nested entries fit their parents");
} // namespace vnic

// One named counter of a function, path or queue entry.
struct CounterRow {
    // Has as many %d as the entry has levels: one for a function, two for a transmit queue or
    // receive path, three for a receive queue. The BPC names have none and are used as they stand.
    const char *name; // printf format: the entry numbers
    // Bytes from the start of the entry, so one table serves every entry of its kind; for the BPC
    // rows, bytes from kBpc.
    size_t offset;
};

// Each offset is the start of an array of 8 priorities, hence the steps of 64. Each array becomes
// one row.
const CounterRow kBpcRows[] = {
    {"BPC stats - Tx Pause", 0},        {"BPC stats - Tx Zero Pause", 64}, {"BPC stats - Tx First Pause", 128},
    {"BPC stats - Rx Pause", 192},      {"BPC stats - Rx Zero Pause", 256}, {"BPC stats - Rx First Pause", 320},
};

// The position in this list is the counter's position in the record: entry i is read at kRad + i *
// 8. Inserting, dropping or reordering a name moves the later names onto other counters.
const char *const kRadRows[] = {
    "RAD Stats - Rx frames",       "RAD Stats - Rx octets",      "RAD Stats - Rx vlan frames",
    "RAD Stats - Rx ucast",        "RAD Stats - Rx ucast_octets", "RAD Stats - Rx ucast vlan",
    "RAD Stats - Rx mcast",        "RAD Stats - Rx mcast_octets", "RAD Stats - mcast vlan",
    "RAD Stats - Rx bcast",        "RAD Stats - Rx bcast_octets", "RAD Stats - Rx bcast vlan",
    "RAD Stats - Rx drops",
};

// The table order is the order of the output rows, not of the record: packets are listed before
// bytes although bytes lie first. cna_getvNICStatisticsForGraph uses offsets 8, 16 and 80 as plain
// numbers, so a layout change has to be made there too.
const CounterRow kTxfRows[] = {
    {"Tx Function %d - ucast packets", 16}, {"Tx Function %d - ucast bytes", 8},
    {"Tx Function %d - ucast vlan", 24},    {"Tx Function %d - mcast packets", 40},
    {"Tx Function %d - mcast bytes", 32},   {"Tx Function %d - mcast vlan", 48},
    {"Tx Function %d - bcast packets", 64}, {"Tx Function %d - bcast bytes", 56},
    {"Tx Function %d - bcast vlan", 72},    {"Tx Function %d - errors", 80},
    {"Tx Function %d - Filter vlan", 88},   {"Tx Function %d - Filter MAC", 96},
};

// The offsets stay below kTxqSize (152): the last one, 144, reads bytes 144 to 151. Offset 88 has
// no row.
const CounterRow kTxqRows[] = {
    {"Tx Function %d - Tx Queue %d - Tx stops", 8},
    {"Tx Function %d - Tx Queue %d - Tx resumes", 16},
    {"Tx Function %d - Tx Queue %d - lso4 packets", 24},
    {"Tx Function %d - Tx Queue %d - lso6 packets", 32},
    {"Tx Function %d - Tx Queue %d - lso packets", 40},
    {"Tx Function %d - Tx Queue %d - Tx bytes", 48},
    {"Tx Function %d - Tx Queue %d - Tx packets", 56},
    {"Tx Function %d - Tx Queue %d - ip4 cso packets", 64},
    {"Tx Function %d - Tx Queue %d - tcp cso packets", 72},
    {"Tx Function %d - Tx Queue %d - udp cso packets", 80},
    {"Tx Function %d - Tx Queue %d - out of wi", 96},
    {"Tx Function %d - Tx Queue %d - DMA map errors", 104},
    {"Tx Function %d - Tx Queue %d - producer index", 112},
    {"Tx Function %d - Tx Queue %d - consumer index", 120},
    {"Tx Function %d - Tx Queue %d - Unmapped producer index", 128},
    {"Tx Function %d - Tx Queue %d - Unmapped consumer index", 136},
    {"Tx Function %d - Tx Queue %d - HW consumer index ", 144},
};

// Same layout as the transmit function up to offset 72; offset 80 holds the frame drops here. The
// path count follows at 88.
const CounterRow kRxfRows[] = {
    {"Rx Function %d - ucast packets", 16}, {"Rx Function %d - ucast bytes", 8},
    {"Rx Function %d - ucast vlan", 24},    {"Rx Function %d - mcast packets", 40},
    {"Rx Function %d - mcast bytes", 32},   {"Rx Function %d - mcast vlan", 48},
    {"Rx Function %d - bcast packets", 64}, {"Rx Function %d - bcast bytes", 56},
    {"Rx Function %d - bcast vlan", 72},    {"Rx Function %d - frame drops", 80},
};

// Only these two values belong to the path itself; its queue count is at 24 and its queue entries
// start at 32.
const CounterRow kRxpRows[] = {
    {"Rx Function %d - Rx Path %d - tcq producer index", 8},
    {"Rx Function %d - Rx Path %d - tcq hw index", 16},
};

const CounterRow kRxqRows[] = {
    {"Rx Function %d - Rx Path %d - Rx Queue %d - Rx cleanups", 8},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - Rx posts", 16},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - Rx schedules", 24},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - Rx low buf count", 32},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - Rx alloc failures", 40},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - Rx bytes", 48},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - Rx packets", 56},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - Rx mac errors", 64},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - Rx checksum errors", 72},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - Rx lro", 80},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - Rx lro flush", 88},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - producer index", 96},
    {"Rx Function %d - Rx Path %d - Rx Queue %d - consumer index", 104},
};

// The record, zeroed, on the heap (78 KB is too much for a request thread's
// stack to spare).
struct VnicRecord {
    // The trailing () zeroes the array. Without it a failed query would leave random counts and
    // counters to be reported.
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[KVX_VNIC_STATS_LEN]()};

    // Copies the bytes instead of casting the pointer, so neither alignment nor aliasing rules
    // matter. The offset is not checked; callers stay in range by limiting their loops with
    // count().
    uint64_t u64(size_t off) const {
        uint64_t v;
        memcpy(&v, bytes.get() + off, sizeof v);
        return v;
    }
    // A count field: the low half of its 64-bit word as a signed number,
    // limited to the entries the record has room for.
    size_t count(size_t off, size_t room) const {
        // Reading the first four bytes gives the low half of the word on a little-endian host.
        int32_t n;
        memcpy(&n, bytes.get() + off, sizeof n);
        if (n <= 0)
            return 0;
        // With room 8, a count of 3 gives 3, a count of 20 gives 8, and -1 has already given 0
        // above. The cast comes after the sign test, as a negative number would turn into a huge
        // size_t.
        return static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    }
};

// Reads the record; a failing query leaves it zero (not an error here).
void readVnicStats(kvxl_s *h, VnicRecord &rec) {
    // The descriptor is required by the call but not used; this record is read through the offset
    // tables instead.
    const kvx_stats_desc_s *desc = nullptr;
    (void)kvxl_vnic_get_stats(h, &desc, rec.bytes.get());
}

// The value goes out as text, so 64-bit counters keep all their digits whatever number type the
// JSON reader uses.
void appendRow(Json::Value &out, int id, const std::string &name, const std::string &value) {
    Json::Value row;
    row["id"] = id;
    row["name"] = name;
    row["value"] = value;
    out.append(row);
}

// All three numbers are passed every time; printf ignores arguments the format does not use, so
// "Tx Function %d - errors" with 2, 0, 0 gives "Tx Function 2 - errors". A name longer than 127
// characters is cut.
std::string numbered(const char *format, int a, int b = 0, int c = 0) {
    char name[128];
    snprintf(name, sizeof name, format, a, b, c);
    return name;
}

// Writes one row per table entry in table order, with id 0, reading each value at base + offset.
// The base is the absolute start of the entry in the record.
void appendEntryRows(Json::Value &out, const VnicRecord &rec, size_t base, const CounterRow *rows, size_t n,
                     int a, int b = 0, int c = 0) {
    for (size_t i = 0; i < n; ++i)
        appendRow(out, 0, numbered(rows[i].name, a, b, c), uint64ToString(rec.u64(base + rows[i].offset)));
}

// Takes the number of rows from the array type, so a table can grow without a count being kept
// beside it.
template <size_t N>
void appendEntryRows(Json::Value &out, const VnicRecord &rec, size_t base, const CounterRow (&rows)[N], int a,
                     int b = 0, int c = 0) {
    appendEntryRows(out, rec, base, rows, N, a, b, c);
}

// Walks the record from the port-wide counters down to the queues and appends to out. An all-zero
// record still gives the toggle, BPC and RAD rows, but no function rows because both counts are 0.
void appendVnicRows(const VnicRecord &rec, Json::Value &out) {
    using namespace vnic;
    appendRow(out, 0, "Link toggle count", uint64ToString(rec.u64(kLinkToggle)));
    appendRow(out, 0, "CEE toggle count", uint64ToString(rec.u64(kCeeToggle)));
    for (const CounterRow &bpc : kBpcRows) {
        std::string value;
        for (size_t prio = 0; prio < 8; ++prio) {
            if (prio != 0)
                value += ", ";
            // For "Tx Zero Pause" and priority 3 this reads 16 + 64 + 3 * 8 = 104. The eight
            // values are joined as "0, 5, 0, ...".
            value += uint64ToString(rec.u64(kBpc + bpc.offset + prio * 8));
        }
        appendRow(out, 0, bpc.name, value);
    }
    for (size_t i = 0; i < sizeof kRadRows / sizeof kRadRows[0]; ++i)
        appendRow(out, 0, kRadRows[i], uint64ToString(rec.u64(kRad + i * 8)));

    const size_t txCount = rec.count(kTxCount, kTxfMax);
    for (size_t f = 0; f < txCount; ++f) {
        // Function 1 starts at 616 + 1328 = 1944. Its queue 2 then starts at 1944 + 112 + 2 * 152
        // = 2360, and that queue's Tx packets are read at 2416.
        const size_t txf = kTxf + f * kTxfSize;
        appendEntryRows(out, rec, txf, kTxfRows, int(f));
        const size_t queues = rec.count(txf + kTxqCount, kTxqMax);
        for (size_t q = 0; q < queues; ++q)
            appendEntryRows(out, rec, txf + kTxq + q * kTxqSize, kTxqRows, int(f), int(q));
    }
    const size_t rxCount = rec.count(kRxCount, kRxfMax);
    for (size_t f = 0; f < rxCount; ++f) {
        const size_t rxf = kRxf + f * kRxfSize;
        appendEntryRows(out, rec, rxf, kRxfRows, int(f));
        const size_t paths = rec.count(rxf + kRxpCount, kRxpMax);
        for (size_t p = 0; p < paths; ++p) {
            // Function 1, path 2: 11248 + 4192 = 15440, then 15440 + 96 + 512 = 16048. Queue 1 of
            // that path starts at 16048 + 32 + 112 = 16192.
            const size_t rxp = rxf + kRxp + p * kRxpSize;
            appendEntryRows(out, rec, rxp, kRxpRows, int(f), int(p));
            const size_t queues = rec.count(rxp + kRxqCount, kRxqMax);
            for (size_t q = 0; q < queues; ++q)
                appendEntryRows(out, rec, rxp + kRxq + q * kRxqSize, kRxqRows, int(f), int(p), int(q));
        }
    }
}

// Looks up the handle and logs a miss. The format must hold exactly one %s for the MAC text;
// callers turn the null result into PORT_NOT_FOUND.
kvxl_s *ethHandleOrLog(const char *mac, const char *notFoundFormat = "Port with mac %s not found") {
    kvxl_s *h = get_eth_kvxl_handler_by_mac(mac);
    if (h == nullptr)
        AGT_ERROR(notFoundFormat, mac);
    return h;
}

// A reset: the status text of a failure goes to the error list.
int resetWith(const char *mac, kvx_status (*reset)(kvxl_s *), const char *what, std::vector<std::string> &errors) {
    kvxl_s *h = get_eth_kvxl_handler_by_mac(mac);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    // The two resets differ only in the driver function, passed in as a pointer; what is its name
    // for the log.
    const kvx_status st = reset(h);
    if (st == KVX_STATUS_OK)
        return 0;
    AGT_ERROR("%s is failed with code %d - %s", what, int(st), kvxl_status_text(st));
    errors.push_back(kvxl_status_text(st));
    return int(st);
}

// Any set bit position 0 to 7 can be asked for; the texts fit the 12-character fields of
// _vnicInfo_s.
const char *onOff(uint8_t flags, unsigned bit) { return (flags >> bit) & 1u ? "Enabled" : "Disabled"; }

// The driver counts in units of 100 Mbps: 100 gives "10 Gbps", 25 gives "2.5 Gbps" and 5 gives
// "500 Mbps". A failed query, or all bits set (-1 as a signed number), gives "--", so the caller
// has no error to handle.
void bandwidthText(kvxl_s *h, char (&out)[16]) {
    uint32_t units = 0;
    const kvx_status st = kvxl_port_get_bandwidth(h, &units);
    const int32_t n = static_cast<int32_t>(units);
    std::string text;
    if (st != KVX_STATUS_OK || n == -1)
        text = "--";
    else if (n >= 10 && n % 10 == 0)
        text = agt::format("%d Gbps", n / 10);
    else if (n >= 10)
        text = agt::format("%d.%d Gbps", n / 10, n % 10);
    else
        text = agt::format("%d Mbps", n * 100);
    copyField(out, text);
}

} // namespace

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------

int cna_getEthPortStatistics(const char *mac, Json::Value &out) {
    kvxl_s *h = ethHandleOrLog(mac);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    uint8_t record[KVX_ETHPORT_STATS_LEN] = {};
    const kvx_stats_desc_s *desc = nullptr;
    const kvx_status st = kvxl_ethport_get_stats(h, &desc, record);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_ethport_get_stats is failed with code %d - %s", int(st), kvxl_status_text(st));
        return int(st);
    }
    // The descriptor is filled in by the query, so it is used only after the status check. Nothing
    // has been added to out on the error paths.
    statsToJson(desc, record, 0, nullptr, out);
    return 0;
}

int cna_getvNICStatistics(const char *mac, Json::Value &out) {
    kvxl_s *h = ethHandleOrLog(mac);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    kvx_ioc_stats_s ioc;
    memset(&ioc, 0, sizeof ioc);
    const kvx_stats_desc_s *desc = nullptr;
    const kvx_status st = kvxl_ioc_get_stats(h, &ioc, &desc);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR(" kvxl_ioc_get_stats is failed with code %d - %s", int(st), kvxl_status_text(st));
        return int(st);
    }
    // The IOC counters come first and are mandatory: their failure returns before any row is
    // written. The vNIC record behind them is optional, and its failure shows only as zero
    // counters.
    statsToJson(desc, &ioc, 0, nullptr, out);
    VnicRecord rec;
    readVnicStats(h, rec);
    appendVnicRows(rec, out);
    return 0;
}

// Adds up the unicast counters over the functions in use and appends six rows with fixed ids. Once
// the port is found the result is 0; a failed query gives six rows of "0".
int cna_getvNICStatisticsForGraph(const char *mac, Json::Value &out) {
    using namespace vnic;
    kvxl_s *h = ethHandleOrLog(mac);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    VnicRecord rec;
    readVnicStats(h, rec);
    uint64_t txPackets = 0, txBytes = 0, txErrors = 0, rxPackets = 0, rxBytes = 0, rxDrops = 0;
    for (size_t f = 0, n = rec.count(kTxCount, kTxfMax); f < n; ++f) {
        const size_t txf = kTxf + f * kTxfSize;
        // Offsets 16, 8 and 80 are the ucast packets, ucast bytes and errors of kTxfRows; in the
        // receive loop 80 is the frame drops.
        txPackets += rec.u64(txf + 16);
        txBytes += rec.u64(txf + 8);
        txErrors += rec.u64(txf + 80);
    }
    for (size_t f = 0, n = rec.count(kRxCount, kRxfMax); f < n; ++f) {
        const size_t rxf = kRxf + f * kRxfSize;
        rxPackets += rec.u64(rxf + 16);
        rxBytes += rec.u64(rxf + 8);
        rxDrops += rec.u64(rxf + 80);
    }
    // These ids tell the rows apart, unlike in the full listing, where each vNIC row has id 0.
    appendRow(out, 12006, "Txf ucast packets", uint64ToString(txPackets));
    appendRow(out, 12005, "Txf ucast octets", uint64ToString(txBytes));
    appendRow(out, 12007, "Txf errors", uint64ToString(txErrors));
    appendRow(out, 12009, "Rxf ucast packets", uint64ToString(rxPackets));
    appendRow(out, 12008, "Rxf ucast octets", uint64ToString(rxBytes));
    appendRow(out, 12010, "Rxf frame drops", uint64ToString(rxDrops));
    return 0;
}

int cna_resetEthPortStatistics(const char *mac, std::vector<std::string> &errors) {
    return resetWith(mac, kvxl_ethport_reset_stats, "kvxl_ethport_reset_stats", errors);
}

int cna_resetvNICStatistics(const char *mac, std::vector<std::string> &errors) {
    return resetWith(mac, kvxl_vnic_clear_stats, "kvxl_vnic_clear_stats", errors);
}

// ---------------------------------------------------------------------------
// Settings, PXE boot, vNIC information, FCoE switch
// ---------------------------------------------------------------------------

int cna_setPortAttributes(_hbaPortInfo *info, std::vector<std::string> &errors) {
    if (info == nullptr)
        return INVALID_INPUT_ERROR;
    kvxl_s *h = get_eth_kvxl_handler_by_mac(info->ethMac);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    int result = 0;
    // Records a failure without stopping, so the later settings are still tried. If both the log
    // level and the VLAN fail, errors gets two entries and the function returns the VLAN's status.
    auto failed = [&](const char *key, kvx_status st) {
        errors.push_back(std::string(key) + kvxl_status_text(st));
        result = int(st);
    };
    if (info->changeMask & PORT_CHG_ETH_LOG_LEVEL) {
        // Kind 0: the level is not kept in the driver's parameters.
        const kvx_status st = kvxl_log_set_level(h, info->ethLogLevel, 0);
        if (st != KVX_STATUS_OK)
            failed("ethLogLevel:", st);
    }
    // Without the PXE flag the function ends here and returns the outcome of the log level step,
    // which is 0 if that was not flagged either.
    if (!(info->changeMask & PORT_CHG_PXE_BOOT_CONFIG))
        return result;
    const kvx_status sw = info->pxeBootEnabled ? kvxl_ethboot_enable(h) : kvxl_ethboot_disable(h);
    // 173 and 174: PXE boot is already in the state asked for.
    if (sw != KVX_STATUS_OK && sw != 173 && sw != 174)
        failed("pxeBootConfig:", sw);
    // The VLAN is written whether PXE boot was switched on or off, and also after a failed switch.
    // The driver takes 16 bits, so the higher bits of pxeBootVlan are dropped.
    const kvx_status vl = kvxl_ethboot_set_vlan(h, static_cast<uint16_t>(info->pxeBootVlan));
    if (vl != KVX_STATUS_OK)
        failed("pxeBootConfig:", vl);
    return result;
}

int cna_getPXEBootAttributes(const char *mac, _pxeBoot_s &out) {
    kvxl_s *h = ethHandleOrLog(mac);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    kvx_ethboot_cfg_s cfg;
    memset(&cfg, 0, sizeof cfg);
    const kvx_status st = kvxl_ethboot_query(h, &cfg);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_ethboot_query failed with code %d - %s", int(st), kvxl_status_text(st));
        return int(st);
    }
    // The caller's record is written only after a successful query; on an error it keeps what it
    // held.
    out.vlanId = cfg.vlan;
    out.pxeBootEnabled = cfg.enabled != 0;
    return 0;
}

int cna_getvNICInfo(const char *mac, _vnicInfo_s &out) {
    kvxl_s *h = ethHandleOrLog(mac, "vNIC with mac %s not found");
    if (h == nullptr)
        return PORT_NOT_FOUND;
    // Held on the heap and released on every return path; the () starts it zeroed.
    std::unique_ptr<kvx_vnic_attr_s> attr(new kvx_vnic_attr_s());
    kvx_status st = kvxl_vnic_get_attr(h, attr.get());
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_vnic_get_attr failed with code %d - %s", int(st), kvxl_status_text(st));
        return int(st);
    }
    out.mtu = attr->mtu;
    out.iSCSIPriority = attr->iscsi_priority;
    out.defaultNwPriority = attr->def_priority;
    out.totalTxFunctions = attr->tx_functions;
    out.totalRxFunctions = attr->rx_functions;
    // One bit per offload: 0 to 2 are the transmit checksums, 3 to 5 the receive checksums and 6
    // is lso. A value of 0x41 reports the transmit IPv4 checksum and lso as Enabled and the rest
    // as Disabled.
    const uint8_t o = attr->offloads;
    copyField(out.txIPv4HeaderChecksum, onOff(o, 0));
    copyField(out.txTCPChecksum, onOff(o, 1));
    copyField(out.txUDPChecksum, onOff(o, 2));
    copyField(out.lso, onOff(o, 6));
    copyField(out.rxIPv4HeaderChecksum, onOff(o, 3));
    copyField(out.rxTCPChecksum, onOff(o, 4));
    copyField(out.rxUDPChecksum, onOff(o, 5));

    kvx_ioc_attr_s ioc;
    memset(&ioc, 0, sizeof ioc);
    // Only the status text depends on this query. Its failure is logged and shown as "unknown",
    // and the function still returns 0 with the attributes filled in above.
    st = kvxl_ioc_get_attr(h, &ioc);
    if (st == KVX_STATUS_OK) {
        copyField(out.status, kvxl_ioc_state_text(ioc.ioc_state));
    } else {
        AGT_ERROR("kvxl_ioc_get_attr failed with code:%d - %s", int(st), kvxl_status_text(st));
        copyField(out.status, "unknown");
    }
    bandwidthText(h, out.bandwidth);
    return 0;
}

int cna_setFcoePort(const char *index, bool enable, std::vector<std::string> &errors) {
    if (index == nullptr)
        return INVALID_INPUT_ERROR;
    const size_t len = strlen(index);
    // The length alone decides how the text is read: 23 characters as a port WWN, 17 as an FCoE
    // MAC. Any other length, the empty text included, ends as PORT_NOT_FOUND without a lookup.
    kvxl_s *h = len == WWN_TEXT_LEN   ? get_kvxl_handler_by_pwwn(index)
                : len == MAC_TEXT_LEN ? get_fc_kvxl_handler_by_mac(index)
                                      : nullptr;
    if (h == nullptr)
        return PORT_NOT_FOUND;
    const kvx_status st = enable ? kvxl_fcoe_enable(h) : kvxl_fcoe_disable(h);
    // Written for failures as well: the words before the colon name the request, the status text
    // after it tells the outcome.
    AGT_INFO(enable ? "port enabled : %s" : "port disabled : %s", kvxl_status_text(st));
    if (st == KVX_STATUS_OK)
        return 0;
    errors.push_back(std::string("portStatus:") + kvxl_status_text(st));
    return int(st);
}
