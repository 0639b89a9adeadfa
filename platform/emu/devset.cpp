// The device installer's device set over the registry stand-in.
#include "devset.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <strings.h>

#include "platform/setupapi.h"

namespace plat::emu::devset {

// Keeps the device set as registry keys under HKLM, so queries walk the registry again instead of
// trusting a cached list. A device lives at Enum\enumerator\device\instance, and its Driver value
// leads to a numbered key below its class. The raw read and write helpers sit under the typed
// ones, and the device functions are built from those. Writes create missing keys, while reads and
// value deletion do not. The one piece of state outside the registry is the table of device
// numbers, which has its own lock and lasts as long as the process.
const char kEnumRoot[] = "SYSTEM\\CurrentControlSet\\Enum";
const char kClassRoot[] = "SYSTEM\\CurrentControlSet\\Control\\Class";
const char kNetworkRoot[] = "SYSTEM\\CurrentControlSet\\Control\\Network";

namespace {

// Owns one open registry handle for a scope. A failed open or create leaves h null, so users test
// h before passing it on. Copying is deleted because two owners would close the same handle twice.
struct Key {
    plat_hkey h = nullptr;
    Key(const std::string &path, uint32_t access, bool create = false) {
        uint32_t rc = create ? plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), access, &h, nullptr)
                             : plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), access, &h);
        if (rc != 0)
            h = nullptr;
    }
    ~Key() {
        if (h)
            plat_reg_close_key(h);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
};

bool readRaw(const std::string &path, const char *name, uint32_t &type, std::vector<char> &data) {
    Key k(path, PLAT_KEY_READ);
    if (!k.h)
        return false;
    // The first query passes no buffer and learns the size; the second fetches the bytes. An empty
    // value succeeds after the first query, with data empty and the type already set.
    uint32_t size = 0;
    if (plat_reg_query_value(k.h, name, &type, nullptr, &size) != 0)
        return false;
    data.assign(size, 0);
    if (size == 0)
        return true;
    return plat_reg_query_value(k.h, name, &type, data.data(), &size) == 0;
}

uint32_t writeRaw(const std::string &path, const char *name, uint32_t type, const void *data, uint32_t size) {
    // Opening with create set is what lets callers write values of a new device or driver key
    // without making the key beforehand.
    Key k(path, PLAT_KEY_ALL_ACCESS, true);
    if (!k.h)
        return PLAT_ERROR_ACCESS_DENIED;
    return plat_reg_set_value(k.h, name, type, data, size);
}

std::mutex g_devInstLock;
// The map and the vector change together under g_devInstLock. Number n belongs to g_devInstIds[n -
// 1], and entries are not removed, so a number handed out keeps its meaning.
std::map<std::string, uint32_t> g_devInst; // upper-cased instance id -> number
std::vector<std::string> g_devInstIds;

std::string upper(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char above 127 can be.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool readText(const std::string &path, const char *name, std::string &out) {
    uint32_t type = 0;
    std::vector<char> d;
    if (!readRaw(path, name, type, d) || (type != PLAT_REG_SZ && type != PLAT_REG_EXPAND_SZ))
        return false;
    // The text ends at the first NUL or at the end of the data, so a value stored without a
    // terminator is read within its bounds.
    out.assign(d.data(), strnlen(d.data(), d.size()));
    return true;
}

bool readDword(const std::string &path, const char *name, uint32_t &out) {
    uint32_t type = 0;
    std::vector<char> d;
    // On failure out keeps its old value. devices and setEnabled rely on this by putting a default
    // in the variable before the call.
    if (!readRaw(path, name, type, d) || type != PLAT_REG_DWORD || d.size() != 4)
        return false;
    std::memcpy(&out, d.data(), 4);
    return true;
}

bool readMulti(const std::string &path, const char *name, std::vector<std::string> &out) {
    uint32_t type = 0;
    std::vector<char> d;
    out.clear();
    if (!readRaw(path, name, type, d) || type != PLAT_REG_MULTI_SZ)
        return false;
    size_t i = 0;
    // Each string ends in a NUL and an empty one ends the list. For the bytes a,0,b,c,0,0 the loop
    // takes "a" at 0 and "bc" at 2, then finds length 0 at 5 and stops.
    while (i < d.size()) {
        const size_t n = strnlen(d.data() + i, d.size() - i);
        if (n == 0)
            break;
        out.emplace_back(d.data() + i, n);
        i += n + 1;
    }
    return true;
}

uint32_t writeText(const std::string &path, const char *name, const std::string &value) {
    return writeRaw(path, name, PLAT_REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1));
}

uint32_t writeDword(const std::string &path, const char *name, uint32_t value) {
    return writeRaw(path, name, PLAT_REG_DWORD, &value, sizeof value);
}

