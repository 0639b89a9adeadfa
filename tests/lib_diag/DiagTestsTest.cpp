// Each synchronous test against the emulated drivers and fabric: its status,
// its text and its record, for a pass and for the faults it must report; and
// the records the job runners make of them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "AgtLibAdapter.h"
#include "AgtLibCache.h"
#include "AgtLibDiag.h"
#include "AgtLibDiagText.h"
#include "AgtLibPort.h"
#include "DiagJobs.hpp"
#include "kvxl.h"

namespace diagtest {
namespace {

// Holds the result block that the calls under test fill. googletest builds a new fixture per test,
// so diag_ starts zeroed, but within a test it carries over from call to call. A test that expects
// an empty or fresh text therefore resets diag_ or plants a stale text first.
class DiagTests : public DiagJobs {
protected:
    hbaFcDiagInfo_t diag_{};
    std::string text() const { return diag_.statusText; }
};

// ---- memory, POST, queue, PCI loopback ----

TEST_F(DiagTests, MemoryTestTakesTheAdapterOutOfServiceAndBack) {
    hbaMemoryTestInfo_t mem;
    EXPECT_EQ(0, hba_memoryTest(kFcPort, &mem, &diag_));
    EXPECT_EQ("diag memtest successful", text());
    EXPECT_GT(sent(KVX_CMD_IOC_DISABLE), 0u);
    EXPECT_EQ(0, kvxl_adapter_is_disabled(get_adapter_id(kFcPort))) << "enabled again";

    // Already disabled: tested as it is and left so.
    std::string failure;
    ASSERT_EQ(0, hba_setAdapterState(kFcPort, false, failure));
    // Drops the commands of the first run and of the disabling above, so the counts below belong
    // to the second run.
    clearCommands();
    EXPECT_EQ(0, hba_memoryTest(kFcPort, &mem, &diag_));
    // Both counts are unsigned, so a sum of 0 means that neither command was sent.
    EXPECT_EQ(0u, sent(KVX_CMD_IOC_DISABLE) + sent(KVX_CMD_IOC_ENABLE));
    EXPECT_EQ(1u, sent(KVX_CMD_DIAG_MEMTEST));
    EXPECT_NE(0, kvxl_adapter_is_disabled(get_adapter_id(kFcPort)));
    ASSERT_EQ(0, hba_setAdapterState(kFcPort, true, failure));
}

TEST_F(DiagTests, MemoryTestFailuresCarryTheirRecordAndText) {
    // A null text means that the library's own status text is expected. Type and address are what
    // mem must hold afterwards: the first two rows differ in the armed pattern number alone, and
    // 16 gives a named type where 4 gives "Unknown". The rows that end before a memory error is
    // reported expect an empty type and address 0.
    const struct {
        const char *name;
        std::function<void()> arrange;
        int result;
        const char *text;
        const char *type;
        uint32_t address;
    } cases[] = {
        {"memory fault, pattern 16", [] { armFault("memtest-error", 0, 16, 90); }, 90, nullptr, "tlapnpsf1t", 0x1000},
        {"memory fault, pattern 4", [] { armFault("memtest-error", 0, 4, 90); }, 90, nullptr, "Unknown", 0x1000},
        {"firmware wants a disabled adapter", [] { armFault("fail-command", KVX_CMD_DIAG_MEMTEST, 0, 60); },
         HBA_DIAG_NOT_DISABLED, nullptr, "", 0},
        {"adapter cannot be disabled", [] { armFault("fail-command", KVX_CMD_IOC_DISABLE, 0, 90); },
         HBA_DIAG_NOT_DISABLED, "Unable to Disable the Adapter", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        hbaMemoryTestInfo_t mem;
        // Without the reset, the text of the row before could satisfy this one.
        diag_ = hbaFcDiagInfo_t{};
        EXPECT_EQ(c.result, hba_memoryTest(kFcPort, &mem, &diag_));
        // In the firmware row the call returns HBA_DIAG_NOT_DISABLED, yet the text belongs to
        // status 60, the one the driver was armed with. Looking up the returned code would give
        // the wrong text, hence the switch back to 60. The 90 rows use their result directly.
        EXPECT_EQ(c.text ? std::string(c.text) : std::string(kvxl_status_text(c.result == HBA_DIAG_NOT_DISABLED ? 60 : c.result)),
                  text());
        EXPECT_STREQ(c.type, mem.type);
        EXPECT_EQ(c.address, mem.address);
        // A failed test must leave the adapter in service too, which also gives the next row a
        // clean start.
        EXPECT_EQ(0, kvxl_adapter_is_disabled(get_adapter_id(kFcPort)));
    }
    // The loop does not clear the commands, so this counts over the four rows: three reach the
    // memory test and the fourth stops at the disable.
    EXPECT_EQ(3u, sent(KVX_CMD_DIAG_MEMTEST)) << "no memory command when disabling failed";

    hbaMemoryTestInfo_t mem;
    // A WWN that no adapter has still fills mem, but with "Unknown" here, unlike the empty type of
    // the rows above.
    EXPECT_EQ(1, hba_memoryTest("10:00:00:05:1E:FF:FF:FF", &mem, &diag_));
    EXPECT_EQ("Operation failed ", text());
    EXPECT_STREQ("Unknown", mem.type);
    EXPECT_EQ(0u, mem.address);
}

TEST_F(DiagTests, MemoryTestThatPassesOnAnAdapterLeftDisabledFails) {
    // The fault hits the enable command and not the memory test, so the nonzero status below comes
    // from bringing the adapter back.
    armFault("fail-command", KVX_CMD_IOC_ENABLE, 0, 90, 2);
    hbaMemoryTestInfo_t mem;
    const int st = hba_memoryTest(kFcPort, &mem, &diag_);
    EXPECT_NE(0, st);
    EXPECT_EQ("Adapter enable failed", text());
    EXPECT_NE(std::string::npos, log().find("Adapter enable failed - kvxStatus = "));
    std::string failure;
    // Returns the adapter to service after the check; the result is deliberately not asserted.
    hba_setAdapterState(kFcPort, true, failure);
}

TEST_F(DiagTests, MemoryTestByEthernetMacTestsTheOwningAdapter) {
    hbaMemoryTestInfo_t mem;
    // Its FCoE and Ethernet functions share one IOC, which the second of
    // them finds already disabled: that is no failure to disable.
    EXPECT_EQ(0, hba_memoryTest(kEthMac, &mem, &diag_));
    EXPECT_EQ("diag memtest successful", text());
    EXPECT_NE(std::string::npos, log().find("Adapter to be disabled: 2")) << "the converged adapter, not the first";
    EXPECT_EQ(1u, sent(KVX_CMD_DIAG_MEMTEST));
    EXPECT_EQ(0, kvxl_adapter_is_disabled(2)) << "enabled again";
}

TEST_F(DiagTests, PostQueueAndPciLoopbackOutcomes) {
    hbaPostTestInfo_t post;
    // This known port answers 26, an unknown WWN answers 1; the POSTest job further down turns the
    // former into a failed record.
    EXPECT_EQ(26, hba_postTest(kFcPort, &post));
    EXPECT_EQ(1, hba_postTest("10:00:00:05:1E:FF:FF:FF", &post));

    EXPECT_EQ(0, hba_queueTest(kFcPort, &diag_));
    EXPECT_EQ("Diag Queuetest for all queues are successful", text());
    // Clears the success text of the call above, since the four calls below are expected to write
    // none.
    diag_ = hbaFcDiagInfo_t{};
    // Four ways to name no port: a MAC with letters that are not hex, a WWN of seven bytes instead
    // of eight, a well-formed but unknown WWN, and a 40-character string. Each returns 1, so the
    // log lines checked below are what tells the paths apart.
    EXPECT_EQ(1, hba_queueTest("zz:zz:zz:zz:zz:zz", &diag_));
    EXPECT_EQ(1, hba_queueTest("10:00:00:05:1E:00:00", &diag_));
    EXPECT_EQ(1, hba_queueTest("10:00:00:05:1E:FF:FF:FF", &diag_));
    EXPECT_EQ(1, hba_queueTest(std::string(40, '1'), &diag_));
    EXPECT_EQ("", text()) << "no text on these paths";
    const std::string lines = log();
    EXPECT_NE(std::string::npos, lines.find("mac zz:zz:zz:zz:zz:zz is not in proper format "));
    EXPECT_NE(std::string::npos, lines.find("wwn 10:00:00:05:1E:00:00 is not in proper format "));
    EXPECT_NE(std::string::npos, lines.find("kvxHandle is NULL - kvxl_diag_queuetest"));

    hbaPciLoopbackTestInfo_t pci;
    EXPECT_EQ(0, hba_pciLoopbackTest(kFcPort, 0xA5A5A5A5, 7, &pci, &diag_));
    EXPECT_EQ("diag pciloopback is successful", text());
    // The result equals the first data argument and not the 7 passed second.
    EXPECT_EQ(0xA5A5A5A5u, pci.result) << "the second word of the firmware ping";
    clearCommands();
    EXPECT_EQ(0, hba_pciLoopbackTest(kEthMac, 1, 2, &pci, &diag_));
    EXPECT_EQ(1u, sent(KVX_CMD_DIAG_FWPING));
    EXPECT_EQ(1, hba_pciLoopbackTest("10:00:00:05:1E:FF:FF:FF", 1, 2, &pci, &diag_));
    EXPECT_EQ("Operation failed ", text());
}

// ---- loopback ----

TEST_F(DiagTests, FcLoopbackStatusesAndTexts) {
    // Rows with a nonzero result must be refused before a loopback command goes out, which the
    // empty args check. The second row shows a short pattern padded to eight digits: "ff" arrives
    // as 0x000000ff.
    const struct {
        const char *port;
        uint32_t mode, speed;
        const char *pattern;
        int result;
        const char *args; // what reached the driver, "" for nothing
    } cases[] = {
        {kFcPort, 8, 4, "A5A5A5A5", 0, "mode=8 speed=4 count=10 pattern=0xa5a5a5a5"},
        {kFcPort, 8, 4, "ff", 0, "mode=8 speed=4 count=10 pattern=0x000000ff"},
        {kFcPort, 2, 4, "1", 26, ""},
        {kFcPort, 32, 4, "1", 26, ""},
        {kFcPort, 8, 17, "1", 2, ""},
        {kFcoePort, 1, 4, "1", 219, ""},
        {"10:00:00:05:1E:FF:FF:FF", 8, 4, "1", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.port) + " mode " + std::to_string(c.mode));
        // lastArgs() returns the last match in the command log, so a refused row could otherwise
        // pick up the arguments of a row before it.
        clearCommands();
        hbaLoopbackTestInfo_t lb;
        diag_ = hbaFcDiagInfo_t{};
        EXPECT_EQ(c.result, hba_loopbackTest(c.port, c.mode, c.speed, 10, c.pattern, &lb, &diag_));
        EXPECT_EQ(c.result == 0 ? std::string("diag loopback is successful") : std::string(kvxl_status_text(c.result)),
                  text());
        EXPECT_EQ(c.args, lastArgs(KVX_CMD_DIAG_LOOPBACK));
        // A refused call must report 0 good frames; a passing one reports the 10 requested.
        EXPECT_EQ(c.result == 0 ? 10u : 0u, lb.goodFrameRcv);
    }
}

TEST_F(DiagTests, LoopbackWhosePortFailsSaysSoInItsText) {
    // The fault value packs two numbers: the frame number in the upper 32 bits and the offset in
    // the lower. 7 and 12 come back below as badFrameNo and badFrameOff. The cast is needed
    // because shifting a 32-bit value by 32 is undefined.
    armFault("loopback-bad-frame", KVX_CMD_DIAG_LOOPBACK, (uint64_t(7) << 32) | 12, 136);
    hbaLoopbackTestInfo_t lb;
    // The call itself returns 0 although the loopback failed; the failure shows in lb.status and
    // in the text, so a caller that looks at the return value alone would miss it.
    EXPECT_EQ(0, hba_loopbackTest(kFcPort, 8, 4, 10, "1", &lb, &diag_));
    EXPECT_EQ(std::string("Error: ") + kvxl_status_text(136), text());
    EXPECT_EQ(7u, lb.badFrameNo);
    EXPECT_EQ(136u, lb.status);
    // One of the 10 frames was bad, which leaves 9.
    EXPECT_EQ(9u, lb.goodFrameRcv);
    EXPECT_EQ(12u, lb.badFrameOff);

    armFault("loopback-bad-frame", KVX_CMD_DIAG_ETH_LOOPBACK, (uint64_t(3) << 32) | 4, 136);
    EXPECT_EQ(0, eth_loopbackTest(kEthMac, 8, 0, 10, "1", &lb, &diag_));
    EXPECT_EQ("Error: Ethernet loopback test failed ", text());
    EXPECT_EQ(136u, lb.status);
    EXPECT_EQ(3u, lb.badFrameNo);
    EXPECT_EQ(4u, lb.badFrameOff);
}

TEST_F(DiagTests, EthernetLoopbackStatusesAndTexts) {
    hbaLoopbackTestInfo_t lb;
    // Speed 99 passes here, whereas the FC loopback above answers 2 to speed 17.
    EXPECT_EQ(0, eth_loopbackTest(kEthMac, 4, 99, 10, "A5", &lb, &diag_));
    EXPECT_EQ("Loopback test status for port is Success ", text());
    EXPECT_EQ(0u, lb.status);
    EXPECT_EQ(10u, lb.goodFrameRcv) << "every frame came back";
    EXPECT_EQ(0u, lb.badFrameOff);
    EXPECT_EQ(0u, lb.badFrameNo);
    // A refused mode is reported twice, as the return value and in lb.status; the FC port below
    // follows the same rule with 1.
    EXPECT_EQ(26, eth_loopbackTest(kEthMac, 1, 0, 10, "A5", &lb, &diag_));
    EXPECT_EQ(26u, lb.status);
    EXPECT_EQ(kvxl_status_text(26), text());
    EXPECT_EQ(1, eth_loopbackTest(kFcPort, 4, 0, 10, "A5", &lb, &diag_));
    EXPECT_EQ("Operation failed ", text());
    EXPECT_EQ(1u, lb.status);
}

TEST(DiagPattern, HexTextsAsAStreamReadsThem) {
    EXPECT_EQ(0xA5A5A5A5u, diagPatternValue("A5A5A5A5"));
    EXPECT_EQ(0xFFu, diagPatternValue("ff"));
    // Leading blanks are skipped and reading stops at the first character that is not a hex digit,
    // so "  12xyz" gives 0x12.
    EXPECT_EQ(0x12u, diagPatternValue("  12xyz"));
    EXPECT_EQ(0u, diagPatternValue("xyz"));
    // Nine digits do not fit into 32 bits; the result is 0, not a truncated value or the maximum.
    EXPECT_EQ(0u, diagPatternValue("123456789"));
}

TEST_F(DiagTests, LoopbackJobTakesThePortOfflineAndAddsUpGoodFrames) {
    Json::Value f;
    f["portWwn"] = kFcPort;
    f["mode"] = 8;
    f["speed"] = 4;
    f["frameCount"] = "10";
    f["dataPattern"] = "A5A5A5A5";
    f["numCycles"] = 3;
    const int id = postOne("LoopbackTest", f);
    start(id);
    Json::Value run = runToEnd(id);
    EXPECT_EQ(1, run["numTestsPassed"].asInt());
    const auto lines = messages(run);
    // ASSERT rather than EXPECT, because the loop below indexes up to lines[6] and must not run on
    // a shorter list.
    ASSERT_EQ(7u, lines.size());
    // The cycle results sit at every second record from index 2, that is at 2, 4 and 6. The good
    // frames are a running total over the cycles: 10, 20, 30.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("PASSED: Completed " + std::to_string(i + 1) +
                      " of 3 cycles of test without errors : BadFrameNo=0 BadFrameOff=0 GoodFrameRcv=" +
                      std::to_string(10 * (i + 1)) + " output=diag loopback is successful ",
                  lines[2 + 2 * i]);
    // One disable and one enable for three cycles: the port goes offline around the whole job, not
    // around each cycle.
    EXPECT_EQ(1u, sent(KVX_CMD_PORT_DISABLE));
    EXPECT_EQ(1u, sent(KVX_CMD_PORT_ENABLE));
    EXPECT_TRUE(hba_getPortState(kFcPort));

