// Port authentication and persistent binding.
#include "AgtLibPBind.h"
#include "AgtLibPort.h"
#include "PortHost.hpp"
#include "kvxl.h"

namespace {

using namespace porttest;
using PortAuth = PortHost;
using PersistentBinding = PortHost;

// Writes each row into the emulated port's authentication block, reads it back through
// hba_getPortAuthentication and compares both texts. The first row shows that state 0 ignores the
// reason: with reason 1 and explanation 3 set, both texts stay "no_auth".
TEST_F(PortAuth, StateTextsWithTheRejectReason) {
    struct Case {
        uint32_t state, reason, explanation;
        bool policyOn;
        const char *status, *errStatus;
    };
    // The bracket holds the reason text, a dash and the explanation text. In state 8 a reason of 0
    // or 255 leaves the bracket out, even with explanation 3 set, while 254 has a text of its own.
    // State 7 shows that a success can carry a bracket too, and that explanation 99 falls back to
    // "unknown".
    const Case cases[] = {
        {0, 1, 3, false, "no_auth", "no_auth"},
        {8, 1, 3, true, "failed", "failed(Auth fail-Hash Func)"},
        {8, 0, 3, true, "failed", "failed"},
        {8, 255, 3, true, "failed", "failed"},
        {8, 254, 1, true, "failed", "failed(no password-Auth Mech)"},
        {7, 2, 99, true, "success", "success(Logical err-unknown)"},
    };
    for (const Case &c : cases) {
        change([&](plat::emu::Host &h) {
            plat::emu::Authentication &a = fcPort(h).auth;
            a.state = c.state;
            a.rejectReason = c.reason;
            a.rejectExplanation = c.explanation;
            a.algorithm = 2;
        });
        portAuthentication_t auth;
        // Starts at a value the reader must overwrite, so the 0 expected below can only come from
        // the call.
        auth.chapSecretLen = 99;
        ASSERT_EQ(0, hba_getPortAuthentication(kFcPort, &auth)) << c.state;
        EXPECT_EQ(c.policyOn, auth.policyOn) << c.state;
        EXPECT_STREQ(c.status, auth.authStatus) << c.state;
        EXPECT_STREQ(c.errStatus, auth.authErrStatus) << c.state << "/" << c.reason;
        EXPECT_EQ(1u, auth.source);
        EXPECT_EQ(2u, auth.algorithm);
        EXPECT_EQ(0u, auth.chapSecretLen) << "no secret configured";
    }
    // A null result pointer gives -1, and a well-formed WWN that belongs to no port gives -4.
    EXPECT_EQ(-1, hba_getPortAuthentication(kFcPort, nullptr));
    portAuthentication_t auth;
    EXPECT_EQ(-4, hba_getPortAuthentication("10:00:00:05:1E:00:00:99", &auth));
}

TEST_F(PortAuth, ChangesStopAtTheFirstRefusal) {
    portAuthentication_t auth;
    auth.changeMask = 0;
    EXPECT_EQ(0, hba_setPortAuthentication(kFcPort, &auth));
    EXPECT_TRUE(commands().empty()) << "an empty mask sends nothing";

    // The refusal is used up by one command: the same request goes through when it is repeated
    // below. The setter hands the status 2 back unchanged. The algorithm is sent before the secret
    // and the policy, so a refusal here must keep both of those from being sent.
    failCommand(KVX_CMD_AUTH_SET_ALGO, 2);
    auth.changeMask = AUTH_CHG_ALGORITHM | AUTH_CHG_SECRET | AUTH_CHG_POLICY;
    auth.algorithm = 1;
    strcpy(auth.chapSecret, "shared-secret-1");
    auth.policyOn = true;
    EXPECT_EQ(2, hba_setPortAuthentication(kFcPort, &auth));
    EXPECT_EQ(0u, sent(KVX_CMD_AUTH_SET_SECRET)) << "the secret is not sent after a refused algorithm";
    EXPECT_EQ(0u, sent(KVX_CMD_AUTH_SET_POLICY));

    // Repeats the request with the same structure and mask, so the first, refused call must have
    // left them usable. The secret and the policy are then checked in the emulated port itself,
    // because the reader does not give the secret back.
    EXPECT_EQ(0, hba_setPortAuthentication(kFcPort, &auth));
    change([&](plat::emu::Host &h) {
        EXPECT_EQ("shared-secret-1", fcPort(h).auth.secret);
        EXPECT_EQ(1u, fcPort(h).auth.policy);
    });
    portAuthentication_t read;
    ASSERT_EQ(0, hba_getPortAuthentication(kFcPort, &read));
    EXPECT_EQ(20u, read.chapSecretLen);
    EXPECT_STREQ("", read.chapSecret) << "the reader never returns the secret";
    EXPECT_EQ(-4, hba_setPortAuthentication("10:00:00:05:1E:00:00:99", &auth));
}

TEST_F(PortAuth, RestartLeavesThePolicyOn) {
    EXPECT_EQ(0, hba_resetPortAuthentication(kFcPort));
    // Two policy commands are expected and the policy must end at 1, so the order of the two
    // matters: the one that turns it on has to come last.
    EXPECT_EQ(2u, sent(KVX_CMD_AUTH_SET_POLICY));
    change([&](plat::emu::Host &h) { EXPECT_EQ(1u, fcPort(h).auth.policy); });
    EXPECT_EQ(-4, hba_resetPortAuthentication("10:00:00:05:1E:00:00:99"));
}

TEST_F(PortAuth, CountersAreFourteenRowsSuccessesFirst) {
    Json::Value rows;
    ASSERT_EQ(0, hba_getPortAuthStatistics(kFcPort, rows));
    ASSERT_EQ(14u, rows.size());
    // Ids 4201 to 4206 occur twice, once for each group of six rows, so an id alone does not
    // identify a row; the name does, as with the "auth_tx_stats - " prefix of row 13.
    const int ids[] = {4402, 4401, 4201, 4202, 4203, 4204, 4205, 4206, 4201, 4202, 4203, 4204, 4205, 4206};
    for (Json::ArrayIndex i = 0; i < 14; ++i)
        EXPECT_EQ(ids[i], rows[i]["id"].asInt()) << i;
    EXPECT_EQ("successes", rows[0]["name"].asString());
    EXPECT_EQ("auth_tx_stats - dhchap_successes", rows[13]["name"].asString());
    // Counter i of the block reads seed + i: "successes" is the second word.
    EXPECT_EQ(std::stoul(rows[1]["value"].asString()) + 1, std::stoul(rows[0]["value"].asString()));
    EXPECT_EQ(0, hba_resetPortAuthStatistics(kFcPort));
    EXPECT_EQ(-4, hba_getPortAuthStatistics("10:00:00:05:1E:00:00:99", rows));
    EXPECT_EQ(-4, hba_resetPortAuthStatistics("10:00:00:05:1E:00:00:99"));
}

TEST_F(PersistentBinding, ListIsLeftAloneWhileBindingIsOff) {
    // One dummy entry tells an untouched list from an emptied one: with binding off the size stays
    // 1 and no list command is sent. The flag below starts as true for the same reason.
    std::vector<_hbaPersistentBindingEntry> list(1);
    bool enabled = true;
    ASSERT_EQ(0, hba_getPersistentBindingStatus(kFcPort, enabled));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(0, hba_getPersistentBinding(kFcPort, "", 0, list));
    EXPECT_EQ(1u, list.size());
    EXPECT_EQ(0u, sent(KVX_CMD_PBIND_LIST_MAP));
    // The binding calls answer 1 for an unknown port, by WWN or by MAC, where the authentication
    // calls answer -4.
    EXPECT_EQ(1, hba_getPersistentBinding("10:00:00:05:1E:00:00:99", "", 0, list));
    EXPECT_EQ(1, hba_getPersistentBindingStatus("10:00:00:05:1E:00:00:99", enabled));
    EXPECT_EQ(1, hba_getPersistentBindingStatus("00:05:1E:00:09:09", enabled));
}

TEST_F(PersistentBinding, EnabledHostWideAndEntriesListed) {
    std::vector<std::string> msgs;
    // No port is named in this call, so the effect is checked on two others, one found by WWN and
    // one by MAC.
    ASSERT_EQ(0, hba_enablePersistentBinding(true, msgs));
    EXPECT_TRUE(msgs.empty());
    bool enabled = false;
    ASSERT_EQ(0, hba_getPersistentBindingStatus(kFcPort2, enabled));
    EXPECT_TRUE(enabled) << "every port";
    ASSERT_EQ(0, hba_getPersistentBindingStatus(kFcoeMac, enabled));
    EXPECT_TRUE(enabled);

    // With binding on, the caller's list is replaced by what the driver holds: three dummy entries
    // become none.
    std::vector<_hbaPersistentBindingEntry> list(3);
    EXPECT_EQ(0, hba_getPersistentBinding(kFcPort, "", 0, list));
    EXPECT_TRUE(list.empty()) << "an empty driver list empties the caller's";

    // Puts the binding straight into the emulated port, so only the reading side is tested. 0x0285
    // is 5 * 128 + 5: one number sits from bit 7 upwards and the other in the seven bits below it.
    change([&](plat::emu::Host &h) {
        plat::emu::Binding b;
        plat::emu::parseWwn(kTarget, b.rport);
        b.target = 5;
        b.bus = 5; // mapping word 0x0285
        fcPort(h).bindings.push_back(b);
    });
    ASSERT_EQ(0, hba_getPersistentBinding(kFcPort, "", 0, list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(5, list[0].targetID);
    EXPECT_EQ(5, list[0].bus);
    EXPECT_STREQ(kTarget, list[0].remotePortWwn);
    EXPECT_STREQ(kFcPort, list[0].lPortWwn);
}

TEST_F(PersistentBinding, RefusedSwitchIsReportedWithItsText) {
    failCommand(KVX_CMD_PBIND_DISABLE, 2);
    std::vector<std::string> msgs;
    EXPECT_EQ(2, hba_enablePersistentBinding(false, msgs));
    ASSERT_EQ(1u, msgs.size());
    // The prefix is the same when binding is being switched off, and the text is taken from
    // kvxl_status_text so that the test does not repeat its wording.
    EXPECT_EQ(std::string("enablePersistentBinding:") + kvxl_status_text(2), msgs[0]);
}

} // namespace
