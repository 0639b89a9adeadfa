// One FC port with logical ports, remote ports (targets with LUNs) and OS
// devices on the emulated host, the library scanned on it, and the command
// log to see what went to the driver.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KvxlHost.hpp"
#include "platform/emu.hpp"

namespace rporttest {

// WWN texts of the test host.
extern const char *const kPort;      // the FC port (base logical port)
extern const char *const kVport;     // an NPIV port on it
extern const char *const kP2pLport;  // a logical port in a point-to-point topology
extern const char *const kTarget1;   // a target with LUNs 0 and 1 (1 is larger than 2 TiB)
extern const char *const kTarget2;   // a second target
extern const char *const kInitiator; // a remote initiator, logged out

// The 64-bit WWN value of a text (the wire bytes in memory order).
uint64_t wwn(const std::string &text);

struct LogLine {
    uint32_t code = 0;
    uint32_t inLen = 0;
    uint32_t requestSize = 0;
    std::string result;
};

class RportHost : public kvxltest::KvxlHost {
protected:
    void SetUp() override;
    // Replaces the model (host locked) and scans again.
    void change(const std::function<void(plat::emu::Host &)> &fn);
    plat::emu::Function &port(plat::emu::Host &h) { return h.adapters[0].iocs[0].functions[0]; }
    plat::emu::RemotePort &rport(plat::emu::Host &h, const char *pwwn);

    std::vector<LogLine> log() const;
    void clearLog();
    size_t sent(uint32_t code) const;

    kvxl_s *h_ = nullptr;
};

} // namespace rporttest
