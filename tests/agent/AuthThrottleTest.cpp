// The per-address record of failed authentications: which addresses count
// as one, that an attacker spraying from more addresses than the record
// holds gets no guess back (the limit per address, and the overflow's few
// for all the rest), that a block survives such a spray, that a client with
// a valid login is judged by its own failures while the overflow refuses
// newcomers, also after a restart, and so is the host's own address, when
// the set of valid logins reaches its file and what a file it cannot use
// does, and what reaches the log.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <json/reader.h>
#include <json/value.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AtomicFile.hpp"
#include "AuthThrottle.hpp"
#include "ReadFault.hpp"
#include "TempRoot.hpp"
#include "platform/time.h"
#include "web/NetSocket.hpp"

namespace {

// A window far longer than any test: nothing here depends on timing.
const AuthLimits kLimits{2, 3600};

NetAddress address(const char *text) {
    NetAddress a;
    a.family = strchr(text, ':') ? AF_INET6 : AF_INET;
    EXPECT_EQ(1, inet_pton(a.family, text, a.bytes)) << text;
    return a;
}

int compared = 0;

AuthVerdict guess(const char *from, bool right = false) {
    NetAddress a = address(from);
    uint32_t retryAfter = 0;
    AuthVerdict verdict = AuthThrottle::judge(&a, kLimits, [right] { ++compared; return right; }, &retryAfter);
    if (verdict == AuthVerdict::Throttled || verdict == AuthVerdict::Crowded) {
        EXPECT_TRUE(retryAfter >= 1 && retryAfter <= 3600) << retryAfter;
    }
    return verdict;
}

// Each case blocks the first address with two failures, then asks from the
// second: the same client (throttled) or another (its guess compared).
struct SameClient {
    const char *blocked;
    const char *asking;
    bool same;
};

const SameClient kClients[] = {
    {"10.1.0.1", "10.1.0.1", true},
    {"10.1.0.2", "::ffff:10.1.0.2", true},  // IPv4-mapped is the IPv4 address
    {"::ffff:10.1.0.3", "10.1.0.3", true},
    {"10.1.0.4", "10.1.0.5", false},
    {"2001:db8:1:2::1", "2001:db8:1:2:ffff::7", true},  // one /64
    {"2001:db8:1:3::1", "2001:db8:1:4::1", false},
    {"::1", "::2", false}, // the host is judged apart from the rest of its /64
    {"::2", "::3", true},  // ::1's /64, not the host
    {"10.1.0.6", "64:ff9b::a01:6", false},  // a translated IPv4 address is an IPv6 client
};

TEST(AuthThrottle, AddressesCountAsOneClientByIPv4OrIPv6Prefix) {
    for (const SameClient &c : kClients) {
        SCOPED_TRACE(std::string(c.blocked) + " then " + c.asking);
        EXPECT_EQ(AuthVerdict::Invalid, guess(c.blocked));
        EXPECT_EQ(AuthVerdict::Invalid, guess(c.blocked));
        compared = 0;
        EXPECT_EQ(c.same ? AuthVerdict::Throttled : AuthVerdict::Valid, guess(c.asking, true));
        EXPECT_EQ(c.same ? 0 : 1, compared);
    }
}

TEST(AuthThrottle, ARequestWithoutCredentialsIsNoFailure) {
    NetAddress a = address("10.2.0.1");
    uint32_t retryAfter = 0;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(AuthVerdict::Invalid, AuthThrottle::judge(&a, kLimits, nullptr, &retryAfter));
    EXPECT_EQ(AuthVerdict::Valid, guess("10.2.0.1", true));
}

TEST(AuthThrottle, NoLimitComparesEveryGuess) {
    NetAddress a = address("10.3.0.1");
    uint32_t retryAfter = 0;
    compared = 0;
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(AuthVerdict::Invalid, AuthThrottle::judge(&a, AuthLimits{0, 60}, [] { ++compared; return false; },
                                                            &retryAfter));
    EXPECT_EQ(50, compared);
}

// One failure each from 5,000 other addresses within the blocked address's
// window: more than the agent's record held once, when the windows that
// ended first were dropped, blocks included.
TEST(AuthThrottle, ABlockOutlastsOneFailureEachFromFiveThousandOtherAddresses) {
    EXPECT_EQ(AuthVerdict::Invalid, guess("10.4.0.1"));
    EXPECT_EQ(AuthVerdict::Invalid, guess("10.4.0.1"));
    char text[32];
    for (int i = 0; i < 5000; ++i) {
        snprintf(text, sizeof text, "172.20.%d.%d", i / 256, i % 256);
        ASSERT_EQ(AuthVerdict::Invalid, guess(text));
    }
    compared = 0;
    EXPECT_EQ(AuthVerdict::Throttled, guess("10.4.0.1", true));
    EXPECT_EQ(0, compared);
}

// A record of its own, with a clock and a log of the test's.
struct Record {
    std::vector<std::string> printed;
    const size_t capacity;
    FailedLogins logins;
    AuthLimits limits;
    uint64_t now = 1000000;
    const uint64_t length;

