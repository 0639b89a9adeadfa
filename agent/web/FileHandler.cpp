// The default handler: static files below the files path with GET and HEAD,
// conditional and ranged replies, folder listings, and the MIME table.
#include "web/FileHandler.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ConfigLine.hpp"

namespace {

const char *const kBoundary = "##123456789###BOUNDARY";
const size_t kPathSize = 4096;
const size_t kPieceSize = 4096;
// More parts than this is no longer a download but a way to make the server
// seek and write without end; such a Range header is ignored.
const size_t kMaxRanges = 16;

// ---------------------------------------------------------------------------
// MIME table: parallel lists of types and extensions, one process-wide pair.

struct Mime {
    std::vector<std::string> types;  // distinct texts, shared by entries
    std::vector<std::string> extensions;
    std::vector<size_t> typeOf;  // entry -> index into types
};

Mime &mime() {
    static Mime table;
    return table;
}

const char *extensionOf(const char *name) {
    const char *end = name + strlen(name);
    for (const char *p = end; p > name; --p) {
        if (p[-1] == '/')
            return nullptr;
        if (p[-1] == '.')
            return p;
    }
    return nullptr;
}

HttpDate dateOf(time_t seconds, bool *valid) {
    HttpDate d;
    *valid = HttpDate::fromUtc(static_cast<int64_t>(seconds), &d) == 1;
    return d;
}

// Bytes outside this set are percent-encoded in links and Location headers.
bool isUrlSafe(unsigned char c) {
    return isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
}

std::string urlEncode(const char *text, bool keepSlash) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (isUrlSafe(*p) && (keepSlash || *p != '/')) {
            out += static_cast<char>(*p);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", *p);
            out += hex;
        }
    }
    return out;
}

std::string htmlEscape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

struct Range {
    int64_t first;
    int64_t last;
    bool valid;
};

// Limits a parsed range to the file: a last position beyond the end becomes
// the last byte, a suffix longer than the file the whole file, and a first
// position at or beyond the end rejects the range.
Range limitRange(const char *text, int64_t size) {
    Range r{0, 0, false};
    if (!parseRange(text, size, &r.first, &r.last))
        return r;
    if (r.first < 0)
        r.first = 0;
    if (r.last >= size)
        r.last = size - 1;
    r.valid = r.first < size && r.first <= r.last;
    return r;
}

struct Entry {
    std::string name;
    bool folder;
    time_t modified;
    uint64_t size;
};

} // namespace

// ---------------------------------------------------------------------------
// MIME table

void MimeTable::init() {
    mime() = Mime();
}

int MimeTable::add(const char *type, const char *extension) {
    Mime &m = mime();
    try {
        size_t typeIndex = std::find(m.types.begin(), m.types.end(), type) - m.types.begin();
        if (typeIndex == m.types.size())
            m.types.emplace_back(type);
        for (size_t i = 0; i < m.extensions.size(); ++i)
            if (m.extensions[i] == extension) {
                m.typeOf[i] = typeIndex;
                return 1;
            }
        m.extensions.emplace_back(extension);
        m.typeOf.push_back(typeIndex);
    } catch (...) {
        return 0;
    }
    return 1;
}

int MimeTable::load(const char *path) {
    FILE *file = fopen(path, "rb");
    if (!file)
        return 0;
    char line[web::kConfigLineSize];
    while (web::readConfigLine(file, line)) {
        char *rest = line;
        char *type = web::nextToken(rest, &rest);
        if (!type)
            continue;
        while (char *extension = web::nextToken(rest, &rest))
            add(type, extension);
    }
    fclose(file);
    return 1;
}

const char *MimeTable::lookup(const char *extension) {
    if (!extension)
        return nullptr;
    const Mime &m = mime();
    for (size_t i = 0; i < m.extensions.size(); ++i)
        if (m.extensions[i] == extension)
            return m.types[m.typeOf[i]].c_str();
    return nullptr;
}

const char *MimeTable::typeForName(const char *name) {
    const char *type = lookup(extensionOf(name));
    return type ? type : "application/octet-stream";
}

namespace {

// The type of a file already open: by its name, else by its first 80 bytes
// (read without moving the file position).
const char *typeForOpenFile(const char *path, int fd) {
    if (const char *type = MimeTable::lookup(extensionOf(path)))
        return type;
    unsigned char head[80];
    ssize_t n = fd < 0 ? -1 : ::pread(fd, head, sizeof head, 0);
    if (n < 0)
        return "application/octet-stream";
    for (ssize_t i = 0; i < n; ++i) {
        unsigned char c = head[i];
        if (c >= 32 || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 26)
            continue;
        return "application/octet-stream";
    }
    return "text/plain";
}

} // namespace

