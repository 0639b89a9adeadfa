// The virtual port exports and the virtual port statistics pair through the
// library on the emulator's default host.
#include <sys/stat.h>

#include <string>

#include "ExportCall.hpp"
#include "EmuHost.hpp"
#include "ExportHost.hpp"
#include "HbaExports.h"
#include "TempRoot.hpp"
#include "kvxl_aen.h"

namespace {

using libtest::callExport;
using libtest::DefaultHostExports;
using libtest::ExportRow;
using libtest::q;
using libtest::req;
using namespace libtest::defaulthost;

// Runs virtual ports through creation, listing, reading, statistics and deletion, with the fixture
// preparing the directory that creation needs. The rows of the first test are one sequence on a
// shared host, where later rows rely on ports made or removed by earlier ones. The other tests
// create their own ports and check what a table can't: a port that vanishes during a listing, the
// text for several failed deletions, and the number of log lines for a long list. The constant is
// a well-formed WWN that the rows treat as an unknown physical port.
const std::string UNKNOWN = "10:00:00:0C:7E:A1:04:99";
// V1 is the port that the tests create and delete; V2 serves mostly as a well-formed WWN that is
// not there, and is created only where the listing needs a second port.
const std::string V1 = "20:00:00:0C:7E:A1:05:01", N1 = "10:00:00:0C:7E:A1:05:01";
const std::string V2 = "20:00:00:0C:7E:A1:05:02";

// An empty node is accepted, as the first creation row shows, while a malformed one such as "node"
// gets 52. The VF goes in unquoted and so is the JSON number 0.
std::string create(const std::string &port, const std::string &vport, const std::string &node = "",
                   const std::string &name = "vp") {
    return req({{"pwwn", q(port)}, {"vwwn", q(vport)}, {"nwwn", q(node)}, {"vfId", "0"}, {"symbolicName", q(name)}});
}

// In the state root, where "conf/" holds the virtual-port record file that
// every creation and deletion writes first.
class VportExports : public DefaultHostExports {
protected:
    // "conf" is a relative path and lands in the state root because work_ is constructed before
    // SetUp() runs. It is made ahead of the base SetUp() so that it exists by the time the host is
    // up.
    void SetUp() override {
        mkdir("conf", 0700);
        DefaultHostExports::SetUp();
    }
    // root_ belongs to the base class, which is constructed before this member and destroyed after
    // it, so the path stays valid for as long as work_ lives.
    kvxtest::WorkIn work_{root_.path()};
};

TEST_F(VportExports, VirtualPortsAreCreatedListedReadAndDeleted) {
    // Expected in the first row and again in the last, so the sequence has to leave P0 as it found
    // it, with its base port alone.
    const std::string baseObject = R"({"vfID": 0, "enabled": "<bool>", "fcId": "<text>", "portWwn": ")" + P0 +
                                   R"(", "nodeWwn": "<text>", "state": "<int>", "isBasePort": true, "roles": "<text>",
                                   "symbolicName": "<text>", "stateStr": "<text>", "switchNWwn": "<text>",
                                   "switchIpAddress": "<text>"})";
    // Order matters: V1 exists from its creation row until the partial delete. That delete, of V1
    // and "abc", answers 1203 and names only "abc", and the next row finds V1 gone, so one bad
    // entry doesn't hold back the good ones. As V1 isn't among its failures, it also shows that
    // the earlier request with the malformed physical port "p" had removed nothing.
    const ExportRow rows[] = {
        {"the base port alone", getAllVPorts, req({{"wwn", q(P0)}}), 0, "[" + baseObject + "]"},
        {"list, unknown port", getAllVPorts, req({{"wwn", q(UNKNOWN)}}), 1101, "Port not found."},
        {"list, MAC refused", getAllVPorts, req({{"wwn", q(FMAC0)}}), 52, ""},
        {"the base port by its own WWN", getVPort, req({{"pPortWwn", q(P0)}, {"lPortWwn", q(P0)}}), 0, baseObject},
        {"a logical port the port does not carry", getVPort, req({{"pPortWwn", q(P0)}, {"lPortWwn", q(V2)}}), 1101,
         ""},
        {"read, MAC as physical port", getVPort, req({{"pPortWwn", q(FMAC0)}, {"lPortWwn", q(P0)}}), 52, ""},

        {"create with an empty node WWN", createVport, create(P0, V1, "", std::string(300, 'n')), 0,
         R"({"status": 0})"},
        {"the new port is listed", getVPort, req({{"pPortWwn", q(P0)}, {"lPortWwn", q(V1)}}), 0,
         R"({"portWwn": ")" + V1 + R"(", "isBasePort": false})"},
        {"create, malformed node WWN", createVport, create(P0, V2, "node"), 52, ""},
        {"create, malformed port WWN", createVport, create(P0, "v"), 52, ""},
        {"create on an unknown port", createVport, create(UNKNOWN, V2), 1202,
         "Unable to create vport.Physical Port not found " + UNKNOWN},
        {"the virtual port's rows", getDynamicVPortStatistics,
         req({{"pPortWwn", q(P0)}, {"vfId", "0"}, {"lPortWwn", q(V1)}}), 0, R"("<array>")"},
        {"virtual port rows, unknown logical port", getDynamicVPortStatistics,
         req({{"pPortWwn", q(P0)}, {"lPortWwn", q(V2)}}), 1111, "Unable to fetch Virtual Port Statistics."},
        {"virtual port rows, bad second WWN", getDynamicVPortStatistics,
         req({{"pPortWwn", q(P0)}, {"lPortWwn", q("x")}}), 52, ""},
        {"virtual port reset", resetStatisticsForVPort, req({{"pwwn", q(P0)}, {"vwwn", q(V1)}, {"vfId", "0"}}), 0,
         R"({"status": 0})"},
        {"virtual port reset, unknown logical port", resetStatisticsForVPort,
         req({{"pwwn", q(P0)}, {"vwwn", q(V2)}}), 1112, ""},

        {"delete, nothing listed", deleteVport, req({{"pwwn", q(P0)}, {"vfId", "0"}, {"vportArray", "[]"}}), 0,
         R"({"status": 0})"},
        {"delete, malformed physical port deletes nothing", deleteVport,
         req({{"pwwn", q("p")}, {"vportArray", "[" + q(V1) + "]"}}), 52, ""},
        {"delete one, then a malformed entry", deleteVport,
         req({{"pwwn", q(P0)}, {"vfId", "0"}, {"vportArray", "[" + q(V1) + R"(, "abc"])"}}), 1203,
         "Unable to delete vport.[abc| Invalid WWN format]"},
        {"the deleted port is gone", getVPort, req({{"pPortWwn", q(P0)}, {"lPortWwn", q(V1)}}), 1101, ""},
        {"the base port alone again", getAllVPorts, req({{"wwn", q(P0)}}), 0, "[" + baseObject + "]"},
    };
    runRows(rows);
    // Comes from the read with FMAC0 as physical port: the warning gives both texts although P0 is
    // well formed.
    EXPECT_NE(std::string::npos, log().find("WARN HbaPort wwn " + FMAC0 + " or " + P0 + " is not in proper format \n"));
    // The partial delete sent V1 and "abc", hence 1 of 2.
    EXPECT_NE(std::string::npos, log().find("WARN HbaPort vportArray: 1 of 2 entries are not WWNs, the first: abc\n"));
}

