#include "PortHost.hpp"

#include <json/json.h>

#include "AgtLibCache.h"
#include "AgtLibInit.h"
#include "CommandLog.hpp"
#include "EmuHost.hpp"

namespace porttest {

const char *const kFcPort = "10:00:00:05:1E:00:00:01";
const char *const kFcPort2 = "10:00:00:05:1E:00:00:02";
const char *const kVport = "10:00:00:05:1E:00:00:0A";
const char *const kTarget = "50:00:00:00:00:00:00:01";
const char *const kTarget2 = "50:00:00:00:00:00:00:02";
const char *const kInitiator = "21:00:00:00:00:00:00:03";
const char *const kFcoePort = "20:00:00:05:1E:00:01:01";
const char *const kFcoeMac = "00:05:1E:00:01:01";
const char *const kEthMac = "00:05:1E:00:01:02";
const char *const kSerialFc = "FCA1";

std::string hostJson() {
    return R"({
  "adapters": [{
    "serial": "FCA1", "name": "fc adapter", "model": "fc model", "hwPath": "0000:0a:00", "kind": 1,
    "cardModel": 815,
    "pciFunctionConfig": [{"function": 0, "bandwidth": 25}],
    "iocs": [{"number": 0, "pciFunction": 0, "pciPath": "0000:0a:00.0", "portMode": 1, "functions": [{
      "type": "FC", "scsiPort": 2, "portName": "fc0", "portId": "0x010200", "state": 5, "speed": 8,
      "pwwn": "10:00:00:05:1e:00:00:01", "nwwn": "20:00:00:05:1e:00:00:01", "statsSeed": 500,
      "lports": [{"pwwn": "10:00:00:05:1e:00:00:0a", "nwwn": "20:00:00:05:1e:00:00:0a", "portId": "0x010300",
                  "virtual": true, "symbolicName": "vport one"}],
      "rports": [
        {"pwwn": "50:00:00:00:00:00:00:01", "nwwn": "50:00:00:00:00:00:00:00", "portId": "0x010400",
         "state": 3, "speed": 8, "classOfService": 8, "frameSize": 2048, "target": true,
         "symbolicName": "array one", "qosPriority": 2, "qosFlowId": 7, "rateLimited": true,
         "luns": [
           {"lun": 0, "vendor": "VENDA", "product": "ARRAY", "revision": "0101", "blocks": 2097152,
            "blockSize": 512, "serial": "SN-0000-0001"},
           {"lun": 1, "vendor": "VENDA", "product": "BIG", "revision": "0102", "blocks": "0x200000000",
            "blockSize": 512},
           {"lun": 2, "vendor": "VENDT", "product": "TAPE", "revision": "0201", "deviceType": 1}
         ]},
        {"pwwn": "50:00:00:00:00:00:00:02", "nwwn": "50:00:00:00:00:00:00:00", "portId": "0x010500",
         "state": 3, "speed": 4, "target": true, "luns": [{"lun": 0, "blocks": 10}]},
        {"pwwn": "21:00:00:00:00:00:00:03", "nwwn": "20:00:00:00:00:00:00:03", "portId": 0,
         "state": 1, "target": false}
      ]
    }]},
    {"number": 1, "pciFunction": 1, "pciPath": "0000:0a:00.1", "portMode": 1, "functions": [{
      "type": "FC", "scsiPort": 3, "portName": "fc1", "state": 5, "speed": 8,
      "pwwn": "10:00:00:05:1e:00:00:02", "nwwn": "20:00:00:05:1e:00:00:02"}]}]
  },
  {
    "serial": "CNA1", "name": "cna adapter", "model": "cna model", "hwPath": "0000:0b:00", "kind": 2,
    "cna": true, "mezzanine": true, "cardModel": 1010,
    "iocs": [{"number": 0, "pciFunction": 0, "pciPath": "0000:0b:00.0", "portMode": 2, "portMode2": 2,
      "functions": [
        {"type": "FCoE", "scsiPort": 4, "pwwn": "20:00:00:05:1e:00:01:01", "nwwn": "10:00:00:05:1e:00:01:01",
         "mac": "00:05:1e:00:01:01", "state": 5, "speed": 10},
        {"type": "Ethernet", "ethFunction": 0, "mac": "00:05:1e:00:01:02", "portName": "eth0",
         "connectionName": "Local Area Connection 2", "guid": "{00000000-0000-0000-0000-000000000001}",
         "state": 5, "speed": 10}
      ]}]
  }],
  "osDevices": [
    {"name": "PhysicalDrive1", "target": "\\Device\\Harddisk1\\DR1", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 0},
    {"name": "PhysicalDrive2", "target": "\\Device\\Harddisk2\\DR2", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 1},
    {"name": "Tape0", "target": "\\Device\\Tape0", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 2}
  ]
})";
}

void PortHost::SetUp() {
    LibHost::SetUp();
    ASSERT_EQ(0, build(hostJson()));
    plat::emu::setCommandLog(true);
    clearCommands();
}

void PortHost::rebuild(const std::function<void(Json::Value &)> &fn) {
    stop();
    clear_adapter_cache();
    Json::Value host;
    std::istringstream in(hostJson());
    Json::CharReaderBuilder b;
    std::string errs;
    ASSERT_TRUE(Json::parseFromStream(b, in, &host, &errs)) << errs;
    fn(host);
    plat::emu::loadHostJson(Json::writeString(Json::StreamWriterBuilder(), host), "port-test-host.json");
    plat::emu::start();
    kvxl_drv_check_reset();
    ASSERT_EQ(0, agent_kvxl_init());
    plat::emu::setCommandLog(true);
    clearCommands();
}

void PortHost::failCommand(uint32_t code, uint32_t status, uint32_t count) {
    kvxtest::armFault("fail-command", code, 0, status, count);
}

std::vector<uint32_t> PortHost::commands() const {
    std::vector<uint32_t> out;
    for (const Json::Value &v : kvxtest::CommandLog(root_.path()).all())
        out.push_back(static_cast<uint32_t>(std::stoul(v["code"].asString(), nullptr, 16)));
    return out;
}

size_t PortHost::sent(uint32_t code) const { return kvxtest::CommandLog(root_.path()).of(code).size(); }

void PortHost::clearCommands() { kvxtest::CommandLog(root_.path()).clear(); }

} // namespace porttest
