// Helpers shared by the emulated host tests: requests built the way a
// driver's client builds them, and registry reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.hpp"
#include "platform/device.h"
#include "platform/emu.hpp"
#include "platform/registry.h"

namespace emutest {

inline void putU32(std::vector<uint8_t> &b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t getU32(const std::vector<uint8_t> &b, size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}
inline uint16_t getU16(const std::vector<uint8_t> &b, size_t off) {
    return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}

// Storage miniport request: 28-byte SRB_IO_CONTROL header, request size word,
// then `payloadLen` bytes of payload.
inline std::vector<uint8_t> srbRequest(uint32_t code, uint32_t payloadLen, uint32_t requestSize) {
    std::vector<uint8_t> b(32 + payloadLen);
    putU32(b, 0, 28);
    std::memcpy(&b[4], "kvx\0\0\0\0\0", 8);
    putU32(b, 12, 0);
    putU32(b, 16, code);
    putU32(b, 24, static_cast<uint32_t>(b.size() - 28));
    putU32(b, 28, requestSize);
    return b;
}

// Network driver I/O control code of a command: the low 14 bits become the
// function number.
inline uint32_t netIoctl(uint32_t code) { return PLAT_CTL_CODE(0xC7E, code & 0x3FFF, 0, 0); }

struct Device {
    explicit Device(const char *name) : h(plat_dev_open(name, PLAT_GENERIC_READ | PLAT_GENERIC_WRITE, 0)) {}
    ~Device() {
        if (h != PLAT_INVALID_HANDLE)
            plat_dev_close(h);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    bool ok() const { return h != PLAT_INVALID_HANDLE; }
    // In and out the same buffer, as the library sends them. 0 or the error.
    uint32_t send(uint32_t ioctl, std::vector<uint8_t> &buf) {
        uint32_t returned = 0;
        std::vector<uint8_t> in = buf;
        if (!plat_dev_ioctl(h, ioctl, in.data(), static_cast<uint32_t>(in.size()), buf.data(),
                            static_cast<uint32_t>(buf.size()), &returned))
            return plat_get_last_error();
        return 0;
    }
    plat_handle h;
};

inline std::string regText(const std::string &path, const char *name) {
    plat_hkey key = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_READ, &key) != 0)
        return "<no key>";
    char buf[512] = {};
    uint32_t size = sizeof buf, type = 0;
    uint32_t rc = plat_reg_query_value(key, name, &type, buf, &size);
    plat_reg_close_key(key);
    if (rc != 0)
        return "<no value>";
    return buf;
}

inline std::vector<std::string> regSubkeys(const std::string &path) {
    std::vector<std::string> out;
    plat_hkey key = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path.c_str(), PLAT_KEY_READ, &key) != 0)
        return out;
    for (uint32_t i = 0;; ++i) {
        char name[256];
        uint32_t len = sizeof name;
        if (plat_reg_enum_key(key, i, name, &len) != 0)
            break;
        out.emplace_back(name, len);
    }
    plat_reg_close_key(key);
    return out;
}

// A fresh state root with the emulator reading no outside description and
// polling no inbox unless the test asks for it.
class EmuTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("KVX_EMU_HOST");
        unsetenv("KVX_EMU_LOG");
        setenv("KVX_EMU_INBOX", "0", 1);
        root_ = std::make_unique<kvxtest::TempRoot>();
    }
    void TearDown() override {
        root_.reset();
        unsetenv("KVX_EMU_INBOX");
        unsetenv("KVX_EMU_LOG");
    }
    const kvxtest::TempRoot &root() const { return *root_; }
    std::unique_ptr<kvxtest::TempRoot> root_;
};

} // namespace emutest
