// The fields of a port handle and an adapter node that change after start-up
// (port name, adapter name, current MAC) while other requests read them: a
// reader gets one whole value, the old or the new, never a mix. Run under
// ThreadSanitizer too (docs/developing.md, "Other checks"), which sees the unguarded
// access itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "IocHost.hpp"

namespace iocstest {
namespace {

using SharedFields = IocHost;

constexpr int kRounds = 150;

// Two values of each field, long enough that a torn copy shows as a mix.
const std::string kNames[2] = {std::string(63, 'a'), std::string(63, 'b')};
const plat::emu::Mac kMacs[2] = {{{0x02, 0x11, 0x11, 0x11, 0x11, 0x11}}, {{0x02, 0x22, 0x22, 0x22, 0x22, 0x22}}};

std::string macText(const uint8_t *mac) {
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

TEST_F(SharedFields, ReadersSeeWholeNamesAndMacsWhileTheyChange) {
    start();
    kvxl_s *eth = ethPort();
    kvxl_s *fcoe = fcPort(kCna, 0);
    ASSERT_NE(nullptr, eth);
    ASSERT_NE(nullptr, fcoe);
    char first[64];
    ASSERT_NE(nullptr, kvxl_handle_copy_port_name(fcoe, first, sizeof first));
    const std::set<std::string> portNames = {first, kNames[0], kNames[1]};
    const std::set<std::string> adapterNames = {"cna", kNames[0], kNames[1]};
    const std::set<std::string> macs = {macText(kMacs[0].bytes.data()), macText(kMacs[1].bytes.data()),
                                        "00:05:1e:00:00:12"};

    // One request changes the names and refreshes the current MAC after the
    // driver changed it (as when a team takes the port over) ...
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            plat::emu::withHost([&](plat::emu::Host &h) { h.adapters[1].iocs[0].functions[1].currentMac = kMacs[i % 2]; });
            uint8_t mac[6];
            kvxl_port_get_curr_mac(eth, mac);
            kvxl_port_set_name(fcoe, kNames[i % 2].c_str());
            kvxl_adapter_set_name(kCna, kNames[i % 2].c_str());
        }
    });
    // ... while another reads them, as the port and adapter queries do.
    for (int i = 0; i < kRounds; ++i) {
        uint8_t mac[6] = {};
        kvxl_port_get_curr_mac(eth, mac);
        EXPECT_EQ(1u, macs.count(macText(mac))) << macText(mac);
        char name[64];
        ASSERT_NE(nullptr, kvxl_handle_copy_port_name(fcoe, name, sizeof name));
        EXPECT_EQ(1u, portNames.count(name)) << name;
        ASSERT_NE(nullptr, kvxl_adapter_copy_name(kCna, name, sizeof name));
        EXPECT_EQ(1u, adapterNames.count(name)) << name;
        const kvxl_adapter_s *found = kvxl_adapter_find(kNames[i % 2].c_str());
        EXPECT_TRUE(found == nullptr || found == kvxl_adapter_get_by_id(kCna));
    }
    writer.join();
}

} // namespace
} // namespace iocstest
