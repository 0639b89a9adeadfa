// A fresh state root with one writable key, HKLM\SOFTWARE\KvxTest.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "TempRoot.hpp"
#include "platform/registry.h"
#include "platform/root.h"

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0u, plat_reg_create_key(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\KvxTest", PLAT_KEY_ALL_ACCESS, &key_,
                                          nullptr));
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then key_ is still null.
        if (key_)
            plat_reg_close_key(key_);
    }

    std::string hiveFile() const { return root_.file("registry/HKLM.json"); }

    // Reads a value's bytes; the error number when it cannot.
    uint32_t read(plat_hkey key, const char *name, uint32_t &type, std::string &bytes) {
        // The first call, without a buffer, only asks for type and size. The second fills the
        // string. If the first fails, bytes is left as it was.
        uint32_t size = 0;
        uint32_t err = plat_reg_query_value(key, name, &type, nullptr, &size);
        if (err)
            return err;
        bytes.assign(size, '\0');
        return plat_reg_query_value(key, name, &type, bytes.data(), &size);
    }

    // Destroyed after TearDown, so the key is closed while the root still exists.
    kvxtest::TempRoot root_;
    plat_hkey key_ = nullptr;
};
