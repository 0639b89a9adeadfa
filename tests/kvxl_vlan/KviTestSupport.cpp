/*
 * Reads and alters the emulated host's configuration, so that tests can compare its state around
 * an operation. Registry trees are flattened into a map by configSnapshot, and snapshotDiff turns
 * two maps into text that is empty when they match. Helpers for network components open a
 * configuration session of their own through Cfg, while those for interfaces go through the device
 * installer. KviTest resets the emulator before and after a test, so a host is loaded and faults
 * are armed after KviTest::SetUp has run.
 */
#include "KviTestSupport.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/netcfg.h"
#include "platform/registry.h"
#include "platform/setupapi.h"

namespace kvitest {

const char kPortA[] = "{6F1B4E2A-93C0-4D1E-8A5B-2C7D11E40A01}";
const char kPortB[] = "{6F1B4E2A-93C0-4D1E-8A5B-2C7D11E40A02}";

// A text that does not parse marks the test as failed but does not stop it; the caller still gets
// a GUID back.
kvi_guid_s guid(const char *t) {
    kvi_guid_s g{};
    EXPECT_TRUE(kvi_guid_parse(t, &g)) << t;
    return g;
}

std::string text(const kvi_guid_s &g) {
    char t[KVI_ID_TEXT_LEN + 1];
    kvi_guid_text(&g, t);
    return t;
}

// The length counts 16-bit units, not bytes. The result is built from a C string and so ends at
// the first NUL.
std::string utf8(const uint16_t *u, size_t units) {
    char b[128];
    kvi_from_utf16(u, units, b, sizeof b);
    return b;
}

namespace {

// Adds one key and, by recursion, all below it. A key that cannot be opened is left out with its
// subtree, so its later creation shows as "new" in a diff.
void walk(const std::string &path, std::map<std::string, std::string> &out) {
    plat_hkey k = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_READ, &k) != 0)
        return;
    // This marker makes a key without values visible, so creating or removing an empty key still
    // changes the snapshot.
    out[path + "|"] = "<key>";
    for (uint32_t i = 0;; ++i) {
        char name[512];
        uint32_t nameLen = sizeof name, type = 0, size = 0;
        // The first call asks for the size alone. The name length is both input and output, so it
        // is set again before the second call fetches the data.
        if (plat_reg_enum_value(k, i, name, &nameLen, &type, nullptr, &size) != 0)
            break;
        // One spare byte keeps the buffer non-empty when a value has no data.
        std::vector<uint8_t> d(size + 1);
        nameLen = sizeof name;
        plat_reg_enum_value(k, i, name, &nameLen, &type, d.data(), &size);
        // Type and bytes go into the text: the bytes 0A FF stored with type 3 become "3:0aff".
        std::string v = std::to_string(type) + ":";
        for (uint32_t j = 0; j < size; ++j) {
            char h[4];
            std::snprintf(h, sizeof h, "%02x", d[j]);
            v += h;
        }
        out[path + "|" + name] = v;
    }
    // The subkey names are gathered first and the key is closed before the recursion, so no handle
    // stays open while deeper levels are walked.
    std::vector<std::string> subs;
    for (uint32_t i = 0;; ++i) {
        char name[256];
        uint32_t len = sizeof name;
        if (plat_reg_enum_key(k, i, name, &len) != 0)
            break;
        subs.emplace_back(name);
    }
    plat_reg_close_key(k);
    for (const auto &s : subs)
        walk(path + "\\" + s, out);
}

} // namespace

std::map<std::string, std::string> configSnapshot() {
    std::map<std::string, std::string> m;
    walk("SYSTEM\\CurrentControlSet\\Services\\KVIP", m);
    walk("SYSTEM\\CurrentControlSet\\Enum", m);
    walk("SYSTEM\\CurrentControlSet\\Control\\Class", m);
    walk("SYSTEM\\CurrentControlSet\\Control\\Network", m);
    return m;
}

// The first pass finds keys lost or altered, the second those found in b alone. From {x:1, y:2} to
// {y:3, z:1} it gives "gone: x", "changed: y" and "new: z".
std::string snapshotDiff(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b) {
    std::string d;
    for (const auto &[k, v] : a) {
        auto it = b.find(k);
        if (it == b.end())
            d += "gone: " + k + "\n";
        else if (it->second != v)
            d += "changed: " + k + "\n";
    }
    for (const auto &[k, v] : b)
        if (!a.count(k))
            d += "new: " + k + "\n";
    return d;
}

// With an empty id the path ends in a backslash and means the list key itself, which is how
// TeamTest reads "TeamCnt".
static std::string entryPath(const std::string &id) { return std::string(KVI_REG_KVILIST) + "\\" + id; }

bool entryExists(const std::string &id) {
    plat_hkey k = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, entryPath(id).c_str(), PLAT_KEY_READ, &k) != 0)
        return false;
    plat_reg_close_key(k);
    return true;
}

