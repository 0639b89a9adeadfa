// Connections from accept to close. One poller thread owns every connection
// that waits for something from its client (a TLS handshake, a request head,
// the next request on a kept connection); it hands a connection to the ten
// workers only once a whole head is buffered, so a slow or silent client
// costs a buffer, never a worker. The workers run the handlers and send the
// replies, then give the connection back to the poller.
#include "web/WebServer.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/time.h"

namespace {

const int kWorkerCount = 10;
const int kEventBatch = 256;
// A body nobody read is skipped up to this size so that the connection can
// carry the next request; a larger one closes the connection instead.
const uint64_t kDiscardLimit = 64 * 1024;
// After accept fails for lack of descriptors or memory, the listening
// socket rests this long (ms, before scaling) instead of waking the poller
// again at once.
const uint32_t kAcceptPauseMs = 100;
// How often the deadlines of waiting connections are looked at (ms, before
// scaling): a head or handshake ends at most this late.
const uint32_t kScanMs = 100;

enum WaitState { kWorking = 0, kHandshake = 1, kHead = 2 };

} // namespace

struct WebPoller {
    WebServer *server = nullptr;
    int epoll = -1;
    int wake = -1;  // eventfd: stop() wakes the poller through it
    uint64_t acceptPausedUntil = 0;

    uint64_t nextScan = 0;

    // Heads ready for a worker. An idle worker waits on its own condition;
    // the one that became idle last is woken first, as its stack and caches
    // are the warmest.
    struct IdleWorker {
        std::condition_variable wake;
        bool woken = false;
    };
    std::mutex queueMutex;
    std::deque<WebConnection *> queue;
    std::vector<IdleWorker *> idle;
    bool workersStop = false;
    std::vector<std::thread> workers;
    // One per worker, living as long as the poller: a worker is woken after
    // the lock is released, when it may already have run and ended.
    std::vector<std::unique_ptr<IdleWorker>> idleRecords;

    // Every open connection: for the cap, for the deadlines of the waiting
    // ones and for stop(). A worker gives a connection back (its deadline,
    // state and re-armed descriptor) under this lock, so a scan of the
    // deadlines never sees a connection half given back.
    std::mutex connectionsMutex;
    std::vector<WebConnection *> connections;  // each knows its index
    std::atomic<size_t> openCount{0};          // connections.size(), read without the lock
    // Closed connection records kept for the next accepts: a record is a
    // buffer of 4 KiB, freed on one thread and wanted again on another.
    std::vector<WebConnection *> spare;

    ~WebPoller() {
        for (WebConnection *c : spare)
            delete c;
    }
};

namespace {

uint64_t deadlineIn(uint32_t ms) { return plat_tick_ms() + plat_scaled_ms(ms); }

// --------------------------------------------------------------------------
// Opening and closing

const size_t kSpareRecords = 64;

// A record for a new connection, counted as open; nullptr at the cap.
WebConnection *remember(WebPoller *p) {
    std::lock_guard<std::mutex> lock(p->connectionsMutex);
    if (p->connections.size() >= p->server->maxConnections)
        return nullptr;
    WebConnection *c;
    if (p->spare.empty()) {
        c = new WebConnection;
    } else {
        c = p->spare.back();
        p->spare.pop_back();
    }
    c->openIndex = p->connections.size();
    p->connections.push_back(c);
    p->openCount = p->connections.size();
    return c;
}

// Takes a closed connection out of the open ones; its record is kept for
// reuse or freed.
void forget(WebPoller *p, WebConnection *c) {
    std::lock_guard<std::mutex> lock(p->connectionsMutex);
    WebConnection *last = p->connections.back();
    p->connections[c->openIndex] = last;
    last->openIndex = c->openIndex;
    p->connections.pop_back();
    p->openCount = p->connections.size();
    c->waitState.store(kWorking, std::memory_order_relaxed);
    c->registered = false;
    if (p->spare.size() < kSpareRecords)
        p->spare.push_back(c);
    else
        delete c;
}

// The socket leaves the record before the record goes: once forgotten, the
// record may already serve the next accepted connection, and stop() no
// longer sees a socket that is being closed.

// Closes on a worker: the TLS close may wait for the socket as the socket
// layer's close does.
void closeConnection(WebPoller *p, WebConnection *c) {
    NetSocket socket = c->socket;
    forget(p, c);
    NetSocket::close(&socket);
}

// Closes on the poller, which must never wait: one close notification at
// most, and only after a finished handshake.
void closeWithoutWaiting(WebPoller *p, WebConnection *c) {
    NetSocket socket = c->socket;
    forget(p, c);
    NetSocket::closeNow(&socket);
}

// Arms the descriptor for one event (the connection stays with the poller
// until then).
bool arm(WebPoller *p, WebConnection *c, uint32_t events) {
    epoll_event e{};
    e.events = events | EPOLLONESHOT;
    e.data.ptr = c;
    int op = c->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(p->epoll, op, c->socket.fd, &e) != 0)
        return false;
    c->registered = true;
    return true;
}