    // A port already offline stays so, untouched.
    ASSERT_EQ(0, hba_setPortState(kFcPort, false));
    // Removes the disable sent just above, so the zero sum at the end speaks for the second job
    // alone.
    clearCommands();
    f["numCycles"] = 1;
    // The upper half of 5 is zero, so the record shows frame number 0 and offset 5.
    armFault("loopback-bad-frame", KVX_CMD_DIAG_LOOPBACK, 5, 136);
    const int id2 = postOne("LoopbackTest", f);
    start(id2);
    Json::Value failed = runToEnd(id2);
    EXPECT_EQ(1, failed["numTestsFailed"].asInt());
    EXPECT_EQ(std::string("FAILED: Test completed with errors : BadFrameNo=0 BadFrameOff=5 GoodFrameRcv=9 output=Error: ") +
                  kvxl_status_text(136) + " ",
              messages(failed).back());
    EXPECT_EQ(0u, sent(KVX_CMD_PORT_DISABLE) + sent(KVX_CMD_PORT_ENABLE));
    EXPECT_FALSE(hba_getPortState(kFcPort));
    // The job left the port offline as it found it, so the test itself brings it back.
    ASSERT_EQ(0, hba_setPortState(kFcPort, true));
}

TEST_F(DiagTests, EthernetLoopbackJobRecordsTheCountsOfItsReply) {
    Json::Value f;
    f["portWwn"] = kEthMac;
    f["mode"] = 4;
    f["speed"] = 0;
    f["frameCount"] = "16";
    f["dataPattern"] = "A5A5A5A5";
    f["numCycles"] = 2;
    const int id = postOne("EthLoopbackTest", f);
    start(id);
    Json::Value run = runToEnd(id);
    EXPECT_EQ(1, run["numTestsPassed"].asInt());
    // Two cycles of 16 frames add up to 32. The text ends in a blank of its own and the record
    // adds another, hence the two blanks at the end.
    EXPECT_EQ("PASSED: Completed 2 of 2 cycles of test without errors : BadFrameNo=0 BadFrameOff=0 GoodFrameRcv=32 "
              "output=Loopback test status for port is Success  ",
              messages(run).back());
}

TEST_F(DiagTests, LoopbackJobWhosePortCannotGoOfflineRunsNoCycle) {
    armFault("fail-command", KVX_CMD_PORT_DISABLE, 0, 90);
    Json::Value f;
    f["portWwn"] = kFcPort;
    f["mode"] = 8;
    f["frameCount"] = "10";
    const int id = postOne("LoopbackTest", f);
    start(id);
    Json::Value run = runToEnd(id);
    EXPECT_EQ(1, run["numTestsFailed"].asInt());
    // The job counts as failed, but its log holds the start record and nothing about the failure;
    // the outcome has to be read from numTestsFailed.
    EXPECT_EQ((std::vector<std::string>{"EXECUTING: Test started"}), messages(run));
    EXPECT_EQ(0u, sent(KVX_CMD_DIAG_LOOPBACK));
}

TEST_F(DiagTests, MemoryJobRecordsShowTheFailureValues) {
    armFault("memtest-error", 0, 16, 90);
    Json::Value f;
    f["hbaWwn"] = kFcPort;
    const int id = postOne("MemoryTest", f);
    start(id);
    Json::Value run = runToEnd(id);
    // The record prints its numbers in decimal. Address 4096 is the 0x1000 of the memory test
    // table, and the expected value 2779096485 is 0xA5A5A5A5. The actual value is 256 less,
    // 0xA5A5A4A5, so the two differ in a single bit.
    EXPECT_EQ(std::string("FAILED: Test completed with errors : actual value=2779096229 address=4096 error address=4100 "
                          "error status=3 expected value=2779096485 output=") +
                  kvxl_status_text(90) + " type=tlapnpsf1t ",
              messages(run).back());
    const int post = postOne("POSTest", f);
    start(post);
    // The POST failure carries no values, so the message ends without the " : " part that the
    // memory record has.
    EXPECT_EQ("FAILED: Test completed with errors", messages(runToEnd(post)).back());
}

// ---- beacon and LED ----

TEST_F(DiagTests, BeaconRefusesTheStateItIsAlreadyIn) {
    // The calls build on each other: the first turns the beacon on so that the second is refused
    // with 72, the third turns it off so that the fourth is refused with 73.
    EXPECT_EQ(0, hba_beaconTest(kFcPort, true, 30));
    EXPECT_EQ(72, hba_beaconTest(kFcPort, true, 30));
    EXPECT_EQ(0, hba_beaconTest(kFcPort, false, 0));
    EXPECT_EQ(73, hba_beaconTest(kFcPort, false, 0));
    EXPECT_EQ(1, hba_beaconTest(kFcoeMac, true, 30)) << "a MAC is no adapter WWN";
    // Sets the link beacon directly in the emulated host. The port beacon is off at this point, so
    // the refusal is 74 and not the 72 seen above.
    change([](plat::emu::Host &h) { h.adapters[0].iocs[0].functions[0].linkBeacon = true; });
    EXPECT_EQ(74, hba_beaconTest(kFcPort, true, 30));
}

TEST_F(DiagTests, LedRequestsFollowTheCommandTable) {
    // Commands 0 and 1 send frequency 0 whatever was passed, here 300. Commands 2 and 3 both
    // become operation 3 and keep the frequency. In rows 1 to 3 the color is reduced to on or off:
    // 7 and 5 give colorOn=1, 0 gives 0, while command 0 sends 0 even for color 7. Command 4 is
    // refused with 1 and sends nothing.
    const struct {
        uint8_t command, color;
        uint16_t frequency;
        int result;
        const char *args;
    } cases[] = {
        {0, 7, 300, 0, "operation=0 colorOn=0 frequency=0 ledBitmap=9"},
        {1, 7, 300, 0, "operation=1 colorOn=1 frequency=0 ledBitmap=9"},
        {2, 5, 300, 0, "operation=3 colorOn=1 frequency=300 ledBitmap=9"},
        {3, 0, 20, 0, "operation=3 colorOn=0 frequency=20 ledBitmap=9"},
        {4, 1, 1, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.command));
        clearCommands();
        EXPECT_EQ(c.result, hba_ledTest(kFcPort, 9, c.command, c.color, c.frequency));
        EXPECT_EQ(c.args, lastArgs(KVX_CMD_DIAG_LEDTEST));
    }
    EXPECT_EQ(1, hba_ledTest("10:00:00:05:1E:FF:FF:FF", 1, 1, 1, 1));
    EXPECT_NE(std::string::npos, log().find("kvxHandle is NULL - hba_ledTest"));
}

