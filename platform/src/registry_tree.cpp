/*
 * Converts a hive's key tree to and from its JSON text, and supplies the lookup, copy and
 * comparison of trees. Writing runs from serializeHive through keyToJson to valueToJson, which
 * picks a readable form only when the same bytes come back from it and hex otherwise; parseHive,
 * keyFromJson and valueData undo those steps. A key's values and subkeys are indexed by the folded
 * name, while the name field keeps its spelling, so insertion and lookup must both go through
 * foldName. No state is kept between calls and no lock is taken, so the caller guards the tree.
 */
#include "registry_tree.hpp"

#include <json/json.h>
#include <memory>
#include <sstream>

#include "platform/registry.h"
#include "platform/text.hpp"

namespace plat::reg {
namespace {

constexpr int kFormat = 1;

// Deep enough for the deepest key a caller can create (512 levels, two JSON
// levels each); a document nested deeper is rejected rather than recursed into.
constexpr int kNestingLimit = 1100;

// The readable form of a string value: the bytes are one well-formed UTF-8
// text without NULs followed by exactly one terminating NUL.
bool readableString(const std::string &data, std::string &text) {
    // Empty data has no terminator and goes to hex, while a lone NUL is the readable empty text.
    if (data.empty() || data.back() != '\0')
        return false;
    std::string_view body(data.data(), data.size() - 1);
    if (body.find('\0') != std::string_view::npos || !isUtf8(body))
        return false;
    text.assign(body);
    return true;
}

// A multi-string is a run of NUL-terminated texts closed by one more NUL.
// Any layout that would not come back byte for byte falls back to hex.
bool readableMulti(const std::string &data, std::vector<std::string> &items) {
    if (data.empty() || data.back() != '\0')
        return false;
    // Only the closing NUL is cut off here; each item's own terminator stays in the body. A lone
    // NUL thus gives an empty body and an empty list, and valueData turns that list back into one
    // NUL.
    std::string_view body(data.data(), data.size() - 1);
    if (!body.empty() && body.back() != '\0')
        return false;
    size_t start = 0;
    while (start < body.size()) {
        // The body is empty or ends in NUL, so find always succeeds and end + 1 cannot wrap. Empty
        // items are kept: "a", NUL, NUL, "b", NUL, NUL gives "a", "" and "b", which rebuilds the
        // same six bytes.
        size_t end = body.find('\0', start);
        std::string_view item = body.substr(start, end - start);
        if (!isUtf8(item))
            return false;
        items.emplace_back(item);
        start = end + 1;
    }
    return true;
}

std::string toHex(const std::string &data) {
    std::string out;
    out.reserve(data.size() * 2);
    // Taken as unsigned so that bytes from 0x80 up are not sign-extended.
    for (unsigned char c : data)
        appendHex(out, c);
    return out;
}

// Accepts the empty string as empty data. On failure out may hold the bytes decoded so far, so
// callers must discard it.
bool fromHex(const std::string &hex, std::string &out) {
    if (hex.size() % 2)
        return false;
    out.clear();
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return true;
}

// Starts from the last byte, the most significant: 10 27 00 00 gives 0x2710, or 10000. More than
// eight bytes would push the top ones out, so valueToJson checks the size first.
uint64_t littleEndian(const std::string &data) {
    uint64_t v = 0;
    for (size_t i = data.size(); i-- > 0;)
        v = v << 8 | static_cast<unsigned char>(data[i]);
    return v;
}

// Inverse of littleEndian: 10000 with size 4 gives 10 27 00 00.
std::string littleEndianBytes(uint64_t v, size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i, v >>= 8)
        out[i] = static_cast<char>(v & 0xff);
    return out;
}

// The type is stored beside the data whichever form is used, so data that doesn't fit its type,
// such as a three-byte PLAT_REG_DWORD, survives as hex with its type intact.
Json::Value valueToJson(const Value &v) {
    Json::Value out(Json::objectValue);
    out["name"] = v.name;
    out["type"] = v.type;
    std::string text;
    std::vector<std::string> items;
    if ((v.type == PLAT_REG_SZ || v.type == PLAT_REG_EXPAND_SZ) && readableString(v.data, text)) {
        out["string"] = text;
    } else if (v.type == PLAT_REG_MULTI_SZ && readableMulti(v.data, items)) {
        Json::Value list(Json::arrayValue);
        for (const auto &item : items)
            list.append(item);
        out["strings"] = std::move(list);
    } else if (v.type == PLAT_REG_DWORD && v.data.size() == 4) {
        out["dword"] = static_cast<Json::UInt>(littleEndian(v.data));
    } else if (v.type == PLAT_REG_QWORD && v.data.size() == 8) {
        out["qword"] = static_cast<Json::UInt64>(littleEndian(v.data));
    } else {
        out["hex"] = toHex(v.data);
    }
    return out;
}

// Each level's lists are moved into their parent: copied, every key below
// was copied again once per level above it, on every write of the hive.
Json::Value keyToJson(const Key &key, bool isRoot) {
    Json::Value out(Json::objectValue);
    if (!isRoot)
        out["name"] = key.name;
    Json::Value values(Json::arrayValue);
    for (const auto &entry : key.values)
        values.append(valueToJson(entry.second));
    out["values"] = std::move(values);
    Json::Value subkeys(Json::arrayValue);
    for (const auto &entry : key.subkeys)
        subkeys.append(keyToJson(*entry.second, false));
    out["subkeys"] = std::move(subkeys);
    return out;
}

// Each of the forms a value's data can take in the document.
bool valueData(const Json::Value &j, std::string &data, std::string &reason) {
    // Each isMember counts as 0 or 1. With two forms present the data would be ambiguous, and with
    // none it would be unknown, so both cases are refused. The form is not matched against the
    // type, because hex may stand for any type.
    int forms = j.isMember("string") + j.isMember("strings") + j.isMember("dword") + j.isMember("qword") +
                j.isMember("hex");
    if (forms != 1) {
        reason = "a value needs exactly one of string, strings, dword, qword, hex";
        return false;
    }
    if (j.isMember("string")) {
        if (!j["string"].isString()) {
            reason = "\"string\" is not a text";
            return false;
        }
        data = j["string"].asString();
        // The document leaves out the terminator that readableString stripped, so it is put back
        // here.
        data.push_back('\0');
    } else if (j.isMember("strings")) {
        const Json::Value &list = j["strings"];
        if (!list.isArray()) {
            reason = "\"strings\" is not a list";
            return false;
        }
        data.clear();
        for (const auto &item : list) {
            if (!item.isString()) {
                reason = "\"strings\" holds a non-text";
                return false;
            }
            data += item.asString();
            data.push_back('\0');
        }
        // Closes the list after the items' own terminators; an empty list becomes this single NUL.
        data.push_back('\0');
    } else if (j.isMember("dword")) {
        if (!j["dword"].isUInt()) {
            reason = "\"dword\" is not a 32-bit unsigned number";
            return false;
        }
        data = littleEndianBytes(j["dword"].asUInt(), 4);
    } else if (j.isMember("qword")) {
        if (!j["qword"].isUInt64()) {
            reason = "\"qword\" is not a 64-bit unsigned number";
            return false;
        }
        data = littleEndianBytes(j["qword"].asUInt64(), 8);
    } else {
        if (!j["hex"].isString() || !fromHex(j["hex"].asString(), data)) {
            reason = "\"hex\" is not an even run of hex digits";
            return false;
        }
    }
    return true;
}

bool keyFromJson(const Json::Value &j, Key &key, bool isRoot, std::string &reason) {
    if (!j.isObject()) {
        reason = "a key is not an object";
        return false;
    }
    // The root has no name, so messages about its own values show an empty key name.
    if (!isRoot) {
        if (!j["name"].isString() || j["name"].asString().empty()) {
            reason = "a key has no name";
            return false;
        }
        key.name = j["name"].asString();
        if (key.name.find('\\') != std::string::npos) {
            reason = "key name \"" + key.name + "\" contains a backslash";
            return false;
        }
    }
    // An absent list reads as null, which iterates as empty, so "values" and "subkeys" may be left
    // out.
    const Json::Value &values = j["values"];
    if (!values.isNull() && !values.isArray()) {
        reason = "\"values\" of key \"" + key.name + "\" is not a list";
        return false;
    }
    for (const auto &jv : values) {
        // Unlike a key name, a value name may be empty.
        if (!jv.isObject() || !jv["name"].isString() || !jv["type"].isUInt()) {
            reason = "a value of key \"" + key.name + "\" lacks a name or a type";
            return false;
        }
        Value v;
        v.name = jv["name"].asString();
        v.type = jv["type"].asUInt();
        if (!valueData(jv, v.data, reason)) {
            reason = "value \"" + v.name + "\" of key \"" + key.name + "\": " + reason;
            return false;
        }
        std::string folded = foldName(v.name);
        // emplace refuses an index already present. "Path" and "PATH" both fold to "path", so the
        // document is rejected instead of one of them being dropped silently.
        if (!key.values.emplace(folded, std::move(v)).second) {
            reason = "key \"" + key.name + "\" holds a value name twice";
            return false;
        }
    }
    const Json::Value &subkeys = j["subkeys"];
    if (!subkeys.isNull() && !subkeys.isArray()) {
        reason = "\"subkeys\" of key \"" + key.name + "\" is not a list";
        return false;
    }
    for (const auto &js : subkeys) {
        auto child = std::make_unique<Key>();
        if (!keyFromJson(js, *child, false, reason))
            return false;
        // The index comes from the child's name, which is known only after the recursive call has
        // filled it.
        std::string folded = foldName(child->name);
        if (!key.subkeys.emplace(folded, std::move(child)).second) {
            reason = "key \"" + key.name + "\" holds a subkey name twice";
            return false;
        }
    }
    return true;
}

} // namespace

