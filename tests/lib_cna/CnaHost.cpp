/*
 * Finds the converged adapter's functions in the emulated host, arms driver failures and wraps
 * export calls with their checks. A test usually changes the host or arms a fault, calls ok or
 * failsWith, then picks rows from the reply by name.
 */
#include "CnaHost.hpp"

#include <gtest/gtest.h>

namespace cnatest {

using namespace libtest;

const std::string EMAC0 = "00:0C:7E:B4:62:21", EMAC1 = "00:0C:7E:B4:62:25";
const std::string FMAC0 = "00:0C:7E:B4:62:22", FMAC1 = "00:0C:7E:B4:62:26";
const std::string FCOE0 = "10:00:00:0C:7E:B4:62:20", FCOE1 = "10:00:00:0C:7E:B4:62:24";
const std::string FC0 = "10:00:00:0C:7E:A1:04:70";
const std::string NO_MAC = "00:0C:7E:B4:62:99";
const std::string NO_WWN = "10:00:00:0C:7E:B4:62:99";
const std::string BAD_MAC = "00:0C:7E:B4:62:2G";
const std::string BAD_WWN = "10:00:00:0C:7E:B4:62:2G";

namespace {

// Takes the first match on a converged adapter. The reference points into h and must not outlive
// it.
plat::emu::Function &functionOf(plat::emu::Host &h, int port, plat::emu::FunctionType type) {
    for (plat::emu::Adapter &a : h.adapters) {
        if (!a.cna)
            continue;
        // A port number the adapter does not have makes at() throw.
        for (plat::emu::Function &f : a.iocs.at(static_cast<size_t>(port)).functions)
            if (f.type == type)
                return f;
    }
    throw std::runtime_error("no such function in the default host");
}

} // namespace

plat::emu::Function &CnaHost::ethFunction(plat::emu::Host &h, int port) {
    return functionOf(h, port, plat::emu::FunctionType::Ethernet);
}

plat::emu::Function &CnaHost::fcoeFunction(plat::emu::Host &h, int port) {
    return functionOf(h, port, plat::emu::FunctionType::Fcoe);
}

void failNext(uint32_t code, uint32_t status, uint32_t count) {
    // With both numbers at ten digits the text is just over 100 characters, so it fits.
    char text[200];
    snprintf(text, sizeof text,
             R"({"faults": [{"kind": "fail-command", "code": "0x%08X", "count": %u, "status": %u}]})", code, count,
             status);
    plat::emu::applyControl(text, "test");
}

Json::Value okValue(Json::Value (*fn)(const Json::Value &), const Json::Value &request) {
    Outcome out = callExportValue(fn, request);
    // EXPECT, as ASSERT cannot be used in a function that returns a value; the reply goes back
    // even after a failure.
    EXPECT_EQ(0, out.code) << jsonText(request) << " -> " << out.message;
    EXPECT_FALSE(out.jsonError) << out.message;
    return out.reply;
}

Json::Value ok(Json::Value (*fn)(const Json::Value &), const std::string &request) {
    return okValue(fn, parseJson(request));
}

std::string failsWith(int code, Json::Value (*fn)(const Json::Value &), const std::string &request) {
    Outcome out = callExport(fn, request);
    EXPECT_EQ(code, out.code) << request << " -> " << out.message << " / " << jsonText(out.reply);
    return out.message;
}

int rowIndex(const Json::Value &rows, const std::string &name) {
    // A reply that is no array gives -1, and among equal names the first wins.
    for (Json::ArrayIndex i = 0; rows.isArray() && i < rows.size(); ++i)
        if (rows[i]["name"].asString() == name)
            return static_cast<int>(i);
    return -1;
}

std::string rowValue(const Json::Value &rows, const std::string &name) {
    const int i = rowIndex(rows, name);
    // An absent row and an empty value look alike here; rowIndex tells them apart.
    return i < 0 ? std::string() : rows[i]["value"].asString();
}

} // namespace cnatest
