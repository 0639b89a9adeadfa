#include "platform/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

#include "root.hpp"

namespace {

// Serialises writers in this process; O_APPEND keeps lines from several
// processes sharing a root whole, as each line is one write.
std::mutex g_debugLock;

// Longest formatted message; longer ones are cut, never overrun.
constexpr size_t kMaxMessage = 4096;

} // namespace

extern "C" {

void plat_debug_output(const char *text) {
    if (!text)
        return;
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    std::lock_guard<std::mutex> guard(g_debugLock);
    std::string path;
    if (plat::rootFile("debug.log", path) != PLAT_ERROR_SUCCESS)
        return;
    int fd = plat::openPrivateFile(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return;
    // Debugger output is best effort: a failed write is not the caller's problem.
    (void)plat::writeAll(fd, line.data(), line.size());
    ::close(fd);
}

void plat_debug_printf(const char *format, ...) {
    if (!format)
        return;
    char buffer[kMaxMessage];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return;
    plat_debug_output(buffer);
}

} // extern "C"
