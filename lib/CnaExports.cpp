// The converged adapters' export list, their unit loggers, the typed
// request readers and the reply pieces their exports share.
#include "CnaExports.h"

#include "AgtLibEthPort.h"
#include "common/RorOvedeError.h"

namespace agt {

namespace {

// Created when the library is loaded, as the log configuration expects.
const log4cxx::LoggerPtr ethPortUnitLogger = log4cxx::Logger::getLogger("CnaEthPort");
const log4cxx::LoggerPtr adapterUnitLogger = log4cxx::Logger::getLogger("CnaAdapter");
const log4cxx::LoggerPtr fcoePortUnitLogger = log4cxx::Logger::getLogger("CnaFcoePort");

#define CNA_OBJECT_ENTRY(name) {#name, &name, RequestShape::Object},
#define CNA_ARRAY_ENTRY(name) {#name, &name, RequestShape::Array},
#define CNA_UNREAD_ENTRY(name) {#name, &name, RequestShape::Unread},
// One flat table built from three lists, objects first, then arrays, then unread ones. #name gives
// the text and &name the address of the same export, so the two cannot drift apart; an export
// added to one of the lists joins the table with that list's shape.
const CnaExportEntry kExports[] = {CNA_OBJECT_JSON_EXPORTS(CNA_OBJECT_ENTRY) CNA_ARRAY_JSON_EXPORTS(CNA_ARRAY_ENTRY)
                                       CNA_UNREAD_JSON_EXPORTS(CNA_UNREAD_ENTRY)};
#undef CNA_OBJECT_ENTRY
#undef CNA_ARRAY_ENTRY
#undef CNA_UNREAD_ENTRY

// Does not return, so the readers below go straight on to use the value after their type check.
[[noreturn]] void refuse(const ExportSite &site, const char *what) {
    fail(site, ErrorBadJsonObject(), Lvl::Warn, "%s is not of the expected JSON type", what);
}

} // namespace

const log4cxx::LoggerPtr &cnaEthPortLogger() { return ethPortUnitLogger; }
const log4cxx::LoggerPtr &cnaAdapterLogger() { return adapterUnitLogger; }
const log4cxx::LoggerPtr &cnaFcoePortLogger() { return fcoePortUnitLogger; }

// count must point to a real variable. The table is static, so the caller must not free it.
const CnaExportEntry *cnaJsonExports(size_t *count) {
    *count = sizeof kExports / sizeof kExports[0];
    return kExports;
}

std::string requireTextOf(const ExportSite &site, const Json::Value &value, const char *what) {
    if (value.isNull())
        return std::string();
    // The type is tested first because asString would turn a number or a boolean into text, 12
    // into "12" for example.
    if (!value.isString())
        refuse(site, what);
    return value.asString();
}

std::string requireText(const ExportSite &site, const Json::Value &request, const char *key) {
    return requireTextOf(site, member(request, key), key);
}

const Json::Value &requireArray(const ExportSite &site, const Json::Value &request, const char *key) {
    const Json::Value &v = member(request, key);
    if (!isArrayOrNull(v))
        refuse(site, key);
    // This is a reference and not a copy, so the request must outlive its use.
    return v;
}

int64_t requireInteger(const ExportSite &site, const Json::Value &request, const char *key) {
    const Json::Value &v = member(request, key);
    if (v.isNull())
        return 0;
    // JsonCpp judges by value here: 5.0 passes as an integer, while 5.5 and the text "5" are
    // refused.
    if (!v.isInt64() && !v.isUInt64())
        refuse(site, key);
    return v.isInt64() ? v.asInt64() : static_cast<int64_t>(v.asUInt64());
}

const Json::Value &requireObjectMember(const ExportSite &site, const Json::Value &request, const char *key) {
    const Json::Value &v = member(request, key);
    if (!isObjectOrNull(v))
        refuse(site, key);
    return v;
}

Json::Value vlanListOf(const std::vector<_agtVlan_s> &vlans) {
    // Typed as an array from the start, so that no VLANs gives [] and not null.
    Json::Value list(Json::arrayValue);
    for (const _agtVlan_s &v : vlans) {
        Json::Value item;
        item["vlanName"] = v.vlanName;
        item["vlanId"] = v.vlanId;
        list.append(item);
    }
    return list;
}

} // namespace agt
