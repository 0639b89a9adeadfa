// Shared pieces of the VLAN and team tests: the default host's two CNA
// Ethernet ports, a snapshot of everything the intermediate driver's
// configuration touches (to prove a roll-back leaves it as it was), and
// small readers of the stand-ins.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.hpp"
#include "kvxl_kvi_inetcfg.h"
#include "kvxl_handle.h"
#include "kvxl_team.h"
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
// The next request `code` to the intermediate driver answers `status`.
void armDriverStatus(uint32_t code, uint32_t status);

// One operation of a table of cases.
struct NamedOp {
    const char *what;
    std::function<kvx_status()> call;
};
// With the VLAN record count ("VmpCnt") of `id` past the bound (4097, then
// 0xFFFFFFFF), each operation must fail with 1, *hr 0x8007000D, and change
// nothing.
void expectCountsPastTheBoundRefused(const kvi_guid_s &id, const std::vector<NamedOp> &ops, uint32_t &hr);

class KviTest : public ::testing::Test {
protected:
    kvxtest::TempRoot root;
    void SetUp() override;
    void TearDown() override;
};

} // namespace kvitest

namespace kvitest {

extern const char kPortC[];
// A host with one CNA of three Ethernet ports (A, B, C; one per IOC).
void loadThreePortHost();
// A port handle as discovery would give it for one of those ports.
struct kvxl_s handleFor(const char *port, uint32_t adapter, uint32_t ioc, uint16_t pvid = 0);
// Enables or disables a network interface by instance id (device installer).
void setInterfaceEnabled(const std::string &instance, bool enabled);
bool interfaceEnabled(const std::string &instance);
// The debugger output written so far.
std::string debugLog();
void setTraceLevel(uint32_t level);

} // namespace kvitest
