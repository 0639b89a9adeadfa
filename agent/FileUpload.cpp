// Driver packages and boot images uploaded with PUT below the files path,
// then handed to the library by full path.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "AdapterLibraryApi.hpp"
#include "AtomicFile.hpp"
#include "UriHandlers.hpp"
#include "common/FileIo.h"
#include "platform/time.h"

namespace {

const char kDriverPrefix[] = "/JSONRPCServiceApp/DriverUpdate/";
const char kBootImagePrefix[] = "/JSONRPCServiceApp/EfiUpload/";
const size_t kPieceSize = 4096;
const size_t kMaxReplyLength = 1023;
// What a refused upload tells the client to wait before trying again (s).
const char kRetryAfterSeconds[] = "10";

bool startsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool allowedNameCharacter(unsigned char c) {
    return isalnum(c) || c == '.' || c == '_' || c == '+' || c == '(' || c == ')' || c == ' ' || c == '-';
}

// An upload names a file in the files path or a folder below it: every
// component non-empty, not "." or "..", not starting with a dot, and made
// of plain characters only.
bool validUploadName(const std::string &name) {
    if (name.empty())
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string component = name.substr(start, end - start);
        if (component.empty() || component[0] == '.')
            return false;
        for (unsigned char c : component)
            if (!allowedNameCharacter(c))
                return false;
        start = end + 1;
    }
    return true;
}

// True when path (which need not exist yet) lies in folder once links and
// relative parts of its parent are resolved.
bool insideFolder(const std::string &folder, const std::string &path) {
    char resolvedFolder[PATH_MAX];
    if (!realpath(folder.c_str(), resolvedFolder))
        return false;
    size_t slash = path.rfind('/');
    std::string parent = path.substr(0, slash);
    char resolvedParent[PATH_MAX];
    if (!realpath(parent.c_str(), resolvedParent))
        return true;  // missing folder: the open below reports it (404)
    std::string base(resolvedFolder);
    std::string dir(resolvedParent);
    return dir == base || (dir.size() > base.size() && dir.compare(0, base.size(), base) == 0 &&
                           (base == "/" || dir[base.size()] == '/'));
}

void reply(WebRequest *request, uint16_t status, const std::string &text) {
    WebRequest::setStatus(request, status);
    WebRequest::setContentLength(request, text.size());
    WebRequest::writeHead(request);
    WebRequest::writeText(request, text.c_str());
    WebRequest::endBody(request);
}

// Removes the temporary file on every path that does not rename it.
class TemporaryUpload {
public:
    explicit TemporaryUpload(const std::string &target) : path_(target) {
        size_t slash = path_.rfind('/');
        path_.insert(slash + 1, kUploadPrefix);
        path_ += ".XXXXXX";
        fd_ = mkostemp(&path_[0], O_CLOEXEC);
        if (fd_ >= 0)
            fchmod(fd_, 0600);
    }
    ~TemporaryUpload() {
        if (fd_ >= 0)
            close(fd_);
        if (!kept_)
            unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    bool write(const char *bytes, size_t count) { return writeAll(fd_, bytes, count); }
    bool keepAs(const std::string &target) {
        if (fsync(fd_) != 0 || close(fd_) != 0) {
            fd_ = -1;
            return false;
        }
        fd_ = -1;
        if (rename(path_.c_str(), target.c_str()) != 0)
            return false;
        kept_ = true;
        // The rename itself lives in the folder: sync it too, so a crash
        // right after the reply cannot lose the file the library was given.
        syncFolder(target.substr(0, target.rfind('/')));
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

// The connection ends after the reply: the body is not read, and a client
// that is refused or too slow must not keep a worker reading it.
void refuse(WebRequest *request, uint16_t status) {
    WebRequest::setStatus(request, status);
    request->keepAliveAllowed = 0;
}

// True when storing length more bytes in the folder's file system would
// leave less than the configured share of it free.
bool wouldFillFileSystem(const std::string &folder, uint64_t length, uint32_t minFreePercent) {
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) != 0)
        return false;  // the open below reports a folder that is not there
    long double total = static_cast<long double>(fs.f_blocks) * fs.f_frsize;
    long double available = static_cast<long double>(fs.f_bavail) * fs.f_frsize;
    return available - length < total * minFreePercent / 100;
}

// A place among the uploads in progress, held for the handler's run; at
// most MaxUploads at once, as each holds a worker while its body comes.
class UploadSlot {
public:
    explicit UploadSlot(WebServer *server) : server_(server) {
        held_ = ++server_->uploadsRunning <= server_->maxUploads;
        if (!held_)
            --server_->uploadsRunning;
    }
    ~UploadSlot() {
        if (held_)
            --server_->uploadsRunning;
    }
    bool held() const { return held_; }

private:
    WebServer *server_;
    bool held_;
};

// By any moment the body must have come at the minimum rate, TimeOut aside:
// what has arrived, and the piece being waited for, earn their time at that
// rate. The length a head announces earns nothing, so a client that
// announces much and trickles little cannot keep its place for longer.
uint64_t bodyDeadline(const WebServer *server, uint64_t started, uint64_t received) {
    uint64_t seconds = server->timeout + received / server->uploadMinRate;
    const uint64_t longest = 0xFFFFFFFFu / 1000u;
    return started + plat_scaled_ms(static_cast<uint32_t>((seconds < longest ? seconds : longest) * 1000u));
}

std::string workingFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

std::string bootImageUpdate(WebRequest *request, const std::string &fullPath, uint16_t &status) {
    status = 200;
    std::string text;
    if (!request->query)
        return text;
    std::string query(request->query);
    NameValueTable items;
    if (!WebRequest::parseQuery(&query[0], &items)) {
        NameValueTable::free(&items);
        return text;
    }
    for (size_t i = 0; i < items.count(); ++i) {
        const NameValueTable::Entry &item = items.entries[i];
        if (item.name.compare(0, 10, "AdapterWWN") != 0)
            continue;
        char message[128] = {};
        std::string id = item.value;
        std::string path = fullPath;
        if (AdapterLibraryApi::hba_flashUpgrade(&id[0], &path[0], 0, 0, message, sizeof message) != 0) {
            status = 500;
            message[sizeof message - 1] = '\0';
            text += message;
            if (i + 1 < items.count())
                text += "|";
        }
    }
    NameValueTable::free(&items);
    if (text.size() > kMaxReplyLength)
        text.resize(kMaxReplyLength);
    return text;
}

} // namespace

