// The intermediate driver's registry configuration, the action block and
// the layer's trace.
#include "kvxl_kvi_reg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/guid.h"
#include "platform/registry.h"

// Reads and writes the registry entries of ports and teams, and hands a pending change to the
// driver as one binary value. Callers name an entry by GUID; the code turns that into a key path,
// holds the key open for the call only and copies values out within bounds. Lookups by team name
// share one walk over the entries. Nothing is cached, so the registry is the only state shared
// between calls. A change block must be created, given its action, filled and stored, and finally
// closed, in that order. Some functions return plain error numbers and others HRESULTs, so check
// which before comparing codes.
static_assert(sizeof(kvi_vlan_rec_s) == 88, "VLAN record is 88 bytes");
// Records are copied to and from "VmpInfo" as raw bytes, so a shifted field would silently misread
// stored data; these checks turn that into a build error.
static_assert(offsetof(kvi_vlan_rec_s, instance) == 68 && offsetof(kvi_vlan_rec_s, state) == 84,
              "VLAN record: instance id at 68, state at 84");
// The GUID helpers memcpy between the two types, which is only correct while their sizes match.
static_assert(sizeof(kvi_guid_s) == sizeof(plat_guid), "GUID is 16 bytes");

namespace {

// An open registry key, closed on every path.
struct Key {
    // Null unless the open succeeded; callers test this and take the reason from rc.
    plat_hkey h = nullptr;
    uint32_t rc = 0;
    Key(const std::string &path, uint32_t access) {
        rc = plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), access, &h);
        if (rc != 0)
            h = nullptr;
    }
    ~Key() {
        if (h)
            plat_reg_close_key(h);
    }
    // A copy would close the same handle twice.
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
};

// Builds the KviList subkey path from the GUID's text form, so an entry is found only if its key
// is named with that text.
std::string entryPath(const kvi_guid_s *id) {
    char text[KVI_ID_TEXT_LEN + 1];
    kvi_guid_text(id, text);
    return std::string(KVI_REG_KVILIST) + "\\" + text;
}

// A whole value; error number on failure.
uint32_t readValue(plat_hkey k, const char *name, uint32_t &type, std::vector<uint8_t> &data) {
    // The first query, with no buffer, only asks for the size. An empty value then returns success
    // with empty data and skips the second query.
    uint32_t size = 0;
    uint32_t rc = plat_reg_query_value(k, name, &type, nullptr, &size);
    if (rc != 0)
        return rc;
    data.assign(size, 0);
    if (size == 0)
        return 0;
    rc = plat_reg_query_value(k, name, &type, data.data(), &size);
    // Trims the buffer to the size the second query reported, in case the value shrank between the
    // two calls.
    data.resize(size);
    return rc;
}

uint32_t readDword(plat_hkey k, const char *name, uint32_t &out) {
    uint32_t type = 0, size = sizeof out;
    // Reads into a local so that out keeps the caller's default when the query fails;
    // kvi_reg_get_dword_value and kvi_reg_get_team_count depend on that.
    uint32_t v = 0;
    const uint32_t rc = plat_reg_query_value(k, name, &type, &v, &size);
    if (rc == 0)
        out = v;
    return rc;
}

// A REG_SZ value into a bounded, terminated copy.
uint32_t readText(plat_hkey k, const char *name, std::string &out) {
    uint32_t type = 0;
    std::vector<uint8_t> d;
    const uint32_t rc = readValue(k, name, type, d);
    if (rc != 0)
        return rc;
    // A stored string need not end in a terminator, so the scan stops at the first zero byte or at
    // the end of the data, whichever comes first.
    out.assign(reinterpret_cast<const char *>(d.data()), strnlen(reinterpret_cast<const char *>(d.data()), d.size()));
    return 0;
}

// PortList: consecutive id texts up to the empty one.
std::vector<std::string> parseMulti(const std::vector<uint8_t> &d) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < d.size()) {
        const char *p = reinterpret_cast<const char *>(d.data()) + i;
        const size_t n = strnlen(p, d.size() - i);
        if (n == 0)
            break;
        out.emplace_back(p, n);
        i += n + 1;
    }
    return out;
}

