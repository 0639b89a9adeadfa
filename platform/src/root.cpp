/*
 * Finds the folder that holds all persistent state, creates it on first use and hands out its
 * path. plat_root resolves the folder once under g_rootLock and remembers it; rootFile builds on
 * that to place a file below it, and plat_root_path is the C form of rootFile. plat_root_reset
 * forgets the remembered path first and only then tells the dependent modules and the registered
 * hooks, so whatever they read next comes from the new root. The remaining helpers create folders
 * and files with fixed modes and turn errno values into platform error numbers.
 */
#include "platform/root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <list>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/FileIo.h"
#include "emu_hooks.hpp"
#include "registry_store.hpp"
#include "root.hpp"

namespace fs = std::filesystem;

namespace plat {
namespace {

std::mutex g_rootLock;
// Every root text handed out stays allocated for the life of the process, so
// a caller still holding the pointer across plat_root_reset reads a stale but
// valid path instead of freed memory.
std::list<std::string> g_rootTexts;
const std::string *g_current = nullptr;

// Both the lock and the list are built on first use, so a hook registered while another file's
// statics are being set up still finds them constructed.
std::mutex &hookLock() {
    static std::mutex m;
    return m;
}

std::vector<std::function<void()>> &hooks() {
    static std::vector<std::function<void()>> h;
    return h;
}

bool unsafeRelative(const std::string &relative) {
    if (relative.empty() || relative[0] == '/')
        return true;
    // Whole components are compared: "a/../b" is refused although it would stay inside the root,
    // while "a..b" is an ordinary name and passes.
    for (const auto &part : fs::path(relative))
        if (part == "..")
            return true;
    return false;
}

} // namespace

uint32_t errorFromErrno(int err) {
    switch (err) {
    case 0:
        return PLAT_ERROR_SUCCESS;
    case ENOENT:
        return PLAT_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return PLAT_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return PLAT_ERROR_ACCESS_DENIED;
    case ENOMEM:
        return PLAT_ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
        return PLAT_ERROR_ALREADY_EXISTS;
    case EINVAL:
    case ENAMETOOLONG:
        return PLAT_ERROR_INVALID_PARAMETER;
    case EIO:
        return PLAT_ERROR_IO_DEVICE;
    default:
        return PLAT_ERROR_GEN_FAILURE;
    }
}

uint32_t makePrivateDirs(const std::string &path) {
    fs::path full = fs::path(path).lexically_normal();
    fs::path prefix;
    // Goes from the top down, one prefix at a time: "/a/b" tries "/a", then "/a/b". The root
    // itself and the empty last part left by a trailing slash are skipped.
    for (const auto &part : full) {
        prefix /= part;
        if (part.empty() || prefix == prefix.root_path())
            continue;
        const std::string p = prefix.string();
        if (::mkdir(p.c_str(), 0700) == 0) {
            // mkdir applies the umask; the folder must end up 0700 whatever it is.
            if (::chmod(p.c_str(), 0700) != 0)
                return errorFromErrno(errno);
            continue;
        }
        // Something already there is accepted if it is a folder, and its mode is left alone. stat
        // follows links, so a link to a folder counts as one.
        if (errno != EEXIST)
            return errorFromErrno(errno);
        struct stat st;
        if (::stat(p.c_str(), &st) != 0)
            return errorFromErrno(errno);
        if (!S_ISDIR(st.st_mode))
            return PLAT_ERROR_PATH_NOT_FOUND;
    }
    return PLAT_ERROR_SUCCESS;
}

int openPrivateFile(const std::string &path, int flags) {
    int fd = -1;
    bool created = false;
    if (flags & O_CREAT) {
        // Try an exclusive create first so we know whether the mode is ours to set.
        fd = ::open(path.c_str(), flags | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            created = true;
        else if (errno != EEXIST || (flags & O_EXCL))
            return -1;
    }
    // Reached without O_CREAT, or when the file already existed. In the second case the caller's
    // other flags, such as O_TRUNC, take effect here and the file keeps its mode.
    if (fd < 0)
        fd = ::open(path.c_str(), (flags & ~O_CREAT) | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The umask can only take bits away from the 0600 given to open: with 0277 the file would end
    // up 0400.
    if (created && ::fchmod(fd, 0600) != 0) {
        int e = errno;
        ::close(fd);
        // close may overwrite errno, so the fchmod error is put back for the caller.
        errno = e;
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readWholeFile(const std::string &path, std::string &out) {
    return readFileContent(path, out) == ReadOutcome::Done;
}

uint32_t rootFile(const std::string &relative, std::string &out) {
    if (unsafeRelative(relative))
        return PLAT_ERROR_INVALID_PARAMETER;
    const char *root = plat_root();
    if (!root)
        return plat_get_last_error();
    // out is set only on success. For "a/b.txt" the folder "a" is created but the file is not.
    fs::path full = fs::path(root) / relative;
    if (full.has_parent_path()) {
        uint32_t err = makePrivateDirs(full.parent_path().string());
        if (err)
            return err;
    }
    out = full.string();
    return PLAT_ERROR_SUCCESS;
}

void onRootReset(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(hookLock());
    hooks().push_back(std::move(hook));
}

} // namespace plat

extern "C" {

const char *plat_root(void) {
    // Held through the whole resolution, so threads racing on the first call get the same pointer.
    // A failure is not remembered; the next call tries again.
    std::lock_guard<std::mutex> guard(plat::g_rootLock);
    if (plat::g_current)
        return plat::g_current->c_str();
    const char *env = std::getenv("KVX_PLATFORM_ROOT");
    std::error_code ec;
    fs::path root;
    if (env && *env) {
        root = fs::absolute(env, ec);
    } else {
        root = fs::current_path(ec);
        if (!ec)
            root /= "platform";
    }
    if (ec) {
        plat_set_last_error(plat::errorFromErrno(ec.value()));
        return nullptr;
    }
    std::string text = root.lexically_normal().string();
    // "/srv/state/" loses its trailing slash; a root of "/" has length 1 and is kept.
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    uint32_t err = plat::makePrivateDirs(text);
    if (err) {
        plat_set_last_error(err);
        return nullptr;
    }
    plat::g_rootTexts.push_back(std::move(text));
    plat::g_current = &plat::g_rootTexts.back();
    return plat::g_current->c_str();
}

uint32_t plat_root_path(const char *relative, char *out, size_t outSize) {
    if (!relative || !out)
        return PLAT_ERROR_INVALID_PARAMETER;
    std::string full;
    uint32_t err = plat::rootFile(relative, full);
    if (err)
        return err;
    // outSize counts the terminator: a path of 10 characters needs 11.
    if (full.size() + 1 > outSize)
        return PLAT_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return PLAT_ERROR_SUCCESS;
}

void plat_root_reset(void) {
    {
        // Released before the calls below, since code that asks for plat_root again would block on
        // this non-recursive lock.
        std::lock_guard<std::mutex> guard(plat::g_rootLock);
        plat::g_current = nullptr;
    }
    plat::reg::dropCache();
    plat::resetTimeScale();
    plat::emu::resetForNewRoot();
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard<std::mutex> guard(plat::hookLock());
        // Hooks run from a copy with the lock free, so a hook may itself call onRootReset; what it
        // adds first runs at the next reset.
        copy = plat::hooks();
    }
    for (auto &hook : copy)
        hook();
}

} // extern "C"
