// Support saves: on request (create_support_save_file) and after an IOC
// heartbeat failure (create_ss_after_heartbeat_failure), both collected by the
// support-save script, packed by the zip writer (logger AgtLibInit).
//
// All paths are relative to the working folder, the install folder. The
// script "kvx_supportsave.sh" is run from there by its full path with /bin/sh
// and one argument, its output folder; no command line is ever built, and the
// archive path is never an argument of anything.
#include "AgtLibSupportSave.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <sstream>
#include <utility>

#include "AgtLibCommon.h"
#include "AgtLibFile.h"
#include "AgtLibInit.h"
#include "AgtLibZip.h"
#include "common/FileIo.h"
#include "common/Mutex.h"
#include "platform/process.h"
#include "platform/mutex.h"
#include "platform/types.h"

extern char **environ;

AGT_MODULE_LOGGER("AgtLibInit");

namespace {

const char kScript[] = "kvx_supportsave.sh";
const char kOutput[] = "kvx_ss_out";
const char kHbOutput[] = "hbfail_kvx_ss_out";
const char kAgentLog[] = "kvx_ss_out/rorovedelog/rorOvede.log";
const char kScriptsHeartbeatCopy[] = "kvx_ss_out/rorovedelog/heartbeat_failure.zip";
const char kHeartbeatArchive[] = "log/heartbeat_failure.zip";
const char kSysinfo[] = "log/AgentSysinfo.txt";
const char kHeartbeatName[] = "heartbeat_failure.zip";
const char kPasswordFile[] = "conf/agent.passwd";
const char kServerConfig[] = "conf/orvex.conf";
// What the zip writer's temporary files hold in their names (its archive's
// name, then ".tmp.", the writer's process id and a count).
const char kTempArchiveMark[] = ".zip.tmp.";
constexpr int64_t kHeartbeatIntervalSec = 300;

// The heartbeat save's script while it runs, so that a stop can end it.
struct HeartbeatRun {
    std::mutex lock;
    plat_handle script = PLAT_INVALID_HANDLE;
    bool ended = false; // a stop ended the save: nothing more is collected
};

HeartbeatRun &heartbeatRun() {
    static HeartbeatRun *run = new HeartbeatRun; // outlives detached threads at exit
    return *run;
}

bool stoppedHeartbeatSave() {
    HeartbeatRun &run = heartbeatRun();
    std::lock_guard<std::mutex> g(run.lock);
    return run.ended;
}

std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

bool isFolder(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegular(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes a folder and what it holds (links are removed, never followed).
void removeTree(const std::string &path) {
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string p = path + "/" + name;
            if (isFolder(p))
                removeTree(p);
            else
                ::unlink(p.c_str());
        }
        closedir(d);
    }
    ::rmdir(path.c_str());
}

// Runs a program to its end, its standard output (and errors) into a file.
// With run, the program leads a process group of its own and is known to
// run while it runs, so that a stop can end it with what it started.
void runInto(const std::string &program, std::vector<std::string> args, const char *outFile, bool append,
             HeartbeatRun *run = nullptr) {
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    plat_spawn_s rq = {};
    rq.path = program.c_str();
    rq.argv = argv.data();
    rq.stdoutFile = outFile;
    rq.stderrFile = outFile;
    rq.appendOutput = append ? 1 : 0;
    rq.newProcessGroup = run != nullptr;
    plat_handle h = plat_process_spawn(&rq);
    if (h == PLAT_INVALID_HANDLE)
        return; // a missing program shows only as missing output
    if (run != nullptr) {
        std::lock_guard<std::mutex> g(run->lock);
        run->script = h;
        if (run->ended)
            plat_process_kill(h);
    }
    uint32_t code = 0;
    plat_process_wait(h, PLAT_INFINITE, &code);
    if (run != nullptr) {
        std::lock_guard<std::mutex> g(run->lock);
        run->script = PLAT_INVALID_HANDLE;
    }
    plat_close_handle(h);
}

// The script, by full path, into its output folder (emptied first, so that
// nothing of an earlier run is archived or taken for this run's output).
void runScript(const char *outFolder, HeartbeatRun *run = nullptr) {
    removeTree(outFolder);
    const std::string script = cwd() + "/" + kScript;
    runInto("/bin/sh", {script, outFolder}, nullptr, false, run);
    fflush(nullptr);
}

std::string lowerCase(std::string text) {
    for (char &c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string &text, const char *end) {
    const size_t n = strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The TLS key file the server configuration names ("SSLKeyFile <path>", key
// in any case, "#" starting a comment), or "" (no such line, or no
// configuration). False when the configuration is there but cannot be read:
// the key file is then unknown.
bool configuredKeyFile(std::string &keyFile) {
    keyFile.clear();
    std::string text;
    const ReadOutcome read = readFileContent(kServerConfig, text);
    if (read != ReadOutcome::Done)
        return read == ReadOutcome::Absent;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        const size_t key = line.find_first_not_of(" \t");
        if (key == std::string::npos || lowerCase(line.substr(key, 10)) != "sslkeyfile")
            continue;
        const size_t value = line.find_first_not_of(" \t\r", key + 10);
        if (value == key + 10 || value == std::string::npos)
            continue;
        const size_t end = line.find_last_not_of(" \t\r");
        keyFile = line.substr(value, end - value + 1);
        return true;
    }
    return true;
}

// What a save never packs, whoever collected it (the script or the library):
//  - anything but a regular file with one name: a symbolic link would pull in
//    any file on the host, a hard link any file of the agent's own;
//  - the password file and TLS keys, in whatever folder, by name and by file
//    identity (the password file and the configured key file);
//  - the zip writer's temporary archives, which a crash leaves behind;
//  - in the heartbeat save, an earlier heartbeat archive, which would
//    otherwise be nested in every new one.
class Exclusions {
public:
    explicit Exclusions(bool heartbeat) : heartbeat_(heartbeat) {
        std::string keyFile;
        known_ = configuredKeyFile(keyFile);
        readError_ = errno;
        for (const std::string &secret : {std::string(kPasswordFile), keyFile}) {
            struct stat st;
            if (!secret.empty() && ::stat(secret.c_str(), &st) == 0)
                secrets_.emplace_back(st.st_dev, st.st_ino);
        }
    }

    const char *reason(const std::string &path) const {
        const size_t slash = path.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string lower = lowerCase(name);
        if (lower.compare(0, 12, "agent.passwd") == 0)
            return "the password file";
        for (const char *keyType : {".key", ".pem", ".p12", ".pfx"})
            if (endsWith(lower, keyType))
                return "a key file";
        if (name.find(kTempArchiveMark) != std::string::npos)
            return "a temporary archive";
        if (heartbeat_ && name == kHeartbeatName)
            return "an earlier heartbeat archive";
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return nullptr; // left to the zip writer, which reports it
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
            return "not a regular file with one name";
        for (const auto &id : secrets_)
            if (id.first == st.st_dev && id.second == st.st_ino)
                return "the password or key file";
        return nullptr;
    }

    // False when the server configuration could not be read: the key file
    // it names is unknown, so no save may be packed.
    bool known() const { return known_; }
    int readError() const { return readError_; }

private:
    bool heartbeat_;
    bool known_ = true;
    int readError_ = 0;
    std::vector<std::pair<dev_t, ino_t>> secrets_;
};

// Drops the members that a save never packs (element 0 is the archive).
// False (logged) when what to drop cannot be known.
bool dropExcluded(std::vector<std::string> &list, bool heartbeat) {
    const Exclusions exclusions(heartbeat);
    if (!exclusions.known()) {
        AGT_ERROR("%s cannot be read (%s): the key file it names is unknown; no support save is packed.",
                  kServerConfig, strerror(exclusions.readError()));
        return false;
    }
    list.erase(std::remove_if(list.begin() + 1, list.end(),
                              [&exclusions](const std::string &path) {
                                  const char *why = exclusions.reason(path);
                                  if (why != nullptr)
                                      AGT_DEBUG("%s is %s; not collected.", path.c_str(), why);
                                  return why != nullptr;
                              }),
               list.end());
    return true;
}

// Every name in folder ("." and ".." included), sorted so that archives list
// their files in a stable order. False when the folder cannot be opened.
bool sortedNames(const char *folder, std::vector<std::string> &names) {
    DIR *d = opendir(folder);
    if (d == nullptr)
        return false;
    while (dirent *e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

// The entries of the script's output: top-level files, and the files of each
// top-level folder; skip tells the one top-level path left out.
void collectOutput(const std::string &folder, std::vector<std::string> &list, const char *skip, bool report) {
    std::vector<std::string> names;
    if (!sortedNames(folder.c_str(), names)) {
        if (report) {
            printf("ERROR:Could not Collect Support Save Files.");
            AGT_ERROR("ERROR:Could not Collect Support Save Files");
        }
        return;
    }
    for (const std::string &name : names) {
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        if (isFolder(path))
            listFilesInFolder(path.c_str(), "*", list);
        else if (!isRegular(path))
            AGT_DEBUG("%s is not a regular file; not collected.", path.c_str());
        else if (skip == nullptr || name != skip)
            list.push_back(path);
    }
}

// Names in any case; "pass" also covers PASSWORD and PASSWD.
bool secretName(const std::string &name) {
    const std::string lower = lowerCase(name);
    for (const char *word : {"pass", "pwd", "secret", "token", "key", "credential", "auth", "private"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

// The environment, with the values of secret-looking names masked.
void appendEnvironment(const char *file) {
    FILE *f = std::fopen(file, "a");
    if (f == nullptr)
        return;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        if (eq != std::string::npos && secretName(name))
            std::fprintf(f, "%s=***\n", name.c_str());
        else
            std::fprintf(f, "%s\n", entry.c_str());
    }
    std::fclose(f);
}

// The system-information file of a fallback collection: the agent's version
// lines first (the file is made anew), then the system's answers.
void writeSysinfo() {
    ::mkdir("log", 0700);
    runInto(cwd() + "/bin/nxmagent", {"-l"}, kSysinfo, false);
    const struct {
        const char *program;
        std::vector<std::string> args;
    } commands[] = {
        {"/usr/bin/ip", {"addr"}},       // network interfaces
        {"/usr/bin/uname", {"-a"}},      // operating-system version
        {"/usr/bin/date", {"+%x"}},      // date
        {"/usr/bin/date", {"+%X"}},      // time
        {nullptr, {}},                   // environment (in-process, masked)
        {"/usr/bin/ss", {"-na"}},        // connections and listening ports
    };
    for (const auto &c : commands) {
        if (c.program == nullptr)
            appendEnvironment(kSysinfo);
        else
            runInto(c.program, c.args, kSysinfo, true);
    }
}

bool sameContent(const char *a, const char *b) {
    std::string x, y;
    return readWholeFile(a, x) && readWholeFile(b, y) && x == y;
}

int collectOnRequest(const char *path) {
    runScript(kOutput);
    std::vector<std::string> list{path};
    AGT_DEBUG("supportsave ZipFile Name.....%s\n", path);
    collectOutput(kOutput, list, nullptr, true);

    struct stat st;
    if (!fileExists(kAgentLog, &st)) {
        AGT_ERROR("Agent log files does NOT exist in kvx_ss_out.");
        writeSysinfo();
        listFilesInFolder("log", "*", list);
        listFilesInFolder(".", "*.dmp", list);
        list.push_back("conf/orvex.conf");
        list.push_back("conf/log4j.properties");
        if (fileExists("conf/nxm_vport.dat", &st))
            list.push_back("conf/nxm_vport.dat");
    }
    if (!dropExcluded(list, false)) {
        removeTree(kOutput);
        return -5;
    }
    if (zipFiles(list) != 0) {
        printf("ERROR:Could not zip files. ZipIt() returns error..");
        AGT_ERROR("Could not zip files. ZipIt() returns error..");
        removeTree(kOutput);
        return -5;
    }
    if (fileExists(kScriptsHeartbeatCopy, &st)) {
        // Only the archive the script captured goes: a heartbeat save that
        // replaced it meanwhile is kept. Lock order: ssMutex, zipFileMutex.
        ScopedLock hb(zipFileMutex);
        if (sameContent(kScriptsHeartbeatCopy, kHeartbeatArchive)) {
            ::unlink(kHeartbeatArchive);
            AGT_INFO("log/heartbeat_failure.zip is deleted");
        }
    }
    // The output holds copies of whole log folders; the archive has them now.
    removeTree(kOutput);
    return 0;
}

int collectAfterHeartbeat() {
    struct stat st;
    if (fileExists(kHeartbeatArchive, &st)) {
        // A modification time in the future (the clock stepped back) counts
        // as expired, or no archive would be taken for as long as the gap.
        const int64_t age = static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(st.st_mtime);
        if (age >= 0 && age < kHeartbeatIntervalSec) {
            AGT_INFO("Last Support save taken in less than %d minutes ago.", 5);
            return 0;
        }
    }
    AGT_DEBUG("create_ss_after_heartbeat_failure() entering..");
    HeartbeatRun &run = heartbeatRun();
    runScript(kHbOutput, &run);
    int ret = 0;
    if (stoppedHeartbeatSave()) {
        AGT_WARN("The heartbeat failure support save was ended by the library's stop.");
        ret = -5;
    } else {
        ::mkdir("log", 0700);
        std::vector<std::string> list{kHeartbeatArchive};
        AGT_DEBUG("Heart Beat Failure supportsave ZipFile Name.....%s\n", kHeartbeatArchive);
        collectOutput(kHbOutput, list, "MEMORY.DMP", false);
        if (!dropExcluded(list, true)) {
            ret = -5;
        } else if (zipFiles(list) != 0) {
            printf("ERROR:Could not zip files. ZipIt() returns error..");
            AGT_ERROR("Could not zip files. ZipIt() returns error..");
            ret = -5;
        }
    }
    removeTree(kHbOutput);
    AGT_DEBUG("create_ss_after_heartbeat_failure() returning..");
    return ret;
}

} // namespace

void clearStaleSupportSaveArchives() {
    {
        HeartbeatRun &run = heartbeatRun();
        std::lock_guard<std::mutex> g(run.lock);
        run.ended = false;
    }
    removeZipTemps(kHeartbeatArchive, false);
}

void endHeartbeatSupportSave() {
    HeartbeatRun &run = heartbeatRun();
    {
        std::lock_guard<std::mutex> g(run.lock);
        run.ended = true;
        if (run.script != PLAT_INVALID_HANDLE) {
            AGT_WARN("Ending the heartbeat failure support save's script.");
            plat_process_kill(run.script);
        }
    }
    removeZipTemps(kHeartbeatArchive, false);
}

void listFilesInFolder(const char *folder, const char *pattern, std::vector<std::string> &list) {
    if (folder == nullptr || pattern == nullptr)
        return;
    std::vector<std::string> names;
    if (!sortedNames(folder, names))
        return;
    // "*.*" matches every name, dotted or not, as the Windows search does.
    const std::string pat = strcmp(pattern, "*.*") == 0 ? "*" : pattern;
    for (const std::string &name : names) {
        if (fnmatch(pat.c_str(), name.c_str(), FNM_CASEFOLD) != 0)
            continue;
        const std::string path = std::string(folder) + "/" + name;
        if (isRegular(path))
            list.push_back(path);
        else if (name != "." && name != "..")
            AGT_DEBUG("%s is not a regular file; not collected.", path.c_str());
    }
}

extern "C" AGT_EXPORT int create_support_save_file(const char *path) {
    if (path == nullptr)
        return -5;
    AGT_INFO("Waiting for lock ssMutex....");
    ScopedLock lock(ssMutex);
    AGT_INFO("Acquired the lock ssMutex.");
    try {
        return collectOnRequest(path);
    } catch (const std::exception &) {
        printf("ERROR: create_support_save_file() thrown exception..");
        AGT_ERROR("create_support_save_file() thrown exception..");
        return -5;
    }
}

int create_ss_after_heartbeat_failure() {
    AGT_INFO("Waiting for lock zipFileMutex....");
    ScopedLock lock(zipFileMutex);
    AGT_INFO("Acquired the lock zipFileMutex.");
    try {
        return collectAfterHeartbeat();
    } catch (const std::exception &) {
        printf("ERROR: create_ss_after_heartbeat_failure() thrown exception..");
        AGT_ERROR("create_ss_after_heartbeat_failure() thrown exception..");
        return -5;
    }
}
