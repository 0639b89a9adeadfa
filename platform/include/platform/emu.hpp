// The emulated host: its model (what the host description holds) and the
// control interface that tests and tools use to steer it at run time.
//
// The model is plain data. The emulator keeps one Host per state root; every
// emulated driver request runs with the host locked, and withHost() gives the
// same locked access to a caller that wants to inspect or change the state.
//
// Usage in a test:
//     kvxtest::TempRoot root;
//     plat::emu::loadHostJson(R"({"adapters": []})", "nohost.json"); // no ports
//     plat::emu::start();                                             // seed registry, devices
//     plat::emu::Fault f; f.kind = "fail-command"; f.code = 0x0C7E0106; f.count = 2; f.status = 56;
//     plat::emu::armFault(f);
//     plat::emu::withHost([](plat::emu::Host &h) { h.adapters[0].iocs[0].state = 10; });
//
// Driver commands are registered through platform/emu/command.hpp (inside
// libkvxplat only).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace plat::emu {

// A world wide name as the wire carries it: byte 0 is the first byte of the
// text "20:00:00:05:1e:aa:bb:01".
struct Wwn {
    std::array<uint8_t, 8> bytes{};
    bool isZero() const;
    std::string text() const; // upper-case hex, colon separated
    bool operator==(const Wwn &o) const { return bytes == o.bytes; }
    bool operator!=(const Wwn &o) const { return bytes != o.bytes; }
};

struct Mac {
    std::array<uint8_t, 6> bytes{};
    bool isZero() const;
    std::string text() const; // upper-case hex, colon separated
    bool operator==(const Mac &o) const { return bytes == o.bytes; }
    bool operator!=(const Mac &o) const { return bytes != o.bytes; }
};

// Parses "xx:xx:..." (either case); false when the text is not one.
PLAT_API bool parseWwn(const std::string &text, Wwn &out);
PLAT_API bool parseMac(const std::string &text, Mac &out);

// One 64-byte adapter event record as the drivers deliver it.
struct Event {
    uint32_t category = 0;
    uint32_t event = 0;
    std::array<uint8_t, 40> data{};
    uint64_t timestamp = 0; // the 8-byte time stamp, passed on as given
};

struct Lun {
    uint64_t lun = 0;           // LUN number (single level addressing)
    std::string vendor;         // INQUIRY vendor id (8)
    std::string product;        // INQUIRY product id (16)
    std::string revision;       // INQUIRY revision (4)
    uint8_t deviceType = 0;     // INQUIRY peripheral device type
    uint64_t blocks = 0;        // capacity in blocks
    uint32_t blockSize = 512;
    bool unitAttention = false; // one CHECK CONDITION (unit attention) before the next command succeeds
    uint32_t unitAttentions = 0; // further unit attentions after that one
    std::string serial;         // unit serial number (VPD page 0x80)
};

struct RemotePort {
    Wwn pwwn, nwwn;
    uint32_t portId = 0;       // 24-bit FC address
    uint32_t state = 0;        // remote port state code
    uint32_t speed = 0;
    uint32_t classOfService = 0;
    uint32_t frameSize = 2048;
    std::string symbolicName;
    std::vector<uint32_t> linkErrors; // link error status block (RLS): up to six counters
    bool target = false;       // an FCP target (answers SCSI commands)
    std::vector<Lun> luns;
    uint8_t qosPriority = 0;   // 1 high, 2 medium, 3 low
    uint32_t qosFlowId = 0;
    bool rateLimited = false;  // target rate limiting enforced
    uint32_t itnState = 5;     // nexus state of a target (5 online)
    std::array<uint8_t, 4> itnFlags{}; // retransmission, task retry id, REC, confirmed completion
    std::vector<uint32_t> ioProfile;   // nexus I/O profile words as the driver keeps them (74)
    uint32_t reportLunsLength = 0;     // REPORT LUNS list length to claim; 0: the true one
    bool reportLunsFails = false;      // REPORT LUNS answers CHECK CONDITION (not ready)
};

