// Driver parameters in the registry: the persisted-parameter table, the
// setters, the start-up defaults and the persisted virtual port list.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvxl_drvparam.h"
#include "kvxl_internal.h"
#include "kvxl_ioctl.h"
#include "platform/mutex.h"
#include "platform/registry.h"

extern "C" {

// Searched in this order; trunk_ad, vport and adapter_name keep their ids
// out of row order because the drivers know them by these ids.
const kvxl_drv_param_s kvxl_drv_params[KVXL_DRV_PARAM_ROWS] = {
    {KVXL_PARAM_NAME, "name", PLAT_REG_SZ, " ", 0, 0},
    {KVXL_PARAM_SPEED, "speed", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_TOPOLOGY, "topology", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_HARDALPA, "hardalpa", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_MAXFRSIZE, "maxfrsize", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_ENABLE, "enable", PLAT_REG_SZ, "TRUE", 0, 0},
    {KVXL_PARAM_LOG_LEVEL, "log_level", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_AUTH_POLICY, "auth_policy", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_AUTH_ALGO, "auth_algo", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_AUTH_GROUP, "auth_group", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_AUTH_SECRETSOURCE, "auth_secretsource", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_AUTH_SECRET, "auth_secret", PLAT_REG_SZ, " ", 0, 0},
    {KVXL_PARAM_PBIND_ENABLE, "pbind_enable", PLAT_REG_SZ, "FALSE", 0, 0},
    {KVXL_PARAM_QOS, "qos", PLAT_REG_SZ, " ", 0, 0},
    {KVXL_PARAM_RATE_LIMIT, "rate_limit", PLAT_REG_SZ, " ", 0, 0},
    {KVXL_PARAM_TRL_DEFSPD, "trl_defspd", PLAT_REG_DWORD, nullptr, 1, 0},
    {KVXL_PARAM_PATH_TOV, "path_tov", PLAT_REG_DWORD, nullptr, 30, 0},
    {KVXL_PARAM_SCSI_QDEPTH, "scsi_qdepth", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_INTR_COALESCE, "intr_coalesce", PLAT_REG_DWORD, nullptr, 1, 0},
    {KVXL_PARAM_INTR_LATENCY, "intr_latency", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_INTR_DELAY, "intr_delay", PLAT_REG_DWORD, nullptr, 0, 0},
    {KVXL_PARAM_TRUNK_AD, "trunk_ad", PLAT_REG_SZ, " ", 0, 0},
    {KVXL_PARAM_VPORT, "vport", PLAT_REG_BINARY, nullptr, 0, KVXL_VPORT_EMPTY_LEN},
    {KVXL_PARAM_ADAPTER_NAME, "adapter_name", PLAT_REG_SZ, " ", 0, 0},
};

} // extern "C"

