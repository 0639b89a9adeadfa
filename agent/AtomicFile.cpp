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

void (*afterReplaceRenameForTests)(const std::string &path) = nullptr;

bool replaceFileAtomically(const std::string &path, const std::string &content, std::string &error, unsigned mode,
                           struct stat *written) {
    std::string folder = folderOf(path);
    std::string temp = temporaryPrefix(path) + kTemporarySuffix;
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        error = strerror(errno);
        return false;
    }
    struct stat synced;
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0 || !writeAll(fd, content.data(), content.size()) ||
        fsync(fd) != 0 || fstat(fd, &synced) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        error = strerror(errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    if (afterReplaceRenameForTests)
        afterReplaceRenameForTests(path);
    if (written) {
        // The rename moves the change time only; anything else that moved
        // was another writer.
        *written = synced;
        struct stat renamed;
        if (fstat(fd, &renamed) == 0 && renamed.st_dev == synced.st_dev && renamed.st_ino == synced.st_ino &&
            renamed.st_mode == synced.st_mode && renamed.st_size == synced.st_size &&
            renamed.st_mtim.tv_sec == synced.st_mtim.tv_sec && renamed.st_mtim.tv_nsec == synced.st_mtim.tv_nsec)
            written->st_ctim = renamed.st_ctim;
    }
    close(fd);  // synced already: the close cannot lose the content
    syncFolder(folder);
    return true;
}

unsigned currentFileMode(const std::string &path, unsigned fallback) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : fallback;
}

namespace {

// Deletes the entries of `folder` that mkostemp made from `lead` + "XXXXXX":
// `lead` right at the start, six letters or digits at the end, and, where
// `anyMiddle`, any text between the two.
void removeMadeTemporaries(const std::string &folder, const std::string &lead, bool anyMiddle) {
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    const size_t letters = kTemporarySuffixLength - 1;
    while (const dirent *entry = readdir(dir)) {
        const char *candidate = entry->d_name;
        size_t length = strlen(candidate);
        if (length < lead.size() + letters || (!anyMiddle && length != lead.size() + letters) ||
            strncmp(candidate, lead.c_str(), lead.size()) != 0)
            continue;
        bool made = true;
        for (size_t i = length - letters; i < length; ++i)
            made = made && isalnum(static_cast<unsigned char>(candidate[i]));
        if (made && (!anyMiddle || candidate[length - letters - 1] == '.'))
            unlinkat(dirfd(dir), candidate, 0);
    }
    closedir(dir);
}

} // namespace

void removeStaleTemporaries(const std::string &path) {
    // Only the names replaceFileAtomically makes: ".base." and the six
    // letters or digits mkostemp fills in.
    std::string folder = folderOf(path);
    removeMadeTemporaries(folder, temporaryPrefix(path).substr(folder.size() + 1) + ".", false);
}

void removeStaleUploads(const std::string &folder) { removeMadeTemporaries(folder, kUploadPrefix, true); }