const char *MimeTable::typeForFile(const char *path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    const char *type = typeForOpenFile(path, fd);
    if (fd >= 0)
        ::close(fd);
    return type;
}

// ---------------------------------------------------------------------------
// Files

int WebRequest::sendFile(WebRequest *r, const char *path, const HttpDate *fileDate) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setStatusFromErrno(r);
        return 1;
    }
    const char *type = typeForOpenFile(path, fd);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        setStatusFromErrno(r);
        ::close(fd);
        return 1;
    }
    const int64_t size = static_cast<int64_t>(st.st_size);

    // The reply's date is never later than now: a file dated in the future
    // would otherwise never be fetched again by a client that caches it.
    HttpDate modified = r->date;
    bool haveDate = fileDate && HttpDate::toSeconds(fileDate) >= 0;
    if (haveDate && HttpDate::toSeconds(fileDate) < HttpDate::toSeconds(&r->date))
        modified = *fileDate;

    bool useRanges = true;
    HttpDate since;
    const char *ims = getHeader(r, "if-modified-since");
    // A file without a date cannot be compared; it is simply sent.
    if (haveDate && ims && HttpDate::parse(ims, &since)) {
        if (HttpDate::toSeconds(&modified) <= HttpDate::toSeconds(&since)) {
            r->status = 304;
            writeHead(r);
            ::close(fd);
            return 1;
        }
        useRanges = false;
    }

    std::vector<Range> ranges;
    if (useRanges && r->ranges.count() <= kMaxRanges)
        for (size_t i = 0; i < r->ranges.count(); ++i)
            ranges.push_back(limitRange(r->ranges[i], size));
    size_t validCount = std::count_if(ranges.begin(), ranges.end(), [](const Range &x) { return x.valid; });
    if (ranges.size() == 1 && !validCount)
        ranges.clear();
    if (ranges.size() > 1 && !validCount)
        ranges.clear();  // nothing satisfiable: the whole file, as for one bad range

    char text[128];
    if (ranges.empty()) {
        r->status = 200;
        setContentLength(r, static_cast<uint64_t>(size));
        setContentType(r, type);
    } else if (ranges.size() == 1) {
        r->status = 206;
        snprintf(text, sizeof text, "bytes %" PRId64 "-%" PRId64 "/%" PRId64, ranges[0].first, ranges[0].last, size);
        addHeader(r, "Content-range", text);
        setContentLength(r, static_cast<uint64_t>(ranges[0].last - ranges[0].first + 1));
    } else {
        r->status = 206;
        snprintf(text, sizeof text, "multipart/byteranges; boundary=%s", kBoundary);
        setContentType(r, text);
        // No length is announced, so the end of the connection ends the body.
        r->keepAliveRequested = 0;
    }
    char dateText[64];
    if (haveDate && HttpDate::formatRfc1123(&modified, dateText, sizeof dateText))
        addHeader(r, "Last-Modified", dateText);

    char piece[kPieceSize];
    if (r->method == METHOD_HEAD) {
        writeHead(r);
    } else if (ranges.empty() && size <= static_cast<int64_t>(kPieceSize)) {
        // A small file goes out with its head in one send.
        std::string head;
        buildResponseHead(r, head);
        ssize_t n = size > 0 ? ::read(fd, piece, static_cast<size_t>(size)) : 0;
        if (n == size) {
            head.append(piece, static_cast<size_t>(n));
            WebConnection::write(r->connection, head.data(), head.size());
        } else {
            WebConnection::write(r->connection, head.data(), head.size());
            r->keepAliveRequested = 0;  // the announced length was not sent
        }
    } else {
        writeHead(r);
        WebConnection *c = r->connection;
        bool ok = true;
        if (ranges.empty()) {
            ok = size == 0 || WebConnection::sendFileRange(c, fd, 0, static_cast<uint64_t>(size - 1), piece, sizeof piece);
        } else if (ranges.size() == 1) {
            ok = WebConnection::sendFileRange(c, fd, static_cast<uint64_t>(ranges[0].first),
                                              static_cast<uint64_t>(ranges[0].last), piece, sizeof piece);
        } else {
            for (const Range &range : ranges) {
                if (!range.valid)
                    continue;
                std::string part = std::string("\r\n--") + kBoundary + "\r\n";
                char partHead[256];
                snprintf(partHead, sizeof partHead,
                         "Content-type: %s\r\nContent-range: bytes %" PRId64 "-%" PRId64 "/%" PRId64 "\r\n\r\n", type,
                         range.first, range.last, size);
                part += partHead;
                ok = WebConnection::write(c, part.data(), part.size()) &&
                     WebConnection::sendFileRange(c, fd, static_cast<uint64_t>(range.first),
                                                  static_cast<uint64_t>(range.last), piece, sizeof piece);
                if (!ok)
                    break;
            }
            if (ok) {
                std::string closing = std::string("\r\n--") + kBoundary + "--\r\n";
                ok = WebConnection::write(c, closing.data(), closing.size());
            }
        }
        if (!ok)
            r->keepAliveRequested = 0;
    }
    ::close(fd);
    return 1;
}

