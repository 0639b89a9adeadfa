// A two-port FC HBA and a one-port CNA on the emulated host, scanned by the
// library, with the emulator's command log to see what reached the drivers.
#pragma once

#include <string>
#include <vector>

#include "CommandLog.hpp"
#include "KvxlHost.hpp"
#include "platform/emu.hpp"

namespace iocstest {

// Adapter ids for the library calls. They follow the order of the adapters in hostJson, counted
// from 1, while the emulator's snapshot indexes the same adapters from 0.
constexpr uint32_t kHba = 1, kCna = 2;
const std::string kSerialHba = "HBA100", kSerialCna = "CNA200";

// Extra JSON keys per object of the host; each may be empty.
struct HostShape {
    std::string hba;        // adapter keys
    std::string hbaIoc0, hbaIoc1;
    std::string fc0, fc1;   // FC function keys
    std::string cna;
    std::string cnaIoc;
    std::string fcoe, eth;  // CNA functions
    bool secondIoc = true;
};

// The extra keys go first in an object, so they bring the comma that parts them from the fixed
// keys; an empty string must not leave a stray comma.
inline std::string keys(const std::string &extra) { return extra.empty() ? "" : extra + ", "; }

// `key: value, ` unless the extra keys name the key themselves.
inline std::string fallback(const std::string &extra, const std::string &key, const std::string &value) {
    // Looks for the quoted key anywhere in the text, nested objects included. With extra `"state":
    // 10` the default state 5 is dropped, so the key does not appear twice.
    return extra.find("\"" + key + "\"") != std::string::npos ? "" : "\"" + key + "\": " + value + ", ";
}

// Builds the text from the inside out: functions, IOCs, adapters. Only keys that pass through
// fallback can be replaced by a HostShape; any other fixed key named there would stand in its
// object twice.
inline std::string hostJson(const HostShape &s) {
    std::string fc0 = R"({)" + keys(s.fc0) +
                      R"("type": "FC", "scsiPort": 2, "pwwn": "20:00:00:05:1e:00:00:01", "nwwn": "10:00:00:05:1e:00:00:01", )" +
                      fallback(s.fc0, "state", "5") + R"("speed": 8})";
    std::string fc1 = R"({)" + keys(s.fc1) +
                      R"("type": "FC", "scsiPort": 3, "pwwn": "20:00:00:05:1e:00:00:02", "nwwn": "10:00:00:05:1e:00:00:02", )" +
                      fallback(s.fc1, "state", "5") + R"("speed": 8})";
    std::string ioc0 = R"({)" + keys(s.hbaIoc0) + R"("number": 0, "pciFunction": 0, "pciPath": "0000:0a:00.0", "functions": [)" + fc0 + "]}";
    std::string ioc1 = R"({)" + keys(s.hbaIoc1) + R"("number": 1, "pciFunction": 1, "pciPath": "0000:0a:00.1", "functions": [)" + fc1 + "]}";
    std::string hba = R"({)" + keys(s.hba) +
                      fallback(s.hba, "cardModel", "825") + R"("serial": "HBA100", "name": "hba", "model": "FC HBA", "hwPath": "0000:0a:00", "iocs": [)" +
                      ioc0 + (s.secondIoc ? ", " + ioc1 : "") + "]}";
    std::string fcoe = R"({)" + keys(s.fcoe) + fallback(s.fcoe, "state", "5") +
                       R"("type": "FCoE", "scsiPort": 4, "pwwn": "20:00:00:05:1e:00:00:11", )" +
                       R"("nwwn": "10:00:00:05:1e:00:00:11", "mac": "00:05:1e:00:00:11"})";
    std::string eth = R"({)" + keys(s.eth) + fallback(s.eth, "state", "5") +
                      R"("type": "Ethernet", "ethFunction": 0, "mac": "00:05:1e:00:00:12"})";
    std::string cnaIoc = R"({)" + keys(s.cnaIoc) + fallback(s.cnaIoc, "portMode", "2") +
                         R"("number": 0, "pciFunction": 0, "pciPath": "0000:0c:00.0", "functions": [)" +
                         fcoe + ", " + eth + "]}";
    std::string cna = R"({)" + keys(s.cna) +
                      fallback(s.cna, "cardModel", "1020") + fallback(s.cna, "cna", "true") +
                      R"("serial": "CNA200", "name": "cna", "model": "CNA", "kind": 2, "hwPath": "0000:0c:00", "iocs": [)" +
                      cnaIoc + "]}";
    return R"({"adapters": [)" + hba + ", " + cna + "]}";
}

// One command as the emulator logged it.
struct Logged {
    std::string code;   // "0x0C7E1F01"
    std::string device; // as registered, e.g. "\\.\Scsi3:"
    std::string status;
};

class IocHost : public kvxltest::KvxlHost {
protected:
    // The log is switched on after the scan, so the discovery commands are not in it. The expected
    // 2 stands for both adapters, whatever the shape. A failed ASSERT leaves only this helper, not
    // the test that called it.
    void start(const HostShape &shape = HostShape()) {
        ASSERT_EQ(2, scan(hostJson(shape)));
        plat::emu::setCommandLog(true);
    }
    // The IOC index counts from 0 and the port is the first one on that IOC. For kCna this is the
    // FCoE function.
    kvxl_s *fcPort(uint32_t adapter, uint32_t ioc) {
        return kvxl_ioc_get_fc_port(kvxl_adapter_get_ioc(kvxl_adapter_get_by_id(adapter), ioc), 0);
    }
    kvxl_s *ethPort() { return kvxl_ioc_get_eth_port(kvxl_adapter_get_ioc(kvxl_adapter_get_by_id(kCna), 0), 0); }

