/*
 * Passes raw bytes to the INF parser and the configuration reader, and traps when a result breaks
 * a rule, so that a wrong result shows up as a crash. INF bytes are parsed in memory.
 * Configuration bytes go through a temporary file, then line by line through the parameter
 * handling of the same object, so its status reflects both.
 */
#include "InstallerFuzzEntry.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "InstallerConfig.h"
#include "inf_package.hpp"
#include "platform/root.h"

std::string fuzzInf(const uint8_t *data, size_t size) {
    plat::emu::InfPackage pkg;
    std::string why = plat::emu::parseInfPackage(std::string(reinterpret_cast<const char *>(data), size), pkg);
    if (why.empty()) {
        // What a package gives must be usable as it stands.
        if (pkg.service.empty() || pkg.models.empty() || pkg.versionText.empty())
            __builtin_trap();
        for (auto &m : pkg.models)
            if (m.hardwareIds.empty())
                __builtin_trap();
    }
    return why;
}

uint32_t fuzzConfig(const uint8_t *data, size_t size) {
    char path[4096];
    if (plat_root_path("installer-config-XXXXXX", path, sizeof path) != 0)
        return 0;
    // mkstemp writes the final name into `path`, which the reader and the unlink then use.
    int fd = ::mkstemp(path);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // The corrupt-file message goes to standard output; keep it out of the
    // fuzzer's way.
    std::fflush(stdout);
    kvxinst::InstallerConfig config(path);
    ::unlink(path);

    std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    // With `<=`, text ending in a newline gives one last empty line, and empty input gives one
    // empty line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        config.applyParameter(kvxinst::expandEnvironment(line));
        std::string protocol;
        if (kvxinst::protocolInfPath(line, protocol) && protocol.size() != line.size())
            __builtin_trap();
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return config.status();
}
