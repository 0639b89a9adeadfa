// Port commands of the emulated drivers: port enable and disable (a state
// machine with the IOC's delay), port attributes, port statistics and the
// port settings (module 02), FCoE (1D), trunking (1F) and the Ethernet boot
// configuration (26). Offsets are this driver's own table, payload-relative.
#include <string>

#include "cmd_port_common.hpp"

namespace plat::emu {
namespace {

using portcmd::CounterBlock;
using portcmd::kData;

// Port states.
constexpr uint32_t kEnabling = 3, kLinkup = 5, kDisabling = 7, kDisabled = 8;


// Port statistics: 42 64-bit counters (the Ethernet view of the block is
// the longer one); FCoE statistics: 45 64-bit counters.
constexpr CounterBlock kPortStats{"port-stats", 42, 8};
// Unlike the port statistics, these go through replyCounters and carry no room word, so the block
// starts right at kData: 8 + 45 * 8 = 368 bytes.
constexpr CounterBlock kFcoeStats{"fcoe-stats", 45, 8};
// Used here only to reset. clearCounters looks at nothing but the name, so this string has to
// match the key under which the counters are written.
constexpr CounterBlock kEthPortCounters{"ethport", 74, 8};

// 0x0C7E0203 port attributes: offsets within the 368-byte data.
namespace attr {
// The offsets already include the 8-byte payload header, so a field is passed to the payload
// setters as it stands.
constexpr size_t kNwwn = kData + 0, kPwwn = kData + 8, kFactoryNwwn = kData + 16, kFactoryPwwn = kData + 24;
constexpr size_t kCos = kData + 32;
constexpr size_t kSymName = kData + 40, kSymNameLen = 256;
constexpr size_t kSupportedSpeeds = kData + 296;
constexpr size_t kPbind = kData + 300;
constexpr size_t kTopology = kData + 304, kCfgSpeed = kData + 305, kTrunked = kData + 306, kQos = kData + 307;
constexpr size_t kHardAlpaOn = kData + 308, kHardAlpa = kData + 309, kMaxFrameSize = kData + 310;
constexpr size_t kRxCredit = kData + 312, kTxCredit = kData + 313;
constexpr size_t kRateLimit = kData + 314, kRateLimitSpeed = kData + 315;
constexpr size_t kQueueDepth = kData + 322;
constexpr size_t kState = kData + 324, kSpeed = kData + 328, kConnType = kData + 332;
constexpr size_t kBeacon = kData + 336, kLinkBeacon = kData + 340;
constexpr size_t kCreditRecovery = kData + 344;
// The port id field has four bytes but only three are written; the last keeps the zero of the
// fill.
constexpr size_t kPortId = kData + 348, kPortType = kData + 352, kLoopback = kData + 356;
} // namespace attr

// 0x0C7E1F03 trunk attributes (64 bytes): state, speed, address, member
// count, then two members of 24 bytes.
namespace trunk {
constexpr size_t kState = kData, kSpeed = kData + 4, kAddress = kData + 8, kMembers = kData + 12;
// The second member starts at 8 + 16 + 24 = 48 and ends at 72, the full payload size registered
// for the command. A third would not fit.
constexpr size_t kMember = kData + 16, kMemberLen = 24;
// These are relative to the start of a member, not to the payload.
constexpr size_t kRemote = 0, kLinkState = 8, kFctl = 12, kMemberSpeed = 16, kDeskew = 20;
} // namespace trunk

// 0x0C7E2601 / 2602 boot configuration (8 bytes at 8).
namespace ethboot {
constexpr size_t kCfg = kData, kLen = 8;
}

// Network driver's Ethernet link attributes: four words from 8.
constexpr uint32_t kEthLinkAttrIoctl = 0xBEA0210;
// The words before this are in use too: the status at 0 and the instance at 4.
constexpr size_t kEthLinkWords = 8;

// FCoE functions count as FC ports here, since only the Ethernet type is excluded.
bool isFcPort(const Function &f) { return f.type != FunctionType::Ethernet; }

// Shared by the port commands and the FCoE switch. The setting changes at once, while the state
// may pass through a transitional value and settle only after the IOC's delay.
void setPortState(Request &rq, bool enable) {
    Function &f = *rq.function;
    f.settings.enabled = enable;
    // With a delay of 0 the callback below runs before this function returns, so a transitional
    // state would be overwritten unseen.
    if (rq.ioc->stateDelayMs)
        f.state = enable ? kEnabling : kDisabling;
    // Only the flag is captured. The callback may run on another thread after the request has
    // ended, so it must use the function it is handed and not f.
    portcmd::afterStateDelay(rq, [enable](Adapter &, Ioc &, Function *fn) {
        // Null when the IOC no longer has a function at the remembered index.
        if (fn)
            fn->state = enable ? kLinkup : kDisabled;
    });
}

// The summary is built first so that it shows the state before the change: enabling a disabled
// port logs state=8 even if the port is at 5 on return.
uint32_t portEnable(Request &rq) {
    rq.summary = "state=" + std::to_string(rq.function->state);
    setPortState(rq, true);
    return 0;
}

uint32_t portDisable(Request &rq) {
    rq.summary = "state=" + std::to_string(rq.function->state);
    setPortState(rq, false);
    return 0;
}

// Clears the whole data area before filling it, so the gaps between the named fields and the
// unused tail of the symbolic name do not return the caller's bytes.
uint32_t portAttributes(Request &rq) {
    const Function &f = *rq.function;
    const PortSettings &s = f.settings;
    Payload &p = rq.payload;
    p.fill(kData, p.size() - kData);
    p.setWwn(attr::kNwwn, f.nwwn);
    p.setWwn(attr::kPwwn, f.pwwn);
    p.setWwn(attr::kFactoryNwwn, f.factoryNwwn);
    p.setWwn(attr::kFactoryPwwn, f.factoryPwwn);
    p.setU32(attr::kCos, 0x8); // class 3
    p.setText(attr::kSymName, attr::kSymNameLen, rq.adapter->model + " " + f.portName);
    p.setU32(attr::kSupportedSpeeds, 0x1F);
    p.setU32(attr::kPbind, f.persistentBinding ? 1 : 0);
    p.setU8(attr::kTopology, s.topology);
    p.setU8(attr::kCfgSpeed, s.speed);
    p.setU8(attr::kTrunked, s.trunked ? 1 : 0);
    p.setU8(attr::kQos, f.qos ? 1 : 0);
    p.setU8(attr::kHardAlpaOn, s.hardAlpaOn ? 1 : 0);
    p.setU8(attr::kHardAlpa, s.hardAlpa);
    p.setU16(attr::kMaxFrameSize, s.maxFrameSize);
    p.setU8(attr::kRxCredit, 16);
    p.setU8(attr::kTxCredit, 16);
    p.setU8(attr::kRateLimit, f.rateLimit ? 1 : 0);
    p.setU8(attr::kRateLimitSpeed, static_cast<uint8_t>(f.rateLimitDefaultSpeed));
    p.setU16(attr::kQueueDepth, s.queueDepth);
    p.setU32(attr::kState, f.state);
    p.setU32(attr::kSpeed, f.speed);
    p.setU32(attr::kConnType, 1);
    p.setU32(attr::kBeacon, f.beacon ? 1 : 0);
    p.setU32(attr::kLinkBeacon, f.linkBeacon ? 1 : 0);
    // The address bytes in wire order, domain first.
    p.setU8(attr::kPortId, static_cast<uint8_t>(f.portId >> 16));
    // A portId of 0x010200 goes out as the bytes 01, 02, 00.
    p.setU8(attr::kPortId + 1, static_cast<uint8_t>(f.portId >> 8));
    p.setU8(attr::kPortId + 2, static_cast<uint8_t>(f.portId));
    p.setU32(attr::kCreditRecovery, f.creditRecovery ? 1 : 0);
    p.setU32(attr::kPortType, f.portType);
    p.setU32(attr::kLoopback, f.loopback ? 1 : 0);
    rq.summary = "state=" + std::to_string(f.state) + " trunk=" + std::to_string(s.trunked ? 1 : 0);
    return 0;
}

// The caller has to offer room for at least 42 * 8 = 336 bytes; the counters then start at 16, not
// at kData.
uint32_t portStats(Request &rq) { return portcmd::replyRoomedCounters(rq, kPortStats); }

// An Ethernet function's reset also clears the network driver's own port
// counters (0x0BEA0204), which have no reset command of their own.
uint32_t portStatsReset(Request &rq) {
    // Nothing is zeroed here. The block's name is noted on the function, and later replies read 0
    // for it.
    portcmd::clearCounters(*rq.function, kPortStats);
    if (rq.function->type == FunctionType::Ethernet)
        portcmd::clearCounters(*rq.function, kEthPortCounters);
    return 0;
}

// The FCoE refusal comes before the range check, so an FCoE function gets kStatusTopologyOnCna
// even for a value that is out of range.
uint32_t setTopology(Request &rq) {
    const uint32_t topology = rq.payload.u32(kData);
    rq.summary = "topology=" + std::to_string(topology);
    if (rq.function->type == FunctionType::Fcoe)
        return kStatusTopologyOnCna;
    // Checked on the full 32 bits, before the cast to a byte: 256 would otherwise be stored as 0.
    if (topology > 3)
        return kStatusInvalid;
    rq.function->settings.topology = static_cast<uint8_t>(topology);
    return 0;
}

// Stores the configured speed only; the function's current speed, reported separately by
// portAttributes, stays as it is. The switch works on the uncut 32-bit value, so 256 is refused
// and not taken for 0.
uint32_t setSpeed(Request &rq) {
    const uint32_t speed = rq.payload.u32(kData);
    rq.summary = "speed=" + std::to_string(speed);
    switch (speed) {
    case 0: case 1: case 2: case 4: case 8: case 15: case 16: // 15: automatic
        rq.function->settings.speed = static_cast<uint8_t>(speed);
        return 0;
    default:
        return kStatusInvalidSpeed;
    }
}

uint32_t setHardAlpa(Request &rq) {
    PortSettings &s = rq.function->settings;
    s.hardAlpa = rq.payload.u8(kData);
    s.hardAlpaOn = true;
    rq.summary = "alpa=" + std::to_string(s.hardAlpa);
    return 0;
}

// Both fields are reset, so portAttributes reports address 0 along with the flag off.
uint32_t clearHardAlpa(Request &rq) {
    rq.function->settings.hardAlpa = 0;
    rq.function->settings.hardAlpaOn = false;
    return 0;
}

// The frame size travels in the payload header's argument word (offset 6).
uint32_t setMaxFrameSize(Request &rq) {
    const uint16_t size = rq.payload.u16(6);
    rq.summary = "maxfrsize=" + std::to_string(size);
    // Both limits are accepted, and the size must be a multiple of 4: 2112 passes, 2110 leaves a
    // remainder of 2 and is refused.
    if (size < 512 || size > 2112 || size % 4)
        return kStatusInvalidFrameSize;
    rq.function->settings.maxFrameSize = size;
    return 0;
}

// On other function types the request is refused before the payload is touched.
uint32_t fcoeStats(Request &rq) {
    if (rq.function->type != FunctionType::Fcoe)
        return kStatusNotSupported;
    portcmd::replyCounters(rq, kData, kFcoeStats);
    return 0;
}

uint32_t fcoeStatsReset(Request &rq) {
    if (rq.function->type != FunctionType::Fcoe)
        return kStatusNotSupported;
    portcmd::clearCounters(*rq.function, kFcoeStats);
    return 0;
}

// The setting is recorded for every function type, but the port state moves only on FC and FCoE
// functions. An Ethernet function keeps its state.
uint32_t fcoeSwitch(Request &rq, bool enable) {
    rq.function->settings.fcoeEnabled = enable;
    if (rq.function->type != FunctionType::Ethernet)
        setPortState(rq, enable);
    rq.summary = enable ? "fcoe on" : "fcoe off";
    return 0;
}

uint32_t fcoeEnable(Request &rq) { return fcoeSwitch(rq, true); }
uint32_t fcoeDisable(Request &rq) { return fcoeSwitch(rq, false); }

// Trunking needs the ports free of QoS and target rate limiting.
uint32_t trunkEnable(Request &rq) {
    // The order of the checks decides the status: with both rate limiting and QoS on, the caller
    // sees kStatusRateLimitOnAdapter. Success marks this function alone; the other ports of the
    // trunk need their own request.
    Function &f = *rq.function;
    if (f.settings.trunked)
        return kStatusTrunkAlreadyEnabled;
    if (f.rateLimit)
        return kStatusRateLimitOnAdapter;
    if (f.qos)
        return kStatusQosEnabled;
    f.settings.trunked = true;
    rq.summary = "ioc=" + std::to_string(rq.ioc->number);
    return 0;
}

uint32_t trunkDisable(Request &rq) {
    Function &f = *rq.function;
    rq.summary = "ioc=" + std::to_string(rq.ioc->number);
    if (!f.settings.trunked)
        return kStatusTrunkDisabled;
    f.settings.trunked = false;
    return 0;
}

// The trunk is up when every trunked member's link is up.
uint32_t trunkQuery(Request &rq) {
    // Answers for the whole adapter, whichever function was addressed: it walks all IOCs and takes
    // at most one member from each.
    Payload &p = rq.payload;
    p.fill(kData, p.size() - kData);
    uint32_t members = 0, up = 0, speed = 0;
    const Function *first = nullptr;
    for (const Ioc &ioc : rq.adapter->iocs)
        for (const Function &f : ioc.functions) {
            // An untrunked function is passed over and the search goes on, so the IOC's member is
            // its first FC function that has trunking on.
            if (!isFcPort(f) || !f.settings.trunked)
                continue;
            if (!first)
                first = &f;
            // The reply holds two member records. Further members are left out of the list but
            // still enter the count, the state and the speed below.
            if (members < 2) {
                const size_t m = trunk::kMember + trunk::kMemberLen * members;
                const bool linkUp = f.state == kLinkup;
                p.setWwn(m + trunk::kRemote, f.pwwn);
                p.setU32(m + trunk::kLinkState, linkUp ? 1 : 2);
                p.setU32(m + trunk::kFctl, 1);
                p.setU32(m + trunk::kMemberSpeed, f.speed);
                // While its link is up, the first member reports 0 and the second 25.
                p.setU32(m + trunk::kDeskew, linkUp ? 25 * members : 0);
            }
            ++members;
            // The trunk speed is the sum over the members that are up: two members at 8 give 16,
            // and 8 once one of them goes down.
            if (f.state == kLinkup) {
                ++up;
                speed += f.speed;
            }
            break; // the first FC function of each IOC is its trunk member
        }
    // 0 without members, 1 with all of them up, and 2 otherwise, which covers both one of two up
    // and none up.
    const uint32_t state = members == 0 ? 0 : (up == members ? 1 : 2);
    p.setU32(trunk::kState, state);
    p.setU32(trunk::kSpeed, speed);
    // Without a member the address keeps the zero of the fill.
    if (first)
        p.setBe32(trunk::kAddress, first->portId);
    p.setU32(trunk::kMembers, members);
    rq.summary = "state=" + std::to_string(state) + " members=" + std::to_string(members);
    return 0;
}

uint32_t ethBootSet(Request &rq) {
    std::vector<uint8_t> cfg(ethboot::kLen);
    rq.payload.bytes(ethboot::kCfg, cfg.data(), cfg.size());
    // The driver refuses a configuration whose check word does not match.
    const uint16_t w0 = static_cast<uint16_t>(cfg[0] | cfg[1] << 8), check = static_cast<uint16_t>(cfg[2] | cfg[3] << 8);
    // The words are assembled low byte first, whatever the byte order of the machine.
    const uint16_t w2 = static_cast<uint16_t>(cfg[4] | cfg[5] << 8), w3 = static_cast<uint16_t>(cfg[6] | cfg[7] << 8);
    rq.summary = "valid=" + std::to_string(cfg[0]) + " enabled=" + std::to_string(cfg[4]) + " vlan=" + std::to_string(w3);
    // For w0 = 1, w2 = 1 and w3 = 100 the check word must be 1 ^ 1 ^ 100 = 100. On a mismatch the
    // stored configuration stays unchanged.
    if (check != static_cast<uint16_t>(w0 ^ w2 ^ w3))
        return kStatusChecksum;
    // Kept with its check word, so ethBootQuery hands back the same 8 bytes.
    rq.function->settings.ethBoot = cfg;
    return 0;
}

// A function without a stored configuration answers with zeros and success, not with an error;
// only the summary tells the two cases apart.
uint32_t ethBootQuery(Request &rq) {
    const std::vector<uint8_t> &cfg = rq.function->settings.ethBoot;
    rq.payload.fill(kData, rq.payload.size() - kData);
    if (cfg.size() == ethboot::kLen)
        rq.payload.setBytes(ethboot::kCfg, cfg.data(), cfg.size());
    rq.summary = cfg.empty() ? "none" : "stored";
    return 0;
}

// Ethernet link attributes of a function: link speed, duplex, state, MTU.
uint32_t ethLinkAttributes(Request &rq) {
    // Finds its function itself, from the instance in the 16 bits at 4, and does not use
    // rq.function. It also writes the payload's first word on both paths: 176 when the instance
    // has no Ethernet function, 0 on success.
    Payload &p = rq.payload;
    rq.instance = p.u16(4);
    PortRef ref = findEthFunction(rq.host, rq.instance);
    if (!ref) {
        p.setU32(0, 176);
        return kStatusInstanceUnavailable;
    }
    // Starts at 8 to keep the instance at 4.
    p.fill(kEthLinkWords, p.size() - kEthLinkWords);
    p.setU32(kEthLinkWords, ref.function->speed);
    p.setU32(kEthLinkWords + 4, 1);
    p.setU32(kEthLinkWords + 8, ref.function->state);
    // This word and the one at kEthLinkWords + 4 are constants; speed and state come from the
    // function.
    p.setU32(kEthLinkWords + 12, 1500);
    p.setU32(0, 0);
    rq.summary = "state=" + std::to_string(ref.function->state);
    return 0;
}

const CommandRegistrar registrar{
    {0x0C7E0201, 8, 8, 8, 0, portEnable, "port-enable", nullptr},
    {0x0C7E0202, 8, 8, 8, 0, portDisable, "port-disable", nullptr},
    {0x0C7E0203, 376, 376, 376, 0, portAttributes, "port-attributes", nullptr},
    {0x0C7E0204, 16 + kPortStats.bytes() + 4, 16 + kPortStats.bytes(), 20, 0, portStats, "port-stats", nullptr},
    {0x0C7E0205, 8, 8, 8, 0, portStatsReset, "port-stats-reset", nullptr},
    {0x0C7E0206, 16, 0, 16, 0, setTopology, "port-topology", nullptr},
    {0x0C7E0207, 16, 0, 16, 0, setSpeed, "port-speed", nullptr},
    {0x0C7E0208, 16, 0, 16, 0, setHardAlpa, "port-hardalpa", nullptr},
    {0x0C7E0209, 16, 0, 16, 0, clearHardAlpa, "port-hardalpa-clear", nullptr},
    {0x0C7E020A, 8, 0, 8, 0, setMaxFrameSize, "port-maxfrsize", nullptr},
    {0x0C7E1D01, 8 + kFcoeStats.bytes(), 0, 8 + kFcoeStats.bytes(), 0, fcoeStats, "fcoe-stats", nullptr},
    {0x0C7E1D02, 8, 0, 8, 0, fcoeStatsReset, "fcoe-stats-reset", nullptr},
    {0x0C7E1D03, 8, 8, 8, 0, fcoeEnable, "fcoe-enable", nullptr},
    {0x0C7E1D04, 8, 8, 8, 0, fcoeDisable, "fcoe-disable", nullptr},
    {0x0C7E1F01, 8, 0, 8, 0, trunkEnable, "trunk-enable", nullptr},
    {0x0C7E1F02, 8, 0, 8, 0, trunkDisable, "trunk-disable", nullptr},
    {0x0C7E1F03, 72, 0, 72, 0, trunkQuery, "trunk-query", nullptr},
    {0x0C7E2601, 16, 16, 16, 0, ethBootSet, "ethboot-set", nullptr},
    {0x0C7E2602, 16, 16, 16, 0, ethBootQuery, "ethboot-query", nullptr},
};

// Registered by driver kind and ioctl number. The 24 bytes are the 8 before the link words plus
// four words of 4.
const CommandRegistrar rawRegistrar{
    RawDef{DriverKind::Net, kEthLinkAttrIoctl, 24, 24, ethLinkAttributes, "eth-link-attributes"},
};

// The table takes its sizes from the counter blocks, so a changed count would silently change the
// request size. These checks stop the build instead: 16 + 42 * 8 = 352 and 8 + 45 * 8 = 368.
static_assert(16 + kPortStats.bytes() == 352, "port statistics request");
static_assert(8 + kFcoeStats.bytes() == 368, "FCoE statistics request");

} // namespace
} // namespace plat::emu
