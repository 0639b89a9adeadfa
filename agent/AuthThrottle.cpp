#include "AuthThrottle.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <log4cxx/logger.h>

#include "AtomicFile.hpp"
#include "common/FileIo.h"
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

// The host's own addresses, 127.0.0.1 and ::1 exactly (an IPv4-mapped
// 127.0.0.1 included). Only these: every other client is keyed by its
// address or its /64, and ::1's /64 holds addresses a peer could claim.
bool isHostAddress(const NetAddress &address) {
    static const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const Key key = keyOf(address);
    if (key.family == 4)
        return key.bytes[0] == 127 && key.bytes[1] == 0 && key.bytes[2] == 0 && key.bytes[3] == 1;
    return memcmp(address.bytes, loopback6, sizeof loopback6) == 0;
}

// A stored client that is the host's own: never written, so never read.
bool isHostKey(const Key &key) {
    return key.family == 4 && key.bytes[0] == 127 && key.bytes[1] == 0 && key.bytes[2] == 0 && key.bytes[3] == 1;
}

std::string textOf(const Key &key) {
    uint8_t full[16] = {};
    memcpy(full, key.bytes, key.family == 4 ? 4 : 8);
    char text[INET6_ADDRSTRLEN] = "?";
    inet_ntop(key.family == 4 ? AF_INET : AF_INET6, full, text, sizeof text);
    return key.family == 4 ? text : std::string(text) + "/64";
}

// The inverse of textOf, for the file of valid logins: an IPv4 address, or
// an IPv6 /64 prefix with "/64".
bool keyFromText(const std::string &text, Key *key) {
    const size_t slash = text.find('/');
    uint8_t full[16] = {};
    if (slash == std::string::npos) {
        key->family = 4;
        return inet_pton(AF_INET, text.c_str(), full) == 1 && (memcpy(key->bytes, full, 4), true);
    }
    static const uint8_t none[8] = {};
    key->family = 6;
    return text.compare(slash, std::string::npos, "/64") == 0 &&
           inet_pton(AF_INET6, text.substr(0, slash).c_str(), full) == 1 && memcmp(full + 8, none, 8) == 0 &&
           (memcpy(key->bytes, full, 8), true);
}

// Wall-clock time in ms since 1970: what a login's time means after a
// restart, when the ticks of the process before mean nothing.
int64_t wallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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
const size_t AuthThrottle::kNumKnownClients = 4096;
const uint32_t AuthThrottle::kKnownSeconds = 86400;
const uint32_t AuthThrottle::kKnownWriteSeconds = 60;
// A full set takes about 260 KB as written (64 bytes an IPv6 client at most).
const size_t AuthThrottle::kKnownFileMaxBytes = 1024 * 1024;

namespace {

// A client with a valid login: its own failures are counted here while it
// has no place on the record, so that the overflow never judges it.
struct Known {
    uint64_t until = 0;  // a day after its last valid login
    Window failures;
    std::list<Key>::iterator place;  // in the order of the last logins
};

// The set as the file is to hold it, taken under the record's lock and
// written after it is let go.
struct KnownSnapshot {
    uint64_t changes = 0;  // the count of the set's changes it holds
    std::string path;
    std::string text;
};

} // namespace

struct FailedLogins::State {
    size_t capacity;
    size_t knownCapacity;
    std::function<void(const std::string &)> print;
    std::mutex lock;
    std::unordered_map<Key, Window, KeyHash> windows;
    std::unordered_map<Key, Known, KeyHash> known;
    // The known clients, the oldest last login first (as time only moves on,
    // that is the order of their ends too): the one a full set drops.
    std::list<Key> knownOrder;
    // The failures of the host's own addresses (IPv4, IPv6), never on the
    // record nor in the overflow.
    Window host[2];
    // Where the set is kept ("": nowhere); the set's changes so far and up to
    // the last write; when the last write was tried (its snapshot taken).
    std::string knownFile;
    uint64_t knownChanges = 0;
    uint64_t knownSaved = 0;
    bool knownTried = false;
    uint64_t knownTriedAt = 0;
    // The file's writes, one at a time, taken before `lock` and never while
    // holding it; the changes of the snapshot on disk, so that an older
    // snapshot that comes late is not written over a newer one.
    std::mutex fileLock;
    uint64_t fileChanges = 0;
    // writeKnownWhenDue's thread (the object under writerControl); it is
    // woken, and stopped, under `lock`. Idle: waiting for a change, with no
    // write due at any time.
    std::mutex writerControl;
    std::thread writer;
    std::condition_variable writerWake;
    bool writerStop = false;
    bool writerIdle = false;
    // The failures of the addresses that found no place; its end only ever
    // moves later, as failures handed over from elsewhere join it.
    Window overflow;
    bool crowded = false;  // the overflow is refusing clients (the log said so)
    uint32_t crowdedRefusals = 0;
    // After a scan that could not make room for an eighth of the record: the
    // tick when enough windows will have ended; no scan before it, so that a
    // spray does not walk the record for each address.
    uint64_t noScanBefore = 0;
    CountedReport blocks{"clients blocked after failed logins, the last"};