// A connection waits from now until the given deadline (a real tick).
void waitUntil(WebConnection *c, int state, uint64_t deadline) {
    c->deadline = deadline;
    c->waitState.store(state, std::memory_order_release);
}

void queueForWorker(WebPoller *p, WebConnection *c) {
    c->waitState.store(kWorking, std::memory_order_relaxed);
    c->headBuffered = 1;
    WebPoller::IdleWorker *worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(p->queueMutex);
        p->queue.push_back(c);
        if (!p->idle.empty()) {
            worker = p->idle.back();
            p->idle.pop_back();
            worker->woken = true;
        }
    }
    // Outside the lock, so that the worker does not wake only to wait for it.
    if (worker)
        worker->wake.notify_one();
}

// --------------------------------------------------------------------------
// Reading a head without waiting

enum ReadResult { kReadSome, kReadWouldBlock, kReadWantsWrite, kReadClosed };

ReadResult readNow(WebConnection *c, uint32_t room) {
    char *into = c->buffer + c->bufferFill;
    int n;
    if (c->socket.tls) {
        ERR_clear_error();
        n = SSL_read(c->socket.tls, into, static_cast<int>(room));
        if (n <= 0) {
            int error = SSL_get_error(c->socket.tls, n);
            if (error == SSL_ERROR_WANT_READ)
                return kReadWouldBlock;
            if (error == SSL_ERROR_WANT_WRITE)
                return kReadWantsWrite;
            ERR_clear_error();
            return kReadClosed;
        }
    } else {
        ssize_t got;
        do {
            got = recv(c->socket.fd, into, room, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? kReadWouldBlock : kReadClosed;
        if (got == 0)
            return kReadClosed;
        n = static_cast<int>(got);
    }
    c->bufferFill += static_cast<uint32_t>(n);
    c->bytesRead += static_cast<uint32_t>(n);
    c->buffer[c->bufferFill] = '\0';
    return kReadSome;
}

enum HeadOutcome { kHeadReady, kHeadWaitRead, kHeadWaitWrite, kHeadDrop };

// Takes what the client has sent so far. A plain socket is read once (the
// poller hears about any rest); TLS is read until the record layer wants
// the socket, as bytes it has already decrypted raise no event.
HeadOutcome gatherHead(WebConnection *c) {
    for (;;) {
        if (WebConnection::hasWholeHead(c))
            return kHeadReady;
        uint32_t room = WebConnection::kBufferSize - 1 - c->bufferFill;
        if (room == 0)
            return kHeadDrop;  // the head does not fit: dropped like a late one
        switch (readNow(c, room)) {
        case kReadSome:
            if (!c->socket.tls && !WebConnection::hasWholeHead(c))
                return kHeadWaitRead;
            break;
        case kReadWouldBlock:
            return kHeadWaitRead;
        case kReadWantsWrite:
            return kHeadWaitWrite;
        case kReadClosed:
            return kHeadDrop;
        }
    }
}

// --------------------------------------------------------------------------
// Poller steps

void onHeadEvent(WebPoller *p, WebConnection *c) {
    switch (gatherHead(c)) {
    case kHeadReady:
        queueForWorker(p, c);
        return;
    case kHeadWaitRead:
        if (arm(p, c, EPOLLIN))
            return;
        break;
    case kHeadWaitWrite:
        if (arm(p, c, EPOLLIN | EPOLLOUT))
            return;
        break;
    case kHeadDrop:
        break;
    }
    closeWithoutWaiting(p, c);
}

void startHead(WebPoller *p, WebConnection *c) { waitUntil(c, kHead, deadlineIn(p->server->timeout * 1000u)); }

void onHandshakeEvent(WebPoller *p, WebConnection *c) {
    ERR_clear_error();
    int result = SSL_accept(c->socket.tls);
    if (result == 1) {
        startHead(p, c);
        onHeadEvent(p, c);  // the client may have sent its request already
        return;
    }
    int error = SSL_get_error(c->socket.tls, result);
    if ((error == SSL_ERROR_WANT_READ && arm(p, c, EPOLLIN)) || (error == SSL_ERROR_WANT_WRITE && arm(p, c, EPOLLOUT)))
        return;
    ERR_print_errors_fp(stderr);
    closeWithoutWaiting(p, c);
}

void acceptOne(WebPoller *p, NetSocket &accepted, const NetAddress &peer) {
    WebServer *server = p->server;
    WebConnection *c = remember(p);
    if (!c) {
        char text[64] = "?";
        addressToText(&peer, text, sizeof text);
        printMessage("Connection from %s refused: %u connections open (MaxConnections)", text,
                     server->maxConnections);
        NetSocket::closeNow(&accepted);
        return;
    }
    c->server = server;
    WebConnection::open(c, &accepted, WebServer::serveConnection);
    c->peer = peer;
    if (!server->secureServer) {
        startHead(p, c);
        if (!arm(p, c, EPOLLIN))
            closeWithoutWaiting(p, c);
        return;
    }
    if (!NetSocket::tlsPrepare(&c->socket)) {
        closeWithoutWaiting(p, c);
        return;
    }
    waitUntil(c, kHandshake, deadlineIn(c->socket.waitLimit));
    onHandshakeEvent(p, c);
}

// One connection per readiness event of the listening socket: the event
// comes again while more wait, and a second accept that finds none would
// cost a system call per connection.
void acceptNext(WebPoller *p) {
    WebServer *server = p->server;
    for (;;) {
        NetSocket accepted;
        NetAddress peer;
        if (NetSocket::accept(&server->listener, &accepted, &peer)) {
            acceptOne(p, accepted, peer);
            return;
        }
        int error = NetSocket::lastError();
        if (error == EAGAIN || error == EWOULDBLOCK || server->stopping)
            return;
        if (error == EINTR || error == ECONNABORTED)
            continue;
        printMessage("Socket Error=%d\n", error);
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // The queue stays readable; rest rather than spin on it.
            p->acceptPausedUntil = deadlineIn(kAcceptPauseMs);
            epoll_event e{};
            e.events = 0;
            e.data.ptr = nullptr;
            epoll_ctl(p->epoll, EPOLL_CTL_MOD, server->listener.fd, &e);
        }
        return;
    }
}

void resumeAccept(WebPoller *p) {
    if (!p->acceptPausedUntil || plat_tick_ms() < p->acceptPausedUntil)
        return;
    p->acceptPausedUntil = 0;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = nullptr;
    epoll_ctl(p->epoll, EPOLL_CTL_MOD, p->server->listener.fd, &e);
}

// How long the poller may sleep: until the next look at the deadlines while
// any connection is open, else until something happens.
int nextWait(WebPoller *p) {
    uint64_t next = p->acceptPausedUntil;
    if (p->openCount && (!next || p->nextScan < next))
        next = p->nextScan;
    if (!next)
        return -1;
    uint64_t now = plat_tick_ms();
    return next <= now ? 0 : static_cast<int>(next - now > 60000 ? 60000 : next - now);
}

// A head or handshake that has not come in time ends without a reply. The
// deadlines are looked at every tenth of a second (scaled).
void expire(WebPoller *p) {
    uint64_t now = plat_tick_ms();
    if (now < p->nextScan)
        return;
    p->nextScan = now + plat_scaled_ms(kScanMs);
    std::vector<WebConnection *> late;
    {
        std::lock_guard<std::mutex> lock(p->connectionsMutex);
        for (WebConnection *c : p->connections)
            if (c->waitState.load(std::memory_order_acquire) != kWorking && c->deadline <= now)
                late.push_back(c);
    }
    for (WebConnection *c : late)
        closeWithoutWaiting(p, c);
}

void pollLoop(WebPoller *p) {
    epoll_event events[kEventBatch];
    while (!p->server->stopping) {
        int n = epoll_wait(p->epoll, events, kEventBatch, nextWait(p));
        if (n < 0 && errno != EINTR) {
            printMessage("Socket Error=%d\n", errno);
            break;
        }
        for (int i = 0; i < n; ++i) {
            void *tag = events[i].data.ptr;
            if (tag == nullptr) {
                acceptNext(p);
            } else if (tag == &p->wake) {
                uint64_t count;
                ssize_t got = read(p->wake, &count, sizeof count);
                (void)got;
            } else {
                WebConnection *c = static_cast<WebConnection *>(tag);
                // The acquire pairs with the release of the worker that gave
                // the connection back before arming it.
                if (c->waitState.load(std::memory_order_acquire) == kHandshake)
                    onHandshakeEvent(p, c);
                else
                    onHeadEvent(p, c);
            }
        }
        expire(p);
        resumeAccept(p);
    }
}

// --------------------------------------------------------------------------
// Workers

// A worker's connection goes back to waiting for its next head: straight to
// the queue when that head is already here, else to the poller.
void giveBack(WebPoller *p, WebConnection *c) {
    // Bytes the TLS layer holds already raise no event: take them now.
    HeadOutcome outcome = c->socket.tls && SSL_has_pending(c->socket.tls) ? gatherHead(c)
                          : WebConnection::hasWholeHead(c)                 ? kHeadReady
                                                                           : kHeadWaitRead;
    if (outcome == kHeadDrop) {
        closeConnection(p, c);
        return;
    }
    if (outcome == kHeadReady) {
        queueForWorker(p, c);
        return;
    }
    bool armed;
    {
        std::lock_guard<std::mutex> lock(p->connectionsMutex);
        waitUntil(c, kHead, deadlineIn(p->server->timeout * 1000u));
        armed = arm(p, c, outcome == kHeadWaitWrite ? EPOLLIN | EPOLLOUT : EPOLLIN);
        if (!armed)
            c->waitState.store(kWorking, std::memory_order_relaxed);
    }
    if (!armed)
        closeConnection(p, c);
}

void workerBody(WebPoller *p, WebPoller::IdleWorker *idle) {
    WebRequest request;
    WebPoller::IdleWorker &self = *idle;
    for (;;) {
        WebConnection *c;
        {
            std::unique_lock<std::mutex> lock(p->queueMutex);
            while (p->queue.empty() && !p->workersStop) {
                self.woken = false;
                p->idle.push_back(&self);
                self.wake.wait(lock, [&self] { return self.woken; });
            }
            if (p->queue.empty())
                return;
            c = p->queue.front();
            p->queue.pop_front();
        }
        c->busy = 1;
        int keep = !p->server->stopping && WebServer::serveRequest(c, &request);
        c->busy = 0;
        if (keep && !p->server->stopping)
            giveBack(p, c);
        else
            closeConnection(p, c);
    }
}

// --------------------------------------------------------------------------
// The request

void dispatch(WebServer *server, WebRequest *request) {
    if (request->majorVersion >= 2) {
        request->status = 505;
        return;
    }
    if (!WebRequest::validate(request)) {
        request->status = 400;
        return;
    }
    for (size_t i = server->handlers.size(); i-- > 0;)
        if (server->handlers[i](request))
            return;
    if (!server->defaultHandler || !server->defaultHandler(request))
        request->status = 404;
}

void refuseKeepAlive(WebRequest *r) { r->keepAliveRequested = r->keepAliveAllowed = 0; }

// Before dispatch: a body that cannot be skipped afterwards (chunks, or
// longer than is worth reading for nothing, on a method whose handlers do
// not take bodies) makes this the connection's last request, so that the
// reply says so.
void planBody(WebRequest *r) {
    bool takesBody = r->method == METHOD_POST || r->method == METHOD_PUT;
    if (!takesBody && (r->bodyFraming == BODY_CHUNKED ||
                       (r->bodyFraming == BODY_SIZED && r->bodyLength > kDiscardLimit)))
        refuseKeepAlive(r);
}

// After the reply: what the handler left of the body is read and dropped, so
// that it is never taken for the next request.
void skipRestOfBody(WebRequest *r) {
    if (r->keepAliveRequested && r->keepAliveAllowed && !WebRequest::skipBody(r, kDiscardLimit))
        refuseKeepAlive(r);
}

void answer(WebServer *server, WebRequest *request) {
    // A handler that throws must cost its request, not the worker.
    try {
        if (request->status == 0)
            dispatch(server, request);
        WebRequest::endBody(request);
        if (!request->headWritten)
            WebRequest::sendErrorPage(request);
    } catch (...) {
        request->keepAliveRequested = 0;
        if (!request->headWritten) {
            request->status = 500;
            request->chunked = request->bodyStarted = 0;
            NameValueTable::free(&request->responseHeaders);
            try {
                WebRequest::sendErrorPage(request);
            } catch (...) {
            }
        }
    }
}

} // namespace

