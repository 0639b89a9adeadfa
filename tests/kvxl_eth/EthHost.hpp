// The host of the module command tests: an FC HBA with two ports and a
// converged adapter with an FCoE and an Ethernet function, the library
// scanned on it, and readers of the emulator's command log.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "CommandLog.hpp"
#include "EmuHost.hpp"
#include "KvxlHost.hpp"
#include "platform/emu.hpp"

namespace ethtest {

extern const std::string FC_KEY, FCOE_KEY;
extern const char *const W_FC1, *const W_FC2, *const W_FCOE, *const W_VPORT, *const MAC_FCOE, *const MAC_ETH;

// The default test host; `fcExtra` adds keys to the first FC function.
std::string testHost(const std::string &fcExtra = "");

class EthHost : public kvxltest::KvxlHost {
protected:
    void SetUp() override;
    void start(const std::string &fcExtra);

    kvxl_s *fc1() const { return fc1_; }
    kvxl_s *fc2() const { return fc2_; }
    kvxl_s *fcoe() const { return fcoe_; }
    kvxl_s *eth() const { return eth_; }

    // Command log lines since the last clearLog().
    void clearLog();
    std::vector<Json::Value> log() const;
    // Lines of one command code.
    std::vector<Json::Value> logOf(uint32_t code) const;

    kvxl_s *fc1_ = nullptr, *fc2_ = nullptr, *fcoe_ = nullptr, *eth_ = nullptr;
};

using kvxtest::withFunction;

} // namespace ethtest