    explicit Record(size_t capacity, size_t knownClients = 16, AuthLimits with = kLimits)
        : capacity(capacity),
          logins(capacity, knownClients, [this](const std::string &line) { printed.push_back(line); }),
          limits(with), length(plat_scaled_ms(with.windowSeconds * 1000u)) {}

    // The verdict on one guess, and whether its password was compared.
    AuthVerdict guess(const std::string &from, bool right, bool *wasCompared = nullptr) {
        NetAddress a = address(from.c_str());
        uint32_t retryAfter = 0;
        bool asked = false;
        AuthVerdict verdict = logins.judge(&a, limits, [&] { asked = true; return right; }, &retryAfter, now);
        if (wasCompared)
            *wasCompared = asked;
        const bool refused = verdict == AuthVerdict::Throttled || verdict == AuthVerdict::Crowded;
        EXPECT_EQ(asked, !refused) << from;
        if (refused) {
            EXPECT_TRUE(retryAfter >= 1 && retryAfter <= limits.windowSeconds) << from << " " << retryAfter;
        }
        return verdict;
    }
    void block(const std::string &from) {
        for (uint32_t i = 0; i < limits.failureLimit; ++i)
            EXPECT_EQ(AuthVerdict::Invalid, guess(from, false)) << from;
    }
    // Fills the record with blocked addresses of `prefix`, then uses up the
    // overflow's failures from newcomers of another.
    void crowd(const char *prefix, const char *newcomers);
};

std::string numbered(const char *prefix, int i) { return prefix + std::to_string(i / 256) + "." + std::to_string(i % 256); }

void Record::crowd(const char *prefix, const char *newcomers) {
    for (size_t i = 0; i < capacity; ++i)
        block(numbered(prefix, static_cast<int>(i)));
    for (uint32_t i = 0; i < limits.failureLimit; ++i)
        EXPECT_EQ(AuthVerdict::Invalid, guess(numbered(newcomers, static_cast<int>(i)), false));
}

// Addresses failing in turn, a few times each, several times more of them
// than the record holds, over two windows: in each window no address has
// more than the limit compared, and all together no more than the record's
// places and the overflow's. A record that made room by forgetting the
// failures of addresses below the limit gave every round its guess back.
struct Rotation {
    size_t capacity;
    int addresses;
    int rounds;
    AuthLimits limits;
};

const Rotation kRotations[] = {
    {32, 200, 3, {2, 3600}},   // more rounds than the limit
    {48, 400, 12, {10, 3600}},  // the shipped limit
    {40, 41, 4, {3, 3600}},    // one address more than the record holds
    {24, 150, 2, {2, 3600}},   // within the limit: only the overflow refuses
};

TEST(FailedLogins, ARotationOverMoreAddressesThanTheRecordHoldsGetsNoGuessBack) {
    for (const Rotation &c : kRotations) {
        SCOPED_TRACE(std::to_string(c.addresses) + " addresses x " + std::to_string(c.rounds) + " on a record of " +
                     std::to_string(c.capacity) + ", limit " + std::to_string(c.limits.failureLimit));
        Record r(c.capacity, 16, c.limits);
        for (int window = 0; window < 2; ++window) {
            const uint64_t start = r.now;
            std::map<std::string, uint32_t> compared;
            uint32_t total = 0;
            for (int round = 0; round < c.rounds; ++round) {
                for (int i = 0; i < c.addresses; ++i) {
                    bool asked = false;
                    const std::string from = numbered("172.24.", i);
                    const AuthVerdict verdict = r.guess(from, false, &asked);
                    ASSERT_NE(AuthVerdict::Valid, verdict) << from;
                    compared[from] += asked;
                    total += asked;
                    ASSERT_LE(r.logins.tracked(), c.capacity);
                    r.now += 1;
                }
            }
            ASSERT_LT(r.now, start + r.length);  // one window
            for (const auto &entry : compared)
                EXPECT_LE(entry.second, c.limits.failureLimit) << entry.first << " in window " << window;
            EXPECT_LE(total, (c.capacity + 1) * c.limits.failureLimit) << "window " << window;
            // Each place on the record served its own guesses.
            EXPECT_GE(total, c.capacity * std::min<uint32_t>(c.limits.failureLimit, c.rounds)) << "window " << window;
            r.now = start + r.length;
        }
    }
}

// A blocked address stays blocked while one failure each from 5,000 other
// addresses, over its whole window, fills a record of 40 many times over.
TEST(FailedLogins, ABlockOutlastsOneFailureEachFromFiveThousandAddressesOnASmallRecord) {
    Record r(40);
    r.block("10.5.0.1");
    const uint64_t blockEnds = r.now + r.length;
    for (int i = 0; i < 5000; ++i) {
        r.now += r.length / 5001;
        const AuthVerdict verdict = r.guess(numbered("172.21.", i), false);
        ASSERT_TRUE(verdict == AuthVerdict::Invalid || verdict == AuthVerdict::Crowded) << i;
        ASSERT_LE(r.logins.tracked(), 40u);
        if (i % 100 == 0) {
            ASSERT_EQ(AuthVerdict::Throttled, r.guess("10.5.0.1", true)) << i;
        }
    }
    ASSERT_LT(r.now, blockEnds);
    EXPECT_EQ(AuthVerdict::Throttled, r.guess("10.5.0.1", true));
    // Once its window ends, it is served again.
    r.now = blockEnds;
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.5.0.1", true));
}

TEST(FailedLogins, WhenTheRecordIsFullOfBlocksNewcomersShareTheOverflowAndTheLogSaysWhenItStartsAndEnds) {
    Record r(8);
    r.crowd("10.6.", "172.22.");
    const auto overflowLines = [&r] {
        std::vector<std::string> lines;
        for (const std::string &line : r.printed)
            if (line.find("more addresses than the record holds") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    ASSERT_EQ(1u, overflowLines().size());
    EXPECT_EQ("failed logins from more addresses than the record holds (8): clients without a place on it and "
              "without a valid login in the last day are refused for the next " +
                  std::to_string((r.length + 999) / 1000) + " s",
              overflowLines()[0]);
    // Then none for the newcomers, as crowded; the blocked as before.
    for (int i = 100; i < 200; ++i)
        ASSERT_EQ(AuthVerdict::Crowded, r.guess(numbered("172.22.", i), true));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(AuthVerdict::Throttled, r.guess(numbered("10.6.", i), true));
    EXPECT_EQ(8u, r.logins.tracked());
    EXPECT_EQ(1u, overflowLines().size());
    // When the windows end, a newcomer has a place of its own again, and
    // the log says the overflow ended, once.
    r.now += r.length;
    EXPECT_EQ(AuthVerdict::Invalid, r.guess("172.22.9.9", false));
    EXPECT_EQ(AuthVerdict::Valid, r.guess("172.22.9.9", true));
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.6.0.0", true));
    ASSERT_EQ(2u, overflowLines().size());
    EXPECT_EQ("failed logins from more addresses than the record holds: the overflow's window has ended; 100 "
              "requests were refused in it",
              overflowLines()[1]);
}

// A client with a valid login shortly before a spray that fills the record
// with blocks is judged by its own failures during it; one whose login is a
// day old, or who never logged in, is a newcomer. After the spray's windows,
// every one of them is served.
struct BeforeTheSpray {
    const char *what;
    bool loggedIn;
    bool aDayAgo;
    AuthVerdict during;
};

const BeforeTheSpray kBefore[] = {
    {"logged in just before", true, false, AuthVerdict::Valid},
    {"logged in a day before", true, true, AuthVerdict::Crowded},
    {"never logged in", false, false, AuthVerdict::Crowded},
};

TEST(FailedLogins, AClientThatLoggedInBeforeASprayLogsInDuringAndAfterIt) {
    for (const BeforeTheSpray &c : kBefore) {
        SCOPED_TRACE(c.what);
        Record r(8);
        if (c.loggedIn) {
            EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.1", true));
        }
        if (c.aDayAgo)
            r.now += plat_scaled_ms(AuthThrottle::kKnownSeconds * 1000u);
        EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.2", true));  // one who will mistype
        r.crowd("172.25.", "172.26.");
        EXPECT_EQ(c.during, r.guess("10.8.0.1", true));
        EXPECT_EQ(c.during, r.guess("10.8.0.1", true));
        EXPECT_EQ(AuthVerdict::Crowded, r.guess("172.26.1.1", true));
        // Its own failures still count: the limit of them, then blocked.
        r.block("10.8.0.2");
        EXPECT_EQ(AuthVerdict::Throttled, r.guess("10.8.0.2", true));
        EXPECT_EQ(8u, r.logins.tracked());
        r.now += r.length;
        for (const char *who : {"10.8.0.1", "10.8.0.2", "172.26.1.1"})
            EXPECT_EQ(AuthVerdict::Valid, r.guess(who, true)) << who;
    }
}

// The set of valid logins holds 4 here: a hundred more distinct clients
// keep it at 4, and the one it drops keeps the failure it had in its
// window, on the record or, with the record full of blocks, in the overflow.
TEST(FailedLogins, TheValidLoginsStayBoundedAndTheClientDroppedKeepsItsFailures) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "the record full of blocks" : "room on the record");
        Record r(8, 4);
        EXPECT_EQ(AuthVerdict::Valid, r.guess("10.9.0.1", true));
        EXPECT_EQ(AuthVerdict::Invalid, r.guess("10.9.0.1", false));
        if (full)
            for (int i = 0; i < 8; ++i)
                r.block(numbered("10.11.", i));
        for (int i = 0; i < 100; ++i) {
            r.now += 1;
            ASSERT_EQ(AuthVerdict::Valid, r.guess(numbered("10.10.", i), true));
            ASSERT_LE(r.logins.known(), 4u);
        }
        EXPECT_EQ(4u, r.logins.known());
        EXPECT_EQ(AuthVerdict::Invalid, r.guess("10.9.0.1", false));
        EXPECT_EQ(full ? AuthVerdict::Crowded : AuthVerdict::Throttled, r.guess("10.9.0.1", true));
    }
}