int WebServer::serveRequest(WebConnection *connection, WebRequest *request) {
    WebServer *server = connection->server;
    WebRequest::init(request, connection);
    ++connection->requestsServed;
    int readOk = WebRequest::read(request);
    connection->headBuffered = 0;
    if (!readOk && request->status == 408) {
        WebRequest::free(request);
        return 0;  // no reply and no log line for a head that never came whole
    }
    uint32_t keepAlive = connection->requestsServed >= server->keepAliveMax ? 0 : request->keepAliveRequested;
    request->keepAliveRequested = request->keepAliveAllowed = keepAlive;
    if (readOk)
        planBody(request);
    answer(server, request);
    if (readOk)
        skipRestOfBody(request);
    try {
        WebRequest::writeAccessLog(request);
    } catch (...) {
    }
    int keep = request->keepAliveRequested && request->keepAliveAllowed && !server->stopping;
    WebRequest::free(request);
    if (keep)
        WebConnection::shift(connection);
    return keep;
}

void WebServer::serveConnection(WebConnection *connection) {
    WebServer *server = connection->server;
    if (NetSocket::tlsAccept(&connection->socket, static_cast<int>(server->secureServer))) {
        WebRequest request;
        while (serveRequest(connection, &request)) {
        }
    }
    NetSocket::close(&connection->socket);
}

