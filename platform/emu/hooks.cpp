// Placeholder until the emulated host lands: default system values, no devices.
#include "emu_hooks.hpp"

namespace plat::emu {

void ensureStarted() {}

HostSystem hostSystem() { return HostSystem{}; }

void resetForNewRoot() {}

} // namespace plat::emu
