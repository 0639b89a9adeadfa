// The notify object of the network intermediate driver, as Apply runs it for
// each committed change of its protocol ("crvnkvip") or virtual miniport
// ("crvnkvim"). It reads the action block that the library wrote before the
// change and keeps the driver's KviList entries as the driver would: a port
// entry appears when the protocol is bound for a first VLAN and goes with
// the port's last VLAN; a team entry appears with its first member and goes
// when its own interface (VLAN 0) is removed, taking the protocol off every
// member. It also names the VLAN interfaces and member ports and raises the
// driver's VLAN and team events.
#include <algorithm>
#include <cstring>

#include "devset.hpp"
#include "emu_internal.hpp"
#include "kvi_config.hpp"
#include "netcfg_internal.hpp"
#include "platform/netcfg.h"
#include "platform/registry.h"
#include "platform/setupapi.h"

namespace plat::emu::kvi {

const char kParameters[] = "SYSTEM\\CurrentControlSet\\Services\\KVIP\\Parameters";
// Holds one subkey per entry, named by the port's instance id or by the team's id.
const char kKviList[] = "SYSTEM\\CurrentControlSet\\Services\\KVIP\\Parameters\\Adapters\\KviList";

namespace {
// Smallest block accepted. The furthest field read is the team name, 32 units from offset 40,
// which ends at 104 and so stays inside.
constexpr size_t kBlockSize = 136;
// One VLAN record: the id in bytes 0 to 1, a name of 33 units in 2 to 67, the interface GUID in 68
// to 83, and four bytes that setVlans leaves zero.
constexpr size_t kRecordSize = 88;
} // namespace

std::string guidAt(const uint8_t *p) {
    plat_guid g;
    std::memcpy(&g, p, sizeof g);
    return devset::guidText(g);
}

// Leaves the target bytes as they were when the text is not a GUID.
bool putGuid(uint8_t *p, const std::string &text) {
    plat_guid g{};
    if (plat_guid_from_text(text.c_str(), &g) != 0)
        return false;
    std::memcpy(p, &g, sizeof g);
    return true;
}

// Reads little-endian units up to a zero or maxUnits and writes each as one to three UTF-8 bytes.
// For example, 0x00E9 becomes C3 A9 and 0x20AC becomes E2 82 AC.
std::string utf16At(const uint8_t *p, size_t maxUnits) {
    std::string out;
    for (size_t i = 0; i < maxUnits; ++i) {
        const uint16_t u = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        if (u == 0)
            break;
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

namespace {

// Keeps one unit for the terminator, so with maxUnits 33 at most 32 characters are stored.
// maxUnits has to be at least 1.
void putUtf16(uint8_t *p, size_t maxUnits, const std::string &s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size() && n + 1 < maxUnits; ++i, ++n) {
        p[2 * n] = static_cast<uint8_t>(s[i]);
        p[2 * n + 1] = 0;
    }
    p[2 * n] = p[2 * n + 1] = 0;
}

// Asks for type and size first, then for the data. An empty value counts as success, and a value
// of another type as failure.
bool readBinary(const std::string &path, const char *name, std::vector<uint8_t> &out) {
    plat_hkey k = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_READ, &k) != 0)
        return false;
    uint32_t size = 0, type = 0;
    bool ok = plat_reg_query_value(k, name, &type, nullptr, &size) == 0 && type == PLAT_REG_BINARY;
    if (ok) {
        out.assign(size, 0);
        ok = size == 0 || plat_reg_query_value(k, name, &type, out.data(), &size) == 0;
    }
    plat_reg_close_key(k);
    return ok;
}

void writeBinary(const std::string &path, const char *name, const std::vector<uint8_t> &data) {
    plat_hkey k = nullptr;
    if (plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_ALL_ACCESS, &k, nullptr) != 0)
        return;
    plat_reg_set_value(k, name, PLAT_REG_BINARY, data.data(), static_cast<uint32_t>(data.size()));
    plat_reg_close_key(k);
}

} // namespace

