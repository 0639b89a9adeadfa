// The server record: settings and their defaults, "orvex.conf", start-up of
// the listening socket and the two printing helpers.
#include "web/WebServer.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ConfigLine.hpp"
#include "common/FileIo.h"
#include "platform/time.h"
#include "web/FileHandler.hpp"

namespace web {

int readConfigLine(const std::string &text, size_t &at, char line[kConfigLineSize]) {
    if (at >= text.size())
        return 0;
    size_t n = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n')
            break;
        if (c == '\r') {
            if (at + 1 < text.size() && text[at + 1] == '\n')
                ++at;
            break;
        }
        if (n < kConfigLineSize - 1)
            line[n++] = c;
    }
    ++at;
    line[n] = '\0';
    if (char *hash = strchr(line, '#'))
        *hash = '\0';
    return 1;
}

int readConfigText(const char *path, std::string &text, bool fromPipeToo) {
    const ReadOutcome read =
        fromPipeToo ? readFileOrPipe(path, text, WebServer::kMaxConfigBytes) : readFileContent(path, text);
    switch (read) {
    case ReadOutcome::Done:
        return 1;
    case ReadOutcome::Absent:
        return 0;
    case ReadOutcome::Failed:
        break;
    }
    fatalError("Can't read the file %s: %s", path, strerror(errno));
    return 0;
}

char *nextToken(char *text, char **rest) {
    while (isBlank(*text))
        ++text;
    if (*text == '\0' || *text == '\r' || *text == '\n') {
        *rest = text;
        return nullptr;
    }
    char *end = text;
    while (*end && !isBlank(*end) && *end != '\r' && *end != '\n')
        ++end;
    if (*end) {
        *end = '\0';
        *rest = end + 1;
    } else {
        *rest = end;
    }
    return text;
}

} // namespace web

using web::isBlank;

const char *const kServerHeader = "ORVEX/0.4.5 SSL";
const char *const kServerSignature = "<b><i>ORVEX Web Server</i></b> version 0.4.5.9 SSL";

void printMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
    fflush(stdout);
}

void fatalError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
    fflush(stdout);
    exit(1);
}

// ---------------------------------------------------------------------------
// Configuration keys. One row per key; readConfig and create both go through
// it, so a key's range, message and effect live in one place.

