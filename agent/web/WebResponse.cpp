// Writing a reply: status line and headers in their fixed order, sized,
// chunked and close-delimited bodies, the error page, and HTTP dates.
#include "web/WebServer.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include "platform/time.h"

namespace {

// Turns a request's status, headers and body into bytes on its connection, and converts dates
// between epoch seconds, HttpDate fields and text. Replies made here get their head from
// buildResponseHead, which also settles whether the connection stays open and how the body is
// framed. A complete body goes through sendBody; a streamed one needs beginBody, writeHead, any
// number of write calls and then endBody, in that order. The steps share chunked, bodyStarted and
// keepAliveRequested on the request, so changing one of these flags between steps changes the
// framing. Date text is produced by way of toSeconds, which lets odd field values settle before
// they are printed.
struct Reason {
    int status;
    const char *phrase;
};

// Searched from the front by httpReasonPhrase, so the order is only for reading. A status without
// a row still goes out, with the phrase "No Reason".
const Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"},
};

// Indexed by HttpDate::weekDay, where 0 is Sunday.
const char *const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by the zero-based HttpDate::month; parse also compares the first three letters of a
// month against these.
const char *const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

const char *httpReasonPhrase(int status) {
    for (const Reason &r : kReasons)
        if (r.status == status)
            return r.phrase;
    return "No Reason";
}

// Must run straight after the failed call, before anything else can overwrite errno. Errors other
// than these two, such as ENOTDIR, become 500.
void setStatusFromErrno(WebRequest *request) {
    request->status = errno == ENOENT ? 404 : errno == EACCES ? 403 : 500;
}

// ---------------------------------------------------------------------------
// Output side of the connection

int WebConnection::write(WebConnection *c, const void *bytes, size_t length) {
    c->bytesWritten += length;
    if (length == 0)
        return 1;
    int sent = NetSocket::write(&c->socket, bytes, length);
    // A short send counts as failure: the result is 1 only when the whole length went out.
    return sent >= 0 && static_cast<size_t>(sent) == length;
}

namespace {

// The kernel copies file pages straight to a plain socket; a full socket is
// waited for as long as any send may wait. 0 when sendfile cannot be used
// for this file (the caller copies instead), -1 on failure.
int sendFileDirect(WebConnection *c, int file, uint64_t first, uint64_t due) {
    // sendfile advances this variable itself and leaves the descriptor's own position alone, so
    // the loop never recomputes it.
    off_t offset = static_cast<off_t>(first);
    uint64_t sent = 0;
    uint32_t limit = static_cast<uint32_t>(
        plat_scaled_ms(c->socket.sendLimit ? c->socket.sendLimit : c->socket.waitLimit));
    while (sent < due) {
        // At most 1 GiB is asked for per call; a range of 2.5 GiB takes at least three passes.
        size_t want = due - sent > (1u << 30) ? (1u << 30) : static_cast<size_t>(due - sent);
        ssize_t n = sendfile(c->socket.fd, file, &offset, want);
        if (n > 0) {
            sent += static_cast<uint64_t>(n);
            c->bytesWritten += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && NetSocket::wait(&c->socket, 0, 1, limit))
            continue;
        // Falling back is possible only while nothing has been sent: the caller copies the range
        // from its first byte, so bytes already on the wire would go out twice.
        if (n < 0 && sent == 0 && (errno == EINVAL || errno == ENOSYS))
            return 0;
        return -1;  // the file ended early, the peer went away or stalled
    }
    return 1;
}

} // namespace

int WebConnection::sendFileRange(WebConnection *c, int file, uint64_t first, uint64_t last, char *buffer,
                                 size_t size) {
    // Both ends are inclusive: first 100 and last 199 give 100 bytes. The subtraction is unsigned,
    // so last must not lie further below first than first - 1, which gives an empty range.
    uint64_t due = last - first + 1;
    // TLS data has to be encrypted in this process, so only a plain socket can take pages straight
    // from the kernel.
    if (!c->socket.tls) {
        int direct = sendFileDirect(c, file, first, due);
        // 1 becomes success and -1 becomes failure; only 0 goes on to the copying loop below.
        if (direct != 0)
            return direct > 0;
    }
    uint64_t sent = 0;
    while (sent < due) {
        size_t want = size;
        if (due - sent < want)
            want = static_cast<size_t>(due - sent);
        // pread takes an explicit offset, so the file's position is neither used nor moved. End of
        // file or an error leaves the loop with sent below due, which the final comparison reports
        // as 0.
        ssize_t n = ::pread(file, buffer, want, static_cast<off_t>(first + sent));
        if (n <= 0)
            break;
        if (!write(c, buffer, static_cast<size_t>(n)))
            return 0;
        sent += static_cast<uint64_t>(n);
    }
    return sent == due;
}

