// Between the signal thread and the service dispatcher.
#pragma once

#include <cstdint>

namespace plat {

// Hands a control to the registered handler of the named service (any
// service when name is null): queued for the dispatcher's thread when one
// runs, else called on the caller's thread. false when no handler is
// registered.
bool serviceDeliverControl(const char *name, uint32_t control);

} // namespace plat
