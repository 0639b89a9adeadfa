#include "InstallerRun.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <strings.h>

#include "CnaInstallSequence.h"
#include "DriverKindInstaller.h"
#include "ImComponentInstaller.h"
#include "InstallerConfig.h"
#include "Prerequisites.h"
#include "platform/difx.h"
#include "platform/sysinfo.h"

namespace kvxinst {

namespace {

constexpr uint16_t kArchIntel = 0, kArchIa64 = 6;

// The processor and operating-system checks; 0 when the installer may run.
HRESULT platformCheck() {
    uint16_t arch = 0;
    plat_get_system_info(&arch, nullptr);
    if (arch == kArchIa64)
        return E_IA64;
    if (arch == kArchIntel)
        return E_BAD_ENVIRONMENT;
    if (plat_os_version_at_least(6, 0, 1) || plat_os_version_at_least(5, 2, 2))
        return S_OK;
    HRESULT hr = fromWin32(plat_get_last_error());
    // A check that failed without a reason must still fail the run.
    return hr == S_OK || !failed(hr) ? E_OLD_WIN_VERSION : hr;
}

struct Arguments {
    bool usage = false;
    std::string configFile;
    std::vector<std::string> params;
};

Arguments readArguments(const std::vector<std::string> &args) {
    Arguments a;
    if (args.size() == 1 && (args[0] == "/?" || args[0] == "help")) {
        a.usage = true;
        return a;
    }
    size_t first = 0;
    if (!args.empty() && strncasecmp(args[0].c_str(), "CONFIG_FILE", 11) == 0) {
        a.configFile = args[0].size() > 12 ? args[0].substr(12) : std::string();
        first = 1;
    } else if (opensAsFile(kDefaultConfigFile)) {
        a.configFile = kDefaultConfigFile;
    }
    a.params.assign(args.begin() + static_cast<long>(first), args.end());
    return a;
}

const char *missingFilesName(uint32_t kind) {
    switch (kind) {
    case KIND_FC:
        return "FC driver files";
    case KIND_FCOE:
        return "FCoE driver files";
    case KIND_ETH:
        return "KVN driver files";
    default:
        return "IM driver files";
    }
}

InstallRequest requestFor(const InstallerConfig &c, uint32_t kind, const std::string &hotfix) {
    InstallRequest r;
    r.kind = kind;
    r.operation = c.operation;
    r.packageFlags = c.packageFlags;
    switch (kind) {
    case KIND_FC:
        r.infPath = c.fcInfPath;
        r.hotfixText = hotfix;
        break;
    case KIND_FCOE:
        r.infPath = c.fcoeInfPath;
        r.hotfixText = hotfix;
        break;
    case KIND_ETH:
        r.infPath = c.kvndInfPath;
        break;
    default:
        r.infPath = c.imInfPath;
        break;
    }
    return r;
}

enum class Outcome { Success, NotMet, Failure };

// How a status ends the run, by its low 16 bits: 0 and 3010 (a restart
// needed) are success, 10, 670 and 1610 prerequisites not met.
Outcome outcomeOf(HRESULT status) {
    switch (status & 0xFFFF) {
    case 0:
    case 3010:
        return Outcome::Success;
    case 10:
    case 670:
    case 1610:
        return Outcome::NotMet;
    default:
        return Outcome::Failure;
    }
}

// The operations over the selected kinds. Results are kept in run order for
// the printed status.
struct RunResults {
    HRESULT exitStatus = S_OK;
    std::vector<HRESULT> cnaSide; // sequence, or FCoE, Ethernet, intermediate
    HRESULT fc = S_OK;
};

void runOperations(const InstallerConfig &c, InstallLog &log, RunResults &r) {
    std::string hotfix = hotfixForRunningOs(c.w2k8r2Hotfix, c.w2k8Hotfix, c.w2k3Hotfix);
    // The first negative result in run order is the exit status. A
    // restart-needed result is negative too, but a success: it holds the
    // place only until a real failure comes, which must not read as a
    // success. "No device here" is no such failure and leaves it held.
    auto note = [&r](HRESULT hr) {
        if (!failed(hr) || outcomeOf(r.exitStatus) != Outcome::Success)
            return;
        if (r.exitStatus == S_OK || realFailure(hr))
            r.exitStatus = hr;
    };
    if ((c.driverKinds & KIND_CNA) == KIND_CNA) {
        CnaInstallSequence seq(requestFor(c, KIND_FCOE, hotfix), requestFor(c, KIND_ETH, hotfix),
                               requestFor(c, KIND_IM, hotfix), log, c.operation);
        HRESULT hr = seq.run();
        r.cnaSide.push_back(hr);
        note(hr);
    } else {
        if (c.driverKinds & KIND_FCOE) {
            HRESULT hr = DriverKindInstaller(requestFor(c, KIND_FCOE, hotfix), log).dispatch();
            r.cnaSide.push_back(hr);
            note(hr);
        }
        if (c.driverKinds & KIND_ETH) {
            HRESULT hr = DriverKindInstaller(requestFor(c, KIND_ETH, hotfix), log).dispatch();
            r.cnaSide.push_back(hr);
            note(hr);
        }
        if (c.driverKinds & KIND_IM) {
            ImComponentInstaller im(requestFor(c, KIND_IM, hotfix), log);
            HRESULT hr = failed(im.status()) ? im.status() : im.dispatch();
            r.cnaSide.push_back(hr);
            note(hr);
        }
    }
    if (c.driverKinds & KIND_FC) {
        r.fc = DriverKindInstaller(requestFor(c, KIND_FC, hotfix), log).dispatch();
        note(r.fc);
    }
}

// The status the final line names: a real failure, the FC one before those
// of the converged side, else the exit status. The line must never tell
// another outcome than the exit code does, so a named status whose outcome
// differs (a real failure beside an exit status of unmet prerequisites)
// gives way to the exit status.
HRESULT printedStatus(const RunResults &r) {
    HRESULT shown = r.exitStatus;
    if (realFailure(r.fc)) {
        shown = r.fc;
    } else {
        for (HRESULT hr : r.cnaSide)
            if (realFailure(hr)) {
                shown = hr;
                break;
            }
    }
    return outcomeOf(shown) == outcomeOf(r.exitStatus) ? shown : r.exitStatus;
}

uint32_t run(const InstallerConfig &c, InstallLog &log, const std::string &commandLine) {
    plat_difx_set_log_callback(&InstallLog::packageMessageSink, &log);
    log.write("Command line: %s\n", commandLine.c_str());
    RunResults r;
    try {
        runOperations(c, log, r);
    } catch (const std::exception &e) {
        log.write("KVX: %s\n", e.what());
        r.exitStatus = E_OUT_OF_MEMORY;
    }
    HRESULT printed = printedStatus(r);
    log.write("\n------------------------------\n");
    log.write("Component Installation Status:\n");
    log.write("------------------------------\n");
    log.write("\n%s\n", log.summary().c_str());
    log.write("------------------------------\n");
    mapInstallResult(c.oem, printed, log, 1);
    plat_difx_set_log_callback(nullptr, nullptr);
    return mapInstallResult(c.oem, r.exitStatus, log, 0);
}

} // namespace

uint32_t mapInstallResult(bool oem, HRESULT status, InstallLog &log, int print) {
    static const struct {
        const char *line;
        uint32_t oemCode;
        const char *oemLine;
    } kOutcomes[] = {
        {"KVX:Install operation Succeeded(0x%0X)\n", 0, "Installation Succeeded (0x%0X)\n"},
        {"KVX[Error]: Pre-requisites not met. \n", 172, "Pre-requisites not met. \n"},
        {"KVX[Error]: Installation Failed(0x%0X)\n", 171, "Installation Failed (0x%0X)\n"},
    };
    const auto &row = kOutcomes[static_cast<int>(outcomeOf(status))];
    if (print == 1) {
        // The lines are fixed formats; only some of them take the status.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
        log.write(oem ? row.oemLine : row.line, status);
#pragma GCC diagnostic pop
    }
    return oem ? row.oemCode : status;
}

uint32_t installerMain(const std::vector<std::string> &args, const std::string &commandLine) {
    Arguments a = readArguments(args);
    if (a.usage) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    HRESULT hr = platformCheck();
    if (hr != S_OK) {
        std::printf("The installer is incompatible with this platform.\n");
        return hr;
    }
    InstallerConfig config(a.configFile);
    hr = config.status();
    if (hr == S_OK && !a.params.empty() && config.applyCommandLine(a.params) != S_OK)
        hr = E_INVALID_PARAMETER;
    if (hr != S_OK) {
        if (hr == E_FILE_NOT_FOUND || hr == E_INVALID_PARAMETER)
            std::fputs(usageText(), stdout);
        return hr;
    }

    InstallLog log(config.logFilePath);
    if (log.status() != S_OK)
        std::printf("Unable to initialize logfile : %s", config.logFilePath.c_str());
    if (config.operation != OP_VERSION) {
        if (uint32_t kind = config.checkPackageFiles()) {
            log.write("KVX: Error!! the %s are missing.\n", missingFilesName(kind));
            log.write("The installation cannot proceed. Please check the \npackage contents and try again.\n");
            return mapInstallResult(config.oem, E_FILES_MISSING, log, 1);
        }
    }
    if (log.status() != S_OK)
        return E_FILE_CORRUPT;
    return run(config, log, commandLine);
}

} // namespace kvxinst
