// Placeholder until the emulated host lands: default system values, no devices.
#include "emu_hooks.hpp"

namespace plat::emu {

void ensureStarted() {}

HostSystem hostSystem() { return HostSystem{}; }

} // namespace plat::emu
