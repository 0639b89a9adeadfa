// Reading a request: the connection's input buffer with its deadlines, the
// request line and header lines parsed in place, URI decoding and the path,
// Host, query, body and range checks the handlers rely on.
#include "web/WebServer.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "ConfigLine.hpp"
#include "platform/time.h"

using web::isBlank;

// ---------------------------------------------------------------------------
// Input side of the connection

namespace {

uint64_t deadlineAfter(uint32_t seconds) { return tickDeadlineAfter(plat_scaled_ms(seconds * 1000u)); }

// Milliseconds (already scaled) left before the deadline; 0 when it has passed.
uint32_t msLeft(uint64_t deadline) {
    uint64_t now = plat_tick_ms();
    if (now >= deadline)
        return 0;
    return static_cast<uint32_t>(deadline - now);  // milliseconds, already scaled
}

// fill with a real (already scaled) wait in milliseconds.
int fillWithin(WebConnection *c, uint32_t ms) {
    if (c->headBuffered)
        ms = 0;  // the head is all here: take what has come, wait for nothing
    if (!NetSocket::wait(&c->socket, 1, 0, ms))
        return 0;
    uint32_t room = WebConnection::kBufferSize - 1 - c->bufferFill;
    if (room == 0)
        return 0;  // the buffer is full: the head does not fit
    int count = static_cast<int>(room);
    // A plain socket that polled readable is read at once: the read itself
    // tells the bytes waiting (0 when the peer closed), one system call less
    // per request. TLS asks for the count first, as the record layer needs.
    if (c->socket.tls) {
        count = NetSocket::available(&c->socket);
        if (count <= 0)
            return 0;
        if (static_cast<uint32_t>(count) > room)
            count = static_cast<int>(room);
    }
    int n = NetSocket::read(&c->socket, c->buffer + c->bufferFill, static_cast<size_t>(count));
    if (n <= 0)
        return 0;
    c->bufferFill += static_cast<uint32_t>(n);
    c->bytesRead += static_cast<uint32_t>(n);
    c->buffer[c->bufferFill] = '\0';
    return 1;
}

} // namespace

int WebConnection::fill(WebConnection *c, uint32_t seconds) {
    return fillWithin(c, static_cast<uint32_t>(plat_scaled_ms(seconds * 1000u)));
}

namespace {

// A zero byte or a carriage return that does not end the line: readers that
// cut the text there and readers that keep it would take the head apart
// differently, so such a line is never read as one.
bool holdsStrayByte(const char *from, const char *to) {
    return memchr(from, '\0', static_cast<size_t>(to - from)) || memchr(from, '\r', static_cast<size_t>(to - from));
}

} // namespace

int WebConnection::readLine(WebConnection *c, char **line, int noWait, uint32_t seconds) {
    const uint64_t deadline = deadlineAfter(seconds);
    const uint32_t start = c->readPosition;
    uint32_t segment = start;
    // Unread bytes are searched before waiting for more; only when they hold
    // no usable line end does the connection get asked for more.
    bool needMore = c->bufferFill <= c->readPosition;
    for (;;) {
        if (needMore) {
            uint32_t left = msLeft(deadline);
            if (left == 0 || !fillWithin(c, left))
                return 0;
        }
        needMore = true;
        char *base = c->buffer;
        char *lf = static_cast<char *>(memchr(base + segment, '\n', c->bufferFill - segment));
        if (!lf)
            continue;
        uint32_t pos = static_cast<uint32_t>(lf - base);
        bool empty = base[segment] == '\r' || base[segment] == '\n';
        if (!empty) {
            if (!noWait && pos + 1 >= c->bufferFill)
                continue;  // see the next byte: it may continue this line
            if (pos + 1 < c->bufferFill && isBlank(base[pos + 1])) {
                base[pos] = ' ';
                if (pos > start && base[pos - 1] == '\r' && pos - 1 != start)
                    base[pos - 1] = ' ';
                segment = pos + 1;
                needMore = false;
                continue;
            }
        }
        c->readPosition = pos + 1;
        uint32_t end = pos > start && base[pos - 1] == '\r' ? pos - 1 : pos;
        base[end] = '\0';
        *line = base + start;
        return holdsStrayByte(base + start, base + end) ? -1 : 1;
    }
}