struct LogicalPort {
    Wwn pwwn, nwwn;
    uint32_t portId = 0;
    uint32_t state = 0;
    uint32_t roles = 1;        // initiator
    uint16_t vfId = 0;
    bool virtualPort = false;
    std::string symbolicName;
    uint32_t portType = 0;     // 0: N_Port (5), or virtual port (22) when virtualPort
    Wwn fabricName;
};

// One LUN mask entry of the FCP initiator module.
struct LunMaskEntry {
    Wwn lport, rport;
    std::array<uint8_t, 8> lun{}; // as the driver got it
};

struct Lldp {
    bool present = false;
    uint8_t chassisIdSubtype = 4;
    std::string chassisId;
    uint8_t portIdSubtype = 3;
    std::string portId;
    std::string systemName;
    std::string systemDescription;
    uint16_t ttl = 120;
    std::vector<uint8_t> raw;  // further TLV bytes, as given
    std::string portDescription;
    uint16_t systemCapabilities = 0; // IEEE 802.1AB capability bits
};

struct Cee {
    uint32_t state = 0;        // CEE link state
    uint32_t reason = 0;
    uint8_t version = 0;
    uint8_t fcoePriorityMap = 0x08;
    std::vector<uint8_t> priorityGroups; // bandwidth per priority group
    std::vector<uint8_t> raw;
    std::vector<uint8_t> priorityMap;    // group of priority p; empty: priority p in group p
    uint8_t pfcMap = 0;                  // bit p: priority flow control on for priority p
    uint8_t iscsiPriorityMap = 0;
    uint8_t networkPriority = 0;
};

struct Optics {
    bool present = true;
    uint32_t media = 0;        // SFP media code
    std::string vendor;
    std::string partNumber;
    std::string serial;
    std::string revision;
    int32_t temperature = 35;
    std::vector<uint8_t> raw;  // the SFP memory, as given
};

// FC-SP authentication of a port as its driver keeps it.
struct Authentication {
    uint32_t policy = 0;        // 0 off, 1 on
    uint32_t algorithm = 0;
    uint32_t dhGroup = 0;
    uint32_t state = 0;         // authentication state code
    uint32_t rejectReason = 0, rejectExplanation = 0;
    std::string secret;         // as the driver decoded it; never answered or logged
};

// One persistent binding of a port: remote port, logical port, mapping.
struct Binding {
    Wwn rport;
    Wwn lport;                  // zero: the port's own WWN
    uint16_t target = 0;        // bits 0-6 of the mapping word
    uint16_t bus = 0;           // bits 7-14
};

// vNIC attributes of an Ethernet (or FCoE) function.
struct Vnic {
    uint16_t mtu = 1500;
    uint16_t iscsiPriority = 4;
    uint16_t defaultPriority = 0;
    uint16_t txFunctions = 1;
    uint16_t rxFunctions = 1;
    uint8_t offloads = 0x7F;    // bit 0..5 checksum offloads, bit 6 LSO
    // The statistics record's count fields: by default every counter,
    // counts included, reads seed + index; with statsLayout the counts read
    // txFunctions, statsTxQueues per transmit function, rxFunctions,
    // statsRxPaths per receive function and statsRxQueues per path.
    bool statsLayout = false;
    uint16_t statsTxQueues = 0;
    uint16_t statsRxPaths = 0;
    uint16_t statsRxQueues = 0;
};

enum class FunctionType : uint32_t { Fc = 1, Fcoe = 2, Ethernet = 3 };

// Port settings that the port, IOC FC, FCoE, trunk and Ethernet boot
// commands read and change (the port attributes answer from here).
struct PortSettings {
    uint8_t topology = 0;       // configured topology code
    uint8_t speed = 0;          // configured speed (0 = auto)
    bool hardAlpaOn = false;
    uint8_t hardAlpa = 0;
    uint16_t maxFrameSize = 2112;
    bool enabled = true;        // port enable; a disabled port reports state 8
    bool fcoeEnabled = true;    // FCoE function of a converged port
    bool trunked = false;
    uint16_t queueDepth = 32;
    bool intrCoalesce = true;
    uint16_t intrLatency = 0, intrDelay = 0;
    std::vector<uint8_t> ethBoot; // the 8 stored boot configuration bytes; empty: none valid
    std::vector<std::pair<uint16_t, uint32_t>> logLevels; // driver log level per log module
};