// 5,000 blocks over 2.5 s, then a quiet request after a second: one line at
// once, then one a second at most, the counts adding up to every block and
// the last line naming the last address.
TEST(FailedLogins, BlocksReachTheLogAsACountAtMostOnceASecond) {
    Record r(AuthThrottle::kMaxAddresses);
    const uint64_t start = r.now;
    for (int i = 0; i < 5000; ++i) {
        r.block(numbered("172.23.", i));
        r.now += 1;
        r.now += i % 2;  // 1.5 ms a block on average
    }
    r.now += 1000;
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.7.0.1", true));
    ASSERT_GE(r.printed.size(), 3u);
    EXPECT_LE(r.printed.size(), 2 + (r.now - start) / 1000);
    EXPECT_EQ(0u, r.printed[0].find("1 clients blocked after failed logins, the last: 2 failed authentications from "
                                     "172.23.0.0 within 1 s; refused for the next "))
        << r.printed[0];
    unsigned total = 0;
    for (const std::string &line : r.printed)
        total += static_cast<unsigned>(std::stoul(line));
    EXPECT_EQ(5000u, total);
    EXPECT_NE(r.printed.back().find(" from 172.23.19.135 within "), std::string::npos) << r.printed.back();
}

// The host's own addresses log in during an overflow without having logged
// in before, as the client they are (127.0.0.1, ::1), and are still held to
// their own limit; the rest of 127/8 and of ::1's /64 (::2, an IPv4-compatible
// address) is any other newcomer.
struct HostCase {
    const char *address;
    const char *sameClient;  // blocked with it
    AuthVerdict during;
};

