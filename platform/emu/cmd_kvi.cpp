// The intermediate driver's fixed-size requests on "\\.\kvid" (the event
// requests are in cmd_aen.cpp). Each buffer is input and output at once, of
// the size its code fixes; the status word is at offset 0.
//
// The host model keeps no VLAN interfaces or teams yet, so the VLAN and team
// queries answer "not found"; the requests no operation of the library sends
// answer success and leave the buffer as it came.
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

const CommandRegistrar requests{
    row(0x80800400, 80, kStatusVlanNotFound, "kvi-vlan-stats"),
    row(0x80800404, 112, kStatusTeamNotFound, "kvi-team-query"),
    row(0x80800408, 28, kStatusTeamNotFound, "kvi-team-get-mac"),
    row(0x8080040C, 36, kStatusTeamNotFound, "kvi-team-set-primary"),
    row(0x80800410, 24, 0, "kvi-0410"),
    row(0x80800414, 24, kStatusTeamNotFound, "kvi-team-set-xmit-policy"),
    row(0x80800418, 24, 0, "kvi-0418"),
    row(0x8080041C, 16408, 0, "kvi-041c"),
    row(0x80800420, 8, 0, "kvi-0420"),
    row(0x80800424, 8, 0, "kvi-0424"),
    row(0x8080042C, 80, kStatusTeamNotFound, "kvi-team-stats"),
    row(0x80800430, 16424, 0, "kvi-0430"),
};

} // namespace
} // namespace plat::emu
