// The console's discovery, configuration, event and diagnostics methods plug
// into the manager here, as one table of rows registered with
// JsonRpcManager::registerMethods. The table is not part of the agent yet;
// until it is, only the system methods answer.
#include "JsonRpcManager.hpp"

namespace DiscoveryMethods {

void registerMethods(JsonRpcManager &) {}

} // namespace DiscoveryMethods
