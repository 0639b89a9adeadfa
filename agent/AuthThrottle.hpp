// Failed Basic authentications counted per client address, so that nobody
// can try passwords at the speed of the network. After the limit of failures
// within a window, the address's requests are refused (429 with Retry-After)
// until its window ends, before any password is compared; other addresses
// are untouched.
//
// The window is fixed: it opens with an address's first failure and lasts
// the configured seconds (scaled, like every time-out of the server), so an
// address gets at most `limit` guesses per window. A valid login is not a
// failure, but does not wipe the earlier ones either: a client that knows
// one password must not reset its count between guesses at another. IPv4
// and IPv4-mapped IPv6 addresses count as the same address; an IPv6 client
// counts by its /64 prefix, the block a single host can take its addresses
// from. The record is bounded (kMaxAddresses); a full one drops the windows
// that ended, then those that end first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct NetAddress;

// How one request's credentials fared.
enum class AuthVerdict { Valid, Invalid, Throttled };

struct AuthLimits {
    uint32_t failureLimit;   // failures per window; 0: no limit
    uint32_t windowSeconds;  // before time scaling
};

namespace AuthThrottle {

// Addresses on record at most.
extern const size_t kMaxAddresses;

// Judges one request from `peer` (nullptr: not throttled). While the address
// has used up its failures, Throttled, `compare` is not called and
// *retryAfter holds the seconds left of its window (at least 1). Otherwise
// `compare` decides (none given: the request carries no credentials, which
// is Invalid but no failure), and a failure is counted. Comparisons run one
// at a time (the password check serialises them anyway), so concurrent
// guesses cannot pass the limit. The failure that reaches the limit is
// logged, once per window.
AuthVerdict judge(const NetAddress *peer, const AuthLimits &limits, const std::function<bool()> &compare,
                  uint32_t *retryAfter);

// Addresses with failures on record now.
size_t trackedAddresses();

} // namespace AuthThrottle
