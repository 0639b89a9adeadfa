#include "registry_store.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileIo.h"
#include "fatal.hpp"
#include "platform/debug.h"
#include "root.hpp"

namespace plat::reg {
namespace {

const char *const kHiveNames[kHiveCount] = {"HKLM", "HKCU"};

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;

    static FileId of(const struct stat &st) {
        return FileId{st.st_dev, st.st_ino, st.st_size,
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    bool operator==(const FileId &o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs;
    }
};

// One hive's cache. The parsed tree is reused while the file's identity is
// unchanged. The cache keeps the parsed file open: while it is open its inode
// cannot be freed and handed to a newer file, so an equal inode number really
// is the same file, even when two writes fall into one timestamp tick.
struct HiveState {
    std::mutex lock; // in-process half of the writer lock; also guards the cache
    std::string dir, file, lockFile;
    bool cached = false;
    bool missing = false; // the cache stands for "no file yet" (an empty hive)
    bool unreadableSaid = false; // the current spell of failed reads is logged
    FileId id;
    int pinFd = -1;
    std::unique_ptr<Key> tree;

    void forget() {
        if (pinFd >= 0)
            ::close(pinFd);
        pinFd = -1;
        cached = false;
        missing = false;
        tree.reset();
    }
};

// Why a hive could not be read: the system's reason, or what sits at its
// path when that is no file at all.
std::string unreadableReason(int error, const struct stat &st) {
    if (st.st_mode != 0 && !S_ISREG(st.st_mode)) {
        const char *what = S_ISDIR(st.st_mode)    ? "a folder"
                           : S_ISFIFO(st.st_mode) ? "a FIFO"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "a device";
        return std::string("not a regular file but ") + what;
    }
    return std::strerror(error);
}

// A hive that cannot be read leaves every key in it unknown, which callers
// report only as something not found; the operator needs the file named.
// Said once when the failures start, not at every call, on standard error
// and in the debugger output, which the platform's other files use.
uint32_t unreadable(HiveState &h, int error, const struct stat &st) {
    if (!h.unreadableSaid) {
        h.unreadableSaid = true;
        const std::string line = "registry hive " + h.file + " cannot be read (" + unreadableReason(error, st) +
                                 "): its keys are unavailable and it is left as it is until it can be read";
        std::fprintf(stderr, "kvx platform: %s\n", line.c_str());
        std::fflush(stderr);
        plat_debug_output(line.c_str());
    }
    return errorFromErrno(error);
}

HiveState g_hives[kHiveCount];
std::atomic<uint64_t> g_tempCounter{0};

uint32_t ensurePaths(HiveState &h, Hive hive) {
    if (!h.file.empty())
        return PLAT_ERROR_SUCCESS;
    std::string base = std::string("registry/") + kHiveNames[static_cast<int>(hive)];
    std::string file, lockFile;
    uint32_t err = rootFile(base + ".json", file);
    if (!err)
        err = rootFile(base + ".lock", lockFile);
    if (err)
        return err;
    h.file = file;
    h.lockFile = lockFile;
    h.dir = file.substr(0, file.rfind('/'));
    return PLAT_ERROR_SUCCESS;
}

bool readAll(int fd, std::string &out) {
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Brings the cache up to date with the hive file. A file that cannot be
// parsed ends the process: carrying on would mean writing an empty or partial
// hive over settings an operator may still recover by hand.
uint32_t refresh(HiveState &h) {
    for (int attempt = 0;; ++attempt) {
        struct stat st;
        if (::stat(h.file.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return unreadable(h, errno, {});
            if (!(h.cached && h.missing)) {
                h.forget();
                h.tree = std::make_unique<Key>();
                h.cached = h.missing = true;
            }
            h.unreadableSaid = false;
            return PLAT_ERROR_SUCCESS;
        }
        if (h.cached && !h.missing && h.id == FileId::of(st))
            return PLAT_ERROR_SUCCESS;

        struct stat fst {};
        int fd = openRegularFile(h.file, fst);
        if (fd < 0) {
            // Replaced or removed between stat and open: look again.
            if (errno == ENOENT && attempt < 8)
                continue;
            return unreadable(h, errno, fst);
        }
        std::string text;
        if (!readAll(fd, text)) {
            int e = errno;
            ::close(fd);
            return unreadable(h, e, {});
        }
        auto tree = std::make_unique<Key>();
        std::string reason;
        if (!parseHive(text, *tree, reason))
            plat::fatal(h.file + ": corrupt registry hive: " + reason);
        h.forget();
        h.pinFd = fd;
        h.id = FileId::of(fst);
        h.tree = std::move(tree);
        h.cached = true;
        h.unreadableSaid = false;
        return PLAT_ERROR_SUCCESS;
    }
}

// Temporary files left by a writer that died before its rename. Called with
// the hive's file lock held, when no live writer can own one.
void removeStaleTemps(const HiveState &h) {
    std::string prefix = h.file.substr(h.dir.size() + 1) + ".tmp-";
    DIR *d = ::opendir(h.dir.c_str());
    if (!d)
        return;
    while (struct dirent *e = ::readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

void syncDir(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Replaces the hive file with the cached tree: a complete temporary file,
// synced, then renamed over the old one, so a reader or a crash sees either
// the whole old hive or the whole new one.
uint32_t writeHive(HiveState &h, Hive hive) {
    removeStaleTemps(h);
    std::string text = serializeHive(*h.tree, kHiveNames[static_cast<int>(hive)]);
    std::string temp = h.file + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++g_tempCounter);
    int fd = openPrivateFile(temp, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0)
        return errorFromErrno(errno);
    struct stat st;
    if (!writeAll(fd, text.data(), text.size()) || ::fsync(fd) != 0 || ::rename(temp.c_str(), h.file.c_str()) != 0 ||
        ::fstat(fd, &st) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        ::close(fd);
        return errorFromErrno(e);
    }
    syncDir(h.dir);
    if (h.pinFd >= 0)
        ::close(h.pinFd);
    h.pinFd = fd;
    h.id = FileId::of(st);
    h.missing = false;
    return PLAT_ERROR_SUCCESS;
}

// Holds the cross-process writer lock of one hive for its lifetime.
class FileLock {
public:
    explicit FileLock(const HiveState &h) {
        fd_ = openPrivateFile(h.lockFile, O_RDWR | O_CREAT);
        if (fd_ < 0 && errno == ENOENT && makePrivateDirs(h.dir) == PLAT_ERROR_SUCCESS)
            fd_ = openPrivateFile(h.lockFile, O_RDWR | O_CREAT);
        if (fd_ < 0) {
            error_ = errorFromErrno(errno);
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errorFromErrno(errno);
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_); // closing the descriptor releases the flock
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    uint32_t error() const { return error_; }

private:
    int fd_ = -1;
    uint32_t error_ = PLAT_ERROR_SUCCESS;
};

} // namespace

uint32_t readHive(Hive hive, const std::function<uint32_t(const Key &root)> &fn) {
    HiveState &h = g_hives[static_cast<int>(hive)];
    std::lock_guard<std::mutex> guard(h.lock);
    uint32_t err = ensurePaths(h, hive);
    if (!err)
        err = refresh(h);
    return err ? err : fn(*h.tree);
}

uint32_t updateHive(Hive hive, const std::function<uint32_t(Key &root, bool &changed)> &fn) {
    HiveState &h = g_hives[static_cast<int>(hive)];
    std::lock_guard<std::mutex> guard(h.lock);
    uint32_t err = ensurePaths(h, hive);
    if (err)
        return err;
    FileLock fileLock(h);
    if (fileLock.error())
        return fileLock.error();
    // Always start from what is on disk now: another process may have written
    // since this one last looked.
    err = refresh(h);
    if (err)
        return err;
    bool changed = false;
    err = fn(*h.tree, changed);
    if (changed && !err)
        err = writeHive(h, hive);
    if (changed && err)
        h.forget(); // the tree no longer matches the file
    return err;
}

void dropCache() {
    for (HiveState &h : g_hives) {
        std::lock_guard<std::mutex> guard(h.lock);
        h.forget();
        h.unreadableSaid = false;
        h.dir.clear();
        h.file.clear();
        h.lockFile.clear();
    }
}

} // namespace plat::reg