    State(size_t cap, size_t knownCap, std::function<void(const std::string &)> to)
        : capacity(cap), knownCapacity(knownCap), print(std::move(to)) {}

    bool roomOnRecord(uint64_t now);
    void keep(const Key &key, const Window &failures, uint64_t now, uint32_t limit, std::vector<std::string> *lines);
    void toOverflow(const Window &failures, uint64_t now, uint32_t limit, std::vector<std::string> *lines);
    void remember(const Key &key, uint64_t now, uint32_t limit, std::vector<std::string> *lines);
    void forget(std::unordered_map<Key, Known, KeyHash>::iterator client, uint64_t now, uint32_t limit,
                std::vector<std::string> *lines);
    void restoreKnown(const std::string &content, uint64_t now, std::vector<std::string> *lines);
    bool knownWriteDue(uint64_t now) const;
    KnownSnapshot snapshotKnown(uint64_t now);
    void writeKnown(const KnownSnapshot &snapshot, std::vector<std::string> *lines);
    void runWriter();
    void stopWriter();
    AuthVerdict judge(const Key &key, bool fromHost, const AuthLimits &limits, const std::function<bool()> &compare,
                      uint32_t *retryAfter, uint64_t now, std::vector<std::string> *lines,
                      std::optional<KnownSnapshot> *snapshot);
};

// Windows that ended go; a place still in its window never does, whatever
// its count, or its failures would be forgotten. A scan frees room for at
// least an eighth of the record, or tells when it can, so that scans stay
// rare while the record is full.
bool FailedLogins::State::roomOnRecord(uint64_t now) {
    if (windows.size() < capacity)
        return true;
    if (now < noScanBefore)
        return false;
    for (auto it = windows.begin(); it != windows.end();)
        it = now >= it->second.end ? windows.erase(it) : std::next(it);
    const size_t target = capacity - std::max<size_t>(1, capacity / 8);
    noScanBefore = 0;
    if (windows.size() > target) {
        std::vector<uint64_t> ends;
        ends.reserve(windows.size());
        for (const auto &entry : windows)
            ends.push_back(entry.second.end);
        const auto enough = ends.begin() + static_cast<std::ptrdiff_t>(windows.size() - target - 1);
        std::nth_element(ends.begin(), enough, ends.end());
        noScanBefore = *enough;
    }
    return windows.size() < capacity;
}

void FailedLogins::State::toOverflow(const Window &failures, uint64_t now, uint32_t limit,
                                     std::vector<std::string> *lines) {
    if (now >= overflow.end) {
        overflow = failures;
    } else {
        overflow.failures += failures.failures;
        overflow.end = std::max(overflow.end, failures.end);
    }
    if (overflow.failures >= limit && !crowded) {
        crowded = true;
        crowdedRefusals = 0;
        lines->push_back("failed logins from more addresses than the record holds (" + std::to_string(capacity) +
                         "): clients without a place on it and without a valid login in the last day are refused "
                         "for the next " + std::to_string(secondsUntil(now, overflow.end)) + " s");
    }
}

// Failures that lose the place they were counted in, while their window
// lasts: on the record, or in the overflow when it is full.
void FailedLogins::State::keep(const Key &key, const Window &failures, uint64_t now, uint32_t limit,
                               std::vector<std::string> *lines) {
    if (now >= failures.end || failures.failures == 0)
        return;
    auto it = windows.find(key);
    if (it == windows.end() && roomOnRecord(now))
        it = windows.emplace(key, Window{failures.start, failures.end, 0}).first;
    if (it == windows.end()) {
        toOverflow(failures, now, limit, lines);
        return;
    }
    it->second.failures += failures.failures;
    it->second.end = std::max(it->second.end, failures.end);
}

