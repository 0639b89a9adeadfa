// The remote port, LUN, persistent binding list and remote statistics
// exports through the library on the emulator's default host.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ExportCall.hpp"
#include "ExportHost.hpp"
#include "HbaExports.h"

namespace {

using libtest::callExport;
using libtest::DefaultHostExports;
using libtest::ExportRow;
using libtest::q;
using libtest::req;
using namespace libtest::defaulthost;

// Drives the remote port, LUN, binding and remote statistics calls with tables of rows, each
// giving a label, the call, its request text, the expected code and the expected reply or message.
// triple() builds the three-WWN requests and runRows() takes each table through the calls, after
// which the tests search the log collected on the way. Three further tests look at what a table
// can't express: FC against FCoE rows, the cutting of long identifiers in the log, and eight
// threads reading at once. The constant is a well-formed WWN that the rows use as an unknown port,
// so a refusal concerns the lookup and not the format.
const std::string UNKNOWN = "10:00:00:0C:7E:A1:04:99";

// The triple of a remote port seen by a physical port's base logical port.
std::string triple(const std::string &port, const std::string &rport, const char *vfKey = nullptr, int vf = 0) {
    // Without a vfKey the key is left out altogether, so such rows cover a request that has no VF
    // at all. Its name is a parameter because the statistics readers take "vfid" and the resets
    // "vfId", as the nexus rows below show: "vfId" 3 sent to the reader changes nothing, while
    // "vfid" 3 ends in 1305.
    if (vfKey == nullptr)
        return req({{"pPortWwn", q(port)}, {"lPortWwn", q(port)}, {"rPortWwn", q(rport)}});
    // to_string() puts the VF in as a bare JSON number; rows that want it as text build their
    // request by hand with q("0") and expect -1.
    return req({{"pPortWwn", q(port)}, {"lPortWwn", q(port)}, {"rPortWwn", q(rport)}, {vfKey, std::to_string(vf)}});
}

// The same mistake has different codes in different calls: a malformed WWN is 52 for the remote
// port readers but 50 for the LUN and binding readers, and an unknown port is 1302, 1402 or 1401.
// Merging the checks in the library would fail here.
TEST_F(DefaultHostExports, RemotePortAndLunReadersAnswerTheirShapes) {
    // Values in angle brackets stand for a type, the others must match exactly, down to the two
    // blanks that pad the vendor to eight characters. The text is put in three times because
    // ARRAY0 has LUNs 0, 1 and 2.
    const std::string lunRow = R"({"lunId": "<text>", "number": "<int>", "capacity": "<text>", "blockSize": "<uint>",
                                   "vendor": "HALDEN  ", "productID": "<text>", "productRevision": "5010",
                                   "productSerialNumber": "<text>", "osDeviceName": "<text>"})";
    // Having nothing to list takes two forms: getAllRemotePorts and getPersistentBinding answer
    // null, whereas getCompleteRemotePort answers an empty lunList for an initiator. A row may
    // give fewer keys than the reply holds, as the second and third LUN do with number and
    // capacity alone.
    const ExportRow rows[] = {
        {"remote ports of a base port", getAllRemotePorts, req({{"pPortWwn", q(P0)}, {"lPortWwn", q(P0)}}), 0,
         R"([{"remotePortWwn": ")" + ARRAY0 + R"("}, {"remotePortWwn": ")" + TAPE0 + R"("},
             {"remotePortWwn": ")" + INITIATOR0 + R"("}])"},
        {"no remote ports: null", getAllRemotePorts, req({{"pPortWwn", q(FCOE1)}, {"lPortWwn", q(FCOE1)}}), 0, "null"},
        {"remote ports, bad logical port", getAllRemotePorts, req({{"pPortWwn", q(P0)}, {"lPortWwn", q("x")}}), 52,
         "Invalid WWN format."},
        {"remote ports, unknown port", getAllRemotePorts, req({{"pPortWwn", q(UNKNOWN)}, {"lPortWwn", q(UNKNOWN)}}),
         1302, "Unable to fetch remote port info."},

        {"a disk array with its LUNs", getCompleteRemotePort, triple(P0, ARRAY0), 0,
         R"({"deviceData": {"fcID": "010400", "nodeWwn": "50:06:0E:80:10:3A:7B:01", "remotePortWwn": ")" + ARRAY0 +
             R"(", "isTarget": 1, "type": "Disk", "vendor": "HALDEN  ", "productId": "ArrayOne 4100   ",
             "portSymbolicName": "Halden ArrayOne 4100", "portSupportedClassofService": "<text>",
             "frameSize": "<uint>", "qosPriority": "<text>", "trlEnforced": "<text>", "targetID": "<uint>",
             "busNumber": "<uint>", "state": "<text>", "currentSpeed": "<uint>", "qosFlowId": "<uint>",
             "productRevision": "5010"},
             "fcpimProperties": {"fcpImState": "<text>", "profileState": false, "ioStartTime": 0,
                                 "fcpimIoCompletionData": null, "fcpimIoData": null, "dataRetransSupport": "<int>",
                                 "recSupport": "<int>", "taskRetryIdentiSupport": "<int>",
                                 "confirmedCompletionSupport": "<int>"},
             "lunList": [)" + lunRow + ", " + lunRow + ", " + lunRow + R"(], "resultLogList": []})"},
        {"an initiator: not a target, no LUNs", getCompleteRemotePort, triple(P0, INITIATOR0), 0,
         R"({"deviceData": {"isTarget": 0, "vendor": "", "productId": "", "productRevision": "", "type": "",
             "busNumber": 0, "targetID": 0}, "lunList": [], "resultLogList": []})"},
        {"complete remote port, bad WWN", getCompleteRemotePort, triple(P0, "50:06:0E:80:10:3A:7B"), 52, ""},
        {"complete remote port, unknown port", getCompleteRemotePort, triple(UNKNOWN, ARRAY0), 1302, ""},

        {"LUNs of an array", getAllLunsByRemotePort, triple(P0, ARRAY0), 0,
         R"([{"number": 0, "capacity": 102400, "blockSize": 512, "vendor": "HALDEN  ", "productID": "<text>",
              "productRevision": "5010", "productSerialNumber": "<text>"},
             {"number": 1, "capacity": 204800}, {"number": 2, "capacity": 51200}])"},
        {"LUNs, bad WWN is a bad value", getAllLunsByRemotePort, triple(P0, "50:06:0E:80:10:3A:7B:0G"), 50,
         "Bad Value."},
        {"LUNs, unknown port", getAllLunsByRemotePort, triple(UNKNOWN, ARRAY0), 1402, "Unable to fetch LUN info."},

        {"bindings with binding off: null", getPersistentBinding, req({{"pPortWwn", q(P0)}, {"lPortWwn", q(P0)}}), 0,
         "null"},
        {"bindings, bad WWN is a bad value", getPersistentBinding, req({{"pPortWwn", q(P0)}, {"lPortWwn", q("x")}}),
         50, ""},
        {"bindings, unknown port", getPersistentBinding, req({{"pPortWwn", q(UNKNOWN)}, {"lPortWwn", q(UNKNOWN)}}),
         1401, "Persistent binding info not found."},
        {"bindings, VF as text", getPersistentBinding,
         req({{"pPortWwn", q(P0)}, {"lPortWwn", q(P0)}, {"vfId", q("0")}}), -1, ""},
    };
    // The table must run before the log is searched, since its calls write the lines looked for
    // below.
    runRows(rows);
    EXPECT_NE(std::string::npos, log().find("WARN HbaTarget wwn is not in proper format\n"));
    // 3 is the count for P0, whose reply lists ARRAY0, TAPE0 and INITIATOR0; the 0 after it
    // belongs to FCOE1, where the caller receives null.
    EXPECT_NE(std::string::npos, log().find("TRACE HbaTarget Returned array of remote ports 3\n"));
    EXPECT_NE(std::string::npos, log().find("TRACE HbaTarget Returned array of remote ports 0\n"));
    // Log texts are matched character for character, so a change of wording in the library has to
    // be made here as well.
    EXPECT_NE(std::string::npos, log().find("TRACE HbaTarget hba_getLunAttributes returend error.\n"));
}

