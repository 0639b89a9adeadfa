// Named mutexes. Between processes the owner holds an exclusive flock on
// "<root>/locks/<name>.lock"; inside a process one object per name keeps the
// owning thread and the recursion count, shared by every handle of that name.
//
// Who has the name open: each process holds a shared flock on
// "<name>.open" while it has a handle; a creator probes with a non-blocking
// exclusive lock (under "<name>.guard", so that probe and taking the shared
// lock are one step for other creators).
//
// Abandonment: the owner writes its pid into the lock file and clears it on
// the last release. Whoever later gets the flock and still finds a record
// knows the previous owner went away without releasing: its process died, its
// thread ended or its handle was closed while it owned the mutex.
#include "platform/mutex.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "handles.hpp"
#include "platform/root.h"
#include "platform/time.h"

namespace plat {
namespace {

class MutexHandle;

// Encodes a mutex name as a file name: "Global\" and "Local\" name the same
// namespace on this host; everything outside [A-Za-z0-9_-] becomes %XX (dots too: no ".."), so
// names stay distinct and case-sensitive as the originals are.
std::string encodeName(const char *name) {
    std::string s = name;
    for (const char *prefix : {"Global\\", "Local\\"}) {
        size_t n = std::strlen(prefix);
        if (s.compare(0, n, prefix) == 0) {
            s.erase(0, n);
            break;
        }
    }
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '_' || c == '-') {
            out += (char)c;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

int openLockFile(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd >= 0)
        ::fchmod(fd, 0660); // whatever the umask says
    return fd;
}

uint32_t errnoToError(int e) {
    switch (e) {
    case ENOENT: return PLAT_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return PLAT_ERROR_ACCESS_DENIED;
    case ENOMEM: return PLAT_ERROR_NOT_ENOUGH_MEMORY;
    default: return PLAT_ERROR_GEN_FAILURE;
    }
}

class NamedMutex {
public:
    NamedMutex(std::string key, int lockFd, int openFd) : key_(std::move(key)), lockFd_(lockFd), openFd_(openFd) {}
    ~NamedMutex() {
        if (lockFd_ >= 0)
            ::close(lockFd_);
        if (openFd_ >= 0)
            ::close(openFd_);
    }

    uint32_t wait(MutexHandle *via, uint32_t timeoutMs);
    bool release(uint32_t *err);
    // Ownership lost without a release (handle closed, thread ended).
    void abandon(MutexHandle *via, std::thread::id thread);
    // Takes the cross-process lock for a brand-new mutex; clears a record a
    // process that had it before may have left behind.
    bool takeFresh(bool keep, MutexHandle *via);

    // After fork(): the child must not share our lock descriptions, since an
    // unlock there would unlock here too. Close the child's copies.
    void forgetInChild() {
        stale_ = true;
        if (lockFd_ >= 0)
            ::close(lockFd_);
        if (openFd_ >= 0)
            ::close(openFd_);
        lockFd_ = openFd_ = -1;
    }
    bool stale() const { return stale_; }

    const std::string key_;
    int handles = 0; // guarded by g_tableLock

private:
    // With m_ held: tries the flock once. 1 got it (abandoned set when a
    // record was left), 0 held elsewhere, -1 error.
    int tryTake(bool *abandoned);
    void becomeOwner(MutexHandle *via);
    void dropOwnership(bool keepRecord);

