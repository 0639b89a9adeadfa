// What the platform layer asks of the emulated host: the host's system values
// (for sysinfo.h and the WMI stand-in) and a start-up call made before the
// first device is opened. Implemented in platform/emu/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plat::emu {

struct FileVersion {
    uint16_t major = 0, minor = 0, build = 0, revision = 0;
};

struct HostSystem {
    uint32_t osMajor = 6, osMinor = 1, osBuild = 7601;
    uint16_t servicePackMajor = 1, servicePackMinor = 0;
    std::string csdVersion = "Service Pack 1";
    uint16_t suiteMask = 0;
    uint8_t productType = 3;           // server
    uint32_t productInfo = 0;          // GetProductInfo
    uint16_t architecture = 9;         // AMD64
    uint32_t processors = 4;
    std::map<int, int> systemMetrics;  // GetSystemMetrics
    std::string computerName;          // empty: the real host name
    std::string manufacturer;          // Win32_ComputerSystemProduct Vendor
    std::string model;                 // Win32_ComputerSystemProduct Name
    std::vector<std::string> hotfixes; // Win32_QuickFixEngineering HotFixID
    std::map<std::string, FileVersion> fileVersions; // by file base name, case-insensitive
    std::vector<std::string> dosDevices; // QueryDosDevice names
};

// Loads the host description (once per state root) and registers the
// emulated devices. Safe to call from any thread, any number of times.
void ensureStarted();

// The system values of the current host description.
HostSystem hostSystem();

// True when an armed "fail-wmi" fault takes this WMI query (and counts it).
bool takeWmiFault();

// Called by plat_root_reset: forgets everything loaded from the old state
// root (host description, device state), so the next ensureStarted starts
// over below the new root.
void resetForNewRoot();

} // namespace plat::emu