void FailedLogins::State::remember(const Key &key, uint64_t now, uint32_t limit, std::vector<std::string> *lines) {
    const uint64_t until = now + plat_scaled_ms(AuthThrottle::kKnownSeconds * 1000u);
    ++knownChanges;
    auto it = known.find(key);
    if (it != known.end()) {
        it->second.until = until;
        knownOrder.splice(knownOrder.end(), knownOrder, it->second.place);
        return;
    }
    if (known.size() >= knownCapacity)
        forget(known.find(knownOrder.front()), now, limit, lines);
    known.emplace(key, Known{until, Window{}, knownOrder.insert(knownOrder.end(), key)});
}

// A client leaves the set; failures it still has in their window stay counted.
void FailedLogins::State::forget(std::unordered_map<Key, Known, KeyHash>::iterator client, uint64_t now,
                                 uint32_t limit, std::vector<std::string> *lines) {
    const Key key = client->first;
    const Window failures = client->second.failures;
    knownOrder.erase(client->second.place);
    known.erase(client);
    keep(key, failures, now, limit, lines);
}

AuthVerdict FailedLogins::State::judge(const Key &key, bool fromHost, const AuthLimits &limits,
                                       const std::function<bool()> &compare, uint32_t *retryAfter, uint64_t now,
                                       std::vector<std::string> *lines, std::optional<KnownSnapshot> *snapshot) {
    std::string line;
    if (blocks.due(now, false, &line))  // the tail of an earlier burst
        lines->push_back(line);
    if (crowded && now >= overflow.end) {
        crowded = false;
        lines->push_back("failed logins from more addresses than the record holds: the overflow's window has "
                         "ended; " + std::to_string(crowdedRefusals) + " requests were refused in it");
    }
    const uint32_t limit = limits.failureLimit;
    auto client = known.find(key);
    if (client != known.end() && now >= client->second.until) {
        forget(client, now, limit, lines);
        client = known.end();
    }
    auto it = windows.find(key);
    if (it != windows.end() && now >= it->second.end) {
        windows.erase(it);
        it = windows.end();
    }
    // Its own failures judge a client on record or known; the overflow
    // judges the rest while the record is full.
    Window *own = fromHost                      ? &host[key.family == 4 ? 0 : 1]
                  : it != windows.end()         ? &it->second
                  : client != known.end()       ? &client->second.failures
                                                : nullptr;
    if (own && now >= own->end)
        own->failures = 0;
    const bool crowding = !own && !roomOnRecord(now);
    const Window *judged = own ? own : (crowding && now < overflow.end ? &overflow : nullptr);
    if (judged && judged->failures >= limit) {
        *retryAfter = std::max<uint32_t>(1, secondsUntil(now, judged->end));
        if (own)
            return AuthVerdict::Throttled;
        ++crowdedRefusals;
        return AuthVerdict::Crowded;
    }
    if (!compare)
        return AuthVerdict::Invalid;
    if (compare()) {
        if (!fromHost)
            remember(key, now, limit, lines);
        if (!knownFile.empty() && knownChanges != knownSaved) {
            if (knownWriteDue(now))
                *snapshot = snapshotKnown(now);
            else if (writerIdle)  // it then waits for the minute to pass
                writerWake.notify_one();
        }
        return AuthVerdict::Valid;
    }
    const uint64_t length = plat_scaled_ms(limits.windowSeconds * 1000u);
    if (crowding) {
        toOverflow(Window{now, now + length, 1}, now, limit, lines);
        return AuthVerdict::Invalid;
    }
    Window *window = own ? own : &windows.emplace(key, Window{now, now + length, 0}).first->second;
    if (window->failures == 0)
        *window = Window{now, now + length, 0};
    if (++window->failures == limit &&
        blocks.count(now,
                     std::to_string(limit) + " failed authentications from " + textOf(key) + " within " +
                         std::to_string(std::max<uint32_t>(1, secondsUntil(window->start, now))) +
                         " s; refused for the next " + std::to_string(secondsUntil(now, window->end)) + " s",
                     &line))
        lines->push_back(line);
    return AuthVerdict::Invalid;
}

// The set in the file: {"recentLogins": [{"client": "10.1.2.3", "lastLogin":
// <ms since 1970>}, ...]}, IPv6 clients as their /64 prefix, the most recent
// first. Only the logins are kept: failures are the record's, which a
// restart starts empty. At most once a minute, so that a stream of logins
// does not become a stream of fsyncs; the timer writes what a minute held
// back.
bool FailedLogins::State::knownWriteDue(uint64_t now) const {
    return !knownTried || now >= knownTriedAt + plat_scaled_ms(AuthThrottle::kKnownWriteSeconds * 1000u);
}

