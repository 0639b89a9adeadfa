/*
 * Builds the JSON text of a host with two adapters, scans the library on it and keeps the four
 * port handles the tests work with. start() shuts the library down before it scans, so a test can
 * call it again with other keys for the first FC function, and it fetches the handles anew each
 * time. The command log is switched on and cleared last, so a test counts only commands sent after
 * the setup.
 */
#include "EthHost.hpp"

#include <cstdio>
#include <sstream>

namespace ethtest {

using namespace kvxltest;

const std::string FC_KEY = KVXL_FC_PARAM_KEY;
const std::string FCOE_KEY = KVXL_FCOE_PARAM_KEY;
const char *const W_FC1 = "20:00:00:05:1e:aa:00:01";
const char *const W_FC2 = "20:00:00:05:1e:aa:00:02";
const char *const W_FCOE = "20:00:00:05:1e:bb:00:01";
const char *const W_VPORT = "24:00:00:05:1e:aa:00:01";
const char *const MAC_FCOE = "00:05:1e:bb:00:01";
const char *const MAC_ETH = "00:05:1e:bb:00:02";

std::string testHost(const std::string &fcExtra) {
    std::string f1 = fc(2, W_FC1);
    // Dropping the closing brace lets more keys follow inside the same JSON object; the final "}"
    // below closes it again. With fcExtra set to "qos": true, that key lands after the lports
    // array.
    f1.pop_back();
    f1 += std::string(R"(, "lports": [{"pwwn": ")") + W_VPORT + R"(", "nwwn": "28:00:00:05:1e:aa:00:01", "virtual": true}])" +
          (fcExtra.empty() ? "" : ", " + fcExtra) + "}";
    std::string e = eth(0, MAC_ETH);
    e.pop_back();
    e += R"(, "vnic": {"mtu": 9000, "iscsiPriority": 5, "defaultPriority": 2, "txFunctions": 3, "rxFunctions": 4, "offloads": 65}})";
    return host({adapter("FCA1", "0000:0a:00.0", {ioc(0, 0, {f1}), ioc(1, 1, {fc(3, W_FC2)})}),
                 adapter("CNA1", "0000:0b:00.0", {ioc(0, 0, {fcoe(4, W_FCOE, MAC_FCOE), e})},
                         R"("cna": true, "kind": 2)")});
}

void EthHost::SetUp() { start(""); }

void EthHost::start(const std::string &fcExtra) {
    kvxl_libexit();
    ASSERT_EQ(2, scan(testHost(fcExtra)));
    kvxl_ioc_s *a0 = kvxl_adapter_get_ioc(kvxl_adapter_get_by_id(1), 0);
    kvxl_ioc_s *a1 = kvxl_adapter_get_ioc(kvxl_adapter_get_by_id(1), 1);
    kvxl_ioc_s *b0 = kvxl_adapter_get_ioc(kvxl_adapter_get_by_id(2), 0);
    ASSERT_TRUE(a0 && a1 && b0);
    fc1_ = kvxl_ioc_get_fc_port(a0, 0);
    fc2_ = kvxl_ioc_get_fc_port(a1, 0);
    fcoe_ = kvxl_ioc_get_fc_port(b0, 0);
    eth_ = kvxl_ioc_get_eth_port(b0, 0);
    ASSERT_TRUE(fc1_ && fc2_ && fcoe_ && eth_);
    plat::emu::setCommandLog(true);
    clearLog();
}

void EthHost::clearLog() { kvxtest::CommandLog(root_.path()).clear(); }

std::vector<Json::Value> EthHost::log() const { return kvxtest::CommandLog(root_.path()).all(); }

std::vector<Json::Value> EthHost::logOf(uint32_t code) const { return kvxtest::CommandLog(root_.path()).of(code); }

} // namespace ethtest