// ---------------------------------------------------------------------------
// Reply

void WebRequest::setStatus(WebRequest *r, uint16_t status) { r->status = status; }

int WebRequest::addHeader(WebRequest *r, const char *name, const char *value) {
    return NameValueTable::add(&r->responseHeaders, name, value);
}

void WebRequest::setContentType(WebRequest *r, const char *type) { addHeader(r, "Content-type", type); }

void WebRequest::setContentLength(WebRequest *r, uint64_t length) {
    char text[32];
    snprintf(text, sizeof text, "%" PRIu64, length);
    addHeader(r, "Content-length", text);
}

namespace {

// Guards chunked framing, which an HTTP/1.0 client does not understand.
bool speaksHttp11(const WebRequest *r) { return r->majorVersion >= 1 && r->minorVersion >= 1; }

// One chunk: size line, data and line end.
void appendChunk(std::string &out, const void *bytes, size_t length) {
    char size[24];
    // The size is in hexadecimal: 26 bytes give "1a", CRLF, the data, CRLF. Length must not be 0,
    // as a chunk of size zero is the marker that ends the body.
    int n = snprintf(size, sizeof size, "%zx\r\n", length);
    out.reserve(out.size() + static_cast<size_t>(n) + length + 2);
    out.append(size, static_cast<size_t>(n));
    out.append(static_cast<const char *>(bytes), length);
    out.append("\r\n");
}

// Whether the reply may leave the connection open, its body framing aside.
bool mayKeepOpen(const WebRequest *r) { return r->status < 400 && r->keepAliveRequested && r->keepAliveAllowed; }

} // namespace

// Call before writeHead, because buildResponseHead reads both flags to choose the framing. For an
// HTTP/1.0 request chunked stays 0, and the body then runs until the connection closes.
int WebRequest::beginBody(WebRequest *r) {
    r->chunked = speaksHttp11(r);
    r->bodyStarted = 1;
    return 1;
}

// Changes the request as well as head: it may replace a zero status, clear chunked and
// keepAliveRequested, and it adds headers to the request's table. Code that writes a streamed body
// must look at the flags after this has run.
void buildResponseHead(WebRequest *r, std::string &head) {
    if (r->status == 0)
        r->status = 500;
    r->headWritten = 1;
    char line[64];
    snprintf(line, sizeof line, "HTTP/1.1 %d ", r->status);
    head = line;
    head += httpReasonPhrase(r->status);
    head += "\r\n";
    // A body of unannounced length that cannot go in chunks ends with the
    // connection: the head says so.
    bool keepOpen = mayKeepOpen(r) && (!r->bodyStarted || r->chunked);
    // For example, an HTTP/1.0 stream has bodyStarted 1 and chunked 0 and gets "close", while the
    // same request answered with a Content-length may stay open. A status of 400 or more closes in
    // either case.
    WebRequest::addHeader(r, "Connection", keepOpen ? "Keep-Alive" : "close");
    if (!keepOpen) {
        r->keepAliveRequested = 0;
        // From here on write sends plain bytes, matching a head that announces no chunks.
        r->chunked = 0;
    } else {
        char value[64];
        snprintf(value, sizeof value, "timeout=%u, max=%u", r->server->keepAliveTimeout, r->server->keepAliveMax);
        WebRequest::addHeader(r, "Keep-Alive", value);
        if (r->chunked && r->bodyStarted && !WebRequest::addHeader(r, "Transfer-Encoding", "chunked")) {
            r->chunked = 0;
            r->keepAliveRequested = 0;
        }
    }
    char date[64];
    // Interim 1xx replies carry no Date, and a date that cannot be formatted is left out rather
    // than sent empty.
    if (r->status >= 200 && HttpDate::formatRfc1123(&r->date, date, sizeof date))
        WebRequest::addHeader(r, "Date", date);
    if (r->server->advertiseServer)
        WebRequest::addHeader(r, "Server", kServerHeader);
    // Has to follow every addHeader above: the table is copied into the text here, and a header
    // added later would not be sent.
    for (const NameValueTable::Entry &e : r->responseHeaders.entries) {
        head += e.name;
        head += ": ";
        head += e.value;
        head += "\r\n";
    }
    head += "\r\n";
}