namespace {

// Searches by id and does not index the table, since some ids differ from their row's position.
// Returns null for an unknown id; the rows are static, so the pointer stays valid.
const kvxl_drv_param_s *findRow(uint32_t id) {
    for (const kvxl_drv_param_s &row : kvxl_drv_params)
        if (row.id == id)
            return &row;
    return nullptr;
}

// Any type but FC yields the FCoE key, so a caller that may hold an Ethernet handle has to rule it
// out first, as kvxl_persist_param does.
const char *keyOf(uint32_t iocType) {
    return iocType == KVX_IOC_TYPE_FC ? KVXL_FC_PARAM_KEY : KVXL_FCOE_PARAM_KEY;
}

// Asks for the size alone, with no data buffer. Any error counts as "not there".
bool valueExists(plat_hkey key, const char *name) {
    uint32_t len = 0;
    return plat_reg_query_value(key, name, nullptr, nullptr, &len) == 0;
}

// The stored size includes the terminator: "TRUE" takes 5 bytes.
uint32_t writeText(plat_hkey key, const char *name, const char *text) {
    return plat_reg_set_value(key, name, PLAT_REG_SZ, text, (uint32_t)strlen(text) + 1);
}

uint32_t writeDword(plat_hkey key, const char *name, uint32_t v) {
    return plat_reg_set_value(key, name, PLAT_REG_DWORD, &v, sizeof v);
}

// The serial becomes part of value names and an entry in a ';'-separated list, so an empty one or
// one with punctuation would spoil both. The cast is needed because isalnum is undefined for
// negative char values.
bool serialIsAlnum(const char *serial) {
    if (*serial == '\0')
        return false;
    for (const char *p = serial; *p != '\0'; ++p)
        if (!isalnum((unsigned char)*p))
            return false;
    return true;
}

// Whole ';'-separated tokens: a serial that is a substring of another
// adapter's serial is still a serial of its own.
bool hasToken(const std::string &list, const char *serial) {
    size_t start = 0;
    // Looking for "AB1" in "AB12;C": the token "AB12" differs, then "C" differs, start becomes 7,
    // past the size of 6, and the loop ends with no match.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        if (list.compare(start, end - start, serial) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Queries twice, first for the size and then for the data. out is assigned only when both succeed.
bool readText(plat_hkey key, const char *name, std::string &out) {
    uint32_t len = 0, type = 0;
    if (plat_reg_query_value(key, name, &type, nullptr, &len) != 0)
        return false;
    // The extra zero byte gives data() something to point at even for an empty value, and strnlen
    // then cuts the text at its first terminator.
    std::vector<char> buf(len + 1, '\0');
    uint32_t got = len;
    if (plat_reg_query_value(key, name, &type, buf.data(), &got) != 0)
        return false;
    out.assign(buf.data(), strnlen(buf.data(), got));
    return true;
}

// A failed registration fails the start-up; a default stays best effort,
// as it always was: a driver without its value takes its own default.
bool writeAll(const kvxl_drvparam_batch_s (&keys)[2]) {
    bool registered = true;
    // Both keys are attempted even when the first fails, so trouble with one driver's key does not
    // deprive the other driver of its values.
    for (const kvxl_drvparam_batch_s &k : keys) {
        uint32_t defaultsErr = 0;
        uint32_t err = k.write(&defaultsErr);
        if (err != 0 || defaultsErr != 0)
            printf("failed with error code = %d\n", (int)(err != 0 ? err : defaultsErr));
        registered = registered && err == 0;
    }
    return registered;
}

} // namespace

// Collects the FC and FCoE handles by walking adapters, their IOCs and each IOC's port list.
// Adapter numbers start at 1, and a number without an adapter adds nothing. The pointers are
// borrowed from those lists and must not be freed.
std::vector<kvxl_s *> kvxl_param_ports(void) {
    std::vector<kvxl_s *> out;
    for (uint32_t n = 1; n <= kvxl_adapter_get_num(); ++n) {
        kvxl_adapter_s *a = kvxl_adapter_get_by_id(n);
        for (uint32_t i = 0; a != nullptr && i < a->num_iocs; ++i)
            for (kvxl_s *h = kvxl_ioc_get_fc_port_list(kvxl_adapter_get_ioc(a, i)); h != nullptr; h = h->next)
                if (h->ioc_type == KVX_IOC_TYPE_FC || h->ioc_type == KVX_IOC_TYPE_FCOE)
                    out.push_back(h);
    }
    return out;
}

// Adds the serial to the driver's adapter list in memory; the registry sees it when the batch is
// written. The stored list is read on the first call and reused for later adapters. Returns 0 only
// when it cannot be read, and 1 for a serial added or already present.
int kvxl_drvparam_register_adapter(kvxl_drvparam_batch_s &b, const char *serial) {
    if (!b.listRead) {
        plat_hkey key = nullptr;
        if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, b.path, PLAT_KEY_ALL_ACCESS, &key) != 0)
            return 0;
        uint32_t size = 0, type = 0;
        // A size of 0 or 1 is an empty string with at most its terminator, so there is no text to
        // read. A value that does not exist at all is a failure.
        bool ok = plat_reg_query_value(key, KVXL_DRIVER_PARAMETER, &type, nullptr, &size) == 0 &&
                  (size <= 1 || readText(key, KVXL_DRIVER_PARAMETER, b.list));
        plat_reg_close_key(key);
        if (!ok)
            return 0;
        if (size <= 1)
            b.list.clear();
        b.listRead = true;
    }
    // An empty list becomes "A1", then adding "B2" gives "A1;B2". A second port of adapter A1
    // finds its token and returns without marking the list as changed.
    if (b.list.empty())
        b.list = serial;
    else if (hasToken(b.list, serial))
        return 1;
    else
        b.list += std::string(";") + serial;
    b.listChanged = true;
    return 1;
}

