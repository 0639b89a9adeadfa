/*
 * Turns a fault into the text of an environment variable, set on construction and removed on
 * destruction; an earlier value is not restored.
 */
#include "ReadFault.hpp"

#include <cerrno>
#include <cstdlib>

namespace kvxtest {

const ReadFaultCase kReadFaults[3] = {
    {"open fails with EMFILE", EMFILE, -1},
    {"open fails with EACCES", EACCES, -1},
    {"read fails with EIO after 5 bytes", EIO, 5},
};

std::string ReadFault::setting(const std::string &ending, int error, long after) {
    // Error 5 after 5 bytes for x.cfg gives 5:5:x.cfg; a negative count is written as a dash.
    return std::to_string(error) + ":" + (after < 0 ? std::string("-") : std::to_string(after)) + ":" + ending;
}

ReadFault::ReadFault(const std::string &ending, int error, long after) {
    setenv("KVX_READ_FAULT", setting(ending, error, after).c_str(), 1);
}

ReadFault::~ReadFault() { unsetenv("KVX_READ_FAULT"); }

} // namespace kvxtest