// Folds ASCII letters only, independent of locale; bytes of multi-byte UTF-8 characters pass
// unchanged, so names differing only in the case of an accented letter stay distinct.
std::string foldName(std::string_view name) {
    std::string out(name);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Decodes each sequence to its code point and checks the result. E2 82 AC has two continuation
// bytes and gives 0x20AC, which is accepted.
bool isUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Stops a sequence cut off by the end of the text, and keeps the loop below within bounds.
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (cc & 0x3f);
        }
        // Smallest code point for each count of continuation bytes; anything lower is an overlong
        // encoding. C0 80 decodes to 0, below 0x80, and is refused, as are surrogates and values
        // above 0x10ffff.
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

Key *Key::child(std::string_view n) {
    auto it = subkeys.find(foldName(n));
    return it == subkeys.end() ? nullptr : it->second.get();
}

const Key *Key::child(std::string_view n) const { return const_cast<Key *>(this)->child(n); }

Value *Key::value(std::string_view n) {
    auto it = values.find(foldName(n));
    return it == values.end() ? nullptr : &it->second;
}

const Value *Key::value(std::string_view n) const { return const_cast<Key *>(this)->value(n); }

// An empty path yields the root itself. The result points into the tree and is valid only while
// that key exists, so it must not outlive a readHive or updateHive callback.
Key *findKey(Key &root, const std::vector<std::string> &path) {
    Key *k = &root;
    for (const auto &part : path) {
        k = k->child(part);
        if (!k)
            return nullptr;
    }
    return k;
}