// ---- FC echo, ping and trace route ----

TEST_F(DiagTests, EchoOutcomes) {
    EXPECT_EQ(0, hba_fcEchoTest(kFcPort, kFcPort, kTarget, &diag_));
    EXPECT_EQ("FC ECHO completed successfully", text());

    // The fault value holds the reason in its high byte and the explanation in its low byte:
    // 0x0B00 reads back as reason 0xb, explanation 0x0.
    armFault("els-reject", KVX_ELS_ECHO, 0x0B00);
    EXPECT_EQ(20, hba_fcEchoTest(kFcPort, kFcPort, kTarget, &diag_));
    EXPECT_EQ(": LS_RJT reason code: 0xb (Command not supported). LS_RJT reason code expl: 0x0 (No additional Info)",
              text());

    armFault("fail-command", KVX_CMD_FC_PASSTHRU, 0, 5);
    EXPECT_EQ(5, hba_fcEchoTest(kFcPort, kFcPort, kTarget, &diag_));
    // Status 5 is answered with a hint about the remote port instead of the plain status text.
    EXPECT_EQ("RPORT might not support ECHO (which is optional as per FC-LS standard)", text());

    // Plants a text so that the next check proves the failing call replaces it.
    strcpy(diag_.statusText, "stale");
    EXPECT_EQ(1, hba_fcEchoTest("10:00:00:05:1E:FF:FF:FF", kFcPort, kTarget, &diag_));
    EXPECT_EQ("Operation failed ", text());
}

