// The library's exported JSON functions for the converged adapters'
// Ethernet and FCoE side (units CnaEthPort, CnaAdapter, CnaFcoePort): one
// line each, bound by the agent by these plain names; the tests and the
// request fuzzer walk the same list.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "AgtLibExport.h"
#include "CnaExportList.h"

struct _agtVlan_s;

#define CNA_DECLARE_JSON_EXPORT(name) AGT_JSON_EXPORT(name);
CNA_JSON_EXPORTS(CNA_DECLARE_JSON_EXPORT)
#undef CNA_DECLARE_JSON_EXPORT

namespace agt {

// The unit loggers, created when the library is loaded.
const log4cxx::LoggerPtr &cnaEthPortLogger();  // "CnaEthPort"
const log4cxx::LoggerPtr &cnaAdapterLogger();  // "CnaAdapter"
const log4cxx::LoggerPtr &cnaFcoePortLogger(); // "CnaFcoePort"

// The buffer the exports format their log lines into.
constexpr size_t kCnaMessageSize = 130;

// What a CNA export reads of its request.
enum class RequestShape { Object, Array, Unread };

struct CnaExportEntry {
    const char *name;
    Json::Value (*call)(const Json::Value &request);
    RequestShape shape;
};

// Every export of CNA_JSON_EXPORTS, in list order.
const CnaExportEntry *cnaJsonExports(size_t *count);

// Reads a request member that must be text: absent or null reads as empty;
// any other kind of value is refused with WARN and ErrorBadJsonObject (55),
// never read as text.
std::string requireText(const ExportSite &site, const Json::Value &request, const char *key);
// The same for a value in hand.
std::string requireTextOf(const ExportSite &site, const Json::Value &value, const char *what);
// An array member: absent or null reads as empty; anything else but an
// array gives ErrorBadJsonObject.
const Json::Value &requireArray(const ExportSite &site, const Json::Value &request, const char *key);
// An integer member (absent or null: 0); anything but an integer number gives
// ErrorBadJsonObject.
int64_t requireInteger(const ExportSite &site, const Json::Value &request, const char *key);
// A member that must be an object (absent or null: an empty one).
const Json::Value &requireObjectMember(const ExportSite &site, const Json::Value &request, const char *key);

// The "vlanList" array of a port's or a team's reply: one {vlanName, vlanId}
// object per VLAN, in the order given.
Json::Value vlanListOf(const std::vector<_agtVlan_s> &vlans);

// The restore run for a given host program path (the export passes the
// running program's): the working folder is the path cut before
// "rorovede/bin"; the script "kvi_config.sh" there is run by /bin/sh.
Json::Value restoreVlanTeamFor(const std::string &programPath);

} // namespace agt