// A reader and its reset report separate codes: 1303 and 1304 for a remote port, 1305 and 1306 for
// a nexus. The module calls share 1101 for a port that isn't found.
TEST_F(DefaultHostExports, RemoteStatisticsExportsAnswerRowsOrStatus) {
    // The module calls choose the identifier's kind by its length: 17 characters are taken as a
    // MAC and refused with 56 when malformed, as "00:0C:7E:B4:62:2G" is, while 18 count as a WWN
    // and get 52. In the row with a text VF, pPortWwn is malformed too, yet the answer is -1 and
    // not 52, so the VF's type is settled before the WWNs are looked at.
    const ExportRow rows[] = {
        {"remote port rows", getDynamicRPortStatistics, triple(P0, ARRAY0, "vfid", 0), 0, R"("<array>")"},
        {"remote port rows, unknown port", getDynamicRPortStatistics, triple(UNKNOWN, ARRAY0), 1303,
         "Unable to fetch remote port statistics."},
        {"remote port rows, bad WWN", getDynamicRPortStatistics, triple(P0, "x"), 52, ""},
        {"remote port rows, VF as text fails before the checks", getDynamicRPortStatistics,
         req({{"pPortWwn", q("x")}, {"vfid", q("0")}}), -1, ""},
        {"remote port reset", resetStatisticsForRPort, triple(P0, ARRAY0, "vfId", 0), 0, R"({"status": 0})"},
        {"remote port reset, unknown port", resetStatisticsForRPort, triple(UNKNOWN, ARRAY0), 1304, ""},
        {"nexus rows", getDynamicFcpimStatistics, triple(P0, ARRAY0, "vfid", 0), 0, R"("<array>")"},
        {"nexus rows: vfid 3 is passed", getDynamicFcpimStatistics, triple(P0, ARRAY0, "vfid", 3), 1305,
         "Unable to fetch fcpim statistics."},
        {"nexus rows: vfId is not the readers' key", getDynamicFcpimStatistics, triple(P0, ARRAY0, "vfId", 3), 0,
         R"("<array>")"},
        {"nexus reset", resetStatisticsForFcpim, triple(P0, ARRAY0, "vfId", 0), 0, R"({"status": 0})"},
        {"nexus reset: vfId 3 is passed", resetStatisticsForFcpim, triple(P0, ARRAY0, "vfId", 3), 1306, ""},
        {"module rows by WWN", getDynamicFcpimModStatistics, req({{"indexStr", q(P0)}}), 0, R"("<array>")"},
        {"module rows by FCoE MAC", getDynamicFcpimModStatistics, req({{"indexStr", q(FMAC0)}}), 0, R"("<array>")"},
        {"module rows, unknown port", getDynamicFcpimModStatistics, req({{"indexStr", q(UNKNOWN)}}), 1101,
         "Port not found."},
        {"module rows, 17 characters not a MAC", getDynamicFcpimModStatistics,
         req({{"indexStr", q("00:0C:7E:B4:62:2G")}}), 56, ""},
        {"module rows, 18 characters are a WWN", getDynamicFcpimModStatistics,
         req({{"indexStr", q("00:0C:7E:B4:62:22:")}}), 52, ""},
        {"module reset", resetStatisticsForFcpimMod, req({{"indexStr", q(P0)}}), 0, R"({"status": 0})"},
        {"module reset, unknown port", resetStatisticsForFcpimMod, req({{"indexStr", q(UNKNOWN)}}), 1101, ""},
    };
    runRows(rows);
    // The service's own number, -4, is found in the log; the caller sees one of the codes in the
    // table.
    EXPECT_NE(std::string::npos, log().find("ERROR HbaTarget hba_getDynamicFcpimModStatistics returned error: -4\n"));
}