uint32_t writeMulti(const std::string &path, const char *name, const std::vector<std::string> &values) {
    // {"a", "bc"} becomes six bytes: a,0,b,c,0,0. An empty string among the values would read back
    // as the end of the list, so callers should not pass one.
    std::string blob;
    for (const auto &v : values) {
        blob += v;
        blob += '\0';
    }
    blob += '\0';
    return writeRaw(path, name, PLAT_REG_MULTI_SZ, blob.data(), static_cast<uint32_t>(blob.size()));
}

uint32_t deleteValue(const std::string &path, const char *name) {
    // Opened without create, so deleting from a missing key reports an error and leaves no new
    // empty key behind.
    Key k(path, PLAT_KEY_ALL_ACCESS);
    if (!k.h)
        return PLAT_ERROR_FILE_NOT_FOUND;
    return plat_reg_delete_value(k.h, name);
}

bool keyExists(const std::string &path) {
    Key k(path, PLAT_KEY_READ);
    return k.h != nullptr;
}

std::vector<std::string> subkeys(const std::string &path) {
    std::vector<std::string> out;
    Key k(path, PLAT_KEY_READ);
    if (!k.h)
        return out;
    // The names are copied out before the caller acts on them, so callers can delete or create
    // keys without shifting the index of a running enumeration.
    for (uint32_t i = 0;; ++i) {
        char name[256];
        uint32_t len = sizeof name;
        if (plat_reg_enum_key(k.h, i, name, &len) != 0)
            break;
        out.emplace_back(name, len);
    }
    return out;
}

std::string guidText(const plat_guid &g) {
    char b[40];
    plat_guid_to_text(&g, b, sizeof b);
    return b;
}

bool sameText(const std::string &a, const std::string &b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Also accepts a shortened id: removeDevice uses it to reach the parent levels above an instance.
std::string enumPath(const std::string &instanceId) { return std::string(kEnumRoot) + "\\" + instanceId; }

std::vector<std::string> devices(const plat_guid *classGuid, bool presentOnly) {
    std::vector<std::string> out;
    const std::string want = classGuid ? guidText(*classGuid) : std::string();
    for (const auto &e : subkeys(kEnumRoot))
        for (const auto &d : subkeys(std::string(kEnumRoot) + "\\" + e))
            for (const auto &i : subkeys(std::string(kEnumRoot) + "\\" + e + "\\" + d)) {
                const std::string id = e + "\\" + d + "\\" + i;
                const std::string path = enumPath(id);
                std::string cls;
                // With a class filter, a device whose ClassGUID is missing or not text is left
                // out.
                if (!want.empty() && (!readText(path, "ClassGUID", cls) || !sameText(cls, want)))
                    continue;
                // A missing Present value counts as present. createDevice writes none, so a new
                // device shows up in both kinds of listing.
                uint32_t present = 1;
                if (presentOnly && readDword(path, "Present", present) && present == 0)
                    continue;
                out.push_back(id);
            }
    return out;
}

std::string driverKeyPath(const std::string &instanceId) {
    std::string drv;
    // The Driver value is relative to the class root, such as a class GUID, a backslash and
    // "0003".
    if (!readText(enumPath(instanceId), "Driver", drv) || drv.empty())
        return "";
    return std::string(kClassRoot) + "\\" + drv;
}

std::string createDriverKey(const std::string &instanceId) {
    std::string existing = driverKeyPath(instanceId);
    if (!existing.empty()) {
        // Opened with create, so a Driver value that names a missing key gets that key back under
        // the same number.
        Key k(existing, PLAT_KEY_ALL_ACCESS, true);
        return existing;
    }
    std::string cls;
    if (!readText(enumPath(instanceId), "ClassGUID", cls))
        return "";
    const std::string classPath = std::string(kClassRoot) + "\\" + cls;
    const auto taken = subkeys(classPath);
    // Takes the lowest unused number: with 0000 and 0002 taken, the result is 0001. When 0000 to
    // 9999 are all in use the result is empty.
    for (unsigned n = 0; n < 10000; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "%04u", n);
        if (std::any_of(taken.begin(), taken.end(), [&](const std::string &t) { return sameText(t, name); }))
            continue;
        const std::string drv = cls + "\\" + name;
        { Key k(std::string(kClassRoot) + "\\" + drv, PLAT_KEY_ALL_ACCESS, true); }
        writeText(enumPath(instanceId), "Driver", drv);
        return std::string(kClassRoot) + "\\" + drv;
    }
    return "";
}

