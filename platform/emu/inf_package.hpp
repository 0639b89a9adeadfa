// The parts of a driver package's INF file that the driver store stand-in
// uses: class, provider, DriverVer, the models with their hardware ids, the
// service and the co-installer. INF files come from outside (a package
// folder), so the reader takes any bytes and answers "not a package" rather
// than guess.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::emu {

struct InfModel {
    std::string description;
    std::string installSection;
    std::vector<std::string> hardwareIds;
};

struct InfPackage {
    std::string className;
    std::string classGuid;
    std::string provider;
    std::string dateText;     // "m/d/yyyy" as written
    uint64_t dateFileTime = 0; // 100 ns units since 1601, midnight UTC
    std::string versionText;  // "a.b.c.d"
    uint64_t version = 0;     // four 16-bit parts, most significant first
    std::string service;      // first AddService
    std::vector<InfModel> models;
    std::string coInstaller;  // "<dll>,<entry>" of CoInstallers32, or ""
};

// Parses INF text. Returns "" and fills out, or the reason it is not a
// driver package.
std::string parseInfPackage(const std::string &text, InfPackage &out);

} // namespace plat::emu