// A virtual port deleted between the listing of the logical ports and the
// read of its own attributes (the driver answers "LPORT PWWN not found") is
// left out; the listing still answers the ports that are there.
TEST_F(VportExports, AVirtualPortGoneBetweenTheListingAndItsReadIsLeftOut) {
    // Both ports must exist before the fault is armed, since the listing has to find V2 for the
    // read of it to fail.
    ASSERT_EQ(0, callExport(createVport, create(P0, V1)).code);
    ASSERT_EQ(0, callExport(createVport, create(P0, V2)).code);
    // The fault strikes by the order of the reads; one made by another thread would use up a turn
    // and move the failure to another port.
    kvxl_aen_exit(); // no event handler reads a logical port meanwhile
    // The base port and V1 are read; V2 is gone by the time it is read.
    kvxtest::armFault("fail-command", 0x0C7E0301, 2, 18, 1);
    // A failed read of one logical port must not fail the whole call, so the code stays 0.
    libtest::Outcome out = callExport(getAllVPorts, req({{"wwn", q(P0)}}));
    ASSERT_EQ(0, out.code) << out.message;
    // The reply is searched as text, which leaves the order of the ports open.
    const std::string listed = out.reply.toStyledString();
    EXPECT_NE(std::string::npos, listed.find(P0)) << listed;
    EXPECT_NE(std::string::npos, listed.find(V1)) << listed;
    EXPECT_EQ(std::string::npos, listed.find(V2)) << listed;
}

