// Sending one regular file: the conditional check, the plan of byte ranges,
// and the whole-file, single-range and multipart senders. Plain connections
// send file bytes with sendfile(2); TLS connections in 16 KiB pieces, one
// full record each.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FileParts.hpp"

namespace {

const char *const kBoundary = "##123456789###BOUNDARY";
// More parts than this is no longer a download but a way to make the server
// seek and write without end; such a Range header is ignored.
const size_t kMaxRanges = 16;
// A file up to this size goes out in one send together with its head.
const int64_t kInlineSize = 16 * 1024;
// Largest TLS record: reading less per write only makes more records.
const size_t kTlsPiece = 16 * 1024;

struct Range {
    int64_t first;
    int64_t last;
    int64_t length() const { return last - first + 1; }
};

// What the reply will carry: the whole file, one range or several parts.
struct Plan {
    const char *type;
    int64_t size;
    HttpDate modified;
    bool haveDate;
    std::vector<Range> ranges;  // empty: the whole file
    bool multipart;
};

// Limits a parsed range to the file: a last position beyond the end becomes
// the last byte, a suffix longer than the file the whole file, and a first
// position at or beyond the end rejects the range.
bool limitRange(const char *text, int64_t size, Range *range) {
    if (!parseRange(text, size, &range->first, &range->last))
        return false;
    if (range->first < 0)
        range->first = 0;
    if (range->last >= size)
        range->last = size - 1;
    return range->first < size && range->first <= range->last;
}

// The reply's date is never later than now: a file dated in the future
// would otherwise never be fetched again by a client that caches it.
void planDate(const WebRequest *r, const HttpDate *fileDate, Plan *plan) {
    plan->modified = r->date;
    plan->haveDate = fileDate && HttpDate::toSeconds(fileDate) >= 0;
    if (plan->haveDate && HttpDate::toSeconds(fileDate) < HttpDate::toSeconds(&r->date))
        plan->modified = *fileDate;
}

enum Condition { kUnchanged, kChanged, kUnconditional };

// If-Modified-Since against the reply's date. A file without a date cannot
// be compared; it is simply sent.
Condition checkCondition(const WebRequest *r, const Plan &plan) {
    const char *since = WebRequest::getHeader(r, "if-modified-since");
    HttpDate date;
    if (!plan.haveDate || !since || !HttpDate::parse(since, &date))
        return kUnconditional;
    return HttpDate::toSeconds(&plan.modified) <= HttpDate::toSeconds(&date) ? kUnchanged : kChanged;
}

// If-Range names the file of which the client holds a part: its ranges count
// only while that is still this file, told by a Last-Modified date that is
// strong (earlier than the reply's own date). No entity tags are sent, so a
// tag never matches. Without If-Range the ranges count.
bool ifRangeHolds(const WebRequest *r, const Plan &plan) {
    const char *validator = WebRequest::getHeader(r, "if-range");
    if (!validator)
        return true;
    HttpDate date;
    if (!plan.haveDate || !HttpDate::parse(validator, &date))
        return false;
    int64_t modified = HttpDate::toSeconds(&plan.modified);
    return modified == HttpDate::toSeconds(&date) && modified < HttpDate::toSeconds(&r->date);
}

// Adds a range to the plan, merged with every planned range it overlaps or
// touches, in the place of the first of them. Planned ranges never overlap
// or touch one another, so one pass finds all it joins.
void addMerged(std::vector<Range> &ranges, Range range) {
    size_t place = ranges.size();
    for (size_t i = 0; i < ranges.size();) {
        const Range &planned = ranges[i];
        if (range.first > planned.last + 1 || planned.first > range.last + 1) {
            ++i;
            continue;
        }
        range.first = std::min(range.first, planned.first);
        range.last = std::max(range.last, planned.last);
        if (place == ranges.size())
            place = i++;
        else
            ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (place == ranges.size())
        ranges.push_back(range);
    else
        ranges[place] = range;
}

// Ranges that can be served, in the order asked. A rejected range is left
// out; when none is left, or there are too many, the whole file is sent.
// Ranges that overlap or touch are sent as one, so that however a client
// spells its list, no byte goes out twice and the reply exceeds the file by
// its part headers at most.
void planRanges(const WebRequest *r, Plan *plan) {
    size_t asked = r->ranges.count();
    if (asked == 0 || asked > kMaxRanges)
        return;
    for (size_t i = 0; i < asked; ++i) {
        Range range;
        if (limitRange(r->ranges[i], plan->size, &range))
            addMerged(plan->ranges, range);
    }
    plan->multipart = plan->ranges.size() > 1;
}

void addPlanHeaders(WebRequest *r, const Plan &plan) {
    char text[128];
    if (plan.ranges.empty()) {
        r->status = 200;
        WebRequest::setContentLength(r, static_cast<uint64_t>(plan.size));
        WebRequest::setContentType(r, plan.type);
    } else if (!plan.multipart) {
        r->status = 206;
        const Range &range = plan.ranges[0];
        snprintf(text, sizeof text, "bytes %" PRId64 "-%" PRId64 "/%" PRId64, range.first, range.last, plan.size);
        WebRequest::addHeader(r, "Content-range", text);
        WebRequest::setContentLength(r, static_cast<uint64_t>(range.length()));
        WebRequest::setContentType(r, plan.type);
    } else {
        r->status = 206;
        snprintf(text, sizeof text, "multipart/byteranges; boundary=%s", kBoundary);
        WebRequest::setContentType(r, text);
        // No length is announced, so the end of the connection ends the body.
        r->keepAliveRequested = 0;
    }
    char dateText[64];
    if (plan.haveDate && HttpDate::formatRfc1123(&plan.modified, dateText, sizeof dateText))
        WebRequest::addHeader(r, "Last-Modified", dateText);
}

// Bytes first..last of the file to the connection.
int sendRange(WebRequest *r, int fd, const Range &range) {
    char piece[kTlsPiece];
    return WebConnection::sendFileRange(r->connection, fd, static_cast<uint64_t>(range.first),
                                        static_cast<uint64_t>(range.last), piece, sizeof piece);
}

// A small file goes out with its head in one send.
int sendInline(WebRequest *r, int fd, const Plan &plan) {
    std::string head;
    buildResponseHead(r, head);
    size_t size = static_cast<size_t>(plan.size);
    size_t headSize = head.size();
    head.resize(headSize + size);
    ssize_t n = size ? ::pread(fd, &head[headSize], size, 0) : 0;
    if (n != static_cast<ssize_t>(size)) {
        head.resize(headSize);
        WebConnection::write(r->connection, head.data(), head.size());
        return 0;  // the announced length was not sent
    }
    return WebConnection::write(r->connection, head.data(), head.size());
}

int sendWhole(WebRequest *r, int fd, const Plan &plan) {
    if (plan.size <= kInlineSize)
        return sendInline(r, fd, plan);
    WebRequest::writeHead(r);
    return sendRange(r, fd, Range{0, plan.size - 1});
}

int sendSingle(WebRequest *r, int fd, const Plan &plan) {
    WebRequest::writeHead(r);
    return sendRange(r, fd, plan.ranges[0]);
}

int sendMultipart(WebRequest *r, int fd, const Plan &plan) {
    WebRequest::writeHead(r);
    for (const Range &range : plan.ranges) {
        char partHead[512];
        snprintf(partHead, sizeof partHead,
                 "\r\n--%s\r\nContent-type: %s\r\nContent-range: bytes %" PRId64 "-%" PRId64 "/%" PRId64
                 "\r\nContent-length: %" PRId64 "\r\n\r\n",
                 kBoundary, plan.type, range.first, range.last, plan.size, range.length());
        if (!WebConnection::write(r->connection, partHead, strlen(partHead)) || !sendRange(r, fd, range))
            return 0;
    }
    std::string closing = std::string("\r\n--") + kBoundary + "--\r\n";
    return WebConnection::write(r->connection, closing.data(), closing.size());
}

} // namespace

namespace web {

int sendOpenFile(WebRequest *r, int fd, const char *path, const HttpDate *fileDate, const struct stat *status) {
    struct stat st;
    if (!status && fstat(fd, &st) != 0) {
        setStatusFromErrno(r);
        return 1;
    }
    if (!status)
        status = &st;
    Plan plan{typeForOpenFile(path, fd), static_cast<int64_t>(status->st_size), HttpDate(), false, {}, false};
    planDate(r, fileDate, &plan);
    Condition condition = checkCondition(r, plan);
    if (condition == kUnchanged) {
        r->status = 304;
        WebRequest::writeHead(r);
        return 1;
    }
    // A file changed since the client's copy is sent whole, whatever the ranges.
    if (condition == kUnconditional && ifRangeHolds(r, plan))
        planRanges(r, &plan);
    addPlanHeaders(r, plan);
    if (r->method == METHOD_HEAD) {
        WebRequest::writeHead(r);
        return 1;
    }
    int sent = plan.multipart ? sendMultipart(r, fd, plan)
               : plan.ranges.empty() ? sendWhole(r, fd, plan)
                                     : sendSingle(r, fd, plan);
    if (!sent)
        r->keepAliveRequested = 0;
    return 1;
}

} // namespace web

int WebRequest::sendFile(WebRequest *r, const char *path, const HttpDate *fileDate) {
    web::FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        setStatusFromErrno(r);
        return 1;
    }
    return web::sendOpenFile(r, fd.get(), path, fileDate);
}