const HostCase kHostCases[] = {
    {"127.0.0.1", "::ffff:127.0.0.1", AuthVerdict::Valid},
    {"::1", "::1", AuthVerdict::Valid},
    {"127.0.0.2", "127.0.0.2", AuthVerdict::Crowded},
    {"::2", "::2", AuthVerdict::Crowded},
    {"::7f00:1", "::7f00:1", AuthVerdict::Crowded},
};

TEST(FailedLogins, TheHostsOwnAddressesAreJudgedByTheirOwnFailuresOnlyWhileTheOverflowRefusesNewcomers) {
    for (const HostCase &c : kHostCases) {
        SCOPED_TRACE(c.address);
        Record r(8);
        r.crowd("172.25.", "172.26.");
        EXPECT_EQ(c.during, r.guess(c.address, true));
        EXPECT_EQ(AuthVerdict::Crowded, r.guess("172.26.1.1", true));
        if (c.during != AuthVerdict::Valid)
            continue;
        r.block(c.address);
        EXPECT_EQ(AuthVerdict::Throttled, r.guess(c.sameClient, true));
        EXPECT_EQ(8u, r.logins.tracked());
        EXPECT_EQ(0u, r.logins.known());
        r.now += r.length;
        EXPECT_EQ(AuthVerdict::Valid, r.guess(c.address, true));
    }
}

// Many more clients logging in than the old set of 128 held, and then many
// times more than the set holds: a client that logged in before them all
// is served during a spray while the set has room for it; the set stays at
// its size and keeps the clients that logged in last, and so does a smaller
// set that reads them after a restart.
TEST(FailedLogins, ADaysOperatorsFitTheSetAndManyTimesMoreLoginsKeepTheMostRecent) {
    const int size = static_cast<int>(AuthThrottle::kNumKnownClients);
    kvxtest::TempRoot root;
    const std::string file = root.file("recent_logins.json");
    Record r(8, AuthThrottle::kNumKnownClients);
    r.logins.keepKnownIn(file, r.now);
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.12.0.1", true));
    for (int i = 0; i < 1000; ++i) {
        r.now += 1;
        ASSERT_EQ(AuthVerdict::Valid, r.guess(numbered("10.13.", i), true));
    }
    r.crowd("172.25.", "172.26.");
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.12.0.1", true));
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.13.3.231", true));
    // Once the spray's windows have ended: 5 x the set's size more, every
    // fourth logging in twice, then another spray.
    r.now += r.length;
    const int many = 5 * size;
    for (int i = 0; i < many; ++i) {
        r.now += 1;
        const std::string who = numbered("10.14.", i);
        ASSERT_EQ(AuthVerdict::Valid, r.guess(who, true)) << who;
        if (i % 4 == 0) {
            ASSERT_EQ(AuthVerdict::Valid, r.guess(who, true)) << who;
        }
        ASSERT_LE(r.logins.known(), AuthThrottle::kNumKnownClients);
    }
    EXPECT_EQ(AuthThrottle::kNumKnownClients, r.logins.known());
    r.logins.saveKnown(r.now);
    Record smaller(8, 16);
    smaller.logins.keepKnownIn(file, smaller.now);
    EXPECT_EQ(16u, smaller.logins.known());
    smaller.crowd("172.27.", "172.28.");
    for (int i = many - 16; i < many; ++i)
        ASSERT_EQ(AuthVerdict::Valid, smaller.guess(numbered("10.14.", i), true)) << i;
    EXPECT_EQ(AuthVerdict::Crowded, smaller.guess(numbered("10.14.", many - 17), true));
    r.crowd("172.27.", "172.28.");
    for (int i = many - size; i < many; i += 97)
        ASSERT_EQ(AuthVerdict::Valid, r.guess(numbered("10.14.", i), true)) << i;
    EXPECT_EQ(AuthVerdict::Valid, r.guess(numbered("10.14.", many - 1), true));
    EXPECT_EQ(AuthVerdict::Crowded, r.guess(numbered("10.14.", many - size - 1), true));
    EXPECT_EQ(AuthVerdict::Crowded, r.guess("10.12.0.1", true));
}