// The link rows are optional: when their read fails, the call still succeeds and answers the
// remote port counters alone.
TEST_F(DefaultHostExports, RemotePortRowsCarryTheLinkStatusOfAnFcPortOnly) {
    libtest::Outcome fc = callExport(getDynamicRPortStatistics, triple(P0, ARRAY0));
    libtest::Outcome fcoe = callExport(getDynamicRPortStatistics, triple(FCOE0, FCOE_ARRAY));
    // Without two successful replies the size and name checks below would mean nothing, so a
    // failure ends the test here and prints the message.
    ASSERT_EQ(0, fc.code) << fc.message;
    ASSERT_EQ(0, fcoe.code) << fcoe.message;
    // The same remote port counters, and for the FC port the link rows after them.
    EXPECT_GT(fc.reply.size(), fcoe.reply.size());
    // Row 0 has the same name in both replies, so the link rows have not pushed the counters back.
    EXPECT_EQ(fc.reply[0]["name"], fcoe.reply[0]["name"]);
    // ret = 1 is the failed link read; it costs a warning and leaves the code at 0, as asserted
    // above.
    EXPECT_NE(std::string::npos, log().find("WARN HbaTarget adapter_getRemoteLinkStats retruned Error. ret = 1\n"));
}

TEST_F(DefaultHostExports, ResetOfARemotePortNamesAllThreeTextsWhenOneIsMalformed) {
    libtest::Outcome out = callExport(resetStatisticsForRPort,
                                      req({{"pPortWwn", q(P0)}, {"lPortWwn", q("abcde")}, {"rPortWwn", q(ARRAY0)}}));
    EXPECT_EQ(52, out.code);
    EXPECT_NE(std::string::npos, log().find("WARN HbaTarget pwwn: " + P0 + " or lpwwn: abcde or rpwwn: " + ARRAY0 +
                                            " is not in proper format \n"));
    // A 200-character identifier makes a line of 129 characters.
    out = callExport(getDynamicFcpimModStatistics, req({{"indexStr", q(std::string(200, 'W'))}}));
    // 200 characters are not 17, so the identifier is judged as a WWN and gets 52, not the MAC
    // code 56.
    EXPECT_EQ(52, out.code);
    // The prefix "wwn " takes 4 of the 129 characters, which leaves 125 for the identifier. The
    // line break directly after them shows that a cut text still ends its line.
    EXPECT_NE(std::string::npos, log().find("WARN HbaTarget wwn " + std::string(125, 'W') + "\n"));
}

