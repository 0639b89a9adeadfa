// The registry interface over the hive store. Open keys are entries in a
// handle table holding the hive and the key's path (never a pointer into a
// tree, which is replaced whenever another process writes the hive), so a
// handle whose key was deleted meanwhile is noticed on its next use.
#include "platform/registry.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "emu_hooks.hpp"
#include "registry_store.hpp"

namespace {

using plat::reg::Hive;
using plat::reg::Key;
using plat::reg::Value;
using Path = std::vector<std::string>;

// Specific access rights, as the key's access mask carries them.
constexpr uint32_t kQueryValue = 0x0001;
constexpr uint32_t kSetValue = 0x0002;
constexpr uint32_t kCreateSubKey = 0x0004;
constexpr uint32_t kEnumerateSubKeys = 0x0008;
constexpr uint32_t kDelete = 0x00010000;
// The generic bits are not tested by the functions below, which look only at specific rights;
// effectiveAccess turns them into those before a handle is stored.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kGenericAll = 0x10000000u;
constexpr uint32_t kMaximumAllowed = 0x02000000u;

// These two limits count bytes of UTF-8, because they are compared with the size of a std::string:
// a name of 200 two-byte letters is 400 bytes and is refused as a key name.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
// Counts names from the hive's root down. It is checked in plat_reg_create_key, and there only
// when a key really has to be added.
constexpr size_t kMaxDepth = 512;

// What a handle stands for. The path starts at the hive's root, not at the parent handle, so it
// stays usable after the parent is closed. The access mask has already been through
// effectiveAccess.
struct KeyRef {
    Hive hive = Hive::LocalMachine;
    Path path;
    uint32_t access = PLAT_KEY_ALL_ACCESS;
};

// Guards both the table and the next number. It is held just long enough to copy, add or erase an
// entry and is released before the hive store is entered, so the two are not held together.
std::mutex g_handleLock;
std::unordered_map<uintptr_t, KeyRef> g_handles;
// Handle numbers count up and are never reused, so a closed handle cannot
// reach a key opened later.
uintptr_t g_nextHandle = 0x10000;

// Adds the specific rights that the generic bits imply; the generic bits stay set beside them. A
// request of 0x80000000 becomes 0x80000000 | PLAT_KEY_READ. A request of 0 stays 0, and such a
// handle fails the rights checks of withKey and withKeyForUpdate.
uint32_t effectiveAccess(uint32_t access) {
    if (access & (kGenericAll | kMaximumAllowed))
        access |= PLAT_KEY_ALL_ACCESS;
    if (access & kGenericRead)
        access |= PLAT_KEY_READ;
    if (access & kGenericWrite)
        access |= PLAT_KEY_WRITE;
    return access;
}

// Fills out with a copy of the entry, so the caller can go on without the lock even if another
// thread closes the handle meanwhile. The two predefined keys have no entry in the table: they
// become an empty path, meaning the hive's root, with full access.
uint32_t resolve(plat_hkey key, KeyRef &out) {
    if (key == PLAT_HKEY_LOCAL_MACHINE || key == PLAT_HKEY_CURRENT_USER) {
        out = KeyRef{key == PLAT_HKEY_LOCAL_MACHINE ? Hive::LocalMachine : Hive::CurrentUser, {}, PLAT_KEY_ALL_ACCESS};
        return PLAT_ERROR_SUCCESS;
    }
    std::lock_guard<std::mutex> guard(g_handleLock);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == g_handles.end())
        return PLAT_ERROR_INVALID_HANDLE;
    out = it->second;
    return PLAT_ERROR_SUCCESS;
}

plat_hkey addHandle(KeyRef ref) {
    std::lock_guard<std::mutex> guard(g_handleLock);
    uintptr_t h = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(h, std::move(ref));
    return reinterpret_cast<plat_hkey>(h);
}