TEST_F(DiagTests, PingOutcomes) {
    EXPECT_EQ(0, hba_fcPingTest(kFcPort, kFcPort, kTarget, 0, &diag_));
    EXPECT_EQ("FC Ping completed successfully", text());

    // Reason 0x09 with explanation 0xF5 has a sentence of its own. The pair 0x0B and 0x16 armed
    // next gets the general form that names both codes, although both calls return 29.
    armFault("ct-reject", KVX_CT_FCPING, 0x09F5);
    EXPECT_EQ(29, hba_fcPingTest(kFcPort, kFcPort, kTarget, 0, &diag_));
    EXPECT_EQ("FC Ping Rejected by the Switch :  FC-ECHO from Switch to RPORT Timed Out. RPORT might not support ECHO "
              "(which is optional as per FC-LS standard)",
              text());

    armFault("ct-reject", KVX_CT_FCPING, 0x0B16);
    EXPECT_EQ(29, hba_fcPingTest(kFcPort, kFcPort, kTarget, 0, &diag_));
    EXPECT_EQ("FC Ping Rejected by the Switch : Reason Code 0xb (Command not supported). Reason code expl: 0x16 (No "
              "device attached)",
              text());

    // A garbled reply is no rejection: it gives status 6 and a token mismatch instead of 29, and
    // the trace route below behaves alike.
    armFault("fabric-garbled", KVX_CT_FCPING);
    EXPECT_EQ(6, hba_fcPingTest(kFcPort, kFcPort, kTarget, 0, &diag_));
    EXPECT_EQ(" FC Ping completed Errors : Token Mismatch Occurred", text());
}