namespace {

enum class KeyType { Integer, Boolean, Value };

// Setters get the value as text and, for integer and boolean keys, as a number
// already checked against the row. They return 0 when the value is invalid.
typedef int (*KeySetter)(WebServer &server, const char *value, long number);

struct ConfigKey {
    const char *name;
    KeyType type;
    long min;
    long max;
    const char *defaultValue;  // applied by WebServer::create; nullptr: none
    const char *message;       // printed with the value when the setter fails
    bool fatal;
    KeySetter set;
};

int setPort(WebServer &s, const char *, long n) { s.port = static_cast<uint16_t>(n); return 1; }
int setSecurePort(WebServer &s, const char *, long n) { s.securePort = static_cast<uint16_t>(n); return 1; }
int setKeepAlive(WebServer &s, const char *, long n) { s.keepAliveMax = static_cast<uint32_t>(n); return 1; }
int setTimeout(WebServer &s, const char *, long n) {
    s.timeout = s.keepAliveTimeout = static_cast<uint32_t>(n);
    return 1;
}
int setMaxConnections(WebServer &s, const char *, long n) {
    s.maxConnections = static_cast<uint32_t>(n);
    return 1;
}
// Keys that only store their number in one field of the record.
template <uint32_t WebServer::*Field> int setNumber(WebServer &s, const char *, long n) {
    s.*Field = static_cast<uint32_t>(n);
    return 1;
}
int setAdvertise(WebServer &s, const char *, long n) { s.advertiseServer = static_cast<uint32_t>(n); return 1; }
int setSecure(WebServer &s, const char *, long n) { s.secureServer = static_cast<uint32_t>(n); return 1; }

int setServerRoot(WebServer &, const char *value, long) { return chdir(value) == 0; }

int setPath(WebServer &s, const char *value, long) {
    struct stat st;
    if (stat(value, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    s.filesPath = value;
    return 1;
}

int setDefaultNames(WebServer &s, const char *value, long) {
    std::string copy(value);
    char *rest = &copy[0];
    while (char *name = web::nextToken(rest, &rest))
        PtrList::addCopy(&s.defaultNames, name);
    return 1;
}

int setMimeTypes(WebServer &, const char *value, long) { return MimeTable::load(value); }

// openLog prints its own message; the server goes on without a log.
int setLogFile(WebServer &s, const char *value, long) {
    WebServer::openLog(&s, value);
    return 1;
}

int ignored(WebServer &, const char *, long) { return 0; }

bool parseInteger(const char *text, long min, long max, long *out);

// A byte bound of the drain in earlier releases, where 0 meant no drain at
// all: that is LingerTime 0 now. Any other value bounds nothing and is
// ignored (the row's message).
int setLingerMaxBytes(WebServer &s, const char *value, long) {
    long number = 0;
    if (!parseInteger(value, 0, 0, &number))
        return 0;
    s.lingerTime = 0;
    printMessage("LingerMaxBytes 0 read as LingerTime 0: a connection closes at once after a closing reply");
    return 1;
}

int readableFile(const char *value, std::string &target) {
    char path[web::kConfigLineSize];
    snprintf(path, sizeof path, "%s", value);
    struct stat st;
    if (stat(path, &st) != 0 || !(S_ISREG(st.st_mode) || (st.st_mode & S_IRUSR)))
        return 0;
    target = path;
    return 1;
}
int setKeyFile(WebServer &s, const char *value, long) { return readableFile(value, s.tlsKeyFile); }
int setCertFile(WebServer &s, const char *value, long) { return readableFile(value, s.tlsCertificateFile); }
int setCiphers(WebServer &s, const char *value, long) { s.tlsCipherList = value; return 1; }

const ConfigKey kConfigKeys[] = {
    {"port", KeyType::Integer, 1, 65535, nullptr, "Invalid port '%s'", true, setPort},
    {"serverroot", KeyType::Value, 0, 0, nullptr, "Invalid server root '%s'", true, setServerRoot},
    {"path", KeyType::Value, 0, 0, nullptr, "Invalid path '%s'", true, setPath},
    {"default", KeyType::Value, 0, 0, nullptr, nullptr, true, setDefaultNames},
    {"keepalive", KeyType::Integer, 1, 65535, "30", "Invalid KeepAlive value '%s'", true, setKeepAlive},
    {"timeout", KeyType::Integer, 1, 3600, "15", "Invalid TimeOut value '%s'", true, setTimeout},
    {"mimetypes", KeyType::Value, 0, 0, nullptr, "Can't read MIME Types file '%s'", true, setMimeTypes},
    {"logfile", KeyType::Value, 0, 0, nullptr, nullptr, false, setLogFile},
    {"user", KeyType::Value, 0, 0, nullptr, "User option ignored", false, ignored},
    {"pidfile", KeyType::Value, 0, 0, nullptr, "PidFile option ignored", false, ignored},
    {"advertiseserver", KeyType::Boolean, 0, 1, "yes", "Invalid boolean value for AdvertiseServer option", true,
     setAdvertise},
    {"secureserver", KeyType::Boolean, 0, 1, "no", "Invalid boolean value for SecureServer option", true, setSecure},
    {"sslkeyfile", KeyType::Value, 0, 0, nullptr, "Invalid SSLKeyFile '%s'", true, setKeyFile},
    {"sslcertificatefile", KeyType::Value, 0, 0, nullptr, "Invalid SSLCertificateFile '%s'", true, setCertFile},
    {"secureport", KeyType::Integer, 1, 65535, "443", "Invalid SecurePort '%s'", true, setSecurePort},
    {"sslciphers", KeyType::Value, 0, 0, nullptr, nullptr, true, setCiphers},
    {"maxconnections", KeyType::Integer, 1, 1000000, "1024", "Invalid MaxConnections value '%s'", true,
     setMaxConnections},
    {"lingertimeout", KeyType::Integer, 0, 3600, "5", "Invalid LingerTimeout value '%s'", true,
     setNumber<&WebServer::lingerTimeout>},
    {"lingertime", KeyType::Integer, 0, 3600, "30", "Invalid LingerTime value '%s'", true,
     setNumber<&WebServer::lingerTime>},
    // Once a byte bound of the drain after a refusal; the drain is bounded by
    // time alone now. Files that name it still load.
    {"lingermaxbytes", KeyType::Value, 0, 0, nullptr, "LingerMaxBytes option ignored", false, setLingerMaxBytes},
    {"logtlserrors", KeyType::Boolean, 0, 1, "yes", "Invalid boolean value for LogTlsErrors option", true,
     setNumber<&WebServer::logTlsErrors>},
    {"maxuploads", KeyType::Integer, 1, 1000, "4", "Invalid MaxUploads value '%s'", true,
     setNumber<&WebServer::maxUploads>},
    {"maxuploadsize", KeyType::Integer, 1, 1048576, "512", "Invalid MaxUploadSize value '%s'", true,
     setNumber<&WebServer::maxUploadSize>},
    {"uploadminfreepercent", KeyType::Integer, 0, 100, "5", "Invalid UploadMinFreePercent value '%s'", true,
     setNumber<&WebServer::uploadMinFreePercent>},
    {"uploadminrate", KeyType::Integer, 1, 1000000000, "65536", "Invalid UploadMinRate value '%s'", true,
     setNumber<&WebServer::uploadMinRate>},
    {"logfilemaxsize", KeyType::Integer, 1, 4096, "10", "Invalid LogFileMaxSize value '%s'", true,
     setNumber<&WebServer::logMaxSize>},
    {"logfilebackups", KeyType::Integer, 0, 99, "5", "Invalid LogFileBackups value '%s'", true,
     setNumber<&WebServer::logBackups>},
    {"authfailurelimit", KeyType::Integer, 0, 1000000, "10", "Invalid AuthFailureLimit value '%s'", true,
     setNumber<&WebServer::authFailureLimit>},
    {"authfailurewindow", KeyType::Integer, 1, 86400, "60", "Invalid AuthFailureWindow value '%s'", true,
     setNumber<&WebServer::authFailureWindow>},
};

// Decimal from the start of the value: blanks and a sign allowed, at least
// one digit, anything after the digits ignored.
bool parseInteger(const char *text, long min, long max, long *out) {
    while (isBlank(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    if (*text < '0' || *text > '9')
        return false;
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 1000000000L)
            return false;  // far beyond every range; stop before overflowing
    }
    if (negative)
        value = -value;
    if (value < min || value > max)
        return false;
    *out = value;
    return true;
}

// Applies one key; 1 when valid, 0 after the row's message was printed for a
// non-fatal failure. A fatal failure does not return.
int applyKey(WebServer &server, const ConfigKey &key, const char *value) {
    long number = 0;
    bool valid = true;
    if (key.type == KeyType::Integer) {
        valid = parseInteger(value, key.min, key.max, &number);
    } else if (key.type == KeyType::Boolean) {
        if (strcasecmp(value, "yes") == 0)
            number = 1;
        else if (strcasecmp(value, "no") == 0)
            number = 0;
        else
            valid = false;
    }
    if (valid && key.set(server, value, number))
        return 1;
    if (key.message) {
        if (key.fatal)
            fatalError(key.message, value);
        printMessage(key.message, value);
    }
    return 0;
}

} // namespace

int WebServer::create(WebServer *server, const char *name, uint16_t port, const char *filesPath,
                      const char *logPath, const char *bindAddress) {
    server->name = name ? name : "";
    server->filesPath = filesPath ? filesPath : "";
    server->bindAddress = bindAddress ? bindAddress : "";
    server->port = port;
    server->listener = NetSocket();
    server->handlers.clear();
    PtrList::free(&server->defaultNames);
    PtrList::init(&server->defaultNames, true);
    server->defaultHandler = defaultFileHandler;
    server->tlsKeyFile.clear();
    server->tlsCertificateFile.clear();
    server->tlsCipherList.clear();
    for (const ConfigKey &key : kConfigKeys)
        if (key.defaultValue)
            applyKey(*server, key, key.defaultValue);
    server->logFile = -1;
    if (logPath)
        return openLog(server, logPath);
    return 1;
}

int WebServer::addHandler(WebServer *server, UriHandler handler) {
    try {
        server->handlers.push_back(handler);
    } catch (...) {
        return 0;
    }
    return 1;
}

int WebServer::readConfig(const char *path, WebServer *server) {
    std::string text;
    // "nxmagent -c <(...)" names a pipe.
    if (!web::readConfigText(path, text, true))
        return 0;
    char line[web::kConfigLineSize];
    int lineNumber = 0;
    size_t at = 0;
    while (web::readConfigLine(text, at, line)) {
        ++lineNumber;
        char *rest = line;
        char *key = web::nextToken(line, &rest);
        if (!key)
            continue;
        while (isBlank(*rest))
            ++rest;
        const char *value = rest;
        const ConfigKey *row = nullptr;
        for (const ConfigKey &candidate : kConfigKeys)
            if (strcasecmp(key, candidate.name) == 0) {
                row = &candidate;
                break;
            }
        if (!row)
            fatalError("Invalid option '%s' at line %d", key, lineNumber);
        applyKey(*server, *row, value);
    }
    return 1;
}

namespace {

// Descriptors the process keeps beside its connections: the standard
// streams, the logs, the listening and polling descriptors, a file per
// worker, uploads and what the adapter library opens.
const rlim_t kReservedDescriptors = 128;

// The soft descriptor limit goes up to the hard one, as a service's usual
// soft limit is no more than the shipped MaxConnections; when even the hard
// limit does not leave the reserve beside the cap, the cap comes down to
// fit, so that descriptors never run out before it.
void fitConnectionsToDescriptors(WebServer *server) {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    const rlim_t available = limit.rlim_cur;
    if (available == RLIM_INFINITY)
        return;
    const rlim_t reserve = available / 2 < kReservedDescriptors ? available / 2 : kReservedDescriptors;
    if (server->maxConnections + reserve <= available)
        return;
    const uint32_t fitting = available > reserve ? static_cast<uint32_t>(available - reserve) : 1;
    printMessage("MaxConnections %u needs more descriptors than the limit of %llu: at most %u connections at once",
                 server->maxConnections, static_cast<unsigned long long>(available), fitting);
    server->maxConnections = fitting;
}

// The folder every mapped path must resolve beneath, held open so that a
// request resolves its path relative to it in one call.
void openFilesRoot(WebServer *server) {
    if (server->filesRoot >= 0)
        ::close(server->filesRoot);
    server->filesRoot = ::open(server->filesPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    server->filesRootPath = server->filesPath;
}

} // namespace

void WebServer::init(WebServer *server) {
    server->stopping = false;
    NetSocket::close(&server->listener);
    if (!NetSocket::startup())
        fatalError("Can't initialize TCP sockets\n");
    if (server->secureServer) {
        if (server->tlsKeyFile.empty() || server->tlsCertificateFile.empty())
            fatalError("Must specify both key and certificate files to run a secure server.\n");
        if (!tlsInit(server->tlsKeyFile.c_str(), server->tlsCertificateFile.c_str(),
                     server->tlsCipherList.empty() ? nullptr : server->tlsCipherList.c_str()))
            fatalError("OpenSSL library initialization failed !");
    }
    NetAddress address;
    const NetAddress *bindTo = nullptr;
    if (!server->bindAddress.empty()) {
        if (textToAddress(AF_INET, server->bindAddress.c_str(), &address) != 1 &&
            textToAddress(AF_INET6, server->bindAddress.c_str(), &address) != 1)
            fatalError("Can't convert binding IP address\n");
        bindTo = &address;
    }
    if (!NetSocket::create(&server->listener, bindTo ? bindTo->family : AF_INET6))
        fatalError("Can't create a socket.\n");
    uint16_t port = server->secureServer ? server->securePort : server->port;
    int attempt = 0;
    while (!NetSocket::bind(&server->listener, bindTo, port)) {
        int error = NetSocket::lastError();
        ++attempt;
        printMessage("Can't bind to port %d (errno=%d). Retrying...\n", port, error);
        plat_sleep_ms(2000);
        if (attempt == 3)
            fatalError("Can't bind to port %d (errno=%d).\n", port, error);
    }
    // Accepting no longer waits for a worker, so the queue only has to hold
    // a burst of connects between two passes of the poller.
    if (!NetSocket::listen(&server->listener, SOMAXCONN))
        fatalError("Can't listen.\n");
    openFilesRoot(server);
    fitConnectionsToDescriptors(server);
}

void WebServer::free(WebServer *server) {
    server->bindAddress.clear();
    server->name.clear();
    server->filesPath.clear();
    server->handlers.clear();
    PtrList::free(&server->defaultNames);
    closeLog(server);
    // The listening socket would live until the process ends; a program that
    // frees its server (and a test that makes many) gets the port back here.
    NetSocket::close(&server->listener);
    if (server->filesRoot >= 0)
        ::close(server->filesRoot);
    server->filesRoot = -1;
    server->filesRootPath.clear();
}
