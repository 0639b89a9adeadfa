// Driver interface check (0x0C7E0101), answered by every driver with the
// interface version its description gives; the version sits where the
// instance went in (payload offset 4).
#include "command.hpp"

namespace plat::emu {
namespace {

uint32_t interfaceCheck(Request &rq) {
    uint16_t version = driverOf(rq.host, rq.driver).interfaceVersion;
    rq.payload.setU16(4, version);
    char text[16];
    std::snprintf(text, sizeof text, "version=0x%04X", version);
    rq.summary = text;
    return 0;
}

const CommandRegistrar registrar{
    {0x0C7E0101, 8, 8, 8, kAnyInstance, interfaceCheck, "interface-check", nullptr},
};

} // namespace
} // namespace plat::emu
