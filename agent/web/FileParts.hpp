// What the file handler's pieces share: the descriptor guard, the paths
// resolved beneath the files path, the encoders for links and headers, and
// the senders of an open file.
#pragma once

#include <string>
#include <sys/stat.h>

#include "web/WebServer.hpp"

namespace web {

// Owns one file descriptor; closes it on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_;
};

// Opens a path relative to the server's files path such that every step of
// its resolution, symbolic links included, stays beneath that folder. A path
// that leaves it fails with ENOENT, as if it named nothing.
int openBeneath(const WebServer *server, const char *relative, int flags);

// Whether an existing path (a symbolic link in a listing) resolves to a
// place beneath the server's files path.
bool resolvesBeneath(const WebServer *server, const std::string &path);

// Extension after the last "." that follows the last "/", nullptr if none.
const char *extensionOf(const char *name);
// Type of an open file: by its name, else by its first 80 bytes (read
// without moving the file position).
const char *typeForOpenFile(const char *path, int fd);

// Percent-encoding for links and Location headers; "/" kept on request.
std::string urlEncode(const char *text, bool keepSlash);
std::string htmlEscape(const std::string &text);

// The reply for a regular file already open (fd is the caller's; path gives
// the name for the media type; status, when the caller has it, spares
// asking again). Always 1: failures are statuses.
int sendOpenFile(WebRequest *request, int fd, const char *path, const HttpDate *fileDate,
                 const struct stat *status = nullptr);

} // namespace web