    std::mutex m_;
    std::condition_variable cv_;
    int lockFd_;
    int openFd_;
    bool stale_ = false;
    bool owned_ = false;
    std::thread::id owner_;
    MutexHandle *ownerHandle_ = nullptr;
    uint32_t recursion_ = 0;
};

// The mutexes the calling thread owns; when the thread ends, what it still
// owns is abandoned.
// Weak references: the list must not keep a closed mutex's files open.
struct ThreadOwnership {
    std::vector<std::weak_ptr<NamedMutex>> owned;
    ~ThreadOwnership() {
        auto list = std::move(owned);
        for (auto &w : list)
            if (auto m = w.lock())
                m->abandon(nullptr, std::this_thread::get_id());
    }
};
thread_local ThreadOwnership t_ownership;

void noteOwned(const std::shared_ptr<NamedMutex> &m) {
    auto &v = t_ownership.owned;
    for (auto it = v.begin(); it != v.end();) {
        auto x = it->lock();
        if (x == m)
            return;
        it = x ? it + 1 : v.erase(it);
    }
    v.push_back(m);
}
void noteReleased(NamedMutex *m) {
    auto &v = t_ownership.owned;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->lock().get() == m) {
            v.erase(it);
            return;
        }
}

std::mutex g_tableLock;
std::map<std::string, std::weak_ptr<NamedMutex>> g_mutexes;

class MutexHandle final : public HandleObject {
public:
    explicit MutexHandle(std::shared_ptr<NamedMutex> m) : mutex(std::move(m)) {}
    void close() override {
        mutex->abandon(this, std::thread::id());
        std::lock_guard<std::mutex> g(g_tableLock);
        if (--mutex->handles == 0) {
            auto it = g_mutexes.find(mutex->key_);
            if (it != g_mutexes.end() && it->second.lock() == mutex)
                g_mutexes.erase(it);
        }
    }
    std::shared_ptr<NamedMutex> mutex;
};

int NamedMutex::tryTake(bool *abandoned) {
    if (stale_ || lockFd_ < 0)
        return -1;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0)
        return (errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    char buf[32] = {0};
    ssize_t n = ::pread(lockFd_, buf, sizeof buf - 1, 0);
    *abandoned = n > 0;
    return 1;
}

void NamedMutex::becomeOwner(MutexHandle *via) {
    owned_ = true;
    owner_ = std::this_thread::get_id();
    ownerHandle_ = via;
    recursion_ = 1;
    char buf[32];
    int len = std::snprintf(buf, sizeof buf, "%ld\n", (long)::getpid());
    if (::ftruncate(lockFd_, 0) != 0 || ::pwrite(lockFd_, buf, (size_t)len, 0) != len) {
        // Without the record an abandonment by this process goes unnoticed;
        // the lock itself still works.
    }
}

void NamedMutex::dropOwnership(bool keepRecord) {
    if (!keepRecord && ::ftruncate(lockFd_, 0) != 0) {
        // A record left behind makes the next owner see "abandoned"; better
        // than not releasing.
    }
    ::flock(lockFd_, LOCK_UN);
    owned_ = false;
    owner_ = std::thread::id();
    ownerHandle_ = nullptr;
    recursion_ = 0;
    cv_.notify_all();
}

bool NamedMutex::takeFresh(bool keep, MutexHandle *via) {
    std::lock_guard<std::mutex> g(m_);
    bool abandoned = false;
    if (tryTake(&abandoned) != 1)
        return false;
    if (keep) {
        becomeOwner(via);
    } else {
        if (::ftruncate(lockFd_, 0) != 0) {
        }
        ::flock(lockFd_, LOCK_UN);
    }
    return true;
}

uint32_t NamedMutex::wait(MutexHandle *via, uint32_t timeoutMs) {
    using clock = std::chrono::steady_clock;
    const bool forever = timeoutMs == PLAT_INFINITE;
    const auto deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : plat_scaled_ms(timeoutMs));
    std::unique_lock<std::mutex> g(m_);
    if (owned_ && owner_ == std::this_thread::get_id()) {
        ++recursion_;
        return PLAT_WAIT_OBJECT_0;
    }
    for (;;) {
        if (!owned_) {
            bool abandoned = false;
            int r = tryTake(&abandoned);
            if (r < 0) {
                plat_set_last_error(stale_ ? (uint32_t)PLAT_ERROR_INVALID_HANDLE : errnoToError(errno));
                return PLAT_WAIT_FAILED;
            }
            if (r == 1) {
                becomeOwner(via);
                return abandoned ? PLAT_WAIT_ABANDONED : PLAT_WAIT_OBJECT_0;
            }
        }
        auto now = clock::now();
        if (!forever && now >= deadline)
            return PLAT_WAIT_TIMEOUT;
        // A thread of ours releasing wakes us at once; a holder in another
        // process can only be polled for.
        auto next = now + std::chrono::milliseconds(owned_ ? 100 : 5);
        if (!forever && next > deadline)
            next = deadline;
        cv_.wait_until(g, next);
    }
}

bool NamedMutex::release(uint32_t *err) {
    std::lock_guard<std::mutex> g(m_);
    if (!owned_ || owner_ != std::this_thread::get_id()) {
        *err = PLAT_ERROR_NOT_OWNER;
        return false;
    }
    if (--recursion_ == 0) {
        dropOwnership(false);
        noteReleased(this);
    }
    return true;
}

void NamedMutex::abandon(MutexHandle *via, std::thread::id thread) {
    std::lock_guard<std::mutex> g(m_);
    if (!owned_ || stale_)
        return;
    if (via ? ownerHandle_ != via : owner_ != thread)
        return;
    dropOwnership(true);
    // The owning thread's list still names us when a handle was closed; a
    // stale entry there is harmless (abandon finds nothing owned).
}