// ---------------------------------------------------------------------------
// Connection records

int WebConnection::open(WebConnection *slot, const NetSocket *accepted, void (*job)(WebConnection *)) {
    slot->socket.fd = accepted->fd;
    slot->socket.tls = accepted->tls;
    slot->socket.waitLimit = accepted->waitLimit;
    slot->socket.sendLimit = accepted->sendLimit;
    slot->busy = 1;
    slot->bufferFill = 0;
    slot->readPosition = 0;
    slot->bytesRead = 0;
    slot->bytesWritten = 0;
    slot->bodyBytesRead = 0;
    slot->requestsServed = 0;
    slot->headBuffered = 0;
    slot->buffer[0] = '\0';
    slot->job = job;
    return 1;
}

void WebConnection::run(WebConnection *slot) {
    slot->busy = 1;
    slot->job(slot);
    slot->busy = 0;
}

// ---------------------------------------------------------------------------
// Run and stop

void WebServer::run(WebServer *server) {
    // Sends wait as long as reads may: a client that stops reading is dropped
    // after the configured timeout.
    server->listener.sendLimit = server->timeout * 1000u;
    NetSocket::setBlocking(&server->listener, 0);

    WebPoller *p = new WebPoller;
    p->server = server;
    p->epoll = epoll_create1(EPOLL_CLOEXEC);
    p->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = nullptr;
    bool ready = p->epoll >= 0 && p->wake >= 0 && epoll_ctl(p->epoll, EPOLL_CTL_ADD, server->listener.fd, &e) == 0;
    e.data.ptr = &p->wake;
    ready = ready && epoll_ctl(p->epoll, EPOLL_CTL_ADD, p->wake, &e) == 0;
    if (!ready)
        printMessage("Socket Error=%d\n", errno);
    for (int i = 0; ready && i < kWorkerCount; ++i) {
        p->idleRecords.emplace_back(new WebPoller::IdleWorker);
        p->workers.emplace_back(workerBody, p, p->idleRecords.back().get());
    }
    {
        std::lock_guard<std::mutex> lock(server->runMutex);
        server->poller = p;
    }

    if (ready)
        pollLoop(p);

    // Requests in flight get a while to finish (a worker closes its
    // connection once its reply is out); then their sockets are shut so that
    // waiting reads and writes return at once.
    const uint64_t deadline = deadlineIn(5000);
    auto anyWorking = [p] {
        std::lock_guard<std::mutex> lock(p->connectionsMutex);
        for (WebConnection *c : p->connections)
            if (c->waitState.load(std::memory_order_acquire) == kWorking)
                return true;
        return false;
    };
    while (anyWorking() && plat_tick_ms() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        std::lock_guard<std::mutex> lock(p->connectionsMutex);
        for (WebConnection *c : p->connections)
            if (c->waitState.load(std::memory_order_acquire) == kWorking && c->socket.fd >= 0)
                shutdown(c->socket.fd, SHUT_RDWR);
    }
    {
        std::lock_guard<std::mutex> lock(p->queueMutex);
        p->workersStop = true;
        for (WebPoller::IdleWorker *worker : p->idle)
            worker->woken = true;
        p->idle.clear();
    }
    for (auto &worker : p->idleRecords)
        worker->wake.notify_one();
    for (std::thread &t : p->workers)
        t.join();
    // Only waiting connections are left, with no request in flight.
    std::vector<WebConnection *> waiting(p->connections.begin(), p->connections.end());
    for (WebConnection *c : waiting)
        closeWithoutWaiting(p, c);
    {
        std::lock_guard<std::mutex> lock(server->runMutex);
        server->poller = nullptr;
    }
    if (p->epoll >= 0)
        close(p->epoll);
    if (p->wake >= 0)
        close(p->wake);
    delete p;
}

void WebServer::stop(WebServer *server) {
    server->stopping = true;
    if (server->listener.fd >= 0)
        shutdown(server->listener.fd, SHUT_RDWR);
    std::lock_guard<std::mutex> runLock(server->runMutex);
    if (WebPoller *p = server->poller.load()) {
        uint64_t one = 1;
        ssize_t written = write(p->wake, &one, sizeof one);
        (void)written;
    }
}
