#include "AuthThrottle.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <log4cxx/logger.h>

#include "platform/time.h"
#include "web/CountedReport.hpp"
#include "web/NetSocket.hpp"

namespace {

// An IPv4 address, or the /64 prefix of an IPv6 one.
struct Key {
    uint8_t family = 0;  // 4 or 6
    uint8_t bytes[8] = {};
    bool operator==(const Key &other) const {
        return family == other.family && memcmp(bytes, other.bytes, sizeof bytes) == 0;
    }
};

struct KeyHash {
    size_t operator()(const Key &key) const {
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        h = (h ^ key.family) * 1099511628211ull;
        for (uint8_t b : key.bytes)
            h = (h ^ b) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

Key keyOf(const NetAddress &address) {
    Key key;
    const bool mapped = address.family == AF_INET6 && memcmp(address.bytes, kMappedPrefix, 12) == 0;
    if (address.family == AF_INET || mapped) {
        key.family = 4;
        memcpy(key.bytes, address.bytes + (mapped ? 12 : 0), 4);
    } else {
        key.family = 6;
        memcpy(key.bytes, address.bytes, 8);
    }
    return key;
}

std::string textOf(const Key &key) {
    uint8_t full[16] = {};
    memcpy(full, key.bytes, key.family == 4 ? 4 : 8);
    char text[INET6_ADDRSTRLEN] = "?";
    inet_ntop(key.family == 4 ? AF_INET : AF_INET6, full, text, sizeof text);
    return key.family == 4 ? text : std::string(text) + "/64";
}

uint32_t secondsUntil(uint64_t now, uint64_t then) {
    return then > now ? static_cast<uint32_t>((then - now + 999) / 1000) : 0;
}

struct Window {
    uint64_t start = 0;  // ticks (ms)
    uint64_t end = 0;    // the window has ended once now >= end
    uint32_t failures = 0;
};

void logWarning(const std::string &line) {
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("AuthThrottle");
    LOG4CXX_WARN(logger, line);
}

} // namespace

const size_t AuthThrottle::kMaxAddresses = 16384;

struct FailedLogins::State {
    size_t capacity;
    std::function<void(const std::string &)> print;
    std::mutex lock;
    std::unordered_map<Key, Window, KeyHash> windows;
    Window shared;  // of the failing addresses that found no room
    // After a scan that could not make room for an eighth of the record (too
    // many blocked): the tick when enough windows will have ended; no scan
    // before it, so that a spray does not walk the record for each address.
    uint64_t noScanBefore = 0;
    CountedReport blocks{"clients blocked after failed logins, the last"};

    State(size_t cap, std::function<void(const std::string &)> to) : capacity(cap), print(std::move(to)) {}

