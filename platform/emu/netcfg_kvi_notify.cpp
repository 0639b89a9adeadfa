// The notify object of the network intermediate driver (placeholder).
#include "netcfg_internal.hpp"

namespace plat::emu::netcfg {
void kviNotify(const Notification &) {}

} // namespace plat::emu::netcfg
