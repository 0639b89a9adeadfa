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

namespace {

// Deletes the entries of `folder` whose names the writer that made them
// would make: one walk for every kind of temporary name.
template <class Made> void removeMatching(const std::string &folder, Made made) {
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = readdir(dir))
        if (made(entry->d_name))
            unlinkat(dirfd(dir), entry->d_name, 0);
    closedir(dir);
}

bool allOf(const char *begin, const char *end, int (*test)(int)) {
    for (const char *p = begin; p < end; ++p)
        if (!test(static_cast<unsigned char>(*p)))
            return false;
    return begin < end;
}

// Names mkostemp made from `lead` + "XXXXXX": `lead` right at the start, six
// letters or digits at the end, and, where `anyMiddle`, any text between the
// two ended by a ".".
bool madeByMkostemp(const char *name, const std::string &lead, bool anyMiddle) {
    const size_t letters = kTemporarySuffixLength - 1;
    const size_t length = strlen(name);
    if (length < lead.size() + letters || (!anyMiddle && length != lead.size() + letters) ||
        strncmp(name, lead.c_str(), lead.size()) != 0)
        return false;
    if (anyMiddle && name[length - letters - 1] != '.')
        return false;
    return allOf(name + length - letters, name + length, isalnum);
}

// The names the library's file writer gives its temporary files: the file's
// own name, ".tmp.", the writer's process id, "." and a count.
bool madeByLibraryWriter(const char *name, const std::string &base) {
    const std::string lead = base + ".tmp.";
    if (strncmp(name, lead.c_str(), lead.size()) != 0)
        return false;
    const char *pid = name + lead.size();
    const char *dot = strchr(pid, '.');
    return dot && allOf(pid, dot, isdigit) && allOf(dot + 1, dot + strlen(dot), isdigit);
}

} // namespace

void removeStaleTemporaries(const std::string &path) {
    // Only the names replaceFileAtomically makes: ".base." and the six
    // letters or digits mkostemp fills in.
    const std::string folder = folderOf(path);
    const std::string lead = temporaryPrefix(path).substr(folder.size() + 1) + ".";
    removeMatching(folder, [&lead](const char *name) { return madeByMkostemp(name, lead, false); });
}

void removeStaleUploads(const std::string &folder) {
    removeMatching(folder, [](const char *name) { return madeByMkostemp(name, kUploadPrefix, true); });
}

void removeStaleLibraryTemporaries(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    removeMatching(folderOf(path), [&base](const char *name) { return madeByLibraryWriter(name, base); });
}
