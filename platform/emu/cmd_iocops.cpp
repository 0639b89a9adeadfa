// IOC operations of the emulated drivers: IOC enable and disable (a state
// machine with the IOC's delay), IOC and firmware statistics, adapter and
// port names, the PCI function configuration, driver log levels (module 0A)
// and the IOC FC attributes (module 16). Offsets are this driver's own table.
#include <algorithm>
#include <string>

#include "cmd_port_common.hpp"

namespace plat::emu {
namespace {

using portcmd::CounterBlock;
using portcmd::kData;

constexpr uint32_t kIocHwInit = 4, kIocOperational = 6, kIocDisabling = 9, kIocDisabled = 10;

// Counter blocks: the driver's IOC statistics (11 driver counters and room
// behind them) and the firmware statistics, all 32-bit.
constexpr CounterBlock kIocStats{"ioc-stats", 18, 4};
constexpr CounterBlock kFwStats{"fw-stats", 199, 4};

namespace names {
constexpr size_t kText = kData, kTextLen = 64;
}
namespace pcifn {
constexpr size_t kEntries = kData + 8, kEntryLen = 16, kCount = 34;
constexpr size_t kConfigured = 4, kBandwidth = 12;
} // namespace pcifn
// Module 0A has its own layout: no instance at 4.
namespace loglevel {
constexpr size_t kLevel = 4, kInstance = 8, kModule = 10;
}
namespace iocfc {
constexpr size_t kCoalesceOn = kData + 52, kLatency = kData + 56, kDelay = kData + 58;
constexpr size_t kSetCoalesce = kData, kSetLatency = kData + 4, kSetDelay = kData + 6;
} // namespace iocfc

// IOC enable and disable: the state while the IOC's delay runs, the state
// after it, and the answer when the IOC is there already.
struct IocSwitch {
    uint32_t passing, done, already;
};
constexpr IocSwitch kEnable{kIocHwInit, kIocOperational, kStatusIocAlreadyEnabled};
constexpr IocSwitch kDisable{kIocDisabling, kIocDisabled, kStatusIocAlreadyDisabled};

uint32_t iocSwitch(Request &rq, const IocSwitch &to) {
    Ioc &ioc = *rq.ioc;
    rq.summary = "ioc=" + std::to_string(ioc.number) + " state=" + std::to_string(ioc.state);
    if (ioc.state == to.done)
        return to.already;
    if (ioc.stateDelayMs)
        ioc.state = to.passing;
    const uint32_t done = to.done;
    portcmd::afterStateDelay(rq, [done](Adapter &, Ioc &i, Function *) { i.state = done; });
    return 0;
}

uint32_t iocEnable(Request &rq) { return iocSwitch(rq, kEnable); }
uint32_t iocDisable(Request &rq) { return iocSwitch(rq, kDisable); }

uint32_t iocStats(Request &rq) {
    portcmd::replyCounters(rq, kData, kIocStats);
    return 0;
}

uint32_t iocStatsReset(Request &rq) {
    portcmd::clearCounters(*rq.function, kIocStats);
    return 0;
}

uint32_t fwStats(Request &rq) { return portcmd::replyRoomedCounters(rq, kFwStats); }

uint32_t fwStatsReset(Request &rq) {
    portcmd::clearCounters(*rq.function, kFwStats);
    return 0;
}

uint32_t setAdapterName(Request &rq) {
    rq.adapter->name = rq.payload.text(names::kText, names::kTextLen);
    rq.summary = "name=" + rq.adapter->name;
    return 0;
}

uint32_t setPortName(Request &rq) {
    rq.function->portName = rq.payload.text(names::kText, names::kTextLen);
    rq.summary = "name=" + rq.function->portName;
    return 0;
}

uint32_t pciFunctionConfig(Request &rq) {
    Payload &p = rq.payload;
    p.fill(kData, p.size() - kData);
    for (const PciFunctionConfig &c : rq.adapter->pciFunctionConfig) {
        if (c.function >= pcifn::kCount)
            continue;
        const size_t e = pcifn::kEntries + pcifn::kEntryLen * c.function;
        p.setU8(e + pcifn::kConfigured, 1);
        p.setU32(e + pcifn::kBandwidth, c.bandwidth);
    }
    return 0;
}

// The log level request names its function at offset 8; the network
// driver's usual instance word (4) holds the level here.
Function *logFunction(Request &rq) {
    if (rq.driver != DriverKind::Net)
        return rq.function;
    PortRef ref = findEthFunction(rq.host, rq.payload.u16(loglevel::kInstance));
    return ref.function;
}

uint32_t logSetLevel(Request &rq) {
    Function *f = logFunction(rq);
    const uint16_t module = rq.payload.u16(loglevel::kModule);
    const uint32_t level = rq.payload.u32(loglevel::kLevel);
    rq.summary = "module=" + std::to_string(module) + " level=" + std::to_string(level);
    if (!f)
        return kStatusInstanceUnavailable;
    auto &levels = f->settings.logLevels;
    auto it = std::find_if(levels.begin(), levels.end(), [&](const auto &e) { return e.first == module; });
    if (it == levels.end())
        levels.emplace_back(module, level);
    else
        it->second = level;
    return 0;
}

uint32_t logGetLevel(Request &rq) {
    Function *f = logFunction(rq);
    const uint16_t module = rq.payload.u16(loglevel::kModule);
    rq.summary = "module=" + std::to_string(module);
    if (!f)
        return kStatusInstanceUnavailable;
    uint32_t level = 0;
    for (const auto &e : f->settings.logLevels)
        if (e.first == module)
            level = e.second;
    rq.payload.setU32(loglevel::kLevel, level);
    return 0;
}

uint32_t iocfcAttributes(Request &rq) {
    Payload &p = rq.payload;
    const PortSettings &s = rq.function->settings;
    if (rq.function->type == FunctionType::Ethernet)
        return kStatusNotSupported;
    p.fill(kData, p.size() - kData);
    p.setU8(iocfc::kCoalesceOn, s.intrCoalesce ? 1 : 0);
    p.setU16(iocfc::kLatency, s.intrLatency);
    p.setU16(iocfc::kDelay, s.intrDelay);
    return 0;
}

uint32_t iocfcSetInterrupts(Request &rq) {
    Payload &p = rq.payload;
    PortSettings &s = rq.function->settings;
    const uint32_t coalesce = p.u32(iocfc::kSetCoalesce);
    s.intrCoalesce = coalesce != 0;
    s.intrLatency = p.u16(iocfc::kSetLatency);
    s.intrDelay = p.u16(iocfc::kSetDelay);
    rq.summary = "coalesce=" + std::to_string(coalesce) + " latency=" + std::to_string(s.intrLatency) +
                 " delay=" + std::to_string(s.intrDelay);
    return 0;
}

const CommandRegistrar registrar{
    {0x0C7E0103, 8, 8, 8, 0, iocEnable, "ioc-enable", nullptr},
    {0x0C7E0104, 8, 8, 8, 0, iocDisable, "ioc-disable", nullptr},
    {0x0C7E0107, 80, 80, 80, 0, iocStats, "ioc-stats", nullptr},
    {0x0C7E0108, 8, 8, 8, 0, iocStatsReset, "ioc-stats-reset", nullptr},
    {0x0C7E010C, 72, 72, 72, 0, setAdapterName, "adapter-name", nullptr},
    {0x0C7E010D, 72, 72, 72, 0, setPortName, "port-name", nullptr},
    {0x0C7E010E, 8 + 8 + kFwStats.bytes() + 4, 8 + 8 + kFwStats.bytes(), 20, 0, fwStats, "fw-stats", nullptr},
    {0x0C7E010F, 8, 8, 8, 0, fwStatsReset, "fw-stats-reset", nullptr},
    {0x0C7E0110, 568, 568, 568, 0, pciFunctionConfig, "pcifn-config", nullptr},
    {0x0C7E0A01, 16, 16, 16, kAnyInstance, logSetLevel, "log-set-level", nullptr},
    {0x0C7E0A02, 16, 16, 16, kAnyInstance, logGetLevel, "log-get-level", nullptr},
    {0x0C7E1601, 68, 0, 68, 0, iocfcAttributes, "iocfc-attributes", nullptr},
    {0x0C7E1602, 16, 0, 16, 0, iocfcSetInterrupts, "iocfc-set-intr", nullptr},
};

static_assert(8 + kIocStats.bytes() == 80, "IOC statistics request");
static_assert(8 + 8 + kFwStats.bytes() == 812, "firmware statistics request");

} // namespace
} // namespace plat::emu
