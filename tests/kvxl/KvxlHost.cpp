/*
 * Builds the JSON description of an emulated host from nested text pieces, starts the emulator and
 * the library on it, and gives tests short access to registry values under HKLM. The builders
 * nest: function texts go into an IOC, IOCs into an adapter, adapters into a host, and the result
 * goes to load() or scan(). The registry readers share one query that reports whether the value
 * was found, and each then checks the type it expects. The writers share one helper that creates
 * the key when needed.
 */
#include "KvxlHost.hpp"

#include "platform/emu.hpp"

namespace kvxltest {

namespace {

// The separator depends on whether anything has been written yet, so {"a", "b"} gives "a, b" and
// an empty list gives an empty string, which leaves a valid empty JSON array.
std::string join(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &s : items)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

plat_hkey openKey(const std::string &key, uint32_t access) {
    plat_hkey k = nullptr;
    if (plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, key.c_str(), access, &k, nullptr) != 0)
        return nullptr;
    return k;
}

// Asks twice: first without a buffer to learn the length, then with a buffer of that size. `found`
// becomes true only when both calls succeed; a missing key or value gives no data.
std::vector<uint8_t> query(const std::string &key, const std::string &value, uint32_t *type, bool *found) {
    plat_hkey k = nullptr;
    *found = false;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, key.c_str(), PLAT_KEY_READ, &k) != 0)
        return {};
    uint32_t len = 0;
    std::vector<uint8_t> data;
    if (plat_reg_query_value(k, value.c_str(), type, nullptr, &len) == 0) {
        data.resize(len);
        if (plat_reg_query_value(k, value.c_str(), type, data.data(), &len) == 0)
            *found = true;
        // The second call writes the length again, so the vector is fitted to what was really
        // delivered.
        data.resize(len);
    }
    plat_reg_close_key(k);
    return data;
}

// Returns void because the ASSERT macros leave the function with a plain return.
void set(const std::string &key, const std::string &value, uint32_t type, const void *data, uint32_t len) {
    plat_hkey k = openKey(key, PLAT_KEY_ALL_ACCESS);
    ASSERT_NE(nullptr, k) << key;
    ASSERT_EQ(0u, plat_reg_set_value(k, value.c_str(), type, data, len)) << key << " " << value;
    plat_reg_close_key(k);
}

} // namespace

// An empty nwwn is derived from the port name by replacing its first two characters with "10":
// "20:00:00:05:1e:00:00:01" gives "10:00:00:05:1e:00:00:01".
std::string fc(int scsiPort, const std::string &pwwn, const std::string &nwwn) {
    return R"({"type": "FC", "scsiPort": )" + std::to_string(scsiPort) + R"(, "pwwn": ")" + pwwn + R"(", "nwwn": ")" +
           (nwwn.empty() ? "10" + pwwn.substr(2) : nwwn) + R"(", "portName": "fc)" + std::to_string(scsiPort) +
           R"("})";
}

std::string fcoe(int scsiPort, const std::string &pwwn, const std::string &mac) {
    return R"({"type": "FCoE", "scsiPort": )" + std::to_string(scsiPort) + R"(, "pwwn": ")" + pwwn +
           R"(", "nwwn": "10)" + pwwn.substr(2) + R"(", "mac": ")" + mac + R"("})";
}

std::string eth(int function, const std::string &mac, const std::string &guid, const std::string &conn) {
    return R"({"type": "Ethernet", "ethFunction": )" + std::to_string(function) + R"(, "mac": ")" + mac +
           R"(", "guid": ")" + guid + R"(", "connectionName": ")" + conn + R"(", "pvid": 5})";
}

// The path's last part is the two numbers side by side, so IOC 1 on PCI function 1 gets
// "0000:00:00.11".
std::string ioc(int number, int pciFunction, const std::vector<std::string> &functions) {
    return R"({"number": )" + std::to_string(number) + R"(, "pciFunction": )" + std::to_string(pciFunction) +
           R"(, "pciPath": "0000:00:00.)" + std::to_string(number) + std::to_string(pciFunction) +
           R"(", "functions": [)" + join(functions) + "]}";
}

std::string adapter(const std::string &serial, const std::string &hwPath, const std::vector<std::string> &iocs,
                    const std::string &extra) {
    return R"({"serial": ")" + serial + R"(", "name": "adapter-)" + serial + R"(", "model": "model of )" + serial +
           R"(", "hwPath": ")" + hwPath + R"(", )" + (extra.empty() ? "" : extra + ", ") + R"("iocs": [)" +
           join(iocs) + "]}";
}

std::string host(const std::vector<std::string> &adapters, const std::string &drivers) {
    return R"({"drivers": {)" + drivers + R"(}, "adapters": [)" + join(adapters) + "]}";
}

// Runs before the fixture's members are destroyed, so the library shuts down while root_ still
// exists.
void KvxlHost::TearDown() { kvxl_libexit(); }

// The description is loaded before the emulator starts, and the library comes last because it is
// initialised against the running emulator.
void KvxlHost::load(const std::string &json) {
    plat::emu::loadHostJson(json, "test-host.json");
    plat::emu::start();
    kvxl_drv_check_reset();
    ASSERT_EQ(KVX_STATUS_OK, kvxl_libinit(1));
}

int KvxlHost::scan(const std::string &json) {
    load(json);
    return kvxl_adapter_scan();
}

bool regExists(const std::string &key, const std::string &value) {
    uint32_t type = 0;
    bool found = false;
    query(key, value, &type, &found);
    return found;
}

std::string regText(const std::string &key, const std::string &value) {
    uint32_t type = 0;
    bool found = false;
    std::vector<uint8_t> d = query(key, value, &type, &found);
    if (!found || type != PLAT_REG_SZ)
        return "<missing>";
    // Going through c_str() cuts the text at its first NUL, which drops the terminator that
    // regSetText stores with the value.
    return std::string(d.begin(), d.end()).c_str();
}

// A missing value, another type or a size other than 4 all give 0xDEADBEEF, so a test should not
// store that number itself.
uint32_t regDword(const std::string &key, const std::string &value) {
    uint32_t type = 0;
    bool found = false;
    std::vector<uint8_t> d = query(key, value, &type, &found);
    if (!found || type != PLAT_REG_DWORD || d.size() != 4)
        return 0xDEADBEEF;
    uint32_t v;
    memcpy(&v, d.data(), 4);
    return v;
}

// A missing value and a present but empty one both come back empty; regExists tells them apart.
std::vector<uint8_t> regBinary(const std::string &key, const std::string &value) {
    uint32_t type = 0;
    bool found = false;
    std::vector<uint8_t> d = query(key, value, &type, &found);
    if (!found || type != PLAT_REG_BINARY)
        return {};
    return d;
}

void regSetText(const std::string &key, const std::string &value, const std::string &text) {
    set(key, value, PLAT_REG_SZ, text.c_str(), (uint32_t)text.size() + 1);
}

void regSetDword(const std::string &key, const std::string &value, uint32_t v) {
    set(key, value, PLAT_REG_DWORD, &v, sizeof v);
}

void regSetBinary(const std::string &key, const std::string &value, const std::vector<uint8_t> &bytes) {
    set(key, value, PLAT_REG_BINARY, bytes.data(), (uint32_t)bytes.size());
}

} // namespace kvxltest
