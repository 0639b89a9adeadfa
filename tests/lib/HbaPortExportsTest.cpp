// The port exports through the library on the emulator's default host:
// attribute reads, settings, authentication, statistics, persistent binding,
// LUN masks, boot over SAN and port logs. One row per request and answer,
// plus read-backs where a setter's effect shows.
#include <string>

#include "ExportCall.hpp"
#include "ExportHost.hpp"
#include "HbaExports.h"
#include "LibLog.hpp"
#include "kvxl.h"
#include "platform/emu.hpp"

namespace {

using libtest::callExport;
using libtest::DefaultHostExports;
using libtest::ExportRow;
using libtest::q;
using libtest::req;
using namespace libtest::defaulthost;

const std::string UNKNOWN = "10:00:00:0C:7E:A1:04:99"; // well formed, no such port
// It has the length of a WWN and fails only on its last character, so it exercises the check of
// the digits and not that of the length.
const std::string BAD23 = "10:00:00:0C:7E:A1:04:7G";  // 23 characters, not a WWN
// Its length selects the MAC check, so it gives error 56 where BAD23 gives 52. Without its first
// character it is no longer taken for a MAC, which one of the statistics rows uses.
const std::string BAD17 = "00:0C:7E:B4:62:2G";        // 17 characters, not a MAC

// Arms the emulator to answer the next command `code` with `status`.
void failNext(const char *code, int status) {
    // The code goes in as a quoted text and the status as a bare number, so status 56 for
    // 0x0C7E0207 becomes "code": "0x0C7E0207", "count": 1, "status": 56. The count of 1 lets a
    // later command with the same code through again. A second call adds its fault to those
    // already armed, which the test with two failing settings relies on.
    plat::emu::applyControl(std::string(R"({"faults": [{"kind": "fail-command", "code": ")") + code +
                                R"(", "count": 1, "status": )" + std::to_string(status) + "}]}",
                            "test");
}

// Keeps only the reply and drops the code, so it suits read-backs of ports that are known to
// exist. A failed read shows up only through the members the caller then looks at.
Json::Value portOf(const std::string &wwn) { return callExport(getPortByWwn, req({{"wwn", q(wwn)}})).reply; }

// The readers take their identifier in different ways. getPortByWwn has one key for each kind,
// checks the value by its key and prefers wwn when both are given. getFcByFcWwn knows WWNs only,
// so a good MAC is a bad WWN there and gives 52. getAdvPortDataByPort has a single key and decides
// by length, where an absent identifier counts as a malformed WWN.
TEST_F(DefaultHostExports, PortReadersAnswerTheirObjects) {
    // req takes each value as raw JSON text and q adds the quotes of a string. That is how a row
    // can pass a real null or the number 100: the null counts as a missing key, while the number
    // fails the conversion to text with -1.
    const ExportRow rows[] = {
        {"FC port by WWN", getPortByWwn, req({{"wwn", q(P0)}}), 0,
         R"({"wwn": ")" + P0 + R"(", "nodeWwn": "20:00:00:0C:7E:A1:04:70", "fcAddress": "010200",
             "supportedPortSpeeds": ["<uint>"], "supportedClassOfService": "Class-3 ",
             "fabricName": "00:00:00:00:00:00:00:00", "vfModeEnabled": false, "portBIOSState": false,
             "configuredSpeed": 99999, "operatingSpeed": 8, "maxFrameSize": 2112, "portMode": "FC",
             "qosOperParam": {"qosOperState": "<text>", "totalBBCredit": "<uint>", "priorityLevels": "<text>",
                              "qosBwHigh": "<int>", "qosBwMed": "<int>", "qosBwLow": "<int>"},
             "hardwarePath": "0000:0a:00", "portStatus": true, "profileOn": false, "lunMaskStatus": false})"},
        {"CNA port by FCoE MAC: FC and Ethernet keys", getPortByWwn, req({{"mac", q(FMAC0)}}), 0,
         R"({"wwn": ")" + FCOE0 + R"(", "localPortMAC": ")" + FMAC0 + R"(", "portMode": "CNA", "ethDev": "<text>",
             "portName": "<text>", "portStatus": true})"},
        {"null wwn counts as missing: the MAC is used", getPortByWwn, req({{"wwn", "null"}, {"mac", q(FMAC0)}}), 0,
         R"({"localPortMAC": ")" + FMAC0 + R"("})"},
        {"wwn wins over mac", getPortByWwn, req({{"wwn", q(P1)}, {"mac", q(FMAC0)}}), 0, R"({"wwn": ")" + P1 + R"("})"},
        {"neither identifier: port not found", getPortByWwn, "{}", 1101, "Port not found."},
        {"bad WWN", getPortByWwn, req({{"wwn", q(BAD23)}}), 52, ""},
        {"bad MAC", getPortByWwn, req({{"mac", q(BAD17)}}), 56, ""},
        {"WWN as a number", getPortByWwn, req({{"wwn", "100"}}), -1, "Type is not convertible to string"},
        {"lower-case WWN is not in the cache", getPortByWwn, req({{"wwn", q(libtest::hostids::lower(P0))}}), 1101, ""},

        {"vHBA of an FC port", getFcByFcWwn, req({{"wwn", q(P0)}}), 0,
         R"({"fcPortData": {"fcPortWwn": ")" + P0 + R"(", "nodeWwn": "20:00:00:0C:7E:A1:04:70", "portType": "FC",
             "state": "<text>", "portStatus": "<bool>", "pathTov": "<uint>", "coalesce": "<int>",
             "pcifnData": {"pcifnNumber": "<text>", "bandwidth": "<text>"}}})"},
        {"vHBA of an FCoE port", getFcByFcWwn, req({{"wwn", q(FCOE0)}}), 0, R"({"fcPortData": {"portType": "FCoE"}})"},
        {"vHBA without identifier", getFcByFcWwn, "{}", 1101, ""},
        {"vHBA by MAC is a bad WWN", getFcByFcWwn, req({{"wwn", q(FMAC0)}}), 52, ""},

        {"advanced data", getAdvPortDataByPort, req({{"indexStr", q(P0)}}), 0,
         R"({"queueDepth": "<int>", "coalesce": "<int>", "latency": "<int>", "delay": "<int>"})"},
        {"advanced data by FCoE MAC", getAdvPortDataByPort, req({{"indexStr", q(FMAC0)}}), 0,
         R"({"queueDepth": "<int>"})"},
        {"advanced data, unknown port", getAdvPortDataByPort, req({{"indexStr", q(UNKNOWN)}}), 1101, ""},
        {"advanced data, no identifier", getAdvPortDataByPort, "{}", 52, ""},
        {"advanced data, 17 characters are a MAC", getAdvPortDataByPort, req({{"indexStr", q(BAD17)}}), 56, ""},
    };
    runRows(rows);
    // The reader's texts carry no trailing blank; getAdvPortDataByPort logs a bad WWN at ERROR.
    EXPECT_NE(std::string::npos, log().find("WARN HbaPort wwn " + BAD23 + " is not in proper format\n"));
    // The two blanks after "wwn" are intended: the absent identifier is logged as an empty text
    // between them. The blank before the line feed belongs to the message as well.
    EXPECT_NE(std::string::npos, log().find("ERROR HbaPort wwn  is not in proper format \n"));
}

