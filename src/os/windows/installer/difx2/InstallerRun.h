// The installer program's main flow: platform checks, parameters, log, the
// selected operation over the selected driver kinds, the component status
// summary, the final line and the exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "InstallLog.h"

namespace kvxinst {

// The exit code for a status, with the final result line written when
// print is 1.
uint32_t mapInstallResult(bool oem, HRESULT status, InstallLog &log, int print);

// The whole program: arguments after the program name; returns the 32-bit
// exit code.
uint32_t installerMain(const std::vector<std::string> &args, const std::string &commandLine);

} // namespace kvxinst