    // Reads the whole log again on each call, so a result is a snapshot and does not grow with
    // later commands.
    std::vector<Logged> logged() const {
        std::vector<Logged> out;
        for (const Json::Value &v : kvxtest::CommandLog(root_.path()).all())
            out.push_back({v["code"].asString(), v["device"].asString(),
                           v["status"].isNull() ? "null" : std::to_string(v["status"].asUInt())});
        return out;
    }
    // Position in the log before the step under test; pass it to since or count to see only what
    // came afterwards.
    size_t mark() const { return logged().size(); }
    // "code@port" texts of the commands since the mark, leaving out the
    // attribute queries; port is the device's last word ("Scsi3:", "KVND").
    std::vector<std::string> since(size_t from, bool withQueries = false) const {
        std::vector<std::string> out;
        std::vector<Logged> all = logged();
        for (size_t i = from; i < all.size(); ++i) {
            const Logged &l = all[i];
            if (!withQueries && (l.code == "0x0C7E0105" || l.code == "0x0C7E0203" || l.code == "0x0C7E0106"))
                continue;
            std::string dev = l.device;
            size_t cut = dev.find_last_of('\\');
            // "0x0C7E0103" sent to "\\.\Scsi2:" becomes "0103@Scsi2:". A code with another prefix
            // is kept whole.
            const std::string c = l.code.rfind("0x0C7E", 0) == 0 ? l.code.substr(6) : l.code;
            out.push_back(c + "@" + (cut == std::string::npos ? dev : dev.substr(cut + 1)));
        }
        return out;
    }
    // Takes the full code and, unlike since, also counts the attribute queries, which is how the
    // tests see the state polls.
    size_t count(size_t from, const std::string &code) const {
        size_t n = 0;
        std::vector<Logged> all = logged();
        for (size_t i = from; i < all.size(); ++i)
            n += all[i].code == code;
        return n;
    }
};

inline std::string fcKey() { return KVXL_FC_PARAM_KEY; }
inline std::string fcoeKey() { return KVXL_FCOE_PARAM_KEY; }

} // namespace iocstest
