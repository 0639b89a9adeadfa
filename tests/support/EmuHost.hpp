// Small hands on the emulated host for the tests: its functions by port, and
// the faults a test arms.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/emu.hpp"

namespace kvxtest {

// Runs fn on the function of the host with this port WWN or MAC text; a test
// failure when there is none.
void withFunction(const std::string &port, const std::function<void(plat::emu::Function &)> &fn);

// A "fail-command" fault: command `code` answers `status`, or with
// `transport` its I/O request itself fails.
plat::emu::Fault failCommand(uint32_t code, uint32_t status = 1, bool transport = false);

// Arms a fault of `kind` on command `code` (0: the kind's own), taken
// `count` times (0: for good), on `device` (empty: any).
void armFault(const std::string &kind, uint32_t code, uint64_t value = 0, uint32_t status = 1, uint32_t count = 1,
              const std::string &device = "");

} // namespace kvxtest