// A port's event queue holds this many events, as the driver's event ring
// does: eight of the library's 64-record reads, 256 virtual-port creations or
// deletions (two events each), 28 KiB per port. A full queue drops its oldest
// event for the new one and counts it (Function::eventsDropped). An overflow
// writes two lines to the state root's debug.log: when it begins, and when a
// read empties the queue again, with the number of events it dropped. The
// reader is told too, as a driver's ring reports an overrun: the next
// get-events answer of the port carries the number of events dropped since
// the read before it in the u32 at offset 20 of the payload, a word the
// request leaves unused (0: none dropped). A reader that ignores the word
// reads the records as before; one that heeds it knows that its picture of
// the port is incomplete and must be read anew.
constexpr size_t kPortEventQueueSize = 512;

// One adapter function: an FC or FCoE port (a SCSI port of the storage
// driver) or an Ethernet function of the network driver.
struct Function {
    FunctionType type = FunctionType::Fc;
    uint32_t scsiPort = 0;      // FC, FCoE: N of "\\.\ScsiN:"
    uint32_t maxTransferLength = 0x100000; // FC, FCoE: the SCSI port's capabilities
    uint32_t maxPhysicalPages = 257;
    uint16_t ethFunction = 0;   // Ethernet: the function number (the driver instance)
    Wwn pwwn, nwwn, factoryPwwn, factoryNwwn;  // factory: the pwwn/nwwn when not given
    Mac mac, factoryMac, currentMac;           // factory, current: mac when not given
    std::string guid;           // Ethernet: "{xxxxxxxx-...}"
    std::string connectionName; // Ethernet: network connection name
    std::string portName;
    uint32_t portId = 0;
    uint32_t state = 0;         // port state code
    uint32_t speed = 0;         // Gbit/s
    uint16_t pvid = 0;          // port VLAN id
    bool beacon = false;        // the port's own beacon
    bool linkBeacon = false;    // end-to-end beacon (the switch port beacons too)
    std::vector<LogicalPort> lports;
    std::vector<RemotePort> rports;
    Lldp lldp;
    Cee cee;
    Optics optics;
    std::vector<Event> events; // queued, oldest first; at most kPortEventQueueSize
    uint64_t eventsDropped = 0;      // oldest events pushed out of the full queue since start
    uint64_t eventsOverflowing = 0;  // of those, the ones of the overflow not yet reported in debug.log
    uint64_t eventsUnreadDropped = 0; // of those, the ones dropped since the last read (told to the next)
    // Driver module settings (port attributes show the first four).
    bool qos = false;
    bool rateLimit = false;
    uint32_t rateLimitDefaultSpeed = 1;
    bool persistentBinding = false;
    bool portLog = true;
    bool vhbaEnabled = true;
    bool vhbaProfiling = false;
    Authentication auth;
    std::vector<Binding> bindings;
    Vnic vnic;
    // FCP initiator module and boot code records.
    uint16_t pathTov = 30;
    bool ioProfiling = false;
    bool lunMaskEnabled = false;
    std::vector<LunMaskEntry> lunMasks;
    std::vector<uint8_t> biosConfig; // the 144-byte boot record; empty: never initialised (version 255)
    std::vector<uint8_t> pbcConfig;  // the 136-byte pre-boot record; empty: none
    Wwn fabricName;                  // node WWN of the attached switch
    uint32_t portType = 5;      // HBA API port type the port attributes report (5 N_Port, 21 point-to-point)
    bool creditRecovery = false;
    bool loopback = false;      // the port runs in loopback
    uint32_t statsSeed = 1000;  // counter i of a statistics block reads seed + i (64-bit: + 2^32)
    std::vector<std::string> clearedStats; // blocks reset since start (they read zero)
    PortSettings settings;
};

struct Ioc {
    uint8_t number = 0;
    std::string pciPath;        // e.g. "0000:0a:00.0"
    uint32_t pciFunction = 0;
    uint32_t state = 6;         // 6 operational, 10 disabled
    uint8_t portMode = 1;       // 1 = HBA mode
    uint8_t portMode2 = 1;
    uint32_t stateDelayMs = 0;  // an IOC enable or disable takes effect after this (scaled) delay
    std::vector<Function> functions;
};

