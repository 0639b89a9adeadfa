#include "PackageFuzzEntry.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

kvx_status fuzzPackage(const uint8_t *data, size_t size) {
    const char *dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kvx-pkg-XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0)
        abort();
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            abort();
        done += size_t(n);
    }
    close(fd);
    kvx_status st = kvxl_fw_check_package(path.c_str());
    unlink(path.c_str());
    // Whatever the input, nothing may stay loaded.
    if (kvxl_fw_member_tbl || kvxl_fw_boot_rec_tbl)
        abort();
    return st;
}