// Each request passes two stages. Its form is checked first, with 50 for a bad value, 52 for a
// WWN, 54 for something that should be an array, 55 for something that should be an object and 56
// for a MAC. Only a well-formed request can reach the errors of the setter itself, such as 1102
// for a port that does not exist.
TEST_F(DefaultHostExports, PortSettersAnswerStatusOrTheirErrors) {
    // Some rows read back what the row before them set, so they must stay in this order. The path
    // time-out 65537 is 0x10001, and its low 16 bits are 1. The interrupt values travel as one
    // group: listing only delay still sends the given coalesce of 1, and latency, which is not
    // given, becomes 0.
    const ExportRow rows[] = {
        {"nothing listed", setPortByWwn, req({{"indexStr", q(P0)}, {"port", "{}"}, {"propArray", "[]"}}), 0,
         R"({"status": 0})"},
        {"listed name without a value", setPortByWwn,
         req({{"indexStr", q(P0)}, {"port", "{}"}, {"propArray", R"(["portStatus"])"}}), 0, R"({"status": 0})"},
        {"port not an object", setPortByWwn, req({{"indexStr", q(P0)}, {"port", "[]"}}), 55, ""},
        {"bad identifier", setPortByWwn, req({{"indexStr", q(BAD23)}}), 52, ""},
        {"bad MAC identifier", setPortByWwn, req({{"indexStr", q(BAD17)}}), 56, ""},
        {"unknown port: an empty list", setPortByWwn,
         req({{"indexStr", q(UNKNOWN)}, {"port", R"({"qos": 1})"}, {"propArray", R"(["qos"])"}}), 1102,
         "Port set failed.[]"},
        {"boot data not an object", setPortByWwn,
         req({{"indexStr", q(P0)}, {"port", R"({"bootOverSanData": 3})"}, {"propArray", R"(["bootOverSanData"])"}}), 55,
         ""},
        {"boot LUN list not an array", setPortByWwn,
         req({{"indexStr", q(P0)}, {"port", R"({"bootOverSanData": {"remotePortLunArray": {}}})"},
              {"propArray", R"(["bootOverSanData"])"}}),
         54, ""},
        {"boot LUN with a malformed remote port", setPortByWwn,
         req({{"indexStr", q(P0)},
              {"port", R"({"bootOverSanData": {"option": 2, "remotePortLunArray": [{"remotePortWwn": "x",
                          "lunNumber": "0000-0000-0000-0000"}]}})"},
              {"propArray", R"(["bootOverSanData"])"}}),
         52, ""},
        {"boot LUN with a malformed LUN", setPortByWwn,
         req({{"indexStr", q(P0)},
              {"port", R"({"bootOverSanData": {"option": 2, "remotePortLunArray": [{"remotePortWwn": ")" + ARRAY0 +
                           R"(", "lunNumber": "5"}]}})"},
              {"propArray", R"(["bootOverSanData"])"}}),
         50, ""},
        {"property names not an array", setPortByWwn,
         req({{"indexStr", q(P0)}, {"port", "{}"}, {"propArray", q("qos")}}), 54, ""},

        {"vHBA path TOV", setFcByFcWwn,
         req({{"portWwn", q(P0)}, {"fcPortData", R"({"pathTov": 65537})"}, {"paramsConfigured", R"(["pathTov"])"}}), 0,
         R"({"status": 0})"},
        {"vHBA path TOV keeps its low 16 bits", getFcByFcWwn, req({{"wwn", q(P0)}}), 0,
         R"({"fcPortData": {"pathTov": 1}})"},
        {"vHBA interrupt group: the one given, zeros for the others", setFcByFcWwn,
         req({{"portWwn", q(P0)}, {"fcPortData", R"({"delay": 5, "coalesce": 1})"}, {"paramsConfigured", R"(["delay"])"}}),
         0, R"({"status": 0})"},
        {"vHBA interrupt group reads back", getFcByFcWwn, req({{"wwn", q(P0)}}), 0,
         R"({"fcPortData": {"coalesce": 1, "delay": 5, "latency": 0}})"},
        {"vHBA data not an object", setFcByFcWwn, req({{"portWwn", q(P0)}, {"fcPortData", "[1]"}}), 55, ""},
        {"vHBA unknown port", setFcByFcWwn, req({{"portWwn", q(UNKNOWN)}}), 2603, "Unable to set vHBA info"},
        {"FCoE vHBA by MAC", setFcoeByFcoeMac,
         req({{"portMac", q(FMAC0)}, {"fcoePortData", R"({"profileOn": true})"}, {"paramsConfigured", R"(["profileOn"])"}}),
         0, R"({"status": 0})"},
        {"FCoE vHBA given a WWN", setFcoeByFcoeMac, req({{"portMac", q(FCOE0)}}), 56, ""},

        {"port alias by WWN", setPortAlias, req({{"alias", q("left")}, {"wwn", q(P0)}}), 0, R"({"status": 0})"},
        {"port alias by MAC", setPortAlias, req({{"alias", q("cna-left")}, {"wwn", q(FMAC0)}}), 0, R"({"status": 0})"},
        {"port alias, unknown port", setPortAlias, req({{"alias", q("x")}, {"wwn", q(UNKNOWN)}}), 1115,
         "Port Alias set failed."},
        {"port alias, bad MAC", setPortAlias, req({{"alias", q("x")}, {"wwn", q(BAD17)}}), 56, ""},
    };
    runRows(rows);
}

