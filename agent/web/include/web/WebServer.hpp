// ORVEX, the agent's embedded HTTP(S) server: the server record, the
// connection slots and the request, written as plain records with free
// (static) functions that return 1 for success and 0 for failure.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "web/Containers.hpp"
#include "web/HttpDate.hpp"
#include "web/NetSocket.hpp"
#include "platform/time.h"

struct WebServer;
struct WebConnection;
struct WebRequest;
struct WebPoller;

// Nonzero when the handler dealt with the request (even by setting an error
// status), 0 to let the next handler try.
typedef int (*UriHandler)(WebRequest *request);

enum WebMethod : uint32_t {
    METHOD_OTHER = 0,
    METHOD_GET = 1,
    METHOD_PUT = 2,
    METHOD_HEAD = 3,
    METHOD_POST = 4,
    METHOD_DELETE = 5,
    METHOD_TRACE = 6,
    METHOD_OPTIONS = 7,
};

struct WebServer {
    NetSocket listener;
    // The access log. It rolls as the agent's own log does: a line that
    // would take the file past logMaxSize MiB first turns it into
    // "<path>.1", the older files moving up to "<path>.<logBackups>" and the
    // oldest dropped, so the log never holds more than (logBackups + 1) x
    // logMaxSize MiB.
    int logFile = -1;
    std::mutex logMutex;
    std::string logPath;  // absolute, as opened; empty: the log does not roll
    uint64_t logSize = 0;
    uint32_t logMaxSize = 10;
    uint32_t logBackups = 5;
    // A roll that went wrong (each trouble printed once, and its end too):
    // Reopening, the files moved but the new one could not be opened, so
    // lines go on to the file held (up to twice the maximum) and the open is
    // tried again a second after logTriedAt; Stalled, the file could be
    // neither moved nor emptied, so lines past the maximum are dropped and
    // the roll is tried again a second after logTriedAt. A folder that
    // refuses the move but lets the file be emptied empties it at each
    // roll, said once.
    enum class LogRoll : uint8_t { Normal, Reopening, Stalled };
    LogRoll logRoll = LogRoll::Normal;
    uint64_t logTriedAt = 0;  // a tick
    bool logEmptiedReported = false;
    std::string name;
    std::string filesPath;
    uint16_t port = 80;
    uint16_t securePort = 443;
    uint32_t keepAliveTimeout = 15;  // seconds, advertised
    uint32_t keepAliveMax = 30;      // requests per connection
    // Seconds per request line, header line, body; per whole head and TLS
    // handshake; and per wait of a send for the client to take more.
    uint32_t timeout = 15;
    // Connections open at once (waiting ones included). At the cap a new
    // connection takes the place of the one idle longest (no request in
    // progress); only when every one is busy is it closed at once. init()
    // lowers it when the descriptor limit cannot hold it beside a reserve,
    // and a new connection that finds no descriptor makes room the same way.
    uint32_t maxConnections = 1024;
    // After a reply that ends the connection, what the client still sends is
    // read and dropped while it keeps coming (a pause of lingerTimeout
    // seconds ends it), for lingerTime seconds at most, so that a client that
    // sends its whole body before it reads gets the reply, not a reset. The
    // poller does it; 0 in either closes at once.
    uint32_t lingerTimeout = 5;
    uint32_t lingerTime = 30;
    // Failed TLS handshakes are reported (counted, a line a second at most).
    uint32_t logTlsErrors = 1;
    // Uploads: at most this many at once, each at most this large (MiB),
    // none that would leave less than this share (percent) of its file system
    // free, and each body arriving at this rate (bytes per second) once
    // TimeOut has passed: what has come must never have taken longer than
    // TimeOut plus its size at this rate.
    uint32_t maxUploads = 4;
    uint32_t maxUploadSize = 512;
    uint32_t uploadMinFreePercent = 5;
    uint32_t uploadMinRate = 65536;
    // After this many failed authentications from one address within
    // authFailureWindow seconds, that address's requests get 429 until the
    // window ends (the program's handlers apply it); 0: no limit.
    uint32_t authFailureLimit = 10;
    uint32_t authFailureWindow = 60;
    std::atomic<uint32_t> uploadsRunning{0};
    std::vector<UriHandler> handlers;  // not owning
    PtrList defaultNames;              // owning
    UriHandler defaultHandler = nullptr;
    uint32_t advertiseServer = 1;
    uint32_t secureServer = 0;
    std::string tlsKeyFile;          // empty: none
    std::string tlsCertificateFile;  // empty: none
    std::string tlsCipherList;       // empty: none
    std::string bindAddress;         // empty: none

    // Left for the program that owns the server (its handlers find it here).
    void *context = nullptr;

    // Run state: the poller with its workers, and the stop request.
    std::atomic<bool> stopping{false};
    std::atomic<WebPoller *> poller{nullptr};
    std::mutex runMutex;  // stop() against run() releasing its poller
    // The files path opened once by init(), so that every mapped path can be
    // resolved beneath it; -1 until then (each request opens it instead).
    int filesRoot = -1;
    std::string filesRootPath;

