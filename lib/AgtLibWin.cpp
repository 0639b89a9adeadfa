// Host information gathering: computer name, OS texts, manufacturer and
// model, from the platform's version, system and WMI interfaces
// (logger AgtLibWin).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AgtLibAdapter.h"
#include "platform/sysinfo.h"

// Fills a host record in stages and keeps going when a stage fails. get_windows_sys_info is the
// entry: it refreshes the computer name on each call, then builds the OS texts and reads the maker
// and model once per record, guarded by detailsGathered. The OS text grows by appending a prefix,
// product, edition and word size to one field, so the order of those calls is the order of the
// words. Writes to the record's texts go through assign and append, which keep them within their
// arrays.
AGT_MODULE_LOGGER("AgtLibWin");

namespace {

constexpr uint32_t kPlatformNt = 2;
// Compared with the version record's productType; other values there count as server. The number
// edition60 receives comes from plat_get_product_info and is a separate numbering, in which 1
// means Ultimate.
constexpr uint8_t kWorkstation = 1;
constexpr int kSmServerR2 = 89;
constexpr uint16_t kArchAmd64 = 9, kArchIa64 = 6, kArchX86 = 0;

// Appends to a text field; what does not fit is cut.
template <size_t N> void append(char (&field)[N], const char *text) {
    // The scan stops at N - 1, so N - used is at least 1 and the terminator has room. With N = 8
    // and "Windows" in the field, used is 7 and nothing more is added.
    size_t used = strnlen(field, N - 1);
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    snprintf(field + used, N - used, "%s", text);
}

template <size_t N> void assign(char (&field)[N], const char *text) {
    // The field is emptied before text is read, so text must not point into the same field.
    field[0] = '\0';
    append(field, text);
}

// Edition of a 6.0 system by its product type.
const char *edition60(uint32_t productType) {
    switch (productType) {
    case 1: return ", Ultimate Edition";
    case 2: return ", Home Basic Edition";
    case 3: return ", Home Premium Edition";
    case 4:
    case 10: return ", Enterprise Edition";
    case 6: return ", Business Edition";
    case 8: return ", Datacenter Edition";
    case 9: return ", Small Business Server";
    case 11: return ", Starter Edition";
    case 12: return ", Datacenter Edition (core installation)";
    case 13: return ", Standard Edition (core installation)";
    case 14: return ", Enterprise Edition (core installation)";
    case 15: return ", Enterprise Edition (Itanium-based Systems)";
    case 17: return ", Web Server Edition";
    case 18: return ", Cluster Server Edition";
    case 25: return ", Small Business Server Premium Edition";
    // Values without a case, such as 5 or 7, are named Standard Edition too.
    default: return ", Standard Edition";
    }
}

void appendVersionText(_hostInfo_s *info, const plat_os_version_s &v) {
    const bool workstation = v.productType == kWorkstation;
    if (v.major == 6) {
        // The edition is looked up for 6.0 alone; 6.1 gets just its product name.
        if (v.minor == 1) {
            append(info->osType, workstation ? "Windows 7" : "Windows Server 2008 R2");
        } else if (v.minor == 0) {
            append(info->osType, workstation ? "Windows Vista" : "Windows Server 2008");
            append(info->osType, edition60(plat_get_product_info()));
        }
        return;
    }
    if (v.major != 5)
        return;
    if (v.minor == 2) {
        // The R2 metric outranks the suite mask and the product type. The storage test after it is
        // an equality, not a bit test: a server with mask 0x2002 falls through to "Windows Server
        // 2003" and then gains ", Enterprise Edition".
        if (plat_get_system_metrics(kSmServerR2) != 0)
            append(info->osType, "Windows Server 2003 R2");
        else if (v.suiteMask == 0x2000)
            append(info->osType, "Windows Storage Server 2003");
        else if (workstation)
            append(info->osType, "Windows XP Professional");
        else
            append(info->osType, "Windows Server 2003");
        if (!workstation) {
            // The first matching bit decides, so the order ranks the editions: mask 0x82 has both
            // the 0x80 and 0x2 bits and yields Datacenter.
            if (v.suiteMask & 0x4000)
                append(info->osType, ", Compute Cluster Edition");
            else if (v.suiteMask & 0x80)
                append(info->osType, ", Datacenter Edition");
            else if (v.suiteMask & 0x2)
                append(info->osType, ", Enterprise Edition");
            else if (v.suiteMask & 0x400)
                append(info->osType, ", Web Edition");
            else
                append(info->osType, ", Standard Edition");
        }
    } else if (v.minor == 1) {
        append(info->osType, "Windows XP ");
        append(info->osType, (v.suiteMask & 0x200) ? "Home Edition" : "Professional");
    } else if (v.minor == 0) {
        append(info->osType, "Windows 2000 ");
        if (workstation)
            append(info->osType, "Professional, ");
        else if (v.suiteMask & 0x80)
            append(info->osType, "Datacenter Server");
        else if (v.suiteMask & 0x2)
            append(info->osType, "Advanced Server");
        else
            append(info->osType, "Server");
    }
}

void refreshComputerName(_hostInfo_s *info) {
    char name[256] = {};
    uint32_t size = sizeof name;
    // Success is exactly 1. On failure the function leaves before assign, so the name from an
    // earlier call stays in the record.
    if (plat_get_computer_name(name, &size) != 1) {
        AGT_ERROR("Error: GetComputerName() returns error.");
        printf("GetComputerName() returns error");
        return;
    }
    assign(info->hostName, name);
}

} // namespace

