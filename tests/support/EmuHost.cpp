/*
 * Finds a function by walking adapters, their iocs and their functions inside one withHost call,
 * and builds or arms faults for the emulated drivers. A fault from failCommand has no effect until
 * it is passed to plat::emu::armFault, whereas armFault here does both steps.
 */
#include "EmuHost.hpp"

#include <gtest/gtest.h>

namespace kvxtest {

void withFunction(const std::string &port, const std::function<void(plat::emu::Function &)> &fn) {
    bool found = false;
    plat::emu::Wwn w;
    plat::emu::Mac m;
    // Text that parses as neither form matches nothing and ends in the failure below.
    const bool isWwn = plat::emu::parseWwn(port, w), isMac = plat::emu::parseMac(port, m);
    plat::emu::withHost([&](plat::emu::Host &h) {
        for (auto &a : h.adapters)
            for (auto &i : a.iocs)
                for (auto &f : i.functions)
                    if (!found && ((isWwn && f.pwwn == w) || (isMac && f.mac == m))) {
                        // Setting this first limits fn to one call, even if a later function has
                        // the same address.
                        found = true;
                        fn(f);
                    }
    });
    ASSERT_TRUE(found) << "no function " << port;
}

plat::emu::Fault failCommand(uint32_t code, uint32_t status, bool transport) {
    plat::emu::Fault f;
    f.kind = "fail-command";
    f.code = code;
    f.status = status;
    f.transport = transport;
    return f;
}

void armFault(const std::string &kind, uint32_t code, uint64_t value, uint32_t status, uint32_t count,
              const std::string &device) {
    plat::emu::Fault f;
    f.kind = kind;
    f.code = code;
    f.value = value;
    f.status = status;
    f.count = count;
    f.device = device;
    plat::emu::armFault(f);
}

} // namespace kvxtest