TEST_F(DiagTests, TraceRouteOutcomes) {
    EXPECT_EQ(0, hba_fcTraceRouteTest(kFcPort, kFcPort, kTarget, 0, &diag_));
    EXPECT_EQ("FC Traceroute completed successfully. Path Info:{ 1 : [10:00:00:05:33:00:00:01,1,2,4]}", text());

    armFault("ct-reject", KVX_CT_FCTRACE, 0x0B00);
    EXPECT_EQ(29, hba_fcTraceRouteTest(kFcPort, kFcPort, kTarget, 0, &diag_));
    // find() returning 0 means that the text starts with this; what follows is left open.
    EXPECT_EQ(0u, text().find(": FC Traceroute Rejected by the Switch : Reason Code 0xb (Command not supported)."));

    armFault("fabric-garbled", KVX_CT_FCTRACE);
    EXPECT_EQ(6, hba_fcTraceRouteTest(kFcPort, kFcPort, kTarget, 0, &diag_));
    EXPECT_EQ("FC Traceroute completed Errors : Token Mismatch Occurred", text());
}

// A trace route reply: reason, announced count and entries (WWN, then the
// values at entry bytes 8, 20 and 32).
std::vector<uint8_t> traceReply(uint32_t reason, uint32_t announced, const std::vector<std::array<int32_t, 3>> &entries) {
    // A 48-byte header and 36 bytes per entry, so two entries make 120 bytes. The last value of an
    // entry, at byte 32, ends exactly at 36.
    std::vector<uint8_t> r(48 + 36 * entries.size(), 0);
    auto put = [&](size_t off, uint32_t v) {
        // Writes the most significant byte first: 3 becomes 00 00 00 03.
        for (int i = 0; i < 4; ++i)
            r[off + i] = uint8_t(v >> (24 - 8 * i));
    };
    put(40, reason);
    // Written as given and not taken from entries.size(), so that a test can announce more entries
    // than the reply holds.
    put(44, announced);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = 48 + 36 * i;
        r[e] = 0x10;
        // The last WWN byte is the entry's position counted from 1, which makes the order of the
        // entries visible in the text.
        r[e + 7] = uint8_t(i + 1);
        put(e + 8, uint32_t(entries[i][0]));
        put(e + 20, uint32_t(entries[i][1]));
        put(e + 32, uint32_t(entries[i][2]));
    }
    return r;
}

