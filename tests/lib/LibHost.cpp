/*
 * Runs the library against an emulated host, with helpers that shape the host's JSON or read the
 * library's events back. A test hands a description to build(), which loads it, starts the
 * emulator and then the library. SetUp has begun the log capture by then, so start-up messages are
 * kept. TearDown stops the library first, then clears the cache, and drops the log last.
 */
#include "LibHost.hpp"

#include <json/json.h>

#include "AgtLibEvent.h"
#include "AgtLibInit.h"
#include "AgtLibVport.h"
#include "LibLog.hpp"
#include "kvxl_aen.h"
#include "platform/emu.hpp"

namespace libtest {

std::string iocInMode(int number, int mode, const std::vector<std::string> &functions) {
    std::string json = kvxltest::ioc(number, number, functions);
    // substr(1) drops the opening brace, so portMode becomes the first member of the same object.
    return "{\"portMode\": " + std::to_string(mode) + ", " + json.substr(1);
}

std::string hostRefusingTheFirstCreation() {
    Json::Value host;
    Json::Reader().parse(plat::emu::defaultHostJson(), host);
    Json::Value f;
    f["kind"] = "fail-command";
    f["code"] = "0x0C7E0501";
    f["count"] = 1;
    f["status"] = 2;
    host["faults"].append(f);
    return Json::FastWriter().write(host);
}

std::vector<hbaEventInfo_t> storedEvents() {
    std::vector<hbaEventInfo_t> area(EVENT_RING_SLOTS);
    // Goes in as the room in the area and comes back as the number of records, to which the area
    // is cut.
    uint32_t count = EVENT_RING_SLOTS;
    if (hba_getEvents(0, &count, area.data()) != 0)
        return {};
    area.resize(count);
    return area;
}

void LibHost::SetUp() { captureLog(root_.path()); }

void LibHost::stop() {
    // Start-up started the event threads; shut-down stops them first, then
    // takes the registrations and the ring down.
    kvxl_aen_exit();
    vportResyncStop();
    hba_deRegisterEvents();
    kvxl_libexit();
}

void LibHost::TearDown() {
    // A test may have called stop() itself already, so its steps must bear a second run.
    stop();
    clear_adapter_cache();
    stopLog();
}

int LibHost::build(const std::string &hostJson, const std::function<void()> &beforeStart) {
    plat::emu::loadHostJson(hostJson, "lib-test-host.json");
    plat::emu::start();
    if (beforeStart)
        beforeStart();
    kvxl_drv_check_reset();
    return agent_kvxl_init();
}

std::string LibHost::log() const { return capturedLog(root_.path()); }

} // namespace libtest
