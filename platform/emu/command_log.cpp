// Command log: one JSON object per line in <root>/emu/commands.log, written
// with one append so lines from concurrent requests (and processes sharing
// the root) never interleave.
#include <fcntl.h>
#include <unistd.h>

#include "emu_internal.hpp"
#include "root.hpp"

namespace plat::emu {

void writeLogLine(const Json::Value &line) {
    static std::mutex lock;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
    std::string text = Json::writeString(w, line) + "\n";
    std::string path;
    if (rootFile("emu/commands.log", path) != 0)
        return;
    std::lock_guard<std::mutex> g(lock);
    int fd = openPrivateFile(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return;
    writeAll(fd, text.data(), text.size());
    ::close(fd);
}

} // namespace plat::emu