// Splits "A\B\C" into its names. Empty names (doubled or trailing
// separators) are skipped; names are limited as the registry limits them and
// must be UTF-8 so the hive file stays a valid JSON text.
uint32_t splitPath(const char *subkey, Path &out) {
    // Cleared first so that a null subkey yields an empty path, which callers take to mean the
    // parent key itself.
    out.clear();
    if (!subkey)
        return PLAT_ERROR_SUCCESS;
    std::string_view rest(subkey);
    while (!rest.empty()) {
        size_t sep = rest.find('\\');
        // When no separator is left, sep is npos and substr takes the whole rest. For "A\\B\" the
        // parts are "A", "", "B"; removing the last separator then leaves rest empty, the loop
        // ends and out holds A and B.
        std::string_view part = rest.substr(0, sep);
        if (!part.empty()) {
            if (part.size() > kMaxKeyName || !plat::reg::isUtf8(part))
                return PLAT_ERROR_INVALID_PARAMETER;
            out.emplace_back(part);
        }
        if (sep == std::string_view::npos)
            break;
        rest.remove_prefix(sep + 1);
    }
    return PLAT_ERROR_SUCCESS;
}

// A null name counts as the empty name, so both reach the same value. Value names are not split at
// backslashes, unlike key paths.
uint32_t valueName(const char *name, std::string &out) {
    out = name ? name : "";
    if (out.size() > kMaxValueName || !plat::reg::isUtf8(out))
        return PLAT_ERROR_INVALID_PARAMETER;
    return PLAT_ERROR_SUCCESS;
}

Path joined(const Path &base, const Path &more) {
    Path p = base;
    p.insert(p.end(), more.begin(), more.end());
    return p;
}

// Copies a name into a caller's buffer of *len characters (terminator
// included). Too small: PLAT_ERROR_MORE_DATA and *len left as it was, as the
// registry does; callers size their buffers from plat_reg_query_info_key.
uint32_t copyName(const std::string &name, char *buf, uint32_t *len) {
    // *len goes in as a capacity with the terminator and comes out as a length without it. With
    // "Run", a capacity of 4 succeeds and sets *len to 3, while 3 gives PLAT_ERROR_MORE_DATA. A
    // caller looping over an enumeration must therefore set *len back to its buffer size before
    // every call.
    if (name.size() + 1 > *len)
        return PLAT_ERROR_MORE_DATA;
    std::memcpy(buf, name.c_str(), name.size() + 1);
    *len = static_cast<uint32_t>(name.size());
    return PLAT_ERROR_SUCCESS;
}

// Hands out a value's type and bytes with the size-probing rules of the
// registry: no buffer gives the size; a short buffer gives MORE_DATA and the
// size needed.
uint32_t copyData(const Value &v, uint32_t *type, void *data, uint32_t *dataLen) {
    // Written before the size is looked at, so the type is also reported on a size probe and on
    // PLAT_ERROR_MORE_DATA.
    if (type)
        *type = v.type;
    const uint32_t size = static_cast<uint32_t>(v.data.size());
    if (!data) {
        if (dataLen)
            *dataLen = size;
        return PLAT_ERROR_SUCCESS;
    }
    // dataLen is read without a null check here: plat_reg_enum_value and plat_reg_query_value
    // reject a buffer without a length before they get this far, and a new caller must do the
    // same.
    if (*dataLen < size) {
        *dataLen = size;
        return PLAT_ERROR_MORE_DATA;
    }
    std::memcpy(data, v.data.data(), size);
    *dataLen = size;
    return PLAT_ERROR_SUCCESS;
}

// Runs fn on the key behind a handle, read-only.
template <class F> uint32_t withKey(plat_hkey key, uint32_t needed, F fn) {
    KeyRef ref;
    uint32_t err = resolve(key, ref);
    if (err)
        return err;
    // Every bit of needed has to be present, unlike in withKeyForUpdate, where one matching bit is
    // enough.
    if ((ref.access & needed) != needed)
        return PLAT_ERROR_ACCESS_DENIED;
    return plat::reg::readHive(ref.hive, [&](const Key &root) -> uint32_t {
        // The path is looked up afresh on each call, so fn must copy out what it needs and keep no
        // pointer into the tree. Since only the path is remembered, a key deleted and created
        // again under the same path is reached through the old handle.
        const Key *k = plat::reg::findKey(root, ref.path);
        return k ? fn(*k) : static_cast<uint32_t>(PLAT_ERROR_KEY_DELETED);
    });
}

