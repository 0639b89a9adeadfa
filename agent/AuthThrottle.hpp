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
// from.
//
// The record is bounded (kMaxAddresses). A blocked address is never dropped
// before its window ends: a full record drops the windows that ended, then
// addresses below the limit (those whose windows end first); when every
// address on it is blocked, the failing addresses that find no room share
// one window of their own, with the same limit, so that a spray from more
// addresses than the record holds still gets a bounded number of guesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct NetAddress;

// How one request's credentials fared.
enum class AuthVerdict { Valid, Invalid, Throttled };

struct AuthLimits {
    uint32_t failureLimit;   // failures per window; 0: no limit
    uint32_t windowSeconds;  // before time scaling
};

// One record of failed logins. Blocks are reported through a counted report
// (the first at once, then one line a second at most with the count and the
// last one).
class FailedLogins {
public:
    // print: where report lines go (the agent's log by default).
    explicit FailedLogins(size_t capacity, std::function<void(const std::string &)> print = nullptr);
    ~FailedLogins();
    FailedLogins(const FailedLogins &) = delete;
    FailedLogins &operator=(const FailedLogins &) = delete;

    // Judges one request from `peer` (nullptr: not throttled) at `now` (a
    // tick in ms). While the address has used up its failures, Throttled,
    // `compare` is not called and *retryAfter holds the seconds left of its
    // window (at least 1). Otherwise `compare` decides (none given: the
    // request carries no credentials, which is Invalid but no failure), and a
    // failure is counted. Comparisons run one at a time (the password check
    // serialises them anyway), so concurrent guesses cannot pass the limit.
    AuthVerdict judge(const NetAddress *peer, const AuthLimits &limits, const std::function<bool()> &compare,
                      uint32_t *retryAfter, uint64_t now);

    // Addresses with failures on record now (the shared window not counted).
    size_t tracked();

private:
    struct State;
    std::unique_ptr<State> state_;
};

namespace AuthThrottle {

// Addresses on record at most in the agent's record.
extern const size_t kMaxAddresses;

// FailedLogins::judge on the agent's record, now.
AuthVerdict judge(const NetAddress *peer, const AuthLimits &limits, const std::function<bool()> &compare,
                  uint32_t *retryAfter);

// Addresses with failures on record now.
size_t trackedAddresses();

} // namespace AuthThrottle
