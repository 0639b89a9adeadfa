// A port's event queue, bounded as the driver's event ring is: a reader that
// falls behind loses the oldest events, and neither the queue's memory nor
// the age of the events waiting in it grows with the rate they come at.
// An overflow is reported when it begins, and by the read that empties the
// queue again with the number of events it cost: a line per dropped event
// would bury the log while a reader stays behind. The reader learns of it
// from the next read, which carries the number dropped since the read before.
#include <algorithm>
#include <cstdint>

#include "emu_internal.hpp"
#include "platform/debug.h"

namespace plat::emu {
namespace {

std::string portText(const Function &f) {
    return f.type == FunctionType::Ethernet ? f.mac.text() : f.pwwn.text();
}

void reportOverflow(Function &f) {
    if (f.eventsOverflowing == 0)
        return;
    plat_debug_output(("emulated driver: events of port " + portText(f) + " overflowed: " +
                       std::to_string(f.eventsOverflowing) + " oldest dropped (" + std::to_string(f.eventsDropped) +
                       " since start), the queue holds " + std::to_string(kPortEventQueueSize))
                          .c_str());
    f.eventsOverflowing = 0;
}

} // namespace

void queuePortEvent(Function &f, const Event &event) {
    if (f.events.size() >= kPortEventQueueSize) {
        if (f.eventsOverflowing == 0)
            plat_debug_output(("emulated driver: events of port " + portText(f) + " overflowing: the queue of " +
                               std::to_string(kPortEventQueueSize) + " is full, the oldest are dropped")
                                  .c_str());
        const size_t excess = f.events.size() - kPortEventQueueSize + 1;
        f.events.erase(f.events.begin(), f.events.begin() + static_cast<std::ptrdiff_t>(excess));
        f.eventsDropped += excess;
        f.eventsOverflowing += excess;
        f.eventsUnreadDropped += excess;
    }
    f.events.push_back(event);
    notifyHostChanged();
}

std::vector<Event> takePortEvents(Function &f, size_t count) {
    const auto end = f.events.begin() + static_cast<std::ptrdiff_t>(std::min(count, f.events.size()));
    std::vector<Event> taken(f.events.begin(), end);
    f.events.erase(f.events.begin(), end);
    if (f.events.empty())
        reportOverflow(f);
    return taken;
}

uint32_t takeUnreadDropped(Function &f) {
    const uint64_t n = std::min<uint64_t>(f.eventsUnreadDropped, UINT32_MAX);
    f.eventsUnreadDropped = 0;
    return static_cast<uint32_t>(n);
}

} // namespace plat::emu
