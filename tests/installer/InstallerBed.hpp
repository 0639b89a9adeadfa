// A test bed for the installation tools: a fresh state root, an emulated
// host description derived from the default host, a package folder laid out
// as the installer expects it (fc/, fcoe/, net/ beside the folder it runs
// in), and runs of kvx_installer and the device-installer harness as child
// processes with their output, log and full exit code.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "TempRoot.hpp"

namespace insttest {

struct Inf {
    std::string service;           // AddService
    std::string className;         // "SCSIAdapter" or "Net"
    std::vector<std::string> ids;  // hardware ids of the models
    std::string version = "3.2.1.0";
    std::string date = "11/02/2026";
    bool coInstaller = false;
    std::string description = "Corvane adapter";
};

// INF text of a driver package.
std::string infText(const Inf &inf);

// The packages of the default host's adapters: FC (card 0x13), FCoE and
// Ethernet (card 0x14), with the given version and date.
Inf fcInf(const std::string &version = "3.2.1.0", const std::string &date = "11/02/2026");
Inf fcoeInf(const std::string &version = "3.2.1.0", const std::string &date = "11/02/2026");
Inf ethInf(const std::string &version = "3.2.1.0", const std::string &date = "11/02/2026");

struct Outcome {
    std::string output;   // standard output and error
    uint32_t exitCode = 0; // the full 32-bit code
    std::string log;      // the log file, "" when none
};

// Registry helpers on HKLM (the stand-in of the bed's root).
std::string regText(const std::string &key, const std::string &value);
bool regKeyExists(const std::string &key);

class InstallerBed : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The host description: the default host with the storage and network
    // drivers not installed, a storage-port driver that passes and every
    // default hotfix installed. Change it before the first run.
    Json::Value host;
    // Writes the host description (once; later changes need a new bed).
    void writeHost();
    // Writes the host description and the packages (fc, fcoe, eth, im).
    void writePackages();
    void writeInf(const std::string &relative, const Inf &inf);

    // kvx_installer with these arguments, run in the bed's "inst" folder.
    Outcome install(const std::vector<std::string> &args);
    // The device-installer harness with these arguments.
    Outcome devinst(const std::vector<std::string> &args);

    std::string dir(const std::string &relative) const { return root_.file(relative); }
    // Instance ids of the devices whose hardware ids hold this text.
    std::vector<std::string> devices(const std::string &idPart);
    // The co-installer called in this process, as the device installer
    // would, with one install function code for this device; its result.
    uint32_t callCoInstaller(const std::string &instanceId, uint32_t code);
    // A device property read through the device installer stand-in.
    std::string deviceText(const std::string &instanceId, uint32_t property);

    kvxtest::TempRoot root_;

private:
    Outcome runProgram(const std::string &program, const std::vector<std::string> &args);
    bool hostWritten_ = false;
};

} // namespace insttest