// ---------------------------------------------------------------------------
// Listings

namespace {

std::string sizeColumn(const Entry &e) {
    if (e.folder)
        return "   --  ";
    uint64_t size = e.size;
    char unit = 'b';
    const char units[] = {'K', 'M', 'G'};
    for (int i = 0; i < 3 && size >= 9999; ++i) {
        size /= 1024;
        unit = units[i];
    }
    char text[32];
    snprintf(text, sizeof text, "%5" PRIu64 " %c", size, unit);
    return text;
}

std::string dateColumn(time_t t) {
    struct tm parts;
    char text[96] = "";
    if (gmtime_r(&t, &parts))
        snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", parts.tm_mday, parts.tm_mon + 1,
                 parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

} // namespace

int WebRequest::sendDirectoryListing(WebRequest *r, const char *folder, const HttpDate *folderDate) {
    enum { ByName, ByDate } order = ByName;
    bool descending = false;
    bool plain = false;
    if (r->query) {
        if (strcmp(r->query, "plain") == 0)
            plain = true;
        else if (strcmp(r->query, "name-up") == 0)
            order = ByName;
        else if (strcmp(r->query, "name-down") == 0)
            descending = true;
        else if (strcmp(r->query, "date-up") == 0)
            order = ByDate;
        else if (strcmp(r->query, "date-down") == 0)
            order = ByDate, descending = true;
        else {
            r->status = 400;
            return 1;
        }
    }
    DIR *dir = opendir(folder);
    if (!dir) {
        setStatusFromErrno(r);
        return 1;
    }
    std::vector<Entry> entries;
    bool atRoot = strcmp(r->uri, "/") == 0;
    try {
        while (struct dirent *d = readdir(dir)) {
            const char *name = d->d_name;
            if (name[0] == '.' && (strcmp(name, "..") != 0 || atRoot))
                continue;
            std::string full = std::string(folder) + "/" + name;
            struct stat st;
            if (stat(full.c_str(), &st) != 0)
                continue;
            entries.push_back(Entry{name, S_ISDIR(st.st_mode), st.st_mtime, static_cast<uint64_t>(st.st_size)});
        }
    } catch (...) {
        closedir(dir);
        r->status = 500;
        return 1;
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [order](const Entry &a, const Entry &b) {
        if (a.folder != b.folder)
            return a.folder;
        if (order == ByDate)
            return a.modified < b.modified;  // full width: a wrapped difference is no ordering for sort
        return strcmp(a.name.c_str(), b.name.c_str()) < 0;  // byte order: strcmp compares unsigned
    });
    if (descending)
        std::reverse(entries.begin(), entries.end());

    r->status = 200;
    setContentType(r, plain ? "text/plain" : "text/html");
    char dateText[64];
    if (folderDate && HttpDate::formatRfc1123(folderDate, dateText, sizeof dateText))
        addHeader(r, "Last-Modified", dateText);
    beginBody(r);
    writeHead(r);
    if (r->method == METHOD_HEAD) {
        // No body at all after a HEAD head, not even the last chunk; without
        // chunking the connection still closes as it would for GET.
        if (r->chunked)
            r->bodyStarted = 0;
        return 1;
    }

    // Names come from the disk (uploads among them): escaped for HTML and
    // percent-encoded in links, so a file name cannot become markup.
    std::string out;
    const std::string dashes(80, '-');
    const char *columns = "Name                      Size      Date-Time             Type";
    if (plain) {
        out = std::string("Index of ") + r->uri + "\r\n" + std::string(9 + strlen(r->uri), '-') + "\r\n\r\n" +
              columns + "\r\n" + dashes + "\r\n";
    } else {
        std::string uri = htmlEscape(r->uri);
        out = "<HTML><HEAD><TITLE>Index of " + uri + "</TITLE></HEAD><BODY><H1>Index of " + uri + "</H1><PRE>" +
              columns + "<HR WIDTH=100%>\r\n";
    }
    writeText(r, out.c_str());
    for (const Entry &e : entries) {
        std::string shown = e.name + (e.folder ? "/" : "");
        std::string filling;
        if (shown.size() <= 24)
            filling.assign(24 - shown.size(), ' ');
        else
            shown = shown.substr(0, 10) + "..." + shown.substr(shown.size() - 11);
        std::string size = sizeColumn(e);
        std::string date = dateColumn(e.modified);
        const char *type = e.folder ? "Directory" : MimeTable::typeForName(e.name.c_str());
        if (plain)
            out = shown + filling + " " + size + "    " + date + "   " + type + "\r\n";
        else
            out = "<A HREF=\"" + urlEncode(e.name.c_str(), false) + (e.folder ? "/" : "") + "\">" +
                  htmlEscape(shown) + "</A>" + filling + " " + size + "    " + date + "   " + htmlEscape(type) +
                  "\r\n";
        if (!writeText(r, out.c_str()))
            break;
    }
    if (plain)
        out = "\r\n" + dashes + "\r\nORVEX Web Server version 0.4.5.9 SSL\r\n";
    else
        out = std::string("</PRE><p><HR>") + kServerSignature + "</p></BODY></HTML>\r\n\r\n";
    writeText(r, out.c_str());
    endBody(r);
    return 1;
}

// ---------------------------------------------------------------------------
// The handler

int defaultFileHandler(WebRequest *r) {
    if (!WebRequest::checkPath(r)) {
        r->status = 400;
        return 1;
    }
    if (r->method == METHOD_OPTIONS) {
        WebRequest::addHeader(r, "Allow", "GET, HEAD");
        WebRequest::setContentLength(r, 0);
        r->status = 200;
        WebRequest::writeHead(r);
        return 1;
    }
    if (r->method != METHOD_GET && r->method != METHOD_HEAD) {
        WebRequest::addHeader(r, "Allow", "GET, HEAD");
        r->status = 405;
        return 1;
    }
    std::string path = r->server->filesPath + r->uri;
    // The path has always been composed in a 4096-byte buffer; one that
    // would not fit is refused rather than cut.
    if (path.size() >= kPathSize) {
        r->status = 414;
        return 1;
    }
    bool explicitFolder = false;
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
        explicitFolder = true;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)
            return 0;
        setStatusFromErrno(r);
        return 1;
    }
    bool valid = false;
    HttpDate date = dateOf(st.st_mtime, &valid);
    if (S_ISREG(st.st_mode))
        return WebRequest::sendFile(r, path.c_str(), valid ? &date : nullptr);
    if (!S_ISDIR(st.st_mode))
        return 0;  // devices, pipes and sockets are nothing to serve
    if (!explicitFolder) {
        // The decoded path is encoded again: a "%0D%0A" in the request must
        // not become a line break in the header.
        std::string location = urlEncode(r->uri, true) + "/";
        WebRequest::addHeader(r, "Location", location.c_str());
        WebRequest::setContentLength(r, 0);
        r->status = 302;
        WebRequest::writeHead(r);
        return 1;
    }
    const PtrList &names = r->server->defaultNames;
    for (size_t i = names.count(); i-- > 0;) {
        std::string candidate = path + "/" + names[i];
        if (candidate.size() >= kPathSize)
            continue;
        struct stat cst;
        if (stat(candidate.c_str(), &cst) == 0 && !S_ISDIR(cst.st_mode)) {
            HttpDate fileDate = dateOf(cst.st_mtime, &valid);
            return WebRequest::sendFile(r, candidate.c_str(), valid ? &fileDate : nullptr);
        }
    }
    if (stat(path.c_str(), &st) != 0) {
        setStatusFromErrno(r);
        return 1;
    }
    date = dateOf(st.st_mtime, &valid);
    return WebRequest::sendDirectoryListing(r, path.c_str(), valid ? &date : nullptr);
}