// Raw temperature sensor readings of the adapter's ASIC and board, as the
// driver reports them (the library converts them per card type).
struct Thermal {
    uint32_t status = 0;        // sensor status
    uint16_t chip = 500;        // chip reading (low 10 bits count)
    int32_t board = 0x1900;     // board reading, a signed 16-bit value
    bool chipValid = true;
    bool boardValid = true;
};

// A configured PCI function of an adapter with its bandwidth (unit 100 Mbps).
struct PciFunctionConfig {
    uint32_t function = 0;
    uint32_t bandwidth = 0;
};

struct Adapter {
    std::string serial;
    std::string name;
    std::string model;          // model description
    std::string manufacturer = "Corvane";
    uint16_t cardType = 0;      // PCI device id
    uint32_t cardModel = 0;
    uint8_t kind = 1;           // adapter kind code (1 HBA, 2 CNA, 4 NIC)
    bool cna = false;
    bool mezzanine = false;
    std::string hwPath;         // adapter hardware path, e.g. "0000:0a:00"
    std::string nodeSymbolicName;
    std::string driverName;
    std::string driverVersion;
    std::string firmwareVersion;
    std::string optionRomVersion;
    std::string hardwareVersion;
    uint16_t pciVendorId = 0x1A7E;
    uint16_t pciSubsystemId = 0;
    uint16_t pciSubsystemVendorId = 0;
    std::string chipRevision;
    uint8_t pcieGeneration = 0;
    uint8_t pcieLanes = 0;        // current lane count
    uint8_t pcieLanesInitial = 0; // initially negotiated lane count
    uint8_t maxSpeed = 0;         // maximum speed code (8, 10, 16)
    // Versions the driver reports for the adapter's images; an empty
    // driver firmware version reads as firmwareVersion.
    std::string driverFirmwareVersion;
    std::string biosVersion;
    std::string efiVersion;
    std::string openBootVersion;
    std::vector<uint8_t> oem;   // OEM block
    std::vector<uint8_t> vpd;   // current VPD image
    uint32_t flashState = 0;
    std::vector<PciFunctionConfig> pciFunctionConfig; // configured PCI functions
    Thermal thermal;
    std::vector<Ioc> iocs;
};

struct Driver {
    bool present = true;
    bool loaded = true;          // kvid: its device exists only while loaded
    uint16_t interfaceVersion = 0x1026;
    std::string version;
};

// Drivers of the host, by their service / device names.
struct Drivers {
    Driver kvxd, kvxdfcoe, knvd /* "KVND" */, kvid;
};

struct OsSystem {
    uint32_t major = 6, minor = 1, build = 7601;
    uint16_t servicePackMajor = 1, servicePackMinor = 0;
    std::string csdVersion = "Service Pack 1";
    uint16_t suiteMask = 0x0110;
    uint8_t productType = 3;
    uint32_t productInfo = 7;
    uint16_t architecture = 9;
    uint32_t processors = 8;
    std::string computerName;
    std::string manufacturer;
    std::string model;
    std::vector<std::string> hotfixes;
    std::vector<std::pair<std::string, std::string>> fileVersions; // name, "a.b.c.d"
    std::vector<std::pair<int, int>> systemMetrics;
    std::vector<std::string> dosDevices;
};

// An OS device (disk, tape...) with its SCSI address, for QueryDosDevice and
// the address query.
struct OsDevice {
    std::string name;           // "PhysicalDrive1"
    std::string target;         // "\\Device\\Harddisk1\\DR1"
    uint8_t portNumber = 0, pathId = 0, targetId = 0, lun = 0;
};