    static int create(WebServer *server, const char *name, uint16_t port, const char *filesPath,
                      const char *logPath, const char *bindAddress);
    static int addHandler(WebServer *server, UriHandler handler);
    // The server configuration at path, read once at start-up: a file, or a
    // pipe or FIFO ("-c <(...)"). 0 when there is no such file; any other
    // failure ends the program with the reason.
    static int readConfig(const char *path, WebServer *server);
    // The most readConfig takes: far beyond any real configuration, and a
    // bound on what a pipe can make the server hold.
    static constexpr size_t kMaxConfigBytes = 1 << 20;
    static void init(WebServer *server);
    static void run(WebServer *server);
    // Ends run(): no new connections; requests in flight get up to 5 s
    // (scaled) to finish before their sockets are shut.
    static void stop(WebServer *server);
    static void free(WebServer *server);
    static int openLog(WebServer *server, const char *path);
    static void logLine(WebServer *server, const char *text);
    static void closeLog(WebServer *server);
    // The whole request loop of one connection on the calling thread (TLS
    // handshake, requests, close), for callers that own a connection outright.
    static void serveConnection(WebConnection *connection);
    // One request of a connection whose head is due: read, dispatch, reply,
    // log. 1 when the connection stays open for another request (the unread
    // bytes already moved to the front of its buffer), 0 when it must close.
    static int serveRequest(WebConnection *connection, WebRequest *request);
};

struct WebConnection {
    static const uint32_t kBufferSize = 4096;

    WebServer *server = nullptr;
    uint32_t bufferFill = 0;
    uint32_t readPosition = 0;
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
    NetSocket socket;
    NetAddress peer;
    std::atomic<int> busy{0};
    void (*job)(WebConnection *) = nullptr;
    uint32_t requestsServed = 0;  // on this connection, for the keep-alive maximum
    // Set while the whole head is known to be in the buffer: reading it must
    // then never wait on the socket (a worker waits for nobody's head).
    uint32_t headBuffered = 0;
    uint64_t bodyBytesRead = 0;  // of the current request, through read()
    // Poller bookkeeping: what the connection waits for (nothing while a
    // worker has it), until when (a tick), and whether its descriptor is in
    // the poller's set.
    std::atomic<int> waitState{0};
    uint64_t deadline = 0;
    uint64_t idleSince = 0;  // tick since when it waits for a request
    uint64_t lingerEnd = 0;  // tick at which dropping what the client sends ends
    bool registered = false;
    size_t openIndex = 0;  // place among the poller's open connections
    char buffer[kBufferSize];

    static int open(WebConnection *slot, const NetSocket *accepted, void (*job)(WebConnection *));
    static void run(WebConnection *slot);
    static int fill(WebConnection *connection, uint32_t seconds);
    // One line of the head, continuation lines joined, its line end cut: 1,
    // 0 when it does not come whole in time, -1 when it holds a zero byte or
    // a carriage return that does not end it (line is set all the same, for
    // the access log, up to its first zero byte).
    static int readLine(WebConnection *connection, char **line, int noWait, uint32_t seconds);
    static int read(WebConnection *connection, void *destination, size_t count, uint32_t seconds);
    static void shift(WebConnection *connection);
    // 1 when the unread bytes hold a whole request head, by the same line
    // rules the reader applies (continuation lines, blank lines before the
    // request, HTTP/0.9 without header lines).
    static int hasWholeHead(const WebConnection *connection);
    static int write(WebConnection *connection, const void *bytes, size_t length);
    static int sendFileRange(WebConnection *connection, int file, uint64_t first, uint64_t last,
                             char *buffer, size_t size);
};

// How a request's head says its body ends.
enum BodyFraming : uint32_t {
    BODY_NONE = 0,     // no body
    BODY_SIZED = 1,    // Content-Length bytes
    BODY_CHUNKED = 2,  // chunks up to the last one and its trailer
};

struct WebRequest {
    uint32_t method = METHOD_OTHER;
    char *uri = nullptr;          // decoded path, owned
    char *query = nullptr;        // undecoded query, or a POST body after readBody; owned
    const char *host = nullptr;   // views into the connection buffer
    const char *from = nullptr;
    const char *userAgent = nullptr;
    const char *referer = nullptr;
    char *requestLine = nullptr;  // owned
    char *user = nullptr;         // owned; for the access log
    uint16_t port = 80;
    PtrList cookies;
    PtrList ranges;
    uint16_t status = 0;
    // What the error page says after the status's reason: why the request
    // was refused, set by the handler that knows (none: the reason alone).
    std::string errorNote;
    uint32_t keepAliveRequested = 0;
    uint32_t keepAliveAllowed = 0;
    uint32_t headWritten = 0;
    WebServer *server = nullptr;
    WebConnection *connection = nullptr;
    uint8_t minorVersion = 9;
    uint8_t majorVersion = 0;
    NameValueTable requestHeaders;
    NameValueTable responseHeaders;
    HttpDate date;
    uint32_t chunked = 0;
    uint32_t bodyStarted = 0;
    size_t contentLength = 0;
    uint32_t bodyRead = 0;  // readBody took the body
    // The request body: its framing from the head, and how far the body
    // reader has gone through it.
    uint32_t bodyFraming = BODY_NONE;
    uint64_t bodyLength = 0;    // a sized body's length
    uint64_t bodyLeft = 0;      // bytes left of a sized body or of the current chunk
    uint64_t bodyTaken = 0;     // body bytes handed out so far
    uint64_t bodyLimit = 0;     // the reader's maximum; 0: none
    uint64_t bodyDeadline = 0;  // plat_tick_ms() by which the whole body must have come
    uint32_t bodyState = 0;     // the reader's step (WebRequest.cpp)
    uint32_t expectContinue = 0;  // the client waits for "100 Continue" before it sends the body
    // Bytes of the head at the front of the connection's buffer, and the
    // copy the views move to once body bytes need that room.
    uint32_t headEnd = 0;
    char *headCopy = nullptr;  // owned

