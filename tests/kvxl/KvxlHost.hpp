// A fresh state root with a small emulated host, and the adapter access
// library started on it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempRoot.hpp"
#include "kvxl.h"
#include "platform/registry.h"

namespace kvxltest {

// JSON of one function of the host description.
std::string fc(int scsiPort, const std::string &pwwn, const std::string &nwwn = "");
std::string fcoe(int scsiPort, const std::string &pwwn, const std::string &mac);
std::string eth(int function, const std::string &mac, const std::string &guid = "", const std::string &conn = "");
// One IOC with its functions.
std::string ioc(int number, int pciFunction, const std::vector<std::string> &functions);
// One adapter; `extra` holds further keys ("\"cna\": true, ...").
std::string adapter(const std::string &serial, const std::string &hwPath, const std::vector<std::string> &iocs,
                    const std::string &extra = "");
// A host with these adapters; `drivers` is the drivers object's inside.
std::string host(const std::vector<std::string> &adapters, const std::string &drivers = "");

class KvxlHost : public ::testing::Test {
protected:
    void TearDown() override;
    // Loads the description, starts the emulator and the library (not scanned).
    void load(const std::string &json);
    // load() and kvxl_adapter_scan(); returns its result.
    int scan(const std::string &json);

    kvxtest::TempRoot root_;
};

// Registry helpers on HKLM.
bool regExists(const std::string &key, const std::string &value);
std::string regText(const std::string &key, const std::string &value);
uint32_t regDword(const std::string &key, const std::string &value);
std::vector<uint8_t> regBinary(const std::string &key, const std::string &value);
void regSetText(const std::string &key, const std::string &value, const std::string &text);
void regSetDword(const std::string &key, const std::string &value, uint32_t v);
void regSetBinary(const std::string &key, const std::string &value, const std::vector<uint8_t> &bytes);

} // namespace kvxltest
