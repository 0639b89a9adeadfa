// Host description and control documents: JSON read through one field table
// per entity. Strict on purpose: a misspelt key in a test's host file would
// otherwise silently fall back to a default and the test would check the
// wrong thing.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

#include "emu_internal.hpp"

namespace plat::emu {

namespace {

using Path = std::string;

// The path and the message travel separately, so a caller higher up can still put the document's
// name in front of both. Because the function never returns, the readers below can use it as the
// end of a branch without a return or an else after it.
[[noreturn]] void bad(const Path &path, const std::string &msg) { throw DescriptionError(path, msg); }

// One row of a table: a JSON key and the code that stores its value in an object of type T. The
// object is passed in at call time, so one table serves all objects of that type. The key is a
// bare pointer and must outlive the table, which the string literals used below do.
template <class T> struct Field {
    const char *key;
    std::function<void(T &, const Json::Value &, const Path &)> read;
};

// There is no general definition, only the specializations further down. A struct that is read
// through readObject therefore needs its own table, or the program does not build.
template <class T> const std::vector<Field<T>> &fieldsOf();

// Walks the members of the document and not the rows of the table. A key that is left out thus
// leaves the member at the value it already had, while a key without a row is an error. The
// members come in JsonCpp's order, not the table's, so no reader may count on another field having
// been read before it. After a throw, out may be half filled.
template <class T> void readObject(T &out, const Json::Value &v, const Path &path) {
    if (!v.isObject())
        bad(path, "expected an object");
    const auto &table = fieldsOf<T>();
    for (const auto &name : v.getMemberNames()) {
        // Builds the place shown in an error, such as "adapters[0].iocs[1].number". At the root
        // the path is empty, and the name stands alone so that it does not begin with a dot.
        Path sub = path.empty() ? name : path + "." + name;
        // The key is compared exactly, so upper and lower case matter.
        auto it = std::find_if(table.begin(), table.end(), [&](const Field<T> &f) { return name == f.key; });
        if (it == table.end())
            bad(sub, "unknown key");
        // This may come back to readObject for a nested struct, with the longer path. That is how
        // the full path builds up level by level.
        it->read(out, v[name], sub);
    }
}

// Value readers, one per member type. Structs go through their table.
template <class T> void readValue(T &out, const Json::Value &v, const Path &path) { readObject(out, v, path); }

void readValue(std::string &out, const Json::Value &v, const Path &path) {
    // The type is tested first because JsonCpp's asString would also convert a number or a
    // boolean, and the value 5 would be taken as the text "5".
    if (!v.isString())
        bad(path, "expected a text");
    out = v.asString();
}

void readValue(bool &out, const Json::Value &v, const Path &path) {
    // JsonCpp's asBool would turn numbers into booleans as well, so 0 and 1 have to be refused
    // here.
    if (!v.isBool())
        bad(path, "expected true or false");
    out = v.asBool();
}

// Numbers: a JSON number, or a text in decimal or "0x" hex (codes and ids
// read better in hex).
uint64_t readUnsigned(const Json::Value &v, const Path &path, uint64_t max) {
    // Built before any check because all the failures below give the same message, with the limit
    // of the field in it.
    std::string what = "expected an unsigned number up to " + std::to_string(max);
    uint64_t n = 0;
    // isIntegral lets 5 and 5.0 through but not 5.5, and isUInt64 turns away -1 and anything above
    // 64 bits, so the conversion that follows cannot fail.
    if (v.isIntegral() && v.isUInt64()) {
        n = v.asUInt64();
    } else if (v.isString()) {
        const std::string s = v.asString();
        // strtoull would return 0 for an empty text with end at the terminator, so "" would pass
        // as a valid zero.
        if (s.empty())
            bad(path, what);
        char *end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success. Without the reset, an
        // error left by an earlier call would reject a good number.
        errno = 0;
        // The base is picked by hand so that a leading zero does not mean octal: "010" is 10 and
        // "0x10" is 16. A bare "0x" is too short for the hex case; it is read in base 10, stops at
        // the x and is refused by the next test.
        n = std::strtoull(s.c_str(), &end, (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 16 : 10);
        // errno catches overflow and *end catches trailing characters, as in "12a". The first
        // character is tested too because strtoull skips leading blanks and accepts a sign: "-1"
        // would wrap to the largest 64-bit value without an error.
        if (errno || *end || s[0] == '-' || s[0] == '+' || std::isspace(static_cast<unsigned char>(s[0])))
            bad(path, what);
    } else {
        bad(path, what);
    }
    // The limit applies to both spellings, so 256 and "0x100" both fail for a field of one byte.
    if (n > max)
        bad(path, what);
    return n;
}

// The cast cannot lose bits because readUnsigned has already applied the limit. A value of 300 is
// an error here and does not become 44.
void readValue(uint8_t &out, const Json::Value &v, const Path &p) { out = static_cast<uint8_t>(readUnsigned(v, p, 0xFF)); }
void readValue(uint16_t &out, const Json::Value &v, const Path &p) { out = static_cast<uint16_t>(readUnsigned(v, p, 0xFFFF)); }
void readValue(uint32_t &out, const Json::Value &v, const Path &p) { out = static_cast<uint32_t>(readUnsigned(v, p, 0xFFFFFFFFu)); }
// With the full range as the limit, the comparison in readUnsigned cannot fail. Values that are
// too large are stopped earlier, by isUInt64 for numbers and by errno for texts.
void readValue(uint64_t &out, const Json::Value &v, const Path &p) {
    out = readUnsigned(v, p, std::numeric_limits<uint64_t>::max());
}

// Signed numbers: a whole JSON number (JsonCpp keeps every number as a
// double too, so only isIntegral tells a fraction apart), or a decimal text,
// within the field's range.
int64_t readSigned(const Json::Value &v, const Path &path, int64_t min, int64_t max) {
    const std::string what = "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    int64_t n = 0;
    // The second test keeps out whole numbers beyond the signed 64-bit range, which asInt64 could
    // not return.
    if (v.isIntegral() && v.isInt64()) {
        n = v.asInt64();
    } else if (v.isString()) {
        const std::string s = v.asString();
        // A leading minus is let through, unlike in readUnsigned. The plus sign and leading blanks
        // must be refused here because strtoll would accept them.
        if (s.empty() || s[0] == '+' || std::isspace(static_cast<unsigned char>(s[0])))
            bad(path, what);
        char *end = nullptr;
        errno = 0;
        // The base is fixed at 10, so "0x10" stops at the x and is refused. Hex is accepted for
        // unsigned fields only.
        n = std::strtoll(s.c_str(), &end, 10);
        if (errno || *end)
            bad(path, what);
    } else {
        bad(path, what);
    }
    // Catches what fits in 64 bits but not in the field: "2147483648" parses without an error and
    // is still one too large for an int32_t.
    if (n < min || n > max)
        bad(path, what);
    return n;
}

void readValue(int32_t &out, const Json::Value &v, const Path &p) {
    out = static_cast<int32_t>(readSigned(v, p, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void readValue(Wwn &out, const Json::Value &v, const Path &path) {
    // The type test comes first and short-circuits, so a number is not converted to text and
    // handed to the parser. The parser writes straight into the field.
    if (!v.isString() || !parseWwn(v.asString(), out))
        bad(path, "expected a WWN text \"xx:xx:xx:xx:xx:xx:xx:xx\"");
}

void readValue(Mac &out, const Json::Value &v, const Path &path) {
    if (!v.isString() || !parseMac(v.asString(), out))
        bad(path, "expected a MAC text \"xx:xx:xx:xx:xx:xx\"");
}

// Byte blocks: hex text, blanks allowed between bytes ("00 0f a5").
std::vector<uint8_t> parseHexBytes(const Json::Value &v, const Path &path) {
    if (!v.isString())
        bad(path, "expected a hex byte text");
    std::string digits;
    // Blanks are dropped before digits are paired, so "00 0f a5" and "000fa5" give the same three
    // bytes. The casts to unsigned char are needed because the character tests are undefined for
    // negative char values.
    for (char c : v.asString()) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            bad(path, "expected a hex byte text");
        digits += c;
    }
    // Pairs are cut from the front, so one missing digit would leave a last byte of a single
    // digit. An even count makes each byte two digits wide.
    if (digits.size() % 2)
        bad(path, "expected a hex byte text (odd number of digits)");
    std::vector<uint8_t> out;
    // Each pair holds only checked hex digits, so stoul cannot throw, and its result is at most
    // 255. An empty text skips the loop and gives an empty block.
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// As a plain function this wins over the vector template below for bytes. A byte vector is
// therefore written as one hex text, not as a JSON array of numbers.
void readValue(std::vector<uint8_t> &out, const Json::Value &v, const Path &path) { out = parseHexBytes(v, path); }

// For blocks of fixed size. A text that is too long is refused rather than cut, and a shorter one
// is padded at the end: "0a 0b" read into four bytes gives 0a 0b 00 00.
template <size_t N> void readValue(std::array<uint8_t, N> &out, const Json::Value &v, const Path &path) {
    auto bytes = parseHexBytes(v, path);
    if (bytes.size() > N)
        bad(path, "at most " + std::to_string(N) + " bytes");
    // Clears whatever default the block held, since the copy below covers only the bytes given.
    // Without it, a short text would leave old bytes in the tail.
    out.fill(0);
    std::copy(bytes.begin(), bytes.end(), out.begin());
}

void readValue(FunctionType &out, const Json::Value &v, const Path &path) {
    static const std::pair<const char *, FunctionType> names[] = {
        {"FC", FunctionType::Fc}, {"FCoE", FunctionType::Fcoe}, {"Ethernet", FunctionType::Ethernet}};
    // Names must match exactly, so "fc" is refused. A value that is not a text skips the loop and
    // ends in the same error as an unknown name.
    if (v.isString())
        for (auto &n : names)
            if (v.asString() == n.first) {
                out = n.second;
                return;
            }
    bad(path, "expected \"FC\", \"FCoE\" or \"Ethernet\"");
}

// Takes the object over as it stands. Its keys are not checked against a table here, so a misspelt
// key inside it goes unnoticed at this point.
void readValue(Json::Value &out, const Json::Value &v, const Path &path) {
    if (!v.isObject())
        bad(path, "expected an object");
    out = v;
}

template <class T> void readValue(std::vector<T> &out, const Json::Value &v, const Path &path) {
    if (!v.isArray())
        bad(path, "expected an array");
    // A list in the document replaces the default list instead of adding to it, so an empty array
    // is a way to ask for no entries.
    out.clear();
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        // A fresh item for each element, so keys left out in one element take their defaults and
        // not the values of the element before it.
        T item{};
        // The index goes into the path, so an error in the third element points to "faults[2]".
        readValue(item, v[i], path + "[" + std::to_string(i) + "]");
        out.push_back(std::move(item));
    }
}

// File versions: {"kvxd.sys": "3.2.1.0"}.
void readValue(std::vector<std::pair<std::string, std::string>> &out, const Json::Value &v, const Path &path) {
    if (!v.isObject())
        bad(path, "expected an object of file name: \"a.b.c.d\"");
    out.clear();
    for (const auto &name : v.getMemberNames()) {
        const Json::Value &t = v[name];
        unsigned a, b, c, d;
        char tail;
        if (!t.isString() || std::sscanf(t.asCString(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 0xFFFF ||
            b > 0xFFFF || c > 0xFFFF || d > 0xFFFF)
            bad(path + "." + name, "expected a version text \"a.b.c.d\"");
        // Keeps the text as written. The four numbers served only for the check.
        out.emplace_back(name, t.asString());
    }
}

// System metrics: {"89": 0}.
void readValue(std::vector<std::pair<int, int>> &out, const Json::Value &v, const Path &path) {
    if (!v.isObject())
        bad(path, "expected an object of metric index: value");
    out.clear();
    for (const auto &name : v.getMemberNames()) {
        char *end = nullptr;
        // JSON keys are always text, so the index has to be parsed from the name. A number too
        // large for long comes back as the largest long and then fails the range test, so errno is
        // not needed.
        long idx = std::strtol(name.c_str(), &end, 10);
        // An empty name needs its own test because strtol turns it into 0 with nothing left over,
        // which would pass as metric 0.
        if (name.empty() || *end || idx < 0 || idx > 0xFFFF)
            bad(path + "." + name, "expected a metric index");
        int value = 0;
        // Goes through the signed reader, so a negative value is allowed and a decimal text works
        // as well as a number.
        readValue(value, v[name], path + "." + name);
        out.emplace_back(static_cast<int>(idx), value);
    }
}

// Makes a table row from a key and a member pointer. The member's type picks the reader at compile
// time: a std::string member gets the text reader, a struct gets its own table. A new reader for a
// built-in or standard library type must stand above this function; declared below it, it would
// not be found, and the general template would be chosen instead.
template <class T, class M> Field<T> f(const char *key, M T::*member) {
    return Field<T>{key, [member](T &obj, const Json::Value &v, const Path &p) { readValue(obj.*member, v, p); }};
}

} // namespace

// ---- Field tables -----------------------------------------------------------

namespace {

template <> const std::vector<Field<Event>> &fieldsOf<Event>() {
    // Built on the first call and kept for the rest of the run, so readObject can hold a reference
    // to it. The other tables work in the same way.
    static const std::vector<Field<Event>> t = {
        f("category", &Event::category), f("event", &Event::event), f("data", &Event::data),
        f("timestamp", &Event::timestamp)};
    return t;
}

template <> const std::vector<Field<Lun>> &fieldsOf<Lun>() {
    static const std::vector<Field<Lun>> t = {
        f("lun", &Lun::lun), f("vendor", &Lun::vendor), f("product", &Lun::product),
        f("revision", &Lun::revision), f("deviceType", &Lun::deviceType), f("blocks", &Lun::blocks),
        f("blockSize", &Lun::blockSize), f("unitAttention", &Lun::unitAttention),
        f("unitAttentions", &Lun::unitAttentions), f("serial", &Lun::serial)};
    return t;
}

template <> const std::vector<Field<RemotePort>> &fieldsOf<RemotePort>() {
    static const std::vector<Field<RemotePort>> t = {
        f("pwwn", &RemotePort::pwwn), f("nwwn", &RemotePort::nwwn), f("portId", &RemotePort::portId),
        f("state", &RemotePort::state), f("speed", &RemotePort::speed),
        f("classOfService", &RemotePort::classOfService), f("frameSize", &RemotePort::frameSize),
        f("symbolicName", &RemotePort::symbolicName), f("linkErrors", &RemotePort::linkErrors),
        f("target", &RemotePort::target),
        f("luns", &RemotePort::luns), f("qosPriority", &RemotePort::qosPriority),
        f("qosFlowId", &RemotePort::qosFlowId), f("rateLimited", &RemotePort::rateLimited),
        f("itnState", &RemotePort::itnState), f("itnFlags", &RemotePort::itnFlags),
        f("ioProfile", &RemotePort::ioProfile), f("reportLunsLength", &RemotePort::reportLunsLength),
        f("reportLunsFails", &RemotePort::reportLunsFails)};
    return t;
}

template <> const std::vector<Field<LogicalPort>> &fieldsOf<LogicalPort>() {
    // "virtual" is a reserved word in C++, which is why that key and its member have different
    // names.
    static const std::vector<Field<LogicalPort>> t = {
        f("pwwn", &LogicalPort::pwwn), f("nwwn", &LogicalPort::nwwn), f("portId", &LogicalPort::portId),
        f("state", &LogicalPort::state), f("roles", &LogicalPort::roles), f("vfId", &LogicalPort::vfId),
        f("virtual", &LogicalPort::virtualPort), f("symbolicName", &LogicalPort::symbolicName),
        f("portType", &LogicalPort::portType), f("fabricName", &LogicalPort::fabricName)};
    return t;
}

template <> const std::vector<Field<LunMaskEntry>> &fieldsOf<LunMaskEntry>() {
    static const std::vector<Field<LunMaskEntry>> t = {
        f("lport", &LunMaskEntry::lport), f("rport", &LunMaskEntry::rport), f("lun", &LunMaskEntry::lun)};
    return t;
}

template <> const std::vector<Field<Lldp>> &fieldsOf<Lldp>() {
    static const std::vector<Field<Lldp>> t = {
        f("present", &Lldp::present), f("chassisIdSubtype", &Lldp::chassisIdSubtype),
        f("chassisId", &Lldp::chassisId), f("portIdSubtype", &Lldp::portIdSubtype), f("portId", &Lldp::portId),
        f("systemName", &Lldp::systemName), f("systemDescription", &Lldp::systemDescription),
        f("ttl", &Lldp::ttl), f("raw", &Lldp::raw), f("portDescription", &Lldp::portDescription),
        f("systemCapabilities", &Lldp::systemCapabilities)};
    return t;
}

template <> const std::vector<Field<Cee>> &fieldsOf<Cee>() {
    static const std::vector<Field<Cee>> t = {
        f("state", &Cee::state), f("reason", &Cee::reason), f("version", &Cee::version),
        f("fcoePriorityMap", &Cee::fcoePriorityMap), f("priorityGroups", &Cee::priorityGroups),
        f("raw", &Cee::raw), f("priorityMap", &Cee::priorityMap), f("pfcMap", &Cee::pfcMap),
        f("iscsiPriorityMap", &Cee::iscsiPriorityMap), f("networkPriority", &Cee::networkPriority)};
    return t;
}

template <> const std::vector<Field<Optics>> &fieldsOf<Optics>() {
    static const std::vector<Field<Optics>> t = {
        f("present", &Optics::present), f("media", &Optics::media), f("vendor", &Optics::vendor),
        f("partNumber", &Optics::partNumber), f("serial", &Optics::serial), f("revision", &Optics::revision),
        f("temperature", &Optics::temperature), f("raw", &Optics::raw)};
    return t;
}

template <> const std::vector<Field<Authentication>> &fieldsOf<Authentication>() {
    static const std::vector<Field<Authentication>> t = {
        f("policy", &Authentication::policy), f("algorithm", &Authentication::algorithm),
        f("dhGroup", &Authentication::dhGroup), f("state", &Authentication::state),
        f("rejectReason", &Authentication::rejectReason),
        f("rejectExplanation", &Authentication::rejectExplanation)};
    return t;
}

template <> const std::vector<Field<Binding>> &fieldsOf<Binding>() {
    static const std::vector<Field<Binding>> t = {
        f("rport", &Binding::rport), f("lport", &Binding::lport), f("target", &Binding::target),
        f("bus", &Binding::bus)};
    return t;
}

template <> const std::vector<Field<Vnic>> &fieldsOf<Vnic>() {
    static const std::vector<Field<Vnic>> t = {
        f("mtu", &Vnic::mtu), f("iscsiPriority", &Vnic::iscsiPriority),
        f("defaultPriority", &Vnic::defaultPriority), f("txFunctions", &Vnic::txFunctions),
        f("rxFunctions", &Vnic::rxFunctions), f("offloads", &Vnic::offloads),
        f("statsLayout", &Vnic::statsLayout), f("statsTxQueues", &Vnic::statsTxQueues),
        f("statsRxPaths", &Vnic::statsRxPaths), f("statsRxQueues", &Vnic::statsRxQueues)};
    return t;
}

template <> const std::vector<Field<PortSettings>> &fieldsOf<PortSettings>() {
    static const std::vector<Field<PortSettings>> t = {
        f("topology", &PortSettings::topology), f("speed", &PortSettings::speed),
        f("hardAlpaOn", &PortSettings::hardAlpaOn), f("hardAlpa", &PortSettings::hardAlpa),
        f("maxFrameSize", &PortSettings::maxFrameSize), f("enabled", &PortSettings::enabled),
        f("fcoeEnabled", &PortSettings::fcoeEnabled), f("trunked", &PortSettings::trunked),
        f("queueDepth", &PortSettings::queueDepth), f("intrCoalesce", &PortSettings::intrCoalesce),
        f("intrLatency", &PortSettings::intrLatency), f("intrDelay", &PortSettings::intrDelay),
        f("ethBoot", &PortSettings::ethBoot)};
    return t;
}

template <> const std::vector<Field<PciFunctionConfig>> &fieldsOf<PciFunctionConfig>() {
    static const std::vector<Field<PciFunctionConfig>> t = {
        f("function", &PciFunctionConfig::function), f("bandwidth", &PciFunctionConfig::bandwidth)};
    return t;
}

template <> const std::vector<Field<Function>> &fieldsOf<Function>() {
    // pwwn, nwwn and mac are also the source for factoryPwwn, factoryNwwn, factoryMac and
    // currentMac. Where one of those is left zero, completeHost copies the matching value into it
    // after the whole host has been read.
    static const std::vector<Field<Function>> t = {
        f("type", &Function::type), f("scsiPort", &Function::scsiPort), f("ethFunction", &Function::ethFunction),
        f("maxTransferLength", &Function::maxTransferLength), f("maxPhysicalPages", &Function::maxPhysicalPages),
        f("pwwn", &Function::pwwn), f("nwwn", &Function::nwwn), f("factoryPwwn", &Function::factoryPwwn),
        f("factoryNwwn", &Function::factoryNwwn), f("mac", &Function::mac), f("factoryMac", &Function::factoryMac),
        f("currentMac", &Function::currentMac), f("guid", &Function::guid),
        f("connectionName", &Function::connectionName), f("portName", &Function::portName),
        f("portId", &Function::portId), f("state", &Function::state), f("speed", &Function::speed),
        f("pvid", &Function::pvid), f("beacon", &Function::beacon), f("linkBeacon", &Function::linkBeacon),
        f("lports", &Function::lports), f("rports", &Function::rports),
        f("lldp", &Function::lldp), f("cee", &Function::cee), f("optics", &Function::optics),
        f("events", &Function::events), f("qos", &Function::qos), f("rateLimit", &Function::rateLimit),
        f("rateLimitDefaultSpeed", &Function::rateLimitDefaultSpeed),
        f("persistentBinding", &Function::persistentBinding), f("portLog", &Function::portLog),
        f("vhbaEnabled", &Function::vhbaEnabled), f("vhbaProfiling", &Function::vhbaProfiling),
        f("auth", &Function::auth), f("bindings", &Function::bindings), f("vnic", &Function::vnic),
        f("pathTov", &Function::pathTov), f("ioProfiling", &Function::ioProfiling),
        f("lunMaskEnabled", &Function::lunMaskEnabled), f("lunMasks", &Function::lunMasks),
        f("biosConfig", &Function::biosConfig), f("pbcConfig", &Function::pbcConfig),
        f("fabricName", &Function::fabricName),
        f("statsSeed", &Function::statsSeed), f("settings", &Function::settings),
        f("portType", &Function::portType), f("creditRecovery", &Function::creditRecovery),
        f("loopback", &Function::loopback)};
    return t;
}

template <> const std::vector<Field<Ioc>> &fieldsOf<Ioc>() {
    static const std::vector<Field<Ioc>> t = {
        f("number", &Ioc::number), f("pciPath", &Ioc::pciPath), f("pciFunction", &Ioc::pciFunction),
        f("state", &Ioc::state), f("portMode", &Ioc::portMode), f("portMode2", &Ioc::portMode2),
        f("stateDelayMs", &Ioc::stateDelayMs),
        f("functions", &Ioc::functions)};
    return t;
}

template <> const std::vector<Field<Thermal>> &fieldsOf<Thermal>() {
    static const std::vector<Field<Thermal>> t = {
        f("status", &Thermal::status), f("chip", &Thermal::chip), f("board", &Thermal::board),
        f("chipValid", &Thermal::chipValid), f("boardValid", &Thermal::boardValid)};
    return t;
}

template <> const std::vector<Field<Adapter>> &fieldsOf<Adapter>() {
    static const std::vector<Field<Adapter>> t = {
        f("serial", &Adapter::serial), f("name", &Adapter::name), f("model", &Adapter::model),
        f("manufacturer", &Adapter::manufacturer), f("cardType", &Adapter::cardType),
        f("cardModel", &Adapter::cardModel), f("kind", &Adapter::kind), f("cna", &Adapter::cna),
        f("mezzanine", &Adapter::mezzanine), f("hwPath", &Adapter::hwPath),
        f("nodeSymbolicName", &Adapter::nodeSymbolicName), f("driverName", &Adapter::driverName),
        f("driverVersion", &Adapter::driverVersion), f("firmwareVersion", &Adapter::firmwareVersion),
        f("optionRomVersion", &Adapter::optionRomVersion), f("hardwareVersion", &Adapter::hardwareVersion),
        f("pciVendorId", &Adapter::pciVendorId), f("pciSubsystemId", &Adapter::pciSubsystemId),
        f("pciSubsystemVendorId", &Adapter::pciSubsystemVendorId), f("chipRevision", &Adapter::chipRevision),
        f("pcieGeneration", &Adapter::pcieGeneration), f("pcieLanes", &Adapter::pcieLanes),
        f("pcieLanesInitial", &Adapter::pcieLanesInitial), f("maxSpeed", &Adapter::maxSpeed),
        f("driverFirmwareVersion", &Adapter::driverFirmwareVersion), f("biosVersion", &Adapter::biosVersion),
        f("efiVersion", &Adapter::efiVersion), f("openBootVersion", &Adapter::openBootVersion),
        f("oem", &Adapter::oem), f("vpd", &Adapter::vpd),
        f("flashState", &Adapter::flashState), f("thermal", &Adapter::thermal),
        f("pciFunctionConfig", &Adapter::pciFunctionConfig), f("iocs", &Adapter::iocs)};
    return t;
}

template <> const std::vector<Field<Driver>> &fieldsOf<Driver>() {
    static const std::vector<Field<Driver>> t = {
        f("present", &Driver::present), f("loaded", &Driver::loaded),
        f("interfaceVersion", &Driver::interfaceVersion), f("version", &Driver::version)};
    return t;
}

template <> const std::vector<Field<Drivers>> &fieldsOf<Drivers>() {
    // The key "KVND" fills the member knvd. Since keys compare exactly, only this spelling in
    // capitals is accepted.
    static const std::vector<Field<Drivers>> t = {
        f("kvxd", &Drivers::kvxd), f("kvxdfcoe", &Drivers::kvxdfcoe), f("KVND", &Drivers::knvd),
        f("kvid", &Drivers::kvid)};
    return t;
}

template <> const std::vector<Field<OsSystem>> &fieldsOf<OsSystem>() {
    static const std::vector<Field<OsSystem>> t = {
        f("major", &OsSystem::major), f("minor", &OsSystem::minor), f("build", &OsSystem::build),
        f("servicePackMajor", &OsSystem::servicePackMajor), f("servicePackMinor", &OsSystem::servicePackMinor),
        f("csdVersion", &OsSystem::csdVersion), f("suiteMask", &OsSystem::suiteMask),
        f("productType", &OsSystem::productType), f("productInfo", &OsSystem::productInfo),
        f("architecture", &OsSystem::architecture), f("processors", &OsSystem::processors),
        f("computerName", &OsSystem::computerName), f("manufacturer", &OsSystem::manufacturer),
        f("model", &OsSystem::model), f("hotfixes", &OsSystem::hotfixes),
        f("fileVersions", &OsSystem::fileVersions), f("systemMetrics", &OsSystem::systemMetrics),
        f("dosDevices", &OsSystem::dosDevices)};
    return t;
}

template <> const std::vector<Field<OsDevice>> &fieldsOf<OsDevice>() {
    static const std::vector<Field<OsDevice>> t = {
        f("name", &OsDevice::name), f("target", &OsDevice::target), f("portNumber", &OsDevice::portNumber),
        f("pathId", &OsDevice::pathId), f("targetId", &OsDevice::targetId), f("lun", &OsDevice::lun)};
    return t;
}

template <> const std::vector<Field<Fault>> &fieldsOf<Fault>() {
    static const std::vector<Field<Fault>> t = {
        f("kind", &Fault::kind), f("device", &Fault::device), f("driver", &Fault::driver),
        f("port", &Fault::port), f("code", &Fault::code), f("count", &Fault::count),
        f("status", &Fault::status), f("transport", &Fault::transport), f("error", &Fault::error),
        f("value", &Fault::value)};
    return t;
}

template <> const std::vector<Field<Host>> &fieldsOf<Host>() {
    // The key "intermediateEvents" fills imEvents. The member source has no row, so a document
    // cannot set it; parseHost does.
    static const std::vector<Field<Host>> t = {
        f("os", &Host::os), f("drivers", &Host::drivers), f("adapters", &Host::adapters),
        f("osDevices", &Host::osDevices), f("intermediateEvents", &Host::imEvents), f("faults", &Host::faults)};
    return t;
}

template <> const std::vector<Field<PortEvent>> &fieldsOf<PortEvent>() {
    // The event keys sit beside "port" in the JSON, but their values belong to the nested member
    // event. A single member pointer cannot reach into it, so these rows spell out their readers
    // by hand.
    static const std::vector<Field<PortEvent>> t = {
        f("port", &PortEvent::port),
        {"category", [](PortEvent &e, const Json::Value &v, const Path &p) { readValue(e.event.category, v, p); }},
        {"event", [](PortEvent &e, const Json::Value &v, const Path &p) { readValue(e.event.event, v, p); }},
        {"data", [](PortEvent &e, const Json::Value &v, const Path &p) { readValue(e.event.data, v, p); }},
        {"timestamp", [](PortEvent &e, const Json::Value &v, const Path &p) { readValue(e.event.timestamp, v, p); }}};
    return t;
}

template <> const std::vector<Field<ControlDoc>> &fieldsOf<ControlDoc>() {
    // "host" and "hostJson" exclude each other. A table checks one key at a time, so that rule is
    // left to parseControl.
    static const std::vector<Field<ControlDoc>> t = {
        f("events", &ControlDoc::events), f("faults", &ControlDoc::faults), f("host", &ControlDoc::host),
        f("hostJson", &ControlDoc::hostJson), f("kvid", &ControlDoc::kvid),
        f("standardVports", &ControlDoc::standardVports)};
    return t;
}

template <> const std::vector<Field<StandardVportOp>> &fieldsOf<StandardVportOp>() {
    static const std::vector<Field<StandardVportOp>> t = {
        f("port", &StandardVportOp::port), f("vwwn", &StandardVportOp::vwwn), f("nwwn", &StandardVportOp::nwwn),
        f("remove", &StandardVportOp::remove)};
    return t;
}

} // namespace

// ---- Checks across entities -------------------------------------------------

namespace {

// A fault kind is read as free text, so the table accepts any word; this second pass compares it
// with the known kinds. Both document types use it, and base names the list, giving paths such as
// "faults[2].kind". The first unknown kind ends the check.
void checkFaults(const std::vector<Fault> &faults, const Path &base) {
    for (size_t i = 0; i < faults.size(); ++i)
        if (!faultKindKnown(faults[i].kind))
            bad(base + "[" + std::to_string(i) + "].kind", "unknown fault kind \"" + faults[i].kind + "\"");
}

// Fills what a description may leave out and rejects what no driver could
// present (two ports with one SCSI port number, an FC port without a WWN).
void completeHost(Host &h) {
    // These two sets live outside the loops, so the numbers must be unique across the whole host,
    // not just within one adapter.
    std::set<uint32_t> scsiPorts;
    std::set<uint16_t> ethFunctions;
    for (size_t a = 0; a < h.adapters.size(); ++a) {
        Adapter &ad = h.adapters[a];
        Path ap = "adapters[" + std::to_string(a) + "]";
        // Starts empty for each adapter, so two adapters may both have an IOC 0, but one adapter
        // may not have it twice.
        std::set<uint8_t> iocNumbers;
        for (size_t i = 0; i < ad.iocs.size(); ++i) {
            Ioc &ioc = ad.iocs[i];
            Path ip = ap + ".iocs[" + std::to_string(i) + "]";
            // insert reports false in second when the number was already there, so one call both
            // tests and records it.
            if (!iocNumbers.insert(ioc.number).second)
                bad(ip + ".number", "IOC number " + std::to_string(ioc.number) + " used twice in the adapter");
            for (size_t k = 0; k < ioc.functions.size(); ++k) {
                Function &fn = ioc.functions[k];
                Path fp = ip + ".functions[" + std::to_string(k) + "]";
                // Ethernet functions are numbered on their own, while FC and FCoE share the SCSI
                // port numbers: an FC and an FCoE function both on port 2 clash. The number a type
                // does not use is not looked at.
                if (fn.type == FunctionType::Ethernet) {
                    // A function that leaves the number out still takes part with its default, so
                    // two Ethernet functions without "ethFunction" are reported as a duplicate.
                    if (!ethFunctions.insert(fn.ethFunction).second)
                        bad(fp + ".ethFunction", "Ethernet function " + std::to_string(fn.ethFunction) + " used twice");
                    // The numbers 0 to 63 pass and 64 is refused.
                    if (fn.ethFunction > 63)
                        bad(fp + ".ethFunction", "expected a function number up to 63");
                } else {
                    if (!scsiPorts.insert(fn.scsiPort).second)
                        bad(fp + ".scsiPort", "SCSI port " + std::to_string(fn.scsiPort) + " used twice");
                    // A zero WWN counts as not given, so leaving the key out and writing all zeros
                    // have the same result.
                    if (fn.pwwn.isZero())
                        bad(fp + ".pwwn", "an FC or FCoE function needs a port WWN");
                }
                // Stands outside the branches above because FCoE falls under both rules: FC needs
                // a WWN, Ethernet needs a MAC, and FCoE needs both.
                if (fn.type != FunctionType::Fc && fn.mac.isZero())
                    bad(fp + ".mac", "an FCoE or Ethernet function needs a MAC");
                // The fallbacks come after the checks and touch only zero values, so an address
                // given in the document stays. The node WWN is not required, and neither is the
                // MAC of an FC function; if they are missing, the factory values stay zero too.
                if (fn.factoryPwwn.isZero())
                    fn.factoryPwwn = fn.pwwn;
                if (fn.factoryNwwn.isZero())
                    fn.factoryNwwn = fn.nwwn;
                if (fn.factoryMac.isZero())
                    fn.factoryMac = fn.mac;
                // Falls back to mac, not to factoryMac, so a function with a differing factory
                // address still reports the configured one as current.
                if (fn.currentMac.isZero())
                    fn.currentMac = fn.mac;
            }
        }
    }
    checkFaults(h.faults, "faults");
}

Json::Value parseJson(const std::string &text, const std::string &source) {
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    // By default JsonCpp lets a later key replace an earlier one with the same name. Here a
    // repeated key is an error, since one of the two values would otherwise be lost without
    // notice.
    b["rejectDupKeys"] = true;
    Json::Value v;
    std::string errs;
    // newCharReader hands ownership to the caller. The smart pointer frees the reader on the error
    // path as well.
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    if (!r->parse(text.data(), text.data() + text.size(), &v, &errs)) {
        // JsonCpp ends its error text with a line break, which would leave a loose line at the end
        // of the message.
        while (!errs.empty() && (errs.back() == '\n' || errs.back() == ' '))
            errs.pop_back();
        // A syntax error has no field path, so it is thrown in its final form and does not pass
        // through DescriptionError.
        throw std::runtime_error(source + ": not valid JSON: " + errs);
    }
    return v;
}

// Turns a parsed value into T and is the point where the document's name joins an error: a
// DescriptionError from any depth leaves as a runtime_error that begins with the source, then the
// path. The result starts from T{}, which supplies the values for keys left out.
template <class T> T readDocument(const Json::Value &v, const std::string &source) {
    T out{};
    try {
        if (!v.isObject())
            bad("", "expected an object");
        readObject(out, v, "");
    } catch (const DescriptionError &e) {
        // An error at the root has an empty path. The colon is then left out too, so that the
        // message does not show two separators in a row.
        throw std::runtime_error(source + ": " + (e.path.empty() ? "" : e.path + ": ") + e.what());
    }
    return out;
}

} // namespace

// Works in three steps: syntax, then single fields, then rules across entities. The last step
// needs the whole host, since a duplicate can sit in another adapter. A failure in any step
// throws, so the caller gets either a complete host or none.
Host parseHost(const std::string &jsonText, const std::string &sourceName) {
    Json::Value v = parseJson(jsonText, sourceName);
    Host h = readDocument<Host>(v, sourceName);
    // completeHost runs after readDocument has returned, outside its handler, so its errors need
    // the same conversion here. These errors always carry a path, so no test for an empty one is
    // needed.
    try {
        completeHost(h);
    } catch (const DescriptionError &e) {
        throw std::runtime_error(sourceName + ": " + e.path + ": " + e.what());
    }
    h.source = sourceName;
    return h;
}

ControlDoc parseControl(const std::string &jsonText, const std::string &sourceName) {
    Json::Value v = parseJson(jsonText, sourceName);
    ControlDoc d = readDocument<ControlDoc>(v, sourceName);
    try {
        checkFaults(d.faults, "faults");
        // An empty text means that nothing is asked for, so both a missing key and "" pass.
        if (!d.kvid.empty() && d.kvid != "remove" && d.kvid != "add")
            bad("kvid", "expected \"remove\" or \"add\"");
        // hostJson is null until its key is read, and its reader stores only objects. Testing for
        // null rather than for emptiness makes {} count as given, so it clashes with "host" as
        // well. Leaving out both is allowed.
        if (!d.host.empty() && !d.hostJson.isNull())
            bad("hostJson", "give either \"host\" or \"hostJson\"");
    } catch (const DescriptionError &e) {
        throw std::runtime_error(sourceName + ": " + e.path + ": " + e.what());
    }
    return d;
}

} // namespace plat::emu
