// nxmagent: the command line and the start-up order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "AdapterLibraryApi.hpp"
#include "AgentLogging.hpp"
#include "AgentPaths.hpp"
#include "CredentialManager.hpp"
#include "UriHandlers.hpp"
#include "WinAgent.hpp"
#include "platform/process.h"
#include "platform/service.h"
#include "web/FileHandler.hpp"
#include "web/WebServer.hpp"

namespace {

const char kBanner[] = "ORVEX Web Server version 0.4.5.9 SSL\n\n";
const char kDefaultConfig[] = "../conf/orvex.conf";
const char kDefaultFilesPath[] = "../htdocs";
// Where the server listens. The service listens on every address; tests and
// a developer's run can keep it on loopback.
const char *bindAddress() {
    const char *configured = getenv("KVX_BIND_ADDRESS");
    return configured && *configured ? configured : "0.0.0.0";
}

void printUsage(const char *program) {
    printf("%s", kBanner);
    printf("Usage: %s  [-d] [-h] [-i] [-u] [-c configuration file] [-s username]\n\n", program);
    printf(" -c configuration file : Specify configuration file path\n");
    printf(" -s username           : Set password for username\n");
    printf(" -h                    : Show help\n");
    printf(" -d                    : Run as daemon/service\n");
    printf(" -i                    : Install service   (Windows only)\n");
    printf(" -u                    : Uninstall service (Windows only)\n");
    printf(" -v                    : Displays the version\n");
    printf("\n");
}

// The install root's folder for -s: the program's folder, then "..".
void changeToInstallRoot() {
    std::string folder = agentProgramFolder() + "/../";
    if (chdir(folder.c_str()) != 0)
        perror(folder.c_str());
}

int bindOrExplain() {
    std::string error;
    if (loadAdapterLibrary(error))
        return 0;
    printf("%s\n", error.c_str());
    printf("nxmagent: the adapter library %s cannot be used; exiting.\n",
           AdapterLibraryApi::libraryPath().c_str());
    fflush(stdout);
    return 1;
}

int finish(int code) {
    fflush(stdout);
    plat_record_exit_code(static_cast<uint32_t>(code));
    return code;
}

} // namespace

int main(int argc, char **argv) {
    // Whatever mask it is started with (a service manager's may be 0), what
    // the agent makes without a mode of its own, its logs first of all, is
    // for its owner and group to read and for nobody else to change.
    umask(umask(0) | 027);
    // The console is often a file or a pipe (a service manager, a log
    // collector, "| tee"), where standard output would be block-buffered and
    // the lines printed without a flush would arrive minutes late, together.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The allocator gives each worker thread an arena of its own (up to
    // eight per core), and memory freed in one stays with it: under a few
    // clients the agent grew from 14 to over 80 MB of mostly free pages.
    // Two arenas keep that near 40 MB at no measurable cost in speed.
    mallopt(M_ARENA_MAX, 2);
    CWinAgent agent("nxmagent", "Corvane NXM Agent Service");
    plat_signals_init();
    plat_console_set_handler(onSignal);

    const char *configPath = kDefaultConfig;
    bool serviceMode = false;
    bool invalid = false;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (strlen(word) != 2 || word[0] != '-') {
            invalid = true;
            continue;
        }
        switch (word[1]) {
        case 'c':
            if (i + 1 < argc)
                configPath = argv[++i];
            else
                invalid = true;
            break;
        case 'd':
            serviceMode = true;
            break;
        case 'h':
            printUsage(argv[0]);
            return finish(0);
        case 'i':
            return finish(agent.install());
        case 'u':
            return finish(agent.uninstall());
        case 'l': {
            if (int failed = bindOrExplain())
                return finish(failed);
            printf("Library version : %s\n", AdapterLibraryApi::libraryVersion());
            printf("Agent version   : %s\n", kAgentVersion);
            return finish(0);
        }
        case 'n':
            changeToInstallRoot();
            return finish(reviewInitialNoteFromConsole());
        case 'r':
            return finish(rewriteServerRoot(agentProgramPath()));
        case 's':
            changeToInstallRoot();
            if (i + 1 < argc)
                return finish(changePasswordFromConsole(argv[i + 1]));
            invalid = true;
            break;
        case 'v':
            printf("%s\n", kAgentVersion);
            return finish(0);
        default:
            invalid = true;
            break;
        }
    }
    if (invalid) {
        printUsage(argv[0]);
        return finish(1);
    }

    MimeTable::init();
    static WebServer server;  // the stop paths reach it from other threads
    WebServer::create(&server, "HTTPServer", 80, kDefaultFilesPath, nullptr, bindAddress());
    CredentialManager::resetCache();
    registerUriHandlers(&server);
    WebServer::readConfig(configPath, &server);
    WebServer::init(&server);
    if (!serviceMode) {
        printf("%s", kBanner);
        printf("\nPress Ctrl+C to stop the server\n");
        fflush(stdout);
    }
    if (int failed = bindOrExplain())
        return finish(failed);
    int code = agent.run(&server, serviceMode);
    WebServer::free(&server);
    return finish(code);
}
