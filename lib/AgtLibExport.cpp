// The frame of the exported JSON functions: loggers, strict key readers,
// identifier checks, failure logging and the statistics runner.
#include "AgtLibExport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AgtLibCommon.h"
#include "common/IdentifierText.h"
#include "common/JsonFlag.h"
#include "common/ListElementLog.h"

namespace agt {

namespace {

// Created when the library is loaded, as the log configuration expects.
const log4cxx::LoggerPtr adapterUnitLogger = log4cxx::Logger::getLogger("HbaAdaper");
const log4cxx::LoggerPtr iocUnitLogger = log4cxx::Logger::getLogger("HbaIoc");
const log4cxx::LoggerPtr portUnitLogger = log4cxx::Logger::getLogger("HbaPort");
const log4cxx::LoggerPtr targetUnitLogger = log4cxx::Logger::getLogger("HbaTarget");

// There is no default label, so a compiler can warn when a new level is added without a case.
// Error, and any value outside the enum, ends at the final return.
log4cxx::LevelPtr levelOf(Lvl level) {
    switch (level) {
    case Lvl::Trace:
        return log4cxx::Level::getTrace();
    case Lvl::Warn:
        return log4cxx::Level::getWarn();
    case Lvl::Error:
        break;
    }
    return log4cxx::Level::getError();
}

} // namespace

// The accessors hand out references to objects that live as long as the library, which ExportSite
// relies on: it stores a reference and not a copy.
const log4cxx::LoggerPtr &hbaAdapterLogger() { return adapterUnitLogger; }
const log4cxx::LoggerPtr &hbaIocLogger() { return iocUnitLogger; }
const log4cxx::LoggerPtr &hbaPortLogger() { return portUnitLogger; }
const log4cxx::LoggerPtr &hbaTargetLogger() { return targetUnitLogger; }

// With a size of 130 at most 129 characters survive, as vsnprintf keeps one byte for the
// terminator. Size 0 leaves no room even for that and gives an empty text. The argument list is
// used up here, so a caller must not read it again.
std::string boundedFormatV(size_t size, const char *fmt, va_list args) {
    if (size == 0)
        return std::string();
    std::vector<char> buffer(size, '\0');
    vsnprintf(buffer.data(), size, fmt, args);
    return std::string(buffer.data());
}

std::string boundedFormat(size_t size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = boundedFormatV(size, fmt, args);
    va_end(args);
    return text;
}

void logV(const ExportSite &site, Lvl level, const char *fmt, va_list args) {
    log4cxx::LevelPtr lv = levelOf(level);
    // Tested before formatting, so a disabled level costs no buffer. That is also why forcedLog
    // can be used below: the level has already been checked.
    if (!site.logger->isEnabledFor(lv) || listElementSilences(lv))
        return;
    site.logger->forcedLog(lv, boundedFormatV(site.bufferSize, fmt, args), site.where);
}

void log(const ExportSite &site, Lvl level, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    logV(site, level, fmt, args);
    va_end(args);
}

// ---- the request ----

void requireObject(const ExportSite &site, const Json::Value &request) {
    if (!isObjectOrNull(request))
        fail(site, ErrorBadJsonObject(), Lvl::Warn, "request is not a JSON object");
}

const Json::Value &member(const Json::Value &request, const char *key) {
    // JsonCpp asserts (throws) on member access of other kinds of value.
    if (!request.isObject())
        return Json::Value::nullSingleton();
    // On a const value this lookup adds nothing for a missing key but returns JsonCpp's shared
    // null, so the reference stays valid in that case too.
    return request[key];
}

std::string textOf(const Json::Value &value) {
    switch (value.type()) {
    case Json::nullValue:
        return std::string();
    case Json::stringValue:
        return value.asString();
    case Json::booleanValue:
        return value.asBool() ? "true" : "false";
    default:
        throw Json::RuntimeError("Type is not convertible to string");
    }
}

std::string readText(const Json::Value &request, const char *key) { return textOf(member(request, key)); }

bool flagOf(const Json::Value &value) { return jsonFlag(value); }

bool readFlag(const Json::Value &request, const char *key) { return flagOf(member(request, key)); }

int readInt(const Json::Value &request, const char *key) { return member(request, key).asInt(); }

unsigned readUInt(const Json::Value &request, const char *key) { return member(request, key).asUInt(); }

uint16_t readVfId(const Json::Value &request, const char *key) {
    // The cast keeps the low 16 bits and raises no error: 65537 becomes 1 and -1 becomes 65535.
    return static_cast<uint16_t>(readInt(request, key));
}

bool isObjectOrNull(const Json::Value &value) { return value.isObject() || value.isNull(); }
bool isArrayOrNull(const Json::Value &value) { return value.isArray() || value.isNull(); }

// ---- identifier texts ----

std::string formatTexts(size_t size, const char *fmt, std::initializer_list<const std::string *> texts) {
    // All three arguments are passed each time, whatever the format uses. printf ignores surplus
    // arguments, so a format may hold from none to three %s; a fourth text is dropped.
    const char *arg[3] = {"", "", ""};
    size_t i = 0;
    for (const std::string *text : texts) {
        if (i == 3)
            break;
        arg[i++] = text->c_str();
    }
    return boundedFormat(size, fmt, arg[0], arg[1], arg[2]);
}

bool allWwnsValid(std::initializer_list<const std::string *> wwns) {
    // A validator result of 0 means valid. The test stops at the first bad text, and an empty list
    // passes.
    return std::all_of(wwns.begin(), wwns.end(), [](const std::string *w) { return validateWWN(*w) == 0; });
}

IdKind checkIdentifier(const ExportSite &site, IdRule rule, const std::string &id, const IdFailLog &how) {
    if (rule == IdRule::WwnIf23 && id.size() != WWN_TEXT_LEN)
        return IdKind::Unchecked;
    bool mac = rule == IdRule::MacOnly || (rule == IdRule::Either && identifierKind(id) == IdentifierKind::Mac);
    if (mac) {
        // The finished text goes through "%s" because it contains the caller's identifier; used as
        // a format, a percent sign in it would be interpreted.
        if (validateMAC(id) != 0)
            fail(site, ErrorBadMac(), how.macLevel, "%s", formatTexts(site.bufferSize, how.macFormat, {&id}).c_str());
        return IdKind::Mac;
    }
    if (validateWWN(id) != 0)
        fail(site, ErrorBadWwn(), how.wwnLevel, "%s", formatTexts(site.bufferSize, how.wwnFormat, {&id}).c_str());
    return IdKind::Wwn;
}

void copyField(char *field, size_t size, const std::string &text) {
    if (size == 0)
        return;
    size_t n = std::min(text.size(), size - 1);
    // Cuts to leave room for the terminator: a 10-character text in an 8-byte field keeps 7. Bytes
    // after the terminator are left as they were.
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

void ListFailures::add(int status, const std::string &element) {
    // Only the first failure is stored; later ones just raise the count.
    if (count_++ == 0) {
        firstStatus_ = status;
        first_ = element;
    }
}

void ListFailures::log(const ExportSite &site) const {
    // The namespace has to be written out, since the member function of the same name hides the
    // free one.
    if (count_ != 0)
        agt::log(site, Lvl::Warn, "%s failed for %u of %zu entries, the first for %s with error: %d", call_, count_,
                 size_, first_.c_str(), firstStatus_);
}

Json::Value statusReply(int status) {
    Json::Value reply;
    reply["status"] = status;
    return reply;
}

// ---- the statistics runner ----

Json::Value runStats(const ExportSite &site, const StatsExport &row, const Json::Value &request) {
    requireObject(site, request);
    Json::Value reply;
    StatsArgs args;
    int ids = 0;
    // A null key ends the list early; a row using all four entries ends with the array. The
    // virtual fabric key is told apart by its text, and the others fill the identifiers in order.
    for (const char *key : row.keys) {
        if (key == nullptr)
            break;
        if (row.vfKey != nullptr && strcmp(key, row.vfKey) == 0)
            args.vf = readVfId(request, key);
        else if (ids < 3)
            args.id[ids++] = readText(request, key);
    }
    if (row.rule == IdRule::Either || row.rule == IdRule::MacOnly || ids == 0) {
        IdFailLog how;
        if (row.rule == IdRule::MacOnly && row.idFailFormat != nullptr)
            how.macFormat = row.idFailFormat;
        checkIdentifier(site, row.rule, args.id[0], how);
    } else {
        IdFailLog how;
        const char *fmt = row.idFailFormat != nullptr ? row.idFailFormat : how.wwnFormat;
        // The length of an initializer list is fixed where it is written, hence one call for each
        // number of identifiers. The format receives all of them, not just the one that failed.
        if (ids == 1)
            checkWwns(site, {&args.id[0]}, fmt);
        else if (ids == 2)
            checkWwns(site, {&args.id[0], &args.id[1]}, fmt);
        else
            checkWwns(site, {&args.id[0], &args.id[1], &args.id[2]}, fmt);
    }
    // Read this late, a virtual fabric id of the wrong type is reported only if the identifiers
    // were good.
    if (row.vfAfterCheck && row.vfKey != nullptr)
        args.vf = readVfId(request, row.vfKey);

    int st = row.call(args, reply);
    if (st != 0) {
        if (row.failFormat != nullptr)
            log(site, row.failLevel, row.failFormat, st);
        if (st == PORT_NOT_FOUND && row.policy != StatsPolicy::ThrowOwn)
            throw ErrorPort();
        // With PartialRowsStay and rows already in the reply, nothing is thrown and those rows are
        // answered. In the other cases raise throws and control does not come back.
        if (row.policy != StatsPolicy::PartialRowsStay || reply.isNull())
            row.raise();
    } else if (row.after != nullptr) {
        row.after(site, args, reply);
    }
    if (row.okTrace != nullptr)
        log(site, Lvl::Trace, "%s", row.okTrace);
    return row.reset ? statusReply() : reply;
}

} // namespace agt