// A setting is applied only if propArray names it and the port object has a value for it. Most
// steps here therefore send a request that could change more than it should, and read the port
// again to see what really changed.
TEST_F(DefaultHostExports, SetPortByWwnAppliesOnlyListedNamesWithValues) {
    // "qos" listed, "rateLimit" given but not listed.
    ASSERT_EQ(0, callExport(setPortByWwn, req({{"indexStr", q(P0)}, {"port", R"({"qos": 1, "rateLimit": 1})"},
                                               {"propArray", R"(["qos"])"}}))
                     .code);
    Json::Value port = portOf(P0);
    EXPECT_TRUE(port["qos"].asBool());
    // rateLimit had a value in the request but was not listed, so it must be unchanged although
    // the request succeeded.
    EXPECT_FALSE(port["rateLimit"].asBool());
    // Names are matched exactly: other letter case or a trailing blank changes nothing.
    ASSERT_EQ(0, callExport(setPortByWwn, req({{"indexStr", q(P0)}, {"port", R"({"rateLimit": 1, "QOS": 0})"},
                                               {"propArray", R"(["RateLimit", "rateLimit ", "QOS"])"}}))
                     .code);
    EXPECT_FALSE(portOf(P0)["rateLimit"].asBool());
    // The request carried QOS with the value 0 and also listed it. Had the name been matched
    // without regard to case, the qos switched on earlier would now be off.
    EXPECT_TRUE(portOf(P0)["qos"].asBool());
    // A frame size of 0 is sent as 2112.
    ASSERT_EQ(0, callExport(setPortByWwn, req({{"indexStr", q(P0)}, {"port", R"({"maxFrameSize": 1024})"},
                                               {"propArray", R"(["maxFrameSize"])"}}))
                     .code);
    // The default host's port already starts with a frame size of 2112. Moving it to 1024 first
    // makes sure that the 2112 read further down comes from the request with 0 and is not just the
    // old value.
    EXPECT_EQ(1024u, portOf(P0)["maxFrameSize"].asUInt());
    // The name is listed twice on purpose: a duplicate is accepted and does not turn the request
    // into an error.
    ASSERT_EQ(0, callExport(setPortByWwn, req({{"indexStr", q(P0)}, {"port", R"({"maxFrameSize": 0})"},
                                               {"propArray", R"(["maxFrameSize", "maxFrameSize"])"}}))
                     .code);
    EXPECT_EQ(2112u, portOf(P0)["maxFrameSize"].asUInt());
    // The configured speed reads back as set; 0 (automatic) is sent as 15 and
    // reads back as 0, as a speed never configured reads 99999.
    EXPECT_EQ(99999u, portOf(P1)["configuredSpeed"].asUInt());
    ASSERT_EQ(0, callExport(setPortByWwn, req({{"indexStr", q(P0)}, {"port", R"({"configuredSpeed": 4})"},
                                               {"propArray", R"(["configuredSpeed"])"}}))
                     .code);
    EXPECT_EQ(4u, portOf(P0)["configuredSpeed"].asUInt());
    libtest::Outcome automatic = callExport(setPortByWwn, req({{"indexStr", q(P0)}, {"port", R"({"configuredSpeed": 0})"},
                                                               {"propArray", R"(["configuredSpeed"])"}}));
    ASSERT_EQ(0, automatic.code) << automatic.message;
    // Reading 0 here, and not 15 or 99999, keeps three things apart: automatic was chosen, the
    // value used on the wire, and nothing was ever configured.
    EXPECT_EQ(0u, portOf(P0)["configuredSpeed"].asUInt());
    // The path time-out keeps its low 16 bits.
    ASSERT_EQ(0, callExport(setPortByWwn, req({{"indexStr", q(P0)}, {"port", R"({"pathTov": 65537})"},
                                               {"propArray", R"(["pathTov"])"}}))
                     .code);
    EXPECT_EQ(1, portOf(P0)["pathTov"].asInt());
}

