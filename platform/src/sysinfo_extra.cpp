// System folder and the version test of the OS services, for the
// installation tools.
#include <cstring>
#include <string>

#include "platform/root.h"
#include "platform/sysinfo.h"

extern "C" uint32_t plat_get_system_directory(char *buffer, uint32_t size) {
    const char *root = plat_root();
    if (!root)
        return 0;
    std::string dir = std::string(root) + "/windows/system32";
    // The size has to cover the terminator, which the returned length leaves out. With the root
    // "/r" the path has 19 characters, so 20 bytes are needed and 19 is returned. A buffer that is
    // too small stays untouched.
    if (!buffer || size < dir.size() + 1) {
        plat_set_last_error(PLAT_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<uint32_t>(dir.size());
}

extern "C" int plat_os_version_at_least(uint32_t major, uint32_t minor, uint16_t spMajor) {
    plat_os_version_s v;
    if (!plat_get_os_version(&v))
        return 0;
    // The first differing part decides: 6.1 without a service pack meets 6.0 SP1.
    bool ok = v.major != major ? v.major > major
              : v.minor != minor ? v.minor > minor
                                 : v.servicePackMajor >= spMajor;
    if (!ok)
        plat_set_last_error(1150);
    return ok ? 1 : 0;
}
