// IOC operations against the emulated host: the state poll after enable and
// disable, the adapter-level enable, disable and naming, statistics blocks
// with their descriptors, model texts and PCI function bandwidth.
#include <gtest/gtest.h>

#include <ostream>
#include <chrono>
#include <cstring>

#include "IocHost.hpp"

namespace iocstest {
namespace {

using IocOps = IocHost;

TEST_F(IocOps, IocEnableWaitsUntilTheIocIsOperational) {
    HostShape shape;
    // The IOC starts disabled, and its new state shows only after the delay.
    shape.hbaIoc0 = R"("state": 10, "stateDelayMs": 2500)";
    start(shape);
    kvxl_s *p = fcPort(kHba, 0);
    const size_t m = mark();
    EXPECT_EQ(KVX_STATUS_OK, kvxl_ioc_enable(p));
    EXPECT_EQ(1, kvxl_adapter_is_operational(kHba));
    // Acknowledged at once, operational only after the delay: the poll had to
    // look more than once.
    EXPECT_GE(count(m, "0x0C7E0105"), 2u);
    // The polls are queries, which since leaves out, so the single enable is all that remains.
    EXPECT_EQ(std::vector<std::string>{"0103@Scsi2:"}, since(m));
}

TEST_F(IocOps, IocStatePollGivesUpAfterTwentyRounds) {
    HostShape shape;
    // The delay is far longer than twenty pauses of 1000 ms, so the poll runs out of rounds before
    // the state can change.
    shape.hbaIoc1 = R"("stateDelayMs": 600000)";
    start(shape);
    const size_t m = mark();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(1u, kvxl_ioc_disable(fcPort(kHba, 1)));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(20u, count(m, "0x0C7E0105"));
    // Works out to 180: twenty pauses of 1000 ms at a hundredth of real time take 200 ms, less a
    // tenth as tolerance.
    EXPECT_GE(ms.count(), 20 * 1000 * 0.01 * 0.9) << "20 pauses of 1000 ms, scaled";
}

TEST_F(IocOps, IocEnableReportsTheDriverStatusWithoutPolling) {
    start();
    const size_t m = mark();
    // The default host comes up enabled, so the driver refuses with 59. A refused enable has no
    // state change to wait for, hence no state query below.
    EXPECT_EQ(59u, kvxl_ioc_enable(fcPort(kHba, 0))) << "already enabled";
    EXPECT_EQ(0u, count(m, "0x0C7E0105"));
}

// Start states of both HBA IOCs, with the combined status and number of enable commands expected
// from one adapter-level enable. In these cases 6 is an operational IOC and 10 a disabled one.
struct AdapterEnableCase {
    const char *name;
    uint32_t ioc0State, ioc1State;
    uint32_t ioc1Fault; // status the second IOC's enable answers, 0 none
    kvx_status want;
    size_t enablesSent;
};
void PrintTo(const AdapterEnableCase &c, std::ostream *os) {
    *os << c.name;
}

class AdapterEnable : public IocHost, public ::testing::WithParamInterface<AdapterEnableCase> {};

TEST_P(AdapterEnable, ResultFollowsTheAnswersOfEveryPort) {
    const AdapterEnableCase &c = GetParam();
    HostShape shape;
    shape.hbaIoc0 = "\"state\": " + std::to_string(c.ioc0State);
    shape.hbaIoc1 = "\"state\": " + std::to_string(c.ioc1State);
    start(shape);
    if (c.ioc1Fault) {
        plat::emu::Fault f;
        f.kind = "fail-command";
        f.code = 0x0C7E0103;
        // Limits the fault to the second IOC, whose FC function has scsiPort 3 in hostJson; the
        // first IOC still gives its own answer.
        f.device = "\\\\.\\Scsi3:";
        f.status = c.ioc1Fault;
        plat::emu::armFault(f);
    }
    const size_t m = mark();
    EXPECT_EQ(c.want, kvxl_adapter_enable(kHba));
    EXPECT_EQ(c.enablesSent, count(m, "0x0C7E0103"));
}

// If all IOCs are operational, nothing is sent and the result is 67. Otherwise each one is asked:
// in the second case the 59 of the enabled IOC gives way to the other's success, and in the third
// the real failure 61 wins over it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterEnable,
    ::testing::Values(AdapterEnableCase{"AllOperationalSendsNothing", 6, 6, 0, 67, 0},
                      AdapterEnableCase{"AlreadyEnabledAndEnabledGivesSuccess", 6, 10, 0, 0, 2},
                      AdapterEnableCase{"AlreadyEnabledAndFailureGivesTheFailure", 6, 10, 61, 61, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(IocOps, AdapterEnableWithEveryPortAlreadyEnabledGives67) {
    // Operational per IOC attributes is "no" (state 10), yet both enables
    // answer "already enabled".
    HostShape shape;
    shape.hbaIoc0 = R"("state": 10)";
    shape.hbaIoc1 = R"("state": 10)";
    start(shape);
    plat::emu::Fault f;
    f.kind = "fail-command";
    f.code = 0x0C7E0103;
    // No device is named, so the fault fits either IOC, and a count of 2 covers the one enable
    // that each of them gets.
    f.count = 2;
    f.status = 59;
    plat::emu::armFault(f);
    EXPECT_EQ(67u, kvxl_adapter_enable(kHba));
}

TEST_F(IocOps, AdapterDisableGivesTheLastFailureAndDisablesTheRest) {
    HostShape shape;
    shape.hbaIoc0 = R"("state": 10)";
    start(shape);
    // The second IOC is still disabled after the first has failed, and its success does not clear
    // the 82. Enable differs here: there one success outweighs an "already enabled".
    EXPECT_EQ(82u, kvxl_adapter_disable(kHba)) << "the first IOC was already disabled";
    EXPECT_EQ(1, kvxl_adapter_is_disabled(kHba));
    EXPECT_EQ(0, kvxl_adapter_is_operational(kHba));
    // Neither 0 nor 9 is an adapter of this host; both calls answer 1.
    EXPECT_EQ(1u, kvxl_adapter_disable(0));
    EXPECT_EQ(1u, kvxl_adapter_enable(9));
}

TEST_F(IocOps, AdapterDisableOfAConvergedIocTakesItsSecondFunctionsAlreadyDisabledAsDone) {
    start();
    const size_t m = mark();
    // The first function's disable takes the shared IOC down, so the second is told it is already
    // disabled. That answer counts as done because this same call caused it.
    EXPECT_EQ(0u, kvxl_adapter_disable(kCna)) << "FCoE and Ethernet share the one IOC";
    EXPECT_EQ(2u, count(m, "0x0C7E0104")) << "both functions are still asked";
    EXPECT_EQ(1, kvxl_adapter_is_disabled(kCna));
    // Now the IOC was down before the call began, so the same driver answer is reported as 82.
    EXPECT_EQ(82u, kvxl_adapter_disable(kCna)) << "an IOC that was disabled before still says so";
    EXPECT_EQ(0u, kvxl_adapter_enable(kCna));
    EXPECT_EQ(1, kvxl_adapter_is_operational(kCna));
}

TEST_F(IocOps, AdapterNameGoesToEveryPortThenToNodeAndRegistry) {
    start();
    const size_t m = mark();
    // The naming call returns nothing and reports through the last error. The planted 99 shows
    // that success really sets it to 0.
    kvxl_set_last_error(99);
    kvxl_adapter_set_name(kHba, "lab rack 4");
    EXPECT_EQ(0u, kvxl_get_last_error());
    EXPECT_EQ((std::vector<std::string>{"010C@Scsi2:", "010C@Scsi3:"}), since(m));
    EXPECT_STREQ("lab rack 4", kvxl_adapter_get_by_id(kHba)->name);
    // The registry value is keyed by the adapter's serial number, not by its id.
    EXPECT_EQ("lab rack 4", kvxltest::regText(fcKey(), kSerialHba + "_adapter_name"));
    EXPECT_EQ("lab rack 4", plat::emu::hostSnapshot().adapters[0].name);
}

TEST_F(IocOps, AdapterNameStopsAtTheFirstFailingPort) {
    start();
    plat::emu::Fault f;
    f.kind = "fail-command";
    f.code = 0x0C7E010C;
    f.device = "\\\\.\\Scsi2:";
    f.status = 63;
    plat::emu::armFault(f);
    const size_t m = mark();
    kvxl_adapter_set_name(kHba, "taken");
    EXPECT_EQ(63u, kvxl_get_last_error());
    // Scsi3 is missing: the loop over the ports ends at the first failure, and the handle and
    // registry steps after it are skipped too.
    EXPECT_EQ(std::vector<std::string>{"010C@Scsi2:"}, since(m));
    EXPECT_STRNE("taken", kvxl_adapter_get_by_id(kHba)->name);
    // An adapter that was never named reads as a single space here, not as an empty text.
    EXPECT_EQ(" ", kvxltest::regText(fcKey(), kSerialHba + "_adapter_name")) << "nothing persisted";

    // An unknown adapter id is told apart from a name that is too long: 27 for the id, 2 for 64
    // characters, which leave no room for the NUL.
    kvxl_adapter_set_name(7, "x");
    EXPECT_EQ(27u, kvxl_get_last_error());
    kvxl_adapter_set_name(kHba, std::string(64, 'n').c_str());
    EXPECT_EQ(2u, kvxl_get_last_error());
}

TEST_F(IocOps, PortNameFollowsIntoHandleDriverAndRegistry) {
    start();
    kvxl_s *p = fcPort(kHba, 1);
    ASSERT_EQ(KVX_STATUS_OK, kvxl_port_set_name(p, "right"));
    EXPECT_STREQ("right", p->port_name);
    // The port number in the value name is the IOC index, so the HBA's second IOC gives
    // "_port1_name".
    EXPECT_EQ("right", kvxltest::regText(fcKey(), kSerialHba + "_port1_name"));
    EXPECT_EQ("right", plat::emu::hostSnapshot().adapters[0].iocs[1].functions[0].portName);
}

TEST_F(IocOps, NamesAreBackWhenTheDriversStartAgain) {
    start();
    ASSERT_EQ(KVX_STATUS_OK, kvxl_port_set_name(fcPort(kHba, 1), "right"));
    kvxl_adapter_set_name(kCna, "converged");
    ASSERT_EQ(0u, kvxl_get_last_error());

    // A new process on the same state root: the drivers start from the
    // registry and the library discovers the ports again.
    kvxl_libexit();
    plat::emu::reset();
    start();
    kvx_ioc_info_s info;
    ASSERT_EQ(KVX_STATUS_OK, kvxl_ioc_get_info(fcPort(kHba, 1), &info));
    EXPECT_STREQ("right", info.port_name);
    char name[64];
    EXPECT_STREQ("right", kvxl_handle_copy_port_name(fcPort(kHba, 1), name, sizeof name));
    // The JSON given to the second start still says "cna", so this shows that the stored name wins
    // over the host description.
    EXPECT_STREQ("converged", kvxl_adapter_copy_name(kCna, name, sizeof name));
    // What was not named keeps the drivers' own names.
    EXPECT_STREQ("hba", kvxl_adapter_copy_name(kHba, name, sizeof name));
    ASSERT_EQ(KVX_STATUS_OK, kvxl_ioc_get_info(fcPort(kHba, 0), &info));
    EXPECT_STREQ("", info.port_name);
}

// Each statistics command: the block, its descriptor and the emulator's
// predictable counters (seed + index; 64-bit counters above 2^32).
struct StatsCase {
    const char *name;
    bool cna;
    // bytes is the size of the whole block and width that of one counter: 336 bytes of width 8
    // make 42 counters.
    uint32_t bytes, width;
    const kvx_stats_desc_s *desc;
    // The output is untyped so that one signature fits all the getters; the lambdas in the table
    // cast it back to the block type of their command.
    kvx_status (*get)(kvxl_s *, void *, const kvx_stats_desc_s **);
    kvx_status (*reset)(kvxl_s *);
};
void PrintTo(const StatsCase &c, std::ostream *os) {
    *os << c.name;
}

const StatsCase kStats[] = {
    {"Ioc", false, 72, 4, &kvx_ioc_drv_stats_t,
     [](kvxl_s *h, void *o, const kvx_stats_desc_s **d) { return kvxl_ioc_get_stats(h, (kvx_ioc_stats_s *)o, d); },
     kvxl_ioc_reset_stats},
    {"Firmware", false, 796, 4, &kvx_fw_stats_t,
     [](kvxl_s *h, void *o, const kvx_stats_desc_s **d) { return kvxl_ioc_get_fwstats(h, (kvx_fw_stats_s *)o, d); },
     kvxl_ioc_reset_fwstats},
    {"Port", false, 336, 8, &kvx_port_stats_t,
     [](kvxl_s *h, void *o, const kvx_stats_desc_s **d) { return kvxl_port_get_stats(h, (kvx_port_stats_s *)o, d); },
     kvxl_port_reset_stats},
    {"Fcoe", true, 360, 8, &kvx_fcport_stats_t,
     [](kvxl_s *h, void *o, const kvx_stats_desc_s **d) { return kvxl_fcoe_get_stats(h, (kvx_fcoe_stats_s *)o, d); },
     kvxl_fcoe_reset_stats},
};

class Statistics : public IocHost, public ::testing::WithParamInterface<StatsCase> {};

TEST_P(Statistics, BlockComesWithItsDescriptorAndPredictableCounters) {
    const StatsCase &c = GetParam();
    start();
    kvxl_s *p = c.cna ? fcPort(kCna, 0) : fcPort(kHba, 0);
    // The seed must come from the function the handle stands for; on the CNA, function 0 of the
    // only IOC is the FCoE one.
    const uint64_t seed = plat::emu::hostSnapshot().adapters[c.cna ? 1 : 0].iocs[0].functions[0].statsSeed;
    // Eight guard bytes follow the block, and the fill value makes a write past its end show.
    std::vector<uint8_t> block(c.bytes + 8, 0xEE);
    const kvx_stats_desc_s *desc = nullptr;
    ASSERT_EQ(KVX_STATUS_OK, c.get(p, block.data(), &desc)) << c.name;
    EXPECT_EQ(c.desc, desc) << c.name;
    EXPECT_LE(kvxl_stats_span(desc), c.bytes) << c.name << ": the descriptor stays inside the block";
    EXPECT_GT(kvxl_stats_span(desc), 0u);
    for (uint32_t i = 0; i < c.bytes / c.width; ++i) {
        uint64_t v = 0;
        // v is cleared first because a 4-byte counter fills only its low half on a little-endian
        // host.
        memcpy(&v, block.data() + i * c.width, c.width);
        // With a seed of 100, counter 3 reads 103 at width 4 and 4294967399 at width 8. The high
        // half would be lost if a counter were cut to 32 bits.
        const uint64_t want = seed + i + (c.width == 8 ? (1ull << 32) : 0);
        ASSERT_EQ(want, v) << c.name << " counter " << i;
    }
    EXPECT_EQ(0xEE, block[c.bytes]) << c.name << ": nothing written past the block";

    ASSERT_EQ(KVX_STATUS_OK, c.reset(p));
    ASSERT_EQ(KVX_STATUS_OK, c.get(p, block.data(), &desc));
    // After a reset the getter must overwrite the earlier counters with zeros, so the same buffer
    // is used again on purpose.
    EXPECT_EQ(std::vector<uint8_t>(c.bytes, 0), std::vector<uint8_t>(block.begin(), block.begin() + c.bytes));
}

INSTANTIATE_TEST_SUITE_P(Blocks, Statistics, ::testing::ValuesIn(kStats),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(IocOps, FcoeStatisticsOfAnFcPortFailAndCopyNothing) {
    start();
    std::vector<uint8_t> block(360, 0xEE);
    const kvx_stats_desc_s *desc = nullptr;
    // An FC port has no FCoE statistics: the call gives 26 and leaves both the descriptor pointer
    // and the buffer as they were.
    EXPECT_EQ(26u, kvxl_fcoe_get_stats(fcPort(kHba, 0), (kvx_fcoe_stats_s *)block.data(), &desc));
    EXPECT_EQ(nullptr, desc);
    EXPECT_EQ(std::vector<uint8_t>(360, 0xEE), block);
}

struct ModelCase {
    uint32_t cardModel;
    bool cna;
    kvx_status want;
    const char *text;
};
void PrintTo(const ModelCase &c, std::ostream *os) {
    *os << c.cardModel << (c.cna ? " Eth" : " FC");
}

class ModelDesc : public IocHost, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelDesc, SpeedClassAndProtocol) {
    const ModelCase &c = GetParam();
    HostShape shape;
    // Both adapters get the same card model, so a case can pick either port. Naming the key here
    // makes fallback drop the defaults 825 and 1020.
    shape.hba = "\"cardModel\": " + std::to_string(c.cardModel);
    shape.cna = shape.hba;
    start(shape);
    char out[32];
    // The filler makes sure that a matching text, its NUL included, was written by the call.
    memset(out, 'x', sizeof out);
    kvxl_s *p = c.cna ? ethPort() : fcPort(kHba, 0);
    EXPECT_EQ(c.want, kvxl_ioc_get_model_desc(p, out)) << c.cardModel;
    if (c.want == KVX_STATUS_OK) {
        EXPECT_STREQ(c.text, out) << c.cardModel;
    }
}

// Card 1860 is listed twice because the text depends on the port as well as the card: 16G for its
// FC port, 10G for its Ethernet port. The unknown card 4242 gives status 2, and its text is not
// compared.
INSTANTIATE_TEST_SUITE_P(Cards, ModelDesc,
                         ::testing::Values(ModelCase{415, false, 0, "4G FC"}, ModelCase{825, false, 0, "8G FC"},
                                           ModelCase{1020, true, 0, "10G Eth"}, ModelCase{1600, false, 0, "16G FC"},
                                           ModelCase{1860, false, 0, "16G FC"}, ModelCase{1860, true, 0, "10G Eth"},
                                           ModelCase{4242, false, 2, ""}),
                         [](const auto &info) {
                             // The protocol is part of the test name because gtest needs unique
                             // names and 1860 occurs twice.
                             return std::to_string(info.param.cardModel) + (info.param.cna ? "Eth" : "Fc");
                         });

TEST_F(IocOps, BandwidthOfConfiguredAndUnmarkedPciFunctions) {
    HostShape shape;
    // Only function 1 gets an entry. Function 0 is the unmarked one, and asking for it still
    // succeeds.
    shape.hba = R"("pciFunctionConfig": [{"function": 1, "bandwidth": 40}])";
    start(shape);
    uint32_t bw = 0;
    EXPECT_EQ(KVX_STATUS_OK, kvxl_port_get_bandwidth(fcPort(kHba, 1), &bw));
    EXPECT_EQ(40u, bw);
    EXPECT_EQ(KVX_STATUS_OK, kvxl_port_get_bandwidth(fcPort(kHba, 0), &bw));
    EXPECT_EQ(0xFFFFFFFFu, bw) << "-1 for a function whose entry is not marked";
}

} // namespace
} // namespace iocstest
