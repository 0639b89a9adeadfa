// Host descriptions: the default host, registry seeding, strict loading.
#include <cstdlib>
#include <ostream>
#include <sys/stat.h>

#include "EmuTestSupport.hpp"

using namespace emutest;
namespace emu = plat::emu;

namespace {

// Checks how an emulated host comes to be: the built-in default, one loaded from JSON text, a file
// or the environment, and descriptions that must be refused. Starting a host writes its ports into
// a registry hive under the test's root and reads the drivers' saved parameters back from it. The
// hive outlives emu::reset(), so reset() followed by start() plays the part of a new process.
// Tests that store a parameter call start() first, because they open the service key and do not
// create it. The table tests pair an input with a small reader function that picks the affected
// field out of a host.
const char kDeviceMap[] = "HARDWARE\\DEVICEMAP\\Scsi";
// Connection names sit below this key, under the interface's GUID and then Connection, in the
// value Name.
const char kNetClass[] = "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
// The FC and the FCoE driver have separate parameter keys. A value stored under one must not reach
// a port of the other, which the last rows of the parameter and name tables check.
const char kFcParams[] = "SYSTEM\\CurrentControlSet\\Services\\kvxd\\Parameters\\Device";
const char kFcoeParams[] = "SYSTEM\\CurrentControlSet\\Services\\kvxdfcoe\\Parameters\\Device";

class EmuHostTest : public EmuTest {};

TEST_F(EmuHostTest, DefaultHostHasAnFcHbaAndACnaWithDistinctIdentities) {
    // Taken without a start() before it: asking for a snapshot is enough to bring the default host
    // up. The references below point into this local object, not into the running host.
    emu::Host h = emu::hostSnapshot();
    ASSERT_EQ(h.adapters.size(), 2u);
    const emu::Adapter &hba = h.adapters[0], &cna = h.adapters[1];
    EXPECT_FALSE(hba.cna);
    EXPECT_TRUE(cna.cna);
    EXPECT_NE(hba.serial, cna.serial);
    // The sizes are asserted, not just expected, because the lines after them index into these
    // lists.
    ASSERT_EQ(hba.iocs.size(), 2u);
    ASSERT_EQ(cna.iocs.size(), 2u);
    // Both IOCs of the CNA carry the storage function first and the Ethernet one second. The
    // parameter and name tests rely on that order when they take functions[0] as the FCoE port.
    for (const auto &ioc : cna.iocs) {
        ASSERT_EQ(ioc.functions.size(), 2u);
        EXPECT_EQ(ioc.functions[0].type, emu::FunctionType::Fcoe);
        EXPECT_EQ(ioc.functions[1].type, emu::FunctionType::Ethernet);
    }
    // A remote port counts when it is a target and has at least one LUN; the condition adds 1 or
    // 0, so a target without LUNs does not help to reach the two required.
    size_t targets = 0;
    for (const auto &rp : hba.iocs[0].functions[0].rports)
        targets += rp.target && !rp.luns.empty();
    EXPECT_GE(targets, 2u);
    EXPECT_EQ(h.os.major, 6u);
    EXPECT_EQ(h.os.build, 7601u);
    EXPECT_EQ(h.os.architecture, 9);
    EXPECT_TRUE(h.drivers.kvid.loaded);
    // Factory identities default to the configured ones.
    EXPECT_EQ(hba.iocs[0].functions[0].factoryPwwn, hba.iocs[0].functions[0].pwwn);
}

TEST_F(EmuHostTest, StartSeedsDeviceMapConnectionNamesAndServiceKeys) {
    emu::start();
    // Compared as an ordered list, so an extra, missing or misplaced port fails too. Ports 2 and 3
    // belong to the FC driver and 4 and 5 to the FCoE driver, one for each IOC of the two
    // adapters.
    EXPECT_EQ(regSubkeys(kDeviceMap),
              (std::vector<std::string>{"Scsi Port 2", "Scsi Port 3", "Scsi Port 4", "Scsi Port 5"}));
    EXPECT_EQ(regText(std::string(kDeviceMap) + "\\Scsi Port 2", "Driver"), "kvxd");
    EXPECT_EQ(regText(std::string(kDeviceMap) + "\\Scsi Port 3", "Driver"), "kvxd");
    EXPECT_EQ(regText(std::string(kDeviceMap) + "\\Scsi Port 4", "Driver"), "kvxdfcoe");
    EXPECT_EQ(regText(std::string(kDeviceMap) + "\\Scsi Port 5", "Driver"), "kvxdfcoe");
    EXPECT_EQ(regText(std::string(kNetClass) + "\\{6F1B4E2A-93C0-4D1E-8A5B-2C7D11E40A01}\\Connection", "Name"),
              "Local Area Connection 2");
    EXPECT_EQ(regText(std::string(kNetClass) + "\\{6F1B4E2A-93C0-4D1E-8A5B-2C7D11E40A02}\\Connection", "Name"),
              "Local Area Connection 3");
    EXPECT_EQ(regText(kFcParams, "DriverParameter"), "");
    EXPECT_EQ(regText(kFcoeParams, "DriverParameter"), "");
}

// The hive holds two kinds of data with different lifetimes: the device map describes the present
// host and is replaced as a whole, while the service parameters belong to the user and must
// survive a change of host.
TEST_F(EmuHostTest, RestartRebuildsDeviceMapButKeepsDriverSettings) {
    emu::start();
    plat_hkey key = nullptr;
    ASSERT_EQ(plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, kFcParams, PLAT_KEY_ALL_ACCESS, &key), 0u);
    // An array rather than a pointer, so that sizeof gives the text with its terminating NUL: 11
    // characters and 1, so 12 bytes are stored.
    const char serials[] = "KVA1021C047";
    ASSERT_EQ(plat_reg_set_value(key, "DriverParameter", PLAT_REG_SZ, serials, sizeof serials), 0u);
    plat_reg_close_key(key);

