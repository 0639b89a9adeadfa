// Handlers of the intermediate driver's requests that answer from its
// VLAN and team configuration (cmd_kvi_config.cpp); null for other codes.
#pragma once

#include "command.hpp"

namespace plat::emu {
Handler kviConfigHandler(uint32_t code);
}
