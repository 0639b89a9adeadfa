// Process creation with posix_spawn: the program gets exactly the argv it is
// given, so outside text can never be read as shell syntax.
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "handles.hpp"
#include "platform/mutex.h"
#include "platform/time.h"

extern char **environ;

namespace plat {
namespace {

uint32_t spawnError(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR: return PLAT_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ENOEXEC: return PLAT_ERROR_ACCESS_DENIED;
    case ENOMEM:
    case EAGAIN: return PLAT_ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return PLAT_ERROR_INVALID_PARAMETER;
    default: return PLAT_ERROR_GEN_FAILURE;
    }
}

uint32_t exitCodeOf(int status) {
    if (WIFEXITED(status))
        return (uint32_t)WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 0xC0000000u | (uint32_t)WTERMSIG(status);
    return PLAT_ERROR_GEN_FAILURE;
}

// Spawn attributes every child gets: the signals our own process blocks
// (they are waited for by a thread) or ignores (SIGPIPE) are given back their
// defaults, since a blocked mask and ignored dispositions survive exec.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    // The child leads a new process group, so that it can be ended together
    // with everything it started.
    void newGroup() {
        short flags = 0;
        posix_spawnattr_getflags(&attr_, &flags);
        posix_spawnattr_setpgroup(&attr_, 0);
        posix_spawnattr_setflags(&attr_, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
    }

    int spawn(pid_t *pid, const char *path, char *const *argv, char *const *envp) {
        char *fallback[] = {const_cast<char *>(path), nullptr};
        return posix_spawn(pid, path, &actions_, &attr_, argv ? argv : fallback, envp ? envp : environ);
    }
    posix_spawn_file_actions_t actions_;

private:
    posix_spawnattr_t attr_;
};

class ProcessHandle final : public HandleObject {
public:
    ProcessHandle(pid_t pid, bool group) : pid_(pid), group_(group) {}

    // Under the lock that reaping takes, so the id is never one the system
    // has handed to another process.
    uint32_t kill() {
        std::lock_guard<std::mutex> g(m_);
        if (reaped_)
            return 0;
        if (::kill(group_ ? -pid_ : pid_, SIGKILL) != 0 && errno != ESRCH)
            return PLAT_ERROR_ACCESS_DENIED;
        return 0;
    }

    uint32_t wait(uint32_t timeoutMs, uint32_t *exitCode) {
        using clock = std::chrono::steady_clock;
        const bool forever = timeoutMs == PLAT_INFINITE;
        const auto deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : plat_scaled_ms(timeoutMs));
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m_);
                if (!reaped_) {
                    int status = 0;
                    pid_t r = ::waitpid(pid_, &status, WNOHANG);
                    if (r == pid_) {
                        reaped_ = true;
                        code_ = exitCodeOf(status);
                    } else if (r < 0 && errno != EINTR) {
                        plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
                        return PLAT_WAIT_FAILED;
                    }
                }
                if (reaped_) {
                    if (exitCode)
                        *exitCode = code_;
                    return PLAT_WAIT_OBJECT_0;
                }
            }
            auto now = clock::now();
            if (!forever && now >= deadline)
                return PLAT_WAIT_TIMEOUT;
            auto next = now + pause;
            if (!forever && next > deadline)
                next = deadline;
            std::this_thread::sleep_until(next);
            if (pause < std::chrono::milliseconds(20))
                pause *= 2;
        }
    }

    // Closing the handle does not end the process; whoever is left to reap it
    // is a small thread of its own, so no zombie stays behind.
    void close() override {
        std::lock_guard<std::mutex> g(m_);
        if (reaped_)
            return;
        reaped_ = true;
        pid_t pid = pid_;
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

private:
    std::mutex m_;
    pid_t pid_;
    bool group_;
    bool reaped_ = false;
    uint32_t code_ = 0;
};

int addOutput(posix_spawn_file_actions_t *fa, int fd, const char *path, bool append) {
    int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    return posix_spawn_file_actions_addopen(fa, fd, path, flags, 0600);
}

} // namespace
} // namespace plat

