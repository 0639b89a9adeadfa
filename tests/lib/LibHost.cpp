#include "LibHost.hpp"

#include "AgtLibEvent.h"
#include "AgtLibInit.h"
#include "AgtLibVport.h"
#include "LibLog.hpp"
#include "kvxl_aen.h"
#include "platform/emu.hpp"

namespace libtest {

std::string iocInMode(int number, int mode, const std::vector<std::string> &functions) {
    std::string json = kvxltest::ioc(number, number, functions);
    return "{\"portMode\": " + std::to_string(mode) + ", " + json.substr(1);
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
    stop();
    clear_adapter_cache();
    stopLog();
}

int LibHost::build(const std::string &hostJson) {
    plat::emu::loadHostJson(hostJson, "lib-test-host.json");
    plat::emu::start();
    kvxl_drv_check_reset();
    return agent_kvxl_init();
}

std::string LibHost::log() const { return capturedLog(root_.path()); }

} // namespace libtest