int handleFileUpload(WebRequest *request) {
    if (request->method != METHOD_PUT)
        return 0;
    if (!WebRequest::checkPath(request)) {
        WebRequest::setStatus(request, 400);
        return 1;
    }
    const char *prefix = nullptr;
    if (startsWith(request->uri, kDriverPrefix))
        prefix = kDriverPrefix;
    else if (startsWith(request->uri, kBootImagePrefix))
        prefix = kBootImagePrefix;
    else
        return 0;
    if (!checkBasicAuth(request, kAgentRealm))
        return 1;
    std::string name(request->uri + strlen(prefix));
    if (!validUploadName(name)) {
        WebRequest::setStatus(request, 400);
        return 1;
    }
    if (!WebRequest::startBody(request))
        return 1;  // neither a length nor chunks: 400
    // A chunked body tells its length only at its end: the size limit and
    // the free space are then checked as it comes.
    const bool sized = request->bodyFraming == BODY_SIZED;
    const uint64_t length = sized ? request->bodyLength : 0;
    WebServer *server = request->server;
    std::string target = server->filesPath + "/" + name;
    // The library gets the stored file's full path; a relative files path is
    // taken from the working folder.
    std::string fullPath = server->filesPath.compare(0, 1, "/") == 0 ? target : workingFolder() + "/" + target;
    if (fullPath.size() >= PATH_MAX || !insideFolder(server->filesPath, target)) {
        WebRequest::setStatus(request, 400);
        return 1;
    }
    // Limits, all before anything is written.
    const uint64_t maxSize = static_cast<uint64_t>(server->maxUploadSize) << 20;
    if (length > maxSize) {
        refuse(request, 413);
        return 1;
    }
    const std::string folder = target.substr(0, target.rfind('/'));
    if (wouldFillFileSystem(folder, length, server->uploadMinFreePercent)) {
        refuse(request, 507);
        return 1;
    }
    UploadSlot slot(server);
    if (!slot.held()) {
        refuse(request, 503);
        WebRequest::addHeader(request, "Retry-After", kRetryAfterSeconds);
        return 1;
    }
    TemporaryUpload upload(target);
    if (upload.fd() < 0) {
        setStatusFromErrno(request);
        return 1;
    }
    char piece[kPieceSize];
    const uint32_t pieceMs = 2 * server->timeout * 1000u;
    const uint64_t started = plat_tick_ms();
    for (;;) {
        uint64_t deadline = bodyDeadline(server, started, request->bodyTaken + sizeof piece);
        uint64_t pieceDeadline = tickDeadlineAfter(plat_scaled_ms(pieceMs));
        long count = WebRequest::readBodyPart(request, piece, sizeof piece,
                                              pieceDeadline < deadline ? pieceDeadline : deadline);
        if (count < 0) {
            request->keepAliveAllowed = 0;
            return 1;  // 400: malformed, cut off or too slow
        }
        if (count == 0)
            break;
        if (request->bodyTaken > maxSize) {
            refuse(request, 413);
            return 1;
        }
        // Each MiB of a chunked body: the space it has taken so far.
        if (!sized && request->bodyTaken % (1u << 20) < static_cast<uint64_t>(count) &&
            wouldFillFileSystem(folder, 0, server->uploadMinFreePercent)) {
            refuse(request, 507);
            return 1;
        }
        if (!upload.write(piece, static_cast<size_t>(count))) {
            WebRequest::setStatus(request, 500);
            return 1;
        }
    }
    if (!upload.keepAs(target)) {
        setStatusFromErrno(request);
        return 1;
    }
    uint16_t status = 200;
    std::string text;
    if (prefix == kDriverPrefix) {
        char message[1024] = {};
        if (AdapterLibraryApi::agtUpdateDriver(&fullPath[0], message, sizeof message) != 0)
            status = 500;
        message[sizeof message - 1] = '\0';
        text = message;
    } else {
        text = bootImageUpdate(request, fullPath, status);
    }
    reply(request, status, text);
    return 1;
}