int Is64BitWindows() { return 1; }

// Returns 1 on success and 0 on failure, the reverse of getSystemModelInfo, where 0 is success.
int GetOSDisplayString(_hostInfo_s *info) {
    if (info == nullptr) {
        AGT_ERROR("Error: Invalid pointer pHostInfo");
        return 0;
    }
    plat_os_version_s v;
    // Zeroed first, so that a field the version call does not fill reads as 0 or as an empty text.
    memset(&v, 0, sizeof v);
    if (!plat_get_os_version(&v)) {
        AGT_ERROR("Error: GetVersionEx returned failure");
        return 0;
    }
    uint16_t arch = 0;
    uint32_t processors = 0;
    plat_get_system_info(&arch, &processors);
    // This check comes before the first write to info, so a rejected system leaves the record's
    // texts as they were. The lowest major version that passes is 5.
    if (v.platformId != kPlatformNt || v.major <= 4) {
        AGT_ERROR("Agent is running on unsupported version of Windows.");
        printf("Agent is running on unsupported version of Windows.\n");
        return 0;
    }

    // Starts the text afresh with assign; the later pieces are appended, so a repeated call does
    // not double it.
    assign(info->osType, "Microsoft ");
    appendVersionText(info, v);

    // A 32-bit process on 64-bit Windows can be told x86 as its architecture, so x86 counts as x64
    // when Is64BitWindows says so.
    if (arch == kArchAmd64 || (arch == kArchX86 && Is64BitWindows())) {
        append(info->osType, ", 64-bit. ");
        assign(info->osArchitecture, "x64");
    } else if (arch == kArchIa64) {
        append(info->osType, ", 64-bit Itanium. ");
        assign(info->osArchitecture, "IA64");
    } else if (arch == kArchX86) {
        append(info->osType, ", 32-bit. ");
        assign(info->osArchitecture, "x86");
    } else {
        append(info->osType, ". ");
    }
    AGT_INFO("Complete OS detail: %s", info->osType);

    // One byte longer than the source and zeroed, so the copy is terminated even when the service
    // pack text fills its whole field.
    char csd[sizeof v.csdVersion + 1] = {};
    memcpy(csd, v.csdVersion, sizeof v.csdVersion);
    assign(info->osVersion, csd);
    assign(info->osPatchLevel, csd);
    // With "Service Pack 1" and build 7601, osVersion becomes "Service Pack 1 (build 7601)" while
    // osPatchLevel keeps the bare text. Without a service pack, build 7600 gives "Build 7600", and
    // build 0 leaves osVersion empty.
    if (info->osVersion[0] != '\0') {
        append(info->osVersion, agt::format(" (build %d)", (int)v.build).c_str());
        AGT_INFO("Service Pack and Build Info: %s", info->osVersion);
    } else if (v.build != 0) {
        assign(info->osVersion, agt::format("Build %d", (int)v.build).c_str());
        AGT_INFO("Build Info: %s", info->osVersion);
    }
    return 1;
}

int getSystemModelInfo(_hostInfo_s *info) {
    if (info == nullptr)
        return 1;
    std::vector<plat::WmiRow> rows;
    uint32_t hr = plat::wmiQuery("SELECT * FROM Win32_ComputerSystemProduct", rows);
    if (hr != 0) {
        AGT_ERROR("Query for operating system name failed. Error code = 0x");
        return 1;
    }
    AGT_INFO("Connected to ROOT\\CIMV2 WMI namespace");
    for (const plat::WmiRow &row : rows) { // the last object wins
        // A row without the property leaves the earlier value in place, so maker and model may
        // come from different rows. A query with no rows still returns 0.
        auto vendor = row.find("Vendor");
        if (vendor != row.end())
            assign(info->hostManufacturer, vendor->second.c_str());
        auto name = row.find("Name");
        if (name != row.end())
            assign(info->hostModel, name->second.c_str());
    }
    AGT_INFO("Manufacturer = %s Model = %s", info->hostManufacturer, info->hostModel);
    return 0;
}

int get_windows_sys_info(_hostInfo_s *info) {
    AGT_DEBUG("get_windows_sys_info BEGIN");
    if (info == nullptr) {
        AGT_ERROR("Error: Invalid HostInfo input.");
        return -1;
    }
    refreshComputerName(info);
    if (info->detailsGathered == 0) {
        GetOSDisplayString(info);
        getSystemModelInfo(info);
        // Set whatever the two calls returned; they run again for this record only if the flag is
        // cleared.
        info->detailsGathered = 1;
    }
    AGT_DEBUG("get_windows_sys_info END");
    return 0;
}
