// The device set of the device installer stand-in, kept in the registry
// stand-in (see platform/setupapi.h for the layout), and small registry
// helpers shared by the device installer and network configuration stand-ins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/registry.h"

namespace plat::emu::devset {

extern const char kEnumRoot[];     // SYSTEM\CurrentControlSet\Enum
extern const char kClassRoot[];    // SYSTEM\CurrentControlSet\Control\Class
extern const char kNetworkRoot[];  // SYSTEM\CurrentControlSet\Control\Network

// Registry helpers on HKLM paths. Reads give false when absent.
bool readText(const std::string &path, const char *name, std::string &out);
bool readDword(const std::string &path, const char *name, uint32_t &out);
bool readMulti(const std::string &path, const char *name, std::vector<std::string> &out);
uint32_t writeText(const std::string &path, const char *name, const std::string &value);
uint32_t writeDword(const std::string &path, const char *name, uint32_t value);
uint32_t writeMulti(const std::string &path, const char *name, const std::vector<std::string> &values);
uint32_t deleteValue(const std::string &path, const char *name);
bool keyExists(const std::string &path);
std::vector<std::string> subkeys(const std::string &path);

std::string guidText(const plat_guid &g);
bool sameText(const std::string &a, const std::string &b); // without regard to case

// Instance ids ("PCI\VEN_...\3&...") of the registered devices, sorted; of
// one class when classGuid is given; only present ones when presentOnly.
std::vector<std::string> devices(const plat_guid *classGuid, bool presentOnly);
std::string enumPath(const std::string &instanceId);
// Registry path of the device's driver key, "" when it has none.
std::string driverKeyPath(const std::string &instanceId);
// Creates the driver key when missing (next free NNNN of the class).
std::string createDriverKey(const std::string &instanceId);
// Registers a device; false when the id is taken or malformed.
bool createDevice(const std::string &instanceId, const plat_guid &classGuid, const std::string &description);
void removeDevice(const std::string &instanceId);

// The device number the configuration manager calls use (stable per process).
uint32_t devInstOf(const std::string &instanceId);
bool instanceOfDevInst(uint32_t devInst, std::string &instanceId);

// Net class device whose driver key's NetCfgInstanceId matches, "" if none.
std::string netDeviceByInstanceGuid(const std::string &guidText);

// Enable or disable a device as DIF_PROPERTYCHANGE does.
void setEnabled(const std::string &instanceId, bool enabled);

} // namespace plat::emu::devset