extern "C" plat_handle plat_process_spawn(const plat_spawn_s *request) {
    if (!request || !request->path) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return PLAT_INVALID_HANDLE;
    }
    plat::SpawnSetup setup;
    if (request->newProcessGroup)
        setup.newGroup();
    if (request->cwd)
        posix_spawn_file_actions_addchdir_np(&setup.actions_, request->cwd);
    if (request->stdoutFile)
        plat::addOutput(&setup.actions_, 1, request->stdoutFile, request->appendOutput != 0);
    if (request->stderrFile) {
        if (request->stdoutFile && std::strcmp(request->stdoutFile, request->stderrFile) == 0)
            posix_spawn_file_actions_adddup2(&setup.actions_, 1, 2);
        else
            plat::addOutput(&setup.actions_, 2, request->stderrFile, request->appendOutput != 0);
    }
    pid_t pid = 0;
    int e = setup.spawn(&pid, request->path, request->argv, request->envp);
    if (e != 0) {
        plat_set_last_error(plat::spawnError(e));
        return PLAT_INVALID_HANDLE;
    }
    plat_set_last_error(0);
    return plat::addHandle(std::make_shared<plat::ProcessHandle>(pid, request->newProcessGroup != 0));
}

extern "C" uint32_t plat_process_kill(plat_handle h) {
    auto p = plat::findHandleAs<plat::ProcessHandle>(h);
    if (!p) {
        plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
        return PLAT_ERROR_INVALID_HANDLE;
    }
    return p->kill();
}

extern "C" uint32_t plat_process_wait(plat_handle h, uint32_t timeoutMs, uint32_t *exitCode) {
    auto p = plat::findHandleAs<plat::ProcessHandle>(h);
    if (!p) {
        plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
        return PLAT_WAIT_FAILED;
    }
    return p->wait(timeoutMs, exitCode);
}

extern "C" uint32_t plat_process_run(const char *path, char *const *argv, const char *cwd, char *output,
                                     size_t maxOutput, uint32_t *exitCode) {
    if (output && maxOutput > 0)
        output[0] = '\0';
    if (!path)
        return PLAT_ERROR_INVALID_PARAMETER;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return plat::spawnError(errno);
    plat::SpawnSetup setup;
    if (cwd)
        posix_spawn_file_actions_addchdir_np(&setup.actions_, cwd);
    // Nothing to read from: a program that asks for input sees its end at once.
    posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions_, fds[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions_, fds[1], 2);
    pid_t pid = 0;
    int e = setup.spawn(&pid, path, argv, nullptr);
    ::close(fds[1]);
    if (e != 0) {
        ::close(fds[0]);
        return plat::spawnError(e);
    }
    // Read to the end even past the buffer, so the child never blocks on a
    // full pipe.
    size_t kept = 0;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (output && maxOutput > 1 && kept < maxOutput - 1) {
            size_t take = std::min((size_t)n, maxOutput - 1 - kept);
            std::memcpy(output + kept, chunk, take);
            kept += take;
        }
    }
    ::close(fds[0]);
    if (output && maxOutput > 0)
        output[kept] = '\0';
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return PLAT_ERROR_GEN_FAILURE;
    }
    if (exitCode)
        *exitCode = plat::exitCodeOf(status);
    return 0;
}

extern "C" void plat_record_exit_code(uint32_t code) {
    const char *file = std::getenv("KVX_EXIT_CODE_FILE");
    if (!file || !*file)
        return;
    char text[16];
    int len = std::snprintf(text, sizeof text, "%u", code);
    int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (::write(fd, text, (size_t)len) != len) {
        // Nothing more to do on the way out.
    }
    ::close(fd);
}

// Buffers are flushed and the process ends at once: static destructors must
// not run while other threads (server workers, the signal thread) still use
// what they destroy.
extern "C" void plat_exit_process(uint32_t code) {
    plat_record_exit_code(code);
    std::fflush(nullptr);
    ::_exit((int)(code & 0xFF));
}
