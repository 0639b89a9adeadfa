// The per-address record of failed authentications: which addresses count
// as one, and that an attacker spraying from many addresses does not grow
// the record beyond its bound.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <cstring>

#include "AuthThrottle.hpp"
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

} // namespace