void WebRequest::writeHead(WebRequest *r) {
    std::string head;
    buildResponseHead(r, head);
    WebConnection::write(r->connection, head.data(), head.size());
}

// Sends head and body in a single write. Even with the length known, the body goes as a chunk when
// the client speaks HTTP/1.1 and the connection may stay open; otherwise it gets a Content-length.
// A HEAD request gets the length but no body.
int WebRequest::sendBody(WebRequest *r, const void *bytes, size_t length) {
    // Settled before mayKeepOpen is asked: a status of 0 would pass its test for less than 400,
    // and buildResponseHead would then turn it into a closing 500 with chunks already chosen.
    if (r->status == 0)
        r->status = 500;
    bool chunk = r->method != METHOD_HEAD && speaksHttp11(r) && mayKeepOpen(r);
    if (chunk) {
        r->chunked = r->bodyStarted = 1;
    } else {
        // With bodyStarted at 0, buildResponseHead does not treat the length as unannounced and
        // can keep the connection open.
        r->chunked = r->bodyStarted = 0;
        setContentLength(r, length);
    }
    std::string reply;
    buildResponseHead(r, reply);
    if (chunk) {
        // An empty body must skip this, since a zero-size chunk is itself the end marker and the
        // one below would be left over in front of the next reply.
        if (length)
            appendChunk(reply, bytes, length);
        reply += "0\r\n\r\n";
    } else if (r->method != METHOD_HEAD) {
        reply.append(static_cast<const char *>(bytes), length);
    }
    // The body is complete, so a later endBody returns at once instead of sending a second end
    // marker.
    r->bodyStarted = 0;
    return WebConnection::write(r->connection, reply.data(), reply.size());
}

int WebRequest::write(WebRequest *r, const void *bytes, size_t length) {
    if (r->chunked && r->bodyStarted) {
        // Sending an empty chunk would end the body early.
        if (length == 0)
            return 1;
        // Size line, data and CRLF in one send: a chunk is one segment.
        std::string chunk;
        appendChunk(chunk, bytes, length);
        return WebConnection::write(r->connection, chunk.data(), chunk.size());
    }
    return WebConnection::write(r->connection, bytes, length);
}

int WebRequest::writeText(WebRequest *r, const char *text) { return write(r, text, strlen(text)); }

int WebRequest::endBody(WebRequest *r) {
    if (!r->bodyStarted)
        return 1;
    if (r->chunked) {
        // Cleared before the send, so calling endBody again does not repeat the end marker.
        r->bodyStarted = 0;
        return WebConnection::write(r->connection, "0\r\n\r\n", 5);
    }
    // Without chunks, only closing the connection tells the client where the body stops.
    r->keepAliveRequested = 0;
    return 1;
}

void WebRequest::sendErrorPage(WebRequest *r) {
    // The page carries no length, so only the connection's end can end it:
    // whatever the status, this reply closes the connection.
    r->keepAliveRequested = 0;
    r->chunked = 0;
    r->bodyStarted = 0;
    setContentType(r, "text/html");
    std::string head;
    buildResponseHead(r, head);
    // Read after buildResponseHead, which turns a status of 0 into 500, so that the page and the
    // status line agree.
    std::string text = httpReasonPhrase(r->status);
    if (!r->errorNote.empty())
        text = text + ": " + r->errorNote;
    char page[640];
    // Output beyond 639 characters is cut, so a long errorNote costs the page its signature and
    // closing tags.
    snprintf(page, sizeof page,
             "<HTML><HEAD><TITLE>Error %d</TITLE></HEAD><BODY><H1>Error %d</H1><P>%s</P><p><HR>%s</p></BODY></HTML>",
             r->status, r->status, text.c_str(), kServerSignature);
    head += page;
    WebConnection::write(r->connection, head.data(), head.size());
}