void atforkPrepare() { g_tableLock.lock(); }
void atforkParent() { g_tableLock.unlock(); }
void atforkChild() {
    for (auto &entry : g_mutexes)
        if (auto m = entry.second.lock())
            m->forgetInChild();
    g_mutexes.clear();
    g_tableLock.unlock();
}

struct AtforkInstaller {
    AtforkInstaller() { pthread_atfork(atforkPrepare, atforkParent, atforkChild); }
} g_atforkInstaller;

} // namespace
} // namespace plat

using plat::MutexHandle;
using plat::NamedMutex;

extern "C" plat_handle plat_mutex_create(const char *name, int initialOwner) {
    if (!name || !*name) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return PLAT_INVALID_HANDLE;
    }
    const std::string enc = plat::encodeName(name);
    char lockPath[4096], openPath[4096], guardPath[4096];
    uint32_t rc = plat_root_path(("locks/" + enc + ".lock").c_str(), lockPath, sizeof lockPath);
    if (rc == 0)
        rc = plat_root_path(("locks/" + enc + ".open").c_str(), openPath, sizeof openPath);
    if (rc == 0)
        rc = plat_root_path(("locks/" + enc + ".guard").c_str(), guardPath, sizeof guardPath);
    if (rc != 0) {
        plat_set_last_error(rc);
        return PLAT_INVALID_HANDLE;
    }

    std::lock_guard<std::mutex> g(plat::g_tableLock);
    auto it = plat::g_mutexes.find(lockPath);
    std::shared_ptr<NamedMutex> m = it == plat::g_mutexes.end() ? nullptr : it->second.lock();
    if (m && m->handles > 0) {
        ++m->handles;
        plat_handle h = plat::addHandle(std::make_shared<MutexHandle>(m));
        plat_set_last_error(PLAT_ERROR_ALREADY_EXISTS);
        return h;
    }

    int guardFd = plat::openLockFile(guardPath);
    int lockFd = plat::openLockFile(lockPath);
    int openFd = plat::openLockFile(openPath);
    int probeFd = plat::openLockFile(openPath);
    if (guardFd < 0 || lockFd < 0 || openFd < 0 || probeFd < 0) {
        uint32_t err = plat::errnoToError(errno);
        for (int fd : {guardFd, lockFd, openFd, probeFd})
            if (fd >= 0)
                ::close(fd);
        plat_set_last_error(err);
        return PLAT_INVALID_HANDLE;
    }
    while (::flock(guardFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool existsElsewhere = ::flock(probeFd, LOCK_EX | LOCK_NB) != 0;
    ::close(probeFd);
    while (::flock(openFd, LOCK_SH) != 0 && errno == EINTR) {
    }
    ::close(guardFd);

    m = std::make_shared<NamedMutex>(lockPath, lockFd, openFd);
    m->handles = 1;
    plat::g_mutexes[lockPath] = m;
    auto handle = std::make_shared<MutexHandle>(m);
    if (!existsElsewhere && m->takeFresh(initialOwner != 0, handle.get()) && initialOwner)
        plat::noteOwned(m);
    plat_handle h = plat::addHandle(handle);
    plat_set_last_error(existsElsewhere ? PLAT_ERROR_ALREADY_EXISTS : 0);
    return h;
}

extern "C" uint32_t plat_mutex_wait(plat_handle h, uint32_t timeoutMs) {
    auto handle = plat::findHandleAs<MutexHandle>(h);
    if (!handle) {
        plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
        return PLAT_WAIT_FAILED;
    }
    uint32_t r = handle->mutex->wait(handle.get(), timeoutMs);
    if (r == PLAT_WAIT_OBJECT_0 || r == PLAT_WAIT_ABANDONED)
        plat::noteOwned(handle->mutex);
    return r;
}

extern "C" int plat_mutex_release(plat_handle h) {
    auto handle = plat::findHandleAs<MutexHandle>(h);
    if (!handle) {
        plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
        return 0;
    }
    uint32_t err = 0;
    if (!handle->mutex->release(&err)) {
        plat_set_last_error(err);
        return 0;
    }
    return 1;
}

extern "C" int plat_mutex_close(plat_handle h) {
    if (!plat::findHandleAs<MutexHandle>(h)) {
        plat_set_last_error(PLAT_ERROR_INVALID_HANDLE);
        return 0;
    }
    return plat_close_handle(h);
}
