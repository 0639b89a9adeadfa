// A small host for the diagnostics and pass-through tests: an FC HBA whose
// port sees three remote ports (one not logged in) and has one virtual
// port, and a CNA with an FCoE and an Ethernet function. Requests go
// through the real transport into the emulated drivers; the command log
// shows what reached them.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLog.hpp"
#include "EmuHost.hpp"
#include "TempRoot.hpp"
#include "kvxl.h"
#include "platform/emu.hpp"

namespace diagtest {

constexpr const char *kFcPort = "10:00:00:0c:7e:d1:00:01";
constexpr const char *kVport = "20:00:00:0c:7e:d1:00:99";
constexpr const char *kFcoePort = "10:00:00:0c:7e:d2:00:01";
constexpr const char *kEthMac = "00:0c:7e:d2:00:02";
constexpr const char *kTarget = "50:06:0e:80:10:3a:7b:00";   // 0x010400
constexpr const char *kTape = "21:00:00:24:ff:3d:52:10";     // 0x010500
constexpr const char *kOffline = "21:00:00:24:ff:00:00:03";  // not logged in
constexpr const char *kStranger = "21:00:00:24:ff:00:00:77"; // unknown to the fabric

inline const char *hostJson() {
    return R"({
  "adapters": [
    {
      "serial": "DIAG01", "name": "hba", "model": "KV-825", "cardType": 19, "hwPath": "0000:0a:00",
      "iocs": [{
        "number": 0, "pciPath": "0000:0a:00.0", "pciFunction": 0, "portMode": 1,
        "functions": [{
          "type": "FC", "scsiPort": 2, "pwwn": "10:00:00:0c:7e:d1:00:01", "nwwn": "20:00:00:0c:7e:d1:00:01",
          "portId": "0x010200", "state": 5, "speed": 8,
          "optics": {"present": true, "media": 3, "vendor": "OPTIVEX", "partNumber": "OPX-8G-SW"},
          "lports": [{"pwwn": "20:00:00:0c:7e:d1:00:99", "nwwn": "20:00:00:0c:7e:d1:00:98", "portId": "0x010203",
                      "state": 2, "virtual": true}],
          "rports": [
            {"pwwn": "50:06:0e:80:10:3a:7b:00", "nwwn": "50:06:0e:80:10:3a:7b:01", "portId": "0x010400",
             "state": 3, "target": true, "symbolicName": "Halden ArrayOne 4100", "linkErrors": [1, 2, 3, 4, 5, 4000000000]},
            {"pwwn": "21:00:00:24:ff:3d:52:10", "nwwn": "20:00:00:24:ff:3d:52:10", "portId": "0x010500",
             "state": 3, "target": true, "symbolicName": ""},
            {"pwwn": "21:00:00:24:ff:00:00:03", "nwwn": "20:00:00:24:ff:00:00:03", "portId": 0, "state": 1}
          ]
        }]
      }]
    },
    {
      "serial": "DIAG02", "name": "cna", "model": "KV-1020", "cardType": 20, "kind": 2, "cna": true,
      "hwPath": "0000:0b:00",
      "iocs": [{
        "number": 0, "pciPath": "0000:0b:00.0", "pciFunction": 0, "portMode": 2, "portMode2": 2,
        "functions": [
          {"type": "FCoE", "scsiPort": 3, "pwwn": "10:00:00:0c:7e:d2:00:01", "nwwn": "20:00:00:0c:7e:d2:00:01",
           "mac": "00:0c:7e:d2:00:01", "portId": "0x0a1100", "state": 5},
          {"type": "Ethernet", "ethFunction": 0, "mac": "00:0c:7e:d2:00:02", "guid": "{6B2C1A31-0001-4C1E-9A77-000C7ED20002}",
           "connectionName": "Ethernet 2"}
        ]
      }]
    }
  ]
})";
}

// The WWN as the library holds it: the wire bytes in memory order.
inline uint64_t wwn(const char *text) {
    plat::emu::Wwn w;
    EXPECT_TRUE(plat::emu::parseWwn(text, w)) << text;
    uint64_t v;
    memcpy(&v, w.bytes.data(), sizeof v);
    return v;
}

using kvxtest::armFault;
using kvxtest::failCommand;
using kvxtest::withFunction;

class DiagHost : public ::testing::Test {
protected:
    void SetUp() override {
        plat::emu::loadHostJson(hostJson(), "diag-host.json");
        plat::emu::start();
        plat::emu::setCommandLog(true);
        kvxl_drv_check_reset();
        ASSERT_EQ(KVX_STATUS_OK, kvxl_libinit(1));
        ASSERT_EQ(2, kvxl_adapter_scan());
        fc_ = kvxl_port_get_by_wwn(wwn(kFcPort));
        fcoe_ = kvxl_port_get_by_wwn(wwn(kFcoePort));
        plat::emu::Mac m;
        ASSERT_TRUE(plat::emu::parseMac(kEthMac, m));
        eth_ = kvxl_port_get_by_mac(m.bytes.data());
        ASSERT_NE(nullptr, fc_);
        ASSERT_NE(nullptr, fcoe_);
        ASSERT_NE(nullptr, eth_);
    }
    void TearDown() override { kvxl_libexit(); }

    // Log lines of one command code, oldest first.
    std::vector<Json::Value> sent(uint32_t code) const { return kvxtest::CommandLog(root_.path()).of(code); }
    // The argument summary of the last request of this code ("" when none).
    std::string lastArgs(uint32_t code) const {
        auto lines = sent(code);
        return lines.empty() ? std::string() : lines.back()["args"].asString();
    }

    kvxtest::TempRoot root_;
    kvxl_s *fc_ = nullptr;
    kvxl_s *fcoe_ = nullptr;
    kvxl_s *eth_ = nullptr;
};

} // namespace diagtest