// Returns false if the block is missing or too short, and kviNotify then ignores the change.
bool readActionBlock(ActionBlock &out) {
    std::vector<uint8_t> b;
    if (!readBinary(kParameters, "KviInfo", b) || b.size() < kBlockSize)
        return false;
    auto u32 = [&](size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24; };
    out.mode = u32(0);
    out.action = u32(4);
    out.firstId = guidAt(&b[8]);
    // Offset 24 is decoded in two ways, as VLAN id and name and as a second GUID followed by a
    // team name. The action tells which reading is meaningful, so handlers must use just the
    // fields that belong to theirs.
    out.vlanId = static_cast<uint16_t>(b[24] | (b[25] << 8));
    out.vlanName = utf16At(&b[26], 32);
    out.secondId = guidAt(&b[24]);
    out.teamName = utf16At(&b[40], 32);
    return true;
}

std::string entryPath(const std::string &id) { return std::string(kKviList) + "\\" + id; }

bool entryExists(const std::string &id) { return devset::keyExists(entryPath(id)); }

// 1 marks a port entry, as createPortEntry writes it. Team entries take their mode from the action
// block.
uint32_t entryMode(const std::string &id) {
    uint32_t m = 0;
    devset::readDword(entryPath(id), "Mode", m);
    return m;
}

std::vector<VlanRecord> vlans(const std::string &id) {
    std::vector<VlanRecord> out;
    std::vector<uint8_t> b;
    if (!readBinary(entryPath(id), "VmpInfo", b))
        return out;
    // An incomplete record at the end is ignored: 200 bytes give two records, since a third would
    // need 264.
    for (size_t o = 0; o + kRecordSize <= b.size(); o += kRecordSize) {
        VlanRecord r;
        r.vlanId = static_cast<uint16_t>(b[o] | (b[o + 1] << 8));
        r.name = utf16At(&b[o + 2], 33);
        r.instance = guidAt(&b[o + 68]);
        out.push_back(r);
    }
    return out;
}

// Replaces the whole list and keeps VmpInfo and VmpCnt in step: two records give 176 bytes and a
// count of 2. Writing also creates the entry's key if it is gone, so an entry has to be deleted
// after its last setVlans.
void setVlans(const std::string &id, const std::vector<VlanRecord> &records) {
    std::vector<uint8_t> b(records.size() * kRecordSize, 0);
    for (size_t i = 0; i < records.size(); ++i) {
        uint8_t *p = &b[i * kRecordSize];
        p[0] = static_cast<uint8_t>(records[i].vlanId);
        p[1] = static_cast<uint8_t>(records[i].vlanId >> 8);
        putUtf16(p + 2, 33, records[i].name);
        putGuid(p + 68, records[i].instance);
    }
    writeBinary(entryPath(id), "VmpInfo", b);
    devset::writeDword(entryPath(id), "VmpCnt", static_cast<uint32_t>(records.size()));
}

// The order counts, because teamMac takes the first member.
std::vector<std::string> ports(const std::string &teamId) {
    std::vector<std::string> v;
    devset::readMulti(entryPath(teamId), "PortList", v);
    return v;
}

} // namespace plat::emu::kvi

