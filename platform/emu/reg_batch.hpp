// Registry writes collected and made in one hive update: seeding a host's
// device set value by value would rewrite (and sync) the hive file a few
// hundred times. A batch that leaves the hive as it was writes nothing, so a
// restart on an unchanged host does not touch the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::emu {

class RegBatch {
public:
    // Paths below HKEY_LOCAL_MACHINE; missing keys are created.
    void key(const std::string &path);
    void text(const std::string &path, const std::string &name, const std::string &value);
    void dword(const std::string &path, const std::string &name, uint32_t value);
    void multi(const std::string &path, const std::string &name, const std::vector<std::string> &values);
    void binary(const std::string &path, const std::string &name, const void *data, size_t size);
    // Only when the value does not exist yet (a persisted setting stays).
    void textIfMissing(const std::string &path, const std::string &name, const std::string &value);
    void dwordIfMissing(const std::string &path, const std::string &name, uint32_t value);
    void removeValue(const std::string &path, const std::string &name);
    // Empties the key (values and subkeys), which stays; later writes refill it.
    void clear(const std::string &path);
    bool empty() const { return writes_.empty(); }
    // Makes every write, in order, in one update of the machine hive; 0 or an
    // error number.
    uint32_t commit();

private:
    enum class Op { Key, Set, SetIfMissing, RemoveValue, Clear };
    struct Write {
        Op op = Op::Key;
        std::string path, name;
        uint32_t type = 0;
        std::string data;
    };
    void set(Op op, const std::string &path, const std::string &name, uint32_t type, std::string data);
    std::vector<Write> writes_;
};

} // namespace plat::emu
