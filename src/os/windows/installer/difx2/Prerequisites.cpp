/*
 * Decides whether a storage driver package may go in, from the storport.sys version, one hotfix
 * and that hotfix's category. checkPrerequisites looks at the version first, and a version that is
 * too old replaces the caller's hotfix text with a built-in required one. The text is cut at its
 * first two colons into id, category and description, and only the id is looked up through WMI. A
 * lookup that fails counts as not installed. Errors of the lookups are printed to the console,
 * while the missing hotfix goes to the install log.
 */
#include "Prerequisites.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/sysinfo.h"

namespace kvxinst {

namespace {

// Versions up to 5.2.3790.4020 lack what the drivers need. The version is
// compared as one 64-bit number: a newer major/minor passes with any build.
constexpr uint64_t kMinStorport = 0x000500020ECE0FB5ull;
// The upper half of kMinStorport, whose lower half 0x0ECE0FB5 is 3790.4021, the first build that
// passes.
constexpr uint32_t kMinStorportMs = 0x00050002u;

const char kOldStorportHotfix[] = "KB932755:Required:Install KB932755 or later to meet minimum storport version.";

// WQL string literal body: backslash and single quote escaped.
std::string wqlLiteral(const std::string &text) {
    std::string out;
    for (char c : text) {
        // The backslash goes in before the character it escapes, so a'b becomes a\'b.
        if (c == '\\' || c == '\'')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::string hotfixForRunningOs(const std::string &w2k8r2, const std::string &w2k8, const std::string &w2k3) {
    // Newest first: a 6.1 system would also pass the 6.0 SP1 test below.
    if (plat_os_version_at_least(6, 1, 0))
        return w2k8r2;
    if (plat_os_version_at_least(6, 0, 1))
        return w2k8;
    return w2k3;
}

bool storportVersionOk() {
    char sysdir[260];
    uint32_t n = plat_get_system_directory(sysdir, sizeof sysdir);
    if (n == 0) {
        std::printf("GetSystemDirectory, Error: %d\n", static_cast<int>(plat_get_last_error()));
        return false;
    }
    std::string file = std::string(sysdir) + "/drivers/storport.sys";
    uint16_t major = 0, minor = 0, build = 0, revision = 0;
    if (!plat_get_file_version(file.c_str(), &major, &minor, &build, &revision)) {
        std::printf("GetFileVersionInfoSize, Error: %d\n", static_cast<int>(plat_get_last_error()));
        return false;
    }
    uint32_t ms = (static_cast<uint32_t>(major) << 16) | minor;
    uint32_t ls = (static_cast<uint32_t>(build) << 16) | revision;
    if ((static_cast<uint64_t>(ms) << 32 | ls) >= kMinStorport)
        return true;
    // A higher major/minor has already passed above, so the version is printed just for a 5.2 file
    // with too low a build.
    if (ms >= kMinStorportMs) {
        std::printf("\nStorPort-Version: ");
        std::printf("%d.%d.%d.%d\n", major, minor, build, revision);
    }
    return false;
}

bool queryHotfix(const std::string &kbId) {
    // An empty hotfix text gives an empty id, which leaves the storport version as the sole
    // condition.
    if (kbId.empty())
        return true;
    std::string wql = "SELECT HotFixID FROM Win32_QuickFixEngineering where HotFixID='" + wqlLiteral(kbId) + "'";
    std::vector<plat::WmiRow> rows;
    uint32_t hr = plat::wmiQuery(wql, rows);
    if (hr != 0) {
        std::printf("ExecQuery, Error: 0x%x\n", hr);
        return false;
    }
    if (rows.empty())
        return false;
    auto it = rows[0].find("HotFixID");
    if (it != rows[0].end() && it->second == kbId)
        return true;
    std::printf("Sanity check failed, error querying WBEM.\n");
    return false;
}

bool checkPrerequisites(const std::string &driverName, const std::string &hotfixText, InstallLog &log) {
    if (driverName != "kvxd" && driverName != "kvxdfcoe")
        return true;
    std::string text = hotfixText;
    bool storportOk = storportVersionOk();
    if (!storportOk)
        text = kOldStorportHotfix;

    // Without a colon all three parts are the whole text. Such a hotfix is reported when missing
    // but does not stop the installation, unless the text itself reads "required".
    std::string id = text, category = text, description = text;
    size_t first = text.find(':');
    if (first != std::string::npos) {
        id = text.substr(0, first);
        size_t second = text.find(':', first + 1);
        category = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        description = second == std::string::npos ? std::string() : text.substr(second + 1);
    }

    // With an old storport the query is skipped, so having KB932755 installed does not make up for
    // the file's version.
    if (storportOk && queryHotfix(id))
        return true;
    log.write("Missing Hotfix: %s\n", id.c_str());
    log.write("Category: %s\n", category.c_str());
    log.write("Description: %s\n", description.c_str());
    for (char &c : category)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (category == "REQUIRED") {
        log.write("Please apply the above required hotfix and try again\n");
        return false;
    }
    return true;
}

} // namespace kvxinst