bool createDevice(const std::string &instanceId, const plat_guid &classGuid, const std::string &description) {
    // An id needs exactly three non-empty parts: A\B\1 passes, while A\B, \B\1 and A\\1 fail. The
    // count comes first so that front and back are not called on an empty string.
    if (std::count(instanceId.begin(), instanceId.end(), '\\') != 2 || instanceId.front() == '\\' ||
        instanceId.back() == '\\' || instanceId.find("\\\\") != std::string::npos)
        return false;
    const std::string path = enumPath(instanceId);
    if (keyExists(path))
        return false;
    // The first write also creates the device key. From here on keyExists finds the id, so a
    // second createDevice with it is refused.
    writeText(path, "ClassGUID", guidText(classGuid));
    char name[64] = "";
    uint32_t req = 0;
    if (plat_setupdi_class_name_from_guid(&classGuid, name, sizeof name, &req))
        writeText(path, "Class", name);
    if (!description.empty())
        writeText(path, "DeviceDesc", description);
    writeDword(path, "ConfigFlags", 0);
    writeDword(path, "DevNodeStatus", PLAT_DN_DRIVER_LOADED | PLAT_DN_STARTED | PLAT_DN_DISABLEABLE);
    writeDword(path, "Problem", 0);
    return true;
}

void removeDevice(const std::string &instanceId) {
    // The driver path must be read before the device key goes, because the Driver value is stored
    // in that key.
    const std::string drv = driverKeyPath(instanceId);
    if (!drv.empty())
        plat_reg_delete_tree(PLAT_HKEY_LOCAL_MACHINE, drv.c_str());
    plat_reg_delete_tree(PLAT_HKEY_LOCAL_MACHINE, enumPath(instanceId).c_str());
    // Empty parents go too, as the system leaves no empty device keys.
    std::string rest = instanceId;
    // For A\B\1 the loop tries A\B and then A, stopping at the first level that still has other
    // children. Two rounds keep it below the Enum root itself.
    for (int level = 0; level < 2; ++level) {
        rest = rest.substr(0, rest.rfind('\\'));
        const std::string parent = enumPath(rest);
        if (!subkeys(parent).empty())
            break;
        plat_reg_delete_key(PLAT_HKEY_LOCAL_MACHINE, parent.c_str());
    }
}

uint32_t devInstOf(const std::string &instanceId) {
    std::lock_guard<std::mutex> g(g_devInstLock);
    const std::string key = upper(instanceId);
    auto it = g_devInst.find(key);
    if (it != g_devInst.end())
        return it->second;
    // A new id gets the vector's size after the push, so numbers start at 1 and 0 can mean no
    // device. The first spelling seen is kept; later lookups ignore case through the upper-cased
    // key.
    g_devInstIds.push_back(instanceId);
    const uint32_t n = static_cast<uint32_t>(g_devInstIds.size());
    g_devInst.emplace(key, n);
    return n;
}

bool instanceOfDevInst(uint32_t devInst, std::string &instanceId) {
    std::lock_guard<std::mutex> g(g_devInstLock);
    // A number stays valid here even after removeDevice, so success does not prove that the device
    // is still registered.
    if (devInst == 0 || devInst > g_devInstIds.size())
        return false;
    instanceId = g_devInstIds[devInst - 1];
    return true;
}

std::string netDeviceByInstanceGuid(const std::string &guid) {
    // Devices that are not present are searched too, and those without a driver key are passed
    // over. The first match wins.
    for (const auto &id : devices(&PLAT_GUID_DEVCLASS_NET, false)) {
        const std::string drv = driverKeyPath(id);
        std::string v;
        if (!drv.empty() && readText(drv, "NetCfgInstanceId", v) && sameText(v, guid))
            return id;
    }
    return "";
}

void setEnabled(const std::string &instanceId, bool enabled) {
    const std::string path = enumPath(instanceId);
    uint32_t flags = 0;
    // Other flag bits survive, since just the disabled bit is set or cleared; a missing value
    // counts as 0. The id should name a registered device, because the writes below would create a
    // missing key.
    readDword(path, "ConfigFlags", flags);
    flags = enabled ? (flags & ~uint32_t(PLAT_CONFIGFLAG_DISABLED)) : (flags | PLAT_CONFIGFLAG_DISABLED);
    writeDword(path, "ConfigFlags", flags);
    // Status and problem code change together with the flag. The enabled values equal those
    // createDevice writes, so disabling and enabling again returns a device to its initial state.
    writeDword(path, "DevNodeStatus",
               enabled ? PLAT_DN_DRIVER_LOADED | PLAT_DN_STARTED | PLAT_DN_DISABLEABLE
                       : PLAT_DN_HAS_PROBLEM | PLAT_DN_DISABLEABLE);
    writeDword(path, "Problem", enabled ? 0 : PLAT_CM_PROB_DISABLED);
}

} // namespace plat::emu::devset
