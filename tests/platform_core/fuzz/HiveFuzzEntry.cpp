/*
 * Parses a hive, writes it and parses the result again, so that a reader and writer that disagree
 * show up as a crash.
 */
#include "HiveFuzzEntry.hpp"

#include <cstdlib>
#include <string>

#include "registry_tree.hpp"

bool fuzzHive(const uint8_t *data, size_t size) {
    plat::reg::Key first;
    std::string reason;
    if (!plat::reg::parseHive(std::string(reinterpret_cast<const char *>(data), size), first, reason))
        return false;
    const std::string written = plat::reg::serializeHive(first, "HKLM");
    plat::reg::Key second;
    // The second tree is compared only once it has parsed.
    if (!plat::reg::parseHive(written, second, reason) || !plat::reg::sameTree(first, second) ||
        plat::reg::serializeHive(second, "HKLM") != written)
        abort();
    return true;
}
