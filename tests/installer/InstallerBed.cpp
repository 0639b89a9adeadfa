/*
 * Gives each installer test its own small system and reads back what the tools did to it. SetUp
 * builds a host description in memory and points environment variables at files under the test's
 * root; writeHost then puts the description on disk. After that the tools run as child processes
 * through runProgram, which collects their output and exit code. Device lookups and direct
 * co-installer calls happen in the test process instead and go through eachDevice. Changes to
 * `host` must therefore come before the write, and the write before any run or lookup.
 */
#include "InstallerBed.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/devinst.h"
#include "platform/emu.hpp"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "platform/setupapi.h"

namespace insttest {

// The section names are tied together by the service name: for "kvxd" the model lines point to
// kvxd_Inst, and kvxd_Inst.Services and kvxd_Inst.CoInstallers extend that name. A class other
// than "Net" gets the storage adapter GUID.
std::string infText(const Inf &inf) {
    std::string classGuid = inf.className == "Net" ? "{4D36E972-E325-11CE-BFC1-08002BE10318}"
                                                   : "{4D36E97B-E325-11CE-BFC1-08002BE10318}";
    std::string t = "; Corvane driver package\n"
                    "[Version]\n"
                    "Signature=\"$WINDOWS NT$\"\n"
                    "Class=" + inf.className + "\n"
                    "ClassGUID=" + classGuid + "\n"
                    "Provider=%CRVN%\n"
                    "DriverVer=" + inf.date + "," + inf.version + "\n\n"
                    "[Manufacturer]\n"
                    "%CRVN%=Corvane,NTamd64\n\n"
                    "[Corvane.NTamd64]\n";
    // Each hardware id gets its own model line, and they share one description and one install
    // section.
    for (const std::string &id : inf.ids)
        t += "%Desc%=" + inf.service + "_Inst, " + id + "\n";
    t += "\n[" + inf.service + "_Inst.Services]\n"
         "AddService = " + inf.service + ", 0x00000002, " + inf.service + "_Service\n";
    // The library and function named here are the ones callCoInstaller loads, so the two strings
    // must change together.
    if (inf.coInstaller)
        t += "\n[" + inf.service + "_Inst.CoInstallers]\n"
             "AddReg = CoInstaller_AddReg\n\n"
             "[CoInstaller_AddReg]\n"
             "HKR,,CoInstallers32,0x00010000,\"kvxdco.dll,kvxd_coinstaller\"\n";
    t += "\n[Strings]\nCRVN=\"Corvane\"\nDesc=\"" + inf.description + "\"\n";
    return t;
}

// The values are matched to the fields of Inf by position, so reordering that struct would break
// the three functions here.
Inf fcInf(const std::string &version, const std::string &date) {
    return {"kvxd", "SCSIAdapter", {"PCI\\VEN_1E7C&DEV_0013&CC_0C0400"}, version, date, true,
            "Corvane FC Host Bus Adapter"};
}
Inf fcoeInf(const std::string &version, const std::string &date) {
    return {"kvxdfcoe", "SCSIAdapter", {"PCI\\VEN_1E7C&DEV_0014&CC_0C0400"}, version, date, true,
            "Corvane FCoE Converged Adapter"};
}
// Shares DEV_0014 with the FCoE package. Only the class code, 020000 against 0C0400, separates the
// two functions of the card.
Inf ethInf(const std::string &version, const std::string &date) {
    return {"kvnd", "Net", {"PCI\\VEN_1E7C&DEV_0014&CC_020000"}, version, date, false, "Corvane 10G Ethernet"};
}

void InstallerBed::SetUp() {
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(plat::emu::defaultHostJson());
    // A fatal failure in SetUp keeps the test body from running on a half-filled description.
    ASSERT_TRUE(Json::parseFromStream(b, in, &host, &errors)) << errors;
    // Nothing of the packages is installed yet, the intermediate driver's
    // protocol included.
    for (const char *d : {"kvxd", "kvxdfcoe", "KVND", "kvid"})
        host["drivers"][d]["present"] = false;
    host["os"]["fileVersions"]["storport.sys"] = "6.1.7601.17514";
    for (const char *kb : {"KB2490742", "KB968675", "KB943545"})
        host["os"]["hotfixes"].append(kb);
    // Only the path is set here; the file appears with writeHost, so tests have time to adjust
    // `host`.
    setenv("KVX_EMU_HOST", dir("host.json").c_str(), 1);
    setenv("KVX_EXIT_CODE_FILE", dir("exit-code").c_str(), 1);
    // The child programs use this as their working folder, so it must exist before the first run.
    std::filesystem::create_directories(dir("inst"));
}

void InstallerBed::TearDown() {
    // The emulator is reset while its files still exist: `root_` is destroyed with the fixture,
    // after TearDown.
    plat::emu::reset();
    unsetenv("KVX_EMU_HOST");
    unsetenv("KVX_EXIT_CODE_FILE");
}

void InstallerBed::writeInf(const std::string &relative, const Inf &inf) {
    kvxtest::writeFile(dir(relative), infText(inf));
}

void InstallerBed::writeHost() {
    Json::StreamWriterBuilder w;
    kvxtest::writeFile(dir("host.json"), Json::writeString(w, host));
    // Tells runProgram that the description is on disk, so it does not write it again.
    hostWritten_ = true;
}

void InstallerBed::writePackages() {
    writeHost();
    writeInf("fc/kvxd.inf", fcInf());
    writeInf("fcoe/kvxdfcoe.inf", fcoeInf());
    writeInf("net/kvnd6.inf", ethInf());
    // These two files hold just a class and a provider, with no models or service, unlike the
    // packages made by infText.
    kvxtest::writeFile(dir("net/kvim.inf"), "[Version]\nClass=Net\nProvider=%CRVN%\n[Strings]\nCRVN=\"Corvane\"\n");
    kvxtest::writeFile(dir("net/kvip.inf"), "[Version]\nClass=NetTrans\nProvider=%CRVN%\n[Strings]\nCRVN=\"Corvane\"\n");
}

// Runs one tool to its end in the "inst" folder. A failed start is recorded as a test failure, but
// an Outcome is still returned.
Outcome InstallerBed::runProgram(const std::string &program, const std::vector<std::string> &args) {
    if (!hostWritten_)
        writeHost();
    // A file left by an earlier run would otherwise be taken for this run's code if the program
    // wrote none.
    std::remove(dir("exit-code").c_str());
    std::string path = kvxtest::binPath(program);
    // The array points into `path` and `args`, which outlive the call, and ends with a null
    // pointer as argv must.
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char> out(1 << 20);
    uint32_t code = 0;
    Outcome r;
    EXPECT_EQ(0u, plat_process_run(path.c_str(), argv.data(), dir("inst").c_str(), out.data(), out.size(), &code))
        << path;
    r.output = out.data();
    std::string full = kvxtest::readFile(dir("exit-code"));
    // A POSIX exit status keeps just 8 bits, so 0x80070BC2 would arrive as 0xC2. The file carries
    // the whole code in decimal, here 2147945410, and the process status is used only when the
    // file is empty or absent.
    r.exitCode = full.empty() ? code : static_cast<uint32_t>(std::stoul(full));
    return r;
}

Outcome InstallerBed::install(const std::vector<std::string> &args) {
    // Ensures that the log returned belongs to this run.
    std::remove(dir("inst/kvx_install.log").c_str());
    Outcome r = runProgram("kvx_installer", args);
    r.log = kvxtest::readFile(dir("inst/kvx_install.log"));
    return r;
}

Outcome InstallerBed::devinst(const std::vector<std::string> &args) { return runProgram("kvx_devinst", args); }

namespace {

// Calls fn with each device of the emulated host's device set that `flags`
// select, and its instance id.
void eachDevice(uint32_t flags, const std::function<void(plat_hdevinfo, plat_devinfo_data &, const char *)> &fn) {
    plat_hdevinfo set = plat_setupdi_get_class_devs(nullptr, nullptr, flags);
    if (set == PLAT_INVALID_DEVINFO)
        return;
    for (uint32_t i = 0;; ++i) {
        plat_devinfo_data dev = {};
        // The structure size has to be set before the call, as SetupAPI expects.
        dev.cbSize = sizeof dev;
        if (!plat_setupdi_enum_device_info(set, i, &dev))
            break;
        char id[512] = {0};
        plat_setupdi_get_device_instance_id(set, &dev, id, sizeof id, nullptr);
        // The set, the device data and the id are valid only during this call, so `fn` must copy
        // what it wants to keep.
        fn(set, dev, id);
    }
    plat_setupdi_destroy_device_info_list(set);
}

} // namespace

// Lists present devices only, while deviceText and callCoInstaller do not ask for presence. The
// text may match anywhere in the instance id.
std::vector<std::string> InstallerBed::devices(const std::string &idPart) {
    std::vector<std::string> out;
    eachDevice(PLAT_DIGCF_ALLCLASSES | PLAT_DIGCF_PRESENT, [&](plat_hdevinfo, plat_devinfo_data &, const char *id) {
        if (std::string(id).find(idPart) != std::string::npos)
            out.push_back(id);
    });
    return out;
}

// The result is empty both for an unknown device and for a property that cannot be read.
std::string InstallerBed::deviceText(const std::string &instanceId, uint32_t property) {
    std::string text;
    eachDevice(PLAT_DIGCF_ALLCLASSES, [&](plat_hdevinfo set, plat_devinfo_data &dev, const char *id) {
        if (instanceId != id)
            return;
        char buf[1024] = {0};
        // One byte is held back so that the zero-filled buffer stays terminated.
        if (plat_setupdi_get_device_registry_property(set, &dev, property, nullptr, buf, sizeof buf - 1, nullptr))
            text = buf;
    });
    return text;
}

uint32_t InstallerBed::callCoInstaller(const std::string &instanceId, uint32_t code) {
    plat_coinstaller_fn fn = plat_devinst_load_coinstaller("kvxdco.dll,kvxd_coinstaller");
    EXPECT_NE(nullptr, fn);
    // This is the result when no device has the given id, so a mistyped id does not look like
    // success.
    uint32_t rc = PLAT_ERROR_NO_SUCH_DEVINST;
    eachDevice(PLAT_DIGCF_ALLCLASSES, [&](plat_hdevinfo set, plat_devinfo_data &dev, const char *id) {
        if (instanceId == id)
            rc = plat_devinst_call_coinstaller(fn, &code, 1, set, &dev);
    });
    return rc;
}

// A missing key and a missing value give different marker texts, so tests can compare against
// either. The type is not checked, so this suits text values only.
std::string regText(const std::string &key, const std::string &value) {
    plat_hkey k = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, key.c_str(), PLAT_KEY_READ, &k) != 0)
        return "<no key>";
    char buf[1024] = {0};
    uint32_t size = sizeof buf - 1, type = 0;
    uint32_t rc = plat_reg_query_value(k, value.c_str(), &type, buf, &size);
    plat_reg_close_key(k);
    return rc == 0 ? std::string(buf) : "<no value>";
}

bool regKeyExists(const std::string &key) {
    plat_hkey k = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, key.c_str(), PLAT_KEY_READ, &k) != 0)
        return false;
    plat_reg_close_key(k);
    return true;
}

} // namespace insttest