// Queues the name default under the serial alone, with no port part, since the name belongs to the
// whole adapter.
void kvxl_drvparam_default_name(kvxl_drvparam_batch_s &b, const char *serial) {
    b.values.emplace_back(std::string(serial) + "_adapter_name", findRow(KVXL_PARAM_ADAPTER_NAME));
}

// The port's rows before the adapter name, the vport list's alone or all the
// others. A value name that cannot be formed ends them, as a failed write
// would.
static void addPortRows(kvxl_drvparam_batch_s &b, kvxl_s *h, bool vportList) {
    for (const kvxl_drv_param_s &row : kvxl_drv_params) {
        // The adapter name is the table's last row and is not a port value, so stopping here skips
        // nothing else. A port row added after it would get no default.
        if (row.id == KVXL_PARAM_ADAPTER_NAME)
            break;
        // Both sides are booleans: with vportList set, just the vport row passes; without it, each
        // row but that one does.
        if ((row.id == KVXL_PARAM_VPORT) != vportList)
            continue;
        char name[256];
        if (kvxl_drvparam_value_name(h, row.id, name) != KVX_STATUS_OK)
            return;
        b.values.emplace_back(name, &row);
    }
}

// Queues 22 rows for the port, from name to trunk_ad. The vport list has its own call, so that a
// caller can queue the two apart.
void kvxl_drvparam_default_port(kvxl_drvparam_batch_s &b, kvxl_s *h) { addPortRows(b, h, false); }

void kvxl_drvparam_default_vports(kvxl_drvparam_batch_s &b, kvxl_s *h) { addPortRows(b, h, true); }

// Writes everything gathered for one driver with a single opening of its key. The result covers
// the opening and the adapter list; errors from the defaults come back through defaultsErr, so the
// caller can treat them less severely.
uint32_t kvxl_drvparam_batch_s::write(uint32_t *defaultsErr) const {
    *defaultsErr = 0;
    // With nothing gathered the key is not even opened, so a driver that has no ports here cannot
    // fail the start-up through a missing key.
    if (!listChanged && values.empty())
        return 0;
    plat_hkey key = nullptr;
    uint32_t err = plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path, PLAT_KEY_ALL_ACCESS, &key);
    if (err != 0)
        return err;
    if (listChanged)
        err = writeText(key, KVXL_DRIVER_PARAMETER, list.c_str());
    // Defaults are written only after the adapter list went through or had no change. They go in
    // one call with PLAT_REG_KEEP_EXISTING, as parameters persisted earlier must outlast the
    // start-up.
    if (err == 0 && !values.empty()) {
        std::vector<uint32_t> dwords;
        // This reservation is required, not just faster: the output records point into dwords, and
        // a vector that grew would move its elements and leave those pointers dangling.
        dwords.reserve(values.size());
        std::vector<plat_reg_value> out;
        out.reserve(values.size());
        static const uint8_t zeros[KVXL_VPORT_EMPTY_LEN] = {0};
        for (const auto &v : values) {
            const kvxl_drv_param_s &row = *v.second;
            // The record borrows the name from values, which does not change during this call.
            plat_reg_value w = {v.first.c_str(), row.type, nullptr, 0};
            switch (row.type) {
            case PLAT_REG_DWORD:
                dwords.push_back(row.default_dword);
                w.data = &dwords.back();
                w.size = sizeof(uint32_t);
                break;
            case PLAT_REG_BINARY:
                w.data = zeros;
                w.size = row.default_size <= sizeof zeros ? row.default_size : (uint32_t)sizeof zeros;
                break;
            default:
                w.data = row.default_text;
                // Every text row in the table has a default, so strlen gets no null pointer. The
                // default " " is stored as 2 bytes.
                w.size = (uint32_t)strlen(row.default_text) + 1;
            }
            out.push_back(w);
        }
        *defaultsErr = plat_reg_set_values(key, out.data(), (uint32_t)out.size(), PLAT_REG_KEEP_EXISTING);
    }
    plat_reg_close_key(key);
    return err;
}