// Runs fn on the key behind a handle inside a read-modify-write of its hive.
// `anyOf`: the handle needs at least one of these rights.
template <class F> uint32_t withKeyForUpdate(plat_hkey key, uint32_t anyOf, F fn) {
    KeyRef ref;
    uint32_t err = resolve(key, ref);
    if (err)
        return err;
    if (!(ref.access & anyOf))
        return PLAT_ERROR_ACCESS_DENIED;
    // fn sets changed only when it has altered the tree. Code that returns an error must do so
    // before its first modification, as the callers below do.
    return plat::reg::updateHive(ref.hive, [&](Key &root, bool &changed) -> uint32_t {
        Key *k = plat::reg::findKey(root, ref.path);
        return k ? fn(root, *k, ref, changed) : static_cast<uint32_t>(PLAT_ERROR_KEY_DELETED);
    });
}

// The machine hive holds what the emulated host seeds (device map, driver
// services, connection names), so it must be in place before anyone reads it.
void startHostFor(plat_hkey parent) {
    // Open and create call this before they enter the hive. Handles to keys inside the machine
    // hive come from one of those two, so the host has been started by the time such a handle
    // exists.
    if (parent == PLAT_HKEY_LOCAL_MACHINE)
        plat::emu::ensureStarted();
}

} // namespace

