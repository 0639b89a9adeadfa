// An emulated host for the port and target services: an FC adapter whose
// first port has logical ports, targets with LUNs and OS devices, and a
// mezzanine converged adapter (FCoE and Ethernet on one port). The cache is
// built on it; the command log shows what reached the drivers.
#pragma once

#include <json/value.h>

#include <functional>
#include <string>
#include <vector>

#include "LibHost.hpp"
#include "platform/emu.hpp"

namespace porttest {

extern const char *const kFcPort;     // FC adapter, port 0
extern const char *const kFcPort2;    // FC adapter, port 1
extern const char *const kVport;      // a virtual port on kFcPort
extern const char *const kTarget;     // disk target: LUN 0 (1 GiB), LUN 1 (above 2 TiB), LUN 2 (tape)
extern const char *const kTarget2;    // second target, one small disk
extern const char *const kInitiator;  // a remote initiator
extern const char *const kFcoePort;   // the converged adapter's FCoE function (WWN)
extern const char *const kFcoeMac;    // ... and its MAC
extern const char *const kEthMac;     // the Ethernet function beside it
extern const char *const kSerialFc;   // serial of the FC adapter

// Statuses of the driver commands the tests provoke.
constexpr uint32_t kStatusQosEnabled = 88;
constexpr uint32_t kStatusBusy = 13;

class PortHost : public libtest::LibHost {
protected:
    void SetUp() override;
    // Starts again on the test host's description changed by fn.
    void rebuild(const std::function<void(Json::Value &)> &fn);
    void change(const std::function<void(plat::emu::Host &)> &fn) { plat::emu::withHost(fn); }
    plat::emu::Function &fcPort(plat::emu::Host &h) { return h.adapters[0].iocs[0].functions[0]; }
    plat::emu::Function &fcoePort(plat::emu::Host &h) { return h.adapters[1].iocs[0].functions[0]; }
    plat::emu::RemotePort &target(plat::emu::Host &h) { return fcPort(h).rports[0]; }

    // Arms a status fault on the next `count` requests of a command.
    void failCommand(uint32_t code, uint32_t status, uint32_t count = 1);
    // Codes of the requests logged since the last clearCommands().
    std::vector<uint32_t> commands() const;
    size_t sent(uint32_t code) const;
    void clearCommands();
};

std::string hostJson();

} // namespace porttest
