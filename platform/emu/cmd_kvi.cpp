// The intermediate driver's fixed-size requests on "\\.\kvid" (the event
// requests are in cmd_aen.cpp). Each buffer is input and output at once, of
// the size its code fixes; the status word is at offset 0.
//
// The VLAN and team requests answer from the driver's configuration
// (cmd_kvi_config.cpp); the requests no operation of the library sends
// answer success and leave the buffer as it came.
#include "cmd_kvi_config.hpp"
#include "command.hpp"

namespace plat::emu {
namespace {

std::string hexCode(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

Handler answer(uint32_t status) {
    return [status](Request &rq) {
        rq.payload.setU32(0, status);
        rq.summary = "code=" + hexCode(rq.code) + " status=" + std::to_string(status);
        return status;
    };
}

RawDef row(uint32_t code, uint32_t size, uint32_t status, const char *name) {
    return RawDef{DriverKind::Im, code, size, size, answer(status), name};
}

RawDef configRow(uint32_t code, uint32_t size, const char *name) {
    return RawDef{DriverKind::Im, code, size, size, kviConfigHandler(code), name};
}

const CommandRegistrar requests{
    configRow(0x80800400, 80, "kvi-vlan-stats"),
    configRow(0x80800404, 112, "kvi-team-query"),
    configRow(0x80800408, 28, "kvi-team-get-mac"),
    configRow(0x8080040C, 36, "kvi-team-set-primary"),
    row(0x80800410, 24, 0, "kvi-0410"),
    configRow(0x80800414, 24, "kvi-team-set-xmit-policy"),
    row(0x80800418, 24, 0, "kvi-0418"),
    row(0x8080041C, 16408, 0, "kvi-041c"),
    row(0x80800420, 8, 0, "kvi-0420"),
    row(0x80800424, 8, 0, "kvi-0424"),
    configRow(0x80800428, 128, "kvi-eth-loopback"),
    configRow(0x8080042C, 80, "kvi-team-stats"),
    row(0x80800430, 16424, 0, "kvi-0430"),
};

} // namespace
} // namespace plat::emu
