// The network intermediate driver's configuration as that driver keeps it in
// its service key: the action block the library writes before each change,
// and the KviList entries (one per port with VLANs or per team) that the
// driver's notify object maintains and its device requests answer from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::emu::kvi {

extern const char kParameters[]; // SYSTEM\CurrentControlSet\Services\KVIP\Parameters
extern const char kKviList[];    // ...\Parameters\Adapters\KviList

// The 136-byte action block "KviInfo".
struct ActionBlock {
    uint32_t mode = 0;
    uint32_t action = 0;
    std::string firstId;   // offset 8
    uint16_t vlanId = 0;   // offset 24 (VLAN actions)
    std::string vlanName;  // offset 26
    std::string secondId;  // offset 24 (port actions)
    std::string teamName;  // offset 40
};
bool readActionBlock(ActionBlock &out);

// One VmpInfo record (88 bytes).
struct VlanRecord {
    uint16_t vlanId = 0;
    std::string name;
    std::string instance; // the virtual miniport's instance id
};

std::string entryPath(const std::string &id);
bool entryExists(const std::string &id);
uint32_t entryMode(const std::string &id); // 0 when absent
std::vector<VlanRecord> vlans(const std::string &id);
void setVlans(const std::string &id, const std::vector<VlanRecord> &records);
std::vector<std::string> ports(const std::string &teamId);

// GUID text at a byte offset of a buffer (16-byte form), and back.
std::string guidAt(const uint8_t *p);
bool putGuid(uint8_t *p, const std::string &text);
// UTF-16 little-endian text of at most maxUnits units at p.
std::string utf16At(const uint8_t *p, size_t maxUnits);

} // namespace plat::emu::kvi