// Truncates to size - 1 characters and always terminates: "ABCDE" into 4 bytes gives "ABC". A null
// or zero-sized buffer is left alone.
void copyBounded(char *out, size_t size, const std::string &s) {
    if (out == nullptr || size == 0)
        return;
    const size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

// Walks the team entries (mode 2, 3, 4) in enumeration order; fn returns
// false to stop. A mode that cannot be read ends the walk with its error
// when strict, else the entry is skipped.
template <class Fn> uint32_t walkTeams(bool strict, Fn fn) {
    Key list(KVI_REG_KVILIST, PLAT_KEY_READ);
    if (!list.h)
        return list.rc;
    uint32_t subkeys = 0;
    uint32_t rc = plat_reg_query_info_key(list.h, &subkeys, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0)
        return rc;
    // Enumeration is by index against a count taken once, so fn must not add or delete entries
    // during the walk.
    for (uint32_t i = 0; i < subkeys; ++i) {
        // Registry key names have at most 255 characters, so this holds any of them with the
        // terminator.
        char name[256];
        uint32_t len = sizeof name;
        rc = plat_reg_enum_key(list.h, i, name, &len);
        if (rc != 0)
            return rc;
        Key e(std::string(KVI_REG_KVILIST) + "\\" + name, PLAT_KEY_READ);
        if (!e.h)
            return e.rc;
        uint32_t mode = 0;
        rc = readDword(e.h, "Mode", mode);
        if (rc != 0) {
            if (strict)
                return rc;
            continue;
        }
        if (mode < KVI_MODE_FAILOVER || mode > KVI_MODE_8023AD)
            continue;
        std::string team;
        if (readText(e.h, "TeamName", team) != 0)
            continue;
        if (!fn(std::string(name), team, mode))
            break;
    }
    return 0;
}

} // namespace