extern "C" {

uint32_t plat_reg_open_key(plat_hkey parent, const char *subkey, uint32_t access, plat_hkey *out) {
    if (!out)
        return PLAT_ERROR_INVALID_PARAMETER;
    startHostFor(parent);
    KeyRef ref;
    uint32_t err = resolve(parent, ref);
    Path sub;
    if (!err)
        err = splitPath(subkey, sub);
    if (err)
        return err;
    // With a null or empty subkey this is the parent's own path, so the call yields a second,
    // independent handle to the same key with its own access mask.
    Path full = joined(ref.path, sub);
    err = plat::reg::readHive(ref.hive, [&](const Key &root) -> uint32_t {
        // Looked up separately to tell two failures apart: the key behind the parent handle is
        // gone (PLAT_ERROR_KEY_DELETED), or it is there but has no such subkey
        // (PLAT_ERROR_FILE_NOT_FOUND).
        if (!plat::reg::findKey(root, ref.path))
            return PLAT_ERROR_KEY_DELETED;
        return plat::reg::findKey(root, full) ? PLAT_ERROR_SUCCESS : PLAT_ERROR_FILE_NOT_FOUND;
    });
    if (err)
        return err;
    *out = addHandle(KeyRef{ref.hive, std::move(full), effectiveAccess(access)});
    return PLAT_ERROR_SUCCESS;
}

uint32_t plat_reg_create_key(plat_hkey parent, const char *subkey, uint32_t access, plat_hkey *out,
                             uint32_t *disposition) {
    // A null subkey is refused here, although plat_reg_open_key accepts it. An empty one passes
    // and simply opens the parent key again.
    if (!out || !subkey)
        return PLAT_ERROR_INVALID_PARAMETER;
    startHostFor(parent);
    Path sub;
    uint32_t err = splitPath(subkey, sub);
    if (err)
        return err;
    KeyRef parentRef;
    uint32_t created = PLAT_REG_OPENED_EXISTING_KEY;
    // ~0u lets in a handle with at least one right of whatever kind, because opening an existing
    // key needs no particular one. The create right is asked for below, once it is known that
    // something is missing.
    err = withKeyForUpdate(parent, ~0u, [&](Key &, Key &k, const KeyRef &ref, bool &changed) -> uint32_t {
        // Kept for after the update, so that the new handle is built from the same hive and path
        // the update used, without a second lookup of a parent handle that may be closed by then.
        parentRef = ref;
        Key *at = &k;
        size_t i = 0;
        // Follows the part of the path that already exists and leaves i at the first missing name.
        // If the parent holds A\B and the subkey is A\B\C\D, the loop stops at i = 2 and the
        // second loop creates C and D.
        for (; i < sub.size(); ++i) {
            Key *next = at->child(sub[i]);
            if (!next)
                break;
            at = next;
        }
        if (i == sub.size())
            return PLAT_ERROR_SUCCESS;
        if (!(ref.access & kCreateSubKey))
            return PLAT_ERROR_ACCESS_DENIED;
        // Checked before the first node is added, so a refusal leaves the tree untouched. A parent
        // at depth 510 with three more names makes 513 and is refused; two more names make 512 and
        // are accepted.
        if (ref.path.size() + sub.size() > kMaxDepth)
            return PLAT_ERROR_INVALID_PARAMETER;
        for (; i < sub.size(); ++i) {
            auto child = std::make_unique<Key>();
            child->name = sub[i];
            // Taken before the move below, which leaves child empty; the next level is attached
            // through this pointer.
            Key *raw = child.get();
            // The map is keyed by the folded name, while Key::name keeps the caller's spelling for
            // enumeration. Lookups and erases have to fold the name the same way to find the
            // entry.
            at->subkeys.emplace(plat::reg::foldName(sub[i]), std::move(child));
            at = raw;
        }
        created = PLAT_REG_CREATED_NEW_KEY;
        changed = true;
        return PLAT_ERROR_SUCCESS;
    });
    if (err)
        return err;
    *out = addHandle(KeyRef{parentRef.hive, joined(parentRef.path, sub), effectiveAccess(access)});
    if (disposition)
        *disposition = created;
    return PLAT_ERROR_SUCCESS;
}

uint32_t plat_reg_close_key(plat_hkey key) {
    if (key == PLAT_HKEY_LOCAL_MACHINE || key == PLAT_HKEY_CURRENT_USER)
        return PLAT_ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(g_handleLock);
    // Closing a handle twice gives PLAT_ERROR_INVALID_HANDLE the second time. The key itself and
    // other handles to it are not affected.
    return g_handles.erase(reinterpret_cast<uintptr_t>(key)) ? PLAT_ERROR_SUCCESS : PLAT_ERROR_INVALID_HANDLE;
}

uint32_t plat_reg_enum_key(plat_hkey key, uint32_t index, char *name, uint32_t *nameLen) {
    if (!name || !nameLen)
        return PLAT_ERROR_INVALID_PARAMETER;
    return withKey(key, kEnumerateSubKeys, [&](const Key &k) -> uint32_t {
        if (index >= k.subkeys.size())
            return PLAT_ERROR_NO_MORE_ITEMS;
        // The index is a position in the key as it is now, not a cursor. After deleting the subkey
        // at index 0 the former second one moves to 0, so a loop that deletes while counting up
        // skips entries; it should stay at 0 or go from the end.
        return copyName(std::next(k.subkeys.begin(), index)->second->name, name, nameLen);
    });
}

uint32_t plat_reg_enum_value(plat_hkey key, uint32_t index, char *name, uint32_t *nameLen, uint32_t *type,
                             void *data, uint32_t *dataLen) {
    if (!name || !nameLen || (data && !dataLen))
        return PLAT_ERROR_INVALID_PARAMETER;
    return withKey(key, kQueryValue, [&](const Key &k) -> uint32_t {
        if (index >= k.values.size())
            return PLAT_ERROR_NO_MORE_ITEMS;
        const Value &v = std::next(k.values.begin(), index)->second;
        // The name is copied first, so a short name buffer leaves type, data and dataLen
        // untouched. If only the data buffer is short, the name is already delivered and *nameLen
        // is its bare length: after "Path" in a buffer of 16 it holds 4, and a retry must set it
        // back to 16 or the name no longer fits.
        uint32_t err = copyName(v.name, name, nameLen);
        return err ? err : copyData(v, type, data, dataLen);
    });
}

uint32_t plat_reg_query_value(plat_hkey key, const char *name, uint32_t *type, void *data, uint32_t *dataLen) {
    if (data && !dataLen)
        return PLAT_ERROR_INVALID_PARAMETER;
    std::string vname;
    uint32_t err = valueName(name, vname);
    if (err)
        return err;
    return withKey(key, kQueryValue, [&](const Key &k) -> uint32_t {
        const Value *v = k.value(vname);
        // A missing value gives PLAT_ERROR_FILE_NOT_FOUND, whereas a missing key is reported by
        // withKey as PLAT_ERROR_KEY_DELETED.
        return v ? copyData(*v, type, data, dataLen) : static_cast<uint32_t>(PLAT_ERROR_FILE_NOT_FOUND);
    });
}

uint32_t plat_reg_set_value(plat_hkey key, const char *name, uint32_t type, const void *data, uint32_t dataLen) {
    if (!data && dataLen)
        return PLAT_ERROR_INVALID_PARAMETER;
    std::string vname;
    uint32_t err = valueName(name, vname);
    if (err)
        return err;
    // The length decides, not a terminator, so zero bytes inside the data are kept. Null data with
    // length 0 stores an empty value.
    std::string bytes(static_cast<const char *>(data), data ? dataLen : 0);
    return withKeyForUpdate(key, kSetValue, [&](Key &, Key &k, const KeyRef &, bool &changed) -> uint32_t {
        Value *v = k.value(vname);
        // Rewriting a value with what it already holds leaves the file alone.
        if (v && v->type == type && v->data == bytes)
            return PLAT_ERROR_SUCCESS;
        if (v) {
            // Only type and data are replaced: the value keeps the spelling it was first created
            // with, even if this call spells its name differently.
            v->type = type;
            v->data = std::move(bytes);
        } else {
            k.values.emplace(plat::reg::foldName(vname), Value{vname, type, std::move(bytes)});
        }
        changed = true;
        return PLAT_ERROR_SUCCESS;
    });
}

uint32_t plat_reg_set_values(plat_hkey key, const plat_reg_value *values, uint32_t count, uint32_t flags) {
    // Unknown flag bits are refused rather than ignored. A count of 0 is allowed: it changes
    // nothing, but the handle, its right and the key are still checked.
    if ((!values && count) || (flags & ~static_cast<uint32_t>(PLAT_REG_KEEP_EXISTING)))
        return PLAT_ERROR_INVALID_PARAMETER;
    // Everything is checked before the update, which then cannot fail half-way.
    std::vector<Value> writes(count);
    for (uint32_t i = 0; i < count; ++i) {
        const plat_reg_value &in = values[i];
        if (!in.data && in.size)
            return PLAT_ERROR_INVALID_PARAMETER;
        uint32_t err = valueName(in.name, writes[i].name);
        if (err)
            return err;
        writes[i].type = in.type;
        writes[i].data.assign(static_cast<const char *>(in.data), in.data ? in.size : 0);
    }
    const bool keep = flags & PLAT_REG_KEEP_EXISTING;
    return withKeyForUpdate(key, kSetValue, [&](Key &, Key &k, const KeyRef &, bool &changed) -> uint32_t {
        for (const Value &w : writes) {
            Value *v = k.value(w.name);
            // With PLAT_REG_KEEP_EXISTING a value that is present is skipped even when its type or
            // data differ. This also settles duplicates within one batch: with the flag the first
            // entry wins, because it exists by the time the second is reached; without it the last
            // one wins.
            if (v && (keep || (v->type == w.type && v->data == w.data)))
                continue;
            if (v)
                *v = Value{v->name, w.type, w.data};
            else
                k.values.emplace(plat::reg::foldName(w.name), w);
            changed = true;
        }
        return PLAT_ERROR_SUCCESS;
    });
}

uint32_t plat_reg_delete_value(plat_hkey key, const char *name) {
    std::string vname;
    uint32_t err = valueName(name, vname);
    if (err)
        return err;
    return withKeyForUpdate(key, kSetValue, [&](Key &, Key &k, const KeyRef &, bool &changed) -> uint32_t {
        if (!k.values.erase(plat::reg::foldName(vname)))
            return PLAT_ERROR_FILE_NOT_FOUND;
        changed = true;
        return PLAT_ERROR_SUCCESS;
    });
}

uint32_t plat_reg_delete_key(plat_hkey parent, const char *subkey) {
    if (!subkey)
        return PLAT_ERROR_INVALID_PARAMETER;
    Path sub;
    uint32_t err = splitPath(subkey, sub);
    if (err)
        return err;
    // Deleting through a handle is a write: it needs a write or delete right.
    return withKeyForUpdate(parent, kSetValue | kCreateSubKey | kDelete,
                            [&](Key &root, Key &, const KeyRef &ref, bool &changed) -> uint32_t {
                                // An empty subkey names the key behind the handle itself, so a key
                                // can be deleted through its own handle. That handle stays in the
                                // table and still has to be closed.
                                Path full = joined(ref.path, sub);
                                if (full.empty())
                                    return PLAT_ERROR_ACCESS_DENIED; // a hive's root stays
                                Key *target = plat::reg::findKey(root, full);
                                if (!target)
                                    return PLAT_ERROR_FILE_NOT_FOUND;
                                // Only a key without subkeys is deleted here; its values go with
                                // it. plat_reg_delete_tree is the call that removes a whole
                                // branch.
                                if (!target->subkeys.empty())
                                    return PLAT_ERROR_ACCESS_DENIED;
                                // Cannot be null, since target was just found below it, and full
                                // has at least one name, so end() - 1 is valid. For a handle on
                                // A\B and the subkey C, owner is A\B and the entry erased is C.
                                Key *owner = plat::reg::findKey(root, Path(full.begin(), full.end() - 1));
                                owner->subkeys.erase(plat::reg::foldName(full.back()));
                                changed = true;
                                return PLAT_ERROR_SUCCESS;
                            });
}

uint32_t plat_reg_delete_tree(plat_hkey parent, const char *subkey) {
    Path sub;
    uint32_t err = splitPath(subkey, sub);
    if (err)
        return err;
    return withKeyForUpdate(parent, kSetValue | kCreateSubKey | kDelete,
                            [&](Key &, Key &k, const KeyRef &, bool &changed) -> uint32_t {
                                if (sub.empty()) {
                                    // No subkey: empty the key itself, which stays.
                                    changed = !k.values.empty() || !k.subkeys.empty();
                                    k.values.clear();
                                    k.subkeys.clear();
                                    return PLAT_ERROR_SUCCESS;
                                }
                                // Searched from the handle's key, not from the root. With a single
                                // name the path is empty and owner is that key itself. Erasing the
                                // entry drops everything below it, so subkeys need no walk of
                                // their own.
                                Key *owner = plat::reg::findKey(k, Path(sub.begin(), sub.end() - 1));
                                if (!owner || !owner->subkeys.erase(plat::reg::foldName(sub.back())))
                                    return PLAT_ERROR_FILE_NOT_FOUND;
                                changed = true;
                                return PLAT_ERROR_SUCCESS;
                            });
}

uint32_t plat_reg_query_info_key(plat_hkey key, uint32_t *subkeys, uint32_t *maxSubkeyLen, uint32_t *values,
                                 uint32_t *maxValueNameLen, uint32_t *maxValueLen) {
    // Lengths are in bytes without the terminator: if the longest name is "Run" the result is 3
    // and the buffer for plat_reg_enum_key needs 4. A key without entries gives zeros. The figures
    // belong to this one read; another writer can change the key before the enumeration, so
    // callers still have to handle PLAT_ERROR_MORE_DATA.
    return withKey(key, kQueryValue, [&](const Key &k) -> uint32_t {
        uint32_t longestKey = 0, longestName = 0, largest = 0;
        for (const auto &e : k.subkeys)
            longestKey = std::max(longestKey, static_cast<uint32_t>(e.second->name.size()));
        for (const auto &e : k.values) {
            longestName = std::max(longestName, static_cast<uint32_t>(e.second.name.size()));
            largest = std::max(largest, static_cast<uint32_t>(e.second.data.size()));
        }
        if (subkeys)
            *subkeys = static_cast<uint32_t>(k.subkeys.size());
        if (maxSubkeyLen)
            *maxSubkeyLen = longestKey;
        if (values)
            *values = static_cast<uint32_t>(k.values.size());
        if (maxValueNameLen)
            *maxValueNameLen = longestName;
        if (maxValueLen)
            *maxValueLen = largest;
        return PLAT_ERROR_SUCCESS;
    });
}

} // extern "C"
