#include "HiveFuzzEntry.hpp"

#include <cstdlib>
#include <string>

#include "registry_tree.hpp"

namespace {

using plat::reg::Key;

bool sameTree(const Key &a, const Key &b) {
    if (a.name != b.name || a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size())
        return false;
    for (auto i = a.values.begin(), j = b.values.begin(); i != a.values.end(); ++i, ++j)
        if (i->first != j->first || i->second.name != j->second.name || i->second.type != j->second.type ||
            i->second.data != j->second.data)
            return false;
    for (auto i = a.subkeys.begin(), j = b.subkeys.begin(); i != a.subkeys.end(); ++i, ++j)
        if (i->first != j->first || !sameTree(*i->second, *j->second))
            return false;
    return true;
}

} // namespace

bool fuzzHive(const uint8_t *data, size_t size) {
    Key first;
    std::string reason;
    if (!plat::reg::parseHive(std::string(reinterpret_cast<const char *>(data), size), first, reason))
        return false;
    const std::string written = plat::reg::serializeHive(first, "HKLM");
    Key second;
    if (!plat::reg::parseHive(written, second, reason) || !sameTree(first, second) ||
        plat::reg::serializeHive(second, "HKLM") != written)
        abort();
    return true;
}