    // Replaces the running default host by one with the single port 7. Ports 2 to 5 must then be
    // gone from the device map, not merely joined by the new one.
    emu::loadHostJson(R"({"adapters": [{"serial": "X1", "iocs": [{"functions": [
        {"type": "FC", "scsiPort": 7, "pwwn": "10:00:00:0c:7e:00:00:01"}]}]}]})",
                      "one-port.json");
    EXPECT_EQ(regSubkeys(kDeviceMap), (std::vector<std::string>{"Scsi Port 7"}));
    EXPECT_EQ(regText(kFcParams, "DriverParameter"), "KVA1021C047");
    // The file itself, not only this process's view of the hive.
    const std::string hiveFile = root().file("registry/HKLM.json");
    std::string hive = kvxtest::readFile(hiveFile);
    EXPECT_NE(hive.find("\"Scsi Port 7\""), std::string::npos);
    EXPECT_EQ(hive.find("\"Scsi Port 2\""), std::string::npos);

    // Back to the default host: its four ports return, port 7 goes, and the parameter stored
    // before both changes of host is still there.
    emu::reset();
    emu::start();
    EXPECT_EQ(regSubkeys(kDeviceMap).size(), 4u);
    EXPECT_EQ(regText(kFcParams, "DriverParameter"), "KVA1021C047");
    hive = kvxtest::readFile(hiveFile);
    EXPECT_NE(hive.find("\"Scsi Port 2\""), std::string::npos);
    EXPECT_EQ(hive.find("\"Scsi Port 7\""), std::string::npos);

    // Seeding what the hive already holds leaves the file alone.
    struct stat before {};
    // The hive already holds the default host's keys from the start above, so the restart between
    // the two stat calls has nothing new to write.
    ASSERT_EQ(stat(hiveFile.c_str(), &before), 0);
    emu::reset();
    emu::start();
    struct stat after {};
    ASSERT_EQ(stat(hiveFile.c_str(), &after), 0);
    // A file put in place of the old one has another inode number, so equal numbers show that the
    // hive file was not replaced.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// One driver parameter the library persisted, and what the function reads
// once a new process started the emulated drivers.
struct PersistedParam {
    const char *key;
    // Built from the adapter's serial, the port and the setting, as in KVA1021C047_port0_speed;
    // the serial and port decide whose setting it is.
    const char *name;
    uint32_t value;
    // Where the checked port sits in the default host; the test takes functions[0] of that IOC. It
    // need not be the port the name speaks of, which is how a row shows that a value stays with
    // its owner.
    size_t adapter, ioc;
    // Brings fields of different types to one number, so that a single test body serves the whole
    // table.
    uint32_t (*read)(const emu::Function &f);
    // Differs from value in the rows where the stored parameter must be ignored and the driver's
    // default stays.
    uint32_t expected;
};

