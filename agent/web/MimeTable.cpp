// The process-wide table of file-name extensions and media types: filled at
// start-up from the mimetypes file, only read afterwards.
#include "web/FileHandler.hpp"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ConfigLine.hpp"
#include "FileParts.hpp"

namespace {

// Parallel lists of types and extensions; a type text may serve several
// extensions.
struct Mime {
    std::vector<std::string> types;  // distinct texts, shared by entries
    std::vector<std::string> extensions;
    // Same length and order as extensions: entry i pairs extensions[i] with types[typeOf[i]].
    std::vector<size_t> typeOf;  // entry -> index into types
};

// Built on the first call, so the table exists whichever static initializer asks for it first.
Mime &mime() {
    static Mime table;
    return table;
}

} // namespace

namespace web {

// Scans back from the end, so "a.tar.gz" gives "gz" and "conf.d/file" nullptr. A name ending in
// "." gives an empty string, not nullptr.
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

// The table decides first, so a negative fd matters only for an unknown extension. An empty file
// reads 0 bytes and counts as text.
const char *typeForOpenFile(const char *path, int fd) {
    if (const char *type = MimeTable::lookup(extensionOf(path)))
        return type;
    unsigned char head[80];
    ssize_t n = fd < 0 ? -1 : ::pread(fd, head, sizeof head, 0);
    if (n < 0)
        return "application/octet-stream";
    for (ssize_t i = 0; i < n; ++i) {
        unsigned char c = head[i];
        // As c is unsigned, bytes from 128 up pass too, and UTF-8 text stays text.
        if (c >= 32 || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 26)
            continue;
        return "application/octet-stream";
    }
    return "text/plain";
}

} // namespace web


// Frees the stored texts: pointers from an earlier lookup are dead afterwards.
void MimeTable::init() {
    mime() = Mime();
}

int MimeTable::add(const char *type, const char *extension) {
    Mime &m = mime();
    try {
        // When the type is new, this index equals the list's size, which is where emplace_back
        // then puts it.
        size_t typeIndex = std::find(m.types.begin(), m.types.end(), type) - m.types.begin();
        if (typeIndex == m.types.size())
            m.types.emplace_back(type);
        for (size_t i = 0; i < m.extensions.size(); ++i)
            if (m.extensions[i] == extension) {
                // A repeated extension takes the newer type, so the last line naming it wins.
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

// Adds to the present entries without clearing them. A line "text/html html htm" makes two entries
// sharing one type text.
int MimeTable::load(const char *path) {
    std::string text;
    if (!web::readConfigText(path, text))
        return 0;
    char line[web::kConfigLineSize];
    size_t at = 0;
    while (web::readConfigLine(text, at, line)) {
        char *rest = line;
        char *type = web::nextToken(rest, &rest);
        if (!type)
            continue;
        while (char *extension = web::nextToken(rest, &rest))
            add(type, extension);
    }
    return 1;
}

// Compares exactly, case included. The result points into the table and holds only while the table
// is unchanged.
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
    const char *type = lookup(web::extensionOf(name));
    return type ? type : "application/octet-stream";
}

// A failed open still passes -1 on, so a known extension gets its type even for an unreadable
// file.
const char *MimeTable::typeForFile(const char *path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    const char *type = web::typeForOpenFile(path, fd);
    if (fd >= 0)
        ::close(fd);
    return type;
}
