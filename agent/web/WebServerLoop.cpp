// Connections from accept to close. One poller thread owns every connection
// that waits for something from its client (a TLS handshake, a request head,
// the next request on a kept connection); it hands a connection to the ten
// workers only once a whole head is buffered, so a client slow or silent
// before then costs a buffer, never a worker. The workers read the bodies,
// run the handlers and send the replies, so a client that sends its body
// slowly or stops reading a large reply holds its worker until a read or a
// send has made no progress for TimeOut. Then they give the connection back
// to the poller, also when it is to close: the poller then drops what the
// client still sends before closing.
// The poller never waits on a socket: every call it makes on one returns at
// once.
#include "web/WebServer.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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
#include "web/CountedReport.hpp"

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

// What the client still sends after a reply that ends its connection is
// dropped in pieces of at most this size per event, so that a fast sender
// does not keep the poller from the other connections.
const size_t kDrainPiece = 256 * 1024;

// Events that clients cause in any number (connections refused at the cap,
// failed handshakes, accepts that found no descriptor) are reported at most
// this often (ms, real time): a flood must not turn into a flood of log
// lines.
const uint64_t kReportMs = 1000;

enum WaitState { kWorking = 0, kHandshake = 1, kHead = 2, kLinger = 3 };

enum ReportKind { kRefusedAtCap = 0, kFailedHandshake = 1, kAcceptFailed = 2, kReportKinds = 3 };

} // namespace