const Key *findKey(const Key &root, const std::vector<std::string> &path) {
    // The cast selects the non-const overload, which only looks up; without it this function would
    // call itself.
    return findKey(const_cast<Key &>(root), path);
}

// Subkeys are held by unique_ptr, so each one is cloned recursively and the copy shares no key
// with the source.
std::unique_ptr<Key> cloneTree(const Key &key) {
    auto out = std::make_unique<Key>();
    out->name = key.name;
    out->values = key.values;
    for (const auto &entry : key.subkeys)
        out->subkeys.emplace(entry.first, cloneTree(*entry.second));
    return out;
}

bool sameTree(const Key &a, const Key &b) {
    // Equal sizes let the loops below advance both iterators while testing only one for the end.
    // Names are compared as spelled, so a change of case alone makes trees differ.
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

std::string serializeHive(const Key &root, const char *hiveName) {
    Json::Value doc(Json::objectValue);
    doc["format"] = kFormat;
    doc["hive"] = hiveName;
    doc["root"] = keyToJson(root, true);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, doc) + "\n";
}

bool parseHive(const std::string &text, Key &root, std::string &reason) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Must follow strictMode, which sets a stackLimit of its own.
    builder["stackLimit"] = kNestingLimit;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value doc;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &doc, &errors)) {
        reason = "not JSON: " + errors;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        return false;
    }
    // The type is tested before asInt, which throws on a value it cannot convert.
    if (!doc.isObject() || !doc["format"].isInt() || doc["format"].asInt() != kFormat) {
        reason = "not a format-1 hive document";
        return false;
    }
    // Drops whatever the caller's tree held. If keyFromJson then fails, root is left partly filled
    // and must not be used.
    root = Key{};
    return keyFromJson(doc["root"], root, true, reason);
}

} // namespace plat::reg
