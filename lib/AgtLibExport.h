// The frame every exported JSON function of the library follows, written
// once: read the request keys, check the identifier texts, make one call into
// the middle layer, answer, or log and throw an RorOvedeError subclass.
//
// An export written by hand reads like this:
//
//     AGT_JSON_EXPORT(getPortAuthentication) {
//         agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
//         agt::requireObject(site, request);
//         std::string wwn = agt::readText(request, "wwn");
//         agt::checkIdentifier(site, agt::IdRule::WwnOnly, wwn);
//         portAuthentication_t auth{};
//         int st = hba_getPortAuthentication(wwn.c_str(), &auth);
//         if (st != 0)
//             agt::fail(site, ErrorPortAuthGet(), agt::Lvl::Warn, "hba_getPortAuthentication returned error: %d", st);
//         ...
//     }
//
// and the statistics exports, whose frames differ only in data, are rows of
// an agt::StatsExport table, each export one line:
//
//     const agt::StatsExport kResetQos = {"resetStatisticsForQos", true, {"pPortWwn"}, nullptr, false,
//         agt::IdRule::WwnOnly, "Wrong format- pPortWwn: %s ",
//         [](const agt::StatsArgs &a, Json::Value &) { return hba_resetStatisticsForQos(a.c(0)); }, nullptr,
//         "hba_resetStatisticsForQos Succeeded.", "hba_resetStatisticsForQos returned error: %d", agt::Lvl::Warn,
//         agt::StatsPolicy::ThrowOwn, &agt::raiser<ErrorResetQosStats>};
//     AGT_STATS_EXPORT(resetStatisticsForQos, agt::hbaPortLogger(), 128, kResetQos)
//
// The host, adapter, IOC, port and target exports are listed once more in
// HbaExportList.h, which the tests (names bound from the shared library,
// non-object requests) and the request fuzzer walk; other units can keep a
// list of their own the same way.
//
// Request keys are read with the strict readers below, not with JsonCpp's own
// conversions: JsonCpp 1.9.5 turns a number into text and refuses text as a
// flag, where the console interface wants the opposite (a number given for a
// WWN is an error; a flag given as text is true when the text is not empty).
//
// Log lines go through the export's unit logger and carry the export's own
// source location (file, signature, line), as if the export had logged them
// itself; each is formatted into the export's message buffer size and cut to
// fit, so a long identifier never makes a long line.
#pragma once

#include <json/value.h>
#include <log4cxx/logger.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "AgtLibLog.h"
#include "common/RorOvedeError.h"

// Declares or defines an exported JSON function: C linkage (the agent binds it
// by its plain name), default visibility, request in by constant reference,
// reply out by value.
#define AGT_JSON_EXPORT(name) extern "C" AGT_EXPORT Json::Value name(const Json::Value &request)

