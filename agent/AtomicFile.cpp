#include "AtomicFile.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileIo.h"

namespace {

const char kTemporarySuffix[] = ".XXXXXX";
const size_t kTemporarySuffixLength = sizeof kTemporarySuffix - 1;

// A dot name in the same folder: same file system for the rename, and never
// served by the file handler should the folder be served.
std::string temporaryPrefix(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return folderOf(path) + "/." + base;
}

} // namespace

bool replaceFileAtomically(const std::string &path, const std::string &content, std::string &error, unsigned mode) {
    std::string folder = folderOf(path);
    std::string temp = temporaryPrefix(path) + kTemporarySuffix;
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

unsigned currentFileMode(const std::string &path, unsigned fallback) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : fallback;
}

void removeStaleTemporaries(const std::string &path) {
    std::string prefix = temporaryPrefix(path);
    std::string folder = folderOf(path);
    std::string name = prefix.substr(folder.size() + 1);  // ".base"
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    // Only the names replaceFileAtomically makes: ".base." and the six
    // letters or digits mkostemp fills in.
    while (const dirent *entry = readdir(dir)) {
        const char *candidate = entry->d_name;
        if (strlen(candidate) != name.size() + kTemporarySuffixLength ||
            strncmp(candidate, name.c_str(), name.size()) != 0 || candidate[name.size()] != '.')
            continue;
        const char *letters = candidate + name.size() + 1;
        bool made = true;
        for (size_t i = 0; i + 1 < kTemporarySuffixLength; ++i)
            made = made && isalnum(static_cast<unsigned char>(letters[i]));
        if (made)
            unlinkat(dirfd(dir), candidate, 0);
    }
    closedir(dir);
}