// ---------------------------------------------------------------------------
// Dates

int64_t HttpDate::toSeconds(const HttpDate *d) {
    // Years count from 1900, so 70 is 1970. The result -1 stands for a date that cannot be
    // expressed. The fields are read as UTC.
    if (d->year < 70)
        return -1;
    // Days from the civil date, proleptic Gregorian calendar.
    int64_t y = static_cast<int64_t>(d->year) + 1900;
    int64_t m = d->month + 1;
    // Carries months outside 0 to 11 into the year: a month field of 12 gives m 13, which becomes
    // January of the next year, and -1 gives m 0, which the branch below makes December of the
    // year before.
    y += (m - 1) / 12;
    m = (m - 1) % 12 + 1;
    if (m <= 0) {
        m += 12;
        --y;
    }
    // The year is counted from March, which puts the leap day last; January and February therefore
    // belong to the previous year.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Days since 1 March. March has index 0 and 1 March gives 0; January has index 10 and 1
    // January gives (1530 + 2) / 5 = 306.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d->day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 is the distance from 1 March of year 0 to 1970-01-01.
    // For 2000-03-01, era is 5 and doe 0, giving 730485 - 719468 = 11017.
    int64_t days = era * 146097 + doe - 719468;
    int64_t seconds = days * 86400 + d->hours * 3600LL + d->minutes * 60LL + d->seconds;
    return seconds < 0 ? -1 : seconds;
}

// Only the sign of the result matters. The fields are compared as they stand, without carrying, so
// both dates need normal field ranges and the same time zone.
int HttpDate::compare(const HttpDate *a, const HttpDate *b) {
    if (a->year != b->year)
        return a->year - b->year;
    if (a->month != b->month)
        return a->month - b->month;
    if (a->day != b->day)
        return a->day - b->day;
    if (a->hours != b->hours)
        return a->hours - b->hours;
    if (a->minutes != b->minutes)
        return a->minutes - b->minutes;
    return a->seconds - b->seconds;
}

namespace {

// HttpDate uses the same bases as struct tm, with years from 1900 and months from 0, so nothing is
// adjusted.
void fromTm(const struct tm &t, HttpDate *d) {
    d->seconds = t.tm_sec;
    d->minutes = t.tm_min;
    d->hours = t.tm_hour;
    d->day = t.tm_mday;
    d->month = t.tm_mon;
    d->year = t.tm_year;
    d->weekDay = t.tm_wday;
    d->yearDay = t.tm_yday;
    d->dst = t.tm_isdst;
}

} // namespace

namespace {

// Days since 1970-01-01 of a civil date, proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t day) {
    // The same March-based count as in toSeconds, but without its month carry: m must be 1 to 12.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

} // namespace

// By arithmetic rather than gmtime_r: the C library serialises every
// conversion on its time-zone lock, and each request converts several dates.
int HttpDate::fromUtc(int64_t seconds, HttpDate *d) {
    // Refusing negative values lets the divisions below round down without special cases, and the
    // upper bound keeps years to four digits. On failure d is left untouched.
    if (seconds < 0 || seconds > INT64_C(253402300799))  // through the year 9999
        return 0;
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    int64_t z = days + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096, this
    // gives (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would reach 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index from March, the reverse of the 153-day formula: doy 306 gives mp 10, then day 1
    // and month 1, which is 1 January.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February move back into the calendar year they belong to.
    int64_t year = yoe + era * 400 + (month <= 2);
    d->seconds = static_cast<int>(rest % 60);
    d->minutes = static_cast<int>(rest / 60 % 60);
    d->hours = static_cast<int>(rest / 3600);
    d->day = static_cast<int>(day);
    d->month = static_cast<int>(month - 1);
    d->year = static_cast<int>(year - 1900);
    // 1970-01-01 was a Thursday, index 4.
    d->weekDay = static_cast<int>((days + 4) % 7);
    d->yearDay = static_cast<int>(days - daysFromCivil(year, 1, 1));
    d->dst = 0;
    return 1;
}

