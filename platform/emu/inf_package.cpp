/*
 * Turns INF text into an InfPackage in two stages. readSections first sorts the lines into
 * sections by lower-case name, then parseInfPackage picks its fields out of them. The [Strings]
 * table is built before anything else is read, because class, provider and model names go through
 * expand with it. Nothing throws on malformed content: the answer is a reason text, empty on
 * success, and after a failure the output may be partly filled.
 */
#include "inf_package.hpp"

#include <cctype>
#include <map>
#include <strings.h>

namespace plat::emu {

namespace {

// A string of nothing but white space gives "", since b runs up to e. The casts to unsigned char
// matter because isspace is undefined for negative values, and the input may hold any byte.
std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only one outer pair of quotes goes, and spaces inside it stay. A lone quote character is left as
// it is, hence the size check.
std::string unquote(const std::string &s) {
    std::string t = trim(s);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        return t.substr(1, t.size() - 2);
    return t;
}

// Splits at commas outside double quotes; each part trimmed.
std::vector<std::string> splitFields(const std::string &s) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : s) {
        // Quote characters stay in the field, so the caller decides whether to unquote.
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last field is added even when empty, so the result has at least one element and callers
    // may index [0] freely. For example "a,,b" gives three fields and "" gives one empty field.
    out.push_back(trim(cur));
    return out;
}

struct Line {
    std::string key;   // "" for a line without '='
    std::string value; // the whole line when there is no key
};

using Sections = std::map<std::string, std::vector<Line>>; // by lower-case name

Sections readSections(const std::string &text) {
    Sections sections;
    // Points into the map while other sections are added, which is sound because std::map does not
    // move its elements on insertion.
    std::vector<Line> *current = nullptr;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        std::string raw = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // One past the size ends the loop after a last line that has no newline.
        pos = end == std::string::npos ? text.size() + 1 : end + 1;
        // A ';' outside quotes starts a comment.
        bool quoted = false;
        // The quote state starts afresh on each line, so an unclosed quote cannot swallow the
        // lines after it.
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '"')
                quoted = !quoted;
            else if (raw[i] == ';' && !quoted) {
                raw.resize(i);
                break;
            }
        }
        std::string line = trim(raw);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            // A repeated section name adds to the section already there. A header without ']'
            // drops its lines until the next proper header, as happens to lines before the first
            // header.
            current = close == std::string::npos ? nullptr : &sections[lower(trim(line.substr(1, close - 1)))];
            continue;
        }
        if (!current)
            continue;
        // Only the first '=' splits, so later ones stay in the value.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            current->push_back({"", line});
        else
            current->push_back({trim(line.substr(0, eq)), trim(line.substr(eq + 1))});
    }
    return sections;
}

// %name% replaced from [Strings]; an unknown name stays as written.
std::string expand(const std::string &s, const std::map<std::string, std::string> &strings) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        // Replacement text is not scanned again, so a string that names itself cannot loop. With a
        // lone '%', the rest of the text is copied unchanged.
        size_t open = s.find('%', i);
        size_t close = open == std::string::npos ? std::string::npos : s.find('%', open + 1);
        if (close == std::string::npos) {
            out.append(s, i, std::string::npos);
            break;
        }
        out.append(s, i, open - i);
        auto it = strings.find(lower(s.substr(open + 1, close - open - 1)));
        if (it != strings.end())
            out += it->second;
        else
            out.append(s, open, close - open + 1);
        i = close + 1;
    }
    return out;
}

bool parseDate(const std::string &text, uint64_t &fileTime) {
    unsigned m = 0, d = 0, y = 0;
    char extra = 0;
    // The trailing %c catches leftovers: "1/2/2020" converts three items, while "1/2/2020x"
    // converts four and is refused.
    if (std::sscanf(text.c_str(), "%u/%u/%u%c", &m, &d, &y, &extra) != 3)
        return false;
    if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1601 || y > 9999)
        return false;
    // Days since 1601-01-01 (civil calendar).
    auto daysFromCivil = [](int64_t yy, unsigned mm, unsigned dd) {
        // Years are counted from March, which puts the leap day at the end of the year; January
        // and February belong to the year before.
        yy -= mm <= 2;
        const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(yy - era * 400);
        const unsigned doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<int64_t>(doe);
    };
    // Subtracting the count for 1601-01-01 cancels the calendar's own starting point. For 1/2/1601
    // the difference is 1 day, so fileTime becomes 864000000000.
    int64_t days = daysFromCivil(y, m, d) - daysFromCivil(1601, 1, 1);
    fileTime = static_cast<uint64_t>(days) * 86400ull * 10000000ull;
    return true;
}