extern "C" {

void kvi_guid_text(const kvi_guid_s *id, char out[KVI_ID_TEXT_LEN + 1]) {
    plat_guid g;
    std::memcpy(&g, id, sizeof g);
    plat_guid_to_text(&g, out, KVI_ID_TEXT_LEN + 1);
}

// Returns 1 on success and 0 for null or malformed text, in which case out is not touched.
int kvi_guid_parse(const char *text, kvi_guid_s *out) {
    plat_guid g;
    if (text == nullptr || plat_guid_from_text(text, &g) != 0)
        return 0;
    std::memcpy(out, &g, sizeof g);
    return 1;
}

int kvi_guid_equal(const kvi_guid_s *a, const kvi_guid_s *b) { return std::memcmp(a, b, sizeof *a) == 0; }

void kvi_to_utf16(const char *in, uint16_t *out, size_t units) {
    if (units == 0)
        return;
    size_t n = 0;
    for (; in != nullptr && in[n] != '\0' && n + 1 < units; ++n)
        out[n] = static_cast<unsigned char>(in[n]);
    out[n] = 0;
}

// Stops at a zero unit, after units units or when out is full, so the input needs no terminator.
// Units from 0x80 up become '?', one for each unit.
void kvi_from_utf16(const uint16_t *in, size_t units, char *out, size_t size) {
    if (size == 0)
        return;
    size_t n = 0;
    for (; n < units && in[n] != 0 && n + 1 < size; ++n)
        out[n] = in[n] < 0x80 ? static_cast<char>(in[n]) : '?';
    out[n] = '\0';
}

uint32_t kvi_reg_get_trace_level(uint32_t *level) {
    Key k(KVI_REG_PARAMETERS, PLAT_KEY_READ);
    if (!k.h)
        return k.rc;
    return readDword(k.h, "TraceLevel", *level);
}

void kvi_trace(const char *format, ...) {
    // The switch is read anew for every line, so it takes effect at once.
    uint32_t level = 0;
    // Only the low byte counts: 0x101 turns tracing on, 2 does not. An unreadable level means off.
    if (kvi_reg_get_trace_level(&level) != 0 || (level & 0xFF) != 1)
        return;
    char line[4096];
    va_list ap;
    va_start(ap, format);
    // Longer lines are cut at 4095 characters.
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    plat_debug_output(line);
}

// Returns an HRESULT, and *out is 0xFFFFFFFF after a failure, whereas the setter below returns the
// plain error number.
uint32_t kvi_reg_get_dword_value(const kvi_guid_s *id, const char *name, uint32_t *out) {
    *out = 0xFFFFFFFFu;
    Key k(entryPath(id), PLAT_KEY_READ);
    if (!k.h)
        return KVI_HR_FROM_WIN32(k.rc);
    return KVI_HR_FROM_WIN32(readDword(k.h, name, *out));
}

uint32_t kvi_reg_set_dword_value(const kvi_guid_s *id, const char *name, uint32_t value) {
    Key k(entryPath(id), PLAT_KEY_ALL_ACCESS);
    if (!k.h)
        return k.rc;
    return plat_reg_set_value(k.h, name, PLAT_REG_DWORD, &value, sizeof value);
}

uint32_t kvi_reg_get_regsz_value(const kvi_guid_s *id, const char *name, char *out, size_t size) {
    Key k(entryPath(id), PLAT_KEY_READ);
    if (!k.h)
        return k.rc;
    std::string v;
    const uint32_t rc = readText(k.h, name, v);
    if (rc == 0)
        copyBounded(out, size, v);
    return rc;
}

uint32_t kvi_reg_set_regsz_value(const kvi_guid_s *id, const char *name, const char *text) {
    // Null text means nothing to change: it reports success and leaves the stored value as it is.
    if (text == nullptr)
        return 0;
    Key k(entryPath(id), PLAT_KEY_ALL_ACCESS);
    if (!k.h)
        return k.rc;
    // The length includes the terminator, as REG_SZ data should.
    return plat_reg_set_value(k.h, name, PLAT_REG_SZ, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

uint32_t kvi_reg_get_vlan_count(const kvi_guid_s *id, uint32_t *count) {
    const uint32_t hr = kvi_reg_get_dword_value(id, "VmpCnt", count);
    if (hr != 0)
        return hr;
    // Callers size buffers from this count, so an excessive stored number is refused. The count is
    // still lowered to the bound, but the call fails.
    if (*count > KVI_MAX_VLAN_RECORDS) {
        *count = KVI_MAX_VLAN_RECORDS;
        return KVI_HR_INVALID_DATA;
    }
    return 0;
}

// Copies at most cap records and reports how many in *copied; a null out copies none and reports
// 0.
uint32_t kvi_reg_get_vlans(kvi_vlan_rec_s *out, uint32_t cap, const kvi_guid_s *id, uint32_t *copied) {
    if (copied)
        *copied = 0;
    Key k(entryPath(id), PLAT_KEY_READ);
    if (!k.h)
        return KVI_HR_FROM_WIN32(k.rc);
    uint32_t type = 0;
    std::vector<uint8_t> d;
    const uint32_t rc = readValue(k.h, "VmpInfo", type, d);
    if (rc != 0)
        return KVI_HR_FROM_WIN32(rc);
    // The value is the driver's and may be edited: copy whole records only,
    // no more than the caller has room for.
    uint32_t n = static_cast<uint32_t>(d.size() / sizeof(kvi_vlan_rec_s));
    if (n > cap)
        n = cap;
    if (n > 0 && out != nullptr)
        std::memcpy(out, d.data(), n * sizeof(kvi_vlan_rec_s));
    if (copied)
        *copied = out != nullptr ? n : 0;
    return 0;
}

// Replaces the whole record list but does not touch "VmpCnt", which the caller must keep in step
// because kvi_reg_is_vlan_exist sizes its read from it.
uint32_t kvi_reg_Set_Vlans(const kvi_vlan_rec_s *recs, const kvi_guid_s *id, uint32_t count) {
    Key k(entryPath(id), PLAT_KEY_ALL_ACCESS);
    if (!k.h)
        return KVI_HR_FROM_WIN32(k.rc);
    // The result is ignored because the value may not exist yet.
    plat_reg_delete_value(k.h, "VmpInfo");
    return KVI_HR_FROM_WIN32(
        plat_reg_set_value(k.h, "VmpInfo", PLAT_REG_BINARY, recs, count * static_cast<uint32_t>(sizeof *recs)));
}

// An entry with a count of zero returns KVI_HR_NOT_FOUND, while a non-empty list without this VLAN
// returns 0 with *exists at 0, so callers must look at both.
uint32_t kvi_reg_is_vlan_exist(const kvi_guid_s *id, uint16_t vlan, int *exists) {
    *exists = 0;
    uint32_t count = 0;
    uint32_t hr = kvi_reg_get_vlan_count(id, &count);
    if (hr != 0)
        return hr;
    if (count == 0)
        return KVI_HR_NOT_FOUND;
    std::vector<kvi_vlan_rec_s> recs(count);
    uint32_t n = 0;
    hr = kvi_reg_get_vlans(recs.data(), count, id, &n);
    if (hr != 0)
        return hr;
    // Loops over n, the records actually read, not count: with "VmpCnt" 3 but 176 bytes stored,
    // only two are valid.
    for (uint32_t i = 0; i < n; ++i)
        if (recs[i].vlan_id == vlan)
            *exists = 1;
    return 0;
}

uint32_t kvi_reg_is_kvi_exist(const kvi_guid_s *id, int *exists) {
    *exists = 0;
    Key list(KVI_REG_KVILIST, PLAT_KEY_READ);
    if (!list.h)
        return list.rc;
    char want[KVI_ID_TEXT_LEN + 1];
    kvi_guid_text(id, want);
    for (uint32_t i = 0;; ++i) {
        char name[256];
        uint32_t len = sizeof name;
        const uint32_t rc = plat_reg_enum_key(list.h, i, name, &len);
        // Running out of keys is the normal "not there" answer, so it returns success with *exists
        // still 0.
        if (rc == PLAT_ERROR_NO_MORE_ITEMS)
            return 0;
        if (rc != 0)
            return rc;
        if (std::strcmp(name, want) == 0) {
            *exists = 1;
            return 0;
        }
    }
}

// An op of 1 adds a team and any other value removes one. The value is deleted rather than stored
// as zero: 3 becomes 2, but 1 removes "TeamCnt", and a later add starts again from 1.
uint32_t kvi_reg_set_team_count(int op) {
    Key k(KVI_REG_KVILIST, PLAT_KEY_ALL_ACCESS);
    if (!k.h)
        return k.rc;
    uint32_t count = 0;
    const bool present = readDword(k.h, "TeamCnt", count) == 0;
    if (op == 1) {
        count = present ? count + 1 : 1;
        return plat_reg_set_value(k.h, "TeamCnt", PLAT_REG_DWORD, &count, sizeof count);
    }
    if (!present)
        return PLAT_ERROR_FILE_NOT_FOUND;
    if (count <= 1)
        return plat_reg_delete_value(k.h, "TeamCnt");
    --count;
    return plat_reg_set_value(k.h, "TeamCnt", PLAT_REG_DWORD, &count, sizeof count);
}

uint32_t kvi_reg_get_team_count(uint32_t *count) {
    *count = 0;
    Key k(KVI_REG_KVILIST, PLAT_KEY_READ);
    if (k.h)
        readDword(k.h, "TeamCnt", *count);
    // A missing key or value is reported as zero teams, never as an error.
    return 0;
}

uint32_t kvi_reg_get_team_id(const char *name, kvi_guid_s *out) {
    bool found = false;
    const uint32_t rc = walkTeams(false, [&](const std::string &id, const std::string &team, uint32_t) {
        // Names compare without regard to case, and the first match in enumeration order wins.
        if (strcasecmp(team.c_str(), name) != 0)
            return true;
        // If the matching key name is not a valid GUID the walk still stops, and the caller gets
        // "not found".
        found = kvi_guid_parse(id.c_str(), out) != 0;
        return false;
    });
    if (rc != 0)
        return rc;
    return found ? 0 : PLAT_ERROR_FILE_NOT_FOUND;
}

uint32_t kvi_reg_is_team_exist(const char *name, int *exists) {
    *exists = 0;
    return walkTeams(false, [&](const std::string &, const std::string &team, uint32_t) {
        if (strcasecmp(team.c_str(), name) != 0)
            return true;
        *exists = 1;
        return false;
    });
}

uint32_t kvi_reg_get_team_info(const kvi_guid_s *id, kvi_guid_s *ports, uint32_t cap, uint32_t *count) {
    *count = 0;
    Key k(entryPath(id), PLAT_KEY_ALL_ACCESS);
    if (!k.h)
        return k.rc;
    uint32_t type = 0;
    std::vector<uint8_t> d;
    const uint32_t rc = readValue(k.h, "PortList", type, d);
    if (rc != 0)
        return rc;
    for (const auto &t : parseMulti(d)) {
        if (*count >= cap)
            break;
        // A text that does not parse does not advance *count, so its slot is reused and the ports
        // stay contiguous.
        if (kvi_guid_parse(t.c_str(), &ports[*count]))
            ++*count;
    }
    return 0;
}

uint32_t kvi_reg_get_team_list(kvxl_team_list_s *list, uint32_t cap, uint32_t *filled) {
    if (filled)
        *filled = 0;
    if (list == nullptr)
        return PLAT_ERROR_INVALID_PARAMETER;
    uint32_t n = 0;
    // Strict: an unreadable mode ends the walk with its error. *filled then still tells how many
    // entries were written before it.
    const uint32_t rc = walkTeams(true, [&](const std::string &, const std::string &team, uint32_t mode) {
        // Guards a cap of 0, where even the first entry has no room.
        if (n >= cap)
            return false;
        std::memset(&list[n], 0, sizeof list[n]);
        kvi_to_utf16(team.c_str(), list[n].name, 98);
        list[n].mode = mode;
        ++n;
        return n < cap;
    });
    if (filled)
        *filled = n;
    return rc;
}

// Returns 1 when the connection key cannot be opened and an HRESULT when the value cannot be read.
// On failure out is untouched, so callers such as readConnName preset it to an empty string.
uint32_t kvi_reg_get_vlan_ifname(const kvi_guid_s *id, const char *name, char *out, size_t size) {
    char text[KVI_ID_TEXT_LEN + 1];
    kvi_guid_text(id, text);
    Key k(std::string(KVI_REG_CONNECTION_CLASS) + "\\" + text + "\\Connection", PLAT_KEY_READ);
    if (!k.h)
        return 1;
    std::string v;
    const uint32_t rc = readText(k.h, name, v);
    if (rc != 0)
        return KVI_HR_FROM_WIN32(rc);
    copyBounded(out, size, v);
    return 0;
}

// ---- Action block ----

uint32_t create_shared_memory(kvi_shared_mem_s **out, uint32_t *second) {
    *out = static_cast<kvi_shared_mem_s *>(std::calloc(1, sizeof(kvi_shared_mem_s)));
    if (second)
        *second = 0;
    if (*out == nullptr) {
        kvi_trace("<--Shared_mem alloc- Could not allocate(%x).\n", KVI_HR_OUTOFMEMORY);
        return KVI_HR_OUTOFMEMORY;
    }
    return 0;
}

// Must run before initialize_shared_mem, which reads the action back from offset 4 to choose the
// layout.
void kvi_shared_mem_set_action(kvi_shared_mem_s *block, uint32_t action) { std::memcpy(block->b + 4, &action, 4); }

// Fills the block and stores it as "KviInfo". Mode sits at 0, action at 4 and the first GUID at 8;
// what follows from 24 depends on the action. An unknown action gets only the mode, yet the block
// is still stored.
void initialize_shared_mem(kvi_shared_mem_s *block, const kvi_guid_s *first, uint16_t vlan, const char *name,
                           uint32_t mode, const kvi_guid_s *second) {
    static const char *const kNames[] = {"PORT_BIND_AND_VLAN_ADD", "VLAN_ADD",           "VLAN_REMOVE",
                                         "TEAM_CREATE",            "TEAM_DELETE",        "ADD_PORT_TO_TEAM",
                                         "REM_PORT_FROM_TEAM",     "VLAN_ADD_ON_TEAM",   "VLAN_REM_FROM_TEAM"};
    uint8_t *b = block->b;
    std::memcpy(b, &mode, 4);
    uint32_t action = 0;
    std::memcpy(&action, b + 4, 4);
    if (action < KVI_SHARED_MEM_ACTION_PORT_BIND_AND_VLAN_ADD || action > KVI_SHARED_MEM_ACTION_VLAN_REM_FROM_TEAM) {
        kvi_trace("print_shared_mem(): default action\n");
    } else {
        // Action numbers start at 3, so action 7 picks index 4, "TEAM_DELETE". The table must keep
        // the order of the action constants.
        kvi_trace("print_shared_mem(): KVI_SHARED_MEM_ACTION_%s\n", kNames[action - 3]);
        if (first)
            std::memcpy(b + 8, first, 16);
        switch (action) {
        case KVI_SHARED_MEM_ACTION_PORT_BIND_AND_VLAN_ADD:
        case KVI_SHARED_MEM_ACTION_VLAN_ADD:
        case KVI_SHARED_MEM_ACTION_VLAN_ADD_ON_TEAM:
            std::memcpy(b + 24, &vlan, 2);
            {
                uint16_t text[32];
                // VLAN 0 gets a fixed name whatever the caller passed. Names are cut to 31
                // characters plus the terminator, filling bytes 26 to 89.
                kvi_to_utf16(vlan == 0 ? "PASSTHRU VLAN" : name, text, 32);
                std::memcpy(b + 26, text, sizeof text);
            }
            break;
        case KVI_SHARED_MEM_ACTION_VLAN_REMOVE:
        case KVI_SHARED_MEM_ACTION_VLAN_REM_FROM_TEAM:
            std::memcpy(b + 24, &vlan, 2);
            break;
        case KVI_SHARED_MEM_ACTION_TEAM_CREATE:
        case KVI_SHARED_MEM_ACTION_ADD_PORT_TO_TEAM:
            // Here a GUID takes bytes 24 to 39, so the name moves to 40 and ends at 103.
            if (second)
                std::memcpy(b + 24, second, 16);
            {
                uint16_t text[32];
                kvi_to_utf16(name, text, 32);
                std::memcpy(b + 40, text, sizeof text);
            }
            if (action == KVI_SHARED_MEM_ACTION_TEAM_CREATE) {
                // The bytes from 104 vary with the mode: a second copy of the GUID for failover
                // and failback, two DWORDs of 1 for 802.3ad, and otherwise the zeros from
                // allocation.
                if ((mode == KVI_MODE_FAILOVER || mode == KVI_MODE_FAILBACK) && second) {
                    std::memcpy(b + 104, second, 16);
                } else if (mode == KVI_MODE_8023AD) {
                    const uint32_t one = 1;
                    std::memcpy(b + 104, &one, 4);
                    std::memcpy(b + 108, &one, 4);
                }
            }
            break;
        default: // 7, 9
            if (second)
                std::memcpy(b + 24, second, 16);
            break;
        }
    }
    plat_hkey k = nullptr;
    // Creates the key if it is absent, so the first change on a system can still store its block.
    uint32_t rc = plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, KVI_REG_PARAMETERS, PLAT_KEY_ALL_ACCESS, &k, nullptr);
    if (rc == 0) {
        rc = plat_reg_set_value(k, "KviInfo", PLAT_REG_BINARY, b, KVI_SHARED_MEM_LEN);
        plat_reg_close_key(k);
    }
    // The change goes ahead without the block: the driver then sees none.
    if (rc != 0)
        kvi_trace("initialize_shared_mem(): writing KviInfo failed (%u)\n", rc);
}

// Ends a change: with del set it withdraws the stored block, and it frees the memory even if the
// key cannot be opened. The block must not be used afterwards.
void close_shared_mem(kvi_shared_mem_s *block, uint32_t second, int del) {
    (void)second;
    if (block == nullptr)
        return;
    plat_hkey k = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, KVI_REG_PARAMETERS, PLAT_KEY_ALL_ACCESS, &k) == 0) {
        if (del && plat_reg_delete_value(k, "KviInfo") != 0) {
            // If the value cannot be deleted it is overwritten with zeros. Action 0 lies outside
            // the known range, so the old change is no longer described there.
            const uint8_t zeros[KVI_SHARED_MEM_LEN] = {};
            plat_reg_set_value(k, "KviInfo", PLAT_REG_BINARY, zeros, sizeof zeros);
        }
        plat_reg_close_key(k);
    }
    std::free(block);
}

} // extern "C"
