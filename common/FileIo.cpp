#include "common/FileIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

bool writeAll(int fd, const char *bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void syncFolder(const std::string &folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string tempPathBeside(const std::string &path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

namespace {

bool digitsOnly(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::vector<std::string> removeTempsBeside(const std::string &path, pid_t keep) {
    const std::string folder = folderOf(path);
    const std::string prefix = path.substr(path.rfind('/') + 1) + ".tmp.";
    std::vector<std::string> removed;
    DIR *d = ::opendir(folder.c_str());
    if (d == nullptr)
        return removed;
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        const size_t dot = rest.find('.');
        if (dot == std::string::npos || !digitsOnly(rest.substr(0, dot)) || !digitsOnly(rest.substr(dot + 1)))
            continue;
        if (keep != 0 && rest.substr(0, dot) == std::to_string(keep))
            continue;
        if (::unlinkat(::dirfd(d), name.c_str(), 0) == 0)
            removed.push_back(name);
    }
    ::closedir(d);
    return removed;
}

namespace {

// Builds made with KVX_READ_FAULTS (the fault tests' builds, never those for
// use) let a test make the reads of one file fail, in its own process or in
// a program it starts (the platform layer keeps a copy of this code of its
// own, so a setting in memory would not reach it):
//   KVX_READ_FAULT=<errno>:<bytes>:<path ending>
// fails the open with errno when <bytes> is "-", else every read once
// <bytes> bytes of the file have been read; errno 0 ends the file there
// instead, as a file cut while it is read does. Other builds compile no trace
// of the switch.
struct ReadFault {
    bool active = false;
    int error = 0;   // 0: reads find the end of the file
    long after = -1; // -1: the open fails
};

ReadFault readFaultFor(const std::string &path) {
    ReadFault f;
#ifdef KVX_READ_FAULTS
    const char *setting = std::getenv("KVX_READ_FAULT");
    if (setting == nullptr)
        return f;
    char *rest = nullptr;
    const long error = std::strtol(setting, &rest, 10);
    if (*rest != ':')
        return f;
    ++rest;
    long after = -1;
    if (*rest == '-')
        ++rest;
    else
        after = std::strtol(rest, &rest, 10);
    if (*rest != ':')
        return f;
    const std::string ending = rest + 1;
    if (ending.empty() || path.size() < ending.size() ||
        path.compare(path.size() - ending.size(), ending.size(), ending) != 0)
        return f;
    f.active = true;
    f.error = static_cast<int>(error);
    f.after = after;
#else
    (void)path;
#endif
    return f;
}

// Closes the descriptor without letting close change errno.
struct ReadDescriptor {
    int fd;
    ~ReadDescriptor() {
        if (fd >= 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
        }
    }
};

ReadOutcome failWith(int error) {
    errno = error;
    return ReadOutcome::Failed;
}

} // namespace

namespace {

// Opens path for reading as openRegularFile does; with acceptPipe a pipe or
// FIFO is taken too.
int openForReading(const std::string &path, struct stat &st, bool acceptPipe) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer, and that of
    // some devices for the device; nothing is read from either.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ReadDescriptor file{fd};
    if (::fstat(fd, &st) != 0)
        return -1;
    if (acceptPipe && S_ISFIFO(st.st_mode)) {
        // Opened so, a FIFO whose writer has not come yet reads as ended.
        // Its first bytes, or its writer's coming and going, wake the poll
        // (an anonymous pipe, "/dev/fd/N", has had its writer); from then on
        // the end of the file is the writer's close.
        struct pollfd ready {fd, POLLIN, 0};
        while (::poll(&ready, 1, -1) < 0)
            if (errno != EINTR)
                return -1;
    } else if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -1;
    file.fd = -1;
    return fd;
}

// Reads the opened file to its end (limit: the most bytes taken; more is
// EFBIG), honouring the test builds' read faults.
ReadOutcome readOpened(int fd, const struct stat &st, const ReadFault &fault, size_t limit, std::string &content) {
    if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > limit)
        return failWith(EFBIG);
    std::string text;
    char buffer[65536];
    for (;;) {
        size_t want = sizeof buffer;
        if (fault.active) {
            if (text.size() >= static_cast<size_t>(fault.after)) {
                if (fault.error == 0)
                    break;
                return failWith(fault.error);
            }
            want = std::min(want, static_cast<size_t>(fault.after) - text.size());
        }
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ReadOutcome::Failed;
        if (n == 0)
            break;
        if (static_cast<size_t>(n) > limit - text.size())
            return failWith(EFBIG);
        text.append(buffer, static_cast<size_t>(n));
    }
    // A file that yields fewer bytes than it held when opened was cut while
    // being read: what was read is not the file.
    if (text.size() < static_cast<size_t>(st.st_size))
        return failWith(EIO);
    content.swap(text);
    return ReadOutcome::Done;
}

ReadOutcome readWith(const std::string &path, bool acceptPipe, size_t limit, std::string &content) {
    const ReadFault fault = readFaultFor(path);
    if (fault.active && fault.after < 0)
        return fault.error == ENOENT ? (errno = ENOENT, ReadOutcome::Absent)
                                     : failWith(fault.error != 0 ? fault.error : EIO);
    struct stat st;
    ReadDescriptor file{openForReading(path, st, acceptPipe)};
    if (file.fd < 0)
        return errno == ENOENT ? ReadOutcome::Absent : ReadOutcome::Failed;
    return readOpened(file.fd, st, fault, limit, content);
}

} // namespace

int openRegularFile(const std::string &path, struct stat &st) { return openForReading(path, st, false); }

ReadOutcome readFileContent(const std::string &path, std::string &content, size_t maxBytes) {
    return readWith(path, false, maxBytes, content);
}

ReadOutcome readFileOrPipe(const std::string &path, std::string &content, size_t limit) {
    return readWith(path, true, limit, content);
}
