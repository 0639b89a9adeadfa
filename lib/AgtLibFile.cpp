// Crash-safe file replacement shared by the record file and the archives.
#include "AgtLibFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
    return readFileContent(path, content) == ReadOutcome::Done;
}