extern "C" {

// Start-up entry: gathers the adapter list and the defaults of all ports in memory, one batch per
// driver, then writes each batch once. Returns 1 when both drivers' lists are in order and 0
// otherwise; a failed default is printed but does not change the result.
int kvxl_drvparam_init(void) {
    kvxl_drvparam_batch_s keys[2];
    keys[0].path = KVXL_FC_PARAM_KEY;
    keys[1].path = KVXL_FCOE_PARAM_KEY;
    for (kvxl_s *h : kvxl_param_ports()) {
        kvxl_adapter_s *a = kvxl_adapter_get_by_id(h->adapter_num);
        // A port whose adapter is unknown or whose serial cannot be used in a value name is passed
        // over, and the others go on.
        if (a == nullptr || !serialIsAlnum(a->serial))
            continue;
        kvxl_drvparam_batch_s &k = keys[h->ioc_type == KVX_IOC_TYPE_FC ? 0 : 1];
        if (!kvxl_drvparam_register_adapter(k, a->serial)) {
            writeAll(keys); // what the ports before this one gathered
            return 0;
        }
        kvxl_drvparam_default_name(k, a->serial);
        kvxl_drvparam_default_port(k, h);
        kvxl_drvparam_default_vports(k, h);
    }
    return writeAll(keys) ? 1 : 0;
}

// Forms names such as "ABC123_port1_speed" for function 1, or "ABC123_adapter_name" for the
// adapter's own value. out must hold at least 255 bytes; longer names are cut. The setters and the
// start-up defaults meet at the same value only through this format, so a change here orphans what
// is already stored.
kvx_status kvxl_drvparam_value_name(kvxl_s *h, uint32_t id, char *out) {
    const kvxl_drv_param_s *row = findRow(id);
    if (row == nullptr || h == nullptr)
        return KVX_STATUS_NOT_PERSISTED;
    if (id == KVXL_PARAM_ADAPTER_NAME)
        snprintf(out, 255, "%s_%s", h->serial, row->name);
    else
        snprintf(out, 255, "%s_port%u_%s", h->serial, h->pci_fn, row->name);
    return KVX_STATUS_OK;
}

// Common path of the port setters. What value points at depends on the row: a uint32_t for a DWORD
// row, terminated text for a string row. The attributes fetched first are not used; the request
// makes sure the driver answers for this port before anything is stored.
kvx_status kvxl_persist_param(kvxl_s *h, uint32_t id, const void *value) {
    kvx_ioc_attr_s attr;
    if (h == nullptr || kvxl_ioc_get_attr(h, &attr) != KVX_STATUS_OK)
        return KVX_STATUS_FAILED;
    const kvxl_drv_param_s *row = findRow(id);
    // The vport list has its own locked writer; a text write would clobber it.
    if (row == nullptr || row->type == PLAT_REG_BINARY || value == nullptr)
        return KVX_STATUS_NOT_PERSISTED;
    // keyOf would send an Ethernet handle to the FCoE key, so other types stop here.
    if (h->ioc_type != KVX_IOC_TYPE_FC && h->ioc_type != KVX_IOC_TYPE_FCOE)
        return KVX_STATUS_FAILED;
    plat_hkey key = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, keyOf(h->ioc_type), PLAT_KEY_ALL_ACCESS, &key) != 0)
        return KVX_STATUS_NOT_PERSISTED;
    char name[256];
    kvx_status st = kvxl_drvparam_value_name(h, id, name);
    if (st != KVX_STATUS_OK) {
        plat_reg_close_key(key);
        return st;
    }
    uint32_t err;
    if (row->type == PLAT_REG_DWORD) {
        uint32_t v;
        memcpy(&v, value, sizeof v);
        err = writeDword(key, name, v);
    } else {
        err = writeText(key, name, (const char *)value);
    }
    plat_reg_close_key(key);
    return err == 0 ? KVX_STATUS_OK : KVX_STATUS_NOT_PERSISTED;
}

