// Pieces shared by the emulated IOC operation and port command handlers:
// delayed state changes and the predictable counter blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "command.hpp"

namespace plat::emu::portcmd {

constexpr size_t kData = 8; // command data behind the payload header

// Runs fn on the current host after the IOC's (scaled) state delay, or at
// once when the delay is 0. The host is locked while fn runs; a host replaced
// meanwhile is left alone. fn finds its objects again by index, since the
// request's pointers do not outlive the request.
void afterStateDelay(Request &rq, const std::function<void(Adapter &, Ioc &, Function *)> &fn);

// One counter block as the drivers lay it out: `count` counters of `width`
// bytes from the block start.
struct CounterBlock {
    const char *name;  // key in Function::clearedStats once reset
    uint32_t count;
    uint32_t width;    // 4 or 8
    constexpr uint32_t bytes() const { return count * width; }
};

// Writes the block at payload offset `off`: counter i reads seed + i (64-bit
// counters + 2^32, so a reader that keeps only 32 bits is caught), or 0
// after a reset.
void writeCounters(Payload &p, size_t off, const Function &f, const CounterBlock &block);
// Marks the block as reset on the function.
void clearCounters(Function &f, const CounterBlock &block);

// A statistics reply: the block at `off` of the addressed function, the rest
// of the payload from there zeroed.
void replyCounters(Request &rq, size_t off, const CounterBlock &block);

// A statistics request that gives the caller's room (u32 at kData) and takes
// the block at kRoomedBlock: a room short of the block is refused.
constexpr size_t kRoomedBlock = 16;
uint32_t replyRoomedCounters(Request &rq, const CounterBlock &block);

} // namespace plat::emu::portcmd
