// The per-address record of failed authentications: which addresses count
// as one, that an attacker spraying from many addresses does not grow the
// record beyond its bound nor make it forget a block, that addresses beyond
// a record full of blocks share one window, and that blocks reach the log
// as a count at most once a second.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "AuthThrottle.hpp"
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
    if (verdict == AuthVerdict::Throttled) {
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
    {"::1", "::2", true},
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

TEST(AuthThrottle, ASprayFromManyAddressesStaysBounded) {
    char text[32];
    for (int i = 0; i < 3 * static_cast<int>(AuthThrottle::kMaxAddresses); ++i) {
        snprintf(text, sizeof text, "172.16.%d.%d", i / 256, i % 256);
        ASSERT_EQ(AuthVerdict::Invalid, guess(text));
        ASSERT_LE(AuthThrottle::trackedAddresses(), AuthThrottle::kMaxAddresses);
    }
    // The latest addresses are still on record.
    guess(text);
    EXPECT_EQ(AuthVerdict::Throttled, guess(text, true));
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
    FailedLogins logins;
    uint64_t now = 1000000;
    const uint64_t length = plat_scaled_ms(kLimits.windowSeconds * 1000u);

    explicit Record(size_t capacity) : logins(capacity, [this](const std::string &line) { printed.push_back(line); }) {}

    // The verdict on one guess, and whether its password was compared.
    AuthVerdict guess(const std::string &from, bool right, bool *wasCompared = nullptr) {
        NetAddress a = address(from.c_str());
        uint32_t retryAfter = 0;
        bool asked = false;
        AuthVerdict verdict = logins.judge(&a, kLimits, [&] { asked = true; return right; }, &retryAfter, now);
        if (wasCompared)
            *wasCompared = asked;
        EXPECT_EQ(asked, verdict != AuthVerdict::Throttled) << from;
        if (verdict == AuthVerdict::Throttled) {
            EXPECT_TRUE(retryAfter >= 1 && retryAfter <= kLimits.windowSeconds) << from << " " << retryAfter;
        }
        return verdict;
    }
    void block(const std::string &from) {
        for (uint32_t i = 0; i < kLimits.failureLimit; ++i)
            EXPECT_EQ(AuthVerdict::Invalid, guess(from, false)) << from;
    }
};

std::string numbered(const char *prefix, int i) { return prefix + std::to_string(i / 256) + "." + std::to_string(i % 256); }

TEST(FailedLogins, BlocksStayWhileASprayFromMoreAddressesThanTheRecordHoldsComesAndGoes) {
    Record r(64);
    r.block("10.5.0.1");
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(AuthVerdict::Invalid, r.guess(numbered("172.21.", i), false));
        if (i == 2500)
            r.block("10.5.0.2");
        ASSERT_LE(r.logins.tracked(), 64u);
        r.now += 1;
    }
    EXPECT_EQ(AuthVerdict::Throttled, r.guess("10.5.0.1", true));
    EXPECT_EQ(AuthVerdict::Throttled, r.guess("10.5.0.2", true));
    // Once their windows end, they are served again.
    r.now += r.length;
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.5.0.1", true));
}

TEST(FailedLogins, WhenEveryAddressOnRecordIsBlockedTheOthersShareOneWindow) {
    Record r(8);
    for (int i = 0; i < 8; ++i)
        r.block(numbered("10.6.", i));
    // The limit of guesses for all newcomers together, then none.
    for (uint32_t i = 0; i < kLimits.failureLimit; ++i)
        EXPECT_EQ(AuthVerdict::Invalid, r.guess(numbered("172.22.", static_cast<int>(i)), false));
    for (int i = 100; i < 200; ++i)
        ASSERT_EQ(AuthVerdict::Throttled, r.guess(numbered("172.22.", i), true));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(AuthVerdict::Throttled, r.guess(numbered("10.6.", i), true));
    EXPECT_EQ(8u, r.logins.tracked());
    // When the windows end, a newcomer has a place of its own again.
    r.now += r.length;
    EXPECT_EQ(AuthVerdict::Invalid, r.guess("172.22.9.9", false));
    EXPECT_EQ(AuthVerdict::Valid, r.guess("172.22.9.9", true));
    EXPECT_EQ(AuthVerdict::Valid, r.guess("10.6.0.0", true));
}

// 5,000 blocks over 2.5 s, then a quiet request after a second: one line at
// once, then one a second at most, the counts adding up to every block and
// the last line naming the last address.
TEST(FailedLogins, BlocksReachTheLogAsACountAtMostOnceASecond) {
    Record r(16384);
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

} // namespace