// Deletion goes through the whole list instead of stopping at the first failure. Of x, V2, V1 and
// the 200 times y, only V1 exists; the other three are reported in the order in which they were
// sent.
TEST_F(VportExports, VirtualPortDeleteListsEveryFailureInOrder) {
    ASSERT_EQ(0, callExport(createVport, create(P0, V1)).code);
    libtest::Outcome out = callExport(
        deleteVport, req({{"pwwn", q(P0)}, {"vportArray", "[" + q("x") + ", " + q(V2) + ", " + q(V1) + ", " +
                                                              q(std::string(200, 'y')) + "]"}}));
    EXPECT_EQ(1203, out.code);
    // The malformed entries with their own text, the failed deletion with the
    // service's; the deletable one is deleted.
    EXPECT_EQ(0u, out.message.find("Unable to delete vport.[x| Invalid WWN format," + V2 + "| ")) << out.message;
    // The 200 characters are cut to 129, and the "]" directly after them shows that the reason "|
    // Invalid WWN format" is cut off along with the rest of so long an entry.
    EXPECT_NE(std::string::npos, out.message.find("," + std::string(129, 'y') + "]")) << out.message;
    // 1101 means that V1 is no longer found, although it stood between entries that failed.
    EXPECT_EQ(1101, callExport(getVPort, req({{"pPortWwn", q(P0)}, {"lPortWwn", q(V1)}})).code);
}

TEST_F(VportExports, VirtualPortDeleteLogsABadListOnceWithItsCount) {
    std::string list = "[";
    // Adds bad0 to bad999; i is 0 for the first entry, which therefore gets no separator.
    for (int i = 0; i < 1000; ++i)
        list += (i ? ", " : "") + q("bad" + std::to_string(i));
    // V2 was not created here, so both copies are well formed but fail in the deletion. A
    // duplicate counts each time: 1000 + 2 = 1002 entries, 2 of them failed deletions.
    list += ", " + q(V2) + ", " + q(V2) + "]";
    // The log may already hold lines from the fixture's start; the offset limits the checks to
    // this one call.
    const size_t before = log().size();
    EXPECT_EQ(1203, callExport(deleteVport, req({{"pwwn", q(P0)}, {"vportArray", list}})).code);
    const std::string written = log().substr(before);
    // Two line breaks mean one line for the malformed entries and one for the failed deletions,
    // however long the list. The text printed on failure is cut to 2000 characters so that a line
    // per entry wouldn't flood the output.
    EXPECT_EQ(2, std::count(written.begin(), written.end(), '\n')) << written.substr(0, 2000);
    EXPECT_NE(std::string::npos, written.find("vportArray: 1000 of 1002 entries are not WWNs, the first: bad0\n"))
        << written;
    EXPECT_NE(std::string::npos, written.find("hba_deleteVport failed for 2 of 1002 entries, the first for " + V2))
        << written;
}

} // namespace
