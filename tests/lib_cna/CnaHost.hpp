// The emulator's default host for the converged adapters' exports: its two
// converged ports (FCoE and Ethernet on each, the intermediate driver
// installed), with helpers to change the live host, arm driver failures and
// call exports.
#pragma once

#include <json/value.h>

#include <functional>
#include <string>

#include "ExportCall.hpp"
#include "ExportHost.hpp"
#include "platform/emu.hpp"

namespace cnatest {

// Identifiers of the default host, as the library writes them.
extern const std::string EMAC0, EMAC1;    // Ethernet functions of ports 0 and 1
extern const std::string FMAC0, FMAC1;    // FCoE functions of ports 0 and 1
extern const std::string FCOE0, FCOE1;    // FCoE port WWNs
extern const std::string FC0;             // a port of the FC adapter
extern const std::string NO_MAC;          // well formed, no such function
extern const std::string NO_WWN;          // well formed, no such port
extern const std::string BAD_MAC;         // 17 characters, not a MAC
extern const std::string BAD_WWN;         // 23 characters, not a WWN

class CnaHost : public libtest::DefaultHostExports {
protected:
    // The Ethernet or FCoE function of converged port `port` in the live host.
    plat::emu::Function &ethFunction(plat::emu::Host &h, int port);
    plat::emu::Function &fcoeFunction(plat::emu::Host &h, int port);
    void change(const std::function<void(plat::emu::Host &)> &fn) { plat::emu::withHost(fn); }
};

// Arms the emulator to answer the next `count` requests of `code` with `status`.
void failNext(uint32_t code, uint32_t status, uint32_t count = 1);

// Calls an export with the request text; a family error or the JSON
// library's error is a test failure shown with its message.
Json::Value ok(Json::Value (*fn)(const Json::Value &), const std::string &request);
Json::Value okValue(Json::Value (*fn)(const Json::Value &), const Json::Value &request);
// Calls an export that must fail with `code`; answers its message.
std::string failsWith(int code, Json::Value (*fn)(const Json::Value &), const std::string &request);

// The "value" of the row named `name` in a statistics array ("" when absent).
std::string rowValue(const Json::Value &rows, const std::string &name);
// The position of that row (-1 when absent).
int rowIndex(const Json::Value &rows, const std::string &name);

} // namespace cnatest