// A missing entry and a missing value both give dflt, so a test can use the default to check that
// a value is absent.
uint32_t entryDword(const std::string &id, const char *name, uint32_t dflt) {
    plat_hkey k = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, entryPath(id).c_str(), PLAT_KEY_READ, &k) != 0)
        return dflt;
    uint32_t v = dflt, size = sizeof v;
    if (plat_reg_query_value(k, name, nullptr, &v, &size) != 0)
        v = dflt;
    plat_reg_close_key(k);
    return v;
}

// Reads through the library's own function, so the id must be a GUID text; unlike entryDword it
// cannot take an empty one.
std::string entryText(const std::string &id, const char *name) {
    kvi_guid_s g = guid(id.c_str());
    char b[256] = "";
    kvi_reg_get_regsz_value(&g, name, b, sizeof b);
    return b;
}

namespace {
// A configuration session for one scope, taken down in the reverse order of its set-up. It takes
// no write lock. Components found through it are to be released before the scope ends.
struct Cfg {
    plat_netcfg cfg = nullptr;
    Cfg() {
        plat_com_initialize();
        plat_netcfg_create(&cfg);
        plat_netcfg_initialize(cfg);
    }
    ~Cfg() {
        plat_netcfg_uninitialize(cfg);
        plat_netcfg_release(cfg);
        plat_com_uninitialize();
    }
};
} // namespace

bool protocolBound(const std::string &port) {
    Cfg c;
    kvi_guid_s g = guid(port.c_str());
    // Zero means bound; any other status, an error included, reads as not bound.
    return kvi_inetcfg_is_port_bound(c.cfg, &g) == 0;
}

std::string displayName(const std::string &instance) {
    Cfg c;
    kvi_guid_s g = guid(instance.c_str());
    plat_netcfg_comp comp = nullptr;
    // A marker of its own tells a component that is gone from one with an empty name.
    if (HrFindInstance(c.cfg, &g, &comp) != 0)
        return "<none>";
    char name[256] = "";
    plat_netcfg_comp_get_display_name(comp, name, sizeof name);
    plat_netcfg_comp_release(comp);
    return name;
}

// A null value deletes the property, which lets a test tell "absent" from "empty".
void setPortProperty(const std::string &port, const char *name, const char *value) {
    Cfg c;
    kvi_guid_s g = guid(port.c_str());
    plat_netcfg_comp comp = nullptr;
    ASSERT_EQ(HrFindInstance(c.cfg, &g, &comp), 0u);
    plat_hkey k = nullptr;
    ASSERT_EQ(plat_netcfg_comp_open_param_key(comp, &k), 0u);
    if (value)
        plat_reg_set_value(k, name, PLAT_REG_SZ, value, static_cast<uint32_t>(std::strlen(value) + 1));
    else
        plat_reg_delete_value(k, name);
    plat_reg_close_key(k);
    plat_netcfg_comp_release(comp);
}

// The general fault record is reused here: device carries the name of the call and port the
// component's instance id.
void armNetcfgFault(const char *call, uint32_t status, const std::string &component, uint32_t count) {
    plat::emu::Fault f;
    f.kind = "fail-netcfg";
    f.device = call;
    f.port = component;
    f.status = status;
    f.count = count;
    plat::emu::armFault(f);
}

void armDriverStatus(uint32_t code, uint32_t status) {
    plat::emu::Fault f;
    f.kind = "fail-command";
    f.code = code;
    f.status = status;
    plat::emu::armFault(f);
}

// The reference hr must be the variable the operations write to, as it is cleared before a call
// and checked after it. "VmpCnt" is left at 0xFFFFFFFF, so a caller that goes on using the entry
// has to restore it.
void expectCountsPastTheBoundRefused(const kvi_guid_s &id, const std::vector<NamedOp> &ops, uint32_t &hr) {
    for (const uint32_t count : {4097u, 0xFFFFFFFFu}) {
        ASSERT_EQ(kvi_reg_set_dword_value(&id, "VmpCnt", count), 0u);
        // Taken after the count is written, so that the diff shows the operation's changes alone.
        const auto before = configSnapshot();
        for (const NamedOp &o : ops) {
            hr = 0;
            EXPECT_EQ(o.call(), 1u) << o.what << ", " << count;
            EXPECT_EQ(hr, 0x8007000Du) << o.what << ", " << count;
            EXPECT_EQ(snapshotDiff(before, configSnapshot()), "") << o.what << ", " << count;
        }
    }
}

void KviTest::SetUp() { plat::emu::reset(); }
void KviTest::TearDown() { plat::emu::reset(); }

} // namespace kvitest