// The order of the failures in the message is the library's own order of applying the settings,
// not that of the request. qos is listed first here but reported last. One failure does not stop
// the rest, so a caller that gets 1102 must expect part of the request to be in effect.
TEST_F(DefaultHostExports, SetPortByWwnFailuresAreListedInApplyOrder) {
    // Both faults are armed before the single request, because one call has to run into both. The
    // two different status values let the message show which setting got which failure.
    failNext("0x0C7E0207", 56); // port speed
    failNext("0x0C7E0B01", 57); // QoS enable
    // queueDepth has no fault armed and is the one setting that should succeed. Its value is read
    // back later to show that the work went on after the speed had failed.
    libtest::Outcome out = callExport(
        setPortByWwn, req({{"indexStr", q(P0)}, {"port", R"({"qos": 1, "configuredSpeed": 8, "queueDepth": 16})"},
                           {"propArray", R"(["qos", "queueDepth", "configuredSpeed"])"}}));
    EXPECT_EQ(1102, out.code);
    // The list has the form name:text, joined by commas without blanks and enclosed in brackets.
    // The texts come from kvxl_status_text, so the test follows the library if their wording
    // changes.
    EXPECT_EQ(std::string("Port set failed.[configuredSpeed:") + kvxl_status_text(56) + ",qos:" + kvxl_status_text(57) +
                  "]",
              out.message);
    // The change between the two failures was still made.
    EXPECT_EQ(16, callExport(getAdvPortDataByPort, req({{"indexStr", q(P0)}})).reply["queueDepth"].asInt());
    EXPECT_NE(std::string::npos, log().find("WARN HbaPort hba_setPortAttributes returned error: 57\n"));
}

// Persistent binding is one switch for the whole host, although it is set through a port. It must
// therefore be the last thing to take effect: a request that fails for another reason would
// otherwise change the behaviour of every port.
TEST_F(DefaultHostExports, PersistentBindingChangeWaitsForTheWholeRequest) {
    // A refused request, or one for a port the host does not have, leaves the
    // host-wide switch alone.
    const std::string badBoot =
        R"({"enablePersistentBinding": true, "bootOverSanData": {"remotePortLunArray": [{"remotePortWwn": "x", "lunNumber": "1"}]}})";
    // The binding is listed before the malformed boot data. Code that applied the names one after
    // another while still checking them would have switched it on before reaching the error. The
    // bad remote port is found before the bad LUN, hence 52 and not 50.
    EXPECT_EQ(52, callExport(setPortByWwn, req({{"indexStr", q(P0)}, {"port", badBoot},
                                                {"propArray", R"(["enablePersistentBinding", "bootOverSanData"])"}}))
                      .code);
    // This request is well formed, so it gets past the checks and fails only because the port is
    // unknown. That is the second way in which the switch could have been changed too early.
    EXPECT_EQ(1102, callExport(setPortByWwn, req({{"indexStr", q(UNKNOWN)}, {"port", R"({"enablePersistentBinding": true})"},
                                                  {"propArray", R"(["enablePersistentBinding"])"}}))
                        .code);
    // One read after both refused requests is enough, since either of them would have left the
    // switch on.
    EXPECT_FALSE(callExport(getPersistentBindingStatus, req({{"indexStr", q(P0)}})).reply["pBindEnabled"].asBool());
    EXPECT_EQ(0, callExport(setPortByWwn, req({{"indexStr", q(P0)}, {"port", R"({"enablePersistentBinding": true})"},
                                               {"propArray", R"(["enablePersistentBinding"])"}}))
                     .code);
    // The switch was set through P0 and is read through P1, which shows that it holds for the host
    // and not for one port.
    EXPECT_TRUE(callExport(getPersistentBindingStatus, req({{"indexStr", q(P1)}})).reply["pBindEnabled"].asBool());
}