int HttpDate::fromLocal(int64_t seconds, HttpDate *d) {
    if (seconds < 0)
        return 0;
    time_t t = static_cast<time_t>(seconds);
    struct tm parts;
    if (!localtime_r(&t, &parts))
        return 0;
    fromTm(parts, d);
    return 1;
}

int HttpDate::now(HttpDate *d) { return fromUtc(static_cast<int64_t>(time(nullptr)), d); }

int HttpDate::formatRfc1123(const HttpDate *date, char *buffer, size_t size) {
    if (size)
        buffer[0] = '\0';
    HttpDate d;
    // Going through seconds carries out-of-range fields and recomputes the weekday, so the
    // caller's weekDay is never used as an index.
    int64_t seconds = toSeconds(date);
    if (seconds < 0 || !fromUtc(seconds, &d))
        return 0;
    snprintf(buffer, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[d.weekDay], d.day,
             kMonthNames[d.month], d.year + 1900, d.hours, d.minutes, d.seconds);
    return 1;
}

int HttpDate::formatLog(const HttpDate *date, char *buffer, size_t size) {
    if (size)
        buffer[0] = '\0';
    int64_t seconds = toSeconds(date);
    HttpDate local;
    if (seconds < 0 || !fromLocal(seconds, &local))
        return 0;
    // toSeconds reads the local fields as though they were UTC, so the difference is the zone's
    // offset. Two hours ahead gives 7200 and "+0200"; -12600 gives "-0330".
    int64_t offset = toSeconds(&local) - seconds;
    int64_t absolute = offset < 0 ? -offset : offset;
    snprintf(buffer, size, "%02d/%s/%04d:%02d:%02d:%02d %c%02d%02d", local.day, kMonthNames[local.month],
             local.year + 1900, local.hours, local.minutes, local.seconds, offset < 0 ? '-' : '+',
             static_cast<int>(absolute / 3600), static_cast<int>(absolute / 60 % 60));
    return 1;
}

int HttpDate::parse(const char *text, HttpDate *date) {
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    // The first word, normally the weekday, is skipped unread; text that ends with it is no date.
    if (*p != ' ' && *p != '\t')
        return 0;
    while (*p == ' ' || *p == '\t')
        ++p;
    int day = 0, hours = 0, minutes = 0, seconds = 0, year = 0, monthAt = 0;
    const char *month = nullptr;
    // Matches what follows the weekday in "Sun Nov 6 08:49:37 1994". Suppressed fields and %n do
    // not count, so 5 means that all the numbers were read, whatever comes after the fifth.
    if (sscanf(p, "%*s %d %d:%d:%d %d%*s", &day, &hours, &minutes, &seconds, &year) == 5) {
        month = p;
    } else if (sscanf(p, "%d %n%*s %d %d:%d:%d GMT%*s", &day, &monthAt, &year, &hours, &minutes, &seconds) == 5) {
        // The offset comes from %n: in "06 Nov 1994 08:49:37 GMT" it is 3, the start of the month
        // name.
        month = p + monthAt;
    } else if (sscanf(p, "%d-%n%*[A-Za-z]-%d %d:%d:%d GMT%*s", &day, &monthAt, &year, &hours, &minutes,
                      &seconds) == 5) {
        // Here the text looks like "06-Nov-94 08:49:37 GMT", and the offset is again 3.
        month = p + monthAt;
    } else {
        return 0;
    }
    int monthIndex = -1;
    for (int i = 0; i < 12; ++i)
        if (strncasecmp(month, kMonthNames[i], 3) == 0) {
            monthIndex = i;
            break;
        }
    if (monthIndex < 0)
        return 0;
    if (year > 1900)
        year -= 1900;
    // Two-digit years below 70 belong to this century: 94 stays 1994, while 5 becomes 105, or
    // 2005.
    if (year < 70)
        year += 100;
    HttpDate d;
    d.day = day;
    d.month = monthIndex;
    d.year = year;
    d.hours = hours;
    d.minutes = minutes;
    d.seconds = seconds;
    int64_t total = toSeconds(&d);
    // The round trip fills weekDay and yearDay and settles impossible days: 31 February 2023 comes
    // out as 3 March. The caller's date is written only on success.
    if (total < 0 || !fromUtc(total, date))
        return 0;
    return 1;
}
