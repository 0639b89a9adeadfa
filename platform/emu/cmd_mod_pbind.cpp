// Persistent binding (module 1C) of the storage drivers: the port's switch
// and its binding table, listed per logical port.
#include "cmd_mod.hpp"

namespace plat::emu {
namespace {

using namespace mod;

// List request: room at 4 (in place of the instance) and the logical port's
// WWN at 8; the reply puts the count at 4 and 24-byte entries from 16.
namespace list {
constexpr size_t kRoom = 4, kCount = 4, kWwn = 8, kEntries = 16, kEntryLen = 24;
constexpr size_t kRport = 0, kLport = 8, kMapping = 16;
} // namespace list

uint32_t pbindEnable(Request &rq) {
    rq.function->persistentBinding = true;
    return kStatusOk;
}

uint32_t pbindDisable(Request &rq) {
    rq.function->persistentBinding = false;
    return kStatusOk;
}

uint32_t pbindList(Request &rq) {
    Payload &p = rq.payload;
    const Function &f = *rq.function;
    const uint32_t room = p.u32(list::kRoom);
    const Wwn lport = p.wwn(list::kWwn);
    rq.summary = "room=" + std::to_string(room) + " lport=" + lport.text();
    if (room * list::kEntryLen > p.size() - list::kEntries)
        return kStatusInvalid;
    p.fill(list::kEntries, p.size() - list::kEntries);
    // Like the driver, the count is every matching binding, even those that
    // did not fit the room.
    uint32_t count = 0;
    for (const Binding &b : f.bindings) {
        const Wwn owner = b.lport.isZero() ? f.pwwn : b.lport;
        if (owner != lport)
            continue;
        if (count < room) {
            const size_t e = list::kEntries + count * list::kEntryLen;
            p.setWwn(e + list::kRport, b.rport);
            p.setWwn(e + list::kLport, owner);
            p.setU16(e + list::kMapping, static_cast<uint16_t>((b.target & 0x7F) | ((b.bus & 0xFF) << 7)));
        }
        ++count;
    }
    p.setU32(list::kCount, count);
    return kStatusOk;
}

const CommandRegistrar rows{
    {0x0C7E1C01, 8, 0, 8, 0, pbindEnable, "pbind-enable", nullptr},
    {0x0C7E1C02, 8, 0, 8, 0, pbindDisable, "pbind-disable", nullptr},
    {0x0C7E1C03, 24600, 0, 24, 0, pbindList, "pbind-list", nullptr},
};

} // namespace
} // namespace plat::emu
