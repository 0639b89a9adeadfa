// Crash-safe file replacement shared by the record file and the archives.
#include "AgtLibFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/FileIo.h"

bool writeFileAtomically(const std::string &path, const std::string &content, mode_t mode) {
    const std::string temp = tempPathBeside(path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(folderOf(path));
    return true;
}

bool commitTempFile(const std::string &temp, const std::string &path) {
    int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(folderOf(path));
    return true;
}

bool readWholeFile(const std::string &path, std::string &content) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false; // errno as the open left it
    content.clear();
    char buf[8192];
    size_t n;
    errno = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        content.append(buf, n);
    const bool ok = !std::ferror(f);
    // A failed read must never pass for a missing file: the caller sees the
    // read's own error, or EIO, whatever the close leaves in errno.
    const int err = ok ? 0 : (errno != 0 && errno != ENOENT ? errno : EIO);
    std::fclose(f);
    errno = err;
    return ok;
}
