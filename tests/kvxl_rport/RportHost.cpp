/*
 * Sets up an emulated host from one JSON model and gives each test a port handle, a way to alter
 * the model and a view of the commands sent. SetUp scans the model, takes the first port of
 * adapter 1 and then turns the command log on and empties it, so a test starts with a log free of
 * start-up traffic. Tests edit the model through change, with rport finding an entry by its WWN.
 * The log is read afresh from under root_ at each call, so clearLog decides which commands a later
 * count covers.
 */
#include "RportHost.hpp"

#include <json/json.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "CommandLog.hpp"

namespace rporttest {

// These texts must stay equal to the ones in kHost: rport compares the parsed values and throws
// when none matches.
const char *const kPort = "10:00:00:05:1e:00:00:01";
const char *const kVport = "10:00:00:05:1e:00:00:0a";
const char *const kP2pLport = "10:00:00:05:1e:00:00:0b";
const char *const kTarget1 = "50:00:00:00:00:00:00:01";
const char *const kTarget2 = "50:00:00:00:00:00:00:02";
const char *const kInitiator = "21:00:00:00:00:00:00:03";

namespace {

// The order of the remote ports matters: tests expect the targets at SCSI ids 0 and 1 and the
// initiator last in the list. LUN 1 has 0x200000000 blocks of 4096 bytes, 32 TiB, a block count
// that does not fit 32 bits.
const char kHost[] = R"({
  "adapters": [{
    "serial": "RP1", "name": "rp", "model": "rp model", "hwPath": "0000:0a:00",
    "iocs": [{"number": 0, "pciFunction": 0, "pciPath": "0000:0a:00.0", "functions": [{
      "type": "FC", "scsiPort": 2, "portName": "fc0", "portId": "0x010200", "state": 5, "speed": 8,
      "pwwn": "10:00:00:05:1e:00:00:01", "nwwn": "20:00:00:05:1e:00:00:01",
      "fabricName": "10:00:00:05:1e:ff:ff:01", "statsSeed": 500,
      "lports": [
        {"pwwn": "10:00:00:05:1e:00:00:0a", "nwwn": "20:00:00:05:1e:00:00:0a", "portId": "0x010300",
         "virtual": true, "symbolicName": "vport one"},
        {"pwwn": "10:00:00:05:1e:00:00:0b", "nwwn": "20:00:00:05:1e:00:00:0b", "portId": "0x000001",
         "portType": 21}
      ],
      "rports": [
        {"pwwn": "50:00:00:00:00:00:00:01", "nwwn": "50:00:00:00:00:00:00:00", "portId": "0x010400",
         "state": 3, "speed": 8, "classOfService": 8, "frameSize": 2048, "target": true,
         "symbolicName": "array one", "qosPriority": 2, "qosFlowId": 7, "rateLimited": true,
         "itnFlags": "01 00 01 01", "linkErrors": [1, 2, 3, 4, 5, 70000],
         "luns": [
           {"lun": 0, "vendor": "VENDA", "product": "ARRAY", "revision": "0101", "blocks": 1000, "blockSize": 512},
           {"lun": 1, "vendor": "VENDA", "product": "ARRAY", "revision": "0101", "blocks": "0x200000000",
            "blockSize": 4096}
         ]},
        {"pwwn": "50:00:00:00:00:00:00:02", "nwwn": "50:00:00:00:00:00:00:00", "portId": "0x010500",
         "state": 3, "speed": 4, "target": true, "luns": [{"lun": 0, "blocks": 10}]},
        {"pwwn": "21:00:00:00:00:00:00:03", "nwwn": "20:00:00:00:00:00:00:03", "portId": 0,
         "state": 1, "target": false}
      ]
    }]}]
  }],
  "osDevices": [
    {"name": "PhysicalDrive1", "target": "\\Device\\Harddisk1\\DR1", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 0},
    {"name": "PhysicalDrive2", "target": "\\Device\\Harddisk2\\DR2", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 1},
    {"name": "Tape0", "target": "\\Device\\Tape0", "portNumber": 2, "pathId": 0, "targetId": 1, "lun": 0},
    {"name": "Scanner0", "target": "\\Device\\Scanner0", "portNumber": 3, "pathId": 0, "targetId": 0, "lun": 0},
    {"name": "E:", "target": "\\Device\\CdRom0", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 0},
    {"name": "F:", "target": "\\Device\\HarddiskVolume3", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 0},
    {"name": "G:", "target": "\\Device\\cdrom1", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 0},
    {"name": "A:", "target": "\\Device\\CdRom7", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 0},
    {"name": "Disk0", "target": "\\Device\\Harddisk0", "portNumber": 2, "pathId": 0, "targetId": 0, "lun": 0}
  ]
})";

} // namespace

uint64_t wwn(const std::string &text) {
    plat::emu::Wwn w;
    if (!plat::emu::parseWwn(text, w))
        ADD_FAILURE() << "bad WWN text " << text;
    uint64_t v = 0;
    // Copies the bytes without swapping. On a little-endian machine "50:00:00:00:00:00:00:01"
    // becomes 0x0100000000000050, so these values suit comparison, not printing.
    memcpy(&v, w.bytes.data(), sizeof v);
    return v;
}

void RportHost::SetUp() {
    ASSERT_EQ(1, scan(kHost));
    h_ = kvxl_adapter_get_first_port(kvxl_adapter_get_by_id(1));
    ASSERT_NE(nullptr, h_);
    plat::emu::setCommandLog(true);
    clearLog();
}

// Leaves h_ as SetUp set it, so a test goes on with the same handle after the change.
void RportHost::change(const std::function<void(plat::emu::Host &)> &fn) { plat::emu::withHost(fn); }

// The reference points into h and lasts no longer than h or the next change to the size of rports.
// A missing port throws, as a reference cannot stand for "not found".
plat::emu::RemotePort &RportHost::rport(plat::emu::Host &h, const char *pwwn) {
    plat::emu::Wwn w;
    plat::emu::parseWwn(pwwn, w);
    for (auto &rp : port(h).rports)
        if (rp.pwwn == w)
            return rp;
    throw std::runtime_error(std::string("no remote port ") + pwwn);
}

std::vector<LogLine> RportHost::log() const {
    std::vector<LogLine> out;
    for (const Json::Value &v : kvxtest::CommandLog(root_.path()).all()) {
        LogLine l;
        l.code = static_cast<uint32_t>(std::stoul(v["code"].asString(), nullptr, 16));
        l.inLen = v["inLen"].asUInt();
        // Entries without an "R" member read as 0.
        l.requestSize = v.isMember("R") ? v["R"].asUInt() : 0;
        l.result = v["result"].asString();
        out.push_back(l);
    }
    return out;
}

void RportHost::clearLog() { kvxtest::CommandLog(root_.path()).clear(); }

size_t RportHost::sent(uint32_t code) const { return kvxtest::CommandLog(root_.path()).of(code).size(); }

} // namespace rporttest