TEST(DiagTraceText, PathEntriesReasonsAndShortReplies) {
    auto two = traceReply(0, 2, {{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ("FC Traceroute completed successfully. Path Info:{ 1 : [10:00:00:00:00:00:00:01,1,2,3], 2 : "
              "[10:00:00:00:00:00:00:02,4,5,6]}",
              fcTraceRouteText(0, two.data(), uint32_t(two.size())));

    // Nine entries are announced but the 84 bytes hold one, so one is listed; the text must follow
    // the reply's length and not read past its end. The -1 also shows that the values print as
    // signed numbers.
    auto over = traceReply(0, 9, {{-1, 2, 3}});
    EXPECT_EQ("FC Traceroute completed successfully. Path Info:{ 1 : [10:00:00:00:00:00:00:01,-1,2,3]}",
              fcTraceRouteText(0, over.data(), uint32_t(over.size())));

    auto none = traceReply(0, 0, {});
    EXPECT_EQ("FC Traceroute completed successfully. 0 Path Info Entries were returned by the switch.",
              fcTraceRouteText(0, none.data(), uint32_t(none.size())));

    // The count is 0 as in the case before, but a nonzero reason takes precedence over the text
    // for an empty path.
    auto hops = traceReply(3, 0, {});
    EXPECT_EQ(0u, fcTraceRouteText(0, hops.data(), uint32_t(hops.size())).find("FC Traceroute Failed. Reason : 0x3 "));

    // INT32_MIN is the longest 32-bit number in print, 11 characters with its sign. An entry then
    // takes at least 65 characters, and 27 of them over 1,700, so the list must be cut.
    std::vector<std::array<int32_t, 3>> many(27, {INT32_MIN, INT32_MIN, INT32_MIN});
    auto full = traceReply(0, 27, many);
    const std::string text = fcTraceRouteText(0, full.data(), uint32_t(full.size()));
    EXPECT_LE(text.size(), 1023u);
    // Even a shortened list is closed with its brace.
    EXPECT_EQ('}', text.back());
    EXPECT_EQ(std::string::npos, text.find(" 27 : ")) << "whole entries only, within 1023 characters";
}

} // namespace
} // namespace diagtest