// Widens the value to 32 bits before its address is taken, because kvxl_persist_param reads four
// bytes. Passing the address of a uint16_t directly would read past it.
static kvx_status persistU32(kvxl_s *h, uint32_t id, uint32_t v) { return kvxl_persist_param(h, id, &v); }

kvx_status kvxl_persist_name(kvxl_s *h, const char *name) { return kvxl_persist_param(h, KVXL_PARAM_NAME, name); }
kvx_status kvxl_persist_speed(kvxl_s *h, uint32_t v) { return persistU32(h, KVXL_PARAM_SPEED, v); }
kvx_status kvxl_persist_topology(kvxl_s *h, uint32_t v) { return persistU32(h, KVXL_PARAM_TOPOLOGY, v); }
kvx_status kvxl_persist_hardalpa(kvxl_s *h, uint8_t alpa, uint32_t on) {
    (void)on; // only the address is kept; a cleared hard address comes as AL_PA 0
    return persistU32(h, KVXL_PARAM_HARDALPA, alpa);
}
kvx_status kvxl_persist_maxfrsize(kvxl_s *h, uint16_t v) { return persistU32(h, KVXL_PARAM_MAXFRSIZE, v); }
// Exactly 1 is stored as "TRUE"; any other value, 2 for instance, becomes "FALSE". The QoS and
// rate limit setters follow the same rule.
kvx_status kvxl_persist_enable(kvxl_s *h, uint32_t on) {
    return kvxl_persist_param(h, KVXL_PARAM_ENABLE, on == 1 ? "TRUE" : "FALSE");
}
kvx_status kvxl_persist_log_level(kvxl_s *h, uint32_t v) { return persistU32(h, KVXL_PARAM_LOG_LEVEL, v); }
kvx_status kvxl_persist_auth_policy(kvxl_s *h, uint32_t v) { return persistU32(h, KVXL_PARAM_AUTH_POLICY, v); }
kvx_status kvxl_persist_auth_algo(kvxl_s *h, uint32_t v) { return persistU32(h, KVXL_PARAM_AUTH_ALGO, v); }
kvx_status kvxl_persist_auth_secret(kvxl_s *h, const char *secret) {
    return kvxl_persist_param(h, KVXL_PARAM_AUTH_SECRET, secret);
}
kvx_status kvxl_persist_qos(kvxl_s *h, uint32_t on) {
    return kvxl_persist_param(h, KVXL_PARAM_QOS, on == 1 ? "TRUE" : "FALSE");
}
kvx_status kvxl_persist_rate_limit(kvxl_s *h, uint32_t on) {
    return kvxl_persist_param(h, KVXL_PARAM_RATE_LIMIT, on == 1 ? "TRUE" : "FALSE");
}
kvx_status kvxl_persist_trl_defspd(kvxl_s *h, uint32_t v) { return persistU32(h, KVXL_PARAM_TRL_DEFSPD, v); }
kvx_status kvxl_persist_path_tov(kvxl_s *h, uint16_t v) { return persistU32(h, KVXL_PARAM_PATH_TOV, v); }
kvx_status kvxl_persist_scsi_qdepth(kvxl_s *h, uint16_t v) { return persistU32(h, KVXL_PARAM_SCSI_QDEPTH, v); }

// Three separate writes that stop at the first failure, with no rollback: if the latency fails,
// the new coalesce value stays stored. delay comes before latency in the arguments and both are
// uint16_t, so the compiler does not notice a swap.
kvx_status kvxl_persist_intr(kvxl_s *h, uint32_t coalesce, uint16_t delay, uint16_t latency) {
    kvx_status st = persistU32(h, KVXL_PARAM_INTR_COALESCE, coalesce);
    if (st == KVX_STATUS_OK)
        st = persistU32(h, KVXL_PARAM_INTR_LATENCY, latency);
    if (st == KVX_STATUS_OK)
        st = persistU32(h, KVXL_PARAM_INTR_DELAY, delay);
    return st;
}