namespace {

// Up to count bytes: the unread buffered ones first, else what one read of
// the socket gives once it is readable before the deadline; never more than
// asked, so nothing past a body is taken from the socket. 0 when nothing
// came (closed, failed or late).
size_t readSome(WebConnection *c, char *out, size_t count, uint64_t deadline) {
    size_t buffered = c->bufferFill - c->readPosition;
    if (buffered) {
        size_t take = buffered < count ? buffered : count;
        memcpy(out, c->buffer + c->readPosition, take);
        c->readPosition += static_cast<uint32_t>(take);
        c->bodyBytesRead += take;
        return take;
    }
    uint32_t left = msLeft(deadline);
    if (left == 0 || !NetSocket::wait(&c->socket, 1, 0, left))
        return 0;
    int availableNow = NetSocket::available(&c->socket);
    if (availableNow <= 0)
        return 0;
    size_t want = static_cast<size_t>(availableNow) < count ? static_cast<size_t>(availableNow) : count;
    int n = NetSocket::read(&c->socket, out, want);
    if (n <= 0)
        return 0;
    c->bytesRead += static_cast<uint32_t>(n);
    c->bodyBytesRead += static_cast<uint32_t>(n);
    return static_cast<size_t>(n);
}

} // namespace

int WebConnection::read(WebConnection *c, void *destination, size_t count, uint32_t seconds) {
    char *out = static_cast<char *>(destination);
    const uint64_t deadline = deadlineAfter(seconds);
    for (size_t done = 0; done < count;) {
        size_t n = readSome(c, out + done, count - done, deadline);
        if (n == 0)
            return 0;
        done += n;
    }
    return 1;
}

void WebConnection::shift(WebConnection *c) {
    uint32_t unread = c->bufferFill > c->readPosition ? c->bufferFill - c->readPosition : 0;
    if (unread)
        memmove(c->buffer, c->buffer + c->readPosition, unread);
    c->bufferFill = unread;
    c->buffer[unread] = '\0';
    c->readPosition = 0;
    c->bytesRead = 0;
    c->bytesWritten = 0;
    c->bodyBytesRead = 0;
}

namespace {

// End of the line that starts at pos, continuation lines included, as
// readLine joins them: a line feed followed by a blank continues the line.
// With waitForNext the byte after the line feed must have arrived (header
// lines); without it a line feed at the end of the bytes ends the line (the
// request line). Returns the position after the line feed, 0 when more bytes
// are needed.
uint32_t lineEnd(const char *b, uint32_t pos, uint32_t fill, bool waitForNext) {
    for (uint32_t segment = pos;;) {
        const char *lf = static_cast<const char *>(memchr(b + segment, '\n', fill - segment));
        if (!lf)
            return 0;
        uint32_t at = static_cast<uint32_t>(lf - b);
        if (at + 1 >= fill)
            return waitForNext ? 0 : at + 1;
        if (!isBlank(b[at + 1]))
            return at + 1;
        segment = at + 1;
    }
}

// Tokens of a request line as the reader splits it (blanks, CR and LF
// separate; a zero byte ends the text).
int tokenCount(const char *b, uint32_t from, uint32_t to) {
    int count = 0;
    bool inToken = false;
    for (uint32_t i = from; i < to && b[i]; ++i) {
        bool separator = isBlank(b[i]) || b[i] == '\r' || b[i] == '\n';
        if (!separator && !inToken)
            ++count;
        inToken = !separator;
    }
    return count;
}

bool startsEmptyLine(char c) { return c == '\r' || c == '\n'; }

} // namespace

int WebConnection::hasWholeHead(const WebConnection *c) {
    const char *b = c->buffer;
    const uint32_t fill = c->bufferFill;
    uint32_t pos = c->readPosition;
    // Empty lines before the request line are skipped by the reader.
    for (;;) {
        if (pos >= fill)
            return 0;
        if (!startsEmptyLine(b[pos]))
            break;
        const char *lf = static_cast<const char *>(memchr(b + pos, '\n', fill - pos));
        if (!lf)
            return 0;
        pos = static_cast<uint32_t>(lf - b) + 1;
    }
    uint32_t end = lineEnd(b, pos, fill, false);
    if (!end)
        return 0;
    if (tokenCount(b, pos, end) < 3)
        return 1;  // HTTP/0.9, or a line the reader refuses before any header
    for (pos = end;;) {
        if (pos >= fill)
            return 0;
        if (startsEmptyLine(b[pos]))
            return memchr(b + pos, '\n', fill - pos) != nullptr;
        end = lineEnd(b, pos, fill, true);
        if (!end)
            return 0;
        pos = end;
    }
}

