// The accept loop, the fixed pool of ten workers and the request loop that a
// worker runs for each connection.
#include "web/WebServer.hpp"

#include <atomic>
#include <condition_variable>
#include <sys/socket.h>
#include <thread>

#include "platform/time.h"

namespace {

const int kWorkerCount = 10;
const int kSlotCount = 10;

} // namespace

struct Worker {
    std::thread thread;
    std::condition_variable condition;  // signalled when a job is assigned
    std::mutex mutex;
    void (*job)(WebConnection *) = nullptr;
    WebConnection *argument = nullptr;
};

// Workers wait for a job on their own condition; the accept loop waits for an
// idle worker on the pool's. The pool mutex is always taken before a
// worker's own.
struct WorkerPool {
    Worker *workers = nullptr;
    int lastIdle = 0;
    int count = 0;
    std::condition_variable condition;
    std::mutex mutex;
    std::atomic<bool> stopping{false};

    static int create(WorkerPool *pool, int count);
    static int isIdle(WorkerPool *pool, int index);
    // Index of an idle worker; -1 once the pool is stopping.
    static int waitIdle(WorkerPool *pool);
    static int assign(WorkerPool *pool, int index, void (*job)(WebConnection *), WebConnection *argument);
    // Lets every worker finish its job, then ends and joins the threads.
    static void destroy(WorkerPool *pool);
};

namespace {

void workerBody(WorkerPool *pool, Worker *self, int index) {
    std::unique_lock<std::mutex> own(self->mutex);
    for (;;) {
        self->condition.wait(own, [&] { return self->job != nullptr || pool->stopping; });
        if (!self->job)
            return;  // stopping and nothing to do
        void (*job)(WebConnection *) = self->job;
        WebConnection *argument = self->argument;
        own.unlock();
        job(argument);
        {
            std::lock_guard<std::mutex> poolLock(pool->mutex);
            own.lock();
            self->job = nullptr;
            self->argument = nullptr;
            pool->lastIdle = index;
            own.unlock();
            pool->condition.notify_one();
        }
        own.lock();
    }
}

} // namespace

int WorkerPool::create(WorkerPool *pool, int count) {
    pool->workers = new Worker[static_cast<size_t>(count)];
    pool->count = count;
    pool->lastIdle = 0;
    pool->stopping = false;
    for (int i = 0; i < count; ++i) {
        try {
            pool->workers[i].thread = std::thread(workerBody, pool, &pool->workers[i], i);
        } catch (...) {
            return 0;
        }
    }
    return 1;
}

int WorkerPool::isIdle(WorkerPool *pool, int index) {
    Worker &w = pool->workers[index];
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.job == nullptr;
}

int WorkerPool::waitIdle(WorkerPool *pool) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    if (pool->stopping)
        return -1;
    if (isIdle(pool, pool->lastIdle))
        return pool->lastIdle;
    for (;;) {
        for (int i = 0; i < pool->count; ++i)
            if (isIdle(pool, i))
                return i;
        pool->condition.wait(lock);
        if (pool->stopping)
            return -1;
        if (isIdle(pool, pool->lastIdle))
            return pool->lastIdle;
    }
}

int WorkerPool::assign(WorkerPool *pool, int index, void (*job)(WebConnection *), WebConnection *argument) {
    Worker &w = pool->workers[index];
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.job)
        return 0;
    w.job = job;
    w.argument = argument;
    w.condition.notify_one();
    return 1;
}

void WorkerPool::destroy(WorkerPool *pool) {
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stopping = true;
    }
    pool->condition.notify_all();
    for (int i = 0; i < pool->count; ++i) {
        {
            std::lock_guard<std::mutex> lock(pool->workers[i].mutex);
        }
        pool->workers[i].condition.notify_all();
    }
    for (int i = 0; i < pool->count; ++i)
        if (pool->workers[i].thread.joinable())
            pool->workers[i].thread.join();
    delete[] pool->workers;
    pool->workers = nullptr;
}

// ---------------------------------------------------------------------------
// Connection slots

