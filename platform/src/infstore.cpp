// The INF store: copies of third-party INF files under the state root,
// written crash-safe (temporary file, fsync, rename) and shared by every
// process of the root under one lock file.
#include "platform/infstore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "root.hpp"

namespace {

// The stored oemN.inf with this content in `found` ("" when none) and the
// next free N. 0, or the error number when the store or one of its files
// cannot be read: an unread copy taken for another content would store the
// package twice or refuse to replace it.
uint32_t findStored(const std::string &dir, const std::string &content, unsigned &nextFree, std::string &found) {
    nextFree = 0;
    found.clear();
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return errno == ENOENT ? 0 : plat::errorFromErrno(errno);
    uint32_t err = 0;
    while (struct dirent *e = ::readdir(d)) {
        unsigned n = 0;
        char tail[8] = {0};
        if (std::sscanf(e->d_name, "oem%u.%4s", &n, tail) != 2 || std::strcmp(tail, "inf") != 0)
            continue;
        if (n + 1 > nextFree)
            nextFree = n + 1;
        std::string stored;
        if (!found.empty() || err)
            continue;
        if (!plat::readWholeFile(dir + "/" + e->d_name, stored)) {
            // Removed since the listing: it holds nothing to match.
            if (errno != ENOENT)
                err = plat::errorFromErrno(errno);
        } else if (stored == content) {
            found = dir + "/" + e->d_name;
        }
    }
    ::closedir(d);
    return err;
}

bool writeStored(const std::string &path, const std::string &content) {
    std::string temp = path + ".tmp";
    int fd = plat::openPrivateFile(temp, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return false;
    bool ok = plat::writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

int give(const std::string &path, char *destName, uint32_t destSize, uint32_t *required) {
    if (required)
        *required = static_cast<uint32_t>(path.size() + 1);
    if (destName && destSize) {
        size_t n = std::min<size_t>(path.size(), destSize - 1);
        std::memcpy(destName, path.data(), n);
        destName[n] = '\0';
    }
    return 1;
}

} // namespace

extern "C" const char *plat_inf_store_dir(void) {
    static thread_local std::string dir;
    std::string marker;
    if (plat::rootFile("windows/inf/.store", marker) != 0)
        return nullptr;
    dir = marker.substr(0, marker.size() - std::strlen("/.store"));
    return dir.c_str();
}

extern "C" int plat_setup_copy_oem_inf(const char *sourceInf, const char *mediaLocation, uint32_t mediaType,
                                       uint32_t copyStyle, char *destName, uint32_t destSize, uint32_t *required) {
    (void)mediaLocation;
    if (!sourceInf || mediaType > PLAT_SPOST_URL) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string content;
    if (!plat::readWholeFile(sourceInf, content)) {
        plat_set_last_error(plat::errorFromErrno(errno));
        return 0;
    }
    const char *dirText = plat_inf_store_dir();
    if (!dirText) {
        plat_set_last_error(PLAT_ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::string dir = dirText;
    int lock = plat::openPrivateFile(dir + "/.store", O_RDWR | O_CREAT);
    if (lock < 0) {
        plat_set_last_error(plat::errorFromErrno(errno));
        return 0;
    }
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    unsigned next = 0;
    std::string stored;
    int result = 0;
    if (uint32_t err = findStored(dir, content, next, stored)) {
        plat_set_last_error(err);
    } else if (!stored.empty() && (copyStyle & PLAT_SP_COPY_NOOVERWRITE)) {
        give(stored, destName, destSize, required);
        plat_set_last_error(PLAT_ERROR_FILE_EXISTS);
    } else if (stored.empty() && (copyStyle & PLAT_SP_COPY_REPLACEONLY)) {
        plat_set_last_error(PLAT_ERROR_FILE_NOT_FOUND);
    } else {
        std::string path = stored.empty() ? dir + "/oem" + std::to_string(next) + ".inf" : stored;
        if (writeStored(path, content))
            result = give(path, destName, destSize, required);
        else
            plat_set_last_error(plat::errorFromErrno(errno));
    }
    ::close(lock);
    return result;
}