TEST_F(DefaultHostExports, BootOverSanTakesAtMostEightLunsForOptionTwoAndFourWhileEnabled) {
    // Sends a boot configuration for P0 with the given number of usable LUNs, numbered 0000
    // upwards, followed by two entries that must be left out. The index is appended to "000", so
    // the numbers are well formed only up to ten LUNs. At least one is needed, because the two
    // extra entries start with a comma.
    auto bootWith = [&](int luns, int option, bool enable) {
        std::string list;
        for (int i = 0; i < luns; ++i)
            list += std::string(i ? ", " : "") + R"({"remotePortWwn": ")" + ARRAY0 +
                    R"(", "lunNumber": "000)" + std::to_string(i) + R"(-0000-0000-0000"})";
        // A LUN that pre-boot code created, or one without a LUN, is not sent.
        list += R"(, {"remotePortWwn": ")" + ARRAY0 + R"(", "lunNumber": "0009-0000-0000-0000", "preBootConfigured": true})";
        // Neither of the extra entries counts towards the limit. A call with eight LUNs really
        // lists ten entries and is still accepted, and one with four lists six.
        list += R"(, {"remotePortWwn": ")" + ARRAY0 + R"("})";
        return callExport(setPortByWwn,
                          req({{"indexStr", q(P0)},
                               {"port", R"({"bootOverSanData": {"enable": )" + std::string(enable ? "true" : "false") +
                                            R"(, "speed": 8, "option": )" + std::to_string(option) +
                                            R"(, "remotePortLunArray": [)" + list + "]}}"},
                               {"propArray", R"(["bootOverSanData"])"}}));
    };
    // Nine is one more than the highest number accepted while boot is disabled. The calls below
    // find the lower limit for the enabled case in the same way.
    EXPECT_EQ(50, bootWith(9, 2, false).code);
    // Nine listed LUNs are not sent when only the LUN option 1 is asked for.
    EXPECT_EQ(0, bootWith(9, 1, false).code);
    // An enabled boot configuration takes four LUNs: more are a bad value,
    // refused before anything reaches the adapter.
    EXPECT_EQ(50, bootWith(5, 2, true).code);
    // Eight is a valid number for a disabled configuration, as the later call shows, so it is the
    // enable flag alone that makes this request fail.
    EXPECT_EQ(50, bootWith(8, 2, true).code);
    // This is the largest enabled configuration. It also leaves boot switched on, so the later
    // read of enable as false must come from the request that follows.
    EXPECT_EQ(0, bootWith(4, 2, true).code);
    libtest::Outcome eight = bootWith(8, 2, false);
    EXPECT_EQ(0, eight.code) << eight.message;
    Json::Value boot = callExport(getBootOverSanByPort, req({{"indexStr", q(P0)}})).reply;
    EXPECT_FALSE(boot["enable"].asBool());
    EXPECT_EQ(2, boot["option"].asInt());
    // The boot configuration read lists the LUNs the boot code uses.
    ASSERT_GE(boot["remotePortLunArray"].size(), 4u) << libtest::jsonText(boot);
    // The entry at index 3 is the last one surely present, as at least four are required above.
    // Its LUN 0003 shows that the entries keep the order in which they were sent.
    EXPECT_EQ(ARRAY0, boot["remotePortLunArray"][3]["remotePortWwn"].asString());
    EXPECT_EQ("0003-0000-0000-0000", boot["remotePortLunArray"][3]["lunNumber"].asString());
    // The mark must be absent, not merely false: this LUN came from the request, while
    // preBootConfigured belongs to those made by the pre-boot code.
    EXPECT_FALSE(boot["remotePortLunArray"][3].isMember("preBootConfigured"));
}

// The secret can be written but not read back, so the rows can observe it only through its length.
// The later rows build on the earlier ones: first the held-back secret must leave the length at 0,
// then the accepted one changes it, and the reset comes last.
TEST_F(DefaultHostExports, AuthenticationSecretIsSetButNeverShown) {
    // It has 23 characters, yet a port with this secret reports a chapSecretLen of 20. The
    // reported length thus tells only that a secret is set and must not be used as its real
    // length.
    const std::string secret = "Qx7-secret-never-logged";
    // A chapSecretLen of -1 makes the setter ignore the secret but still answer 0, so a caller
    // cannot tell from the status that nothing was stored. A secret without a length is stored.
    // The portAuth object is checked before the WWN, which is why a request with both wrong gives
    // 55 and not 52.
    const ExportRow rows[] = {
        {"read", getPortAuthentication, req({{"wwn", q(P0)}}), 0,
         R"({"algorithm": "<int>", "group": "<int>", "policyOn": false, "source": 1, "chapSecretLen": 0,
             "authStatus": "no_auth", "authErrStatus": "no_auth"})"},
        {"read, unknown port", getPortAuthentication, req({{"wwn", q(UNKNOWN)}}), 1105, ""},
        {"read, MAC", getPortAuthentication, req({{"wwn", q(FMAC0)}}), 52, ""},
        {"portAuth checked before the identifier", setPortAuthentication,
         req({{"portAuth", "[]"}, {"pPortWwn", q("bad")}}), 55, ""},
        {"negative length holds the secret back", setPortAuthentication,
         req({{"portAuth", R"({"chapSecretLen": -1, "chapSecret": "held-back"})"}, {"pPortWwn", q(P0)}}), 0,
         R"({"status": 0})"},
        {"still no secret", getPortAuthentication, req({{"wwn", q(P0)}}), 0, R"({"chapSecretLen": 0})"},
        {"secret of 65 characters", setPortAuthentication,
         req({{"portAuth", R"({"chapSecret": ")" + std::string(65, 's') + R"("})"}, {"pPortWwn", q(P0)}}), 50, ""},
        {"secret without a length", setPortAuthentication,
         req({{"portAuth", R"({"chapSecret": ")" + secret + R"("})"}, {"pPortWwn", q(P0)}}), 0, R"({"status": 0})"},
        {"a set secret reads as length 20", getPortAuthentication, req({{"wwn", q(P0)}}), 0,
         R"({"chapSecretLen": 20})"},
        {"set, unknown port", setPortAuthentication, req({{"portAuth", "{}"}, {"pPortWwn", q(UNKNOWN)}}), 1104, ""},
        {"reset", resetPortAuthentication, req({{"pPortWwn", q(P0)}}), 0, R"({"status": 0})"},
        {"reset leaves the policy on", getPortAuthentication, req({{"wwn", q(P0)}}), 0, R"({"policyOn": true})"},
        {"reset, unknown port", resetPortAuthentication, req({{"pPortWwn", q(UNKNOWN)}}), 1106, ""},
        {"reset, no identifier", resetPortAuthentication, "{}", 52, ""},
    };
    runRows(rows);
    // The three searches stand for the three ways a secret can go: accepted, held back and refused
    // for its length. The error path is the easiest place to log a whole request by accident, so
    // the refused one matters as much as the others.
    EXPECT_EQ(std::string::npos, log().find(secret));
    EXPECT_EQ(std::string::npos, log().find("held-back"));
    EXPECT_EQ(std::string::npos, log().find(std::string(65, 's')));
}