uint32_t pathTovOf(const emu::Function &f) { return f.pathTov; }
uint32_t maxFrameSizeOf(const emu::Function &f) { return f.settings.maxFrameSize; }
uint32_t queueDepthOf(const emu::Function &f) { return f.settings.queueDepth; }
uint32_t speedOf(const emu::Function &f) { return f.settings.speed; }
uint32_t coalesceOf(const emu::Function &f) { return f.settings.intrCoalesce ? 1 : 0; }

// Rows that expect a default store a different number, so a wrongly applied value shows: port1's
// path_tov of 45 must leave port0 at 30. The FCoE row with indices 1, 1 reads the second IOC of
// the CNA, whose port1 value of 60 must arrive.
const PersistedParam kPersistedParams[] = {
    {kFcParams, "KVA1021C047_port0_path_tov", 45, 0, 0, pathTovOf, 45},
    {kFcParams, "KVA1021C047_port0_maxfrsize", 1024, 0, 0, maxFrameSizeOf, 1024},
    {kFcParams, "KVA1021C047_port1_scsi_qdepth", 64, 0, 1, queueDepthOf, 64},
    {kFcParams, "KVA1021C047_port0_speed", 8, 0, 0, speedOf, 8},
    {kFcParams, "KVA1021C047_port0_intr_coalesce", 0, 0, 0, coalesceOf, 0},
    {kFcoeParams, "KVC2083E112_port1_path_tov", 60, 1, 1, pathTovOf, 60},
    // Zero is the library's "not set": the driver keeps its own default.
    {kFcParams, "KVA1021C047_port0_maxfrsize", 0, 0, 0, maxFrameSizeOf, 2112},
    // Another port's or another driver's value is not this port's.
    {kFcParams, "KVA1021C047_port1_path_tov", 45, 0, 0, pathTovOf, 30},
    {kFcoeParams, "KVA1021C047_port0_path_tov", 45, 0, 0, pathTovOf, 30},
};

// Stores one driver parameter as the library does, then starts the drivers
// again as a new process would: they read their parameters from the registry.
void persistAndRestart(const char *keyPath, const char *name, uint32_t type, const void *data, uint32_t size) {
    // The first start creates the service key that the open below needs. The second one, after
    // reset(), is what reads the stored value; without the reset the drivers would not begin anew.
    emu::start();
    plat_hkey key = nullptr;
    ASSERT_EQ(plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, keyPath, PLAT_KEY_ALL_ACCESS, &key), 0u);
    ASSERT_EQ(plat_reg_set_value(key, name, type, data, size), 0u);
    plat_reg_close_key(key);
    emu::reset();
    emu::start();
}

class PersistedParamTest : public EmuTest, public ::testing::WithParamInterface<PersistedParam> {};