// Stores text for a whole adapter and returns 1 or 0, not a kvx_status. The name is built from the
// adapter's serial, so no port handle or driver request is needed.
int kvxl_persist_adapter_param(uint32_t adapter_num, uint32_t id, const char *value) {
    kvxl_adapter_s *a = kvxl_adapter_get_by_id(adapter_num);
    const kvxl_drv_param_s *row = findRow(id);
    if (a == nullptr || row == nullptr || value == nullptr)
        return 0;
    std::string name = std::string(a->serial) + "_" + row->name;
    // The start-up defaults put the value under the adapter's own driver;
    // write it where it already is, else under the FCoE driver.
    plat_hkey key = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, KVXL_FC_PARAM_KEY, PLAT_KEY_READ | PLAT_KEY_WRITE, &key) == 0) {
        // Once the value is found under the FC driver, the result of this write is final; a
        // failure does not fall through to the FCoE key, which would leave two differing copies.
        if (valueExists(key, name.c_str())) {
            uint32_t err = writeText(key, name.c_str(), value);
            plat_reg_close_key(key);
            return err == 0 ? 1 : 0;
        }
        plat_reg_close_key(key);
    }
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, KVXL_FCOE_PARAM_KEY, PLAT_KEY_READ | PLAT_KEY_WRITE, &key) != 0)
        return 0;
    uint32_t err = writeText(key, name.c_str(), value);
    plat_reg_close_key(key);
    return err == 0 ? 1 : 0;
}

int kvxl_persist_adapter_name(uint32_t adapter_num, const char *name) {
    return kvxl_persist_adapter_param(adapter_num, KVXL_PARAM_ADAPTER_NAME, name);
}

} // extern "C"

namespace {

// The port's "vport" value: its name and its entries. The count is not
// trusted beyond what the value holds, as other programs edit it too.
struct VportList {
    // Opened by read and kept for write, so both act on the same value. The object owns the key
    // and closes it when it goes out of scope, on error paths too; a copy of the object would
    // close it a second time.
    plat_hkey key = nullptr;
    char name[256] = {};
    std::vector<uint8_t> entries; // count x 184 bytes

    ~VportList() {
        if (key != nullptr)
            plat_reg_close_key(key);
    }
    size_t count() const { return entries.size() / KVXL_VPORT_ENTRY_LEN; }
    // Two entries are the same virtual port when the first 8 bytes of their configurations match.
    // The vf_id at the front is left out of the comparison. Returns the entry's index, or -1.
    int find(const uint8_t *entry) const {
        for (size_t i = 0; i < count(); ++i)
            if (memcmp(entries.data() + i * KVXL_VPORT_ENTRY_LEN + 8, entry + 8, 8) == 0)
                return (int)i;
        return -1;
    }

    // missingIsEmpty: a value not there yet reads as an empty list.
    kvx_status read(kvxl_s *h, bool missingIsEmpty) {
        kvx_ioc_attr_s attr;
        if (h == nullptr || kvxl_ioc_get_attr(h, &attr) != KVX_STATUS_OK)
            return KVX_STATUS_FAILED;
        uint32_t err = plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, keyOf(h->ioc_type == KVX_IOC_TYPE_FC ? 1 : 2),
                                         PLAT_KEY_ALL_ACCESS, &key);
        if (err != 0) {
            // Keeps the destructor from closing a key that was not opened.
            key = nullptr;
            // Registry calls return their error as the result, so it is stored as the last error
            // before kvxl_print_os_error reports it.
            plat_set_last_error(err);
            kvxl_print_os_error();
            return KVX_STATUS_NOT_PERSISTED;
        }
        kvx_status st = kvxl_drvparam_value_name(h, KVXL_PARAM_VPORT, name);
        if (st != KVX_STATUS_OK)
            return st;
        // The first try uses the size of an empty list's value. If more is stored, the query hands
        // back the size needed, and the second try uses a buffer of that size.
        std::vector<uint8_t> value(KVXL_VPORT_EMPTY_LEN, 0);
        uint32_t size = (uint32_t)value.size(), type = 0;
        err = plat_reg_query_value(key, name, &type, value.data(), &size);
        if (err == PLAT_ERROR_MORE_DATA) {
            value.assign(size, 0);
            err = plat_reg_query_value(key, name, &type, value.data(), &size);
        }
        if (err == PLAT_ERROR_FILE_NOT_FOUND && missingIsEmpty)
            return KVX_STATUS_OK;
        if (err != 0) {
            plat_set_last_error(err);
            kvxl_print_os_error();
            return KVX_STATUS_NOT_PERSISTED;
        }
        uint16_t n = 0;
        if (size >= 2)
            memcpy(&n, value.data(), sizeof n);
        // Whole entries the value has room for after the 2-byte count. With 184-byte entries, a
        // value of 372 bytes holds (372 - 2) / 184 = 2, so a stored count of 5 is lowered to 2.
        const uint32_t fits = size >= 2 ? (size - 2) / KVXL_VPORT_ENTRY_LEN : 0;
        if (n > fits)
            n = (uint16_t)fits;
        // A value too short for a count has n at 0, and the range is then empty and starts at the
        // beginning, which keeps the iterators inside the buffer.
        entries.assign(value.begin() + (size >= 2 ? 2 : 0),
                       value.begin() + (size >= 2 ? 2 : 0) + (size_t)n * KVXL_VPORT_ENTRY_LEN);
        return KVX_STATUS_OK;
    }