namespace kvitest {

const char kPortC[] = "{6F1B4E2A-93C0-4D1E-8A5B-2C7D11E40A03}";

void loadThreePortHost() {
    std::string iocs;
    const char *guids[] = {kPortA, kPortB, kPortC};
    for (int i = 0; i < 3; ++i) {
        char buf[512];
        // For i = 2 this gives PCI function 2, a MAC ending in 29 (0x21 + 8), "Ethernet 3" and
        // "eth2".
        std::snprintf(buf, sizeof buf,
                      R"({"number": %d, "pciPath": "0000:0c:00.%d", "pciFunction": %d, "state": 6,
                          "functions": [{"type": "Ethernet", "ethFunction": %d, "mac": "00:0c:7e:b4:62:%02x",
                          "guid": "%s", "connectionName": "Ethernet %d", "portName": "eth%d", "state": 1,
                          "speed": 10}]})",
                      i, i, i, i, 0x21 + 4 * i, guids[i], i + 1, i);
        iocs += (i ? "," : "") + std::string(buf);
    }
    plat::emu::loadHostJson(R"({"adapters": [{"serial": "KVC3", "name": "KV-1020 CNA", "model": "CNA",
        "cardType": "0x14", "cardModel": 1020, "kind": 2, "cna": true, "hwPath": "0000:0c:00",
        "iocs": [)" + iocs + "]}]}",
                            "three-port.json");
}

// For the three-port host, ioc must be the port's index in loadThreePortHost: 0 for A, 1 for B, 2
// for C.
kvxl_s handleFor(const char *port, uint32_t adapter, uint32_t ioc, uint16_t pvid) {
    kvxl_s h;
    std::memset(&h, 0, sizeof h);
    std::snprintf(h.guid, sizeof h.guid, "%s", port);
    h.adapter_num = adapter;
    h.ioc_num = ioc;
    h.pvid = pvid;
    h.ioc_type = KVX_IOC_TYPE_ETH;
    return h;
}

namespace {
// Calls fn for a network device whose driver key holds the wanted instance id. The set and the
// device data are valid during the call alone; without a match fn does not run.
template <class Fn> void withInterface(const std::string &instance, Fn fn) {
    plat_hdevinfo set = plat_setupdi_get_class_devs(&PLAT_GUID_DEVCLASS_NET, nullptr, PLAT_DIGCF_PRESENT);
    for (uint32_t i = 0;; ++i) {
        plat_devinfo_data d{};
        d.cbSize = sizeof d;
        if (!plat_setupdi_enum_device_info(set, i, &d))
            break;
        plat_hkey k = plat_setupdi_open_dev_reg_key(set, &d, PLAT_DICS_FLAG_GLOBAL, 0, PLAT_DIREG_DRV, PLAT_KEY_READ);
        char id[64] = "";
        // The last byte is held back and stays zero, so the id is terminated even if the stored
        // text is not.
        uint32_t size = sizeof id - 1;
        if (k) {
            plat_reg_query_value(k, "NetCfgInstanceId", nullptr, id, &size);
            plat_reg_close_key(k);
        }
        if (instance == id)
            fn(set, d);
    }
    plat_setupdi_destroy_device_info_list(set);
}
} // namespace

void setInterfaceEnabled(const std::string &instance, bool enabled) {
    withInterface(instance, [&](plat_hdevinfo set, plat_devinfo_data &d) {
        plat_propchange_params p{};
        p.header.cbSize = sizeof p.header;
        p.header.installFunction = PLAT_DIF_PROPERTYCHANGE;
        p.stateChange = enabled ? PLAT_DICS_ENABLE : PLAT_DICS_DISABLE;
        p.scope = PLAT_DICS_FLAG_CONFIGSPECIFIC;
        // The parameters must be attached to the device before the class installer runs, since it
        // takes the requested change from there.
        plat_setupdi_set_class_install_params(set, &d, &p.header, sizeof p);
        plat_setupdi_call_class_installer(PLAT_DIF_PROPERTYCHANGE, set, &d);
    });
}

// An interface that is not found reads as disabled.
bool interfaceEnabled(const std::string &instance) {
    bool enabled = false;
    withInterface(instance, [&](plat_hdevinfo, plat_devinfo_data &d) {
        uint32_t status = 0, problem = 0;
        plat_cm_get_devnode_status(&status, &problem, d.devInst, 0);
        enabled = problem == 0;
    });
    return enabled;
}

std::string debugLog() {
    const char *root = std::getenv("KVX_PLATFORM_ROOT");
    return kvxtest::readFile(std::string(root ? root : "") + "/debug.log");
}

void setTraceLevel(uint32_t level) {
    plat_hkey k = nullptr;
    // Creating the key also opens an existing one, so this works whether or not the host has a
    // parameters key.
    ASSERT_EQ(plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, KVI_REG_PARAMETERS, PLAT_KEY_ALL_ACCESS, &k, nullptr), 0u);
    plat_reg_set_value(k, "TraceLevel", PLAT_REG_DWORD, &level, sizeof level);
    plat_reg_close_key(k);
}

} // namespace kvitest