// The exports for rows and those for resets have separate errors for an unknown port, mostly an
// odd number and the next even one, such as 2001 and 2002 for QoS. The firmware pair does not
// follow this: its read gives 1101 and its reset shares 1108 with the port reset.
TEST_F(DefaultHostExports, PortStatisticsExportsAnswerRowsOrStatus) {
    // The physical and the logical port are the same WWN here, so the request names the port's own
    // base login. Both identifiers are checked, and other rows break the second one alone.
    const std::string lport = req({{"pPortWwn", q(P0)}, {"lPortWwn", q(P0)}, {"vfId", "0"}});
    // The names of the keys differ between exports, even between the read and the reset of the
    // same counters: indexStr, pPortWwn, wwn and pwwn, and vfID beside vfId. A key under the wrong
    // name is simply not seen. A wrong vfId is ignored by the fabric read, while a WWN under the
    // wrong name counts as missing and gives 52. An identifier that is too long is refused and not
    // cut.
    const ExportRow rows[] = {
        {"port counters by WWN", getPortStatistics, req({{"indexStr", q(P0)}}), 0,
         R"({"secondSinceLastReset": "<text>", "txFrames": "<text>", "rxWords": "<text>", "invalidTxWord": "0",
             "encodingErrOutsideFrame": "<text>"})"},
        {"port counters, unknown port", getPortStatistics, req({{"indexStr", q(UNKNOWN)}}), 1107,
         "Unable to fetch Port Statistics."},
        {"port counters, 17 characters are a MAC", getPortStatistics, req({{"indexStr", q(BAD17)}}), 56, ""},
        {"port counters, 16 characters are a WWN", getPortStatistics, req({{"indexStr", q(BAD17.substr(1))}}), 52, ""},
        {"port rows", getDynamicPortStatistics, req({{"indexStr", q(P0)}}), 0, R"("<array>")"},
        {"port rows by FCoE MAC", getDynamicPortStatistics, req({{"indexStr", q(FMAC0)}}), 0, R"("<array>")"},
        {"port rows, unknown port", getDynamicPortStatistics, req({{"indexStr", q(UNKNOWN)}}), 1107, ""},
        {"port reset", resetStatisticsForPort, req({{"indexStr", q(P0)}}), 0, R"({"status": 0})"},
        {"port reset, unknown port", resetStatisticsForPort, req({{"indexStr", q(UNKNOWN)}}), 1108, ""},
        {"firmware rows", getDynamicFirmwareStatistics, req({{"indexStr", q(P0)}}), 0, R"("<array>")"},
        {"firmware rows, unknown port", getDynamicFirmwareStatistics, req({{"indexStr", q(UNKNOWN)}}), 1101,
         "Port not found."},
        {"firmware reset", resetFirmwareStatistics, req({{"indexStr", q(FMAC0)}}), 0, R"({"status": 0})"},
        {"firmware reset, unknown port: reported", resetFirmwareStatistics, req({{"indexStr", q(UNKNOWN)}}), 1108, ""},
        {"QoS rows", getDynamicQosStatistics, req({{"pPortWwn", q(P0)}}), 0, R"("<array>")"},
        {"QoS rows, unknown port", getDynamicQosStatistics, req({{"pPortWwn", q(UNKNOWN)}}), 2001, ""},
        {"QoS rows, MAC refused", getDynamicQosStatistics, req({{"pPortWwn", q(FMAC0)}}), 52, ""},
        {"QoS reset", resetStatisticsForQos, req({{"pPortWwn", q(P0)}}), 0, R"({"status": 0})"},
        {"QoS reset, unknown port", resetStatisticsForQos, req({{"pPortWwn", q(UNKNOWN)}}), 2002, ""},
        {"auth rows", getDynamicPortAuthStatistics, req({{"pPortWwn", q(P0)}}), 0, R"("<array>")"},
        {"auth rows, unknown port", getDynamicPortAuthStatistics, req({{"pPortWwn", q(UNKNOWN)}}), 1113, ""},
        {"auth rows, overlong WWN", getDynamicPortAuthStatistics, req({{"pPortWwn", q(P0 + ":00")}}), 52, ""},
        {"auth reset", resetStatisticsForPortAuth, req({{"wwn", q(P0)}}), 0, R"({"status": 0})"},
        {"auth reset, unknown port", resetStatisticsForPortAuth, req({{"wwn", q(UNKNOWN)}}), 1114, ""},
        {"auth reset reads wwn, not pPortWwn", resetStatisticsForPortAuth, req({{"pPortWwn", q(P0)}}), 52, ""},
        {"fabric rows", getDynamicFabricStatistics, req({{"wwn", q(P0)}, {"vfID", "0"}}), 0, R"("<array>")"},
        {"fabric rows: vfId is not this export's key", getDynamicFabricStatistics,
         req({{"wwn", q(P0)}, {"vfId", q("not read")}}), 0, R"("<array>")"},
        {"fabric rows: vfID read after the check", getDynamicFabricStatistics,
         req({{"wwn", q("bad")}, {"vfID", q("3")}}), 52, ""},
        {"fabric rows, unknown port", getDynamicFabricStatistics, req({{"wwn", q(UNKNOWN)}}), 1901, ""},
        {"fabric reset", resetStatisticsForFabric, req({{"pwwn", q(P0)}, {"vfId", "0"}}), 0, R"({"status": 0})"},
        {"fabric reset, unknown port", resetStatisticsForFabric, req({{"pwwn", q(UNKNOWN)}}), 1902, ""},
        {"fabric reset, VF as text", resetStatisticsForFabric, req({{"pwwn", q(P0)}, {"vfId", q("0")}}), -1, ""},
        {"logical port rows", getDynamicLogicalPortStatistics, lport, 0, R"("<array>")"},
        {"logical port rows, bad second WWN", getDynamicLogicalPortStatistics,
         req({{"pPortWwn", q(P0)}, {"lPortWwn", q("abc")}}), 52, ""},
        {"logical port rows, unknown port", getDynamicLogicalPortStatistics,
         req({{"pPortWwn", q(UNKNOWN)}, {"lPortWwn", q(UNKNOWN)}}), 1109, ""},
        {"logical port reset", resetStatisticsForLPort, req({{"pwwn", q(P0)}, {"lwwn", q(P0)}, {"vfId", "0"}}), 0,
         R"({"status": 0})"},
        {"logical port reset, unknown port", resetStatisticsForLPort,
         req({{"pwwn", q(UNKNOWN)}, {"lwwn", q(UNKNOWN)}}), 1110, ""},
        {"logical port reset, bad second WWN", resetStatisticsForLPort, req({{"pwwn", q(P0)}, {"lwwn", q("x")}}), 52,
         ""},
        {"vHBA rows", getDynamicvHBAStatistics, req({{"wwn", q(P0)}}), 0, R"("<array>")"},
        {"vHBA rows, unknown port", getDynamicvHBAStatistics, req({{"wwn", q(UNKNOWN)}}), 2601,
         "Unable to fetch vHBA Statistics"},
        {"vHBA reset", resetvHBAStatistics, req({{"wwn", q(P0)}}), 0, R"({"status": 0})"},
        {"vHBA reset, unknown port", resetvHBAStatistics, req({{"wwn", q(UNKNOWN)}}), 2602,
         "Unable to reset vHBA Statistics"},
    };
    runRows(rows);
    // Both identifiers are logged together, so the line does not say which of them was wrong. The
    // read and the reset word it differently, and the texts are matched down to the trailing
    // blank.
    EXPECT_NE(std::string::npos, log().find("WARN HbaPort wwn " + P0 + " or abc is not in proper format\n"));
    EXPECT_NE(std::string::npos, log().find("WARN HbaPort pwwn: " + P0 + " or lpwwn: x is not in proper format \n"));
    // The caller gets 1101 for an unknown port, while the log keeps the lower status -4. The same
    // -4 reaches the caller directly in the LUN mask export.
    EXPECT_NE(std::string::npos, log().find("ERROR HbaPort adapter_getDynamicFirmwareStatistics returned error: -4\n"));
}