KnownSnapshot FailedLogins::State::snapshotKnown(uint64_t now) {
    const uint64_t length = plat_scaled_ms(AuthThrottle::kKnownSeconds * 1000u);
    const int64_t wall = wallMs();
    Json::Value list(Json::arrayValue);
    for (auto key = knownOrder.rbegin(); key != knownOrder.rend(); ++key) {
        const uint64_t last = known.at(*key).until - length;  // a tick
        Json::Value item(Json::objectValue);
        item["client"] = textOf(*key);
        item["lastLogin"] = Json::Int64(wall - static_cast<int64_t>(now - std::min(now, last)));
        list.append(item);
    }
    Json::Value root(Json::objectValue);
    root["recentLogins"] = list;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    knownTried = true;
    knownTriedAt = now;
    return KnownSnapshot{knownChanges, knownFile, Json::writeString(builder, root) + "\n"};
}

// Every password check waits for the record's lock, so the file (an fsync
// of the file and of its folder) is written under a lock of its own.
void FailedLogins::State::writeKnown(const KnownSnapshot &snapshot, std::vector<std::string> *lines) {
    std::lock_guard<std::mutex> file(fileLock);
    if (snapshot.changes <= fileChanges)
        return;  // a newer one is on disk already
    std::string error;
    const bool written = replaceFileAtomically(snapshot.path, snapshot.text, error, 0600);
    if (written)
        fileChanges = snapshot.changes;
    else
        lines->push_back("the recent valid logins could not be written to " + snapshot.path + " (" + error +
                         "); trying again in a minute or at the stop");
    std::lock_guard<std::mutex> guard(lock);
    if (written)
        knownSaved = std::max(knownSaved, snapshot.changes);
    if (knownChanges != knownSaved && writerIdle)  // a failure, or logins meanwhile
        writerWake.notify_one();
}

// The timer: wakes when the minute since the last write ends while the set
// has changes not on disk, and otherwise sleeps until a login makes one.
void FailedLogins::State::runWriter() {
    std::unique_lock<std::mutex> guard(lock);
    while (!writerStop) {
        if (knownFile.empty() || knownChanges == knownSaved) {
            writerIdle = true;
            writerWake.wait(guard);
            writerIdle = false;
            continue;
        }
        const uint64_t now = plat_tick_ms();
        if (!knownWriteDue(now)) {
            const uint64_t due = knownTriedAt + plat_scaled_ms(AuthThrottle::kKnownWriteSeconds * 1000u);
            writerWake.wait_for(guard, std::chrono::milliseconds(due - now));
            continue;
        }
        const KnownSnapshot snapshot = snapshotKnown(now);
        guard.unlock();
        std::vector<std::string> lines;
        writeKnown(snapshot, &lines);
        for (const std::string &line : lines)
            print(line);
        guard.lock();
    }
}

void FailedLogins::State::stopWriter() {
    std::lock_guard<std::mutex> control(writerControl);
    if (!writer.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        writerStop = true;
    }
    writerWake.notify_all();
    writer.join();
}

// A malformed file holds no login at all: a half-understood file is no
// better evidence of who logged in than none.
void FailedLogins::State::restoreKnown(const std::string &content, uint64_t now, std::vector<std::string> *lines) {
    Json::Value root;
    std::string error;
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool good = reader->parse(content.data(), content.data() + content.size(), &root, &error);
    if (good && !(root.isObject() && root["recentLogins"].isArray()))
        good = false, error = "no list \"recentLogins\"";
    std::vector<std::pair<int64_t, Key>> logins;
    if (good) {
        for (const Json::Value &item : root["recentLogins"]) {
            Key key;
            const size_t number = logins.size() + 1;
            if (!item.isObject() || !item["client"].isString() || !item["lastLogin"].isInt64() ||
                !keyFromText(item["client"].asString(), &key) || isHostKey(key)) {
                good = false;
                error = "entry " + std::to_string(number) + " is not {\"client\": address, \"lastLogin\": ms}";
                break;
            }
            logins.emplace_back(item["lastLogin"].asInt64(), key);
        }
    }
    if (!good) {
        lines->push_back("the recent valid logins in " + knownFile + " are malformed (" + error +
                         "); starting with none");
        return;
    }
    // The most recent first, so that a set smaller than the file keeps them.
    std::stable_sort(logins.begin(), logins.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    const int64_t length = static_cast<int64_t>(plat_scaled_ms(AuthThrottle::kKnownSeconds * 1000u));
    const int64_t wall = wallMs();
    for (const auto &login : logins) {
        if (login.first <= wall - length || known.size() >= knownCapacity)
            break;
        const int64_t age = std::max<int64_t>(0, wall - login.first);  // a clock set back: just now
        const auto added = known.emplace(login.second, Known{now + static_cast<uint64_t>(length - age), Window{}, {}});
        if (added.second)  // the most recent first: each is older than those before it
            added.first->second.place = knownOrder.insert(knownOrder.begin(), login.second);
    }
}

FailedLogins::FailedLogins(size_t capacity, size_t knownClients, std::function<void(const std::string &)> print)
    : state_(new State(std::max<size_t>(1, capacity), std::max<size_t>(1, knownClients),
                       print ? std::move(print) : logWarning)) {}

FailedLogins::~FailedLogins() { state_->stopWriter(); }

AuthVerdict FailedLogins::judge(const NetAddress *peer, const AuthLimits &limits,
                                const std::function<bool()> &compare, uint32_t *retryAfter, uint64_t now) {
    if (!peer || limits.failureLimit == 0)
        return compare && compare() ? AuthVerdict::Valid : AuthVerdict::Invalid;
    std::vector<std::string> lines;
    std::optional<KnownSnapshot> snapshot;
    AuthVerdict verdict;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        verdict = state_->judge(keyOf(*peer), isHostAddress(*peer), limits, compare, retryAfter, now, &lines,
                                &snapshot);
    }
    if (snapshot)
        state_->writeKnown(*snapshot, &lines);
    for (const std::string &line : lines)
        state_->print(line);
    return verdict;
}

