// kvx_installer end to end: arguments, start-up checks, every operation over
// the driver kinds against the emulated driver store, devices and network
// configuration, with its console output, log file and full exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <tuple>

#include "InstallerBed.hpp"
#include "InstallerConfig.h"
#include "platform/difx.h"
#include "platform/emu.hpp"
#include "platform/infstore.h"
#include "platform/netcfg.h"
#include "platform/registry.h"
#include "platform/setupapi.h"

using namespace insttest;

namespace {

// Matches anywhere and by case. "FC Driver" is not found inside "FCoE Driver", so the two kinds'
// status lines can be told apart.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The console output's last line, with its line end.
std::string lastLine(const std::string &output) {
    // The search starts at the second last character so that it passes over the final line end:
    // for "a\nb\n" it finds position 1 and the result is "b\n". Texts of fewer than two characters
    // are returned whole, because size minus 2 would wrap.
    size_t end = output.size() > 1 ? output.rfind('\n', output.size() - 2) : std::string::npos;
    return end == std::string::npos ? output : output.substr(end + 1);
}

// The result points into `store`, so the vector has to outlive it. A name that is not in the store
// gives null, which some tests expect.
const plat::DriverPackage *package(const std::vector<plat::DriverPackage> &store, const std::string &name) {
    for (auto &p : store)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Asks the emulated network configuration directly instead of trusting the installer's output. The
// checks are EXPECT because ASSERT returns without a value and cannot stand in a function
// returning bool. Clean-up runs in the reverse order of set-up: component, configuration, then
// COM.
bool componentInstalled(const char *id) {
    // Only the top bit marks a failed HRESULT, so a non-zero success code, such as the one for COM
    // being initialized already, is accepted.
    EXPECT_EQ(0u, plat_com_initialize() & 0x80000000u);
    plat_netcfg cfg = nullptr;
    EXPECT_EQ(0u, plat_netcfg_create(&cfg));
    EXPECT_EQ(0u, plat_netcfg_initialize(cfg));
    plat_netcfg_comp comp = nullptr;
    uint32_t hr = plat_netcfg_find_component(cfg, id, &comp);
    if (comp)
        plat_netcfg_comp_release(comp);
    plat_netcfg_uninitialize(cfg);
    plat_netcfg_release(cfg);
    plat_com_uninitialize();
    // Anything but exactly 0 counts as not installed, including a non-zero success code.
    return hr == 0;
}

using StartUp = InstallerBed;

TEST_F(StartUp, UsageOnlyForAnExactHelpWord) {
    // "/?" is a request for help and ends with 0. "HELP" is taken as an ordinary parameter and
    // refused, so the same usage text follows an error message and the exit code is a failure.
    Outcome r = install({"/?"});
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_EQ(kvxinst::usageText(), r.output);

    r = install({"HELP"});
    EXPECT_EQ(0x80070057u, r.exitCode);
    EXPECT_EQ(std::string("Invalid command line parameter: HELP\n") + kvxinst::usageText(), r.output);
    EXPECT_EQ("", r.log) << "no log before the parameters are known";
}

TEST_F(StartUp, ANamedConfigurationFileThatIsMissingEndsWithUsage) {
    // The key is accepted in lower case. The exit code is the status `InstallerConfig` gives for a
    // file it cannot open, and nothing but the usage text is printed.
    Outcome r = install({"config_file=" + dir("none.ini")});
    EXPECT_EQ(0x80070002u, r.exitCode);
    EXPECT_EQ(kvxinst::usageText(), r.output);
}

TEST_F(StartUp, TheDefaultConfigurationFileIsReadAndTheCommandLineWins) {
    writePackages();
    // The file supplies the operation and the command line replaces the kind. The output shows
    // both: a version report, which comes from VERSION, about FCoE and not FC devices.
    kvxtest::writeFile(dir("inst/crvn_install.ini"), "INSTALL_OP=VERSION\nDRIVER_TYPE=FC\n");
    Outcome r = install({"DRIVER_TYPE=FCOE"});
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(contains(r.output, "No FCoE devices found")) << r.output;
    EXPECT_FALSE(contains(r.output, "FC devices")) << r.output;
}

TEST_F(StartUp, RefusesIncompatiblePlatforms) {
    // The version is compared before the service pack: 5.1 with service pack 3 is refused although
    // 5.2 is refused just for being below service pack 2. The architecture cases use a 6.1 system,
    // so their codes do not come from the version.
    const struct {
        int architecture, major, minor, sp;
        uint32_t code;
    } cases[] = {
        {6, 6, 1, 1, 0xE0000235}, // IA64
        {0, 6, 1, 1, 0x8007000A}, // 32-bit x86
        {9, 5, 2, 1, 0x8007047E}, // 2003 before SP2
        {9, 5, 1, 3, 0x8007047E}, // older than 2003, whatever its service pack
    };
    for (auto &c : cases) {
        host["os"]["architecture"] = c.architecture;
        host["os"]["major"] = c.major;
        host["os"]["minor"] = c.minor;
        host["os"]["servicePackMajor"] = c.sp;
        writePackages();
        // The host description changes with each pass, so the emulator is reset before the
        // installer runs on it.
        plat::emu::reset();
        Outcome r = install({});
        EXPECT_EQ(c.code, r.exitCode) << c.architecture << " " << c.major << "." << c.minor << " SP" << c.sp;
        EXPECT_EQ("The installer is incompatible with this platform.\n", r.output);
    }
}

TEST_F(StartUp, ALogThatCannotBeOpenedEndsTheRunBeforeAnyOperation) {
    writePackages();
    // The folders do not exist and are not created for the log. The message is the whole output
    // and has no line end.
    std::string log = dir("no/such/folder/inst.log");
    Outcome r = install({"LOG_FILE_PATH=" + log});
    EXPECT_EQ(0x80070570u, r.exitCode);
    EXPECT_EQ("Unable to initialize logfile : " + log, r.output);
    EXPECT_TRUE(plat::driverStorePackages().empty());
}

TEST_F(StartUp, MissingPackageFilesStopTheRunAndTheOemVariantExitsWith171) {
    writePackages();
    std::remove(dir("fc/kvxd.inf").c_str());
    // In the OEM variant a failure exits with 171 whatever its status. The real status,
    // 0x80070654, appears in the final line, and the second run below returns it as the exit code.
    Outcome r = install({"OEM_NAME=QTX_SUPS"});
    EXPECT_EQ(171u, r.exitCode);
    EXPECT_EQ("KVX: Error!! the FC driver files are missing.\n"
              "The installation cannot proceed. Please check the \npackage contents and try again.\n"
              "Installation Failed (0x80070654)\n",
              r.output);
    // The log is open before the package check, so the error stands in it directly after the
    // opening line.
    EXPECT_TRUE(contains(r.log, "KVX: Begin\nKVX: Error!! the FC driver files")) << r.log;
    EXPECT_TRUE(plat::driverStorePackages().empty());

    // A folder named like the INF is no package file either.
    std::filesystem::create_directories(dir("fc/kvxd.inf"));
    r = install({"DRIVER_TYPE=HBA"});
    EXPECT_EQ(0x80070654u, r.exitCode);
    EXPECT_TRUE(contains(r.output, "KVX[Error]: Installation Failed(0x80070654)\n")) << r.output;
}

using Install = InstallerBed;

TEST_F(Install, AllKindsRunTheConvergedSequenceThenFc) {
    writePackages();
    Outcome r = install({});
    ASSERT_EQ(0u, r.exitCode) << r.output;
    size_t fcoe = r.output.find("KVX: Installing FCoE Driver ...");
    size_t eth = r.output.find("KVX: Installing Eth Driver ...");
    size_t im = r.output.find("IM Driver Install Status : 0x0");
    size_t fc = r.output.find("KVX: Installing FC Driver ...");
    // One chain checks presence and order together. A text that is not found gives `npos`, the
    // largest value, which cannot be less than the next position, and the last term covers the FC
    // line.
    EXPECT_TRUE(fcoe < eth && eth < im && im < fc && fc != std::string::npos) << r.output;
    EXPECT_TRUE(contains(r.output, "Error : 0\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "Component Installation Status:\n------------------------------\n\n"
                                   "*** FCoE Driver Install Status : 0x0\nSuccess\n\n"
                                   "*** Eth Driver Install Status : 0x0\nSuccess\n\n"
                                   "*** IM Driver Install Status : 0x0\nSuccess\n\n"
                                   "*** FC Driver Install Status : 0x0\nSuccess\n\n\n"
                                   "------------------------------\n"
                                   "KVX:Install operation Succeeded(0x0)\n"))
        << r.output;
    // The log holds what the console showed, between its opening and closing lines.
    EXPECT_TRUE(contains(r.log, "KVX: Begin\nCommand line: ")) << r.log;
    EXPECT_TRUE(contains(r.log, "KVX:Install operation Succeeded(0x0)\n[")) << r.log;
    // "KVX: End\n" has 9 characters, so finding it at size minus 9 means that the log ends with
    // it.
    EXPECT_EQ(r.log.size() - 9, r.log.rfind("KVX: End\n"));

    auto store = plat::driverStorePackages();
    for (const char *name : {"kvxd.inf", "kvxdfcoe.inf", "kvnd6.inf"}) {
        const plat::DriverPackage *p = package(store, name);
        ASSERT_NE(nullptr, p) << name;
        EXPECT_TRUE(p->installed) << name;
        EXPECT_EQ("3.2.1.0", p->version);
    }
    // The HBA's devices take the FC service. The converged adapter's four devices, checked next,
    // are shared between the FCoE and the Ethernet service.
    for (const std::string &id : devices("DEV_0013"))
        EXPECT_EQ("kvxd", deviceText(id, PLAT_SPDRP_SERVICE)) << id;
    auto cna = devices("DEV_0014");
    ASSERT_EQ(4u, cna.size());
    for (const std::string &id : cna) {
        std::string service = deviceText(id, PLAT_SPDRP_SERVICE);
        EXPECT_TRUE(service == "kvxdfcoe" || service == "kvnd") << id << " " << service;
    }
    EXPECT_TRUE(componentInstalled("CRVNKVIP"));
}

TEST_F(Install, AnOlderOrEqualPackageNeedsForceAndThenARestart) {
    writePackages();
    ASSERT_EQ(0u, install({"DRIVER_TYPE=HBA"}).exitCode);

    // The same version again is refused with a code and advice, while the version report still
    // names the installed driver.
    Outcome again = install({"DRIVER_TYPE=HBA"});
    EXPECT_EQ(0x800F0211u, again.exitCode);
    EXPECT_TRUE(contains(again.output, "*** FC Driver Install Status : 0x800F0211\nINFO: All devices found already "
                                       "have a better driver than what is contained in the specified inf file. To "
                                       "force an install, use the FORCED_INSTALL=TRUE parameter.\n"))
        << again.output;
    EXPECT_TRUE(contains(again.output, "KVX[INFO]: Currently installed driver version for FC adapter is: 3.2.1.0 "
                                       "(11/2/2026)\n\n"))
        << again.output;

    // Both version and date are older than those installed, so the package can go in only by
    // force. The INF is rewritten on disk between runs.
    writeInf("fc/kvxd.inf", fcInf("3.1.0.0", "01/15/2025"));
    // Replacing a driver in use gives 0x80070BC2, a success that needs a restart. The OEM exit
    // code of 0 drops that detail, so it has to be read from the status and final lines.
    Outcome forced = install({"DRIVER_TYPE=HBA", "FORCED_INSTALL=TRUE", "OEM_NAME=QTX_SUPS"});
    EXPECT_EQ(0u, forced.exitCode) << "a restart-needed success is 0 in the OEM variant";
    EXPECT_TRUE(contains(forced.output, "FC Driver Install Status : 0x80070BC2\n")) << forced.output;
    EXPECT_TRUE(contains(forced.output, "Installation Succeeded (0x80070BC2)\n")) << forced.output;
    // The returned vector is a temporary, but it lives until the comparison is done, so the
    // pointer into it is still valid here.
    EXPECT_EQ("3.1.0.0", package(plat::driverStorePackages(), "kvxd.inf")->version);
}

TEST_F(Install, AFailedEthernetPackageRollsTheFcoePackageBack) {
    writePackages();
    // The FCoE step comes first and succeeds, then this INF makes the Ethernet step fail. The FCoE
    // package must then go again, the intermediate step must not start, and the exit code is that
    // of the Ethernet failure, not that of the rollback.
    kvxtest::writeFile(dir("net/kvnd6.inf"), "[Version]\nClass=Net\n; no DriverVer: not a package\n");
    Outcome r = install({"DRIVER_TYPE=CNA"});
    EXPECT_EQ(0x800F0003u, r.exitCode) << r.output;
    EXPECT_TRUE(contains(r.output, "FCoE Driver Install Status : 0x0\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "Eth Driver Install Status : 0x800F0003\n")) << r.output;
    // The match ends at "0x", so the rollback's own status is left open.
    EXPECT_TRUE(contains(r.output, "FCoE Driver Uninstall Status : 0x")) << r.output;
    EXPECT_FALSE(contains(r.output, "IM Driver Install Status")) << r.output;
    EXPECT_TRUE(contains(r.output, "KVX[Error]: Installation Failed(0x800F0003)\n")) << r.output;
    EXPECT_TRUE(plat::driverStorePackages().empty());
    // The rollback has to free the devices as well as empty the store: no converged device may
    // keep a service.
    for (const std::string &id : devices("DEV_0014"))
        EXPECT_EQ("", deviceText(id, PLAT_SPDRP_SERVICE)) << id;
    EXPECT_FALSE(componentInstalled("CRVNKVIP"));
}

TEST_F(Install, ARestartNeedingFcoeStepDoesNotHideTheEthernetFailure) {
    writePackages();
    ASSERT_EQ(0u, install({"DRIVER_TYPE=FCOE"}).exitCode);
    // A newer version over the installed one, so no force is needed. Replacing the driver in use
    // makes this step end with 0x80070BC2.
    writeInf("fcoe/kvxdfcoe.inf", fcoeInf("3.2.2.0", "12/01/2026"));
    kvxtest::writeFile(dir("net/kvnd6.inf"), "[Version]\nClass=Net\n");
    Outcome r = install({"DRIVER_TYPE=CNA"});
    EXPECT_TRUE(contains(r.output, "FCoE Driver Install Status : 0x80070BC2\n")) << r.output;
    // The restart code is a success and the sequence goes on, but the later failure has to replace
    // it as the run's result.
    EXPECT_EQ(0x800F0003u, r.exitCode) << r.output;
    EXPECT_TRUE(contains(r.output, "KVX[Error]: Installation Failed(0x800F0003)\n")) << r.output;
}

TEST_F(Install, ADeviceWaitingForARestartMakesTheInstallNeedOne) {
    host["drivers"]["kvxd"]["present"] = true; // devices that have the service already
    writePackages();
    auto fc = devices("DEV_0013");
    ASSERT_EQ(2u, fc.size());
    for (const std::string &id : fc) {
        // No driver recorded, so the package replaces nothing that runs.
        std::string driverKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\" +
                                regText("SYSTEM\\CurrentControlSet\\Enum\\" + id, "Driver");
        plat_hkey k = nullptr;
        ASSERT_EQ(0u, plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, driverKey.c_str(), PLAT_KEY_ALL_ACCESS, &k));
        plat_reg_delete_value(k, "DriverVersion");
        plat_reg_close_key(k);
    }
    // The second device, not the first, waits for a restart.
    plat_hkey k = nullptr;
    ASSERT_EQ(0u, plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, ("SYSTEM\\CurrentControlSet\\Enum\\" + fc[1]).c_str(),
                                    PLAT_KEY_ALL_ACCESS, &k));
    // The flags say loaded and running, but in need of a restart. They are set before the install,
    // so the 0x80070BC2 below comes from the device's state and not from the package.
    uint32_t status = PLAT_DN_DRIVER_LOADED | PLAT_DN_STARTED | PLAT_DN_NEED_RESTART;
    plat_reg_set_value(k, "DevNodeStatus", PLAT_REG_DWORD, &status, sizeof status);
    plat_reg_close_key(k);

    Outcome r = install({"DRIVER_TYPE=FC"});
    EXPECT_EQ(0x80070BC2u, r.exitCode) << r.output;
    EXPECT_TRUE(contains(r.output, "KVX:Install operation Succeeded(0x80070BC2)\n")) << r.output;
}

// HBA selects the FC kind alone. Besides the output, the store's single package shows that no
// other kind was installed.
TEST_F(Install, HbaRunsOnlyTheFcInstaller) {
    writePackages();
    Outcome r = install({"DRIVER_TYPE=HBA"});
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_FALSE(contains(r.output, "FCoE")) << r.output;
    EXPECT_FALSE(contains(r.output, "Eth ")) << r.output;
    EXPECT_FALSE(contains(r.output, "IM ")) << r.output;
    EXPECT_EQ(1u, plat::driverStorePackages().size());
}

TEST_F(Install, NoFcDeviceFailsTheRunOnItsFinalLineAsInItsExitCode) {
    host["adapters"].removeIndex(0, nullptr); // the FC HBA
    writePackages();
    // The other kinds install with 0, so the missing FC device decides the result. `kResultCases`
    // has the contrasting case: after a step that needs a restart, a missing FC device does not
    // fail the run.
    Outcome r = install({});
    EXPECT_EQ(0x800F020Bu, r.exitCode) << r.output;
    EXPECT_TRUE(contains(r.output, "FC Driver Install Status : 0x800F020B\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "INFO: There aren't any live devnodes")) << r.output;
    EXPECT_EQ("KVX[Error]: Installation Failed(0x800F020B)\n", lastLine(r.output)) << r.output;

    // Same failure in the OEM variant: the exit code turns into 171, the final line keeps
    // 0x800F020B.
    r = install({"OEM_NAME=QTX_SUPS", "DRIVER_TYPE=FC"});
    EXPECT_EQ(171u, r.exitCode);
    EXPECT_EQ("Installation Failed (0x800F020B)\n", lastLine(r.output)) << r.output;
}

TEST_F(Install, APackageForAbsentDevicesCanBePreinstalled) {
    host["adapters"].removeIndex(0, nullptr);
    writePackages();
    // Preinstalling puts the package in the store without needing a device. Install would end with
    // 0x800F020B on this host. The package is then listed but not marked installed.
    Outcome r = install({"INSTALL_OP=PREINSTALL", "DRIVER_TYPE=FC"});
    EXPECT_EQ(0u, r.exitCode) << r.output;
    size_t line = r.output.find("FC Driver PreInstall Status : 0x0\n");
    size_t report = r.output.find("KVX[INFO]: No FC devices found or no driver is installed yet.\n\n");
    // `line` needs no check of its own: if it were `npos`, it could not be less than `report`.
    EXPECT_TRUE(line < report && report != std::string::npos) << r.output;
    auto store = plat::driverStorePackages();
    const plat::DriverPackage *p = package(store, "kvxd.inf");
    ASSERT_NE(nullptr, p);
    EXPECT_FALSE(p->installed);

    // A repeated preinstall is a failure, unlike the uninstall of something that is not there.
    r = install({"INSTALL_OP=PREINSTALL", "DRIVER_TYPE=FC"});
    EXPECT_EQ(0x800700B7u, r.exitCode) << "already in the store";
}

TEST_F(Install, UninstallOfWhatIsNotInstalledIsNoFailure) {
    writePackages();
    // The steps report codes other than 0, 0x1 for the component and 0x800F0302 for the packages.
    // These mean that there was nothing to remove, so they appear in the status lines but must not
    // reach the final line or the exit code.
    Outcome r = install({"INSTALL_OP=UNINSTALL"});
    EXPECT_EQ(0u, r.exitCode) << r.output;
    EXPECT_TRUE(contains(r.output, "IM Driver Uninstall Status : 0x1\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "Eth Driver Uninstall Status : 0x800F0302\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "FC Driver Uninstall Status : 0x800F0302\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "INFO: The package being tried to uninstall is not installed on the system.\n"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "KVX:Install operation Succeeded(0x0)\n")) << r.output;
}

TEST_F(Install, UninstallRemovesPackagesDriversAndTheComponent) {
    writePackages();
    ASSERT_EQ(0u, install({}).exitCode);
    Outcome r = install({"INSTALL_OP=UNINSTALL"});
    // The packages, services and component are gone as soon as the run ends, even though the exit
    // code still asks for a restart.
    EXPECT_EQ(0x80070BC2u, r.exitCode) << "drivers in use go at the next restart";
    EXPECT_TRUE(contains(r.output, "IM Driver Uninstall Status : 0x0\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "FCoE Driver Uninstall Status : 0x80070BC2\n")) << r.output;
    EXPECT_TRUE(plat::driverStorePackages().empty());
    EXPECT_FALSE(componentInstalled("CRVNKVIP"));
    for (const std::string &id : devices("VEN_1E7C"))
        EXPECT_EQ("", deviceText(id, PLAT_SPDRP_SERVICE)) << id;
}

TEST_F(Install, VersionAndLocateInfReportTheInstalledDriver) {
    writePackages();
    // With nothing installed, both reports say so and exit with 0. After the install the same two
    // calls name the driver.
    Outcome r = install({"INSTALL_OP=VERSION", "DRIVER_TYPE=FC"});
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(contains(r.output, "KVX[INFO]: No FC devices found or no driver is installed yet.\n\n")) << r.output;
    r = install({"INSTALL_OP=LOCATEINF", "DRIVER_TYPE=FC"});
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(contains(r.output, "KVX: No FC device found\n")) << r.output;

    ASSERT_EQ(0u, install({"DRIVER_TYPE=FC"}).exitCode);
    r = install({"INSTALL_OP=VERSION", "DRIVER_TYPE=FC"});
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(contains(r.output, "KVX[INFO]: Currently installed driver version for FC adapter is: 3.2.1.0 "
                                   "(11/2/2026)\n\n"))
        << r.output;
    r = install({"INSTALL_OP=LOCATEINF", "DRIVER_TYPE=FC"});
    EXPECT_EQ(0u, r.exitCode);
    // The match stops after "oem" because the rest of the name is given by the driver store.
    EXPECT_TRUE(contains(r.output, "KVX: Currently applied inf is : oem")) << r.output;

    // Unlike a report that finds no device, an operation the kind does not support is an error,
    // and no status line is printed for it.
    r = install({"INSTALL_OP=LOCATEINF", "DRIVER_TYPE=IM"});
    EXPECT_EQ(0x80070032u, r.exitCode) << "the intermediate component has no INF report";
    EXPECT_FALSE(contains(r.output, "IM Driver")) << r.output;
}

TEST_F(Install, DevicesOfOtherDriversDoNotHideTheKindsDevices) {
    writePackages();
    // Devices of the same class listed before the adapters: one without a
    // service, one whose service name is longer than 20 characters.
    plat_hdevinfo set = plat_setupdi_create_device_info_list(&PLAT_GUID_DEVCLASS_SCSIADAPTER);
    ASSERT_NE(PLAT_INVALID_DEVINFO, set);
    plat_devinfo_data dev = {};
    dev.cbSize = sizeof dev;
    // `dev` describes the device just created, so the service has to be set before the second
    // create call below reuses it.
    ASSERT_EQ(1, plat_setupdi_create_device_info(set, "PCI\\VEN_0001&DEV_0001\\1", &PLAT_GUID_DEVCLASS_SCSIADAPTER,
                                                 "RAID controller", &dev));
    const char longService[] = "raidcontrollerminiport";
    // The name has 22 characters. `sizeof` gives 23 because it counts the terminating null, which
    // belongs to the stored text.
    ASSERT_EQ(1, plat_setupdi_set_device_registry_property(set, &dev, PLAT_SPDRP_SERVICE, longService,
                                                           sizeof longService));
    ASSERT_EQ(1, plat_setupdi_create_device_info(set, "PCI\\VEN_0001&DEV_0002\\1", &PLAT_GUID_DEVCLASS_SCSIADAPTER,
                                                 "Unknown device", &dev));
    plat_setupdi_destroy_device_info_list(set);

    // The search for the adapter has to pass over a device with no service and one with a long
    // service name. Stopping at either would report no FC driver.
    ASSERT_EQ(0u, install({"DRIVER_TYPE=FC"}).exitCode);
    Outcome r = install({"INSTALL_OP=VERSION", "DRIVER_TYPE=FC"});
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(contains(r.output, "Currently installed driver version for FC adapter is: 3.2.1.0")) << r.output;
}

TEST_F(Install, RequiredHotfixMissingMeansPrerequisitesNotMet) {
    writePackages();
    // The text has three parts divided by colons: hotfix, category and description, and each is
    // printed on its own line. The category counts in any case: "required" here and "Required" in
    // the second run both stop the installer.
    Outcome r = install({"DRIVER_TYPE=FC", "W2K8R2_HOTFIX=KB7777777:required:Needed by the driver"});
    EXPECT_EQ(0x8007000Au, r.exitCode);
    EXPECT_TRUE(contains(r.output, "Missing Hotfix: KB7777777\nCategory: required\nDescription: Needed by the driver\n"
                                   "Please apply the above required hotfix and try again\n"
                                   "FC Driver PreRequisite Status : 0x8007000A\n"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "KVX[Error]: Pre-requisites not met. \n")) << r.output;
    EXPECT_TRUE(plat::driverStorePackages().empty());

    // The check operation gives the same status and exit code as the install, but explains it in
    // the summary.
    r = install({"INSTALL_OP=CHKPREREQUISITE", "DRIVER_TYPE=FC", "W2K8R2_HOTFIX=KB7777777:Required:x"});
    EXPECT_EQ(0x8007000Au, r.exitCode);
    EXPECT_TRUE(contains(r.output, "*** FC Driver PreRequisite Status : 0x8007000A\nThe environment is incorrect.\n"))
        << r.output;
}

TEST_F(Install, TheIntermediateComponentWaitsForTheWriteLockThenGivesUp) {
    writePackages();
    ASSERT_EQ(0u, plat_com_initialize());
    plat_netcfg cfg = nullptr;
    ASSERT_EQ(0u, plat_netcfg_create(&cfg));
    // The lock is taken under another name before the installer runs, so the installer has to wait
    // and then give up. It reads the holder's name for its message.
    ASSERT_EQ(0u, plat_netcfg_acquire_write_lock(cfg, 1000, "Network Tuner", nullptr));
    Outcome r = install({"DRIVER_TYPE=IM"});
    char *holder = nullptr;
    // Asked after the run and before the release below: the lock still being held under the first
    // name shows that the installer left it alone.
    EXPECT_EQ(0u, plat_netcfg_is_write_locked(cfg, &holder)) << "the installer never releases a lock it did not get";
    EXPECT_STREQ("Network Tuner", holder);
    // The name was allocated by the query, so the caller has to free it. Lock, configuration and
    // COM are then released in the reverse order of set-up, ahead of the remaining checks.
    plat_com_free(holder);
    plat_netcfg_release_write_lock(cfg);
    plat_netcfg_release(cfg);
    plat_com_uninitialize();
    EXPECT_EQ(0x8004A024u, r.exitCode) << r.output;
    EXPECT_TRUE(contains(r.output, "INFO: Could not get the lock held byNetwork Tuner\n"
                                   "INFO: AcquireWriteLock return value = 0x1\n"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "IM Driver COM Initialization failed Status : 0x8004A024\n")) << r.output;
    // The path line belongs to the copying of the INF files. Its absence shows that the lock is
    // obtained before that step.
    EXPECT_FALSE(contains(r.output, "IM_Prot path")) << "nothing copied";
    EXPECT_FALSE(componentInstalled("CRVNKVIP"));
}

TEST_F(Install, AnInfAlreadyInTheStoreIsReplacedAndTheInstallGoesOn) {
    writePackages();
    char stored[260];
    // Only the protocol INF goes into the store beforehand, so the installer meets an existing
    // copy in the middle of its sequence and has to carry on until the component is installed.
    ASSERT_EQ(1, plat_setup_copy_oem_inf(dir("net/kvip.inf").c_str(), "", PLAT_SPOST_PATH, 0, stored, sizeof stored,
                                         nullptr));
    Outcome r = install({"DRIVER_TYPE=IM"});
    EXPECT_EQ(0u, r.exitCode) << r.output;
    EXPECT_TRUE(contains(r.output, "IM_Prot path: " + dir("net/kvip.inf") + "\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "IM Driver Install Status : 0x0\n")) << r.output;
    EXPECT_TRUE(componentInstalled("CRVNKVIP"));
}

// A package call of the emulated driver store that ends at once with this
// result (0 included), asking for a restart when `restart` is set.
Json::Value difxResult(const char *call, const char *service, const char *error, bool restart = false) {
    Json::Value f;
    // `device` carries the name of the call and `driver` the service, so a result hits one call
    // for one kind and leaves the other kinds alone. `error` is text, in decimal or in hexadecimal
    // with 0x.
    f["kind"] = "difx-result";
    f["device"] = call;
    f["driver"] = service;
    f["error"] = error;
    f["value"] = restart ? 1 : 0;
    return f;
}

// Error 0 with the restart request is a success. The installer turns it into 0x80070BC2, as the
// cases below expect.
Json::Value needsRestart(const char *call, const char *service) { return difxResult(call, service, "0", true); }

// The final line the run ends with, in either variant.
std::string finalLine(bool oem, bool success, uint32_t status) {
    // The wording follows `success` and cannot be taken from the status: 0x80070BC2 has the top
    // bit of a failure and yet is a success. The format adds no padding, so a status of 0 prints
    // as 0x0.
    char line[80];
    if (oem)
        std::snprintf(line, sizeof line, success ? "Installation Succeeded (0x%0X)\n" : "Installation Failed (0x%0X)\n",
                      status);
    else
        std::snprintf(line, sizeof line,
                      success ? "KVX:Install operation Succeeded(0x%0X)\n" : "KVX[Error]: Installation Failed(0x%0X)\n",
                      status);
    return line;
}

// One run with prepared package results and its expected end. `args` leaves out the OEM parameter,
// because each case is run once without and once with it.
struct ResultCase {
    const char *what;
    std::vector<std::string> args;
    std::vector<Json::Value> results; // per-kind package results
    uint32_t exitCode;                // outside the OEM variant
    bool success;                     // the final line's word, and 0 or 171 in the OEM variant
    uint32_t shown;                   // the status the final line names
};

// Three rules are covered. A failure outranks a restart request whichever comes first. A missing
// FC device after a restart request leaves the run a success with 0x80070BC2. A failed Ethernet
// step does not keep FC from running, but FC's restart request must not hide it. The injected
// errors come back as status codes: 5 as 0x80070005, 0xE0000003 as 0x800F0003. Empty arguments
// mean all kinds.
const ResultCase kResultCases[] = {
    {"InstallFcoeNeedsRestartThenFcFails", {"DRIVER_TYPE=FCOE|FC"},
     {needsRestart("install", "kvxdfcoe"), difxResult("install", "kvxd", "5")}, 0x80070005, false, 0x80070005},
    {"InstallFcoeFailsThenFcNeedsRestart", {"DRIVER_TYPE=FCOE|FC"},
     {difxResult("install", "kvxdfcoe", "5"), needsRestart("install", "kvxd")}, 0x80070005, false, 0x80070005},
    {"InstallEthernetFailsAndRollsBackThenFcNeedsRestart", {},
     {difxResult("install", "kvnd", "0xE0000003"), needsRestart("install", "kvxd")}, 0x800F0003, false, 0x800F0003},
    {"InstallFcNeedsRestartAfterTheConvergedSequence", {}, {needsRestart("install", "kvxd")}, 0x80070BC2, true,
     0x80070BC2},
    {"InstallFcoeNeedsRestartThenNoFcDevice", {"DRIVER_TYPE=FCOE|FC"},
     {needsRestart("install", "kvxdfcoe"), difxResult("install", "kvxd", "0xE000020B")}, 0x80070BC2, true,
     0x80070BC2},
    {"InstallConvergedNeedsRestartThenNoFcDevice", {},
     {needsRestart("install", "kvxdfcoe"), difxResult("install", "kvxd", "0xE000020B")}, 0x80070BC2, true,
     0x80070BC2},
    {"UninstallFcoeNeedsRestartThenFcFails", {"INSTALL_OP=UNINSTALL", "DRIVER_TYPE=FCOE|FC"},
     {needsRestart("uninstall", "kvxdfcoe"), difxResult("uninstall", "kvxd", "5")}, 0x80070005, false, 0x80070005},
    {"UninstallFcoeFailsThenFcNeedsRestart", {"INSTALL_OP=UNINSTALL", "DRIVER_TYPE=FCOE|FC"},
     {difxResult("uninstall", "kvxdfcoe", "5"), needsRestart("uninstall", "kvxd")}, 0x80070005, false, 0x80070005},
    {"UninstallEthernetFailsThenFcNeedsRestart", {"INSTALL_OP=UNINSTALL"},
     {difxResult("uninstall", "kvnd", "5"), needsRestart("uninstall", "kvxd")}, 0x80070005, false, 0x80070005},
    {"UninstallBothNeedRestart", {"INSTALL_OP=UNINSTALL", "DRIVER_TYPE=FCOE|FC"},
     {needsRestart("uninstall", "kvxdfcoe"), needsRestart("uninstall", "kvxd")}, 0x80070BC2, true, 0x80070BC2},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `ResultCase`. Without it a failing case would be printed as raw bytes.
void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.what; }

// `InstallerBed` is a fixture already, so just the parameter interface is added. `TestWithParam`
// would bring in a second `Test` base.
class RunResult : public InstallerBed, public ::testing::WithParamInterface<std::tuple<ResultCase, bool>> {};

TEST_P(RunResult, TheFinalLineAndTheExitCodeAgree) {
    const auto &[c, oem] = GetParam();
    // Added before `writePackages`. A change to `host` made after a run is passed on with
    // `writeHost`, as in the last test.
    for (const Json::Value &f : c.results)
        host["faults"].append(f);
    writePackages();
    std::vector<std::string> args = c.args;
    if (oem)
        args.push_back("OEM_NAME=QTX_SUPS");
    Outcome r = install(args);
    // The OEM exit code knows 0 and 171 and nothing else, so a needed restart looks like a plain
    // success there. The final line names the status in both variants, which is why both are
    // compared.
    EXPECT_EQ(oem ? (c.success ? 0u : 171u) : c.exitCode, r.exitCode) << r.output;
    EXPECT_EQ(finalLine(oem, c.success, c.shown), lastLine(r.output)) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RunResult, ::testing::Combine(::testing::ValuesIn(kResultCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<RunResult::ParamType> &info) {
                             // The case's own text becomes part of the test name, so it has to be
                             // unique and made of letters, digits and '_'. The second round of
                             // each case gets a suffix, as in "UninstallBothNeedRestart_Oem".
                             return std::string(std::get<0>(info.param).what) +
                                    (std::get<1>(info.param) ? "_Oem" : "");
                         });

TEST_F(Install, AFailedEthernetUninstallKeepsTheFcoePackageAndFailsTheRun) {
    writePackages();
    ASSERT_EQ(0u, install({}).exitCode);
    // Added after the good install and written out at once, so the fault can affect the uninstall
    // alone.
    host["faults"].append(difxResult("uninstall", "kvnd", "5"));
    writeHost();
    Outcome r = install({"INSTALL_OP=UNINSTALL"});
    EXPECT_TRUE(contains(r.output, "IM Driver Uninstall Status : 0x0\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "Eth Driver Uninstall Status : 0x80070005\n")) << r.output;
    EXPECT_FALSE(contains(r.output, "FCoE Driver Uninstall Status")) << "the FCoE package stays with the network side";
    EXPECT_TRUE(contains(r.output, "FC Driver Uninstall Status : 0x80070BC2\n")) << "the FC driver is in use";
    // The FC step runs after the failed Ethernet step and ends with 0x80070BC2. The earlier
    // failure still decides the exit code and the final line.
    EXPECT_EQ(0x80070005u, r.exitCode) << r.output;
    EXPECT_EQ("KVX[Error]: Installation Failed(0x80070005)\n", lastLine(r.output)) << r.output;
    auto store = plat::driverStorePackages();
    // What is left matches the order of the steps: the component went before the Ethernet failure,
    // the FC package after it, and the FCoE and Ethernet packages both stay. The converged devices
    // therefore still have their services.
    EXPECT_EQ(nullptr, package(store, "kvxd.inf"));
    ASSERT_NE(nullptr, package(store, "kvxdfcoe.inf"));
    ASSERT_NE(nullptr, package(store, "kvnd6.inf"));
    for (const std::string &id : devices("DEV_0014"))
        EXPECT_NE("", deviceText(id, PLAT_SPDRP_SERVICE)) << id;
    EXPECT_FALSE(componentInstalled("CRVNKVIP"));
}

} // namespace
