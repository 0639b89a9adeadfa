// Unrecoverable platform errors (a corrupt registry hive, a host description
// that cannot be used): one clear line on standard error naming the file,
// then the process ends with exit code 1. Nothing is written back, so the
// broken file stays as it was for the operator to inspect.
#pragma once

#include <string>

namespace plat {

[[noreturn]] void fatal(const std::string &message);

} // namespace plat