    // Call it only after a successful read, which sets key and name. The count is derived from the
    // entries and so cannot disagree with them: one entry gives 2 + 184 = 186 bytes.
    kvx_status write() const {
        const uint16_t n = (uint16_t)count();
        std::vector<uint8_t> out(2, 0);
        memcpy(out.data(), &n, sizeof n);
        out.insert(out.end(), entries.begin(), entries.end());
        // An empty list is padded with zeros to the length of the start-up default, so both have
        // the same form.
        if (n == 0)
            out.resize(KVXL_VPORT_EMPTY_LEN, 0);
        return plat_reg_set_value(key, name, PLAT_REG_BINARY, out.data(), (uint32_t)out.size()) == 0
                   ? KVX_STATUS_OK
                   : KVX_STATUS_NOT_PERSISTED;
    }
};

// Runs fn under the machine-wide vport mutex; 178 when it is not obtained.
template <typename Fn> kvx_status underVportLock(Fn fn) {
    plat_handle lock = kvxl::state().vportMutex;
    uint32_t w = plat_mutex_wait(lock, KVXL_VPORT_LOCK_WAIT_MS);
    // An abandoned mutex, whose holder ended without releasing it, still passes to the waiter. It
    // counts as obtained and must be released like any other.
    if (w != PLAT_WAIT_OBJECT_0 && w != PLAT_WAIT_ABANDONED)
        return KVX_STATUS_VPORT_LOCK;
    kvx_status st = fn();
    plat_mutex_release(lock);
    return st;
}

// Reads the list, changes one entry and writes it back, so the caller must hold the vport mutex or
// a concurrent change could be lost. changed becomes true only when the registry was written,
// which tells a real change from a request that was already met.
kvx_status updateVportList(kvxl_s *h, const uint8_t *entry, uint32_t del, bool *changed) {
    *changed = false;
    VportList list;
    // The value has to exist here, as the start-up defaults create it; a missing one is an error
    // and not an empty list.
    kvx_status st = list.read(h, false);
    if (st != KVX_STATUS_OK)
        return st;
    const int found = list.find(entry);
    // Adding an entry that is present or deleting one that is absent succeeds without a write, so
    // a repeated request does no harm.
    if ((!del && found >= 0) || (del && found < 0))
        return KVX_STATUS_OK;
    if (!del) {
        list.entries.insert(list.entries.end(), entry, entry + KVXL_VPORT_ENTRY_LEN);
    } else {
        // Entry 1 covers bytes 184 to 367. The vector holds whole entries only, so the range ends
        // within it.
        auto at = list.entries.begin() + (ptrdiff_t)found * KVXL_VPORT_ENTRY_LEN;
        list.entries.erase(at, at + KVXL_VPORT_ENTRY_LEN);
    }
    st = list.write();
    *changed = st == KVX_STATUS_OK;
    return st;
}

} // namespace

