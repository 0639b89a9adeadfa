// The in-memory form of a registry hive and its JSON document.
//
// Keys and values are kept in maps ordered by their case-folded names, which
// gives case-insensitive lookup, case-preserving names (stored separately)
// and the stable, case-insensitively sorted enumeration order in one place.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat::reg {

// Lookup form of a key or value name. Only ASCII letters fold; other UTF-8
// bytes compare as they are.
std::string foldName(std::string_view name);

// True when text is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF). Names must be, so the hive stays valid JSON.
bool isUtf8(std::string_view text);

struct Value {
    std::string name; // as first written
    uint32_t type = 0;
    std::string data; // exactly the bytes given
};

struct Key {
    std::string name; // as created; empty for the hive's root
    std::map<std::string, Value> values;
    std::map<std::string, std::unique_ptr<Key>> subkeys;

    Key *child(std::string_view name);
    const Key *child(std::string_view name) const;
    Value *value(std::string_view name);
    const Value *value(std::string_view name) const;
};

// The key at path below root (case-insensitive), or null.
Key *findKey(Key &root, const std::vector<std::string> &path);
const Key *findKey(const Key &root, const std::vector<std::string> &path);

// A deep copy, and whether two trees hold the same keys and values (names
// as stored, types, bytes).
std::unique_ptr<Key> cloneTree(const Key &key);
bool sameTree(const Key &a, const Key &b);

// The hive as a JSON text. Strings and numbers are written readably where
// that reproduces the stored bytes exactly; anything else is written as hex.
std::string serializeHive(const Key &root, const char *hiveName);

// Parses a hive document. false with a short reason when the text is not
// JSON or not shaped like a hive.
bool parseHive(const std::string &text, Key &root, std::string &reason);

} // namespace plat::reg
