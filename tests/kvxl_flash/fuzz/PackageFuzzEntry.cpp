/*
 * Runs the package check on bytes that have first been written to a temporary file. The bytes go
 * in as they are, or are wrapped as image.tar beside an image.md5 computed from them. Both ways
 * end in parseFile, which aborts if its own file handling fails or a global table is still set
 * after the check.
 */
#include "PackageFuzzEntry.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/root.h"

namespace {

kvx_status parseFile(const std::string &bytes) {
    char path[4096];
    if (plat_root_path("fuzz-package-XXXXXX", path, sizeof path) != 0)
        abort();
    int fd = mkstemp(path);
    if (fd < 0)
        abort();
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from done.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            abort();
        done += size_t(n);
    }
    close(fd);
    kvx_status st = kvxl_fw_check_package(path);
    unlink(path);
    // Whatever the input, nothing may stay loaded.
    if (kvxl_fw_member_tbl || kvxl_fw_boot_rec_tbl)
        abort();
    return st;
}

// A ustar member: the 512-byte header (name, octal size, magic) and the data
// padded to whole blocks.
std::string member(const char *name, const std::string &data) {
    std::string header(512, '\0');
    memcpy(&header[0], name, strlen(name));
    char size[12];
    snprintf(size, sizeof size, "%011o", unsigned(data.size()));
    memcpy(&header[124], size, sizeof size);
    memcpy(&header[257], "ustar", 5);
    // The outer modulo keeps whole blocks unpadded: 512 bytes add 0, 513 add 511.
    return header + data + std::string((512 - data.size() % 512) % 512, '\0');
}

} // namespace

kvx_status fuzzPackage(const uint8_t *data, size_t size) {
    return parseFile(std::string(reinterpret_cast<const char *>(data), size));
}

kvx_status fuzzInnerArchive(const uint8_t *data, size_t size) {
    char digest[33] = {};
    kvxl_fw_md5_hex(uint32_t(size), data, digest);
    const std::string inner(reinterpret_cast<const char *>(data), size);
    // The 1024 zero bytes are the two empty blocks that end a tar.
    return parseFile(member("image.tar", inner) + member("image.md5", std::string("<hash>") + digest + "\n") +
                     std::string(1024, '\0'));
}