TEST_P(PersistedParamTest, NextStartTakesThePersistedValue) {
    const PersistedParam &c = GetParam();
    // An ASSERT that fails inside the helper returns from the helper alone. This wrapper ends the
    // test as well, so that it does not go on to check a host whose parameter was not stored.
    ASSERT_NO_FATAL_FAILURE(persistAndRestart(c.key, c.name, PLAT_REG_DWORD, &c.value, sizeof c.value));
    const emu::Host h = emu::hostSnapshot();
    EXPECT_EQ(c.read(h.adapters[c.adapter].iocs[c.ioc].functions[0]), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, PersistedParamTest, ::testing::ValuesIn(kPersistedParams));

// A name the library persisted as a text parameter, and the port or adapter
// name the drivers report once a new process started them.
struct PersistedName {
    const char *key;
    const char *name;
    // A std::string and not a pointer, because one row holds a NUL in the middle and its full
    // length must be kept.
    std::string text;
    std::string (*read)(const emu::Host &h);
    std::string expected;
};

// GoogleTest finds this by the type's namespace and uses it to show a parameter; otherwise it
// would dump the struct's raw bytes, pointers included. Going through c_str() stops at the first
// NUL, so that row is shown as "left".
void PrintTo(const PersistedName &c, std::ostream *os) {
    *os << c.name << " = \"" << c.text.c_str() << "\"";
}

// These readers use the default host's positions: adapter 0 is the FC HBA and adapter 1 the CNA. A
// table row must pair its reader with the port or adapter it means to check.
std::string hbaName(const emu::Host &h) { return h.adapters[0].name; }
std::string cnaName(const emu::Host &h) { return h.adapters[1].name; }
std::string fcPort0Name(const emu::Host &h) { return h.adapters[0].iocs[0].functions[0].portName; }
std::string fcoePort1Name(const emu::Host &h) { return h.adapters[1].iocs[1].functions[0].portName; }

// The row with an inner NUL passes the length 10 itself (4 + 1 + 5), since building a string from
// the bare literal would stop after "left". A blank and an empty text are different cases: the
// first keeps the driver's own name, the second clears it.
const PersistedName kPersistedNames[] = {
    {kFcParams, "KVA1021C047_port0_name", "rack 4 left", fcPort0Name, "rack 4 left"},
    {kFcoeParams, "KVC2083E112_port1_name", "converged b", fcoePort1Name, "converged b"},
    {kFcParams, "KVA1021C047_adapter_name", "lab hba", hbaName, "lab hba"},
    {kFcoeParams, "KVC2083E112_adapter_name", "lab cna", cnaName, "lab cna"},
    // A blank is the library's "not set": the driver keeps its own name.
    {kFcParams, "KVA1021C047_port0_name", " ", fcPort0Name, "port0"},
    {kFcoeParams, "KVC2083E112_adapter_name", " ", cnaName, "KV-1020 CNA"},
    // The empty text is a name that was cleared.
    {kFcParams, "KVA1021C047_port0_name", "", fcPort0Name, ""},
    // The registry is edited by other programs: the drivers' name fields
    // hold 63 characters, and a text stops at its first NUL.
    {kFcParams, "KVA1021C047_adapter_name", std::string(300, 'n'), hbaName, std::string(63, 'n')},
    {kFcParams, "KVA1021C047_port0_name", std::string("left\0right", 10), fcPort0Name, "left"},
    // Another driver's value is not this port's or adapter's.
    {kFcoeParams, "KVA1021C047_port0_name", "elsewhere", fcPort0Name, "port0"},
    {kFcoeParams, "KVA1021C047_adapter_name", "elsewhere", hbaName, "KV-825 HBA"},
};

class PersistedNameTest : public EmuTest, public ::testing::WithParamInterface<PersistedName> {};

TEST_P(PersistedNameTest, NextStartTakesThePersistedName) {
    const PersistedName &c = GetParam();
    // Counts the terminating NUL that c_str() supplies. The empty name is therefore stored as 1
    // byte, and "left", NUL, "right" as 11, so the driver does get to see the part it must cut
    // off.
    const uint32_t size = static_cast<uint32_t>(c.text.size() + 1);
    ASSERT_NO_FATAL_FAILURE(persistAndRestart(c.key, c.name, PLAT_REG_SZ, c.text.c_str(), size));
    EXPECT_EQ(c.read(emu::hostSnapshot()), c.expected) << c.name << " = \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, PersistedNameTest, ::testing::ValuesIn(kPersistedNames));

TEST_F(EmuHostTest, NameParameterOfAnotherTypeIsNotAName) {
    emu::start();
    plat_hkey key = nullptr;
    ASSERT_EQ(plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, kFcParams, PLAT_KEY_ALL_ACCESS, &key), 0u);
    // The number has no zero byte and its bytes are printable characters, so a driver that ignored
    // the value's type would take a name from it and the check for "port0" would fail.
    const uint32_t number = 0x41414141;
    ASSERT_EQ(plat_reg_set_value(key, "KVA1021C047_port0_name", PLAT_REG_DWORD, &number, sizeof number), 0u);
    plat_reg_close_key(key);
    emu::reset();
    emu::start();
    EXPECT_EQ(fcPort0Name(emu::hostSnapshot()), "port0");
}

// An empty adapter list is a valid description, not an error. The default host's port 2 must then
// be absent from the device map and its device must fail to open as not found.
TEST_F(EmuHostTest, HostWithoutAdaptersHasNoPorts) {
    emu::loadHostJson(R"({"adapters": []})", "empty.json");
    EXPECT_TRUE(regSubkeys(kDeviceMap).empty());
    Device d("\\\\.\\Scsi2:");
    EXPECT_FALSE(d.ok());
    EXPECT_EQ(plat_get_last_error(), (uint32_t)PLAT_ERROR_FILE_NOT_FOUND);
}

struct BadCase {
    const char *json;
    const char *error; // expected text after "host.json: "
};

// Descriptions are strict: an unknown key is an error, not skipped. The path names the exact
// element, so in the second row the empty first adapter passes and the error points to
// adapters[1]. When a SCSI port is used twice, the second user is blamed. The last two rows have
// no path, as the document as a whole is wrong.
const BadCase kBadHosts[] = {
    {R"({"adapters": [{"serial": "A", "iocs": [{"functions": [{"type": "FC", "scsiPort": 2, "pwwn": "10:00"}]}]}]})",
     "adapters[0].iocs[0].functions[0].pwwn: expected a WWN text \"xx:xx:xx:xx:xx:xx:xx:xx\""},
    {R"({"adapters": [{}, {"iocs": [{"functions": [{"type": "FC", "scsiPort": 3, "pwwn": "10:00:00:0c:7e:00:00:01", "colour": 1}]}]}]})",
     "adapters[1].iocs[0].functions[0].colour: unknown key"},
    {R"({"adapter": []})", "adapter: unknown key"},
    {R"({"os": {"build": "many"}})", "os.build: expected an unsigned number up to 4294967295"},
    {R"({"os": {"major": -1}})", "os.major: expected an unsigned number"},
    {R"({"drivers": {"kvxd": {"interfaceVersion": 70000}}})", "drivers.kvxd.interfaceVersion: expected an unsigned number up to 65535"},
    {R"({"drivers": {"kvxdx": {}}})", "drivers.kvxdx: unknown key"},
    {R"({"adapters": [{"cna": "yes"}]})", "adapters[0].cna: expected true or false"},
    {R"({"adapters": [{"iocs": [{"functions": [{"type": "Fibre"}]}]}]})", "adapters[0].iocs[0].functions[0].type: expected"},
    {R"({"adapters": [{"iocs": [{"functions": [{"type": "Ethernet", "mac": "00:0c:7e:zz:00:01"}]}]}]})",
     "adapters[0].iocs[0].functions[0].mac: expected a MAC text"},
    {R"({"adapters": [{"iocs": [{"functions": [{"type": "FC", "scsiPort": 2}]}]}]})",
     "adapters[0].iocs[0].functions[0].pwwn: an FC or FCoE function needs a port WWN"},
    {R"({"adapters": [{"iocs": [{"functions": [{"type": "FC", "scsiPort": 2, "pwwn": "10:00:00:0c:7e:00:00:01"}]},
        {"number": 1, "functions": [{"type": "FC", "scsiPort": 2, "pwwn": "10:00:00:0c:7e:00:00:02"}]}]}]})",
     "adapters[0].iocs[1].functions[0].scsiPort: SCSI port 2 used twice"},
    {R"({"adapters": [{"vpd": "0g"}]})", "adapters[0].vpd: expected a hex byte text"},
    {R"({"adapters": [{"iocs": [{"functions": [{"type": "FC", "scsiPort": 2, "pwwn": "10:00:00:0c:7e:00:00:01",
        "rports": [{"luns": [{"lun": 0, "blocks": "0x10", "unitAttention": 1}]}]}]}]}]})",
     "adapters[0].iocs[0].functions[0].rports[0].luns[0].unitAttention: expected true or false"},
    {R"({"faults": [{"kind": "melt"}]})", "faults[0].kind: unknown fault kind \"melt\""},
    {R"({"os": {"fileVersions": {"kvxd.sys": "3.2"}}})", "os.fileVersions.kvxd.sys: expected a version text"},
    {R"([1, 2])", "expected an object"},
    {R"({"adapters": [)", "not valid JSON"},
};

