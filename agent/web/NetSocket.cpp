// Sockets and TLS. Plain sockets block on reads after a readiness wait; sends
// are bounded by a wait so a client that stops reading cannot hold a worker.
// A TLS connection runs over a non-blocking socket, each OpenSSL call retried
// while it wants to read or write, with one bounded wait per retry.
#include "web/NetSocket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/time.h"

namespace {

SSL_CTX *g_tlsContext = nullptr;

// The cipher list for TLS 1.2 when the configuration names none: ephemeral
// elliptic-curve key exchange (forward secrecy) with an AEAD cipher only, so
// no static-RSA, CBC or truncated-tag suite is offered. TLS 1.3 keeps the
// suites the library sets for it.
const char *const kDefaultCiphers = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL";

uint32_t scaledLimit(uint32_t ms) {
    return ms == 0xFFFFFFFFu ? ms : static_cast<uint32_t>(plat_scaled_ms(ms));
}

// The longest wait for a send to make progress (ms, before scaling).
uint32_t sendWait(const NetSocket *socket) { return socket->sendLimit ? socket->sendLimit : socket->waitLimit; }

// A send waited its whole limit: nothing waits for this client any more. A
// socket that never waits (the poller's) gave the client no time, and is
// not given up.
void giveUpSending(NetSocket *socket) {
    if (sendWait(socket) == 0)
        return;
    socket->sendStalled = true;
    NetSocket::neverWait(socket);
}

// Calls op until it neither wants to read nor to write, waiting for the
// socket between calls at most limit (ms, before scaling) each time; a wait
// that times out ends the loop with op's result, and sets *timedOut.
template <class Op> int tlsRetry(NetSocket *socket, uint32_t limit, Op op, bool *timedOut = nullptr) {
    for (;;) {
        ERR_clear_error();
        int result = op();
        int error = SSL_get_error(socket->tls, result);
        int ready;
        if (error == SSL_ERROR_WANT_READ)
            ready = NetSocket::wait(socket, 1, 0, scaledLimit(limit));
        else if (error == SSL_ERROR_WANT_WRITE)
            ready = NetSocket::wait(socket, 0, 1, scaledLimit(limit));
        else
            return result;
        if (!ready) {
            if (timedOut)
                *timedOut = true;
            return result;
        }
    }
}

} // namespace

int NetSocket::startup() {
    // Writing to a connection the client has closed must fail the write, not
    // end the agent.
    signal(SIGPIPE, SIG_IGN);
    return 1;
}

