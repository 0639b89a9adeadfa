// Folder listings: plain text or HTML, sorted by name or date. Entries
// whose names would leave the document folder through a symbolic link are
// left out, as the file handler would not serve them.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "FileParts.hpp"
#include "web/FileHandler.hpp"

using web::htmlEscape;
using web::urlEncode;

namespace {

struct Entry {
    std::string name;
    bool folder;
    time_t modified;
    uint64_t size;
};

// Seven characters wide like the folder text, so the columns line up. Division truncates and stops
// below 9999: 9998 stays "9998 b", 9999 becomes "9 K", and 20000000 goes through 19531 to "19 M".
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
    // Stays empty when gmtime_r cannot represent the time, which leaves the date column blank.
    char text[96] = "";
    if (gmtime_r(&t, &parts))
        snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", parts.tm_mday, parts.tm_mon + 1,
                 parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

} // namespace

// Returns 1 on every path, meaning the request is dealt with; failures before the head is written
// only set the status. All entries are collected and sorted before the first byte goes out, so an
// unreadable folder can still be answered with an error.
int WebRequest::sendDirectoryListing(WebRequest *r, const char *folder, const HttpDate *folderDate) {
    enum { ByName, ByDate } order = ByName;
    bool descending = false;
    bool plain = false;
    // The query must match one of these words as a whole; without a query the list is HTML, by
    // name, ascending.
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
            // Hides dot files and "."; ".." stays as the way up, except at the root, which has no
            // parent to offer.
            if (name[0] == '.' && (strcmp(name, "..") != 0 || atRoot))
                continue;
            std::string full = std::string(folder) + "/" + name;
            struct stat st;
            if (lstat(full.c_str(), &st) != 0)
                continue;
            // lstat describes the link itself. Once the target proves to lie beneath the files
            // path, stat overwrites st, so the row shows the target's type, date and size.
            // Dangling links drop out here.
            if (S_ISLNK(st.st_mode) && (!web::resolvesBeneath(r->server, full) || stat(full.c_str(), &st) != 0))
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
        // Folders come before files whatever the key. Entries with equal dates have no fixed order
        // among themselves, as std::sort is not stable.
        if (a.folder != b.folder)
            return a.folder;
        if (order == ByDate)
            return a.modified < b.modified;  // full width: a wrapped difference is no ordering for sort
        return strcmp(a.name.c_str(), b.name.c_str()) < 0;  // byte order: strcmp compares unsigned
    });
    // Reverses the whole list, grouping included: in the descending orders the files come first
    // and the folders last.
    if (descending)
        std::reverse(entries.begin(), entries.end());

    // Status and headers have to be complete before writeHead sends them.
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
        // The underline matches the title: "Index of " has 9 characters, so "/docs" gets 14
        // dashes.
        out = std::string("Index of ") + r->uri + "\r\n" + std::string(9 + strlen(r->uri), '-') + "\r\n\r\n" +
              columns + "\r\n" + dashes + "\r\n";
    } else {
        std::string uri = htmlEscape(r->uri);
        out = "<HTML><HEAD><TITLE>Index of " + uri + "</TITLE></HEAD><BODY><H1>Index of " + uri + "</H1><PRE>" +
              columns + "<HR WIDTH=100%>\r\n";
    }
    writeText(r, out.c_str());
    for (const Entry &e : entries) {
        // The slash counts towards the 24-character name column. A longer name keeps its first 10
        // and last 11 characters around "...", again 24 in total, so a folder's slash survives the
        // cut.
        std::string shown = e.name + (e.folder ? "/" : "");
        std::string filling;
        if (shown.size() <= 24)
            filling.assign(24 - shown.size(), ' ');
        else
            shown = shown.substr(0, 10) + "..." + shown.substr(shown.size() - 11);
        std::string size = sizeColumn(e);
        std::string date = dateColumn(e.modified);
        const char *type = e.folder ? "Directory" : MimeTable::typeForName(e.name.c_str());
        // The link carries the full name even where the shown one is shortened. It is relative,
        // which works because serveFolder redirects folder requests lacking the final slash; the
        // slash added for folders spares that redirect. Filling is measured before escaping, since
        // "&amp;" displays as one character.
        if (plain)
            out = shown + filling + " " + size + "    " + date + "   " + type + "\r\n";
        else
            out = "<A HREF=\"" + urlEncode(e.name.c_str(), false) + (e.folder ? "/" : "") + "\">" +
                  htmlEscape(shown) + "</A>" + filling + " " + size + "    " + date + "   " + htmlEscape(type) +
                  "\r\n";
        // A failed write ends the rows early, but the closing text is still attempted and endBody
        // still runs.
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
