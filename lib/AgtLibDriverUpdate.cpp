// The driver update: the uploaded package goes to the driver update program
// beside the host program, which installs it and writes its progress into
// its status log. The program runs as a copy ("DriverUpdate_previous.exe"),
// so that an update that replaces "DriverUpdate.exe" itself can do so while
// it runs.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "AgtLibCommon.h"
#include "AgtLibFile.h"
#include "AgtLibLog.h"
#include "HbaDiagExports.h"
#include "platform/debug.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

namespace {

const log4cxx::LoggerPtr &initLogger() {
    static const log4cxx::LoggerPtr *logger = new log4cxx::LoggerPtr(log4cxx::Logger::getLogger("AgtLibInit"));
    return *logger;
}
#define agtModuleLogger initLogger()

constexpr const char *kProgram = "DriverUpdate.exe";
constexpr const char *kProgramCopy = "DriverUpdate_previous.exe";

// One update at a time: a second upload waits for the first install, and
// never overwrites the copy the first one runs.
std::mutex &updateLock() {
    static std::mutex *lock = new std::mutex();
    return *lock;
}

void setReply(char *reply, unsigned size, const std::string &text) {
    if (reply && size > 0)
        snprintf(reply, size, "%s", text.c_str());
}

// Copies the program through a temporary file renamed over the copy; the
// error number of the step that failed, 0 when copied.
int copyProgram(const std::string &from, const std::string &to) {
    std::string content;
    errno = 0;
    if (!readWholeFile(from, content))
        return errno ? errno : EIO;
    errno = 0;
    if (!writeFileAtomically(to, content, 0755))
        return errno ? errno : EIO;
    return 0;
}

// Starts the program by its full path with the package path as its one
// argument, never part of a command line: no shell, no search, no cutting.
// False when the process could not be created (logged).
bool DispatchProcess(const std::string &program, const std::string &package, plat_handle *process) {
    std::string arg0 = program, arg1 = package;
    char *argv[] = {&arg0[0], &arg1[0], nullptr};
    plat_spawn_s request{};
    request.path = program.c_str();
    request.argv = argv;
    *process = plat_process_spawn(&request);
    if (*process != PLAT_INVALID_HANDLE)
        return true;
    AGT_ERROR("CreateProcess Failed as: %u\n", plat_get_last_error());
    return false;
}

// Runs the copy of the program (the program itself when the copy fails)
// on the package and waits for it to end. 0 when it ran; -2, with the
// reason in the reply, when it could not be found, started or waited for.
int spawnProcessForUpdate(const std::string &programDir, const std::string &package, char *reply,
                          unsigned replySize) {
    if (programDir.empty()) {
        // Without the host program's folder there is no known program to
        // run: a relative or root-folder name could start another one.
        AGT_ERROR("DriverUpdate : GetModuleFileName failed; the driver update program is not run.");
        setReply(reply, replySize, "The driver update program's folder is unknown");
        return -2;
    }
    const std::string original = programDir + "/" + kProgram, copy = programDir + "/" + kProgramCopy;
    std::string program = copy;
    if (const int error = copyProgram(original, copy)) {
        const std::string text = "DriverUpdate: CopyFile Error: " + std::to_string(error) + " (" + strerror(error) + ")";
        plat_debug_output(text.c_str());
        AGT_WARN("%s", text.c_str());
        program = original;
    }
    plat_debug_output((program + " \"" + package + "\"").c_str());
    plat_handle process = PLAT_INVALID_HANDLE;
    if (!DispatchProcess(program, package, &process)) {
        // The operator reads this reply, not the log: it names the file to
        // put in place or to mend.
        const uint32_t error = plat_get_last_error();
        const std::string named = program == copy ? copy + " (the copy of " + original + ")" : original;
        setReply(reply, replySize, "The driver update program " + named + " could not be started: " +
                                       plat_error_text(error) + " (error " + std::to_string(error) + ")");
        return -2;
    }
    uint32_t exitCode = 0;
    const uint32_t waited = plat_process_wait(process, PLAT_INFINITE, &exitCode);
    plat_close_handle(process);
    if (waited != PLAT_WAIT_OBJECT_0) {
        const uint32_t error = plat_get_last_error();
        AGT_ERROR("DriverUpdate - Process execution Error occurred - Code: %u\n", error);
        setReply(reply, replySize, "The driver update program could not be waited for (error " + std::to_string(error) + ")");
        return -2;
    }
    AGT_INFO("DriverUpdate.exe executed successfully! - WAIT_OJB_0 (exit code %u)", exitCode);
    return 0;
}

} // namespace

namespace agt {

int updateDriverIn(const std::string &programDir, const char *packagePath, char *reply, unsigned replySize) {
    if (packagePath == nullptr) {
        AGT_ERROR("Invalid File Name - NULL pointer");
        return -1;
    }
    const std::string package = packagePath;
    struct stat st {};
    if (package.empty() || package[0] != '/' || !fileExists(package.c_str(), &st) || !S_ISREG(st.st_mode)) {
        AGT_ERROR("Invalid File Name - %s is not an uploaded package file", package.c_str());
        setReply(reply, replySize, "Invalid driver package path");
        return -1;
    }
    AGT_INFO("File: %s", package.c_str());
    std::lock_guard<std::mutex> one(updateLock());
    return spawnProcessForUpdate(programDir, package, reply, replySize);
}

} // namespace agt

extern "C" AGT_EXPORT int agtUpdateDriver(char *packagePath, char *reply, unsigned replySize) {
    char dir[4096] = {};
    std::string programDir;
    if (plat_get_program_dir(dir, sizeof dir))
        programDir = dir;
    return agt::updateDriverIn(programDir, packagePath, reply, replySize);
}
