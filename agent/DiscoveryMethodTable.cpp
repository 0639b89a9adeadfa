// The console's methods as one table. A row says how many positional
// parameters the method takes, which request keys it makes from them (in the
// order they are stored) and which library export answers; one generic frame
// runs every row. Methods that do more than that name their own code (own()).
//
// Rows are in the console's registration order. A parameter may feed two
// keys; a parameter that no key names is accepted and not used.
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "AdapterLibraryApi.hpp"
#include "DiscoveryMethods.hpp"
#include "JsonRpcManager.hpp"
#include "JsonText.hpp"
#include "MethodFrame.hpp"
#include "common/RorOvedeError.h"

namespace {

using namespace AdapterLibraryApi;
using namespace DiscoveryMethods;

// An op either stores something in the request or only tests a value's shape. The tests (IsArray,
// IsArrayOr55, IsObject) leave the request alone, so a row that wants a value both tested and sent
// needs a second step that copies it.
enum class Op : unsigned char {
    // Must stay the first enumerator, with value 0. A row lists only the steps it needs, and the
    // language zero-fills the rest of its array, which makes each unused slot an End.
    End,          // no more steps
    Text,         // key = parameter as text
    Int,          // key = parameter as signed integer
    UInt,         // key = parameter as unsigned integer
    Bool,         // key = parameter as boolean
    Copy,         // key = parameter copied whole (no key: the request is the copy)
    Zero,         // key = integer 0 (the virtual fabric)
    Name,         // key = constant text (a diagnostic test's name)
    IdByLength,   // "mac" = parameter as text when 17 characters long, else "wwn"
    IsArray,      // the parameter must be an array (or null): else 54
    IsArrayOr55,  // the same test, reported as 55 (two team methods)
    IsObject,     // the parameter must be an object (or null): else 55
};

// Used in Step::param only. It shares the value -1 with kUnchecked, but the two live in different
// fields and are never compared with each other.
constexpr int kAllParams = -1;  // the params value itself
// Used in MethodRow::count only. run() must test for it before the count is cast to an unsigned
// type, where -1 would become the largest possible count.
constexpr int kUnchecked = -1;  // a method that does not count its parameters

// One instruction of a row, carried out by apply(). Which fields count depends on op, and the
// small builder functions below set the others to null or 0. The pointers are not owned: the rows
// fill them with string literals, which live as long as the program.
struct Step {
    Op op;
    // Null in the test steps, which store nothing, in IdByLength, which picks its key at run time,
    // and in a Copy that replaces the whole request.
    const char *key;
    // Zero-based position in the params array, or kAllParams. Zero and Name do not use the
    // parameter's value but still carry a 0 here, because apply() looks up the source before it
    // looks at the op.
    int param;
    // Null means the parameter itself is the value. Otherwise the member is looked up after the
    // parameter, so param 1 with member "addedVlans" stands for params[1]["addedVlans"].
    const char *member;  // read this member of the parameter (an object)
    const char *text;    // Op::Name
};

// text("wwn", 0) run on the params ["x"] gives the request {"wwn": "x"}. The builders are
// constexpr so that the whole table can be a compile-time constant.
constexpr Step text(const char *key, int p) { return {Op::Text, key, p, nullptr, nullptr}; }
// The choice between integer() and text() decides the JSON type the export receives. In the
// loopback rows numCycles goes out as an integer while frameCount and dataPattern go out as text,
// so swapping the builders changes the request.
constexpr Step integer(const char *key, int p) { return {Op::Int, key, p, nullptr, nullptr}; }
constexpr Step uinteger(const char *key, int p) { return {Op::UInt, key, p, nullptr, nullptr}; }
constexpr Step boolean(const char *key, int p) { return {Op::Bool, key, p, nullptr, nullptr}; }
// Passes the value on with its JSON type and nesting unchanged and tests nothing. Rows that need a
// certain shape pair it with isArray(), isArrayOr55() or isObject() on the same parameter.
constexpr Step copy(const char *key, int p) { return {Op::Copy, key, p, nullptr, nullptr}; }
// Adds a key that the caller has no parameter for. The key's spelling is given per row because it
// differs: "vfId" in most of them, "vfID" for the fabric statistics.
constexpr Step zero(const char *key) { return {Op::Zero, key, 0, nullptr, nullptr}; }
// Eight diagnostics rows share the postDiagnostics export, and this constant, stored under
// "function", is what tells it which test to run. The text must therefore differ from row to row.
constexpr Step name(const char *key, const char *value) { return {Op::Name, key, 0, nullptr, value}; }
constexpr Step idByLength(int p) { return {Op::IdByLength, nullptr, p, nullptr, nullptr}; }
constexpr Step isArray(int p) { return {Op::IsArray, nullptr, p, nullptr, nullptr}; }
// Differs from isArray() only in the error the caller sees. Replacing one with the other would
// still reject the same values but change the reported code from 55 to 54.
constexpr Step isArrayOr55(int p) { return {Op::IsArrayOr55, nullptr, p, nullptr, nullptr}; }
constexpr Step isObject(int p) { return {Op::IsObject, nullptr, p, nullptr, nullptr}; }
// The same, reading a member of the parameter.
constexpr Step boolOf(const char *key, int p, const char *m) { return {Op::Bool, key, p, m, nullptr}; }
// The request key and the member name are separate because they need not match: in
// configuration.setVlansForPort the member "addedVlans" goes out under the key "newVlanArray".
constexpr Step copyOf(const char *key, int p, const char *m) { return {Op::Copy, key, p, m, nullptr}; }
// Tests the member, not the parameter that holds it. Rows that read several members put these
// tests ahead of the copies, so the request is not filled with lists before all of their shapes
// are known.
constexpr Step isArrayOf(int p, const char *m) { return {Op::IsArray, nullptr, p, m, nullptr}; }
// The request is a parameter (or all of them) as it is.
constexpr Step whole(int p) { return {Op::Copy, nullptr, p, nullptr, nullptr}; }
// The member becomes the request itself, without a key around it: for configuration.addTeam the
// params [{"teamData": T}] give the request T, not {"teamData": T}.
constexpr Step wholeOf(int p, const char *m) { return {Op::Copy, nullptr, p, m, nullptr}; }

// Tells run() which pointer of Target to use and what to do with the value that comes back. The
// tag and the pointer must agree, so a Target is made with the builder functions below rather than
// by hand.
enum class Call : unsigned char {
    Reply,      // result = export(request)
    Append,     // result = [export(request)]
    Procedure,  // export(request); result stays null
    Getter,     // result = export(), no request
    Counter,    // result = export() as an integer
    Own,        // the method's own code does everything
};

// A tagged set of pointers: the builder fills the one that matches `call` and leaves the rest
// null. Except for `own`, each points at the library entry rather than at its present target,
// which is why the address can be a constant here although the entry is bound later.
struct Target {
    Call call;
    JsonFunction *function;
    JsonProcedure *procedure;
    JsonGetter *getter;
    CounterFunction *counter;
    JsonRpcHandler own;
};

// The entries are read when the method runs: they are bound after start-up
// has built this table.
constexpr Target reply(JsonFunction *f) { return {Call::Reply, f, nullptr, nullptr, nullptr, nullptr}; }
// Lets one export serve two methods: discovery.getFcByFcWwn returns the port X from getFcByFcWwn,
// and discovery.getAllFcByPort returns [X] from the same export.
constexpr Target append(JsonFunction *f) { return {Call::Append, f, nullptr, nullptr, nullptr, nullptr}; }
// For exports that return nothing. The caller gets no data from such a method; for the diagnostic
// tests the results are fetched by a separate method, diagnostics.getDiagnosticsResults, with the
// same request id.
constexpr Target procedure(JsonProcedure *f) { return {Call::Procedure, nullptr, f, nullptr, nullptr, nullptr}; }
constexpr Target getter(JsonGetter *f) { return {Call::Getter, nullptr, nullptr, f, nullptr, nullptr}; }
constexpr Target counter(CounterFunction *f) { return {Call::Counter, nullptr, nullptr, nullptr, f, nullptr}; }
// Rows made with this have kUnchecked and no steps, so counting, testing and converting the
// parameters is left entirely to the handler named here.
constexpr Target own(JsonRpcHandler h) { return {Call::Own, nullptr, nullptr, nullptr, nullptr, h}; }

// The longest row sets this: configuration.modifyTeam has one text, three object tests, one array
// test and four copies, which makes 9. A longer row does not compile until this is raised; a
// larger value only adds End slots to the other rows.
constexpr size_t kMaxSteps = 9;

// An aggregate, filled by position, so reordering or inserting fields means changing the rows too.
// `handler` comes last and has a default so that most rows can leave it out.
struct MethodRow {
    const char *name;
    int count;
    // Run from first to last. When several parameters are malformed, the order decides which error
    // is reported: configuration.setPortByWwn tests the object in parameter 1 first, so with both
    // 1 and 2 of the wrong shape the caller sees 55 and not 54.
    Step steps[kMaxSteps];
    Target target;
    // The handler's name in the count warning, when it is not the method's
    // name behind its prefix (methods that share another's handler).
    const char *handler = nullptr;
};

// A row's position is also the index of its handler in kHandlers. Both are worked out at compile
// time from this array, so rows can be inserted or moved without touching anything else but the
// expected count below. The method name must contain a '.', which handlerName() relies on.
constexpr MethodRow kMethods[] = {
    // Host, adapters, ports, remote ports, bindings, virtual ports.
    {"discovery.getHost", kUnchecked, {whole(kAllParams)}, reply(&getHost)},
    {"discovery.getGlobalInfo", kUnchecked, {}, own(DiscoveryMethods::getGlobalInfo)},
    {"discovery.getHbaByWwn", 1, {idByLength(0)}, reply(&getHbaByWwn)},
    {"discovery.getAllHbasByHost", kUnchecked, {}, own(DiscoveryMethods::getAllHbasByHost)},
    {"discovery.getAllPortsByHba", kUnchecked, {}, own(DiscoveryMethods::getAllPortsByHba)},
    {"discovery.getPortByWwn", 1, {idByLength(0)}, reply(&getPortByWwn)},
    {"discovery.getFcByFcWwn", 1, {text("wwn", 0)}, reply(&getFcByFcWwn)},
    {"discovery.getAllFcByPort", 1, {text("wwn", 0)}, append(&getFcByFcWwn)},
    {"discovery.getPortStatistics", 1, {text("indexStr", 0)}, reply(&getPortStatistics)},
    {"discovery.getPortAuthentication", 1, {text("wwn", 0)}, reply(&getPortAuthentication)},
    {"discovery.getAllRemotePorts", 2, {text("pPortWwn", 0), text("lPortWwn", 1)}, reply(&getAllRemotePorts)},
    {"discovery.getCompleteRemotePort", 3, {text("pPortWwn", 0), text("lPortWwn", 1), text("rPortWwn", 2)},
     reply(&getCompleteRemotePort)},
    {"discovery.getAllLunsByRemotePort", 3, {text("pPortWwn", 0), text("lPortWwn", 1), text("rPortWwn", 2)},
     reply(&getAllLunsByRemotePort)},
    // The physical port stands for the logical port too.
    {"discovery.getPersistentBinding", 1, {text("pPortWwn", 0), text("lPortWwn", 0), zero("vfId")},
     reply(&getPersistentBinding)},
    {"discovery.getPersistentBindingByLPort", 2, {text("pPortWwn", 0), text("lPortWwn", 1), zero("vfId")},
     reply(&getPersistentBinding)},
    {"discovery.setPersistentBindingStatus", 1, {boolean("enable", 0)}, reply(&setPersistentBindingStatus)},
    {"discovery.getPersistentBindingStatus", 1, {text("indexStr", 0)}, reply(&getPersistentBindingStatus)},
    {"discovery.getAllVPorts", 1, {text("wwn", 0)}, reply(&getAllVPorts)},
    {"discovery.getVPort", 2, {text("pPortWwn", 0), text("lPortWwn", 1)}, reply(&getVPort)},
    {"discovery.getServerTime", kUnchecked, {}, getter(&getServerTime)},
    {"discovery.getSyslogHostNames", kUnchecked, {}, own(DiscoveryMethods::getSyslogHostNames)},
    // FC statistics readers.
    {"discovery.getDynamicQosStatistics", 1, {text("pPortWwn", 0)}, reply(&getDynamicQosStatistics)},
    {"discovery.getDynamicPortStatistics", 1, {text("indexStr", 0)}, reply(&getDynamicPortStatistics)},
    {"discovery.getDynamicRemotePortStatistics", 3,
     {text("pPortWwn", 0), text("lPortWwn", 1), text("rPortWwn", 2), zero("vfId")}, reply(&getDynamicRPortStatistics),
     "getDynamicRPortStatistics"},
    {"discovery.getDynamicVportStatistics", 2, {text("pPortWwn", 0), text("lPortWwn", 1), zero("vfId")},
     reply(&getDynamicVPortStatistics)},
    {"discovery.getDynamicLogicalPortStatistics", 2, {text("pPortWwn", 0), text("lPortWwn", 1), zero("vfId")},
     reply(&getDynamicLogicalPortStatistics)},
    {"discovery.getDynamicFcpimStatistics", 3,
     {text("pPortWwn", 0), text("lPortWwn", 1), text("rPortWwn", 2), zero("vfId")}, reply(&getDynamicFcpimStatistics)},
    // The fabric statistics spell the virtual fabric key "vfID".
    {"discovery.getDynamicFabricStatistics", 1, {text("wwn", 0), zero("vfID")}, reply(&getDynamicFabricStatistics)},
    {"discovery.getDynamicPortAuthenticationStatistics", 1, {text("pPortWwn", 0)},
     reply(&getDynamicPortAuthStatistics), "getDynamicPortAuthStatistics"},
    {"discovery.getDynamicIocStatistics", 1, {text("pwwn", 0)}, reply(&getDynamicIocStatistics)},
    {"discovery.getBootOverSanByPort", 1, {text("indexStr", 0)}, reply(&getBootOverSanByPort)},
    {"discovery.getAdvPortDataByPort", 1, {text("indexStr", 0)}, reply(&getAdvPortDataByPort)},
    // FCoE ports: three names, one handler.
    {"discovery.getFcoeByPort", 1, {text("indexStr", 0)}, reply(&getFcoeByPort)},
    {"discovery.getFcoeByFcoeWwn", 1, {text("indexStr", 0)}, reply(&getFcoeByPort), "getFcoeByPort"},
    {"discovery.getFcoeByFcoeMac", 1, {text("indexStr", 0)}, reply(&getFcoeByPort), "getFcoeByPort"},
    {"discovery.getAllFcoeByPort", 1, {text("indexStr", 0)}, append(&getFcoeByPort)},
    {"discovery.getDynamicFcoeStatistics", 1, {text("indexStr", 0)}, reply(&getDynamicFcoeStatistics)},
    {"discovery.getDynamicFcpimModStatistics", 1, {text("indexStr", 0)}, reply(&getDynamicFcpimModStatistics)},
    {"discovery.getDynamicFirmwareStatistics", 1, {text("indexStr", 0)}, reply(&getDynamicFirmwareStatistics)},
    {"discovery.getDynamicTrunkingStatistics", 1, {text("indexStr", 0)}, reply(&getDynamicTrunkingStatistics)},
    // Ethernet ports, LLDP and CEE, vNICs.
    {"discovery.getCompleteEthByPort", 1, {text("mac", 0)}, reply(&getEthPortByEthMac)},
    {"discovery.getCompleteEthByEthMac", 1, {text("mac", 0)}, reply(&getEthPortByEthMac)},
    {"discovery.getAllEthByPort", 1, {text("mac", 0)}, reply(&getAllEthPortByEthMac)},
    {"discovery.getLldp", 1, {text("mac", 0)}, reply(&getLldp)},
    {"discovery.getCee", 1, {text("mac", 0)}, reply(&getCee)},
    {"discovery.getDynamicEthernetPortStatistics", 1, {text("mac", 0)}, reply(&getDynamicEthernetPortStatistics)},
    {"discovery.getDynamicIOCEthernetStatistics", 1, {text("mac", 0)}, reply(&getDynamicIOCEthernetStatistics)},
    {"discovery.getDynamicvHBAStatistics", 1, {text("wwn", 0)}, reply(&getDynamicvHBAStatistics)},
    {"discovery.getDynamicvNICStatistics", 1, {text("mac", 0)}, reply(&getDynamicvNICStatistics)},
    {"discovery.getDynamicvNICStatisticsForGraph", 1, {text("mac", 0)}, reply(&getDynamicvNICStatisticsForGraph)},
    {"discovery.getDynamicLldpStatistics", 1, {text("mac", 0)}, reply(&getDynamicLldpStatistics)},
    {"discovery.getDriverUpdateStatusLog", kUnchecked, {}, getter(&getDriverUpdateStatus)},
    {"discovery.getLunMaskDataByPort", 1, {text("indexStr", 0)}, reply(&getLunMaskData)},
    // VLANs and NIC teams. The VLAN list of a port is stored before it is tested.
    {"discovery.getDynamicVlanStatisticsForPort", 2, {text("mac", 0), copy("vlanIds", 1), isArray(1)},
     reply(&getDynamicVlanStatisticsForPort)},
    {"discovery.getDynamicTeamStatistics", 1, {isArray(0), whole(0)}, reply(&getDynamicTeamStatistics)},
    {"discovery.getAllTeamsOnHost", kUnchecked, {whole(kAllParams)}, reply(&getAllTeamsOnHost)},
    {"discovery.getDynamicVlanStatisticsForTeam", 2, {text("teamName", 0), isArrayOr55(1), copy("vlanIds", 1)},
     reply(&getDynamicVlanStatisticsForTeam)},
    {"configuration.setVlansForPort", 2,
     {text("mac", 0), isArrayOf(1, "addedVlans"), isArrayOf(1, "removedVlans"), isArrayOf(1, "modifiedVlans"),
      copyOf("newVlanArray", 1, "addedVlans"), copyOf("removeVlanArray", 1, "removedVlans"),
      copyOf("modifyVlanArray", 1, "modifiedVlans")},
     reply(&setVlansForPort)},
    // Virtual ports, the agent's password, aliases, port settings.
    {"configuration.createVPort", 4,
     {text("pwwn", 0), text("nwwn", 1), text("vwwn", 2), text("symbolicName", 3), zero("vfId")}, reply(&createVport)},
    {"configuration.deleteVPort", 2, {text("pwwn", 0), zero("vfId"), isArray(1), copy("vportArray", 1)},
     reply(&deleteVport)},
    {"configuration.changeAgentPassword", kUnchecked, {}, own(DiscoveryMethods::changeAgentPassword)},
    {"configuration.setAlias", kUnchecked, {}, own(DiscoveryMethods::setAlias)},
    {"configuration.setAliases", kUnchecked, {}, own(DiscoveryMethods::setAliases)},
    {"configuration.setPortByWwn", 3,
     {text("indexStr", 0), isObject(1), copy("port", 1), isArray(2), copy("propArray", 2)}, reply(&setPortByWwn)},
    {"configuration.setPortAuthentication", 2, {text("pPortWwn", 0), isObject(1), copy("portAuth", 1)},
     reply(&setPortAuthentication)},
    {"configuration.setFcByFcWwn", 3,
     {text("portWwn", 0), isObject(1), copy("fcPortData", 1), isArray(2), copy("paramsConfigured", 2)},
     reply(&setFcByFcWwn)},
    {"configuration.setFcoeByFcoeMac", 3,
     {text("portMac", 0), isObject(1), copy("fcoePortData", 1), isArray(2), copy("paramsConfigured", 2)},
     reply(&setFcoeByFcoeMac)},
    {"configuration.resetPortAuthentication", 1, {text("pPortWwn", 0)}, reply(&resetPortAuthentication)},
    // FC statistics resets.
    {"configuration.resetStatisticsForPortAuthentication", 1, {text("wwn", 0)}, reply(&resetStatisticsForPortAuth),
     "resetStatisticsForPortAuth"},
    {"configuration.resetStatisticsForPorts", kUnchecked, {}, own(DiscoveryMethods::resetStatisticsForPorts)},
    {"configuration.resetStatisticsForPort", 1, {text("indexStr", 0)}, reply(&resetStatisticsForPort)},
    {"configuration.resetStatisticsForLPort", 2, {text("pwwn", 0), text("lwwn", 1), zero("vfId")},
     reply(&resetStatisticsForLPort)},
    {"configuration.resetStatisticsForVPort", 2, {text("pwwn", 0), text("vwwn", 1), zero("vfId")},
     reply(&resetStatisticsForVPort)},
    {"configuration.resetStatisticsForRPort", 3,
     {text("pPortWwn", 0), text("lPortWwn", 1), text("rPortWwn", 2), zero("vfId")}, reply(&resetStatisticsForRPort)},
    {"configuration.resetStatisticsForFcpim", 3,
     {text("pPortWwn", 0), text("lPortWwn", 1), text("rPortWwn", 2), zero("vfId")}, reply(&resetStatisticsForFcpim)},
    {"configuration.setHbaStatus", 2, {text("indexStr", 0), boolean("enableState", 1)}, reply(&setAdapterState)},
    {"configuration.resetStatisticsForIoc", 1, {text("pwwn", 0)}, reply(&resetStatisticsForIoc)},
    {"configuration.resetStatisticsForFabric", 1, {text("pwwn", 0), zero("vfId")}, reply(&resetStatisticsForFabric)},
    {"configuration.setSyslogHostNames", kUnchecked, {}, own(DiscoveryMethods::setSyslogHostNames)},
    {"configuration.resetStatisticsForQos", 1, {text("pPortWwn", 0)}, reply(&resetStatisticsForQos)},
    {"configuration.resetFirmwareStatistics", 1, {text("indexStr", 0)}, reply(&resetFirmwareStatistics)},
    {"configuration.resetTrunkingStatistics", 1, {text("indexStr", 0)}, reply(&resetTrunkingStatistics)},
    {"configuration.setFCTrunkingState", 2, {text("indexStr", 0), boolean("enableState", 1)},
     reply(&setFcTrunkingState)},
    {"configuration.clearLogsForPort", 1, {isArray(0), copy("propArray", 0)}, reply(&clearLogsForPort)},
    // Teams, Ethernet and FCoE settings and resets.
    {"configuration.restoreVlanAndTeamConfigurations", kUnchecked, {whole(kAllParams)}, reply(&OnRestoreVlanTeam)},
    {"configuration.addTeam", 1, {wholeOf(0, "teamData")}, reply(&addTeam)},
    // Every shape is tested before anything is copied.
    {"configuration.modifyTeam", 5,
     {text("teamName", 0), isObject(1), isObject(2), isObject(3), isArrayOr55(4), copy("teamData", 1),
      copy("vlanList", 2), copy("teamMemberList", 3), copy("ModifiedParams", 4)},
     reply(&modifyTeam)},
    // The export reads the team names from element 0 of the parameters.
    {"configuration.removeTeams", 1, {whole(kAllParams)}, reply(&removeTeams)},
    {"configuration.resetLldpStatistics", 1, {text("mac", 0)}, reply(&resetLldpStatistics)},
    {"configuration.resetIOCEthernetStatistics", 1, {text("mac", 0)}, reply(&resetIOCEthernetStatistics)},
    {"configuration.resetEthernetPortStatistics", 1, {text("mac", 0)}, reply(&resetEthernetPortStatistics)},
    {"configuration.resetvNICStatistics", 1, {text("mac", 0)}, reply(&resetvNICStatistics)},
    {"configuration.resetFcoeStatistics", 1, {text("indexStr", 0)}, reply(&resetFcoeStatistics)},
    {"configuration.resetvHBAStatistics", 1, {text("wwn", 0)}, reply(&resetvHBAStatistics)},
    {"configuration.setEthPort", 3,
     {text("mac", 0), isObject(1), copy("ethPort", 1), isArray(2), copy("propArray", 2)}, reply(&setEthPort)},
    {"configuration.resetStatisticsForFcpimMod", 1, {text("indexStr", 0)}, reply(&resetStatisticsForFcpimMod)},
    {"configuration.setFcoeByFcoeWwn", 3,
     {text("portWwn", 0), isObject(1), copy("fcPortData", 1), isArray(2), copy("paramsConfigured", 2)},
     reply(&setFcByFcWwn), "setFcByFcWwn"},
    {"configuration.setFcoePort", 3,
     {text("indexStr", 0), isObject(1), copy("fcoePort", 1), isArray(2), copy("propArray", 2)}, reply(&setFcoeByPort)},
    {"configuration.setLunMaskDataForPort", 2,
     {text("indexStr", 0), isArrayOf(1, "removedLunMaskData"), isArrayOf(1, "addedLunMaskData"),
      copyOf("removedLunMaskData", 1, "removedLunMaskData"), copyOf("addedLunMaskData", 1, "addedLunMaskData"),
      boolOf("clearLunMaskData", 1, "clearLunMaskData")},
     reply(&setLunMaskData)},
    // Events and diagnostics. Request ids travel as text.
    {"event.getEventLog", 1, {uinteger("index", 0)}, reply(&getEvents)},
    {"event.getEventLogByTimestamp", 1, {uinteger("timestamp", 0)}, reply(&getEventsByTimestamp)},
    {"diagnostics.getOpticsPOM", 1, {text("portWwn", 0)}, reply(&getOpticsPOM)},
    {"diagnostics.getOpticsSFP", 1, {text("portWwn", 0)}, reply(&getOpticsSFP)},
    {"diagnostics.getRequestID", kUnchecked, {}, counter(&getRequestID)},
    {"diagnostics.startTests", 2, {text("requestID", 0), boolean("stopOnError", 1)}, procedure(&startTests)},
    {"diagnostics.cancelTests", 1, {text("requestID", 0)}, procedure(&cancelTests)},
    {"diagnostics.getDiagnosticsResults", 1, {text("requestID", 0)}, reply(&getDiagnosticsResults)},
    {"diagnostics.doQuickTest", 2, {name("function", "QuickTest"), text("requestID", 0), text("hbaWwn", 1)},
     procedure(&postDiagnostics)},
    {"diagnostics.doPOSTest", 2, {name("function", "POSTest"), text("requestID", 0), text("hbaWwn", 1)},
     procedure(&postDiagnostics)},
    {"diagnostics.doEchoTest", kUnchecked, {}, own(DiscoveryMethods::doEchoTest)},
    {"diagnostics.doMemoryTest", 2, {name("function", "MemoryTest"), text("requestID", 0), text("hbaWwn", 1)},
     procedure(&postDiagnostics)},
    {"diagnostics.doPCILoopbackTest", 6,
     {name("function", "PCILoopbackTest"), text("requestID", 0), text("hbaWwn", 1), text("portWwn", 2),
      text("frameCount", 3), text("dataPattern", 4), integer("numCycles", 5)},
     procedure(&postDiagnostics)},
    // Parameter 1 of the loopback tests is not used.
    {"diagnostics.doLoopbackTest", 8,
     {name("function", "LoopbackTest"), text("requestID", 0), text("portWwn", 2), integer("mode", 3),
      integer("speed", 4), integer("numCycles", 5), text("frameCount", 6), text("dataPattern", 7)},
     procedure(&postDiagnostics)},
    {"diagnostics.doLEDTest", 7,
     {name("function", "LEDTest"), text("requestID", 0), text("hbaWwn", 1), text("portWwn", 2),
      integer("ledBitmap", 3), integer("command", 4), integer("color", 5), integer("frequency", 6)},
     procedure(&postDiagnostics)},
    {"diagnostics.doFCPingTest", kUnchecked, {}, own(DiscoveryMethods::doFCPingTest)},
    {"diagnostics.doFCTraceRoute", kUnchecked, {}, own(DiscoveryMethods::doFCTraceRoute)},
    {"diagnostics.doEthLoopbackTest", 8,
     {name("function", "EthLoopbackTest"), text("requestID", 0), text("portWwn", 2), integer("mode", 3),
      integer("speed", 4), integer("numCycles", 5), text("frameCount", 6), text("dataPattern", 7)},
     procedure(&postDiagnostics)},
    {"diagnostics.doQueueTest", 3,
     {name("function", "QueueTest"), text("requestID", 0), text("hbaWwn", 1), text("portWwn", 2)},
     procedure(&postDiagnostics)},
};

constexpr size_t kMethodCount = sizeof kMethods / sizeof kMethods[0];
// Stops the build when a row is added or dropped by accident; change the number together with the
// table. It compares only the count, so a misspelt or repeated method name goes unnoticed here.
static_assert(kMethodCount == 118, "the console has 118 methods");

// "discovery.getVPort" gives "DiscoveryMethods::getVPort". With `handler` set the method name is
// ignored: "discovery.getFcoeByFcoeMac" gives "DiscoveryMethods::getFcoeByPort".
std::string handlerName(const MethodRow &row) {
    if (row.handler)
        return std::string("DiscoveryMethods::") + row.handler;
    // strchr finds the first '.', and the + 1 steps past it. A name without one would give a null
    // pointer here, so each row's name needs its prefix.
    return std::string("DiscoveryMethods::") + (strchr(row.name, '.') + 1);
}

// Finds the value a step works on, in two stages: first the parameter (or the whole params value),
// then a member of it if the step names one.
const Json::Value &source(const Step &step, const Json::Value &params) {
    const Json::Value &value = step.param == kAllParams ? params : MethodFrame::param(params, step.param);
    return step.member ? MethodFrame::member(value, step.member) : value;
}

// Carries out one step. The request starts as null and becomes an object when the first key is
// stored, so steps with different keys can come in any order as far as storing goes. A key stored
// twice keeps the later value.
void apply(const Step &step, const Json::Value &params, Json::Value &request) {
    // Done for every op, including Zero and Name, which then ignore the value. The rows that use
    // those two expect at least one parameter, so the 0 in their param field is a position the row
    // has.
    const Json::Value &value = source(step, params);
    switch (step.op) {
    case Op::End:
        break;
    case Op::Text:
        request[step.key] = jsonToText(value);
        break;
    case Op::Int:
        request[step.key] = jsonToInt(value);
        break;
    case Op::UInt:
        request[step.key] = jsonToUInt(value);
        break;
    case Op::Bool:
        request[step.key] = jsonToBool(value);
        break;
    case Op::Copy:
        // Without a key the assignment replaces the request and whatever earlier steps put in it.
        // For that reason the rows that use whole() or wholeOf() have no other storing step; a
        // test may still come first, as in discovery.getDynamicTeamStatistics.
        if (step.key)
            request[step.key] = value;
        else
            request = value;
        break;
    case Op::Zero:
        request[step.key] = 0;
        break;
    case Op::Name:
        request[step.key] = step.text;
        break;
    case Op::IdByLength: {
        // 17 characters are a MAC text; anything else goes out as a WWN and
        // is judged by the export.
        std::string id = jsonToText(value);
        // Six two-digit groups with five separators are 12 + 5 = 17 characters and go out as
        // "mac". Eight such groups are 16 + 7 = 23 and go out as "wwn", as does an empty text.
        // Just one of the two keys is set.
        request[id.size() == 17 ? "mac" : "wwn"] = id;
        break;
    }
    case Op::IsArray:
        MethodFrame::requireArray(value);
        break;
    case Op::IsArrayOr55:
        // Null passes, as it does for the plain array test. The check is spelled out here because
        // requireArray() would report the other error code.
        if (!MethodFrame::isArrayOrNull(value))
            throw ErrorBadJsonObject();
        break;
    case Op::IsObject:
        MethodFrame::requireObject(value);
        break;
    }
}

// Runs a table row in three stages: check the count, build the request, call the export. For
// discovery.getPersistentBinding the params ["P"] become {"pPortWwn": "P", "lPortWwn": "P",
// "vfId": 0}, and the export's answer becomes the result. The export is called only after the last
// step, so an exception from a step means the library was not called.
void run(const MethodRow &row, const Json::Value &params, Json::Value &result) {
    // The count comes before the steps, since they address parameters by position. The handler's
    // name is put together on each counted call, whether or not the count turns out to be right.
    if (row.count != kUnchecked)
        MethodFrame::checkCount(params, static_cast<Json::ArrayIndex>(row.count), handlerName(row));
    Json::Value request;
    // The range ends with the array as well as at End: configuration.modifyTeam fills all 9 slots
    // and has no End to stop at.
    for (const Step &step : row.steps) {
        if (step.op == Op::End)
            break;
        apply(step, params, request);
    }
    const Target &target = row.target;
    // There is no default case, so a new Call value needs a branch here; without one the method
    // would do nothing and leave the result as it was.
    switch (target.call) {
    case Call::Reply:
        result = (*target.function)(request);
        break;
    case Call::Append:
        // append() turns a null result into an array, which gives a list of exactly one element,
        // even when the export's answer is itself null or empty.
        result.append((*target.function)(request));
        break;
    case Call::Procedure:
        (*target.procedure)(request);
        break;
    case Call::Getter:
        // The request is not passed on, so steps in a row with a getter would be run for their
        // tests only. The getter and counter rows have none.
        result = (*target.getter)();
        break;
    case Call::Counter:
        result = (*target.counter)();
        break;
    case Call::Own:
        target.own(params, result);
        break;
    }
}

// One plain function per row, as the manager's map holds plain functions.
template <size_t I>
void rowHandler(const Json::Value &params, Json::Value &result) {
    // The row number is a template argument because a plain function pointer cannot carry any
    // data: each instance is a separate function with its own row built in.
    run(kMethods[I], params, result);
}

// Expands the index list 0, 1, ... into one rowHandler address per index, in order, so element i
// runs kMethods[i]. The outer braces are for std::array and the inner ones for the array it holds.
template <size_t... I>
constexpr std::array<JsonRpcHandler, sizeof...(I)> makeHandlers(std::index_sequence<I...>) {
    return {{&rowHandler<I>...}};
}

// Sized and numbered from kMethodCount, so it grows with the table and needs no editing when a row
// is added.
constexpr std::array<JsonRpcHandler, kMethodCount> kHandlers = makeHandlers(std::make_index_sequence<kMethodCount>());

} // namespace

namespace DiscoveryMethods {

// Stores function pointers only and calls no export, so it can run before the library entries are
// bound. The manager argument is unnamed because registerMethod is called on the class, not on an
// object.
void registerMethods(JsonRpcManager &) {
    LOG4CXX_TRACE(MethodFrame::logger(), "registerMethods started");
    for (size_t i = 0; i < kMethodCount; ++i) {
        // The same i selects the row and its handler, which holds because kHandlers was generated
        // from the indexes of kMethods.
        const MethodRow &row = kMethods[i];
        // A method with its own code goes into the map directly.
        JsonRpcManager::registerMethod(row.name, row.target.call == Call::Own ? row.target.own : kHandlers[i]);
    }
    LOG4CXX_TRACE(MethodFrame::logger(), "registerMethods finished");
}

} // namespace DiscoveryMethods
