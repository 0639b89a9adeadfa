// One socket, plain or TLS, and the operations the server needs on it.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct ssl_st SSL;

// Address family (AF_INET or AF_INET6) and address bytes; an IPv4 address
// uses the first 4 bytes.
struct NetAddress {
    uint16_t family = 0;
    uint8_t bytes[16] = {};
};

struct NetSocket {
    int fd = -1;
    SSL *tls = nullptr;
    // Longest wait for readiness inside a TLS operation (ms, before scaling).
    uint32_t waitLimit = 30000;
    // Longest wait for a send, plain or TLS, to make progress (ms, before
    // scaling); 0 means the wait limit. A client that stops reading must not
    // hold a worker for good.
    uint32_t sendLimit = 0;
    // Set once a send has waited its limit in vain: the connection is given
    // up, and from then on nothing waits for it (neverWait), its close
    // notification included.
    bool sendStalled = false;

    static int startup();
    static int create(NetSocket *socket, int family);
    static int bind(NetSocket *socket, const NetAddress *address, uint16_t port);
    static int listen(NetSocket *socket, int backlog);
    // The accepted socket is non-blocking: every wait on it is a bounded poll.
    static int accept(NetSocket *listening, NetSocket *accepted, NetAddress *peer);
    static int setBlocking(NetSocket *socket, int blocking);
    static int available(NetSocket *socket);
    // 1 readable, 2 writable, 0 timeout or error; ms is a real duration
    // (0xFFFFFFFF waits without limit).
    static int wait(NetSocket *socket, int forReading, int forWriting, uint32_t ms);
    static int read(NetSocket *socket, void *buffer, size_t size);
    // Bytes sent (all of them unless the peer stalls or fails), negative on
    // error. A send that makes no progress within the send limit ends with
    // what it sent and marks the socket sendStalled.
    static int write(NetSocket *socket, const void *bytes, size_t length);
    // From now on no operation waits for the socket: each does what it can
    // at once (a write sends what fits).
    static void neverWait(NetSocket *socket);
    static int close(NetSocket *socket);
    // close() for a thread that must not wait: at most one close
    // notification, sent only when the handshake had finished.
    static int closeNow(NetSocket *socket);
    // Ends the sending side once the last reply is out: the TLS close
    // notification (waiting for room only with mayWait), then a TCP
    // half-close. The descriptor stays open so that what the client still
    // sends can be discarded; close() or closeNow() ends it.
    static int finishSending(NetSocket *socket, int mayWait);
    // One send attempt that never waits: bytes sent, or <= 0.
    static int writeNow(NetSocket *socket, const void *bytes, size_t length);
    // Reads and drops raw bytes that have arrived, at most limit, without
    // waiting: the count dropped, or -1 once the client has closed or failed.
    static long discard(NetSocket *socket, size_t limit);
    // One line of text for a failed handshake (result of SSL_accept); empties
    // the error queue.
    static const char *handshakeFailure(NetSocket *socket, int result, char *text, size_t size);
    static int tlsAccept(NetSocket *socket, int secure);
    // The TLS connection object over the (non-blocking) socket, ready for
    // SSL_accept calls driven by the caller's own readiness events.
    static int tlsPrepare(NetSocket *socket);
    static int lastError();
    // The port the socket is bound to (useful with port 0).
    static uint16_t localPort(const NetSocket *socket);
};

int tlsInit(const char *keyFile, const char *certificateFile, const char *cipherList);
// 1 when the text converts to an address of the family, -1 otherwise.
int textToAddress(int family, const char *text, NetAddress *address);
const char *addressToText(const NetAddress *address, char *buffer, size_t size);