// ---------------------------------------------------------------------------
// The request

void WebRequest::init(WebRequest *r, WebConnection *connection) {
    HttpDate::now(&r->date);
    r->status = 0;
    r->errorNote.clear();
    r->port = 80;
    r->majorVersion = 0;
    r->minorVersion = 9;
    r->method = METHOD_OTHER;
    r->keepAliveRequested = r->keepAliveAllowed = r->headWritten = 0;
    r->chunked = r->bodyStarted = 0;
    r->contentLength = 0;
    r->bodyRead = 0;
    r->bodyFraming = BODY_NONE;
    r->bodyLength = r->bodyLeft = r->bodyTaken = r->bodyLimit = r->bodyDeadline = 0;
    r->bodyState = 0;
    r->expectContinue = 0;
    r->headEnd = 0;
    r->headCopy = nullptr;
    r->uri = r->query = r->requestLine = r->user = nullptr;
    r->host = r->from = r->userAgent = r->referer = nullptr;
    PtrList::init(&r->cookies, false);
    PtrList::init(&r->ranges, false);
    NameValueTable::free(&r->requestHeaders);
    NameValueTable::free(&r->responseHeaders);
    r->connection = connection;
    r->server = connection ? connection->server : nullptr;
}

void WebRequest::free(WebRequest *r) {
    ::free(r->requestLine);
    ::free(r->user);
    PtrList::free(&r->cookies);
    PtrList::free(&r->ranges);
    NameValueTable::free(&r->requestHeaders);
    NameValueTable::free(&r->responseHeaders);
    ::free(r->query);
    ::free(r->uri);
    ::free(r->headCopy);
    r->requestLine = r->user = r->query = r->uri = r->headCopy = nullptr;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Splits a header value into list items, terminating them in place. Items
// are separated by blanks, and with commaSeparates by commas too; commas at
// the ends of items are dropped either way.
int splitList(char *value, PtrList *list, bool commaSeparates) {
    auto separates = [commaSeparates](char c) { return isBlank(c) || (commaSeparates && c == ','); };
    char *p = value;
    for (;;) {
        while (isBlank(*p) || *p == ',')
            ++p;
        if (!*p)
            return 1;
        char *item = p;
        while (*p && !separates(*p))
            ++p;
        char *end = p;
        if (*p)
            ++p;
        while (end > item && end[-1] == ',')
            --end;
        *end = '\0';
        if (*item && !PtrList::add(list, item))
            return 0;
    }
}

struct MethodName {
    const char *name;
    WebMethod method;
};
const MethodName kMethods[] = {
    {"GET", METHOD_GET},         {"PUT", METHOD_PUT},   {"OPTIONS", METHOD_OPTIONS}, {"DELETE", METHOD_DELETE},
    {"POST", METHOD_POST},       {"TRACE", METHOD_TRACE}, {"HEAD", METHOD_HEAD},
};

WebMethod methodOf(const char *name) {
    for (const MethodName &m : kMethods)
        if (strcmp(name, m.name) == 0)
            return m.method;
    return METHOD_OTHER;
}

int fail(WebRequest *r, uint16_t status) {
    r->status = status;
    return 0;
}

// "HTTP/" digits "." digits; a number beyond 8 bits is kept as 255 so that
// "HTTP/256.0" cannot pass as version 0.
bool parseVersion(const char *text, uint8_t *major, uint8_t *minor) {
    if (strncmp(text, "HTTP/", 5) != 0)
        return false;
    const char *p = text + 5;
    unsigned values[2];
    for (int i = 0; i < 2; ++i) {
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        unsigned v = 0;
        for (; isdigit(static_cast<unsigned char>(*p)); ++p)
            v = v < 1000 ? v * 10 + static_cast<unsigned>(*p - '0') : v;
        values[i] = v > 255 ? 255 : v;
        if (i == 0 && *p++ != '.')
            return false;
    }
    *major = static_cast<uint8_t>(values[0]);
    *minor = static_cast<uint8_t>(values[1]);
    return true;
}

} // namespace

