// The default handler: static files below the files path with GET and HEAD.
// Every mapped path is resolved beneath the files path, so that a symbolic
// link inside the folder cannot hand out a file from outside it.
#include "web/FileHandler.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "FileParts.hpp"

namespace {

// The path has always been composed in a 4096-byte buffer; one that would
// not fit is refused rather than cut.
const size_t kPathSize = 4096;

// Bytes outside this set are percent-encoded in links and Location headers.
bool isUrlSafe(unsigned char c) {
    return isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
}

HttpDate dateOf(time_t seconds, bool *valid) {
    HttpDate d;
    *valid = HttpDate::fromUtc(static_cast<int64_t>(seconds), &d) == 1;
    return d;
}

// Kernels without openat2, or sandboxes that refuse it, get the check on
// the opened file instead.
std::atomic<bool> g_openat2Missing{false};

std::string realPath(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool isBeneath(const std::string &root, const std::string &path) {
    return !root.empty() && !path.empty() &&
           (path == root || (path.compare(0, root.size(), root) == 0 && (root == "/" || path[root.size()] == '/')));
}

// Where an open descriptor leads, as the kernel resolved it.
std::string openedPath(int fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    return std::string(target, static_cast<size_t>(n));
}

// The files path as an open folder: the one init() opened, else a fresh one
// owned by the guard.
int filesRoot(const WebServer *server, web::FileDescriptor &own) {
    if (server->filesRoot >= 0 && server->filesRootPath == server->filesPath)
        return server->filesRoot;
    own.reset(::open(server->filesPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return own.get();
}

// The kernel refuses (EXDEV) every step out of the folder, and with it every
// absolute symbolic link, even one that points back inside.
int openResolvedBeneath(int root, const char *relative, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, relative, &how, sizeof how));
}

int openCheckedBeneath(const WebServer *server, int root, const char *relative, int flags) {
    int fd = openat(root, relative, flags | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string rootPath = realPath(server->filesPath);
    std::string opened = openedPath(fd);
    if (opened.empty()) {
        std::string joined = server->filesPath + "/" + relative;
        opened = realPath(joined);
    }
    if (!isBeneath(rootPath, opened)) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// Where a request maps to: the full path (for messages, types and the
// listing) and the part below the files path.
struct Target {
    std::string path;
    std::string relative;
    bool explicitFolder = false;
};

// 0 with status 414 when the path would not fit its buffer.
int mapTarget(WebRequest *r, Target *t) {
    t->path = r->server->filesPath + r->uri;
    if (t->path.size() >= kPathSize) {
        r->status = 414;
        return 0;
    }
    t->relative = r->uri + 1;
    if (!t->relative.empty() && t->relative.back() == '/') {
        t->relative.pop_back();
        t->path.pop_back();
        t->explicitFolder = true;
    } else if (t->relative.empty()) {
        t->path.pop_back();
        t->explicitFolder = true;  // "/" names the folder itself
    }
    if (t->relative.empty())
        t->relative = ".";
    return 1;
}

// Errors that mean "nothing servable there": the request loop answers 404.
bool namesNothing(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP; }

int redirectToFolder(WebRequest *r) {
    // The decoded path is encoded again: a "%0D%0A" in the request must not
    // become a line break in the header.
    std::string location = web::urlEncode(r->uri, true) + "/";
    WebRequest::addHeader(r, "Location", location.c_str());
    WebRequest::setContentLength(r, 0);
    r->status = 302;
    WebRequest::writeHead(r);
    return 1;
}

// The last configured default name that is there and not a folder.
int sendDefaultName(WebRequest *r, const Target &t) {
    const PtrList &names = r->server->defaultNames;
    for (size_t i = names.count(); i-- > 0;) {
        std::string path = t.path + "/" + names[i];
        if (path.size() >= kPathSize)
            continue;
        std::string relative = t.relative + "/" + names[i];
        web::FileDescriptor fd(web::openBeneath(r->server, relative.c_str(), O_RDONLY | O_NONBLOCK));
        struct stat st;
        if (!fd.valid() || fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        bool valid = false;
        HttpDate date = dateOf(st.st_mtime, &valid);
        return web::sendOpenFile(r, fd.get(), path.c_str(), valid ? &date : nullptr, &st);
    }
    return 0;
}

int serveFolder(WebRequest *r, const Target &t, const struct stat &st) {
    if (!t.explicitFolder)
        return redirectToFolder(r);
    if (sendDefaultName(r, t))
        return 1;
    bool valid = false;
    HttpDate date = dateOf(st.st_mtime, &valid);
    return WebRequest::sendDirectoryListing(r, t.path.c_str(), valid ? &date : nullptr);
}

} // namespace

namespace web {

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int openBeneath(const WebServer *server, const char *relative, int flags) {
    FileDescriptor own;
    int root = filesRoot(server, own);
    if (root < 0)
        return -1;
    if (!g_openat2Missing) {
        int fd = openResolvedBeneath(root, relative, flags);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EXDEV))
            return fd;
        // A refused step may be an absolute link back into the folder:
        // those are judged by where the opened file really is.
        if (errno != EXDEV)
            g_openat2Missing = true;
    }
    return openCheckedBeneath(server, root, relative, flags);
}

bool resolvesBeneath(const WebServer *server, const std::string &path) {
    return isBeneath(realPath(server->filesPath), realPath(path));
}

std::string urlEncode(const char *text, bool keepSlash) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (isUrlSafe(*p) && (keepSlash || *p != '/')) {
            out += static_cast<char>(*p);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", *p);
            out += hex;
        }
    }
    return out;
}

std::string htmlEscape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace web

int defaultFileHandler(WebRequest *r) {
    if (!WebRequest::checkPath(r)) {
        r->status = 400;
        return 1;
    }
    if (r->method == METHOD_OPTIONS) {
        WebRequest::addHeader(r, "Allow", "GET, HEAD");
        WebRequest::setContentLength(r, 0);
        r->status = 200;
        WebRequest::writeHead(r);
        return 1;
    }
    if (r->method != METHOD_GET && r->method != METHOD_HEAD) {
        WebRequest::addHeader(r, "Allow", "GET, HEAD");
        r->status = 405;
        return 1;
    }
    Target target;
    if (!mapTarget(r, &target))
        return 1;
    // Non-blocking, so that a pipe placed in the folder cannot stall the open.
    web::FileDescriptor fd(web::openBeneath(r->server, target.relative.c_str(), O_RDONLY | O_NONBLOCK));
    if (!fd.valid()) {
        if (namesNothing(errno))
            return 0;
        setStatusFromErrno(r);
        return 1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        setStatusFromErrno(r);
        return 1;
    }
    if (S_ISREG(st.st_mode)) {
        bool valid = false;
        HttpDate date = dateOf(st.st_mtime, &valid);
        return web::sendOpenFile(r, fd.get(), target.path.c_str(), valid ? &date : nullptr, &st);
    }
    if (S_ISDIR(st.st_mode)) {
        fd.reset();
        return serveFolder(r, target, st);
    }
    return 0;  // devices, pipes and sockets are nothing to serve
}