int NetSocket::create(NetSocket *socket, int family) {
    socket->waitLimit = 30000;
    socket->tls = nullptr;
    socket->fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket->fd < 0)
        return 0;
    int on = 1;
    return setsockopt(socket->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

int NetSocket::bind(NetSocket *socket, const NetAddress *address, uint16_t port) {
    if (address && address->family == AF_INET) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        memcpy(&sa.sin_addr, address->bytes, 4);
        return ::bind(socket->fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    }
    if (!address || address->family == AF_INET6) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        if (address)
            memcpy(&sa.sin6_addr, address->bytes, 16);
        else
            sa.sin6_addr = in6addr_any;
        return ::bind(socket->fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    }
    return 0;
}

int NetSocket::listen(NetSocket *socket, int backlog) {
    int on = 1;
    setsockopt(socket->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return ::listen(socket->fd, backlog) == 0;
}

int NetSocket::accept(NetSocket *listening, NetSocket *accepted, NetAddress *peer) {
    sockaddr_storage sa{};
    socklen_t length = sizeof sa;
    int fd = ::accept4(listening->fd, reinterpret_cast<sockaddr *>(&sa), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return 0;
    accepted->fd = fd;
    accepted->tls = nullptr;
    accepted->waitLimit = listening->waitLimit;
    accepted->sendLimit = listening->sendLimit;
    accepted->sendStalled = false;
    *peer = NetAddress();
    peer->family = sa.ss_family;
    if (sa.ss_family == AF_INET)
        memcpy(peer->bytes, &reinterpret_cast<sockaddr_in *>(&sa)->sin_addr, 4);
    else if (sa.ss_family == AF_INET6)
        memcpy(peer->bytes, &reinterpret_cast<sockaddr_in6 *>(&sa)->sin6_addr, 16);
    return 1;
}

int NetSocket::setBlocking(NetSocket *socket, int blocking) {
    int flags = fcntl(socket->fd, F_GETFL);
    if (flags < 0)
        return 0;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(socket->fd, F_SETFL, flags) == 0;
}

int NetSocket::available(NetSocket *socket) {
    if (socket->tls) {
        int pending = SSL_pending(socket->tls);
        if (pending > 0)
            return pending;
    }
    int count = 0;
    if (ioctl(socket->fd, FIONREAD, &count) != 0)
        return 0;
    return count;
}

int NetSocket::wait(NetSocket *socket, int forReading, int forWriting, uint32_t ms) {
    if (forReading && socket->tls && SSL_pending(socket->tls) > 0)
        return 1;
    // poll rather than select: descriptors above FD_SETSIZE must not corrupt
    // the stack.
    pollfd p{};
    p.fd = socket->fd;
    p.events = static_cast<short>((forReading ? POLLIN : 0) | (forWriting ? POLLOUT : 0));
    int timeout = ms == 0xFFFFFFFFu ? -1 : static_cast<int>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
    int result;
    do {
        result = poll(&p, 1, timeout);
    } while (result < 0 && errno == EINTR);
    if (result <= 0)
        return 0;
    if (forReading && (p.revents & (POLLIN | POLLHUP | POLLERR)))
        return 1;
    if (forWriting && (p.revents & (POLLOUT | POLLHUP | POLLERR)))
        return 2;
    return 0;
}

int NetSocket::read(NetSocket *socket, void *buffer, size_t size) {
    int limited = static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    if (!socket->tls) {
        ssize_t n;
        do {
            n = recv(socket->fd, buffer, static_cast<size_t>(limited), 0);
        } while (n < 0 && errno == EINTR);
        return static_cast<int>(n);
    }
    int result = tlsRetry(socket, socket->waitLimit, [&] { return SSL_read(socket->tls, buffer, limited); });
    // A client that resets or sends garbage is no error of the server's: the
    // caller sees the failed read, the queue is not printed.
    if (result <= 0)
        ERR_clear_error();
    return result;
}

int NetSocket::write(NetSocket *socket, const void *bytes, size_t length) {
    int limited = static_cast<int>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length);
    if (socket->tls) {
        if (limited == 0)
            return 0;
        // The record goes out whole or not at all: a client that takes none
        // of it within the send limit ends the connection, as over plain
        // HTTP.
        bool timedOut = false;
        int result = tlsRetry(socket, sendWait(socket), [&] { return SSL_write(socket->tls, bytes, limited); },
                              &timedOut);
        if (timedOut)
            giveUpSending(socket);
        if (result <= 0)
            ERR_clear_error();
        return result;
    }
    // A send may take only part of the bytes: go on until all are out, waiting
    // at most the send limit each time the socket has no room.
    const char *p = static_cast<const char *>(bytes);
    size_t sent = 0;
    uint32_t limit = scaledLimit(sendWait(socket));
    while (sent < static_cast<size_t>(limited)) {
        ssize_t n = send(socket->fd, p + sent, static_cast<size_t>(limited) - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait(socket, 0, 1, limit))
                continue;
            giveUpSending(socket);
            errno = ETIMEDOUT;
        }
        return sent ? static_cast<int>(sent) : -1;
    }
    return static_cast<int>(sent);
}

void NetSocket::neverWait(NetSocket *socket) {
    // A limit of 0 makes every readiness wait a single look.
    socket->waitLimit = 0;
    socket->sendLimit = 0;
}

namespace {

int closeDescriptor(NetSocket *socket) {
    if (socket->fd < 0)
        return 0;
    int result = ::close(socket->fd);
    socket->fd = -1;
    return result == 0;
}

void freeTls(NetSocket *socket) {
    // A close notification that could not go out (the client is gone) leaves
    // its reason in the error queue: nothing anyone needs to read.
    ERR_clear_error();
    SSL_free(socket->tls);
    socket->tls = nullptr;
}

// One close notification without waiting, and only after a finished
// handshake (before it there is no session to close).
void notifyCloseNow(NetSocket *socket) {
    if (SSL_is_init_finished(socket->tls)) {
        ERR_clear_error();
        SSL_shutdown(socket->tls);
    }
}

} // namespace

int NetSocket::close(NetSocket *socket) {
    if (socket->tls) {
        // Our close notification goes out; the peer's answer is not waited
        // for, as a client that keeps the connection open would hold the
        // worker. After a stalled send it gets one attempt (the wait limit is
        // 0 then).
        tlsRetry(socket, socket->waitLimit, [&] { return SSL_shutdown(socket->tls); });
        freeTls(socket);
    }
    return closeDescriptor(socket);
}

int NetSocket::closeNow(NetSocket *socket) {
    if (socket->tls) {
        notifyCloseNow(socket);
        freeTls(socket);
    }
    return closeDescriptor(socket);
}

int NetSocket::finishSending(NetSocket *socket, int mayWait) {
    if (socket->tls) {
        if (mayWait && SSL_is_init_finished(socket->tls))
            tlsRetry(socket, socket->waitLimit, [&] { return SSL_shutdown(socket->tls); });
        else
            notifyCloseNow(socket);
        freeTls(socket);
    }
    return ::shutdown(socket->fd, SHUT_WR) == 0;
}

int NetSocket::writeNow(NetSocket *socket, const void *bytes, size_t length) {
    int limited = static_cast<int>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length);
    if (socket->tls) {
        ERR_clear_error();
        int result = SSL_write(socket->tls, bytes, limited);
        if (result <= 0)
            ERR_clear_error();
        return result;
    }
    ssize_t n;
    do {
        n = send(socket->fd, bytes, static_cast<size_t>(limited), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

long NetSocket::discard(NetSocket *socket, size_t limit) {
    char scrap[16384];
    size_t dropped = 0;
    while (dropped < limit) {
        size_t want = limit - dropped < sizeof scrap ? limit - dropped : sizeof scrap;
        ssize_t n = recv(socket->fd, scrap, want, MSG_DONTWAIT);
        if (n > 0) {
            dropped += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return -1;  // the client closed its side (or failed): nothing more will come
    }
    return static_cast<long>(dropped);
}

const char *NetSocket::handshakeFailure(NetSocket *socket, int result, char *text, size_t size) {
    int error = SSL_get_error(socket->tls, result);
    unsigned long code = ERR_peek_error();
    const char *reason = code ? ERR_reason_error_string(code) : nullptr;
    if (reason)
        snprintf(text, size, "%s", reason);
    else if (code)
        snprintf(text, size, "error %lX", code);
    else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN)
        snprintf(text, size, "connection closed by the client");
    else
        snprintf(text, size, "TLS error %d", error);
    ERR_clear_error();
    return text;
}

int NetSocket::tlsPrepare(NetSocket *socket) {
    if (!g_tlsContext)
        return 0;
    socket->tls = SSL_new(g_tlsContext);
    if (!socket->tls || !SSL_set_fd(socket->tls, socket->fd)) {
        ERR_clear_error();
        return 0;
    }
    setBlocking(socket, 0);
    SSL_set_accept_state(socket->tls);
    return 1;
}

int NetSocket::tlsAccept(NetSocket *socket, int secure) {
    if (!secure)
        return 1;
    if (!tlsPrepare(socket))
        return 0;
    int result = tlsRetry(socket, socket->waitLimit, [&] { return SSL_accept(socket->tls); });
    if (result > 0)
        return 1;
    ERR_clear_error();
    return 0;
}

int NetSocket::lastError() { return errno; }

uint16_t NetSocket::localPort(const NetSocket *socket) {
    sockaddr_storage sa{};
    socklen_t length = sizeof sa;
    if (getsockname(socket->fd, reinterpret_cast<sockaddr *>(&sa), &length) != 0)
        return 0;
    if (sa.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&sa)->sin_port);
    if (sa.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&sa)->sin6_port);
    return 0;
}

int tlsInit(const char *keyFile, const char *certificateFile, const char *cipherList) {
    // OpenSSL 3 does its own locking and seeds its generator from the
    // operating system; nothing to set up for either.
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return 0;
    // Old protocol versions, compression and renegotiation are all known
    // attack surfaces and no console needs them.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_use_certificate_file(context, certificateFile, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        printf("Check both key and certificate files.\n");
        fflush(stdout);
        ERR_print_errors_fp(stderr);
        SSL_CTX_free(context);
        return 0;
    }
    if (SSL_CTX_set_cipher_list(context, cipherList ? cipherList : kDefaultCiphers) != 1) {
        printf("No cipher could be used.\n");
        fflush(stdout);
        ERR_print_errors_fp(stderr);
        SSL_CTX_free(context);
        return 0;
    }
    SSL *probe = SSL_new(context);
    if (!probe) {
        printf("Can't retrieve available ciphers list.\n");
        fflush(stdout);
        SSL_CTX_free(context);
        return 0;
    }
    SSL_free(probe);
    if (g_tlsContext)
        SSL_CTX_free(g_tlsContext);
    g_tlsContext = context;
    return 1;
}

