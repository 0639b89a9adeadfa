// The VLAN and NIC team restore (unit CnaEthPort): the restore script
// re-applies the saved configuration; its exit code becomes the reply.
//
// The script "kvi_config.sh" lies in the working folder, the host program's
// path cut before "rorovede/bin" (the folder holding the install tree). It is
// run by its full path with the shell /bin/sh, also given by full path, and
// the one argument "/a:restore"; nothing of a request reaches its command
// line, and no program is looked up along PATH.
//
// Script interface: exit code 0 when all was restored, 1 when all or some of
// its commands failed, 2 when there is no saved configuration; anything else
// is an unexpected end.
#include <cstdio>
#include <mutex>
#include <string>

#include "CnaExports.h"
#include "common/RorOvedeError.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

using namespace agt;

namespace {

#define CNA_ETH_SITE AGT_EXPORT_SITE(cnaEthPortLogger(), kCnaMessageSize)

const char kScriptHost[] = "/bin/sh";
const char kScript[] = "kvi_config.sh";
const char kInstallMark[] = "rorovede/bin";
// The script's output kept for the log: 4095 characters and the terminator.
constexpr size_t kOutputSize = 4096;

// One restore at a time in the process: a request that finds one running is
// refused at once, in one step with taking the lock (no gap between a test
// and the lock in which a second restore could slip through).
std::mutex restoreLock;

[[noreturn]] void refuse(const ExportSite &site, const char *logged, const char *message) {
    ErrorRestoreForVlanAndTeam error;
    replaceMessage(error, message);
    fail(site, error, Lvl::Warn, "%s", logged);
}

// Runs the script to its end: true with its exit code, false when it could
// not be started or waited for.
bool runRestoreCommand(const std::string &folder, char *output, size_t size, uint32_t *exitCode) {
    const std::string script = folder + kScript;
    std::string arg0 = kScriptHost, arg1 = script, arg2 = "/a:restore";
    char *argv[] = {&arg0[0], &arg1[0], &arg2[0], nullptr};
    *exitCode = 0;
    const uint32_t e = plat_process_run(kScriptHost, argv, folder.c_str(), output, size, exitCode);
    if (e != 0) {
        printf("CreteChildProceff failed!!\n");
        return false;
    }
    printf("Console Output Read: %s\n", output);
    return true;
}

} // namespace

namespace agt {

Json::Value restoreVlanTeamFor(const std::string &programPath) {
    const ExportSite site = CNA_ETH_SITE;
    std::unique_lock<std::mutex> held(restoreLock, std::try_to_lock);
    if (!held.owns_lock()) {
        printf("Restore Already in Progress..\n");
        refuse(site, "VLAN/TEAM : Got Request from another NXM. Restore already taking place.",
               "Restore Already in Progress..");
    }
    printf("Restore invoked..\n");
    log(site, Lvl::Warn, "Restore team/vlan Invoked ");
    Json::Value reply;
    if (programPath.empty()) {
        log(site, Lvl::Warn, "VLAN/TEAM : GetModuleFileName failed in NXM Agent.");
        return reply;
    }
    const size_t cut = programPath.find(kInstallMark);
    const std::string folder = cut == std::string::npos ? programPath : programPath.substr(0, cut);

    char output[kOutputSize] = {};
    uint32_t exitCode = 0;
    if (!runRestoreCommand(folder, output, sizeof output, &exitCode))
        refuse(site, "VLAN/TEAM : Running Script Failed..due some reason", "Unexpected Error Occurred.");
    printf("Error code the kvi %d\n", int(exitCode));
    if (site.logger->isInfoEnabled())
        site.logger->forcedLog(
            log4cxx::Level::getInfo(),
            boundedFormat(80, "Vlan/Teaming Restore- Error code of the kvi gbdw_exitCode=%d:", int(exitCode)),
            site.where);
    switch (exitCode) {
    case 0:
        return statusReply();
    case 1:
        refuse(site, "Vlan/Teaming Restore failed:  All or some commands failed", "All or some commands failed");
    case 2:
        refuse(site, "Vlan/Teaming Restore failed:  Nothing to restore or No saved configuration",
               "No saved configuration");
    default:
        log(site, Lvl::Warn, "Vlan/Teaming Restore failed: Got into default state");
        return reply;
    }
}

} // namespace agt

AGT_JSON_EXPORT(OnRestoreVlanTeam) {
    (void)request;
    char path[4096] = {};
    if (plat_get_program_path(path, sizeof path) == 0)
        path[0] = '\0';
    return restoreVlanTeamFor(path);
}