    // Reader
    static void init(WebRequest *request, WebConnection *connection);
    static void free(WebRequest *request);
    static int read(WebRequest *request);
    static int validate(WebRequest *request);
    static int checkPath(WebRequest *request);
    static int setUri(WebRequest *request, const char *path);
    static const char *getHeader(const WebRequest *request, const char *lowerCaseName);
    static int parseQuery(char *text, NameValueTable *table);
    // The whole body in memory, in query (see contentLength); chunked bodies
    // are decoded. maximum 0: no limit of the caller's own (the 32-bit length
    // still holds). 0 with status 400 when the body is missing, malformed,
    // too long or late.
    static int readBody(WebRequest *request, size_t maximum = 0);
    // Body reader for callers that take a body in pieces; a sized body and a
    // chunked one give the same bytes. startBody checks that the head frames
    // a body and that an announced length fits the maximum (0: none), and
    // starts the body's deadline (the server's timeout for all of it); 0
    // with status 400 otherwise. The first readBodyPart tells a client that
    // waits for it ("Expect: 100-continue") to send the body, so a handler
    // refuses (credentials, names, lengths) before reading and the client
    // sends nothing in vain.
    static int startBody(WebRequest *request, uint64_t maximum = 0);
    // Up to size (> 0) bytes of the body: the count, 0 at the body's end,
    // -1 with status 400 when the body is malformed, longer than the
    // maximum, cut off or late. deadline: a plat_tick_ms() time for this
    // piece instead of the body's own deadline (0). Starts the body without
    // a maximum when startBody was not called.
    static long readBodyPart(WebRequest *request, void *into, size_t size, uint64_t deadline = 0);
    // After the reply: reads and drops what the handler left of the body,
    // at most limit bytes; 1 when the body has ended, so that the connection
    // can carry another request. The status stays the reply's.
    static int skipBody(WebRequest *request, uint64_t limit);

    // Writer
    static void setStatus(WebRequest *request, uint16_t status);
    static int addHeader(WebRequest *request, const char *name, const char *value);
    static void setContentType(WebRequest *request, const char *type);
    static void setContentLength(WebRequest *request, uint64_t length);
    static int beginBody(WebRequest *request);
    static void writeHead(WebRequest *request);
    // A reply whose whole body is at hand: head and body in one send,
    // chunked where a kept HTTP/1.1 connection allows it, else with its
    // Content-length, so that an HTTP/1.0 client may keep its connection.
    // HEAD gets the head alone.
    static int sendBody(WebRequest *request, const void *bytes, size_t length);
    static int write(WebRequest *request, const void *bytes, size_t length);
    static int writeText(WebRequest *request, const char *text);
    static int endBody(WebRequest *request);
    static void sendErrorPage(WebRequest *request);

    // File handler
    static int sendFile(WebRequest *request, const char *path, const HttpDate *fileDate);
    static int sendDirectoryListing(WebRequest *request, const char *folder, const HttpDate *folderDate);

    // Access log
    static void writeAccessLog(WebRequest *request);
};

// The plat_tick_ms() time by which at least scaledMs will have passed. The
// tick counts whole milliseconds, so the moment it is read may lie up to one
// past it: one more keeps every wait from ending short.
inline uint64_t tickDeadlineAfter(uint64_t scaledMs) { return plat_tick_ms() + scaledMs + 1; }

const char *httpReasonPhrase(int status);
void setStatusFromErrno(WebRequest *request);
// first/last: positions of a "bytes=" item before limiting to the file.
int parseRange(const char *text, int64_t size, int64_t *first, int64_t *last);

void printMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatalError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Builds the status line and headers (writeHead without the sending), so a
// small reply can go out in one piece with its body.
void buildResponseHead(WebRequest *request, std::string &head);

// Server texts.
extern const char *const kServerHeader;     // "ORVEX/0.4.5 SSL"
extern const char *const kServerSignature;  // "<b><i>ORVEX Web Server</i></b> version 0.4.5.9 SSL"