// The agent's worker threads call the exports at the same time; the exports
// keep no state, so concurrent readers answer what a single caller gets.
TEST_F(DefaultHostExports, ConcurrentReadersAnswerAsASingleCallerDoes) {
    // The exports used here take and return a Json::Value, so one function pointer type holds them
    // all. The request is kept as text and handed to callExport() anew for each call.
    struct Call {
        Json::Value (*fn)(const Json::Value &);
        std::string request;
    };
    // Only reads whose answer stays the same belong in this list: a reset, a creation or a counter
    // that moves between calls would show up as a mismatch without any threading fault.
    const Call calls[] = {
        {getPortByWwn, req({{"wwn", q(P1)}})},
        {getFcByFcWwn, req({{"wwn", q(P0)}})},
        {getPortAuthentication, req({{"wwn", q(P0)}})},
        {getAllRemotePorts, req({{"pPortWwn", q(P0)}, {"lPortWwn", q(P0)}})},
        {getAllLunsByRemotePort, triple(P0, ARRAY0)},
        {getDynamicIocStatistics, req({{"pwwn", q(P1)}})},
        {getPortStatistics, req({{"indexStr", q("20:00:00:00:00:00:00:99")}})},
    };
    // Filled by one thread before the workers start; afterwards they only read it and calls, so
    // neither needs a lock.
    std::vector<std::string> expected;
    for (const Call &c : calls) {
        libtest::Outcome out = callExport(c.fn, c.request);
        // The code goes in front of the reply text so that a changed error code counts as a
        // difference even where the replies agree.
        expected.push_back(std::to_string(out.code) + libtest::jsonText(out.reply));
    }
    // Workers count differences here and the main thread makes the one assertion after they have
    // ended. The counter is atomic because several may add to it at once.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    // Eight threads with 20 calls each make 160 calls. t is captured by value because the loop
    // goes on changing it, while the other captures refer to locals of the test.
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Starting at t makes neighbouring threads call different exports at the same
                // step. With seven entries, thread 3 at i = 5 takes 8 % 7 = 1, and 20 steps lead
                // each thread through the whole list at least twice.
                size_t k = static_cast<size_t>(t + i) % (sizeof calls / sizeof calls[0]);
                libtest::Outcome out = callExport(calls[k].fn, calls[k].request);
                if (std::to_string(out.code) + libtest::jsonText(out.reply) != expected[k])
                    ++mismatches;
            }
        });
    // The joins have to come before the counter is read and before calls and expected go out of
    // scope, since the workers hold references to them.
    for (std::thread &w : workers)
        w.join();
    EXPECT_EQ(0, mismatches.load());
}

} // namespace
