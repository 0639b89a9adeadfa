// The installer's parameters: built-in defaults, overridden by the
// configuration file and then by the command line, each parameter one text
// KEY=VALUE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "InstallerStatus.h"

namespace kvxinst {

// DIFx package flags.
constexpr uint32_t DRIVER_PACKAGE_SILENT = 0x2;
constexpr uint32_t DRIVER_PACKAGE_FORCE = 0x4;
constexpr uint32_t DRIVER_PACKAGE_ONLY_IF_DEVICE_PRESENT = 0x8;
constexpr uint32_t DRIVER_PACKAGE_DELETE_FILES = 0x20;

enum Operation { OP_INSTALL = 1, OP_UNINSTALL = 2, OP_PREINSTALL = 3, OP_VERSION = 4, OP_LOCATEINF = 5,
                 OP_CHKPREREQUISITE = 6 };

enum DriverKind : uint32_t { KIND_FC = 1, KIND_FCOE = 2, KIND_ETH = 4, KIND_IM = 8, KIND_CNA = 14, KIND_ALL = 15 };

constexpr char kDefaultConfigFile[] = "crvn_install.ini";

class InstallerConfig {
public:
    // Defaults, then the file's lines when a path is given. status() tells
    // how the file went: 0, E_FILE_NOT_FOUND (no file, or a folder),
    // E_READ_FAULT (there but not read whole) or E_FILE_CORRUPT.
    explicit InstallerConfig(const std::string &configFile);

    HRESULT status() const { return status_; }

    // One KEY=VALUE text; true when accepted.
    bool applyParameter(const std::string &text);
    // Command-line parameters in order, each with its %NAME% references
    // expanded; E_INVALID_PARAMETER at the first one not accepted.
    HRESULT applyCommandLine(const std::vector<std::string> &params);
    // 0 when the files of every selected kind open as files, else the first
    // kind (1, 2, 4, 8) whose files are missing.
    uint32_t checkPackageFiles() const;

    uint32_t packageFlags = DRIVER_PACKAGE_ONLY_IF_DEVICE_PRESENT;
    int operation = OP_INSTALL;
    uint32_t driverKinds = KIND_ALL;
    bool forced = false;
    bool silent = false;
    bool installAgent = false;
    std::string fcInfPath = "../fc/kvxd.inf";
    std::string fcoeInfPath = "../fcoe/kvxdfcoe.inf";
    std::string kvndInfPath = "../net/kvnd6.inf";
    std::string imInfPath; // a full path of at most 259 characters, "" when none fits
    std::string logFilePath = "kvx_install.log";
    std::string w2k8r2Hotfix;
    std::string w2k8Hotfix;
    std::string w2k3Hotfix;
    bool oem = false;

private:
    HRESULT readFile(const std::string &path);

    HRESULT status_ = S_OK;
};

// True when the path names a file that opens for reading (a folder does not).
bool opensAsFile(const std::string &path);

// The protocol INF that goes with an intermediate INF: the character before
// the last ".inf" (any case) replaced by 'p'; false when the path has no
// such name.
bool protocolInfPath(const std::string &imInf, std::string &out);

// The path made absolute against the current folder, "." and ".." resolved.
std::string fullPath(const std::string &path);

// %NAME% references replaced by the environment's values; unknown names
// stay as written.
std::string expandEnvironment(const std::string &text);

// The usage text, every line with its line end.
const char *usageText();

} // namespace kvxinst
