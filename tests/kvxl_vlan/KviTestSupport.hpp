// Shared pieces of the VLAN and team tests: the default host's two CNA
// Ethernet ports, a snapshot of everything the intermediate driver's
// configuration touches (to prove a roll-back leaves it as it was), and
// small readers of the stand-ins.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.hpp"
#include "kvxl_kvi_inetcfg.h"
#include "kvxl_vlan.h"
#include "platform/emu.hpp"

namespace kvitest {

extern const char kPortA[];
extern const char kPortB[];
kvi_guid_s guid(const char *text);
std::string text(const kvi_guid_s &g);
std::string utf8(const uint16_t *u, size_t units);

// Every registry value below the keys the configuration touches (KviList,
// the device set, the network components), flattened to "path|name" ->
// printable value; "KviInfo" and the lock holder included.
std::map<std::string, std::string> configSnapshot();
// A readable difference of two snapshots, "" when equal.
std::string snapshotDiff(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b);

// KviList values of one entry.
bool entryExists(const std::string &id);
uint32_t entryDword(const std::string &id, const char *name, uint32_t dflt = 0xFFFFFFFFu);
std::string entryText(const std::string &id, const char *name);
// Is the intermediate protocol bound to the port (committed state)?
bool protocolBound(const std::string &port);
// Display name of a network adapter component by instance id.
std::string displayName(const std::string &instance);
// Writes an advanced property of a port (its driver key).
void setPortProperty(const std::string &port, const char *name, const char *value);

void armNetcfgFault(const char *call, uint32_t status, const std::string &component = "", uint32_t count = 1);

class KviTest : public ::testing::Test {
protected:
    kvxtest::TempRoot root;
    void SetUp() override;
    void TearDown() override;
};

} // namespace kvitest
