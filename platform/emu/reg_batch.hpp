// Registry writes collected and made in one hive update: seeding a host's
// device set value by value would rewrite (and sync) the hive file a few
// hundred times.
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
    bool empty() const { return writes_.empty(); }
    // Makes every write in one update of the machine hive; 0 or an error number.
    uint32_t commit();

private:
    struct Write {
        std::string path, name;
        uint32_t type = 0; // 0: the key only
        std::string data;
    };
    std::vector<Write> writes_;
};

} // namespace plat::emu