struct WebPoller {
    WebServer *server = nullptr;
    int epoll = -1;
    int wake = -1;  // eventfd: stop() wakes the poller through it
    uint64_t acceptPausedUntil = 0;
    CountedReport reports[kReportKinds] = {CountedReport("connections refused", kReportMs),
                                           CountedReport("TLS handshakes failed", kReportMs),
                                           CountedReport("accepts failed", kReportMs)};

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

// The waiting connection that has gone longest without a request, nullptr
// when every one is busy. One that is only being closed goes first; one in
// the middle of sending its head is never taken. Called on the poller, which
// alone handles waiting connections.
WebConnection *longestIdle(WebPoller *p) {
    std::lock_guard<std::mutex> lock(p->connectionsMutex);
    WebConnection *best = nullptr;
    for (WebConnection *c : p->connections) {
        int state = c->waitState.load(std::memory_order_acquire);
        if (state == kWorking || (state == kHead && c->bufferFill > c->readPosition))
            continue;
        if (state == kLinger)
            return c;
        if (!best || c->idleSince < best->idleSince)
            best = c;
    }
    return best;
}

void printReport(CountedReport &r, uint64_t now, bool force) {
    std::string line;
    if (r.due(now, force, &line))
        printMessage("%s", line.c_str());
}

// Counts one event; detail: what it says (a printf format and its values).
void countEvent(WebPoller *p, ReportKind kind, const char *format, ...) __attribute__((format(printf, 3, 4)));
void countEvent(WebPoller *p, ReportKind kind, const char *format, ...) {
    char detail[256];
    va_list args;
    va_start(args, format);
    vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    std::string line;
    if (p->reports[kind].count(plat_tick_ms(), detail, &line))
        printMessage("%s", line.c_str());
}

void reportDue(WebPoller *p, uint64_t now, bool force) {
    for (CountedReport &r : p->reports)
        printReport(r, now, force);
}

// When the next report is due (0: none is waiting).
uint64_t nextReportDue(const WebPoller *p) {
    uint64_t next = 0;
    for (const CountedReport &r : p->reports)
        if (r.nextDue() && (!next || r.nextDue() < next))
            next = r.nextDue();
    return next;
}

// Arms the descriptor for one event (the connection stays with the poller
// until then); wasRegistered: whether it is in the poller's set already. The
// caller has marked the record registered before: once armed, the event may
// reach the poller, which arms it again, before this call returns.
bool armDescriptor(WebPoller *p, WebConnection *c, uint32_t events, bool wasRegistered) {
    epoll_event e{};
    e.events = events | EPOLLONESHOT;
    e.data.ptr = c;
    if (epoll_ctl(p->epoll, wasRegistered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->socket.fd, &e) != 0) {
        c->registered = wasRegistered;
        return false;
    }
    return true;
}

// Arms a connection the poller has (no other thread sees it meanwhile).
bool arm(WebPoller *p, WebConnection *c, uint32_t events) {
    const bool wasRegistered = c->registered;
    c->registered = true;
    return armDescriptor(p, c, events, wasRegistered);
}

// A connection waits from now until the given deadline (a real tick).
void waitUntil(WebConnection *c, int state, uint64_t deadline) {
    c->deadline = deadline;
    c->waitState.store(state, std::memory_order_release);
}

// Hands the connection back to the poller to wait for an event; false when
// its descriptor could not be armed (the connection is then the caller's to
// close). Under the lock, so that a scan of the deadlines never sees it half
// given back.
bool waitForEvent(WebPoller *p, WebConnection *c, int state, uint64_t deadline, uint32_t events) {
    std::lock_guard<std::mutex> lock(p->connectionsMutex);
    // Everything the poller reads of the record is written before the
    // release in waitUntil, which its acquire on the event pairs with.
    const bool wasRegistered = c->registered;
    c->registered = true;
    waitUntil(c, state, deadline);
    bool armed = armDescriptor(p, c, events, wasRegistered);
    if (!armed)
        c->waitState.store(kWorking, std::memory_order_relaxed);
    return armed;
}

// The drain goes on until the client pauses for the idle time, and never
// past its end.
uint64_t drainDeadline(const WebServer *server, const WebConnection *c) {
    uint64_t idle = deadlineIn(server->lingerTimeout * 1000u);
    return idle < c->lingerEnd ? idle : c->lingerEnd;
}

// Ends a connection whose last reply is out. Closing a socket with unread
// bytes makes the system answer with a reset, which may destroy the reply
// before the client has read it (a client still sending a body it was
// refused, an upload of many megabytes, reads its reply only after
// sending). So the sending side ends first, and the poller reads and drops
// what still comes, holding no worker, for as long as it keeps coming
// within the total time: a bound in bytes would cut exactly the large
// uploads off their answer. A client that stopped reading its reply gets no
// drain: its reply can no longer reach it. mayWait: the caller is a worker.
void closeAfterReply(WebPoller *p, WebConnection *c, bool mayWait) {
    WebServer *server = p->server;
    if (!server->stopping && server->lingerTimeout && server->lingerTime && !c->socket.sendStalled &&
        NetSocket::finishSending(&c->socket, mayWait)) {
        c->lingerEnd = deadlineIn(server->lingerTime * 1000u);
        if (waitForEvent(p, c, kLinger, drainDeadline(server, c), EPOLLIN))
            return;
    }
    if (mayWait)
        closeConnection(p, c);
    else
        closeWithoutWaiting(p, c);
}

void onLingerEvent(WebPoller *p, WebConnection *c) {
    long dropped = NetSocket::discard(&c->socket, kDrainPiece);
    if (dropped >= 0) {
        if (dropped > 0)
            c->deadline = drainDeadline(p->server, c);
        if (arm(p, c, EPOLLIN))
            return;
    }
    closeWithoutWaiting(p, c);
}

// A head that does not fit the buffer is answered before the connection
// ends (414 when even the request line does not end in it, 431 otherwise),
// so that the client learns why. On the poller the page goes out only as
// far as the socket takes it at once: a client that has not read its
// earlier replies may miss it, but must not stop the poller (on a worker
// the send waits as any reply's does).
void refuseLongHead(WebPoller *p, WebConnection *c, bool mayWait) {
    const char *unread = c->buffer + c->readPosition;
    bool lineEnded = memchr(unread, '\n', c->bufferFill - c->readPosition) != nullptr;
    if (!mayWait)
        NetSocket::neverWait(&c->socket);
    WebRequest request;
    WebRequest::init(&request, c);
    request.status = lineEnded ? 431 : 414;
    WebRequest::sendErrorPage(&request);
    WebRequest::free(&request);
    closeAfterReply(p, c, mayWait);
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

enum HeadOutcome { kHeadReady, kHeadWaitRead, kHeadWaitWrite, kHeadTooLarge, kHeadDrop };

// Takes what the client has sent so far. A plain socket is read once (the
// poller hears about any rest); TLS is read until the record layer wants
// the socket, as bytes it has already decrypted raise no event.
HeadOutcome gatherHead(WebConnection *c) {
    for (;;) {
        if (WebConnection::hasWholeHead(c))
            return kHeadReady;
        uint32_t room = WebConnection::kBufferSize - 1 - c->bufferFill;
        if (room == 0)
            return kHeadTooLarge;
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
    case kHeadTooLarge:
        refuseLongHead(p, c, false);
        return;
    case kHeadDrop:
        break;
    }
    closeWithoutWaiting(p, c);
}

void startHead(WebPoller *p, WebConnection *c) {
    c->idleSince = plat_tick_ms();
    waitUntil(c, kHead, deadlineIn(p->server->timeout * 1000u));
}

// Counted, with the peer and the reason of the last one: a scan makes
// hundreds of failed handshakes. LogTlsErrors no silences them.
void failHandshake(WebPoller *p, WebConnection *c, const char *reason) {
    if (p->server->logTlsErrors) {
        char peer[64] = "?";
        addressToText(&c->peer, peer, sizeof peer);
        countEvent(p, kFailedHandshake, "the last with %s: %s", peer, reason);
    }
    closeWithoutWaiting(p, c);
}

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
    char reason[128];
    NetSocket::handshakeFailure(&c->socket, result, reason, sizeof reason);
    failHandshake(p, c, reason);
}

void acceptOne(WebPoller *p, NetSocket &accepted, const NetAddress &peer) {
    WebServer *server = p->server;
    WebConnection *c = remember(p);
    if (!c) {
        // At the cap an idle connection makes room, as a client that found
        // every slot taken by silent sockets would otherwise never get in.
        if (WebConnection *idle = longestIdle(p)) {
            closeWithoutWaiting(p, idle);
            c = remember(p);
        }
    }
    if (!c) {
        countEvent(p, kRefusedAtCap, "%u connections open and busy (MaxConnections)", server->maxConnections);
        NetSocket::closeNow(&accepted);
        return;
    }
    c->server = server;
    c->idleSince = plat_tick_ms();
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
    // A client that does not finish its handshake within the time-out ends
    // as one that takes too long over its head.
    waitUntil(c, kHandshake, deadlineIn(server->timeout * 1000u));
    onHandshakeEvent(p, c);
}

// One connection per readiness event of the listening socket: the event
// comes again while more wait, and a second accept that finds none would
// cost a system call per connection.
void acceptNext(WebPoller *p) {
    WebServer *server = p->server;
    bool madeRoom = false;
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
        char text[128];
        const char *reason = strerror_r(error, text, sizeof text);
        // Out of descriptors, a waiting connection gives its own to the new
        // one, as at the cap; once per event, so that a process that keeps
        // taking descriptors elsewhere cannot empty the server.
        WebConnection *room = nullptr;
        if ((error == EMFILE || error == ENFILE) && !madeRoom)
            room = longestIdle(p);
        bool lacking = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
        countEvent(p, kAcceptFailed, "the last: %s (error %d)%s", reason, error,
                   room      ? ", a waiting connection closed to make room"
                   : lacking ? ", accepting paused"
                             : "");
        if (room) {
            closeWithoutWaiting(p, room);
            madeRoom = true;
            continue;
        }
        if (lacking) {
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
// any connection is open, or the next report that waits, else until
// something happens.
int nextWait(WebPoller *p) {
    uint64_t next = p->acceptPausedUntil;
    if (p->openCount && (!next || p->nextScan < next))
        next = p->nextScan;
    uint64_t report = nextReportDue(p);
    if (report && (!next || report < next))
        next = report;
    if (!next)
        return -1;
    uint64_t now = plat_tick_ms();
    return next <= now ? 0 : static_cast<int>(next - now > 60000 ? 60000 : next - now);
}

// A head or handshake that has not come in time ends without a reply (a
// handshake counted as failed), a drain at its end. The deadlines are looked
// at every tenth of a second (scaled).
void expire(WebPoller *p) {
    uint64_t now = plat_tick_ms();
    reportDue(p, now, false);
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
    // Only the poller changes the state of a waiting connection.
    for (WebConnection *c : late) {
        if (c->waitState.load(std::memory_order_relaxed) == kHandshake)
            failHandshake(p, c, "no handshake within TimeOut");
        else
            closeWithoutWaiting(p, c);
    }
}

void pollLoop(WebPoller *p) {
    epoll_event events[kEventBatch];
    while (!p->server->stopping) {
        int n = epoll_wait(p->epoll, events, kEventBatch, nextWait(p));
        if (n < 0 && errno != EINTR) {
            printMessage("Socket Error=%d\n", errno);
            break;
        }
        // Accepting may close an idle connection, whose event may still be
        // in this batch: it waits until the batch is done.
        bool acceptDue = false;
        for (int i = 0; i < n; ++i) {
            void *tag = events[i].data.ptr;
            if (tag == nullptr) {
                acceptDue = true;
            } else if (tag == &p->wake) {
                uint64_t count;
                ssize_t got = read(p->wake, &count, sizeof count);
                (void)got;
            } else {
                WebConnection *c = static_cast<WebConnection *>(tag);
                // The acquire pairs with the release of the worker that gave
                // the connection back before arming it.
                int state = c->waitState.load(std::memory_order_acquire);
                if (state == kHandshake)
                    onHandshakeEvent(p, c);
                else if (state == kLinger)
                    onLingerEvent(p, c);
                else
                    onHeadEvent(p, c);
            }
        }
        if (acceptDue)
            acceptNext(p);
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
    if (outcome == kHeadTooLarge) {
        refuseLongHead(p, c, true);
        return;
    }
    if (outcome == kHeadReady) {
        queueForWorker(p, c);
        return;
    }
    c->idleSince = plat_tick_ms();
    if (!waitForEvent(p, c, kHead, deadlineIn(p->server->timeout * 1000u),
                      outcome == kHeadWaitWrite ? EPOLLIN | EPOLLOUT : EPOLLIN))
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
            closeAfterReply(p, c, true);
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
            request->errorNote.clear();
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
    slot->socket.sendStalled = false;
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
    // Every wait for a client follows the configured time-out, over TLS as
    // over plain HTTP: a client that stops reading is dropped after it.
    server->listener.waitLimit = server->listener.sendLimit = server->timeout * 1000u;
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
    // What is still counted goes out before the server ends.
    reportDue(p, plat_tick_ms(), true);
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