// Builds the stored form of an entry: vf_id in bytes 0 and 1, zeros up to byte 7, the
// configuration from byte 8. It then adds or, with del set, removes it under the lock.
kvx_status kvxl_persist_vport_changed(kvxl_s *h, uint16_t vf_id, const void *cfg, uint32_t del, bool *changed) {
    uint8_t entry[KVXL_VPORT_ENTRY_LEN] = {0};
    memcpy(entry, &vf_id, sizeof vf_id);
    if (cfg != nullptr)
        memcpy(entry + 8, cfg, KVXL_VPORT_CFG_LEN);
    *changed = false;
    // Capturing by reference is fine because the function runs before underVportLock returns.
    return underVportLock([&] { return updateVportList(h, entry, del, changed); });
}

kvx_status kvxl_persist_vport(kvxl_s *h, uint16_t vf_id, const void *cfg, uint32_t del) {
    bool changed = false;
    return kvxl_persist_vport_changed(h, vf_id, cfg, del, &changed);
}

// For a caller that already holds the vport mutex and has the entry in its stored form, laid out
// as in kvxl_persist_vport_changed. It takes no lock itself.
kvx_status kvxl_persist_vport_locked(kvxl_s *h, const uint8_t *entry, uint32_t del) {
    bool changed = false;
    return updateVportList(h, entry, del, &changed);
}

// out is emptied before the lock is tried, so any failure leaves it empty. A port without a stored
// list gives OK and no entries, in contrast to the update path, which needs the value to exist.
kvx_status kvxl_persisted_vports(kvxl_s *h, std::vector<kvxl_vport_entry_s> &out) {
    out.clear();
    return underVportLock([&] {
        VportList list;
        kvx_status st = list.read(h, true);
        // The status is part of the loop condition, so a failed read adds nothing.
        for (size_t i = 0; st == KVX_STATUS_OK && i < list.count(); ++i) {
            const uint8_t *e = list.entries.data() + i * KVXL_VPORT_ENTRY_LEN;
            kvxl_vport_entry_s v;
            memcpy(&v.vf_id, e, sizeof v.vf_id);
            memcpy(v.cfg, e + 8, sizeof v.cfg);
            out.push_back(v);
        }
        return st;
    });
}

extern "C" {

// Sets a value for the driver as a whole: name is used as given, with no serial or port in front.
// For FCoE the running network driver is told first, and if it refuses, the registry stays as it
// was. Without an Ethernet handle just the registry is written.
kvx_status kvxl_set_drv_param(const char *name, uint32_t value, uint32_t fcoe) {
    if (name == nullptr)
        return KVX_STATUS_EINVAL;
    const char *keyPath = KVXL_FC_PARAM_KEY;
    if (fcoe) {
        keyPath = KVXL_FCOE_PARAM_KEY;
        kvxl_s *eth = kvxl_first_eth_handle();
        if (eth != nullptr) {
            // The network driver hears of it first; it takes only the data.
            uint8_t payload[12] = {0};
            // The instance sits at byte 4, behind the status field of the header, and the value
            // follows the 8-byte header.
            memcpy(payload + 4, &eth->instance, sizeof eth->instance);
            memcpy(payload + 8, &value, sizeof value);
            kvx_status st = kvxl_ioctl_payload(eth, KVX_CMD_IOC_DRV_PARAM, payload, 0, sizeof payload, 0);
            if (st != KVX_STATUS_OK)
                return st;
        }
    }
    plat_hkey key = nullptr;
    uint32_t err = plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, keyPath, PLAT_KEY_ALL_ACCESS, &key);
    // A missing key means that the driver is not installed, which is reported apart from a key
    // that exists but cannot be opened.
    if (err == PLAT_ERROR_FILE_NOT_FOUND || err == PLAT_ERROR_PATH_NOT_FOUND)
        return KVX_STATUS_NO_DRIVER;
    if (err != 0)
        return KVX_STATUS_NOT_PERSISTED;
    err = writeDword(key, name, value);
    plat_reg_close_key(key);
    return err == 0 ? KVX_STATUS_OK : KVX_STATUS_NOT_PERSISTED;
}

} // extern "C"
