/*
 * Builds the installer's settings by running KEY=VALUE texts through one table. The constructor
 * sets the defaults and reads the configuration file line by line; applyCommandLine() may then
 * override the result, so the later text wins. Both go through applyParameter(), which finds the
 * key's row in kParams and calls its handler. A handler that returns false stops the reading, with
 * the texts before it already applied. checkPackageFiles() belongs after both, since it tests the
 * kinds and paths as they stand at that moment.
 */
#include "InstallerConfig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <unistd.h>

#include "common/FileIo.h"

namespace kvxinst {

namespace {

std::string upper(std::string s) {
    // toupper() needs an unsigned char value; a negative char passed straight in would be
    // undefined behavior.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The intermediate INF is kept as a full path of at most 259 characters; one
// that does not fit is refused, not cut.
constexpr size_t kMaxImPath = 259;

bool setImPath(std::string &out, const std::string &value) {
    // An empty value brings back the default. The path is made absolute before it is measured, so
    // the current folder's length counts towards the limit.
    std::string path = fullPath(value.empty() ? "../net/kvim.inf" : value);
    if (path.size() > kMaxImPath)
        return false;
    out = path;
    return true;
}

// Keeps the bool and its package flag bit in step. From the initial 0x8, FORCED_INSTALL=TRUE gives
// 0xC and FALSE returns it to 0x8. Any other word changes nothing and is refused.
bool setBool(const std::string &value, bool &flag, uint32_t &flags, uint32_t bit) {
    if (value == "TRUE") {
        flag = true;
        flags |= bit;
    } else if (value == "FALSE") {
        flag = false;
        flags &= ~bit;
    } else {
        return false;
    }
    return true;
}

bool setOperation(InstallerConfig &c, const std::string &value) {
    static const struct {
        const char *word;
        int op;
    } kOps[] = {{"INSTALL", OP_INSTALL},     {"UNINSTALL", OP_UNINSTALL}, {"PREINSTALL", OP_PREINSTALL},
                {"VERSION", OP_VERSION},     {"LOCATEINF", OP_LOCATEINF}, {"CHKPREREQUISITE", OP_CHKPREREQUISITE}};
    for (auto &o : kOps)
        if (value == o.word) {
            c.operation = o.op;
            return true;
        }
    return false;
}

// Joins the kinds of a '|' separated list: "HBA|ETH" gives 1 | 4 = 5, and "CNA" alone gives 14. An
// unknown token adds nothing; the value is refused, and the former kinds kept, when no token was
// known.
bool setKinds(InstallerConfig &c, const std::string &value) {
    if (value.empty()) {
        c.driverKinds = KIND_ALL;
        return true;
    }
    static const struct {
        const char *token;
        uint32_t kinds;
    } kTokens[] = {{"FC", KIND_FC}, {"HBA", KIND_FC}, {"FCOE", KIND_FCOE}, {"ETH", KIND_ETH},
                   {"IM", KIND_IM}, {"CNA", KIND_CNA}, {"AUTO", KIND_ALL}};
    uint32_t kinds = 0;
    size_t start = 0;
    for (;;) {
        size_t bar = value.find('|', start);
        // Tokens are not trimmed: a space next to a bar is part of the token, so "FC | ETH"
        // matches none.
        std::string token = value.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        for (auto &t : kTokens)
            if (token == t.token)
                kinds |= t.kinds;
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    if (!kinds)
        return false;
    c.driverKinds = kinds;
    return true;
}

// A package path: an empty value keeps the one given before.
template <std::string InstallerConfig::*Path> bool setPathIfGiven(InstallerConfig &c, const std::string &value) {
    if (!value.empty())
        c.*Path = value;
    return true;
}

// A text taken as it stands.
template <std::string InstallerConfig::*Text> bool setText(InstallerConfig &c, const std::string &value) {
    // Unlike setPathIfGiven(), an empty value clears the field.
    c.*Text = value;
    return true;
}

// One row per key: whether the value is upper-cased before it is looked at,
// and what it does.
struct ParamRow {
    const char *key;
    bool upperValue;
    // False refuses the value and ends the run of parameters; the handler must then leave the
    // configuration as it was.
    bool (*apply)(InstallerConfig &c, const std::string &value);
};

// A key without a row here is refused by applyParameter(). Paths and hotfix texts keep their own
// case, since file names may depend on it.
const ParamRow kParams[] = {
    {"INSTALL_OP", true, setOperation},
    {"FORCED_INSTALL", true,
     [](InstallerConfig &c, const std::string &v) { return setBool(v, c.forced, c.packageFlags, DRIVER_PACKAGE_FORCE); }},
    {"SILENT_INSTALL", true,
     [](InstallerConfig &c, const std::string &v) { return setBool(v, c.silent, c.packageFlags, DRIVER_PACKAGE_SILENT); }},
    {"DRIVER_TYPE", true, setKinds},
    {"INSTALL_AGENT", true,
     [](InstallerConfig &c, const std::string &v) {
         if (v.empty() || (v[0] != '0' && v[0] != '1'))
             return false;
         c.installAgent = v[0] == '1';
         return true;
     }},
    {"FC_INF_PATH", false, setPathIfGiven<&InstallerConfig::fcInfPath>},
    {"FCOE_INF_PATH", false, setPathIfGiven<&InstallerConfig::fcoeInfPath>},
    {"KVND_INF_PATH", false, setPathIfGiven<&InstallerConfig::kvndInfPath>},
    {"IM_INF_PATH", false, [](InstallerConfig &c, const std::string &v) { return setImPath(c.imInfPath, v); }},
    {"LOG_FILE_PATH", false,
     [](InstallerConfig &c, const std::string &v) {
         c.logFilePath = v.empty() ? "kvx_install.log" : v;
         return true;
     }},
    {"W2K8R2_HOTFIX", false, setText<&InstallerConfig::w2k8r2Hotfix>},
    {"W2K8_HOTFIX", false, setText<&InstallerConfig::w2k8Hotfix>},
    {"W2K3_HOTFIX", false, setText<&InstallerConfig::w2k3Hotfix>},
    {"OEM_NAME", true,
     [](InstallerConfig &c, const std::string &v) {
         if (v.empty())
             c.oem = false;
         else if (v == "QTX_SUPS")
             c.oem = true;
         else
             return false;
         return true;
     }},
};

} // namespace

InstallerConfig::InstallerConfig(const std::string &configFile) {
    // Beyond the length limit no default path is kept, and the intermediate
    // kind's files count as missing.
    setImPath(imInfPath, "");
    w2k8r2Hotfix = "KB2490742:Recommended:This hotfix avoids \"0x000000B8\" stop error when tried to shut down or "
                   "hibernate the computer!";
    w2k8Hotfix = "KB968675:Optional:This hotfix avoids nonpaged pool memory leak in storport.sys!";
    w2k3Hotfix = "KB943545:Optional:This hotfix is needed only when the management application of a storage-array "
                 "vendor manages that vendor's disk arrays.";
    if (!configFile.empty())
        status_ = readFile(configFile);
}

HRESULT InstallerConfig::readFile(const std::string &path) {
    // A folder is no configuration file, as on the other system; a file that
    // cannot be read whole is not taken for a missing or a shorter one.
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
        return E_FILE_NOT_FOUND;
    std::string text;
    switch (readFileContent(path, text)) {
    case ReadOutcome::Done:
        break;
    case ReadOutcome::Absent:
        return E_FILE_NOT_FOUND;
    case ReadOutcome::Failed:
        std::printf("KVX: Config file %s cannot be read: %s\n", path.c_str(), std::strerror(errno));
        return E_READ_FAULT;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A file written on the other system keeps its carriage returns.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A '@' starts a comment just in the first column. Spaces are not skipped, so a line
        // holding one blank reaches applyParameter() and makes the file count as corrupt.
        if (line.empty() || line[0] == '@')
            continue;
        if (!applyParameter(line)) {
            std::printf("KVX: Config file %s is corrupt. Please check the file. \n", path.c_str());
            // Lines above the bad one stay applied, so only status() shows that the settings are
            // incomplete.
            return E_FILE_CORRUPT;
        }
    }
    return S_OK;
}

bool InstallerConfig::applyParameter(const std::string &text) {
    // The first '=' splits the text, so a value may contain more of them: "log_file_path=a=b.log"
    // stores "a=b.log", the key matching in any case.
    size_t eq = text.find('=');
    std::string key = upper(eq == std::string::npos ? text : text.substr(0, eq));
    std::string value = eq == std::string::npos ? text : text.substr(eq + 1);
    for (const ParamRow &row : kParams)
        if (key == row.key)
            return row.apply(*this, row.upperValue ? upper(value) : value);
    return false;
}

HRESULT InstallerConfig::applyCommandLine(const std::vector<std::string> &params) {
    for (const std::string &p : params) {
        // The whole text is expanded, so a reference may also supply the key. Lines of the
        // configuration file are not expanded.
        if (!applyParameter(expandEnvironment(p))) {
            std::printf("Invalid command line parameter: %s\n", p.c_str());
            return E_INVALID_PARAMETER;
        }
    }
    return S_OK;
}

// Tests in the order 1, 2, 4, 8 and stops at the first gap, so a nonzero result says nothing about
// the kinds after it.
uint32_t InstallerConfig::checkPackageFiles() const {
    if ((driverKinds & KIND_FC) && !opensAsFile(fcInfPath))
        return KIND_FC;
    if ((driverKinds & KIND_FCOE) && !opensAsFile(fcoeInfPath))
        return KIND_FCOE;
    if ((driverKinds & KIND_ETH) && !opensAsFile(kvndInfPath))
        return KIND_ETH;
    if (driverKinds & KIND_IM) {
        std::string protocol;
        // The order counts: protocolInfPath() fills protocol before it is opened. An empty
        // imInfPath already fails the first test.
        if (!opensAsFile(imInfPath) || !protocolInfPath(imInfPath, protocol) || !opensAsFile(protocol))
            return KIND_IM;
    }
    return 0;
}

bool opensAsFile(const std::string &path) {
    // The stream here would open a folder too; the other system refuses it.
    std::error_code ec;
    // With ec, a path that cannot be examined yields false instead of an exception.
    return std::filesystem::is_regular_file(path, ec) && std::ifstream(path).is_open();
}

// "kvim.inf" has 8 characters, so the search starts at position 4, matches there, and position 3
// turns from 'm' to 'p': "kvip.inf". Text after the last ".inf" is kept, and out is not touched on
// false.
bool protocolInfPath(const std::string &imInf, std::string &out) {
    // The last ".inf" of the name; a path without one, or one that is only
    // ".inf", has no character to replace.
    for (size_t pos = imInf.size() >= 4 ? imInf.size() - 4 : std::string::npos; pos != std::string::npos && pos > 0;
         --pos) {
        if (strncasecmp(imInf.c_str() + pos, ".inf", 4) == 0) {
            if (imInf[pos - 1] == '/')
                return false;
            out = imInf;
            out[pos - 1] = 'p';
            return true;
        }
    }
    return false;
}

// Works on the text alone: no link is followed and the target need not exist. From "/opt/pkg/bin",
// "../net/kvim.inf" becomes "/opt/pkg/net/kvim.inf".
std::string fullPath(const std::string &path) {
    std::string joined = path;
    if (joined.empty() || joined[0] != '/') {
        char cwd[4096];
        std::string base = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
        joined = base + "/" + path;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t slash = joined.find('/', start);
        std::string part = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            // A ".." at the root has nothing to take away and is dropped.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::string out;
    for (auto &p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

// One pass from left to right; an inserted value is not searched again, so a '%' inside it stays.
// In "50%%TEMP%" the empty name keeps one '%', and the second opens the reference to TEMP.
std::string expandEnvironment(const std::string &text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string::npos)
            break;
        size_t close = text.find('%', open + 1);
        if (close == std::string::npos)
            break;
        out.append(text, i, open - i);
        std::string name = text.substr(open + 1, close - open - 1);
        const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += value;
            i = close + 1;
        } else {
            // Not a variable: keep the first '%' and look again from the
            // second, which may open a reference of its own.
            out.append(text, open, close - open);
            i = close;
        }
    }
    // The rest goes out unchanged, including a last '%' without a partner.
    out.append(text, i, std::string::npos);
    return out;
}

// Fixed text, not built from kParams, so a new key or word has to be added here by hand. The
// pointer stays valid for the whole run and must not be freed.
const char *usageText() {
    return "Usage is:\n"
           "kvxd_installer.exe [/?|help][Param=<value>]\n"
           "Param:\tConfiguration parameter to override default values.\n"
           "\tMultiple param-value pairs can be defined.\n"
           "\tBelow is param-value pair formats:\n"
           "\n"
           "\tINSTALL_OP=<INSTALL|UNINSTALL|PREINSTALL|CHKPREREQUISITE>\n"
           "\tDRIVER_TYPE=<AUTO|HBA|CNA>\n"
           "\tFORCED_INSTALL=<FALSE|TRUE>\n"
           "\tSILENT_INSTALL=<FALSE|TRUE>\n"
           "\tLOG_FILE_PATH=<Full path to the log file>\n"
           "\tW2K3_HOTFIX=<\"\"|<KBxxxxxx:<Required|Optional>:<Description>>\n"
           "\tW2K8_HOTFIX=<\"\"|<KBxxxxxx:<Required|Optional>:<Description>>\n"
           "\tW2K8R2_HOTFIX=<\"\"|<KBxxxxxx:<Required|Optional>:<Description>>\n"
           "\n"
           "\tTo override more parameters add multiple\n"
           "\tentries to the command line. Note that space\n"
           "\tis not allowed in the value. If the value\n"
           "\tcontains space, specify the value in quotes.\n"
           "\n"
           "\tE.g., LOG_FILE_PATH=\"C:\\My Logs\\inst.log\"\n"
           "\n"
           "help:\tPrints usage of Corvane HBA Driver installer\n"
           "\ton console.\n";
}

} // namespace kvxinst
