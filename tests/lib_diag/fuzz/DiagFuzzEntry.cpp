#include "DiagFuzzEntry.hpp"

#include <json/reader.h>

#include <memory>
#include <string>

#include "AgtLibCache.h"
#include "AgtLibInit.h"
#include "HbaDiagExports.h"
#include "HbaDiagnostics.h"
#include "common/RorOvedeError.h"
#include "kvxl.h"
#include "kvxl_aen.h"
#include "kvxl_handle.h"
#include "platform/emu.hpp"

namespace diagfuzz {

namespace {

void postThenCancel(const Json::Value &request) {
    postDiagnostics(request);
    // Posted: it waits under its id until cancelled, and never runs here.
    Json::Value cancel;
    cancel["requestID"] = std::to_string(diagRequestId(request["requestID"].asString()));
    cancelTests(cancel);
}

void results(const Json::Value &request) { (void)getDiagnosticsResults(request); }
void pom(const Json::Value &request) { (void)getOpticsPOM(request); }
void sfp(const Json::Value &request) { (void)getOpticsSFP(request); }

const struct {
    const char *name;
    void (*call)(const Json::Value &);
} kExports[] = {
    {"postDiagnostics", postThenCancel}, {"startTests", startTests}, {"getDiagnosticsResults", results},
    {"cancelTests", cancelTests},        {"getOpticsPOM", pom},      {"getOpticsSFP", sfp},
};

} // namespace

void start() {
    plat::emu::reset();
    plat::emu::start();
    kvxl_drv_check_reset();
    agent_kvxl_init();
}

void stop() {
    kvxl_aen_exit();
    kvxl_libexit();
    clear_adapter_cache();
    plat::emu::reset();
}

void callOne(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const size_t eol = bytes.find('\n');
    const std::string name = bytes.substr(0, eol);
    const std::string body = eol == std::string::npos ? std::string() : bytes.substr(eol + 1);
    const size_t count = sizeof kExports / sizeof kExports[0];
    size_t pick = 0;
    for (unsigned char c : name)
        pick = pick * 31 + c;
    pick %= count;
    for (size_t i = 0; i < count; ++i)
        if (name == kExports[i].name)
            pick = i;

    Json::Value request;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(body.data(), body.data() + body.size(), &request, &errors))
        request = Json::Value(body);
    try {
        kExports[pick].call(request);
    } catch (const RorOvedeError &) {
    } catch (const Json::Exception &) {
    }
}

} // namespace diagfuzz
