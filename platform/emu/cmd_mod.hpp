// Shared pieces of the module command answers (cmd_mod*.cpp, cmd_eth.cpp):
// the predictable statistics blocks and the small lookups they all use.
#pragma once

#include <algorithm>
#include <string>

#include "command.hpp"

namespace plat::emu::mod {

constexpr size_t kData = 8; // command data behind the payload header

inline bool cleared(const Function &f, const std::string &block) {
    return std::find(f.clearedStats.begin(), f.clearedStats.end(), block) != f.clearedStats.end();
}

inline void clearStats(Function &f, const std::string &block) {
    if (!cleared(f, block))
        f.clearedStats.push_back(block);
}

// A statistics block of `bytes` at `off`: counter i (counted in `width`-byte
// steps) reads seed + i, a 64-bit one 2^32 higher so that a copy cut to 32
// bits shows; a block reset since start reads zero.
inline void fillCounters(Payload &p, size_t off, size_t bytes, unsigned width, const Function &f,
                         const std::string &block) {
    p.fill(off, bytes);
    if (cleared(f, block))
        return;
    for (size_t i = 0; i * width + width <= bytes; ++i) {
        if (width == 8)
            p.setU64(off + i * 8, (1ull << 32) + f.statsSeed + i);
        else
            p.setU32(off + i * 4, static_cast<uint32_t>(f.statsSeed + i));
    }
}

// The IOC of the addressed adapter with this PCI function, and its function
// of the addressed function's type (else its first).
inline Function *functionByPci(Request &rq, uint32_t pciFunction, Ioc **iocOut = nullptr) {
    if (!rq.adapter)
        return nullptr;
    for (Ioc &ioc : rq.adapter->iocs) {
        if (ioc.pciFunction != pciFunction || ioc.functions.empty())
            continue;
        if (iocOut)
            *iocOut = &ioc;
        for (Function &f : ioc.functions)
            if (rq.function && f.type == rq.function->type)
                return &f;
        return &ioc.functions.front();
    }
    return nullptr;
}

} // namespace plat::emu::mod
