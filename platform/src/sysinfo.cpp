// Version and system information from the emulated host's description, and
// the WMI stand-in: a small WQL reader for the two classes the system asks
// about.
#include "platform/sysinfo.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "emu_hooks.hpp"
#include "platform/text.hpp"

namespace plat {
namespace {

// Results of wmiQuery: kWbemFailed when the emulation asks for a failure, kWbemInvalidClass for a
// class classRows doesn't know, kWbemInvalidQuery for bad syntax or an unknown property.
constexpr uint32_t kWbemFailed = 0x80041001u;
constexpr uint32_t kWbemInvalidClass = 0x80041010u;
constexpr uint32_t kWbemInvalidQuery = 0x80041017u;

bool equalNoCase(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string computerName() {
    // A name set for the emulated host is used as it stands; only the real host name below is
    // shortened.
    std::string name = emu::hostSystem().computerName;
    if (!name.empty())
        return name;
    // One byte is held back and the buffer zeroed, because gethostname need not terminate a name
    // it had to cut.
    char buf[256] = {0};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return "localhost";
    name = buf;
    // The short name, as the network knows the machine.
    auto dot = name.find('.');
    // "build7.lan" becomes "build7". A dot in first place is left, so the cut can't produce an
    // empty name.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// ---- WQL ----------------------------------------------------------------

enum class Tok { Word, String, Comma, Star, Equals, End, Bad };

// For a string the text is the content without quotes and with escapes resolved; for End and Bad
// it is empty.
struct Token {
    Tok kind;
    std::string text;
};

// Words, string literals ('...' or "..." with \\, \' and \" escapes),
// ',', '*' and '='.
class Lexer {
public:
    // Keeps a reference, not a copy: the query text must outlive the lexer.
    explicit Lexer(const std::string &s) : s_(s) {}
    // Returns one token per call and keeps returning End once the text is used up. Keywords come
    // out as plain words; wmiQuery decides what they mean from their position.
    Token next() {
        // The cast matters for bytes above 0x7F, which may be negative as char and are then not
        // valid arguments for isspace or isalnum.
        while (i_ < s_.size() && std::isspace((unsigned char)s_[i_]))
            ++i_;
        if (i_ >= s_.size())
            return {Tok::End, ""};
        char c = s_[i_];
        if (c == ',' || c == '*' || c == '=') {
            ++i_;
            return {c == ',' ? Tok::Comma : c == '*' ? Tok::Star : Tok::Equals, std::string(1, c)};
        }
        if (c == '\'' || c == '"') {
            char quote = c;
            std::string text;
            for (++i_; i_ < s_.size(); ++i_) {
                char d = s_[i_];
                // 'a\'b' yields a'b. A backslash before any other character makes the token Bad,
                // so a path must be written with doubled backslashes: 'C:\temp' fails at \t.
                if (d == '\\') {
                    if (++i_ >= s_.size())
                        return {Tok::Bad, ""};
                    char e = s_[i_];
                    if (e != '\\' && e != '\'' && e != '"')
                        return {Tok::Bad, ""};
                    // The escaped character is added here without the quote test below, which is
                    // how a quote gets into the text. The other kind of quote needs no escape:
                    // "it's" is one string.
                    text += e;
                } else if (d == quote) {
                    ++i_;
                    return {Tok::String, text};
                } else {
                    text += d;
                }
            }
            // The text ended before the closing quote.
            return {Tok::Bad, ""};
        }
        // A word may start with a digit, so a bare 1 is a Word. wmiQuery wants a String after '=',
        // which makes WHERE x = 1 an invalid query.
        if (std::isalnum((unsigned char)c) || c == '_') {
            size_t start = i_;
            while (i_ < s_.size() && (std::isalnum((unsigned char)s_[i_]) || s_[i_] == '_'))
                ++i_;
            return {Tok::Word, s_.substr(start, i_ - start)};
        }
        return {Tok::Bad, ""};
    }

private:
    const std::string &s_;
    size_t i_ = 0;
};

// Each row must have an entry for every name in properties, spelled the same way, since wmiQuery
// reads rows with at(), which throws on a missing key.
struct WmiClass {
    std::vector<std::string> properties;
    std::vector<WmiRow> rows;
};

bool classRows(const std::string &name, WmiClass &out) {
    emu::HostSystem host = emu::hostSystem();
    if (equalNoCase(name, "Win32_ComputerSystemProduct")) {
        out.properties = {"IdentifyingNumber", "Name", "UUID", "Vendor", "Version"};
        out.rows.push_back({{"IdentifyingNumber", ""},
                            {"Name", host.model},
                            {"UUID", ""},
                            {"Vendor", host.manufacturer},
                            {"Version", ""}});
        return true;
    }
    if (equalNoCase(name, "Win32_QuickFixEngineering")) {
        out.properties = {"HotFixID"};
        // One row per hotfix. With none listed the class is still known, so a query succeeds with
        // no rows.
        for (auto &id : host.hotfixes)
            out.rows.push_back({{"HotFixID", id}});
        return true;
    }
    return false;
}

// The property's name as the class spells it, or "" when it has none such.
std::string classProperty(const WmiClass &c, const std::string &name) {
    // Turns "hotfixid" into "HotFixID", the spelling under which the rows store it.
    for (auto &p : c.properties)
        if (equalNoCase(p, name))
            return p;
    return "";
}

} // namespace

// SELECT <* | prop[, prop...]> FROM <class> [WHERE <prop> = <literal>]
uint32_t wmiQuery(const std::string &wql, std::vector<WmiRow> &rows) {
    // Cleared first and filled only after all checks have passed, so a failed query leaves no rows
    // behind.
    rows.clear();
    // Asked before parsing, so a requested failure wins even over a malformed query.
    if (emu::takeWmiFault())
        return kWbemFailed;
    Lexer lex(wql);
    Token t = lex.next();
    if (t.kind != Tok::Word || !equalNoCase(t.text, "SELECT"))
        return kWbemInvalidQuery;
    bool all = false;
    std::vector<std::string> wanted;
    t = lex.next();
    if (t.kind == Tok::Star) {
        all = true;
        t = lex.next();
    } else {
        // Each pass starts with t on a token that must be a property name. Refusing FROM there
        // rejects both "SELECT FROM x" and a trailing comma as in "SELECT Name, FROM x".
        for (;;) {
            if (t.kind != Tok::Word || equalNoCase(t.text, "FROM"))
                return kWbemInvalidQuery;
            wanted.push_back(t.text);
            t = lex.next();
            if (t.kind != Tok::Comma)
                break;
            t = lex.next();
        }
    }
    if (t.kind != Tok::Word || !equalNoCase(t.text, "FROM"))
        return kWbemInvalidQuery;
    Token cls = lex.next();
    if (cls.kind != Tok::Word)
        return kWbemInvalidQuery;

    std::string whereProp, whereValue;
    bool filtered = false;
    t = lex.next();
    if (t.kind == Tok::Word && equalNoCase(t.text, "WHERE")) {
        // Separate declarators are evaluated from left to right, so the three tokens are read in
        // query order; as arguments of one call their order would not be fixed.
        Token prop = lex.next(), eq = lex.next(), value = lex.next();
        if (prop.kind != Tok::Word || eq.kind != Tok::Equals || value.kind != Tok::String)
            return kWbemInvalidQuery;
        whereProp = prop.text;
        whereValue = value.text;
        filtered = true;
        t = lex.next();
    }
    // One condition is the limit: anything after it, such as AND, makes the query invalid.
    if (t.kind != Tok::End)
        return kWbemInvalidQuery;

    WmiClass c;
    // Looked up only after the syntax has been checked, so a malformed query on an unknown class
    // reports the syntax error.
    if (!classRows(cls.text, c))
        return kWbemInvalidClass;
    std::vector<std::string> columns;
    if (all) {
        columns = c.properties;
    } else {
        // Result rows are keyed by the class's spelling, not the query's: "SELECT name" gives a
        // column "Name". Naming a property twice writes the same key twice.
        for (auto &w : wanted) {
            std::string p = classProperty(c, w);
            if (p.empty())
                return kWbemInvalidQuery;
            columns.push_back(p);
        }
    }
    if (filtered) {
        // The filter property must exist in the class but need not be selected: SELECT Name ...
        // WHERE Vendor = 'x' tests Vendor and returns only Name.
        whereProp = classProperty(c, whereProp);
        if (whereProp.empty())
            return kWbemInvalidQuery;
    }
    for (auto &row : c.rows) {
        // WQL compares strings without regard to case.
        if (filtered && !equalNoCase(row.at(whereProp), whereValue))
            continue;
        WmiRow out;
        for (auto &col : columns)
            out[col] = row.at(col);
        rows.push_back(std::move(out));
    }
    return 0;
}

} // namespace plat

extern "C" int plat_get_os_version(plat_os_version_s *out) {
    if (!out) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    plat::emu::HostSystem h = plat::emu::hostSystem();
    // Zeroed first, so fields not set below read as 0.
    std::memset(out, 0, sizeof *out);
    out->major = h.osMajor;
    out->minor = h.osMinor;
    out->build = h.osBuild;
    out->platformId = 2;
    plat::copyText(out->csdVersion, sizeof out->csdVersion, h.csdVersion);
    out->servicePackMajor = h.servicePackMajor;
    out->servicePackMinor = h.servicePackMinor;
    out->suiteMask = h.suiteMask;
    out->productType = h.productType;
    return 1;
}

extern "C" uint32_t plat_get_product_info(void) { return plat::emu::hostSystem().productInfo; }

extern "C" void plat_get_system_info(uint16_t *architecture, uint32_t *processors) {
    plat::emu::HostSystem h = plat::emu::hostSystem();
    if (architecture)
        *architecture = h.architecture;
    if (processors)
        *processors = h.processors;
}

extern "C" int plat_get_system_metrics(int index) {
    plat::emu::HostSystem h = plat::emu::hostSystem();
    auto it = h.systemMetrics.find(index);
    // An index the host description doesn't list gives 0, the same as a metric stored as 0, and no
    // error is set.
    return it == h.systemMetrics.end() ? 0 : it->second;
}

extern "C" int plat_get_computer_name(char *buffer, uint32_t *size) {
    if (!size) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name = plat::computerName();
    // On entry size is the capacity with the terminator. For "build7" a capacity below 7, or a
    // null buffer, fails and reports 7; success reports 6, the length without the terminator.
    if (!buffer || *size < name.size() + 1) {
        *size = (uint32_t)name.size() + 1;
        plat_set_last_error(PLAT_ERROR_MORE_DATA);
        return 0;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = (uint32_t)name.size();
    return 1;
}

extern "C" int plat_get_file_version(const char *path, uint16_t *major, uint16_t *minor, uint16_t *build,
                                     uint16_t *revision) {
    if (!path) {
        plat_set_last_error(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The system names files by Windows paths ("...\drivers\storport.sys")
    // as well as our own; only the base name counts.
    std::string base = path;
    auto cut = base.find_last_of("/\\");
    if (cut != std::string::npos)
        base.erase(0, cut + 1);
    // Versions come from the host description alone; the file itself is never opened and need not
    // exist.
    plat::emu::HostSystem h = plat::emu::hostSystem();
    // A scan rather than a lookup by key, because names are matched without regard to case. The
    // first match is used, and each output pointer may be null.
    for (auto &entry : h.fileVersions) {
        if (plat::equalNoCase(entry.first, base)) {
            if (major)
                *major = entry.second.major;
            if (minor)
                *minor = entry.second.minor;
            if (build)
                *build = entry.second.build;
            if (revision)
                *revision = entry.second.revision;
            return 1;
        }
    }
    plat_set_last_error(PLAT_ERROR_FILE_NOT_FOUND);
    return 0;
}

extern "C" int plat_get_program_path(char *buffer, size_t size) {
    char path[4096];
    // readlink doesn't terminate its result, so one byte is held back and the terminator is
    // written by hand after the copy.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        plat_set_last_error(PLAT_ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (!buffer || (size_t)n + 1 > size) {
        plat_set_last_error(PLAT_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, path, (size_t)n);
    buffer[n] = '\0';
    return 1;
}

extern "C" int plat_get_program_dir(char *buffer, size_t size) {
    char path[4096];
    // The error is already set by the failed call.
    if (!plat_get_program_path(path, sizeof path))
        return 0;
    // Cuts at the last slash: "/opt/app/run" gives "/opt/app". For a program directly in the root,
    // "/run", the cut falls one place later and leaves "/" instead of an empty string.
    char *slash = std::strrchr(path, '/');
    if (slash)
        *(slash == path ? slash + 1 : slash) = '\0';
    size_t n = std::strlen(path);
    // Nothing is written to a buffer too small for the folder and its terminator, and the size
    // needed is not reported.
    if (!buffer || n + 1 > size) {
        plat_set_last_error(PLAT_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, path, n + 1);
    return 1;
}