// Takes one to four decimal parts, and missing ones count as 0: "6.1" gives 0x0006000100000000. An
// empty part, a trailing dot or a fifth part fails, and version is written only on success.
bool parseVersion(const std::string &text, uint64_t &version) {
    unsigned p[4] = {0, 0, 0, 0};
    int n = 0;
    size_t i = 0;
    while (n < 4) {
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        unsigned v = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            v = v * 10 + static_cast<unsigned>(text[i] - '0');
            // Checked after each digit, so v cannot overflow however long the number is.
            if (v > 0xFFFF)
                return false;
            ++i;
        }
        p[n++] = v;
        if (i == text.size())
            break;
        if (text[i] != '.' || n == 4)
            return false;
        ++i;
    }
    version = (static_cast<uint64_t>(p[0]) << 48) | (static_cast<uint64_t>(p[1]) << 32) |
              (static_cast<uint64_t>(p[2]) << 16) | p[3];
    return true;
}

// The first line with the key wins. The pointer refers into the given lines and is valid only as
// long as they are.
const std::string *valueOf(const std::vector<Line> &lines, const char *key) {
    for (const Line &l : lines)
        if (strcasecmp(l.key.c_str(), key) == 0)
            return &l.value;
    return nullptr;
}

} // namespace

std::string parseInfPackage(const std::string &text, InfPackage &out) {
    out = InfPackage();
    // A zero byte also turns away UTF-16 files, whose ASCII characters each carry one.
    if (text.find('\0') != std::string::npos)
        return "not a text file";
    Sections sections = readSections(text);
    std::map<std::string, std::string> strings;
    // A later duplicate overwrites an earlier one here, unlike in valueOf. Indexing creates an
    // empty section when there is none, which the loops simply pass over.
    for (const Line &l : sections["strings"])
        if (!l.key.empty())
            strings[lower(l.key)] = unquote(l.value);

    auto versionIt = sections.find("version");
    if (versionIt == sections.end())
        return "no [Version] section";
    const auto &version = versionIt->second;
    if (const std::string *v = valueOf(version, "Class"))
        out.className = expand(unquote(*v), strings);
    if (const std::string *v = valueOf(version, "ClassGUID"))
        out.classGuid = unquote(*v);
    if (const std::string *v = valueOf(version, "Provider"))
        out.provider = expand(unquote(*v), strings);
    const std::string *driverVer = valueOf(version, "DriverVer");
    if (!driverVer)
        return "no DriverVer";
    std::vector<std::string> dv = splitFields(*driverVer);
    // Both halves are required, so a DriverVer with only a date is refused.
    if (dv.size() != 2 || !parseDate(dv[0], out.dateFileTime) || !parseVersion(dv[1], out.version))
        return "DriverVer is not \"m/d/yyyy,a.b.c.d\"";
    out.dateText = dv[0];
    out.versionText = dv[1];

    // [Manufacturer]: name = models section[, decorations]; the decorated
    // section (models.decoration) is used when it exists.
    for (const Line &m : sections["manufacturer"]) {
        std::vector<std::string> f = splitFields(m.value);
        if (f.empty() || f[0].empty())
            continue;
        // Decorated names come first, in written order, and the plain name last. "Models,NTamd64"
        // tries "models.ntamd64", then "models". The first section that exists ends the search,
        // even if it yields no model.
        std::vector<std::string> names;
        for (size_t i = 1; i < f.size(); ++i)
            names.push_back(lower(f[0] + "." + f[i]));
        names.push_back(lower(f[0]));
        for (const std::string &name : names) {
            auto it = sections.find(name);
            if (it == sections.end())
                continue;
            for (const Line &l : it->second) {
                if (l.key.empty())
                    continue;
                // The first part is the install section and the rest are hardware ids. A line
                // without any id adds no model.
                std::vector<std::string> parts = splitFields(l.value);
                InfModel model;
                model.description = expand(unquote(l.key), strings);
                model.installSection = parts[0];
                for (size_t i = 1; i < parts.size(); ++i)
                    if (!parts[i].empty())
                        model.hardwareIds.push_back(parts[i]);
                if (!model.hardwareIds.empty())
                    out.models.push_back(model);
            }
            break;
        }
    }
    // The map is walked in sorted order of section names, so the first AddService or co-installer
    // found follows that order, not the order in the file.
    for (const auto &section : sections)
        for (const Line &l : section.second) {
            if (out.service.empty() && strcasecmp(l.key.c_str(), "AddService") == 0)
                out.service = splitFields(l.value)[0];
            if (out.coInstaller.empty() && l.key.empty()) {
                // HKR,,CoInstallers32,0x00010000,"dll,entry"
                std::vector<std::string> f = splitFields(l.value);
                // The quoted "dll,entry" counts as one field, which makes five with the empty
                // second one. The value is then cut from the raw line at its first quote; without
                // a quote it stays "" and a later line may still fill it.
                if (f.size() >= 5 && strcasecmp(f[0].c_str(), "HKR") == 0 &&
                    strcasecmp(f[2].c_str(), "CoInstallers32") == 0)
                    out.coInstaller = unquote(l.value.substr(l.value.find('"') == std::string::npos
                                                                 ? l.value.size()
                                                                 : l.value.find('"')));
            }
        }
    if (out.service.empty())
        return "no AddService";
    if (out.models.empty())
        return "no models with hardware ids";
    return "";
}

} // namespace plat::emu
