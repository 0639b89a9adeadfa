#include "reg_batch.hpp"

#include "platform/registry.h"
#include "registry_store.hpp"

namespace plat::emu {

namespace {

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

} // namespace

void RegBatch::key(const std::string &path) { writes_.push_back({path, "", 0, ""}); }

void RegBatch::text(const std::string &path, const std::string &name, const std::string &value) {
    writes_.push_back({path, name, PLAT_REG_SZ, value + std::string(1, '\0')});
}

void RegBatch::dword(const std::string &path, const std::string &name, uint32_t value) {
    std::string d(4, '\0');
    for (int i = 0; i < 4; ++i)
        d[i] = static_cast<char>(value >> (8 * i));
    writes_.push_back({path, name, PLAT_REG_DWORD, d});
}

void RegBatch::multi(const std::string &path, const std::string &name, const std::vector<std::string> &values) {
    std::string d;
    for (const auto &v : values) {
        d += v;
        d += '\0';
    }
    d += '\0';
    writes_.push_back({path, name, PLAT_REG_MULTI_SZ, d});
}

void RegBatch::binary(const std::string &path, const std::string &name, const void *data, size_t size) {
    writes_.push_back({path, name, PLAT_REG_BINARY, std::string(static_cast<const char *>(data), size)});
}

uint32_t RegBatch::commit() {
    if (writes_.empty())
        return 0;
    const uint32_t rc = reg::updateHive(reg::Hive::LocalMachine, [&](reg::Key &root, bool &changed) -> uint32_t {
        for (const Write &w : writes_) {
            reg::Key *k = &root;
            for (const auto &part : split(w.path)) {
                reg::Key *next = k->child(part);
                if (!next) {
                    auto fresh = std::make_unique<reg::Key>();
                    fresh->name = part;
                    next = fresh.get();
                    k->subkeys[reg::foldName(part)] = std::move(fresh);
                }
                k = next;
            }
            if (w.type != 0)
                k->values[reg::foldName(w.name)] = reg::Value{w.name, w.type, w.data};
        }
        changed = true;
        return 0;
    });
    writes_.clear();
    return rc;
}

} // namespace plat::emu
