// Answers of the intermediate driver's VLAN and team requests from its
// configuration (the KviList entries its notify object keeps): VLAN and team
// counters, the team query, its MAC, primary port and transmit policy, and
// the Ethernet loopback through a VLAN of a port (request 0x80800428).
//
// Counters are predictable: transmitted 1000 + VLAN id, received 2000 + VLAN
// id, no errors, duration 3600 s, link connected.
#include <cstring>

#include "cmd_kvi_config.hpp"
#include "devset.hpp"
#include "kvi_config.hpp"

namespace plat::emu {

namespace {

bool isTeam(const std::string &id) {
    const uint32_t m = kvi::entryMode(id);
    return m >= 2 && m <= 4;
}

// MAC of a port's Ethernet function by its instance id (host locked).
void portMac(const Host &host, const std::string &instance, Payload &p, size_t off) {
    for (const auto &a : host.adapters)
        for (const auto &i : a.iocs)
            for (const auto &f : i.functions)
                if (f.type == FunctionType::Ethernet && devset::sameText(f.guid, instance)) {
                    p.setMac(off, f.mac);
                    return;
                }
}

std::string guidField(const Payload &p, size_t off) {
    uint8_t b[16];
    p.bytes(off, b, sizeof b);
    return kvi::guidAt(b);
}

void putGuidField(Payload &p, size_t off, const std::string &text) {
    uint8_t b[16] = {};
    kvi::putGuid(b, text);
    p.setBytes(off, b, sizeof b);
}

void putCounters(Payload &p, size_t off, uint16_t vlan) {
    p.setU64(off, 1000u + vlan);
    p.setU64(off + 8, 2000u + vlan);
    p.setU64(off + 16, 0);
    p.setU64(off + 24, 0);
    p.setU64(off + 32, 3600);
    p.setU64(off + 40, 0);
}

uint32_t vlanStats(Request &rq) {
    Payload &p = rq.payload;
    const std::string parent = guidField(p, 60);
    const uint16_t vlan = p.u16(56);
    rq.summary = "parent=" + parent + " vlan=" + std::to_string(vlan);
    for (const auto &r : kvi::vlans(parent))
        if (r.vlanId == vlan) {
            putCounters(p, 8, vlan);
            return 0;
        }
    return kStatusVlanNotFound;
}

// Reads the team id a request gives at `off` into the log summary; true when
// it names a team.
bool namedTeam(Request &rq, size_t off, std::string &team) {
    team = guidField(rq.payload, off);
    rq.summary = "team=" + team;
    return isTeam(team);
}

uint32_t teamStats(Request &rq) {
    std::string team;
    if (!namedTeam(rq, 60, team))
        return kStatusTeamNotFound;
    putCounters(rq.payload, 8, 0);
    return 0;
}

// The active port is the primary (failover, failback) or the first member;
// the second id is the member the team's interface was built on.
uint32_t teamQuery(Request &rq) {
    Payload &p = rq.payload;
    std::string team;
    if (!namedTeam(rq, 4, team))
        return kStatusTeamNotFound;
    const auto members = kvi::ports(team);
    std::string active;
    devset::readText(kvi::entryPath(team), "Primary", active);
    if (active.empty() && !members.empty())
        active = members.front();
    putGuidField(p, 20, active);
    putGuidField(p, 36, members.empty() ? std::string() : members.front());
    putCounters(p, 56, 0);
    if (!members.empty())
        portMac(rq.host, members.front(), p, 104);
    return 0;
}

uint32_t teamMac(Request &rq) {
    std::string team;
    if (!namedTeam(rq, 4, team))
        return kStatusTeamNotFound;
    const auto members = kvi::ports(team);
    if (!members.empty())
        portMac(rq.host, members.front(), rq.payload, 20);
    return 0;
}

uint32_t teamPrimary(Request &rq) {
    const std::string port = guidField(rq.payload, 20);
    std::string team;
    const bool known = namedTeam(rq, 4, team);
    rq.summary += " primary=" + port;
    if (!known)
        return kStatusTeamNotFound;
    for (const auto &m : kvi::ports(team))
        if (devset::sameText(m, port))
            return 0;
    return kStatusNotTeamMember;
}

uint32_t teamXmit(Request &rq) {
    std::string team;
    const bool known = namedTeam(rq, 4, team);
    rq.summary += " policy=" + std::to_string(rq.payload.u32(20));
    return known ? 0 : kStatusTeamNotFound;
}

// Loopback through a VLAN of the port: the port id is UTF-16 text at 44.
uint32_t ethLoopback(Request &rq) {
    Payload &p = rq.payload;
    uint8_t text[78];
    p.bytes(44, text, sizeof text);
    const std::string port = kvi::utf16At(text, 39);
    const uint32_t vlan = p.u32(124), count = p.u32(12);
    rq.summary = "port=" + port + " vlan=" + std::to_string(vlan) + " type=" + std::to_string(p.u32(8));
    bool found = false;
    for (const auto &r : kvi::vlans(port))
        found = found || r.vlanId == vlan;
    if (!found)
        return kStatusVlanNotFound;
    // The loopback reply from byte 20: good frames at 28, the bad frame's
    // offset and number at 32 and 36, the port's verdict (0 passed) at 40.
    p.fill(20, 24, 0);
    p.setU32(28, count);
    return 0;
}

} // namespace

Handler kviConfigHandler(uint32_t code) {
    Handler h;
    switch (code) {
    case 0x80800400: h = vlanStats; break;
    case 0x80800404: h = teamQuery; break;
    case 0x80800408: h = teamMac; break;
    case 0x8080040C: h = teamPrimary; break;
    case 0x80800414: h = teamXmit; break;
    case 0x80800428: h = ethLoopback; break;
    case 0x8080042C: h = teamStats; break;
    default: return nullptr;
    }
    return [h](Request &rq) {
        const uint32_t status = h(rq);
        rq.payload.setU32(0, status);
        rq.summary += " status=" + std::to_string(status);
        return status;
    };
}

} // namespace plat::emu
