#include "AtomicFile.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileIo.h"

bool replaceFileAtomically(const std::string &path, const std::string &content, std::string &error, unsigned mode) {
    std::string folder = folderOf(path);
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A dot name in the same folder: same file system for the rename, and
    // never served by the file handler should the folder be served.
    std::string temp = folder + "/." + base + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        error = strerror(errno);
        return false;
    }
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0 || !writeAll(fd, content.data(), content.size()) ||
        fsync(fd) != 0) {
        error = strerror(errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        error = strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}