// A port addressed by its FCoE MAC answers a different set of counters from the one that the FC
// port gives.
TEST_F(DefaultHostExports, PortStatisticsOfAnFcoePortAreEthernetOnly) {
    Json::Value stats = callExport(getPortStatistics, req({{"indexStr", q(FMAC0)}})).reply;
    // This must be an ASSERT: with an empty reply the loop below would run zero times and the test
    // would pass without having checked a single counter.
    ASSERT_EQ(20u, stats.size()) << libtest::jsonText(stats);
    for (const std::string &key : stats.getMemberNames())
        EXPECT_EQ("0", stats[key].asString()) << key;
}

// The rows form one sequence in which the binding switch and the masks change step by step. A read
// follows the important changes, and also the refused ones, to show that those left nothing
// behind.
TEST_F(DefaultHostExports, BindingLunMaskBootAndPortLogExports) {
    // The same text serves as the mask to add and as the answer expected from the read, so the two
    // exports must agree on member names and on the format of the values.
    const std::string mask = R"({"lportWwn": ")" + P0 + R"(", "rportWwn": ")" + ARRAY0 +
                             R"(", "lunNumber": "0001-0000-0000-0000"})";
    // Success has more than one form here. A mask change on an unknown port answers code 0 with a
    // status of -4 in the reply, so callers have to look at both. Empty lists of masks and boot
    // LUNs come back as null, not as an empty array. An absent enable counts as false and switches
    // the binding off for the whole host. Clearing logs names only the ports that failed, while
    // one malformed entry refuses the whole list.
    const ExportRow rows[] = {
        {"binding status", getPersistentBindingStatus, req({{"indexStr", q(P0)}}), 0, R"({"pBindEnabled": false})"},
        {"binding status by FCoE MAC", getPersistentBindingStatus, req({{"indexStr", q(FMAC0)}}), 0,
         R"({"pBindEnabled": "<bool>"})"},
        {"binding status, unknown port", getPersistentBindingStatus, req({{"indexStr", q(UNKNOWN)}}), 1101, ""},
        {"binding status, bad WWN", getPersistentBindingStatus, req({{"indexStr", q(BAD23)}}), 52, ""},
        {"binding status, bad MAC", getPersistentBindingStatus, req({{"indexStr", q(BAD17)}}), 56, ""},
        {"binding on for the host", setPersistentBindingStatus, req({{"enable", "true"}}), 0, R"({"status": 0})"},
        {"binding on everywhere", getPersistentBindingStatus, req({{"indexStr", q(P1)}}), 0,
         R"({"pBindEnabled": true})"},
        {"enable absent switches it off", setPersistentBindingStatus, "{}", 0, R"({"status": 0})"},
        {"binding off", getPersistentBindingStatus, req({{"indexStr", q(P0)}}), 0, R"({"pBindEnabled": false})"},

        {"no masks: null", getLunMaskData, req({{"indexStr", q(P0)}}), 0, "null"},
        {"masks, unknown port", getLunMaskData, req({{"indexStr", q(UNKNOWN)}}), 1101, ""},
        {"mask change with nothing to do", setLunMaskData, req({{"indexStr", q(P0)}}), 0, R"({"status": 0})"},
        {"a malformed second addition refuses everything", setLunMaskData,
         req({{"indexStr", q(P0)}, {"clearLunMaskData", "true"},
              {"addedLunMaskData", "[" + mask + R"(, {"lportWwn": ")" + P0 + R"(", "rportWwn": "x", "lunNumber": "0"}])"}}),
         52, ""},
        {"a malformed LUN refuses everything", setLunMaskData,
         req({{"indexStr", q(P0)}, {"addedLunMaskData", R"([{"lportWwn": ")" + P0 + R"(", "rportWwn": ")" + ARRAY0 +
                                                           R"(", "lunNumber": "1"}])"}}),
         50, ""},
        {"still no masks", getLunMaskData, req({{"indexStr", q(P0)}}), 0, "null"},
        {"one mask added", setLunMaskData, req({{"indexStr", q(P0)}, {"addedLunMaskData", "[" + mask + "]"}}), 0,
         R"({"status": 0})"},
        {"the mask reads back", getLunMaskData, req({{"indexStr", q(P0)}}), 0, "[" + mask + "]"},
        {"mask lists not arrays", setLunMaskData, req({{"indexStr", q(P0)}, {"removedLunMaskData", "{}"}}), 54, ""},
        {"mask change, unknown port: the status", setLunMaskData,
         req({{"indexStr", q(UNKNOWN)}, {"clearLunMaskData", "true"}}), 0, R"({"status": -4})"},

        {"boot over SAN, no LUNs", getBootOverSanByPort, req({{"indexStr", q(P0)}}), 0,
         R"({"enable": "<bool>", "option": "<int>", "speed": "<int>", "topology": "<int>", "remotePortLunArray": null})"},
        {"boot over SAN, unknown port", getBootOverSanByPort, req({{"indexStr", q(UNKNOWN)}}), 1101, ""},
        {"boot over SAN, bad WWN", getBootOverSanByPort, req({{"indexStr", q(BAD23)}}), 52, ""},

        {"clear logs", clearLogsForPort, req({{"propArray", "[" + q(P0) + ", " + q(FMAC0) + "]"}}), 0,
         R"({"status": 0})"},
        {"clear logs, nothing listed", clearLogsForPort, "{}", 0, R"({"status": 0})"},
        {"clear logs, a failing port listed", clearLogsForPort,
         req({{"propArray", "[" + q(P0) + ", " + q(UNKNOWN) + "]"}}), 1119,
         "Clear Port log operation failed for one or more ports.[" + UNKNOWN + "| Port Not Found]"},
        {"clear logs, malformed second entry", clearLogsForPort, req({{"propArray", "[" + q(P0) + ", " + q(BAD17) + "]"}}),
         56, ""},
        {"clear logs, not an array", clearLogsForPort, req({{"propArray", q(P0)}}), 54, ""},
    };
    runRows(rows);
    // The rejected identifier appears in the line, which allows a refused request to be found in
    // the log. The three searches cover different wordings and levels, and the blank before the
    // line feed is part of the first two.
    EXPECT_NE(std::string::npos, log().find("ERROR HbaPort wwn " + BAD23 + " is not in proper format \n"));
    EXPECT_NE(std::string::npos, log().find("WARN HbaPort mac " + BAD17 + " is not in proper format \n"));
    EXPECT_NE(std::string::npos, log().find("WARN HbaPort Invalid MAC - " + BAD17 + "\n"));
}