namespace {

// The request line: skipped empty lines, the copy kept for the access log,
// method, target (uri and query) and version. 1 with the version read, 2 for
// an HTTP/0.9 request (no version, no header lines), 0 with a status set.
int readRequestLine(WebRequest *r) {
    char *line = nullptr;
    int got;
    do {
        got = WebConnection::readLine(r->connection, &line, 1, r->server->timeout);
        if (got == 0)
            return fail(r, 408);
    } while (got > 0 && *line == '\0');
    while (isBlank(*line))
        ++line;
    r->requestLine = strdup(line);  // the access log shows a refused line too
    if (!r->requestLine || got < 0)
        return fail(r, 400);

    char *rest = line;
    char *method = web::nextToken(rest, &rest);
    if (!method)
        return fail(r, 400);
    r->method = methodOf(method);
    char *target = web::nextToken(rest, &rest);
    if (!target)
        return fail(r, 400);
    if (char *mark = strchr(target, '?')) {
        *mark = '\0';
        r->query = strdup(mark + 1);
        if (!r->query)
            return fail(r, 400);
    }
    if (!WebRequest::setUri(r, target))
        return fail(r, 400);
    char *version = web::nextToken(rest, &rest);
    if (!version)
        return 2;
    if (!parseVersion(version, &r->majorVersion, &r->minorVersion))
        return fail(r, 400);
    return 1;
}

// What the request keeps of particular headers, one row per header name.
// A row returns 0 when a list cannot grow.
struct HeaderAction {
    const char *name;
    int (*apply)(WebRequest *r, char *value);
};

const HeaderAction kHeaderActions[] = {
    {"connection",
     [](WebRequest *r, char *value) {
         r->keepAliveRequested = strncasecmp(value, "keep-alive", 10) == 0;
         return 1;
     }},
    {"host", [](WebRequest *r, char *value) { r->host = value; return 1; }},
    {"from", [](WebRequest *r, char *value) { r->from = value; return 1; }},
    {"user-agent", [](WebRequest *r, char *value) { r->userAgent = value; return 1; }},
    {"referer", [](WebRequest *r, char *value) { r->referer = value; return 1; }},
    {"range",
     [](WebRequest *r, char *value) -> int {
         return strncmp(value, "bytes=", 6) != 0 || splitList(value + 6, &r->ranges, true);
     }},
    {"cookies", [](WebRequest *r, char *value) { return splitList(value, &r->cookies, false); }},
    {"expect",
     [](WebRequest *r, char *value) {
         r->expectContinue = strcasecmp(value, "100-continue") == 0;
         return 1;
     }},
};

// One header line: the name up to the colon (no blanks inside or before
// it), the value between optional blanks.
int parseHeaderLine(WebRequest *r, char *line) {
    while (isBlank(*line))
        ++line;
    char *name = line;
    char *colon = strchr(line, ':');
    if (!colon || colon == name)
        return fail(r, 400);
    for (char *p = name; p < colon; ++p) {
        if (isBlank(*p))
            return fail(r, 400);
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
    *colon = '\0';
    char *value = colon + 1;
    while (isBlank(*value))
        ++value;
    char *end = value + strlen(value);
    while (end > value && isBlank(end[-1]))
        --end;
    *end = '\0';
    if (!NameValueTable::add(&r->requestHeaders, name, value))
        return fail(r, 400);
    for (const HeaderAction &action : kHeaderActions)
        if (strcmp(name, action.name) == 0)
            return action.apply(r, value) ? 1 : fail(r, 400);
    return 1;
}

int readHeaders(WebRequest *r) {
    for (;;) {
        char *line = nullptr;
        int got = WebConnection::readLine(r->connection, &line, 0, r->server->timeout);
        if (got <= 0)
            return fail(r, got == 0 ? 408 : 400);
        if (*line == '\0')
            return 1;
        if (!parseHeaderLine(r, line))
            return 0;
    }
}

// Each item of a comma-separated header value (all fields of that name in
// order), without its blanks; false as soon as the visitor says so.
template <typename Visit> bool eachListItem(const WebRequest *r, const char *name, Visit visit) {
    const NameValueTable &headers = r->requestHeaders;
    for (int i = NameValueTable::find(&headers, name); i >= 0;
         i = NameValueTable::find(&headers, name, static_cast<size_t>(i) + 1)) {
        const std::string &value = headers.entries[static_cast<size_t>(i)].value;
        size_t start = 0;
        for (;;) {
            size_t comma = value.find(',', start);
            size_t end = comma == std::string::npos ? value.size() : comma;
            size_t first = start, last = end;
            while (first < last && isBlank(value[first]))
                ++first;
            while (last > first && isBlank(value[last - 1]))
                --last;
            if (!visit(value.substr(first, last - first)))
                return false;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return true;
}

int headerCount(const WebRequest *r, const char *name) {
    int count = 0;
    for (int i = NameValueTable::find(&r->requestHeaders, name); i >= 0;
         i = NameValueTable::find(&r->requestHeaders, name, static_cast<size_t>(i) + 1))
        ++count;
    return count;
}

// Decimal digits only, at most 18 of them.
bool parseLength(const std::string &text, uint64_t *length) {
    if (text.empty() || text.size() > 18)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *length = value;
    return true;
}

// How the body ends, from Content-Length and Transfer-Encoding. Framing that
// another reader could take differently (lengths that differ, a length next
// to chunks, chunks that are not the last coding, chunks in HTTP/1.0) and a
// second Host are refused: 400 (501 for a coding this server cannot undo),
// and the error reply ends the connection.
int readFraming(WebRequest *r) {
    if (headerCount(r, "host") > 1)
        return fail(r, 400);
    bool sized = false;
    uint64_t length = 0;
    bool lengthsAgree = eachListItem(r, "content-length", [&](const std::string &item) {
        uint64_t value;
        if (!parseLength(item, &value) || (sized && value != length))
            return false;
        sized = true;
        length = value;
        return true;
    });
    if (!lengthsAgree)
        return fail(r, 400);
    std::vector<std::string> codings;
    eachListItem(r, "transfer-encoding", [&codings](const std::string &item) {
        codings.push_back(item);
        return true;
    });
    if (!codings.empty()) {
        bool http11 = r->majorVersion > 1 || (r->majorVersion == 1 && r->minorVersion >= 1);
        if (sized || !http11 || strcasecmp(codings.back().c_str(), "chunked") != 0)
            return fail(r, 400);
        if (codings.size() > 1)
            return fail(r, 501);
        r->bodyFraming = BODY_CHUNKED;
    } else if (sized) {
        r->bodyFraming = BODY_SIZED;
        r->bodyLength = length;
    }
    // An HTTP/1.0 client knows no interim replies.
    if (r->majorVersion < 1 || (r->majorVersion == 1 && r->minorVersion == 0))
        r->expectContinue = 0;
    return 1;
}

} // namespace

int WebRequest::read(WebRequest *r) {
    int line = readRequestLine(r);
    if (line != 1)
        return line == 2;  // HTTP/0.9 has no header lines
    if (!readHeaders(r))
        return 0;
    r->headEnd = r->connection->readPosition;
    return readFraming(r);
}

int WebRequest::setUri(WebRequest *r, const char *path) {
    if (!path)
        return 0;
    size_t length = strlen(path);
    char *decoded = static_cast<char *>(malloc(length + 1));
    if (!decoded)
        return 0;
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        if (path[i] == '%') {
            int high = hexValue(path[i + 1]);
            int low = high < 0 ? -1 : hexValue(path[i + 2]);
            if (high < 0 || low < 0) {
                ::free(decoded);
                return 0;
            }
            char byte = static_cast<char>(high * 16 + low);
            i += 2;
            if (byte == '\0') {
                // Cut there, the path would name a file or handler other
                // than the one asked for ("data.json%00.txt").
                ::free(decoded);
                return 0;
            }
            decoded[out++] = byte;
        } else {
            decoded[out++] = path[i];
        }
    }
    decoded[out] = '\0';
    ::free(r->uri);
    r->uri = decoded;
    return 1;
}

const char *WebRequest::getHeader(const WebRequest *r, const char *lowerCaseName) {
    return NameValueTable::getValue(&r->requestHeaders, lowerCaseName);
}

int WebRequest::validate(WebRequest *r) {
    if (!r->uri || r->uri[0] != '/')
        return 0;
    if (r->host) {
        char *host = const_cast<char *>(r->host);
        char *colon = nullptr;
        if (host[0] == '[') {
            char *close = strchr(host, ']');
            if (close && close[1] == ':')
                colon = close + 1;
        } else {
            colon = strchr(host, ':');
        }
        if (colon) {
            *colon = '\0';
            const char *p = colon + 1;
            uint32_t port = 0;
            // Digits beyond the range of a port make the Host invalid rather
            // than wrapping into some other port.
            for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
                port = port * 10 + static_cast<uint32_t>(*p - '0');
                if (port > 65535)
                    return 0;
            }
            if (*p != '\0' || port == 0)
                return 0;
            r->port = static_cast<uint16_t>(port);
        }
    }
    return strchr(r->uri, '*') == nullptr;
}

int WebRequest::checkPath(WebRequest *r) {
    char *uri = r->uri;
    if (!uri)
        return 0;
    for (char *p = uri; *p; ++p)
        if (*p == '\\')
            *p = '/';
    if (uri[0] != '/')
        return 0;
    int depth = 1;
    const char *p = uri;
    while (*p == '/') {
        const char *component = p + 1;
        const char *end = strchr(component, '/');
        size_t length = end ? static_cast<size_t>(end - component) : strlen(component);
        if (length == 0) {
            if (end)
                return 0;  // "//"
            break;         // a trailing "/"
        }
        if (length == 1 && component[0] == '.') {
            // skipped
        } else if (length == 2 && component[0] == '.' && component[1] == '.') {
            if (--depth == 0)
                return 0;
        } else if (component[0] == '.') {
            return 0;
        } else {
            ++depth;
        }
        if (!end)
            break;
        p = end;
    }
    return depth != 0;
}

int WebRequest::parseQuery(char *text, NameValueTable *table) {
    if (!text)
        return 1;
    char *read = text;
    while (*read) {
        char *name = read;
        char *write = read;
        char *value = nullptr;
        for (;;) {
            char c = *read;
            if (c == '\0' || c == '&')
                break;
            ++read;
            if (c == '+') {
                *write++ = ' ';
            } else if (c == '%') {
                int high = hexValue(read[0]);
                int low = high < 0 ? -1 : hexValue(read[1]);
                if (high < 0 || low < 0)
                    return 0;
                *write++ = static_cast<char>(high * 16 + low);
                read += 2;
            } else if (c == '=' && !value) {
                *write++ = '\0';
                value = write;
            } else {
                *write++ = c;
            }
        }
        bool more = *read == '&';
        *write = '\0';
        if (more)
            ++read;
        // A decoded zero byte ends the name or value early; that is the text
        // the table gets.
        if (*name) {
            if (!NameValueTable::add(table, name, value ? value : ""))
                return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The body

namespace {

// The body reader's steps.
enum BodyStep : uint32_t {
    kBodyIdle = 0,    // startBody not called yet
    kBodyData,        // bodyLeft bytes of a sized body or of a chunk to come
    kBodyChunkEnd,    // the line end after a chunk's data
    kBodyChunkSize,   // the next chunk's size line
    kBodyTrailer,     // trailer lines up to the empty one
    kBodyDone,
    kBodyFailed,
};

// Longest chunk size line (extensions included) or trailer line, and most
// trailer bytes.
const size_t kMaxBodyLine = 1024;
const uint64_t kMaxTrailer = 4096;
// A chunk size beyond about this cannot be meant (and would overflow sums).
const uint64_t kMaxChunk = UINT64_C(1) << 60;

long failBody(WebRequest *r) {
    r->bodyState = kBodyFailed;
    r->status = 400;
    return -1;
}

// The head's views (host, from, user agent, referer, ranges, cookies) point
// into the connection's buffer. Before body bytes take that room they move
// to a copy of the head that the request owns.
bool detachHead(WebRequest *r) {
    if (r->headCopy || r->headEnd == 0)
        return true;
    WebConnection *c = r->connection;
    char *copy = static_cast<char *>(malloc(r->headEnd));
    if (!copy)
        return false;
    memcpy(copy, c->buffer, r->headEnd);
    const char *from = c->buffer;
    const char *to = c->buffer + r->headEnd;
    auto move = [copy, from, to](const char *view) -> char * {
        return const_cast<char *>(view && view >= from && view < to ? copy + (view - from) : view);
    };
    r->host = move(r->host);
    r->from = move(r->from);
    r->userAgent = move(r->userAgent);
    r->referer = move(r->referer);
    for (PtrList *list : {&r->ranges, &r->cookies})
        for (char *&item : list->items)
            item = move(item);
    r->headCopy = copy;
    return true;
}

// One line of chunk framing, ended by CR LF, in the connection's buffer
// (valid until the next read); its length without the line end. false when
// it does not come in time, is too long or ends with a bare line feed.
bool readBodyLine(WebRequest *r, uint64_t deadline, const char **line, size_t *length) {
    WebConnection *c = r->connection;
    for (;;) {
        char *start = c->buffer + c->readPosition;
        size_t unread = c->bufferFill - c->readPosition;
        if (const char *lf = static_cast<const char *>(memchr(start, '\n', unread))) {
            if (lf == start || lf[-1] != '\r')
                return false;
            *line = start;
            *length = static_cast<size_t>(lf - 1 - start);
            c->readPosition += static_cast<uint32_t>(lf - start) + 1;
            return true;
        }
        if (unread > kMaxBodyLine)
            return false;
        if (c->readPosition > 0) {
            if (!detachHead(r))
                return false;
            memmove(c->buffer, start, unread);
            c->readPosition = 0;
            c->bufferFill = static_cast<uint32_t>(unread);
        }
        uint32_t left = msLeft(deadline);
        if (left == 0 || !fillWithin(c, left))
            return false;
    }
}

// "size [; extensions]": hexadecimal digits, then nothing or blanks and
// extensions.
bool parseChunkSize(const char *line, size_t length, uint64_t *size) {
    size_t i = 0;
    uint64_t value = 0;
    for (; i < length && hexValue(line[i]) >= 0; ++i) {
        if (value > kMaxChunk / 16)
            return false;
        value = value * 16 + static_cast<uint64_t>(hexValue(line[i]));
    }
    if (i == 0)
        return false;
    while (i < length && isBlank(line[i]))
        ++i;
    if (i < length && line[i] != ';')
        return false;
    for (; i < length; ++i)
        if (static_cast<unsigned char>(line[i]) < 0x20 && line[i] != '\t')
            return false;
    *size = value;
    return true;
}

void sendContinue(WebRequest *r) {
    if (!r->expectContinue)
        return;
    r->expectContinue = 0;
    // Interim reply: not part of the request's own reply or its byte count.
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    NetSocket::write(&r->connection->socket, kContinue, sizeof kContinue - 1);
}

} // namespace

int WebRequest::startBody(WebRequest *r, uint64_t maximum) {
    if (r->bodyState != kBodyIdle)
        return r->bodyState != kBodyFailed;
    r->bodyLimit = maximum;
    r->bodyDeadline = deadlineAfter(r->server->timeout);
    switch (r->bodyFraming) {
    case BODY_SIZED:
        if (maximum && r->bodyLength > maximum) {
            failBody(r);
            return 0;
        }
        r->bodyLeft = r->bodyLength;
        r->bodyState = r->bodyLength ? kBodyData : kBodyDone;
        return 1;
    case BODY_CHUNKED:
        r->bodyState = kBodyChunkSize;
        return 1;
    default:
        failBody(r);  // no length, no chunks
        return 0;
    }
}

long WebRequest::readBodyPart(WebRequest *r, void *into, size_t size, uint64_t deadline) {
    if (r->bodyState == kBodyIdle && !startBody(r))
        return -1;
    if (r->bodyState == kBodyFailed)
        return -1;
    if (!deadline)
        deadline = r->bodyDeadline;
    uint64_t trailer = 0;
    for (;;) {
        const char *line;
        size_t length;
        switch (r->bodyState) {
        case kBodyDone:
            return 0;
        case kBodyData: {
            sendContinue(r);
            size_t want = r->bodyLeft < size ? static_cast<size_t>(r->bodyLeft) : size;
            size_t n = readSome(r->connection, static_cast<char *>(into), want, deadline);
            if (n == 0)
                return failBody(r);
            r->bodyLeft -= n;
            r->bodyTaken += n;
            if (r->bodyLeft == 0)
                r->bodyState = r->bodyFraming == BODY_CHUNKED ? kBodyChunkEnd : kBodyDone;
            return static_cast<long>(n);
        }
        case kBodyChunkEnd:
            if (!readBodyLine(r, deadline, &line, &length) || length != 0)
                return failBody(r);
            r->bodyState = kBodyChunkSize;
            break;
        case kBodyChunkSize: {
            sendContinue(r);
            uint64_t chunk;
            if (!readBodyLine(r, deadline, &line, &length) || !parseChunkSize(line, length, &chunk))
                return failBody(r);
            if (r->bodyLimit && chunk > r->bodyLimit - r->bodyTaken)
                return failBody(r);
            r->bodyLeft = chunk;
            r->bodyState = chunk ? kBodyData : kBodyTrailer;
            break;
        }
        case kBodyTrailer:
            // Trailer fields are read past, not kept.
            if (!readBodyLine(r, deadline, &line, &length))
                return failBody(r);
            trailer += length + 2;
            if (trailer > kMaxTrailer)
                return failBody(r);
            if (length == 0)
                r->bodyState = kBodyDone;
            break;
        default:
            return failBody(r);
        }
    }
}

int WebRequest::skipBody(WebRequest *r, uint64_t limit) {
    if (r->bodyFraming == BODY_NONE || r->bodyState == kBodyDone)
        return 1;
    // A client still waiting for "100 Continue" has sent nothing to skip,
    // and may yet send it.
    if (r->bodyState == kBodyFailed || r->expectContinue)
        return 0;
    const uint16_t status = r->status;
    if (r->bodyState == kBodyIdle && startBody(r) && r->bodyFraming == BODY_SIZED) {
        // What a handler took through WebConnection::read is gone already.
        uint64_t taken = r->connection->bodyBytesRead < r->bodyLeft ? r->connection->bodyBytesRead : r->bodyLeft;
        r->bodyLeft -= taken;
        r->bodyTaken += taken;
        if (r->bodyLeft == 0)
            r->bodyState = kBodyDone;
    }
    if (r->bodyFraming == BODY_SIZED && r->bodyLeft > limit)
        return 0;
    char scrap[4096];
    uint64_t dropped = 0;
    long n;
    while (dropped <= limit && (n = readBodyPart(r, scrap, sizeof scrap)) > 0)
        dropped += static_cast<uint64_t>(n);
    r->status = status;
    return r->bodyState == kBodyDone;
}

int WebRequest::readBody(WebRequest *r, size_t maximum) {
    if (r->method == METHOD_GET || r->method == METHOD_HEAD)
        return 1;
    if (r->method != METHOD_POST)
        return fail(r, 400);
    if (!startBody(r, maximum && maximum < INT32_MAX ? maximum : INT32_MAX))
        return 0;
    // A sized body is read into a buffer of its length; chunks grow theirs.
    size_t capacity = r->bodyFraming == BODY_SIZED ? static_cast<size_t>(r->bodyLength) : 4096;
    size_t used = 0;
    char *body = static_cast<char *>(malloc(capacity + 1));
    if (!body)
        return fail(r, 400);
    while (r->bodyState != kBodyDone) {
        if (used == capacity) {
            capacity *= 2;
            char *grown = static_cast<char *>(realloc(body, capacity + 1));
            if (!grown) {
                ::free(body);
                return fail(r, 400);
            }
            body = grown;
        }
        long n = readBodyPart(r, body + used, capacity - used);
        if (n < 0) {
            ::free(body);
            return 0;
        }
        used += static_cast<size_t>(n);
    }
    body[used] = '\0';
    ::free(r->query);
    r->query = body;
    r->contentLength = used;
    r->bodyRead = 1;
    return 1;
}

namespace {

// Decimal digits only; false when there are none or the value leaves 63 bits.
bool readNumber(const char *&p, int64_t *out) {
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    int64_t value = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        if (value > (INT64_MAX - 9) / 10)
            return false;
        value = value * 10 + (*p - '0');
    }
    *out = value;
    return true;
}

} // namespace

int parseRange(const char *text, int64_t size, int64_t *first, int64_t *last) {
    *first = 0;
    *last = size - 1;
    const char *p = text;
    if (*p == '-') {
        ++p;
        int64_t count;
        if (!readNumber(p, &count) || *p != '\0')
            return 0;
        *first = size - count;
        return 1;
    }
    int64_t start;
    if (!readNumber(p, &start) || *p != '-')
        return 0;
    ++p;
    *first = start;
    if (*p == '\0')
        return 1;
    int64_t end;
    if (!readNumber(p, &end) || *p != '\0' || end < start)
        return 0;
    *last = end;
    return 1;
}
