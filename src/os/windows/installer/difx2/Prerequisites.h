// The prerequisites of the FC and FCoE driver packages: a storage-port driver
// newer than the minimum, and the hotfix named for the running operating
// system unless that hotfix is optional.
#pragma once

#include <string>

#include "InstallLog.h"

namespace kvxinst {

// The hotfix text for the running operating system: 6.1 and later, 6.0 SP1
// and later, older.
std::string hotfixForRunningOs(const std::string &w2k8r2, const std::string &w2k8, const std::string &w2k3);

// True when the prerequisites of this driver are met (drivers other than
// "kvxd" and "kvxdfcoe" have none).
bool checkPrerequisites(const std::string &driverName, const std::string &hotfixText, InstallLog &log);

// True when a hotfix with exactly this id is installed (an empty id counts
// as installed).
bool queryHotfix(const std::string &kbId);

// True when the storage-port driver is newer than the minimum version.
bool storportVersionOk();

} // namespace kvxinst
