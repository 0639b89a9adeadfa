// The access log: one line per answered request, with passwords masked and
// control bytes escaped, in a file that rolls over by size.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "web/WebServer.hpp"

namespace {

int openAppending(const char *path) { return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); }

// The path as opened, made absolute: a later ServerRoot line changes the
// working folder, and the files must still roll where they are.
std::string absolutePath(const char *path) {
    if (path[0] == '/')
        return path;
    char folder[4096];
    if (!getcwd(folder, sizeof folder))
        return path;
    return std::string(folder) + "/" + path;
}

std::string backupName(const std::string &path, uint32_t number) { return path + "." + std::to_string(number); }

// A failed roll or open is tried again at most once a second: each try
// walks the folder, and lines may come thousands of times a second.
bool retryDue(const WebServer *server, uint64_t now) { return now - server->logTriedAt >= plat_scaled_ms(1000); }

// Called with the log's lock held: `fd` becomes the file written.
void writeTo(WebServer *server, int fd) {
    ::close(server->logFile);
    server->logFile = fd;
    struct stat st;
    server->logSize = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The open after a roll, again: until it succeeds, lines go on to the file
// held. Called with the log's lock held.
void reopen(WebServer *server, uint64_t now) {
    int fd = openAppending(server->logPath.c_str());
    if (fd < 0) {
        server->logTriedAt = now;
        return;
    }
    writeTo(server, fd);
    server->logRoll = WebServer::LogRoll::Normal;
    printMessage("Log file '%s' is open again", server->logPath.c_str());
}

// Called with the log's lock held: the full file becomes "<path>.1" after
// the older ones moved up one number, the oldest dropped (with no old files
// kept, the full one is dropped), and a new file takes its place.
void rollOver(WebServer *server, uint64_t now) {
    const std::string &path = server->logPath;
    bool moved;
    if (server->logBackups == 0) {
        moved = unlink(path.c_str()) == 0;
    } else {
        unlink(backupName(path, server->logBackups).c_str());
        for (uint32_t number = server->logBackups - 1; number >= 1; --number)
            rename(backupName(path, number).c_str(), backupName(path, number + 1).c_str());
        moved = rename(path.c_str(), backupName(path, 1).c_str()) == 0;
    }
    const int moveError = errno;
    const bool wasStalled = server->logRoll == WebServer::LogRoll::Stalled;
    if (!moved) {
        // The folder refuses the change: the bound on the disk still holds,
        // at the price of the lines in the file.
        const bool emptied = ftruncate(server->logFile, 0) == 0;
        const int emptyError = errno;
        if (emptied) {
            server->logSize = 0;
            server->logRoll = WebServer::LogRoll::Normal;
            if (!server->logEmptiedReported)
                printMessage("Can't roll over log file '%s' (%s): it is emptied instead whenever it is full",
                             path.c_str(), strerror(moveError));
            server->logEmptiedReported = true;
            return;
        }
        // Neither: the file stays as it is, lines past its maximum are
        // dropped, and the whole roll waits a second before it is tried again.
        if (!wasStalled)
            printMessage("Can't roll over or empty log file '%s' (%s, then %s): lines are dropped until it can be",
                         path.c_str(), strerror(moveError), strerror(emptyError));
        server->logRoll = WebServer::LogRoll::Stalled;
        server->logTriedAt = now;
        return;
    }
    server->logEmptiedReported = false;
    server->logRoll = WebServer::LogRoll::Normal;
    if (wasStalled)
        printMessage("Log file '%s' rolls over again", path.c_str());
    int fd = openAppending(path.c_str());
    const int openError = errno;
    if (fd < 0) {
        // Descriptors or memory short: the file just moved is still open, so
        // lines go on to it until the new one can be opened (with no old
        // files kept, it was dropped, and so are they).
        const std::string held = server->logBackups ? "go on to '" + backupName(path, 1) + "'" : "are lost";
        printMessage("Can't open log file '%s' (%s): lines %s until it can be opened", path.c_str(), strerror(openError),
                     held.c_str());
        server->logRoll = WebServer::LogRoll::Reopening;
        server->logTriedAt = now;
        return;
    }
    writeTo(server, fd);
}

} // namespace

int WebServer::openLog(WebServer *server, const char *path) {
    closeLog(server);
    int fd = openAppending(path);
    if (fd < 0) {
        printMessage("Can't open log file '%s'", path);
        return 0;
    }
    struct stat st;
    std::lock_guard<std::mutex> lock(server->logMutex);
    server->logFile = fd;
    server->logPath = absolutePath(path);
    server->logSize = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return 1;
}