// The list comes from the caller and can be of any length, so one log line for each failing entry
// would let a single request flood the log. The failures are summed up in one line with their
// number and the first port.
TEST_F(DefaultHostExports, ClearingTheLogsOfManyUnknownPortsIsLoggedOnce) {
    std::string list = "[";
    // A WWN has 23 characters, eight pairs of digits and seven colons, and the last byte is for
    // the terminating zero.
    char wwn[24];
    for (int i = 0; i < 1000; ++i) {
        // The index is spread over the last two bytes so that all 1000 WWNs differ: 0 gives 00:00
        // and 999 gives 03:E7. The first one is therefore the port that the log line has to name.
        snprintf(wwn, sizeof wwn, "10:00:00:00:00:00:%02X:%02X", i / 256, i % 256);
        list += (i ? ", " : "") + q(wwn);
    }
    // The length of the log before the call marks where its own output begins. Without it, lines
    // written while the host was set up would be counted as well.
    const size_t before = log().size();
    EXPECT_EQ(1119, callExport(clearLogsForPort, req({{"propArray", list + "]"}})).code);
    // What the shipped configuration writes (INFO and above): one line.
    EXPECT_EQ("WARN HbaPort adapter_clearPortLog failed for 1000 of 1000 entries, the first for "
              "10:00:00:00:00:00:00:00 with error: -4\n",
              libtest::linesAtLeast("INFO", log().substr(before)));
}

} // namespace