namespace plat::emu::netcfg {

namespace {

using kvi::ActionBlock;
using kvi::VlanRecord;

// Actions of the block (the library's codes).
enum : uint32_t {
    // One block serves the several changes of one Apply. With this action the protocol's bind
    // creates the port entry and the miniport's install adds the VLAN record.
    kPortBindAndVlanAdd = 3,
    kVlanAdd = 4,
    kVlanRemove = 5,
    kTeamCreate = 6,
    kTeamDelete = 7,
    kAddPortToTeam = 8,
    kRemPortFromTeam = 9,
    kVlanAddOnTeam = 10,
    kVlanRemFromTeam = 11,
};

// Events of the driver (categories 12 VLAN and 11 team).
enum : uint32_t { kCatTeam = 11, kCatVlan = 12 };
// These codes overlap with the team codes below: 1 is a VLAN added in both. An event code
// therefore has to be passed with its own category.
enum : uint32_t { kVlanAddEv = 1, kVlanRemoveEv = 2 };
enum : uint32_t {
    kTeamVlanAddEv = 1,
    kTeamVlanRemoveEv = 2,
    kTeamCreateEv = 3,
    kTeamDeleteEv = 4,
    kTeamPortAddEv = 5,
    kTeamPortRemoveEv = 6,
};

const char kProtocol[] = "crvnkvip";
const char kMiniport[] = "crvnkvim";

// Lays out the event data as the MAC in bytes 0 to 5, the VLAN id low byte first in 6 and 7, and
// the member's MAC from byte 8. VLAN 300 is stored as 2C 01.
void raise(uint32_t category, uint32_t event, const uint8_t mac[6], uint16_t vlan, const uint8_t *member = nullptr) {
    Event ev;
    ev.category = category;
    ev.event = event;
    std::memcpy(ev.data.data(), mac, 6);
    ev.data[6] = static_cast<uint8_t>(vlan);
    ev.data[7] = static_cast<uint8_t>(vlan >> 8);
    if (member)
        std::memcpy(ev.data.data() + 8, member, 6);
    try {
        injectEvent("", ev);
    } catch (const std::exception &) {
        // The driver is gone: nobody would see the event.
    }
}

// A team's MAC is its first member's.
void teamMac(const std::string &teamId, uint8_t mac[6]) {
    // Cleared first because macOfAdapter writes nothing if it finds no adapter; a team without
    // members gets zeros as well.
    std::memset(mac, 0, 6);
    const auto members = kvi::ports(teamId);
    if (!members.empty())
        macOfAdapter(members.front(), mac);
}

std::string teamName(const std::string &teamId) {
    std::string n;
    devset::readText(kvi::entryPath(teamId), "TeamName", n);
    return n;
}

void setAdapterName(const std::string &instance, const std::string &name) {
    Component c;
    if (findByInstance(instance, c))
        setDisplayName(c, name);
}

std::string adapterName(const std::string &instance) {
    Component c;
    return findByInstance(instance, c) ? displayName(c) : std::string();
}

// Member ports carry "TEAM#<team>-" before their own name while in a team.
void markMember(const std::string &port, const std::string &team, bool member) {
    const std::string prefix = "TEAM#" + team + "-";
    std::string name = adapterName(port);
    // Testing for the prefix makes repeated calls harmless. In team T1 the port LAN becomes
    // TEAM#T1-LAN, a second marking changes nothing, and leaving restores LAN. The team name has
    // to be the one used when joining.
    const bool has = name.compare(0, prefix.size(), prefix) == 0;
    if (member && !has)
        setAdapterName(port, prefix + name);
    if (!member && has)
        setAdapterName(port, name.substr(prefix.size()));
}

// Edits the committed store directly, so no further notification follows and onUnbind is not
// entered from here.
void unbindProtocol(const std::string &port) {
    Component p;
    if (findById(kProtocol, p))
        setBound(p.instance, port, false);
}

// The team's entry goes, with its interfaces and the protocol on its members.
void tearDownTeam(const std::string &teamId) {
    // Name and MAC are read before anything is deleted, since both come from the team's entry.
    const std::string name = teamName(teamId);
    uint8_t mac[6];
    teamMac(teamId, mac);
    // Removes the interfaces directly in the store, so onRemove does not run for them and no VLAN
    // event is raised.
    for (const auto &r : kvi::vlans(teamId))
        removeComponent(r.instance);
    for (const auto &port : kvi::ports(teamId)) {
        unbindProtocol(port);
        markMember(port, name, false);
    }
    plat_reg_delete_tree(PLAT_HKEY_LOCAL_MACHINE, kvi::entryPath(teamId).c_str());
    raise(kCatTeam, kTeamDeleteEv, mac, 0);
}

// An existing entry is kept with its VLANs. Both onBind and onInstall call this, so either may
// come first.
void createPortEntry(const std::string &port) {
    if (kvi::entryExists(port))
        return;
    devset::writeDword(kvi::entryPath(port), "Mode", 1);
    kvi::setVlans(port, {});
}

// Handles the protocol being bound to a port. Actions without a case need no change to the entries
// at this point.
void onBind(const ActionBlock &b, const std::string &port) {
    switch (b.action) {
    case kPortBindAndVlanAdd:
        createPortEntry(port);
        break;
    case kTeamCreate: {
        const std::string path = kvi::entryPath(b.firstId);
        devset::writeDword(path, "Mode", b.mode);
        devset::writeText(path, "TeamName", b.teamName);
        // The port bound under this action starts the list as the single member; more ports join
        // through kAddPortToTeam.
        devset::writeMulti(path, "PortList", {port});
        if (b.mode == 2 || b.mode == 3)
            devset::writeText(path, "Primary", port);
        if (b.mode == 4) {
            devset::writeDword(path, "Xmit Policy", 1);
            devset::writeDword(path, "LacpRate", 1);
        }
        kvi::setVlans(b.firstId, {});
        markMember(port, b.teamName, true);
        uint8_t mac[6];
        // Works because PortList was written above; teamMac reads the first member from there.
        teamMac(b.firstId, mac);
        raise(kCatTeam, kTeamCreateEv, mac, 0);
        break;
    }
    case kAddPortToTeam: {
        if (!kvi::entryExists(b.firstId))
            break;
        auto members = kvi::ports(b.firstId);
        // A port that is already listed is not added again, so the member list stays free of
        // duplicates.
        if (std::none_of(members.begin(), members.end(), [&](const std::string &m) { return devset::sameText(m, port); }))
            members.push_back(port);
        devset::writeMulti(kvi::entryPath(b.firstId), "PortList", members);
        markMember(port, teamName(b.firstId), true);
        uint8_t mac[6], member[6] = {};
        teamMac(b.firstId, mac);
        macOfAdapter(port, member);
        raise(kCatTeam, kTeamPortAddEv, mac, 0, member);
        break;
    }
    default:
        break;
    }
}

// Handles the protocol being unbound from a port. The binding itself is already gone from the
// store, so just entries, names and events are left to update.
void onUnbind(const ActionBlock &b, const std::string &port) {
    switch (b.action) {
    case kPortBindAndVlanAdd:
    case kVlanAdd:
    case kVlanRemove:
        // A port entry without VLANs goes with the protocol.
        if (kvi::entryExists(port) && kvi::entryMode(port) == 1 && kvi::vlans(port).empty())
            plat_reg_delete_tree(PLAT_HKEY_LOCAL_MACHINE, kvi::entryPath(port).c_str());
        break;
    case kTeamDelete:
        // The first unbind tears down the whole team. For the team's other ports the entry no
        // longer exists, so they only reach the name cleanup below, which uses the team name from
        // the block.
        if (kvi::entryExists(b.firstId))
            tearDownTeam(b.firstId);
        markMember(port, b.teamName, false);
        break;
    case kRemPortFromTeam: {
        if (!kvi::entryExists(b.firstId))
            break;
        uint8_t mac[6], member[6] = {};
        // Read before the member list changes, as the leaving port may be the first. With members
        // {A, B} and A leaving, the event still carries A's MAC.
        teamMac(b.firstId, mac);
        auto members = kvi::ports(b.firstId);
        members.erase(std::remove_if(members.begin(), members.end(),
                                     [&](const std::string &m) { return devset::sameText(m, port); }),
                      members.end());
        devset::writeMulti(kvi::entryPath(b.firstId), "PortList", members);
        markMember(port, teamName(b.firstId), false);
        macOfAdapter(port, member);
        raise(kCatTeam, kTeamPortRemoveEv, mac, 0, member);
        break;
    }
    default:
        break;
    }
}

// In team T1, VLAN 0 is named TEAM#T1 and VLAN 20 called Lab is named TEAM#T1-VLAN#20::Lab. On a
// port named LAN the same VLAN becomes LAN-VLAN#20::Lab.
void nameInterface(const std::string &instance, const std::string &parent, bool team, uint16_t vlan,
                   const std::string &vlanName) {
    std::string name;
    if (team)
        name = vlan == 0 ? "TEAM#" + teamName(parent)
                         : "TEAM#" + teamName(parent) + "-VLAN#" + std::to_string(vlan) + "::" + vlanName;
    else
        name = adapterName(parent) + "-VLAN#" + std::to_string(vlan) + "::" + vlanName;
    setAdapterName(instance, name);
    Component c;
    // The new interface can be found because Apply commits an install before it notifies.
    if (findByInstance(instance, c)) {
        devset::writeText(paramKeyPath(c), "VlanName", vlanName);
        devset::writeText(std::string(devset::kNetworkRoot) + "\\" + PLAT_GUID_DEVCLASS_NET_TEXT + "\\" + instance +
                              "\\Connection",
                          "Name", name);
    }
}

// Records a new miniport as a VLAN of the port or team in firstId, then names it and raises the
// event.
void onInstall(const ActionBlock &b, const std::string &instance) {
    const bool team = b.action == kVlanAddOnTeam;
    if (b.action != kPortBindAndVlanAdd && b.action != kVlanAdd && !team)
        return;
    // A port entry is created on demand, but a team entry has to exist already, since its members
    // and name come from kTeamCreate.
    if (!team)
        createPortEntry(b.firstId);
    else if (!kvi::entryExists(b.firstId))
        return;
    auto records = kvi::vlans(b.firstId);
    records.push_back(VlanRecord{b.vlanId, b.vlanName, instance});
    kvi::setVlans(b.firstId, records);
    nameInterface(instance, b.firstId, team, b.vlanId, b.vlanName);
    uint8_t mac[6] = {};
    if (team) {
        teamMac(b.firstId, mac);
        // VLAN 0 is the team's own interface and not an added VLAN, so it raises no event.
        if (b.vlanId != 0)
            raise(kCatTeam, kTeamVlanAddEv, mac, b.vlanId);
    } else {
        macOfAdapter(b.firstId, mac);
        raise(kCatVlan, kVlanAddEv, mac, b.vlanId);
    }
}

// The interface has already left the store, so its record is found by instance id, and the VLAN id
// comes from that record rather than from the block.
void onRemove(const ActionBlock &b, const std::string &instance) {
    const bool team = b.action == kVlanRemFromTeam;
    if (b.action != kVlanRemove && !team)
        return;
    auto records = kvi::vlans(b.firstId);
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const VlanRecord &r) { return devset::sameText(r.instance, instance); });
    if (it == records.end())
        return;
    // Copied before the erase, which invalidates the iterator.
    const uint16_t vlan = it->vlanId;
    records.erase(it);
    uint8_t mac[6] = {};
    if (team) {
        if (vlan == 0) {
            // Saved first because tearDownTeam reads the list back; the interface just removed
            // must no longer be in it.
            kvi::setVlans(b.firstId, records);
            tearDownTeam(b.firstId);
            return;
        }
        kvi::setVlans(b.firstId, records);
        teamMac(b.firstId, mac);
        raise(kCatTeam, kTeamVlanRemoveEv, mac, vlan);
        return;
    }
    kvi::setVlans(b.firstId, records);
    macOfAdapter(b.firstId, mac);
    raise(kCatVlan, kVlanRemoveEv, mac, vlan);
    // Comes after setVlans, which would otherwise create the entry again.
    if (records.empty()) {
        // The port's last VLAN: the driver lets go of the port.
        plat_reg_delete_tree(PLAT_HKEY_LOCAL_MACHINE, kvi::entryPath(b.firstId).c_str());
        unbindProtocol(b.firstId);
    }
}

} // namespace

// Reads the action block anew for each change, so the block has to be in place before Apply and
// stay there until it ends. Bindings matter for the protocol and installs or removals for the
// miniport; other combinations are ignored.
void kviNotify(const Notification &n) {
    const bool protocol = devset::sameText(n.upper.componentId, kProtocol);
    const bool miniport = devset::sameText(n.upper.componentId, kMiniport);
    if (!protocol && !miniport)
        return;
    ActionBlock b;
    if (!kvi::readActionBlock(b))
        return;
    switch (n.change) {
    case Change::Bind:
        if (protocol)
            onBind(b, n.lower.instance);
        break;
    case Change::Unbind:
        if (protocol)
            onUnbind(b, n.lower.instance);
        break;
    case Change::Install:
        if (miniport)
            onInstall(b, n.upper.instance);
        break;
    case Change::Remove:
        if (miniport)
            onRemove(b, n.upper.instance);
        break;
    }
}

} // namespace plat::emu::netcfg