void WebServer::logLine(WebServer *server, const char *text) {
    std::string line(text);
    line += "\n";
    std::lock_guard<std::mutex> lock(server->logMutex);
    if (server->logFile < 0)
        return;
    // A line never straddles two files, and no file passes the maximum
    // unless one line alone does, or the new file of a roll could not be
    // opened (then the one held takes the new one's share too).
    uint64_t maximum = static_cast<uint64_t>(server->logMaxSize) << 20;
    const bool rolls = !server->logPath.empty();
    const uint64_t now = rolls && server->logRoll != LogRoll::Normal ? plat_tick_ms() : 0;
    if (server->logRoll == LogRoll::Reopening && retryDue(server, now))
        reopen(server, now);
    const bool full = server->logSize > 0 && server->logSize + line.size() > maximum;
    if (rolls && full && (server->logRoll == LogRoll::Normal ||
                          (server->logRoll == LogRoll::Stalled && retryDue(server, now))))
        rollOver(server, now ? now : plat_tick_ms());
    if (server->logRoll == LogRoll::Reopening)
        maximum *= 2;
    if (server->logRoll != LogRoll::Normal && server->logSize > 0 && server->logSize + line.size() > maximum)
        return;
    // One write per line, so lines of different workers never interleave.
    ssize_t written = ::write(server->logFile, line.data(), line.size());
    if (written > 0)
        server->logSize += static_cast<uint64_t>(written);
}

void WebServer::closeLog(WebServer *server) {
    std::lock_guard<std::mutex> lock(server->logMutex);
    if (server->logFile >= 0) {
        ::close(server->logFile);
        server->logFile = -1;
    }
    server->logPath.clear();
    server->logSize = 0;
    server->logRoll = LogRoll::Normal;
    server->logEmptiedReported = false;
}

namespace {

// The request line with the value of every query item whose name begins with
// "agentPasswd" replaced by "***": the launch document takes the console's
// password in its query, and the log must not keep it.
std::string maskPasswords(const char *line) {
    std::string out(line);
    size_t query = out.find('?');
    if (query == std::string::npos)
        return out;
    size_t end = out.find_first_of(" \t", query);
    if (end == std::string::npos)
        end = out.size();
    size_t pos = query + 1;
    while (pos < end) {
        size_t itemEnd = out.find('&', pos);
        if (itemEnd == std::string::npos || itemEnd > end)
            itemEnd = end;
        size_t equals = out.find('=', pos);
        if (equals != std::string::npos && equals < itemEnd) {
            // Compare the decoded name, so "agent%50asswd" is caught too.
            std::string name;
            for (size_t i = pos; i < equals; ++i) {
                char c = out[i];
                if (c == '%' && i + 2 < equals && isxdigit(static_cast<unsigned char>(out[i + 1])) &&
                    isxdigit(static_cast<unsigned char>(out[i + 2]))) {
                    name += static_cast<char>(strtol(out.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    name += c == '+' ? ' ' : c;
                }
            }
            if (name.compare(0, 11, "agentPasswd") == 0) {
                size_t oldLength = itemEnd - equals - 1;
                out.replace(equals + 1, oldLength, "***");
                end = end + 3 - oldLength;
                itemEnd = equals + 4;
            }
        }
        pos = itemEnd + 1;
    }
    return out;
}

// Control bytes and the backslash as \xHH: a client must not be able to
// start a new log line or send a terminal escape to whoever reads the log,
// and an escape it wrote itself must stay distinguishable from ours.
std::string escapeForLog(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

void WebRequest::writeAccessLog(WebRequest *request) {
    // Whether there is a log at all is asked under its lock, in logLine: the
    // file changes when it rolls over.
    WebServer *server = request->server;
    if (!request->requestLine)
        return;
    char peer[64];
    if (!addressToText(&request->connection->peer, peer, sizeof peer))
        return;
    char when[64];
    HttpDate::formatLog(&request->date, when, sizeof when);
    // Every piece is bounded: the request line as the log has always cut it
    // (948 characters), the user name to 64.
    std::string requestLine = maskPasswords(request->requestLine);
    if (requestLine.size() > 948)
        requestLine.resize(948);
    std::string user = request->user ? request->user : "";
    if (user.size() > 64)
        user.resize(64);
    char tail[64];
    snprintf(tail, sizeof tail, "\" %u %llu", request->status,
             static_cast<unsigned long long>(request->connection->bytesWritten));
    std::string line =
        std::string(peer) + " - " + escapeForLog(user) + " - [" + when + "] \"" + escapeForLog(requestLine) + tail;
    WebServer::logLine(server, line.c_str());
}
