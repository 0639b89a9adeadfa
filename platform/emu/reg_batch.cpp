/*
 * Queues registry writes in memory and replays them in call order on the machine hive's key tree,
 * inside one update callback. Values are turned into their stored bytes when queued, so commit
 * only has to place them. Keys and values are indexed by folded name, while the entry itself keeps
 * the caller's spelling.
 */
#include "reg_batch.hpp"

#include "platform/registry.h"
#include "registry_store.hpp"

namespace plat::emu {

namespace {

// Empty parts are dropped, so leading, doubled or trailing backslashes do not matter, and an empty
// path yields no parts, which makes makeKey return the root.
std::vector<std::string> split(const std::string &path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

std::string dwordBytes(uint32_t value) {
    std::string d(4, '\0');
    // Low byte first on any host: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        d[i] = static_cast<char>(value >> (8 * i));
    return d;
}

reg::Key &makeKey(reg::Key &root, const std::string &path) {
    reg::Key *k = &root;
    for (const auto &part : split(path)) {
        reg::Key *next = k->child(part);
        if (!next) {
            auto fresh = std::make_unique<reg::Key>();
            fresh->name = part;
            // The raw pointer is taken before the move, which leaves fresh null; the parent's map
            // then owns the key.
            next = fresh.get();
            k->subkeys[reg::foldName(part)] = std::move(fresh);
        }
        k = next;
    }
    return *k;
}

} // namespace

void RegBatch::set(Op op, const std::string &path, const std::string &name, uint32_t type, std::string data) {
    writes_.push_back({op, path, name, type, std::move(data)});
}

void RegBatch::key(const std::string &path) { writes_.push_back({Op::Key, path, "", 0, ""}); }

void RegBatch::text(const std::string &path, const std::string &name, const std::string &value) {
    set(Op::Set, path, name, PLAT_REG_SZ, value + std::string(1, '\0'));
}

void RegBatch::dword(const std::string &path, const std::string &name, uint32_t value) {
    set(Op::Set, path, name, PLAT_REG_DWORD, dwordBytes(value));
}

void RegBatch::multi(const std::string &path, const std::string &name, const std::vector<std::string> &values) {
    std::string d;
    for (const auto &v : values) {
        d += v;
        d += '\0';
    }
    // A second NUL ends the list: "a", "b" becomes a 0 b 0 0. An empty string among the values
    // would look like that end to a reader.
    d += '\0';
    set(Op::Set, path, name, PLAT_REG_MULTI_SZ, d);
}

void RegBatch::binary(const std::string &path, const std::string &name, const void *data, size_t size) {
    set(Op::Set, path, name, PLAT_REG_BINARY, std::string(static_cast<const char *>(data), size));
}

void RegBatch::textIfMissing(const std::string &path, const std::string &name, const std::string &value) {
    set(Op::SetIfMissing, path, name, PLAT_REG_SZ, value + std::string(1, '\0'));
}

void RegBatch::dwordIfMissing(const std::string &path, const std::string &name, uint32_t value) {
    set(Op::SetIfMissing, path, name, PLAT_REG_DWORD, dwordBytes(value));
}

void RegBatch::removeValue(const std::string &path, const std::string &name) {
    writes_.push_back({Op::RemoveValue, path, name, 0, ""});
}

void RegBatch::clear(const std::string &path) { writes_.push_back({Op::Clear, path, "", 0, ""}); }

uint32_t RegBatch::commit() {
    if (writes_.empty())
        return 0;
    const uint32_t rc = reg::updateHive(reg::Hive::LocalMachine, [&](reg::Key &root, bool &changed) -> uint32_t {
        // A key emptied and refilled with what it held is no change: compare
        // the outcome with a copy instead of tracking each write.
        const std::unique_ptr<reg::Key> before = reg::cloneTree(root);
        for (const Write &w : writes_) {
            // Looked up anew for each write, since an earlier Clear may have destroyed the key.
            // This runs for every operation, so even removing a value creates its missing key.
            reg::Key &k = makeKey(root, w.path);
            switch (w.op) {
            case Op::Key:
                break;
            case Op::Set:
                k.values[reg::foldName(w.name)] = reg::Value{w.name, w.type, w.data};
                break;
            case Op::SetIfMissing:
                // Tests the tree as earlier writes of this batch left it, so a value cleared just
                // before counts as missing.
                if (!k.value(w.name))
                    k.values.emplace(reg::foldName(w.name), reg::Value{w.name, w.type, w.data});
                break;
            case Op::RemoveValue:
                k.values.erase(reg::foldName(w.name));
                break;
            case Op::Clear:
                k.values.clear();
                k.subkeys.clear();
                break;
            }
        }
        changed = !reg::sameTree(*before, root);
        return 0;
    });
    // Emptied after a failed update too, so a retry has to queue its writes again; a bare second
    // commit returns 0.
    writes_.clear();
    return rc;
}

} // namespace plat::emu