int WebConnection::open(WebConnection *slot, const NetSocket *accepted, void (*job)(WebConnection *)) {
    std::lock_guard<std::mutex> lock(slot->socketMutex);
    slot->socket.fd = accepted->fd;
    slot->socket.tls = accepted->tls;
    slot->socket.waitLimit = accepted->waitLimit;
    slot->socket.sendLimit = accepted->sendLimit;
    slot->busy = 1;
    slot->bufferFill = 0;
    slot->readPosition = 0;
    slot->bytesRead = 0;
    slot->bytesWritten = 0;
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
// Accept loop

void WebServer::run(WebServer *server) {
    WebConnection *slots = new WebConnection[kSlotCount];
    for (int i = 0; i < kSlotCount; ++i) {
        slots[i].server = server;
        slots[i].busy = 0;
    }
    server->slots = slots;
    // Sends wait as long as reads may: a client that stops reading is dropped
    // after the configured timeout.
    server->listener.sendLimit = server->timeout * 1000u;
    WorkerPool *pool = new WorkerPool;
    WorkerPool::create(pool, kWorkerCount);
    {
        std::lock_guard<std::mutex> lock(server->runMutex);
        server->pool = pool;
    }

    while (!server->stopping) {
        int worker = WorkerPool::waitIdle(pool);
        if (worker < 0)
            break;
        WebConnection *slot = nullptr;
        for (int i = 0; i < kSlotCount && !slot; ++i)
            if (!slots[i].busy)
                slot = &slots[i];
        if (!slot) {
            printMessage("Critical error: a thread was lost\n");
            break;
        }
        NetSocket accepted;
        NetAddress peer;
        if (!NetSocket::accept(&server->listener, &accepted, &peer)) {
            if (server->stopping)
                break;
            printMessage("Socket Error=%d\n", NetSocket::lastError());
            continue;
        }
        if (server->stopping) {
            NetSocket::close(&accepted);
            break;
        }
        WebConnection::open(slot, &accepted, WebServer::serveConnection);
        slot->peer = peer;
        WorkerPool::assign(pool, worker, WebConnection::run, slot);
    }

    // Requests in flight get a while to finish; then their sockets are shut
    // so that waiting reads and writes return at once.
    const uint64_t deadline = plat_tick_ms() + plat_scaled_ms(5000);
    auto anyBusy = [&] {
        for (int i = 0; i < kSlotCount; ++i)
            if (slots[i].busy)
                return true;
        return false;
    };
    while (anyBusy() && plat_tick_ms() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < kSlotCount; ++i) {
        std::lock_guard<std::mutex> lock(slots[i].socketMutex);
        if (slots[i].busy && slots[i].socket.fd >= 0)
            shutdown(slots[i].socket.fd, SHUT_RDWR);
    }
    {
        std::lock_guard<std::mutex> lock(server->runMutex);
        server->pool = nullptr;
    }
    WorkerPool::destroy(pool);
    delete pool;
    server->slots = nullptr;
    delete[] slots;
}

void WebServer::stop(WebServer *server) {
    server->stopping = true;
    if (server->listener.fd >= 0)
        shutdown(server->listener.fd, SHUT_RDWR);  // wakes a blocked accept
    std::lock_guard<std::mutex> runLock(server->runMutex);
    if (WorkerPool *pool = server->pool.load()) {
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            pool->stopping = true;
        }
        pool->condition.notify_all();
    }
}

// ---------------------------------------------------------------------------
// Request loop

namespace {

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

} // namespace

void WebServer::serveConnection(WebConnection *connection) {
    WebServer *server = connection->server;
    WebRequest request;
    bool initialised = false;
    if (NetSocket::tlsAccept(&connection->socket, static_cast<int>(server->secureServer))) {
        for (uint32_t served = 1; served <= server->keepAliveMax; ++served) {
            if (initialised)
                WebRequest::free(&request);
            WebRequest::init(&request, connection);
            initialised = true;
            if (!WebRequest::read(&request) && request.status == 408)
                break;
            uint32_t keepAlive = served == server->keepAliveMax ? 0 : request.keepAliveRequested;
            request.keepAliveRequested = request.keepAliveAllowed = keepAlive;
            // A handler that throws must cost its request, not the worker:
            // the worker would be lost to the pool for good.
            try {
                if (request.status == 0)
                    dispatch(server, &request);
                WebRequest::endBody(&request);
                if (!request.headWritten)
                    WebRequest::sendErrorPage(&request);
            } catch (...) {
                request.keepAliveRequested = 0;
                if (!request.headWritten) {
                    request.status = 500;
                    request.chunked = request.bodyStarted = 0;
                    NameValueTable::free(&request.responseHeaders);
                    try {
                        WebRequest::sendErrorPage(&request);
                    } catch (...) {
                    }
                }
            }
            try {
                WebRequest::writeAccessLog(&request);
            } catch (...) {
            }
            if (!request.keepAliveRequested || !request.keepAliveAllowed || server->stopping)
                break;
            WebConnection::shift(connection);
        }
    }
    if (initialised)
        WebRequest::free(&request);
    std::lock_guard<std::mutex> lock(connection->socketMutex);
    NetSocket::close(&connection->socket);
}
