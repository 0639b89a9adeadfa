// The flash upgrade export's results and message buffer, and the IOC
// statistics services' not-found results.
#include <cstring>

#include "AgtLibAdapter.h"
#include "AgtLibIoc.h"
#include "LibHost.hpp"

namespace {

using kvxltest::adapter;
using kvxltest::eth;
using kvxltest::fc;
using kvxltest::fcoe;
using kvxltest::host;
using libtest::iocInMode;

const std::string FC1 = "20:00:00:00:C9:00:00:01";
const std::string FCOE1 = "20:00:00:05:1E:00:01:01", FMAC1 = "00:05:1E:00:01:01", EMAC1 = "00:05:1E:00:01:02";

class FlashIoc : public libtest::LibHost {
protected:
    void SetUp() override {
        LibHost::SetUp();
        ASSERT_EQ(0, build(host({adapter("FC1", "0000:0a:00", {iocInMode(0, 1, {fc(2, FC1)})}),
                                 adapter("CNA1", "0000:0b:00",
                                         {iocInMode(0, 2, {fcoe(4, FCOE1, FMAC1), eth(0, EMAC1)})},
                                         R"("cna": true, "kind": 2)")})));
    }
};

// Flag 5 would be refused for a known adapter, so getting -3 for all three flags shows that the
// adapter lookup comes first.
TEST_F(FlashIoc, UnknownAdapterIsReportedBeforeTheFlagIsLookedAt) {
    char id[] = "21:00:00:00:C9:00:00:09";
    char path[] = "/nonexistent/pkg.tar";
    for (int flag : {0, 1, 5}) {
        char msg[128];
        // The fill makes sure that the text and its terminator come from the call and not from
        // bytes that happened to be there.
        memset(msg, 'X', sizeof msg);
        EXPECT_EQ(-3, hba_flashUpgrade(id, path, 0, flag, msg, sizeof msg)) << flag;
        EXPECT_STREQ("Unable to find the Adapter 21:00:00:00:C9:00:00:09", msg);
    }
    // "Unable to" is 9 characters, so with the terminator it fills the 10 bytes exactly and the
    // rest of the message is cut.
    char small[10];
    EXPECT_EQ(-3, hba_flashUpgrade(id, path, 0, 0, small, sizeof small));
    EXPECT_STREQ("Unable to", small);
    // A null buffer is accepted whatever size is passed with it; the result and the log line do
    // not depend on the buffer.
    EXPECT_EQ(-3, hba_flashUpgrade(id, path, 0, 0, nullptr, 128));
    EXPECT_NE(std::string::npos, log().find("ERROR AgtLibAdapter Unable to find the Adapter " + std::string(id)));
}

TEST_F(FlashIoc, EmptyMessageBufferIsNeverWritten) {
    char id[] = "21:00:00:00:C9:00:00:09";
    char path[] = "/nonexistent/pkg.tar";
    char guard[4] = {'G', 'G', 'G', 'G'};
    // The pointer is valid but the size is 0, so even a lone terminator would be one byte too many
    // and would overwrite a G.
    EXPECT_EQ(-3, hba_flashUpgrade(id, path, 0, 0, guard + 1, 0));
    char known[24];
    snprintf(known, sizeof known, "%s", adapterList[0].adapterWwn);
    // The second call takes the path of a known adapter, which writes a different message and has
    // to respect the size too.
    hba_flashUpgrade(known, path, 0, 0, guard + 1, 0);
    EXPECT_EQ(std::string(4, 'G'), std::string(guard, 4));
}

TEST_F(FlashIoc, KnownAdapterGetsIdAndStatusTextOrBadFlag) {
    char path[] = "/nonexistent/pkg.tar";
    char wwn[24];
    snprintf(wwn, sizeof wwn, "%s", adapterList[0].adapterWwn);
    char mac[18];
    snprintf(mac, sizeof mac, "%s", EMAC1.c_str());
    // An adapter can be named by its own WWN or by the Ethernet MAC of one of its ports, and the
    // message repeats the id as it was given.
    for (char *id : {wwn, mac}) {
        SCOPED_TRACE(id);
        char msg[128];
        memset(msg, 'X', sizeof msg);
        EXPECT_EQ(-1, hba_flashUpgrade(id, path, 0, 7, msg, sizeof msg));
        // A bad flag is only logged: the caller's buffer keeps its old content, unlike the case of
        // an unknown adapter.
        EXPECT_EQ('X', msg[0]);
        // The status value is not fixed here; the expected text is derived from whatever came
        // back, and only success is ruled out.
        int st = hba_flashUpgrade(id, path, 0, 0, msg, sizeof msg);
        // "<id> ; <status text>" and one more blank; every status text ends in
        // a blank itself, so success reads "<id> ; Success  ".
        EXPECT_EQ(std::string(id) + " ; " + kvxl_status_text(static_cast<kvx_status>(st)) + " ", msg);
        EXPECT_NE(0, st); // the package does not exist
    }
    EXPECT_NE(std::string::npos, log().find("ERROR AgtLibAdapter Invalid flag for flash upgrade"));
    EXPECT_NE(std::string::npos, log().find("kvxl_boot_fwupdate is failed for " + std::string(wwn)));
}

TEST_F(FlashIoc, IocStatisticsNotFoundResultsLeaveTheOutputAlone) {
    // The element put in beforehand shows whether a failing call clears or extends the array.
    Json::Value out(Json::arrayValue);
    out.append("kept");
    // The not-found result differs by service, 1 here and -4 for the other two, so callers can't
    // test for one common value.
    EXPECT_EQ(1, hba_getIocStatistics("21:00:00:00:C9:00:00:09", out));
    EXPECT_EQ(-4, hba_resetStatisticsForIoc("21:00:00:00:C9:00:00:09"));
    EXPECT_EQ(-4, cna_getEthIocStatistics("00:05:1E:99:99:99", out));
    EXPECT_EQ(1u, out.size());
    EXPECT_NE(std::string::npos, log().find("ERROR AgtLibIoc Port with mac 00:05:1E:99:99:99 not found"));

    // A known port appends the 11 IOC counters, or leaves the value alone
    // when the statistics command fails.
    int st = hba_getIocStatistics(FC1.c_str(), out);
    // 1 element kept plus 11 counters makes 12. Either outcome of the command is accepted, but a
    // partly filled array is not.
    EXPECT_EQ(st == 0 ? 12u : 1u, out.size()) << st;
}

} // namespace