int textToAddress(int family, const char *text, NetAddress *address) {
    addrinfo hints{};
    hints.ai_family = family;
    addrinfo *result = nullptr;
    int status = getaddrinfo(text, nullptr, &hints, &result);
    if (status != 0 || !result) {
        errno = status;
        return -1;
    }
    *address = NetAddress();
    address->family = static_cast<uint16_t>(family);
    if (family == AF_INET)
        memcpy(address->bytes, &reinterpret_cast<sockaddr_in *>(result->ai_addr)->sin_addr, 4);
    else
        memcpy(address->bytes, &reinterpret_cast<sockaddr_in6 *>(result->ai_addr)->sin6_addr, 16);
    freeaddrinfo(result);
    return 1;
}

const char *addressToText(const NetAddress *address, char *buffer, size_t size) {
    sockaddr_storage sa{};
    socklen_t length;
    if (address->family == AF_INET) {
        auto *in = reinterpret_cast<sockaddr_in *>(&sa);
        in->sin_family = AF_INET;
        memcpy(&in->sin_addr, address->bytes, 4);
        length = sizeof *in;
    } else if (address->family == AF_INET6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&sa);
        in6->sin6_family = AF_INET6;
        memcpy(&in6->sin6_addr, address->bytes, 16);
        length = sizeof *in6;
    } else {
        return nullptr;
    }
    int status = getnameinfo(reinterpret_cast<sockaddr *>(&sa), length, buffer, static_cast<socklen_t>(size),
                             nullptr, 0, NI_NUMERICHOST);
    errno = status;
    return status == 0 ? buffer : nullptr;
}
