/*
 * Builds the adapter cache from an emulated host and judges one request row by what its export
 * gave back. Both fixtures run LibHost::SetUp first and then hand a host description to build: one
 * takes the emulator's default, the other composes an FC adapter and a converged adapter.
 * runExportRow sends a row through callExport and lets the row's code decide whether the outcome
 * is checked as a conversion error, a family error or a reply.
 */
#include "ExportHost.hpp"

#include <cctype>

#include "ExportCall.hpp"
#include "common/RorOvedeError.h"
#include "platform/emu.hpp"

namespace libtest {

namespace hostids {
const std::string FC1 = "20:00:00:00:C9:00:00:01", FC2 = "20:00:00:00:C9:00:00:02";
const std::string FCOE1 = "20:00:00:05:1E:00:01:01", FCOE2 = "20:00:00:05:1E:00:02:01";
const std::string FMAC1 = "00:05:1E:00:01:01", EMAC1 = "00:05:1E:00:01:02";
const std::string FMAC2 = "00:05:1E:00:02:01", EMAC2 = "00:05:1E:00:02:02";

// Swaps the first byte only: "20:00:00:00:C9:00:00:01" becomes "10:00:00:00:C9:00:00:01". The text
// must have at least two characters, or substr throws.
std::string nodeOf(const std::string &pwwn) { return "10" + pwwn.substr(2); }

std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}
} // namespace hostids

namespace defaulthost {
const std::string P0 = "10:00:00:0C:7E:A1:04:70", P1 = "10:00:00:0C:7E:A1:04:71";
const std::string ARRAY0 = "50:06:0E:80:10:3A:7B:00", TAPE0 = "21:00:00:24:FF:3D:52:10";
const std::string INITIATOR0 = "10:00:00:0C:7E:C3:11:02";
const std::string FCOE0 = "10:00:00:0C:7E:B4:62:20", FCOE1 = "10:00:00:0C:7E:B4:62:24";
const std::string FMAC0 = "00:0C:7E:B4:62:22", EMAC0 = "00:0C:7E:B4:62:21";
const std::string FCOE_ARRAY = "50:06:0E:80:10:3A:7B:20";
} // namespace defaulthost

void DefaultHostExports::SetUp() {
    LibHost::SetUp();
    ASSERT_EQ(0, build(plat::emu::defaultHostJson()));
}

using namespace hostids;
using kvxltest::adapter;
using kvxltest::eth;
using kvxltest::fc;
using kvxltest::fcoe;

void ExportHost::SetUp() {
    LibHost::SetUp();
    std::string fcHba = adapter("FC1", "0000:0a:00", {iocInMode(0, 1, {fc(2, FC1)}), iocInMode(1, 1, {fc(3, FC2)})},
                                R"("kind": 1)");
    std::string cna = adapter("CNA1", "0000:0b:00",
                              {iocInMode(0, 2, {fcoe(4, FCOE1, FMAC1), eth(0, EMAC1)}),
                               iocInMode(1, 2, {fcoe(5, FCOE2, FMAC2), eth(1, EMAC2)})},
                              R"("cna": true, "kind": 2, "mezzanine": true)");
    ASSERT_EQ(0, build(kvxltest::host({fcHba, cna})));
}

void runExportRow(const ExportRow &row) {
    SCOPED_TRACE(std::string(row.what) + ": " + row.request);
    Outcome out = callExport(row.fn, row.request);
    // This branch returns early because a conversion error carries no family code and no reply for
    // the later checks to look at.
    if (row.code == -1) {
        EXPECT_TRUE(out.jsonError) << "code " << out.code << " reply " << jsonText(out.reply);
        if (!row.expect.empty()) {
            EXPECT_EQ(row.expect, out.message);
        }
        return;
    }
    EXPECT_FALSE(out.jsonError) << out.message;
    EXPECT_EQ(row.code, out.code) << out.message;
    // With the wrong code the message would differ as well, so it is compared only once the code
    // is right, which keeps one mistake to one failure.
    if (row.code != 0 && out.code == row.code) {
        std::string message = row.expect;
        // The fixed text is looked up by code, so a row that leaves expect empty must use a code
        // that findRorOvedeError has an entry for.
        if (message.empty())
            message = findRorOvedeError(row.code)->text;
        else if (message == "<empty>")
            message.clear();
        EXPECT_EQ(message, out.message);
    }
    if (row.code == 0 && out.code == 0) {
        std::string where;
        EXPECT_TRUE(matchesShape(parseJson(row.expect), out.reply, &where))
            << where << "\nreply: " << jsonText(out.reply);
        if (row.expect == "null") {
            EXPECT_TRUE(out.reply.isNull()) << jsonText(out.reply);
        }
    }
}

} // namespace libtest
