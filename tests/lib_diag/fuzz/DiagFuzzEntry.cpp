/*
 * Turns fuzz bytes into one call of a diagnostics or optics export. callOne reads a request, picks
 * an entry of kExports by its name and calls it where a refusal is tolerated.
 */
#include "DiagFuzzEntry.hpp"

#include <string>

#include "HbaDiagExports.h"
#include "HbaDiagnostics.h"

namespace diagfuzz {

namespace {

void postThenCancel(const Json::Value &request) {
    postDiagnostics(request);
    // Posted: it waits under its id until cancelled, and never runs here.
    Json::Value cancel;
    // diagRequestId turns the request's text id into the number that the posted test waits under,
    // so the cancel has to name that number.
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

void callOne(const uint8_t *data, size_t size) {
    const libfuzz::Request request = libfuzz::readRequest(data, size);
    const auto &chosen = libfuzz::pickExport(request.name, kExports);
    libfuzz::callRefusable([&] { chosen.call(request.body); });
}

} // namespace diagfuzz
