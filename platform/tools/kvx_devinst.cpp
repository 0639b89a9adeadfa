// Device-installer harness: calls a co-installer for emulated devices as the
// system's device installer would while it installs them.
//
//   kvx_devinst [--coinstaller <library>[,<entry>]] <instance id>|--class <name> [code ...]
//
// The library defaults to libkvxdco.so beside this program with the entry
// kvxd_coinstaller; the codes (decimal or 0x hex) default to the installation
// sequence. Prints one line per device with the co-installer's result; exits
// 0 when every call answered 0, 1 otherwise, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/devinst.h"
#include "platform/setupapi.h"
#include "platform/sysinfo.h"

namespace {

// Returns the exit code so that callers can print the text and leave main in one statement.
int usage() {
    std::fprintf(stderr,
                 "usage: kvx_devinst [--coinstaller <library>[,<entry>]] <instance id>|--class <name> [code ...]\n");
    return 2;
}

} // namespace

// Works in four steps: read the arguments, load the co-installer, open the set of present devices,
// then call the co-installer for each device that matches. Exit code 1 also covers failures before
// the first call, such as a library that does not load or an unknown class.
int main(int argc, char **argv) {
    std::string library, entry = "kvxd_coinstaller", instance, className;
    std::vector<uint32_t> codes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last, without its value, fails this test and ends up in the number
        // branch, where it is rejected as a usage error.
        if (a == "--coinstaller" && i + 1 < argc) {
            library = argv[++i];
            size_t comma = library.find(',');
            if (comma != std::string::npos) {
                // The entry has to be copied out before the resize below cuts it off. "a.so,run"
                // becomes library "a.so" and entry "run".
                entry = library.substr(comma + 1);
                library.resize(comma);
            }
        } else if (a == "--class" && i + 1 < argc) {
            // Once a class or an instance id is set, a further argument with a backslash is no
            // longer taken as an id; it fails as a number instead.
            className = argv[++i];
        } else if (instance.empty() && className.empty() && a.find('\\') != std::string::npos) {
            instance = a;
        } else {
            char *end = nullptr;
            // Base 0 lets the prefix choose: "18" and "0x12" both give 18, but a leading zero
            // means octal, so "010" gives 8.
            unsigned long v = std::strtoul(a.c_str(), &end, 0);
            if (a.empty() || *end != '\0')
                return usage();
            codes.push_back(static_cast<uint32_t>(v));
        }
    }
    // Equal means neither or both were given; exactly one selector is required.
    if (instance.empty() == className.empty())
        return usage();
    if (library.empty()) {
        char dir[4096];
        if (!plat_get_program_dir(dir, sizeof dir))
            return 1;
        library = std::string(dir) + "/libkvxdco.so";
    }
    if (codes.empty()) {
        uint32_t n = 0;
        const uint32_t *seq = plat_devinst_install_sequence(&n);
        codes.assign(seq, seq + n);
    }
    plat_coinstaller_fn fn = plat_devinst_load_coinstaller_file(library.c_str(), entry.c_str());
    if (!fn) {
        std::fprintf(stderr, "kvx_devinst: cannot load %s,%s (error %u)\n", library.c_str(), entry.c_str(),
                     plat_get_last_error());
        return 1;
    }

    plat_guid cls;
    uint32_t count = 0;
    // Stays null for an instance id, which makes the search below cover all classes.
    const plat_guid *classFilter = nullptr;
    if (!className.empty()) {
        if (!plat_setupdi_class_guids_from_name(className.c_str(), &cls, 1, &count) || count == 0) {
            std::fprintf(stderr, "kvx_devinst: unknown class %s\n", className.c_str());
            return 1;
        }
        classFilter = &cls;
    }
    plat_hdevinfo set = plat_setupdi_get_class_devs(classFilter, nullptr,
                                                    classFilter ? PLAT_DIGCF_PRESENT
                                                                : PLAT_DIGCF_ALLCLASSES | PLAT_DIGCF_PRESENT);
    if (set == PLAT_INVALID_DEVINFO)
        return 1;
    int failures = 0, found = 0;
    for (uint32_t i = 0;; ++i) {
        plat_devinfo_data dev = {};
        dev.cbSize = sizeof dev;
        if (!plat_setupdi_enum_device_info(set, i, &dev))
            break;
        char id[512] = {0};
        plat_setupdi_get_device_instance_id(set, &dev, id, sizeof id, nullptr);
        // Instance ids are compared without regard to case. Only matching devices count as found,
        // so a mistyped id ends in "no such device" instead of a silent success.
        if (!instance.empty() && strcasecmp(id, instance.c_str()) != 0)
            continue;
        ++found;
        uint32_t rc = plat_devinst_call_coinstaller(fn, codes.data(), static_cast<uint32_t>(codes.size()), set, &dev);
        std::printf("%s: %u\n", id, rc);
        if (rc != 0)
            ++failures;
    }
    plat_setupdi_destroy_device_info_list(set);
    if (!found) {
        std::fprintf(stderr, "kvx_devinst: no such device\n");
        return 1;
    }
    return failures ? 1 : 0;
}
