// Reading a request: the connection's input buffer with its deadlines, the
// request line and header lines parsed in place, URI decoding and the path,
// Host, query, body and range checks the handlers rely on.
#include "web/WebServer.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ConfigLine.hpp"
#include "platform/time.h"

using web::isBlank;

// ---------------------------------------------------------------------------
// Input side of the connection

namespace {

uint64_t deadlineAfter(uint32_t seconds) { return plat_tick_ms() + plat_scaled_ms(seconds * 1000u); }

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
        if (pos > start && base[pos - 1] == '\r')
            base[pos - 1] = '\0';
        else
            base[pos] = '\0';
        *line = base + start;
        return 1;
    }
}

int WebConnection::read(WebConnection *c, void *destination, size_t count, uint32_t seconds) {
    char *out = static_cast<char *>(destination);
    size_t buffered = c->bufferFill - c->readPosition;
    size_t take = buffered < count ? buffered : count;
    memcpy(out, c->buffer + c->readPosition, take);
    c->readPosition += static_cast<uint32_t>(take);
    c->bodyBytesRead += take;
    size_t done = take;
    if (done == count)
        return 1;
    const uint64_t deadline = deadlineAfter(seconds);
    if (!NetSocket::wait(&c->socket, 1, 0, msLeft(deadline)))
        return 0;
    for (;;) {
        int availableNow = NetSocket::available(&c->socket);
        if (availableNow <= 0)
            return 0;
        size_t want = count - done;
        if (static_cast<size_t>(availableNow) < want)
            want = static_cast<size_t>(availableNow);
        int n = NetSocket::read(&c->socket, out + done, want);
        if (n <= 0)
            return 0;
        done += static_cast<size_t>(n);
        c->bytesRead += static_cast<uint32_t>(n);
        c->bodyBytesRead += static_cast<uint32_t>(n);
        if (done == count)
            return 1;
        uint32_t left = msLeft(deadline);
        if (left == 0 || !NetSocket::wait(&c->socket, 1, 0, left))
            return 0;
    }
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
    r->port = 80;
    r->majorVersion = 0;
    r->minorVersion = 9;
    r->method = METHOD_OTHER;
    r->keepAliveRequested = r->keepAliveAllowed = r->headWritten = 0;
    r->chunked = r->bodyStarted = 0;
    r->contentLength = 0;
    r->bodyRead = 0;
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
    r->requestLine = r->user = r->query = r->uri = nullptr;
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

// Splits a header value into list items separated by blanks (commas at the
// ends of items are dropped), terminating the items in place.
int splitList(char *value, PtrList *list) {
    char *p = value;
    for (;;) {
        while (isBlank(*p) || *p == ',')
            ++p;
        if (!*p)
            return 1;
        char *item = p;
        while (*p && !isBlank(*p))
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
    do {
        if (!WebConnection::readLine(r->connection, &line, 1, r->server->timeout))
            return fail(r, 408);
    } while (*line == '\0');
    while (isBlank(*line))
        ++line;
    r->requestLine = strdup(line);
    if (!r->requestLine)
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
         return strncmp(value, "bytes=", 6) != 0 || splitList(value + 6, &r->ranges);
     }},
    {"cookies", [](WebRequest *r, char *value) { return splitList(value, &r->cookies); }},
};

// One header line: "name:" as the first token, the value after its blanks.
int parseHeaderLine(WebRequest *r, char *line) {
    char *after = line;
    char *name = web::nextToken(line, &after);
    size_t nameLength = name ? strlen(name) : 0;
    if (nameLength < 2 || name[nameLength - 1] != ':')
        return fail(r, 400);
    name[nameLength - 1] = '\0';
    while (isBlank(*after))
        ++after;
    for (char *p = name; *p; ++p)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    if (!NameValueTable::add(&r->requestHeaders, name, after))
        return fail(r, 400);
    for (const HeaderAction &action : kHeaderActions)
        if (strcmp(name, action.name) == 0)
            return action.apply(r, after) ? 1 : fail(r, 400);
    return 1;
}

int readHeaders(WebRequest *r) {
    for (;;) {
        char *line = nullptr;
        if (!WebConnection::readLine(r->connection, &line, 0, r->server->timeout))
            return fail(r, 408);
        if (*line == '\0')
            return 1;
        if (!parseHeaderLine(r, line))
            return 0;
    }
}

} // namespace

int WebRequest::read(WebRequest *r) {
    int line = readRequestLine(r);
    if (line != 1)
        return line == 2;  // HTTP/0.9 has no header lines
    return readHeaders(r);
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
            if (byte == '\0')
                break;  // the path ends at a decoded zero byte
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

int WebRequest::readBody(WebRequest *r, size_t maximum) {
    if (r->method == METHOD_GET || r->method == METHOD_HEAD)
        return 1;
    if (r->method != METHOD_POST)
        return fail(r, 400);
    const char *text = getHeader(r, "content-length");
    if (!text)
        return fail(r, 400);
    const char *p = text;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!isdigit(static_cast<unsigned char>(*p)))
        return fail(r, 400);
    uint64_t length = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        length = length * 10 + static_cast<uint64_t>(*p - '0');
        if (length > INT32_MAX)
            return fail(r, 400);
    }
    if (*p != '\0' || (negative && length != 0))
        return fail(r, 400);
    if (maximum && length > maximum)
        return fail(r, 400);
    char *body = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (!body)
        return fail(r, 400);
    if (!WebConnection::read(r->connection, body, static_cast<size_t>(length), r->server->timeout)) {
        ::free(body);
        return fail(r, 400);
    }
    body[length] = '\0';
    ::free(r->query);
    r->query = body;
    r->contentLength = static_cast<size_t>(length);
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