namespace agt {

// The log levels the exports write at.
enum class Lvl { Trace, Warn, Error };

// Where an export logs: its unit's logger, its own source location and the
// size of its message buffer (every formatted line is cut to size - 1).
struct ExportSite {
    const log4cxx::LoggerPtr &logger;
    log4cxx::spi::LocationInfo where;
    size_t bufferSize;
};

// Taken inside the export, so that the location is the export's.
#define AGT_EXPORT_SITE(logger, bufferSize) (::agt::ExportSite{(logger), LOG4CXX_LOCATION, (bufferSize)})

// The unit loggers of the exports, created when the library is loaded.
const log4cxx::LoggerPtr &hbaAdapterLogger(); // "HbaAdaper" (sic: the name the log configuration uses)
const log4cxx::LoggerPtr &hbaIocLogger();     // "HbaIoc"
const log4cxx::LoggerPtr &hbaPortLogger();    // "HbaPort"
const log4cxx::LoggerPtr &hbaTargetLogger();  // "HbaTarget"

// snprintf into a buffer of `size` bytes: the text as the export's buffer
// would hold it (at most size - 1 characters).
std::string boundedFormat(size_t size, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
std::string boundedFormatV(size_t size, const char *fmt, va_list args);

// Logs one formatted line at the level when the logger is enabled for it.
void log(const ExportSite &site, Lvl level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void logV(const ExportSite &site, Lvl level, const char *fmt, va_list args);

// Logs the formatted line, then throws the error as given (its message may
// have been extended or replaced already). The reply under construction is
// dropped by the throw.
template <class E>
[[noreturn]] void fail(const ExportSite &site, E error, Lvl level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

template <class E>
void fail(const ExportSite &site, E error, Lvl level, const char *fmt, ...) {
    static_assert(std::is_base_of<RorOvedeError, E>::value, "exports throw the RorOvedeError family only");
    va_list args;
    va_start(args, fmt);
    logV(site, level, fmt, args);
    va_end(args);
    throw error;
}

// ---- the request ----

// A request must be a JSON object; null reads as an empty object (every key
// absent). Anything else: WARN and ErrorBadJsonObject (55).
void requireObject(const ExportSite &site, const Json::Value &request);

// Strict key readers. A key that is absent or null reads as the empty text,
// false or 0.
//
// readText: a string as it stands; a boolean as "true" or "false"; a number,
// array or object throws Json::RuntimeError("Type is not convertible to
// string"), which leaves the export as a standard exception.
std::string readText(const Json::Value &request, const char *key);
// The same conversion for a value in hand (array elements).
std::string textOf(const Json::Value &value);
// readFlag: a boolean as it stands; a number is true when not zero; a string,
// array or object when not empty ("false" reads as true).
bool readFlag(const Json::Value &request, const char *key);
bool flagOf(const Json::Value &value);
// readInt, readUInt: JsonCpp's integer conversions with their range checks
// (a string, array or object throws Json::LogicError).
int readInt(const Json::Value &request, const char *key);
unsigned readUInt(const Json::Value &request, const char *key);
// A virtual fabric id: the integer conversion cut to its low 16 bits.
uint16_t readVfId(const Json::Value &request, const char *key);
// The member as it stands (null when absent).
const Json::Value &member(const Json::Value &request, const char *key);
// Shape tests where null counts as empty.
bool isObjectOrNull(const Json::Value &value);
bool isArrayOrNull(const Json::Value &value);

// ---- identifier texts ----

// The four identifier rules of the exports.
enum class IdRule {
    Either,  // 17 characters: a MAC; any other length: a WWN
    WwnOnly, // always checked as a WWN, whatever the length
    MacOnly, // always checked as a MAC (the statistics runner: its one key)
    WwnIf23, // only a 23-character text is checked (as a WWN); others pass unchecked
};

// What a checked identifier turned out to be.
enum class IdKind { Wwn, Mac, Unchecked };

// How a failed check is logged. Each format takes the identifier text as its
// one %s (or none: "wwn is not in proper format").
struct IdFailLog {
    const char *wwnFormat = "wwn %s is not in proper format ";
    const char *macFormat = "mac %s is not in proper format ";
    Lvl wwnLevel = Lvl::Warn;
    Lvl macLevel = Lvl::Warn;
};

// Checks one identifier by the rule; on failure logs and throws ErrorBadWwn
// (52) or ErrorBadMac (56).
IdKind checkIdentifier(const ExportSite &site, IdRule rule, const std::string &id, const IdFailLog &how = IdFailLog());

// Several WWN texts checked in order; the first that fails ends the checks,
// logs one line (the format gets every text, in order, for its %s) and
// throws the given error (ErrorBadWwn unless the export's Part says
// otherwise).
template <class E = ErrorBadWwn>
void checkWwns(const ExportSite &site, std::initializer_list<const std::string *> wwns, const char *failFormat,
               Lvl level = Lvl::Warn);

// Formats `fmt` with up to three texts as its %s arguments (unused ones are "").
std::string formatTexts(size_t size, const char *fmt, std::initializer_list<const std::string *> texts);
bool allWwnsValid(std::initializer_list<const std::string *> wwns);

template <class E>
void checkWwns(const ExportSite &site, std::initializer_list<const std::string *> wwns, const char *failFormat,
               Lvl level) {
    if (allWwnsValid(wwns))
        return;
    fail(site, E(), level, "%s", formatTexts(site.bufferSize, failFormat, wwns).c_str());
}

// Bounded, terminated copy of a request text into a record field of `size`
// bytes (the text is cut to size - 1 characters).
void copyField(char *field, size_t size, const std::string &text);
template <size_t N>
void copyField(char (&field)[N], const std::string &text) {
    copyField(field, N, text);
}

// {"status": 0}, the reply of every setter and reset.
Json::Value statusReply(int status = 0);

// The failed elements of one list request, logged once with their count and
// the first case: a line per element let one request of a long list write
// megabytes of log.
class ListFailures {
public:
    // The lower call the elements go to, and the list's length.
    ListFailures(const char *call, size_t size) : call_(call), size_(size) {}
    // An element whose call gave a non-zero status.
    void add(int status, const std::string &element);
    unsigned count() const { return count_; }
    // "<call> failed for <n> of <size> entries, the first for <element> with
    // error: <status>" at WARN, when any failed.
    void log(const ExportSite &site) const;

private:
    const char *call_;
    size_t size_;
    unsigned count_ = 0;
    int firstStatus_ = 0;
    std::string first_;
};

// ---- the statistics runner ----

// The identifiers and the virtual fabric id of one statistics request, as the
// lower call receives them. Texts are checked before any call; the lower call
// gets them as C strings (or as std::string where its signature says so).
struct StatsArgs {
    std::string id[3];
    uint16_t vf = 0;
    const char *c(int i) const { return id[i].c_str(); }
};

// What the runner does with a non-zero lower status.
enum class StatsPolicy {
    ThrowOwn,         // the export's own error, whatever the status
    PortNotFoundFirst,// -4 (no such port): ErrorPort (1101); any other: the export's own error
    PartialRowsStay,  // -4: ErrorPort; rows appended before the failing step are answered;
                      // nothing appended: the export's own error
};

// One statistics export (reader or reset) as data.
struct StatsExport {
    const char *name;           // the export's name, for the tests and the fuzz target
    bool reset;                 // true: answers {"status": 0}; false: answers the rows (null for none)
    // Request keys in reading order (nullptr ends the list): up to three
    // identifier keys and, unless read after the checks, the virtual fabric key.
    const char *keys[4];
    const char *vfKey;          // virtual fabric key, or nullptr
    bool vfAfterCheck;          // the virtual fabric key is read only after the checks passed (not in keys)
    IdRule rule;                // Either for one "indexStr"-style key, else WwnOnly
    const char *idFailFormat;   // one line naming every identifier text (MacOnly: the MAC's line);
                                // nullptr: the rule's own texts
    int (*call)(const StatsArgs &args, Json::Value &reply);
    // Code beyond the one lower call (a second read appended to the rows);
    // runs after a successful call, may be nullptr.
    void (*after)(const ExportSite &site, const StatsArgs &args, Json::Value &reply);
    const char *okTrace;        // TRACE after success; nullptr: none
    const char *failFormat;     // logged with the status (%d) after a failure; nullptr: nothing logged
    Lvl failLevel;
    StatsPolicy policy;
    void (*raise)();            // throws the export's own error (agt::raiser); never returns
};

// The `raise` of a row: `&agt::raiser<ErrorFetchQosStats>`.
template <class E>
[[noreturn]] void raiser() {
    throw E();
}

// Runs one statistics export through the frame. `site` carries the export's
// logger, location and buffer size.
Json::Value runStats(const ExportSite &site, const StatsExport &row, const Json::Value &request);

} // namespace agt

// Defines a statistics export as one line over its row.
#define AGT_STATS_EXPORT(name, logger, bufferSize, row)                                                         \
    AGT_JSON_EXPORT(name) { return ::agt::runStats(AGT_EXPORT_SITE(logger, bufferSize), row, request); }
