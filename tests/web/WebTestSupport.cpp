/*
 * Gives the web tests a plain HTTP client on the loopback address and a server that runs on a
 * thread of its own. The client gathers received bytes in pending_, and its reading methods take
 * replies from the front, so replies that arrive together are handed out one at a time. The
 * fixture prepares folder and server when it is built; settings are changed before start, which
 * launches the thread, and stop joins it, after which start may follow again.
 */
#include "WebTestSupport.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webtest {

// Names are compared without regard to case, and the first of several equal ones wins. A missing
// header and an empty one both give "", so hasHeader is needed to tell them apart.
std::string Reply::header(const std::string &name) const {
    for (const auto &h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return "";
}

bool Reply::hasHeader(const std::string &name) const {
    for (const auto &h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

Client::Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd_);
        // A failed connect leaves -1: sending then fails, and the destructor has nothing to close.
        fd_ = -1;
    }
}

Client::~Client() {
    if (fd_ >= 0)
        close(fd_);
}

bool Client::send(const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test process. The loop is needed because send may take fewer bytes than offered.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// True means that bytes were added. False means a time-out or the end, and only the end sets eof_.
// The limit holds for each wait, not for a whole reply.
bool Client::fillSome(int timeoutMs) {
    if (eof_)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
}

bool Client::readReply(Reply &reply, bool head, int timeoutMs) {
    reply = Reply();
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!fillSome(timeoutMs))
            return false;
    // Keeps the last header's line end, so that the loop below finds one after each line, and
    // removes the blank line from pending_.
    reply.head = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    size_t lineEnd = reply.head.find("\r\n");
    std::string statusLine = reply.head.substr(0, lineEnd);
    // In "HTTP/1.1 200" the status begins at index 9, and 12 characters are the least that hold
    // it.
    if (statusLine.size() >= 12)
        reply.status = atoi(statusLine.c_str() + 9);
    size_t pos = lineEnd + 2;
    while (pos < reply.head.size()) {
        size_t next = reply.head.find("\r\n", pos);
        std::string line = reply.head.substr(pos, next - pos);
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        pos = next + 2;
    }
    // These replies end with their head, whatever length it announces.
    if (head || reply.status == 304 || reply.status < 200)
        return true;
    if (strcasecmp(reply.header("Transfer-Encoding").c_str(), "chunked") == 0) {
        for (;;) {
            size_t crlf;
            while ((crlf = pending_.find("\r\n")) == std::string::npos)
                if (!fillSome(timeoutMs))
                    return false;
            size_t size = strtoul(pending_.substr(0, crlf).c_str(), nullptr, 16);
            // For "6", a line end, "hello " and a line end, crlf is 1 and 1 + 2 + 6 + 2 = 11 bytes
            // are needed.
            while (pending_.size() < crlf + 2 + size + 2)
                if (!fillSome(timeoutMs))
                    return false;
            reply.body += pending_.substr(crlf + 2, size);
            pending_.erase(0, crlf + 2 + size + 2);
            if (size == 0)
                return true;
        }
    }
    if (reply.hasHeader("Content-length")) {
        size_t length = strtoul(reply.header("Content-length").c_str(), nullptr, 10);
        while (pending_.size() < length)
            if (!fillSome(timeoutMs))
                return false;
        reply.body = pending_.substr(0, length);
        pending_.erase(0, length);
        return true;
    }
    while (fillSome(timeoutMs)) {
    }
    reply.body = pending_;
    pending_.clear();
    // Without framing the body runs to the close, so a time-out counts as failure.
    return eof_;
}

std::string Client::readToClose(int timeoutMs) {
    while (fillSome(timeoutMs)) {
    }
    std::string all = pending_;
    pending_.clear();
    return all;
}

bool Client::closedWithoutData(int timeoutMs) {
    while (fillSome(timeoutMs)) {
    }
    return eof_ && pending_.empty();
}

// Errors are not reported; a failed exchange shows in the reply's status or body.
Reply fetch(uint16_t port, const std::string &request, bool head) {
    Client client(port);
    Reply reply;
    client.send(request);
    client.readReply(reply, head);
    return reply;
}

ServerFixture::ServerFixture() : server_(new WebServer) {
    files_ = root_.file("htdocs");
    kvxtest::writeFile(files_ + "/.keep", "");
    MimeTable::init();
    WebServer::create(server_.get(), "HTTPServer", 0, files_.c_str(), nullptr, "127.0.0.1");
    // Generous limits: a loaded machine must not turn into time-outs (nor a
    // drain after a refusal end before the client has sent its body). Tests
    // of the time-outs themselves set their own.
    server_->timeout = 500;
    server_->lingerTimeout = 1000;
    server_->lingerTime = 6000;
}

ServerFixture::~ServerFixture() {
    stop();
    WebServer::free(server_.get());
}

void ServerFixture::addFile(const std::string &relative, const std::string &content) {
    kvxtest::writeFile(files_ + "/" + relative, content);
}

void ServerFixture::start() {
    WebServer::init(server_.get());
    // Looked up before the thread starts, so port() is valid once start returns.
    port_ = NetSocket::localPort(&server_->listener);
    thread_ = std::thread(WebServer::run, server_.get());
    running_ = true;
}

void ServerFixture::stop() {
    // Lets the destructor call stop again after a test has done so; a second join would throw.
    if (!running_)
        return;
    WebServer::stop(server_.get());
    thread_.join();
    running_ = false;
}

int refusingHandler(WebRequest *request) {
    if (strcmp(request->uri, "/refuse") != 0)
        return 0;
    request->status = 401;
    request->keepAliveAllowed = 0;
    return 1;
}

int countedInReports(const std::string &printed, const std::string &what, int *lines) {
    int total = 0;
    *lines = 0;
    // The leading blank keeps the text from matching the tail of a longer word. With "lost", the
    // line "3 lost: x" adds 3.
    const std::string marker = " " + what + ": ";
    for (size_t at = 0; (at = printed.find(marker, at)) != std::string::npos; ++at) {
        size_t start = printed.rfind('\n', at);
        total += atoi(printed.c_str() + (start == std::string::npos ? 0 : start + 1));
        ++*lines;
    }
    return total;
}

int unreadBytes(int fd) {
    int count = -1;
    // Counts the bytes waiting in the socket without taking them; -1 if that fails.
    return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// Makes text match itself in a regex: "a.b" becomes "a\.b".
std::string literal(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c))
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace webtest