// The set's file, as JSON.
Json::Value readLogins(const std::string &file) {
    Json::Value root;
    std::istringstream in(kvxtest::readFile(file));
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors;
    return root;
}

std::vector<std::string> clientsIn(const std::string &file) {
    std::vector<std::string> clients;
    const Json::Value root = readLogins(file);
    for (const Json::Value &item : root["recentLogins"])
        clients.push_back(item["client"].asString());
    return clients;
}

int64_t wallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A client logs in, the agent stops (cleanly or killed) and starts again
// with a record of its own and a clock that starts anew, and a spray fills
// the record: the client is served while its login is less than a day old.
// Two clients log in, one after the other; only the first login is written
// at once.
struct Restart {
    const char *what;
    bool cleanStop;
    uint32_t secondsAfterLogin;  // until the stop
    AuthVerdict first, second;
};

const Restart kRestarts[] = {
    {"stopped a minute after the logins", true, 60, AuthVerdict::Valid, AuthVerdict::Valid},
    {"killed right after the logins", false, 0, AuthVerdict::Valid, AuthVerdict::Crowded},
    {"stopped a day after the logins", true, AuthThrottle::kKnownSeconds, AuthVerdict::Crowded,
     AuthVerdict::Crowded},
};

TEST(FailedLogins, AClientThatLoggedInBeforeARestartLogsInDuringASprayAfterIt) {
    for (const Restart &c : kRestarts) {
        SCOPED_TRACE(c.what);
        kvxtest::TempRoot root;
        const std::string file = root.file("recent_logins.json");
        {
            Record before(8);
            before.logins.keepKnownIn(file, before.now);
            EXPECT_EQ(AuthVerdict::Valid, before.guess("10.8.0.1", true));
            EXPECT_EQ(AuthVerdict::Valid, before.guess("2001:db8:7:8::1", true));
            before.now += plat_scaled_ms(c.secondsAfterLogin * 1000u);
            if (c.cleanStop)
                before.logins.saveKnown(before.now);
        }
        struct stat st;
        ASSERT_EQ(0, stat(file.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        Record after(8);
        after.now = 5000;
        after.logins.keepKnownIn(file, after.now);
        EXPECT_TRUE(after.printed.empty());
        EXPECT_EQ((c.first == AuthVerdict::Valid) + (c.second == AuthVerdict::Valid), after.logins.known());
        after.crowd("172.25.", "172.26.");
        EXPECT_EQ(c.first, after.guess("10.8.0.1", true));
        EXPECT_EQ(c.second, after.guess("2001:db8:7:8:ffff::2", true));  // the same /64
        EXPECT_EQ(AuthVerdict::Crowded, after.guess("10.8.0.2", true));
        EXPECT_EQ(AuthVerdict::Crowded, after.guess("2001:db8:7:9::1", true));
    }
}

// The first login writes the set at once; the logins in the next minute
// only mark it changed; the first login a minute after the write writes it
// again, and the stop writes what changed since, the most recent first.
TEST(FailedLogins, TheSetIsWrittenAtMostOnceAMinuteAndAtTheStop) {
    kvxtest::TempRoot root;
    const std::string file = root.file("recent_logins.json");
    Record r(8);
    r.logins.keepKnownIn(file, r.now);
    r.logins.saveKnown(r.now);  // nothing changed: nothing written
    struct stat st;
    EXPECT_NE(0, stat(file.c_str(), &st));
    const int64_t start = wallMs();
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.1", true));
    EXPECT_EQ(std::vector<std::string>{"10.8.0.1"}, clientsIn(file));
    const std::string first = kvxtest::readFile(file);
    const uint64_t minute = plat_scaled_ms(AuthThrottle::kKnownWriteSeconds * 1000u);
    r.now += minute - 2;
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.2", true));
    EXPECT_EQ(AuthVerdict::Invalid, r.guess("10.8.0.3", false));
    EXPECT_EQ(first, kvxtest::readFile(file));
    r.now += 1;
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.3", true));
    EXPECT_EQ(first, kvxtest::readFile(file));
    r.now += 1;
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.1", true));
    EXPECT_EQ((std::vector<std::string>{"10.8.0.1", "10.8.0.3", "10.8.0.2"}), clientsIn(file));
    EXPECT_EQ(AuthVerdict::Valid, r.guess("2001:db8:7:8::1", true));
    EXPECT_EQ(AuthVerdict::Valid, r.guess("127.0.0.1", true));  // the host: never in the set
    r.now += 5;
    r.logins.saveKnown(r.now);
    const Json::Value saved = readLogins(file);
    ASSERT_EQ(4u, saved["recentLogins"].size());
    EXPECT_EQ("2001:db8:7:8::/64", saved["recentLogins"][0]["client"].asString());
    // Each login's wall-clock time: the write's, less the ticks since the
    // login (5, 5, 6 and 7).
    const int64_t end = wallMs();
    const int64_t before[] = {5, 5, 6, 7};
    for (Json::ArrayIndex i = 0; i < 4; ++i) {
        const int64_t at = saved["recentLogins"][i]["lastLogin"].asInt64();
        EXPECT_GE(at, start - before[i]) << i;
        EXPECT_LE(at, end - before[i]) << i;
    }
}

bool lists(const std::string &file, const std::string &client) {
    const std::vector<std::string> clients = clientsIn(file);
    return std::find(clients.begin(), clients.end(), client) != clients.end();
}

// A login a few seconds after the one that wrote the set, and none after
// it: the timer writes it once the minute since that write has passed, never
// before, so that a run killed then (no clean stop) keeps it and the client
// is served during a spray after the restart. On the ticks of the process,
// as the timer's, with the minute scaled.
TEST(FailedLogins, ALoginWithNoneAfterItIsWrittenWithinAMinuteAndOutlivesAKill) {
    kvxtest::TempRoot root;
    const std::string file = root.file("recent_logins.json");
    const uint64_t minute = plat_scaled_ms(AuthThrottle::kKnownWriteSeconds * 1000u);
    {
        Record before(8);
        before.now = plat_tick_ms();
        before.logins.keepKnownIn(file, before.now);
        before.logins.writeKnownWhenDue();
        EXPECT_EQ(AuthVerdict::Valid, before.guess("10.8.0.1", true));
        const uint64_t firstWrite = before.now;
        ASSERT_EQ(std::vector<std::string>{"10.8.0.1"}, clientsIn(file));
        plat_sleep_ms(5000);
        before.now = plat_tick_ms();
        EXPECT_EQ(AuthVerdict::Valid, before.guess("10.8.0.2", true));
        if (plat_tick_ms() < firstWrite + minute) {
            EXPECT_FALSE(lists(file, "10.8.0.2")) << "written before the minute had passed";
        }
        // Twenty minutes bound a wait for one.
        while (!lists(file, "10.8.0.2") && plat_tick_ms() < firstWrite + 20 * minute)
            plat_sleep_ms(100);
        const uint64_t seen = plat_tick_ms();
        ASSERT_TRUE(lists(file, "10.8.0.2")) << "not written within twenty minutes";
        EXPECT_GE(seen, firstWrite + minute);
        EXPECT_TRUE(before.printed.empty());
    }  // killed: no saveKnown
    Record after(8);
    after.logins.keepKnownIn(file, after.now);
    EXPECT_EQ(2u, after.logins.known());
    after.crowd("172.25.", "172.26.");
    EXPECT_EQ(AuthVerdict::Valid, after.guess("10.8.0.2", true));
    EXPECT_EQ(AuthVerdict::Valid, after.guess("10.8.0.1", true));
}

// Four clients' logins at once, over two minutes, while the timer and the
// logins write the set: whichever write lands last, the file ends with every
// client once the minute after the last login has passed, without a stop.
TEST(FailedLogins, LoginsFromManyThreadsWhileTheTimerWritesAllEndOnDisk) {
    kvxtest::TempRoot root;
    const std::string file = root.file("recent_logins.json");
    const uint64_t minute = plat_scaled_ms(AuthThrottle::kKnownWriteSeconds * 1000u);
    FailedLogins logins(8, 256, [](const std::string &line) { ADD_FAILURE() << line; });
    logins.keepKnownIn(file, plat_tick_ms());
    logins.writeKnownWhenDue();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&logins, t] {
            for (int i = 0; i < 50; ++i) {
                const NetAddress a = address(("10.20." + std::to_string(t) + "." + std::to_string(i)).c_str());
                uint32_t retryAfter = 0;
                EXPECT_EQ(AuthVerdict::Valid, logins.judge(&a, kLimits, [] { return true; }, &retryAfter,
                                                           plat_tick_ms()));
                plat_sleep_ms(2 * AuthThrottle::kKnownWriteSeconds * 1000u / 50);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    const uint64_t last = plat_tick_ms();
    while (clientsIn(file).size() < 200 && plat_tick_ms() < last + 20 * minute)
        plat_sleep_ms(100);
    EXPECT_EQ(200u, clientsIn(file).size());
}

// The timer stops with the clean stop's write, whether it is waiting for a
// change or for the minute of one, and writes nothing after it.
TEST(FailedLogins, TheCleanStopStopsTheTimer) {
    for (bool changeWaiting : {false, true}) {
        SCOPED_TRACE(changeWaiting ? "a change waiting for its minute" : "no change");
        kvxtest::TempRoot root;
        const std::string file = root.file("recent_logins.json");
        Record r(8);
        r.now = plat_tick_ms();
        r.logins.keepKnownIn(file, r.now);
        r.logins.writeKnownWhenDue();
        EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.1", true));
        if (changeWaiting) {
            EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.2", true));
        }
        r.logins.saveKnown(r.now);
        const std::string saved = kvxtest::readFile(file);
        EXPECT_EQ(changeWaiting ? 2u : 1u, clientsIn(file).size());
        // A login after the stop, held back by the minute: nobody writes it.
        EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.3", true));
        plat_sleep_ms(2 * AuthThrottle::kKnownWriteSeconds * 1000u);
        EXPECT_EQ(saved, kvxtest::readFile(file));
    }
}

// While the set's file is written (here: between its rename and the end of
// the write), other clients' password checks go on: they do not wait for
// the disk.
FailedLogins *g_writing = nullptr;
std::future<AuthVerdict> g_checkDuringWrite;
std::future_status g_checkStatus = std::future_status::deferred;

TEST(FailedLogins, PasswordChecksDoNotWaitForTheSetsFile) {
    kvxtest::TempRoot root;
    const std::string file = root.file("recent_logins.json");
    Record r(8);
    r.logins.keepKnownIn(file, r.now);
    g_writing = &r.logins;
    afterReplaceRenameForTests = [](const std::string &) {
        const uint64_t now = 1000000;
        g_checkDuringWrite = std::async(std::launch::async, [now] {
            const NetAddress other = address("10.8.0.9");
            uint32_t retryAfter = 0;
            return g_writing->judge(&other, kLimits, [] { return false; }, &retryAfter, now);
        });
        // Far longer than a check takes: one that waits for the write never
        // ends before it.
        g_checkStatus = g_checkDuringWrite.wait_for(std::chrono::seconds(30));
    };
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.1", true));
    afterReplaceRenameForTests = nullptr;
    EXPECT_EQ(std::future_status::ready, g_checkStatus);
    EXPECT_EQ(AuthVerdict::Invalid, g_checkDuringWrite.get());
    EXPECT_EQ(1u, r.logins.tracked());
    EXPECT_EQ(std::vector<std::string>{"10.8.0.1"}, clientsIn(file));
}

// A file longer than the bound is not read (with the read-fault switch, a
// read past the bound fails, and would say so): an empty set, one log line,
// and the file stays as it is until the set is next written. One as long as
// the bound is read. The padded files hold a valid set.
struct LongFile {
    const char *what;
    off_t size;
    bool padded;  // with blanks after a valid set; otherwise zeros
};

const LongFile kLongFiles[] = {
    {"a set padded to the bound", static_cast<off_t>(AuthThrottle::kKnownFileMaxBytes), true},
    {"a set padded to a byte past the bound", static_cast<off_t>(AuthThrottle::kKnownFileMaxBytes) + 1, true},
    {"100 MB", 100 << 20, false},
};

TEST(FailedLogins, AFileLongerThanTheBoundIsNotReadAndStartsAnEmptySet) {
    for (const LongFile &c : kLongFiles) {
        SCOPED_TRACE(c.what);
        kvxtest::TempRoot root;
        const std::string file = root.file("recent_logins.json");
        std::string text =
            "{\"recentLogins\": [{\"client\": \"10.8.0.1\", \"lastLogin\": " + std::to_string(wallMs()) + "}]}";
        if (c.padded)
            text.resize(static_cast<size_t>(c.size), ' ');
        kvxtest::writeFile(file, text);
        ASSERT_EQ(0, truncate(file.c_str(), c.size));
        struct stat before;
        ASSERT_EQ(0, stat(file.c_str(), &before));
        const bool refused = static_cast<size_t>(c.size) > AuthThrottle::kKnownFileMaxBytes;
        Record r(8);
        {
#ifdef KVX_READ_FAULTS
            kvxtest::ReadFault fault("recent_logins.json", EIO, static_cast<long>(AuthThrottle::kKnownFileMaxBytes) + 1);
#endif
            r.logins.keepKnownIn(file, r.now);
        }
        if (!refused) {
            EXPECT_EQ(1u, r.logins.known());
            EXPECT_TRUE(r.printed.empty());
            continue;
        }
        EXPECT_EQ(0u, r.logins.known());
        EXPECT_EQ(std::vector<std::string>{"the recent valid logins in " + file + " take more than " +
                                           std::to_string(AuthThrottle::kKnownFileMaxBytes) +
                                           " bytes, more than the set ever does; starting with none"},
                  r.printed);
        EXPECT_EQ(AuthVerdict::Invalid, r.guess("10.8.0.1", false));
        r.logins.saveKnown(r.now);
        struct stat after;
        ASSERT_EQ(0, stat(file.c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_size, after.st_size);
        EXPECT_TRUE(before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec);
        EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.2", true));
        EXPECT_EQ(std::vector<std::string>{"10.8.0.2"}, clientsIn(file));
    }
}

// A file that cannot be read, or holds anything but the set (one bad entry
// among good ones included), starts an empty set with one log line and
// stays as it was until a valid login writes the set; a missing one starts
// an empty set without a word.
struct BadFile {
    const char *what;
    const char *content;  // nullptr: no file
};

const BadFile kBadFiles[] = {
    {"missing", nullptr},
    {"not JSON", "{\"recentLogins\": ["},
    {"JSON with more after it", "{\"recentLogins\": []} {}"},
    {"no list", "{\"recentLogins\": {}}"},
    {"an address that is none", "{\"recentLogins\": [{\"client\": \"10.0.0.300\", \"lastLogin\": 1}]}"},
    {"an IPv6 address, not a /64 prefix",
     "{\"recentLogins\": [{\"client\": \"2001:db8::1/64\", \"lastLogin\": 1}]}"},
    {"a good entry, then a time that is text",
     "{\"recentLogins\": [{\"client\": \"10.8.0.1\", \"lastLogin\": 4102444800000}, "
     "{\"client\": \"10.8.0.2\", "
     "\"lastLogin\": \"today\"}]}"},
};

TEST(FailedLogins, AMissingUnreadableOrMalformedFileStartsAnEmptySetAndStaysUntilTheSetIsWritten) {
    for (const BadFile &c : kBadFiles) {
        SCOPED_TRACE(c.what);
        kvxtest::TempRoot root;
        const std::string file = root.file("recent_logins.json");
        if (c.content)
            kvxtest::writeFile(file, c.content);
        Record r(8);
        r.logins.keepKnownIn(file, r.now);
        EXPECT_EQ(0u, r.logins.known());
        if (c.content) {
            ASSERT_EQ(1u, r.printed.size());
            EXPECT_EQ(0u, r.printed[0].find("the recent valid logins in " + file + " are malformed (")) << r.printed[0];
            EXPECT_NE(std::string::npos, r.printed[0].find("); starting with none")) << r.printed[0];
        } else {
            EXPECT_TRUE(r.printed.empty());
        }
        EXPECT_EQ(AuthVerdict::Invalid, r.guess("10.8.0.1", false));
        r.logins.saveKnown(r.now);
        EXPECT_EQ(c.content ? c.content : "", kvxtest::readFile(file));
        EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.1", true));
        EXPECT_EQ(std::vector<std::string>{"10.8.0.1"}, clientsIn(file));
    }
}

// A folder where the file should be cannot be read, nor replaced: a line for
// each, and the folder stays.
TEST(FailedLogins, AFolderInPlaceOfTheFileIsLeftAsItIs) {
    kvxtest::TempRoot root;
    const std::string file = root.file("recent_logins.json");
    ASSERT_EQ(0, mkdir(file.c_str(), 0700));
    Record r(8);
    r.logins.keepKnownIn(file, r.now);
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.8.0.1", true));
    ASSERT_EQ(2u, r.printed.size());
    EXPECT_EQ("the recent valid logins could not be read from " + file + " (Is a directory); starting with none",
              r.printed[0]);
    EXPECT_EQ(0u, r.printed[1].find("the recent valid logins could not be written to " + file + " (")) << r.printed[1];
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(1u, r.logins.known());
}

// These need the read-fault switch (built with KVX_READ_FAULTS).
#ifdef KVX_READ_FAULTS
TEST(FailedLogins, AFileThatCannotBeReadStartsAnEmptySetAndIsLeftAsItIs) {
    for (const kvxtest::ReadFaultCase &c : kvxtest::kReadFaults) {
        SCOPED_TRACE(c.name);
        kvxtest::TempRoot root;
        const std::string file = root.file("recent_logins.json");
        const std::string text = "{\"recentLogins\": [{\"client\": \"10.8.0.1\", \"lastLogin\": " +
                                 std::to_string(wallMs()) + "}]}";
        kvxtest::writeFile(file, text);
        Record r(8);
        {
            kvxtest::ReadFault fault("recent_logins.json", c.error, c.after);
            r.logins.keepKnownIn(file, r.now);
        }
        EXPECT_EQ(0u, r.logins.known());
        ASSERT_EQ(1u, r.printed.size());
        EXPECT_EQ("the recent valid logins could not be read from " + file + " (" + strerror(c.error) +
                      "); starting with none",
                  r.printed[0]);
        r.logins.saveKnown(r.now);
        EXPECT_EQ(text, kvxtest::readFile(file));
        // Read whole, the same file holds the client.
        Record again(8);
        again.logins.keepKnownIn(file, again.now);
        EXPECT_EQ(1u, again.logins.known());
    }
}
#endif

} // namespace