// A fault armed on the emulated host. Kinds (see faults.cpp for the table):
//   "deny-open"          open of `device` fails with 5 (access denied)
//   "delay-open"         the next `count` opens of `device` take `value` real
//                        milliseconds (the handle counts as opened at the end)
//   "fail-command"       the next `count` requests (0: all, until cleared) of
//                        command `code` (optionally only on `device`) fail,
//                        after the first `value` of them have passed:
//                        `transport` -> the I/O request fails with `error`,
//                        else status `status` in the payload
//   "interface-version"  driver `driver` answers interface version `value`
//   "remove-kvid", "add-kvid"  the intermediate driver unloads / loads
//   "fail-wmi"           the next `count` WMI queries fail (WBEM_E_FAILED)
// Later kinds use the same fields (port, value, ...).
struct Fault {
    std::string kind;
    std::string device;
    std::string driver;
    std::string port;           // WWN or MAC text, for port-specific kinds
    uint32_t code = 0;
    uint32_t count = 1;
    uint32_t status = 1;
    bool transport = false;
    uint32_t error = PLAT_ERROR_GEN_FAILURE;
    uint64_t value = 0;
};

struct Host {
    std::string source;         // file name or "<built-in>"
    OsSystem os;
    Drivers drivers;
    std::vector<Adapter> adapters;
    std::vector<OsDevice> osDevices;
    std::vector<Event> imEvents; // queued on the intermediate driver
    std::vector<Fault> faults;   // armed, in arming order
};

// ---- Control ----------------------------------------------------------

// Starts the emulator for the current state root (loads the host description,
// seeds the registry, registers the devices and, with KVX_EMU_INBOX=1, starts
// the inbox poller). Done implicitly by the first device open or machine
// registry key open.
PLAT_API void start();

// Parses and checks a description without applying it; throws
// std::runtime_error("<sourceName>: <json path>: <problem>").
PLAT_API Host parseHost(const std::string &jsonText, const std::string &sourceName);

// Replaces the running host (or the one the next start will use): devices are
// dropped and registered anew, the registry is seeded again. Throws like
// parseHost; a bad description leaves the running host as it was.
PLAT_API void loadHostFile(const std::string &path);
PLAT_API void loadHostJson(const std::string &jsonText, const std::string &sourceName = "<text>");

// The built-in default host description (JSON text).
PLAT_API const std::string &defaultHostJson();

// Forgets the host: devices dropped, inbox stopped; the next start begins
// fresh from $KVX_EMU_HOST or the default.
PLAT_API void reset();

// Runs fn with the host locked (starting the emulator first).
PLAT_API void withHost(const std::function<void(Host &)> &fn);
// A copy of the host model.
PLAT_API Host hostSnapshot();

PLAT_API void armFault(const Fault &fault);
PLAT_API void clearFaults();

// Queues an event on the port with this WWN or MAC text (a full queue drops
// its oldest, see kPortEventQueueSize); an empty port text queues it on the
// intermediate driver. Throws std::runtime_error for an unknown port.
PLAT_API void injectEvent(const std::string &port, const Event &event);

// Creates (or, with remove, deletes) a virtual port of the FC or FCoE port
// with this WWN text through the standard interface: the driver's port list
// changes and it reports logical-port events 1 and 8 (or 2 and 9). Throws
// std::runtime_error for an unknown port or virtual port or a bad WWN text.
PLAT_API void standardVport(const std::string &port, const std::string &vwwn, const std::string &nwwn,
                            bool remove = false);

// Loads or unloads the intermediate driver (its device appears or goes).
PLAT_API void setIntermediateDriverLoaded(bool loaded);

// Applies one control document, the same as a file dropped into the inbox:
//   {"events": [{"port": "<wwn|mac>", "category": 2, "event": 1, "data": "hex"}],
//    "faults": [{"kind": "fail-command", "code": "0x0C7E0106", "count": 2, "status": 56}],
//    "host": "<path of a host description>"   or   "hostJson": {...},
//    "kvid": "remove" | "add",
//    "standardVports": [{"port": "<wwn>", "vwwn": "<wwn>", "nwwn": "<wwn>", "remove": false}]}
// (standardVports: creations and deletions as standardVport makes them, in
// order, after the events.)
// Throws std::runtime_error naming sourceName and the bad key.
PLAT_API void applyControl(const std::string &jsonText, const std::string &sourceName);

// Command log on or off (default: $KVX_EMU_LOG == "1" at start).
PLAT_API void setCommandLog(bool on);

} // namespace plat::emu
