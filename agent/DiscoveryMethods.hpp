// The management console's 118 JSON-RPC methods ("discovery.",
// "configuration.", "event." and "diagnostics."). Most are rows of one table
// (DiscoveryMethodTable.cpp): a parameter count, the request keys made from
// the parameters and the library export that answers. The methods below do
// more than one export call, or are answered by the agent itself.
#pragma once

#include <json/value.h>

class JsonRpcManager;

namespace DiscoveryMethods {

// Enters all 118 methods into the manager's map, in the console's order.
void registerMethods(JsonRpcManager &manager);

// Built from the library's adapter summaries (hba_getGlobalInfo).
void getGlobalInfo(const Json::Value &params, Json::Value &result);
void getAllHbasByHost(const Json::Value &params, Json::Value &result);
void getAllPortsByHba(const Json::Value &params, Json::Value &result);

// Aliases: the export chosen by the alias object's "type"; a list applied
// element by element with one error for all that failed.
void setAlias(const Json::Value &params, Json::Value &result);
void setAliases(const Json::Value &params, Json::Value &result);

// The statistics of a list of ports, reset one by one.
void resetStatisticsForPorts(const Json::Value &params, Json::Value &result);

// One diagnostic test per target of the list (echo, FC ping, FC trace route).
void doEchoTest(const Json::Value &params, Json::Value &result);
void doFCPingTest(const Json::Value &params, Json::Value &result);
void doFCTraceRoute(const Json::Value &params, Json::Value &result);

// Answered by the agent: syslog hosts of the logging configuration, and a
// user's password changed after a check of the old one.
void getSyslogHostNames(const Json::Value &params, Json::Value &result);
void setSyslogHostNames(const Json::Value &params, Json::Value &result);
void changeAgentPassword(const Json::Value &params, Json::Value &result);

} // namespace DiscoveryMethods
