/*
 * Starts and stops the library on the emulated host, and turns raw bytes into a named request
 * whose export may refuse it.
 */
#include "LibraryFuzz.hpp"

#include <json/reader.h>

#include <cstdlib>
#include <memory>

#include "AgtLibCache.h"
#include "AgtLibInit.h"
#include "FuzzScratch.hpp"
#include "common/RorOvedeError.h"
#include "kvxl.h"
#include "kvxl_aen.h"
#include "kvxl_handle.h"
#include "platform/emu.hpp"

namespace libfuzz {

void start() {
    // Reset comes first, so state left by an earlier run does not reach this one.
    plat::emu::reset();
    plat::emu::start();
    kvxl_drv_check_reset();
    agent_kvxl_init();
}

void stop() {
    // The library is shut down before the emulator under it is reset.
    kvxl_aen_exit();
    kvxl_libexit();
    clear_adapter_cache();
    plat::emu::reset();
}

void startFuzzer() {
    kvxfuzz::useScratchAsRoot();
    setenv("KVX_TIME_SCALE", "0.01", 1);
    start();
    atexit(stop);
}

Request readRequest(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const size_t eol = bytes.find('\n');
    Request r;
    r.name = bytes.substr(0, eol);
    // Without a newline the whole input is the name and the body is empty.
    const std::string body = eol == std::string::npos ? std::string() : bytes.substr(eol + 1);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(body.data(), body.data() + body.size(), &r.body, &errors))
        r.body = Json::Value(body);
    return r;
}

size_t nameHash(const std::string &name) {
    size_t hash = 0;
    // Unsigned characters keep the hash the same where plain char is signed.
    for (unsigned char c : name)
        hash = hash * 31 + c;
    return hash;
}

void callRefusable(const std::function<void()> &call) {
    try {
        call();
    } catch (const RorOvedeError &) {
    } catch (const Json::Exception &) {
    }
}

} // namespace libfuzz