    void makeRoom(uint64_t now, uint32_t limit);
    AuthVerdict judge(const Key &key, const AuthLimits &limits, const std::function<bool()> &compare,
                      uint32_t *retryAfter, uint64_t now, std::string *line);
};

// Room for at least an eighth of the record at once, so that scans stay rare:
// windows that ended go first, then addresses below the limit, those whose
// windows end first (dropping one only gives back its few failures early). A
// blocked address stays until its window ends.
void FailedLogins::State::makeRoom(uint64_t now, uint32_t limit) {
    if (now < noScanBefore)
        return;
    for (auto it = windows.begin(); it != windows.end();)
        it = now >= it->second.end ? windows.erase(it) : std::next(it);
    const size_t target = capacity - std::max<size_t>(1, capacity / 8);
    noScanBefore = 0;
    if (windows.size() <= target)
        return;
    typedef std::pair<uint64_t, Key> End;
    std::vector<End> below;
    for (const auto &entry : windows)
        if (entry.second.failures < limit)
            below.emplace_back(entry.second.end, entry.first);
    const size_t excess = windows.size() - target;
    const auto byEnd = [](const End &a, const End &b) { return a.first < b.first; };
    if (below.size() > excess) {
        std::nth_element(below.begin(), below.begin() + static_cast<std::ptrdiff_t>(excess), below.end(), byEnd);
        below.resize(excess);
    }
    for (const End &entry : below)
        windows.erase(entry.second);
    if (windows.size() <= target)
        return;
    // The rest are blocked: room comes as their windows end.
    std::vector<uint64_t> ends;
    ends.reserve(windows.size());
    for (const auto &entry : windows)
        ends.push_back(entry.second.end);
    const auto enough = ends.begin() + static_cast<std::ptrdiff_t>(windows.size() - target - 1);
    std::nth_element(ends.begin(), enough, ends.end());
    noScanBefore = *enough;
}

AuthVerdict FailedLogins::State::judge(const Key &key, const AuthLimits &limits,
                                       const std::function<bool()> &compare, uint32_t *retryAfter, uint64_t now,
                                       std::string *line) {
    blocks.due(now, false, line);  // the tail of an earlier burst
    const uint32_t limit = limits.failureLimit;
    auto it = windows.find(key);
    if (it != windows.end() && now >= it->second.end) {
        windows.erase(it);
        it = windows.end();
    }
    const bool onRecord = it != windows.end();
    // Without a place of its own, an address is judged by the shared window.
    const bool sharing = !onRecord && windows.size() >= capacity && now < noScanBefore;
    const Window *judged = onRecord ? &it->second : (sharing && now < shared.end ? &shared : nullptr);
    if (judged && judged->failures >= limit) {
        *retryAfter = std::max<uint32_t>(1, secondsUntil(now, judged->end));
        return AuthVerdict::Throttled;
    }
    if (!compare)
        return AuthVerdict::Invalid;
    if (compare())
        return AuthVerdict::Valid;
    Window *window = onRecord ? &it->second : nullptr;
    const uint64_t length = plat_scaled_ms(limits.windowSeconds * 1000u);
    if (!window) {
        if (windows.size() >= capacity)
            makeRoom(now, limit);
        if (windows.size() < capacity) {
            window = &windows.emplace(key, Window{now, now + length, 0}).first->second;
        } else {
            if (now >= shared.end)
                shared = Window{now, now + length, 0};
            window = &shared;
        }
    }
    if (++window->failures == limit) {
        const std::string who = window == &shared ? "addresses beyond the " + std::to_string(capacity) + " on record"
                                                  : textOf(key);
        blocks.count(now,
                     std::to_string(limit) + " failed authentications from " + who + " within " +
                         std::to_string(std::max<uint32_t>(1, secondsUntil(window->start, now))) +
                         " s; refused for the next " + std::to_string(secondsUntil(now, window->end)) + " s",
                     line);
    }
    return AuthVerdict::Invalid;
}

FailedLogins::FailedLogins(size_t capacity, std::function<void(const std::string &)> print)
    : state_(new State(std::max<size_t>(1, capacity), print ? std::move(print) : logWarning)) {}

FailedLogins::~FailedLogins() = default;

AuthVerdict FailedLogins::judge(const NetAddress *peer, const AuthLimits &limits,
                                const std::function<bool()> &compare, uint32_t *retryAfter, uint64_t now) {
    if (!peer || limits.failureLimit == 0)
        return compare && compare() ? AuthVerdict::Valid : AuthVerdict::Invalid;
    std::string line;
    AuthVerdict verdict;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        verdict = state_->judge(keyOf(*peer), limits, compare, retryAfter, now, &line);
    }
    if (!line.empty())
        state_->print(line);
    return verdict;
}

size_t FailedLogins::tracked() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->windows.size();
}

namespace {

FailedLogins &record() {
    static FailedLogins *instance = new FailedLogins(AuthThrottle::kMaxAddresses);  // used until the process ends
    return *instance;
}

} // namespace

AuthVerdict AuthThrottle::judge(const NetAddress *peer, const AuthLimits &limits,
                                const std::function<bool()> &compare, uint32_t *retryAfter) {
    return record().judge(peer, limits, compare, retryAfter, plat_tick_ms());
}

size_t AuthThrottle::trackedAddresses() { return record().tracked(); }
