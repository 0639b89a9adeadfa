// Delayed state changes and counter blocks of the emulated port commands.
#include "cmd_port_common.hpp"

#include <algorithm>
#include <memory>
#include <thread>

#include "emu_internal.hpp"
#include "platform/time.h"

namespace plat::emu::portcmd {

// The request's pointers are turned into indexes first, which requires that they point into the
// host's own vectors. An index of -1 stands for a request without a function.
void afterStateDelay(Request &rq, const std::function<void(Adapter &, Ioc &, Function *)> &fn) {
    Host &host = rq.host;
    const size_t a = static_cast<size_t>(rq.adapter - host.adapters.data());
    const size_t i = static_cast<size_t>(rq.ioc - rq.adapter->iocs.data());
    const long k = rq.function ? static_cast<long>(rq.function - rq.ioc->functions.data()) : -1;
    const uint32_t delay = rq.ioc->stateDelayMs;
    if (delay == 0) {
        fn(*rq.adapter, *rq.ioc, rq.function);
        return;
    }
    // The request holds the host lock; the change lands later, like a driver
    // that completes the transition on its own after acknowledging it.
    std::weak_ptr<Host> weak = emu().host;
    // Used only to compare addresses, never dereferenced, as the host may be gone by then.
    const Host *expected = &host;
    // Everything is captured by value, and the weak pointer does not keep a replaced host alive.
    std::thread([weak, expected, a, i, k, delay, fn] {
        // Sleeps before taking the lock, so other requests can run during the delay.
        plat_sleep_ms(delay);
        {
            std::lock_guard<std::mutex> g(emu().hostLock);
            std::shared_ptr<Host> h = weak.lock();
            // The host may have changed during the sleep, so its identity and each index are
            // checked again before use.
            if (!h || h.get() != expected || h != emu().host || a >= h->adapters.size())
                return;
            Adapter &ad = h->adapters[a];
            if (i >= ad.iocs.size())
                return;
            Ioc &ioc = ad.iocs[i];
            Function *f = (k >= 0 && static_cast<size_t>(k) < ioc.functions.size()) ? &ioc.functions[k] : nullptr;
            fn(ad, ioc, f);
        }
        // Reached only after fn has run, and with the lock already released by the end of the
        // block above.
        notifyHostChanged();
    }).detach();
}

void writeCounters(Payload &p, size_t off, const Function &f, const CounterBlock &block) {
    const bool cleared =
        std::find(f.clearedStats.begin(), f.clearedStats.end(), block.name) != f.clearedStats.end();
    for (uint32_t n = 0; n < block.count; ++n) {
        // With a seed of 100, counter 3 reads 103 in a 32-bit block and 4294967399 in a 64-bit
        // one.
        const uint64_t v = cleared ? 0 : uint64_t(f.statsSeed) + n;
        if (block.width == 8)
            p.setU64(off + 8 * n, cleared ? 0 : v + (1ull << 32));
        else
            p.setU32(off + 4 * n, static_cast<uint32_t>(v));
    }
}

void clearCounters(Function &f, const CounterBlock &block) {
    // A name is added only once, however often the block is reset.
    if (std::find(f.clearedStats.begin(), f.clearedStats.end(), block.name) == f.clearedStats.end())
        f.clearedStats.push_back(block.name);
}

void replyCounters(Request &rq, size_t off, const CounterBlock &block) {
    // The offset must not exceed the payload size, or the unsigned subtraction wraps.
    rq.payload.fill(off, rq.payload.size() - off);
    writeCounters(rq.payload, off, *rq.function, block);
}

uint32_t replyRoomedCounters(Request &rq, const CounterBlock &block) {
    const uint32_t room = rq.payload.u32(kData);
    rq.summary = "room=" + std::to_string(room);
    // A refused request leaves the payload as it came.
    if (room < block.bytes())
        return kStatusInvalid;
    replyCounters(rq, kRoomedBlock, block);
    return 0;
}

} // namespace plat::emu::portcmd
