/*
 * Pushes raw bytes through the web server's connection code inside one process, with a socket pair
 * in place of a network client. setUp must run first, since it builds the server and the
 * connection object that serveBytes reuses for each input. serveBytes queues the whole input, runs
 * the connection on the calling thread and then counts the reply.
 */
#include "RequestFuzzEntry.hpp"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "web/FileHandler.hpp"
#include "web/WebServer.hpp"

namespace webfuzz {

namespace {

WebServer *g_server = nullptr;
WebConnection *g_connection = nullptr;

// A socket pair holds far more than this; larger inputs are cut so that
// writing them can never block.
const size_t kMaxInput = 64 * 1024;

// Takes a POST body as the agent's handlers do, and echoes it.
int bodyHandler(WebRequest *r) {
    if (strcmp(r->uri, "/body") != 0)
        return 0;
    if (!WebRequest::readBody(r, 4096))
        return 1;
    WebRequest::setStatus(r, 200);
    // The length is passed along explicitly, so a zero byte inside the body need not end the echo.
    WebRequest::sendBody(r, r->query ? r->query : "", r->contentLength);
    return 1;
}

} // namespace

void setUp(const char *filesPath) {
    // Allocated on the first call only; a repeated setUp configures the same two objects again.
    if (!g_server) {
        g_server = new WebServer;
        g_connection = new WebConnection;
    }
    WebServer::closeLog(g_server);
    MimeTable::init();
    MimeTable::add("text/html", "html");
    WebServer::create(g_server, "HTTPServer", 80, filesPath, nullptr, "127.0.0.1");
    PtrList::addCopy(&g_server->defaultNames, "index.html");
    WebServer::addHandler(g_server, bodyHandler);
    g_server->timeout = 1;
    g_server->logFile = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string folder = std::string(filesPath) + "/docs";
    mkdir(folder.c_str(), 0700);
    // In a.txt the content shows its own offsets: 20 bytes, with 'a' at offset 10.
    const char *files[][2] = {{"/index.html", "<p>home</p>"}, {"/docs/a.txt", "0123456789abcdefghij"}};
    for (auto &f : files) {
        std::string path = std::string(filesPath) + f[0];
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t n = ::write(fd, f[1], strlen(f[1]));
            (void)n;
            ::close(fd);
        }
    }
}

size_t serveBytes(const uint8_t *data, size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    // Nothing reads while the input is written, and replies are drained only after the connection
    // has run, so both directions need room.
    int big = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (size > kMaxInput)
        size = kMaxInput;
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    // Half-close: the server sees the end of input after the last byte, yet replies can still come
    // back.
    shutdown(pair[1], SHUT_WR);

    // The poller's test for a whole head reads the same bytes first.
    g_connection->readPosition = 0;
    // One byte stays free for the terminating zero.
    g_connection->bufferFill = static_cast<uint32_t>(std::min(size, size_t(WebConnection::kBufferSize - 1)));
    memcpy(g_connection->buffer, data, g_connection->bufferFill);
    g_connection->buffer[g_connection->bufferFill] = '\0';
    WebConnection::hasWholeHead(g_connection);

    NetSocket accepted;
    accepted.fd = pair[0];
    accepted.sendLimit = 1000;
    WebConnection::open(g_connection, &accepted, WebServer::serveConnection);
    g_connection->server = g_server;
    g_connection->peer = NetAddress();
    // A socket pair has no IP address, so the peer's family is set by hand.
    g_connection->peer.family = AF_INET;
    WebConnection::run(g_connection);  // closes pair[0]

    size_t replied = 0;
    char buffer[65536];
    ssize_t n;
    // MSG_DONTWAIT ends the loop once the queue is empty instead of blocking.
    while ((n = ::recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        replied += static_cast<size_t>(n);
    ::close(pair[1]);
    return replied;
}

} // namespace webfuzz