class BadHostTest : public EmuTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadHostTest, ErrorNamesTheFileAndTheBadKey) {
    const BadCase &c = GetParam();
    try {
        emu::parseHost(c.json, "host.json");
        // Reached when parseHost did not throw. FAIL returns from the test and does not go through
        // the catch below.
        FAIL() << "accepted: " << c.json;
    } catch (const std::runtime_error &e) {
        std::string msg = e.what();
        // rfind with position 0 can match at the very start and nowhere else, so this is a test
        // for a prefix. The table's text may stand anywhere in the message, which lets a row give
        // just part of it.
        EXPECT_EQ(msg.rfind("host.json: ", 0), 0u) << msg;
        EXPECT_NE(msg.find(c.error), std::string::npos) << "input: " << c.json << "\nmessage: " << msg;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadHostTest, ::testing::ValuesIn(kBadHosts));

// Every numeric field type of the description, reached through one field of
// that type: whole numbers within the field's range are read, fractions and
// values outside it are refused with the file and the JSON path named.
struct NumberField {
    // Joins a field to its cases: the row is run with the NumberCase entries of the same type
    // text.
    const char *type;
    const char *path;                              // as the error names it
    std::string (*wrap)(const std::string &value); // a host with the value in that field
    // Returns the number as text, so that values from a negative i32 up to the largest u64 compare
    // without a conversion that could change them.
    std::string (*read)(const emu::Host &h);
};

// The start of an FC function, left open after its last comma for a wrap function to add one more
// key and the closing brackets. The port WWN has to be there, since an FC function without one is
// refused.
const std::string kFcWith = R"({"type": "FC", "scsiPort": 2, "pwwn": "10:00:00:0c:7e:00:00:01", )";

// The value goes into the JSON as it stands, so a case that wants a text brings its own quotes.
// i32 has two fields, and its cases run against both. The systemMetrics reader takes entry 0
// because the wrapped host describes a single metric.
const NumberField kNumberFields[] = {
    {"u8", "adapters[0].kind", [](const std::string &v) { return R"({"adapters": [{"kind": )" + v + "}]}"; },
     [](const emu::Host &h) { return std::to_string(h.adapters[0].kind); }},
    {"u16", "adapters[0].cardType", [](const std::string &v) { return R"({"adapters": [{"cardType": )" + v + "}]}"; },
     [](const emu::Host &h) { return std::to_string(h.adapters[0].cardType); }},
    {"u32", "os.build", [](const std::string &v) { return R"({"os": {"build": )" + v + "}}"; },
     [](const emu::Host &h) { return std::to_string(h.os.build); }},
    {"u64", "adapters[0].iocs[0].functions[0].rports[0].luns[0].blocks",
     [](const std::string &v) {
         return R"({"adapters": [{"iocs": [{"functions": [)" + kFcWith + R"("rports": [{"luns": [{"lun": 0, "blocks": )" +
                v + "}]}]}]}]}]}";
     },
     [](const emu::Host &h) { return std::to_string(h.adapters[0].iocs[0].functions[0].rports[0].luns[0].blocks); }},
    {"i32", "adapters[0].thermal.board",
     [](const std::string &v) { return R"({"adapters": [{"thermal": {"board": )" + v + "}}]}"; },
     [](const emu::Host &h) { return std::to_string(h.adapters[0].thermal.board); }},
    {"i32", "adapters[0].iocs[0].functions[0].optics.temperature",
     [](const std::string &v) {
         return R"({"adapters": [{"iocs": [{"functions": [)" + kFcWith + R"("optics": {"temperature": )" + v + "}}]}]}]}";
     },
     [](const emu::Host &h) { return std::to_string(h.adapters[0].iocs[0].functions[0].optics.temperature); }},
    {"int", "os.systemMetrics.89", [](const std::string &v) { return R"({"os": {"systemMetrics": {"89": )" + v + "}}}"; },
     [](const emu::Host &h) { return std::to_string(h.os.systemMetrics.at(0).second); }},
};

struct NumberCase {
    const char *type;
    const char *value;    // JSON
    const char *expected; // the value read, or nullptr when refused
};

// Cases sit on both sides of a limit, such as 255 and 256 for u8. Some would look valid after a
// careless conversion: 4294967296 wraps to 0 in 32 bits and -0.5 truncates to 0. Numbers may also
// be given as text, in hex ("0xff" is 255) or signed, but "12abc" is refused for what follows the
// digits.
const NumberCase kNumberCases[] = {
    {"u8", "0", "0"}, {"u8", "255", "255"}, {"u8", "\"0xff\"", "255"}, {"u8", "256", nullptr},
    {"u8", "-1", nullptr}, {"u8", "2.5", nullptr},
    {"u16", "65535", "65535"}, {"u16", "65536", nullptr}, {"u16", "1.25", nullptr},
    {"u32", "4294967295", "4294967295"}, {"u32", "4294967296", nullptr}, {"u32", "-3", nullptr},
    {"u64", "18446744073709551615", "18446744073709551615"}, {"u64", "0.5", nullptr},
    {"i32", "-40", "-40"}, {"i32", "0", "0"}, {"i32", "2147483647", "2147483647"},
    {"i32", "-2147483648", "-2147483648"}, {"i32", "\"-7\"", "-7"}, {"i32", "2147483648", nullptr},
    {"i32", "-2147483649", nullptr}, {"i32", "36.6", nullptr}, {"i32", "-0.5", nullptr}, {"i32", "true", nullptr},
    {"i32", "\"12abc\"", nullptr},
    {"int", "1", "1"}, {"int", "-5", "-5"}, {"int", "1.5", nullptr}, {"int", "9999999999", nullptr},
};

TEST_F(EmuHostTest, NumbersAreReadWithinTheirFieldsRangeAndFractionsRefused) {
    for (const NumberField &field : kNumberFields)
        for (const NumberCase &c : kNumberCases) {
            // One side is made a std::string so that the characters are compared and not the
            // addresses of two literals.
            if (std::string(c.type) != field.type)
                continue;
            const std::string json = field.wrap(c.value);
            SCOPED_TRACE(std::string(field.path) + " = " + c.value);
            try {
                emu::Host h = emu::parseHost(json, "host.json");
                // Must come before the comparison below and must end the test: a refused case has
                // a null expected, which cannot be compared with a std::string.
                ASSERT_NE(nullptr, c.expected) << "accepted: " << json;
                EXPECT_EQ(c.expected, field.read(h));
            } catch (const std::runtime_error &e) {
                ASSERT_EQ(nullptr, c.expected) << "refused: " << e.what();
                const std::string msg = e.what();
                // Tests the start of the message: for u8 and 256 it must begin with "host.json:
                // adapters[0].kind: expected ".
                EXPECT_EQ(0u, msg.rfind(std::string("host.json: ") + field.path + ": expected ", 0)) << msg;
            }
        }
}

// The bad file describes one adapter and the running default host has two, so a description that
// was taken over in part would show in the count at the end.
TEST_F(EmuHostTest, BadDescriptionLeavesTheRunningHostInPlace) {
    emu::start();
    const std::string path = root().file("bad-host.json");
    kvxtest::writeFile(path, R"({"adapters": [{"serial": 5}]})");
    try {
        emu::loadHostFile(path);
        FAIL() << "accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), path + ": adapters[0].serial: expected a text");
    }
    EXPECT_EQ(emu::hostSnapshot().adapters.size(), 2u);
}

// A bad description in the environment is met while the host starts, and there it ends the process
// with code 1 and a message instead of throwing as loadHostFile does.
TEST_F(EmuHostTest, BadDescriptionInTheEnvironmentEndsTheProcess) {
    const std::string path = root().file("env-host.json");
    kvxtest::writeFile(path, R"({"os": {"processors": true}})");
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The block runs in a child process, so the variable it sets does not reach the other tests.
    // The pattern is searched for in the child's error output and begins at the file name, leaving
    // out the directory before it.
    EXPECT_EXIT(
        {
            setenv("KVX_EMU_HOST", path.c_str(), 1);
            emu::start();
        },
        ::testing::ExitedWithCode(1), "env-host.json: os.processors: expected an unsigned number");
}

TEST_F(EmuHostTest, DescriptionFromTheEnvironmentIsUsed) {
    const std::string path = root().file("env-host.json");
    kvxtest::writeFile(path, R"({"os": {"major": 5, "minor": 2, "build": 3790},
        "drivers": {"kvid": {"present": false}},
        "faults": [{"kind": "interface-version", "driver": "KVND", "value": "0x1025"}]})");
    // Has to be set before the snapshot, which brings the host up and reads the variable. It is
    // removed right after, before the checks, so that later tests in this process get the default
    // host.
    setenv("KVX_EMU_HOST", path.c_str(), 1);
    emu::Host h = emu::hostSnapshot();
    unsetenv("KVX_EMU_HOST");
    EXPECT_EQ(h.source, path);
    EXPECT_EQ(h.os.major, 5u);
    EXPECT_EQ(h.os.build, 3790u);
    // The description replaces the default host and is not laid over it: without an adapters key
    // there are none, not the default two.
    EXPECT_TRUE(h.adapters.empty());
    EXPECT_EQ(h.drivers.knvd.interfaceVersion, 0x1025);
    EXPECT_TRUE(h.faults.empty()); // acted at load, not left armed
    // A driver described as not present offers no device to open.
    Device kvid("\\\\.\\kvid");
    EXPECT_FALSE(kvid.ok());
}

} // namespace
