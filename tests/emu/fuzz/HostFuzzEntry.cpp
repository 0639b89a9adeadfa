/*
 * Runs the host description parser on raw bytes and sorts the outcome into accepted, refused or
 * abort.
 */
#include "HostFuzzEntry.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/emu.hpp"

bool fuzzHostDescription(const uint8_t *data, size_t size) {
    try {
        plat::emu::parseHost(std::string(reinterpret_cast<const char *>(data), size), "fuzz.json");
        return true;
    } catch (const std::runtime_error &e) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (std::string(e.what()).rfind("fuzz.json: ", 0) != 0)
            abort();
        return false;
    }
}
