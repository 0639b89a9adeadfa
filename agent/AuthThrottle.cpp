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
#include "web/NetSocket.hpp"

const size_t AuthThrottle::kMaxAddresses = 4096;

namespace {

log4cxx::LoggerPtr &logger() {
    static log4cxx::LoggerPtr instance = log4cxx::Logger::getLogger("AuthThrottle");
    return instance;
}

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

struct Window {
    uint64_t start;  // ticks (ms)
    uint64_t end;
    uint32_t failures;
};

struct Record {
    std::mutex lock;
    std::unordered_map<Key, Window, KeyHash> windows;
};

Record &record() {
    static Record *instance = new Record;  // used by workers until the process ends
    return *instance;
}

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

// Room for one more address: windows that ended go first; while every
// address is still within its window, the eighth whose windows end first,
// so that a spray of new addresses does not scan the record for each one.
// Dropping an address can only give it its guesses back early, and filling
// the record costs an attacker more guesses than that gives.
void makeRoom(Record &r, uint64_t now) {
    for (auto it = r.windows.begin(); it != r.windows.end();)
        it = now >= it->second.end ? r.windows.erase(it) : std::next(it);
    if (r.windows.size() < AuthThrottle::kMaxAddresses)
        return;
    typedef std::pair<uint64_t, Key> End;
    std::vector<End> ends;
    ends.reserve(r.windows.size());
    for (const auto &entry : r.windows)
        ends.emplace_back(entry.second.end, entry.first);
    const auto cut = ends.begin() + static_cast<std::ptrdiff_t>(ends.size() / 8);
    std::nth_element(ends.begin(), cut, ends.end(), [](const End &a, const End &b) { return a.first < b.first; });
    for (auto it = ends.begin(); it <= cut; ++it)
        r.windows.erase(it->second);
}

} // namespace

AuthVerdict AuthThrottle::judge(const NetAddress *peer, const AuthLimits &limits,
                                const std::function<bool()> &compare, uint32_t *retryAfter) {
    if (!peer || limits.failureLimit == 0)
        return compare && compare() ? AuthVerdict::Valid : AuthVerdict::Invalid;
    const Key key = keyOf(*peer);
    Record &r = record();
    std::lock_guard<std::mutex> guard(r.lock);
    const uint64_t now = plat_tick_ms();
    auto it = r.windows.find(key);
    if (it != r.windows.end() && now >= it->second.end) {
        r.windows.erase(it);
        it = r.windows.end();
    }
    if (it != r.windows.end() && it->second.failures >= limits.failureLimit) {
        *retryAfter = std::max<uint32_t>(1, secondsUntil(now, it->second.end));
        return AuthVerdict::Throttled;
    }
    if (!compare)
        return AuthVerdict::Invalid;
    if (compare())
        return AuthVerdict::Valid;
    if (it == r.windows.end()) {
        if (r.windows.size() >= kMaxAddresses)
            makeRoom(r, now);
        const uint64_t length = plat_scaled_ms(limits.windowSeconds * 1000u);
        it = r.windows.emplace(key, Window{now, now + length, 0}).first;
    }
    Window &window = it->second;
    if (++window.failures == limits.failureLimit && logger()->isWarnEnabled()) {
        LOG4CXX_WARN(logger(), window.failures << " failed authentications from " << textOf(key) << " within "
                                               << std::max<uint32_t>(1, secondsUntil(window.start, now))
                                               << " s; its requests are refused for the next "
                                               << secondsUntil(now, window.end) << " s");
    }
    return AuthVerdict::Invalid;
}

size_t AuthThrottle::trackedAddresses() {
    Record &r = record();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.windows.size();
}
