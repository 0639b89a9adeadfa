// Boot code records of the emulated storage drivers (module 0F): the boot
// configuration record that the boot code reads (written and read back as
// the library sends it) and the record the pre-boot environment created.
// A port that never had a configuration answers a record of version 255.
#include <algorithm>

#include "command.hpp"

namespace plat::emu {
namespace {

constexpr size_t kRecord = 8;          // the record behind the payload header
constexpr size_t kCfgLen = 144, kPbcLen = 136;
constexpr uint8_t kUninitialised = 255;

void putRecord(Payload &p, const std::vector<uint8_t> &rec, size_t len) {
    p.fill(kRecord, len);
    p.setBytes(kRecord, rec.data(), std::min(rec.size(), len));
}

uint32_t biosSet(Request &rq) {
    std::vector<uint8_t> rec(kCfgLen);
    rq.payload.bytes(kRecord, rec.data(), rec.size());
    rq.function->biosConfig = rec;
    rq.summary = "version=" + std::to_string(rec[0]) + " enable=" + std::to_string(rec[4]);
    return 0;
}

uint32_t biosQuery(Request &rq) {
    const Function &f = *rq.function;
    if (f.biosConfig.empty()) {
        rq.payload.fill(kRecord, kCfgLen);
        rq.payload.setU8(kRecord, kUninitialised);
    } else {
        putRecord(rq.payload, f.biosConfig, kCfgLen);
    }
    return 0;
}

uint32_t pbcQuery(Request &rq) {
    putRecord(rq.payload, rq.function->pbcConfig, kPbcLen);
    return 0;
}

const CommandRegistrar reg{
    {0x0C7E0F01, 152, 0, 152, 0, biosSet, "bios-set-cfg", nullptr},
    {0x0C7E0F02, 152, 0, 152, 0, biosQuery, "bios-query", nullptr},
    {0x0C7E0F04, 144, 0, 144, 0, pbcQuery, "bios-pbc-query", nullptr},
};

} // namespace
} // namespace plat::emu
