/*
 * Prints the message, then ends via std::exit, which still runs static destructors.
 */
#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace plat {

void fatal(const std::string &message) {
    std::fprintf(stderr, "kvx platform: %s\n", message.c_str());
    std::fflush(stderr);
    std::exit(1);
}

} // namespace plat
