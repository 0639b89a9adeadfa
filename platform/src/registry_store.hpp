// The hive files behind the registry: one JSON document per hive under
// <root>/registry/, cached in memory while the file is unchanged, and
// rewritten atomically under an exclusive lock shared with other processes.
#pragma once

#include <cstdint>
#include <functional>

#include "registry_tree.hpp"

namespace plat::reg {

enum class Hive { LocalMachine = 0, CurrentUser = 1 };
constexpr int kHiveCount = 2;

// Runs fn on the hive's current content. Returns fn's result, or an error
// number when the hive cannot be read.
uint32_t readHive(Hive hive, const std::function<uint32_t(const Key &root)> &fn);

// Read-modify-write: runs fn on the newest content while holding the hive's
// locks; when fn succeeds and sets changed, the hive file is replaced before
// the locks are released. fn must leave the tree untouched when it fails.
uint32_t updateHive(Hive hive, const std::function<uint32_t(Key &root, bool &changed)> &fn);

// Forgets the cached hives and their paths (the state root changed).
void dropCache();

} // namespace plat::reg