size_t FailedLogins::tracked() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->windows.size();
}

size_t FailedLogins::known() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->known.size();
}

void FailedLogins::keepKnownIn(const std::string &path, uint64_t now) {
    std::vector<std::string> lines;
    std::string content;
    const ReadOutcome read = readFileContent(path, content, AuthThrottle::kKnownFileMaxBytes);
    const int error = errno;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->knownFile = path;
        switch (read) {
        case ReadOutcome::Done:
            state_->restoreKnown(content, now, &lines);
            break;
        case ReadOutcome::Absent:  // the first start, or the set was never written
            break;
        case ReadOutcome::Failed:
            // A file far longer than the set ever writes is no record of
            // logins, and reading it whole would take the memory it takes.
            lines.push_back(error == EFBIG ? "the recent valid logins in " + path + " take more than " +
                                                 std::to_string(AuthThrottle::kKnownFileMaxBytes) +
                                                 " bytes, more than the set ever does; starting with none"
                                           : "the recent valid logins could not be read from " + path + " (" +
                                                 strerror(error) + "); starting with none");
            break;
        }
    }
    for (const std::string &line : lines)
        state_->print(line);
}

void FailedLogins::writeKnownWhenDue() {
    std::lock_guard<std::mutex> control(state_->writerControl);
    if (state_->writer.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->writerStop = false;
    }
    State *state = state_.get();
    state_->writer = std::thread([state] { state->runWriter(); });
}

void FailedLogins::saveKnown(uint64_t now) {
    state_->stopWriter();
    std::vector<std::string> lines;
    std::optional<KnownSnapshot> snapshot;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (!state_->knownFile.empty() && state_->knownChanges != state_->knownSaved)
            snapshot = state_->snapshotKnown(now);
    }
    if (snapshot)
        state_->writeKnown(*snapshot, &lines);
    for (const std::string &line : lines)
        state_->print(line);
}

namespace {

size_t recordSize() {
    const char *configured = getenv("KVX_AUTH_RECORD_SIZE");
    char *end = nullptr;
    const unsigned long long size = configured ? strtoull(configured, &end, 10) : 0;
    return configured && *configured && !*end && size > 0 && size < AuthThrottle::kMaxAddresses
               ? static_cast<size_t>(size)
               : AuthThrottle::kMaxAddresses;
}

FailedLogins &record() {
    // used until the process ends
    static FailedLogins *instance = new FailedLogins(recordSize(), AuthThrottle::kNumKnownClients);
    return *instance;
}

} // namespace

AuthVerdict AuthThrottle::judge(const NetAddress *peer, const AuthLimits &limits,
                                const std::function<bool()> &compare, uint32_t *retryAfter) {
    return record().judge(peer, limits, compare, retryAfter, plat_tick_ms());
}

size_t AuthThrottle::trackedAddresses() { return record().tracked(); }

void AuthThrottle::keepKnownClientsIn(const std::string &path) {
    record().keepKnownIn(path, plat_tick_ms());
    record().writeKnownWhenDue();
}

void AuthThrottle::saveKnownClients() { record().saveKnown(plat_tick_ms()); }
