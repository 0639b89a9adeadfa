// Failed Basic authentications counted per client address, so that nobody
// can try passwords at the speed of the network. After the limit of failures
// within a window, the address's requests are refused (429 with Retry-After)
// until its window ends, before any password is compared; other addresses
// are judged by their own failures (but see the overflow below).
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
// The record is bounded (kMaxAddresses) and forgets no failure while its
// window lasts, or a spray from more addresses than it holds would win its
// guesses back: an address keeps its place until its window ends, and the
// failing addresses that find the record full share one overflow window
// with the same limit. Once the overflow's few failures are used up, every
// client without a place is refused before its password is compared, so a
// spray from any number of addresses gets at most `limit` guesses per
// address's window, and `limit` more for all the rest together, per window.
//
// The price of that bound would be an operator locked out by someone else's
// spray, so the clients that logged in within the last day (a set of their
// own, kNumKnownClients, kept apart from the failure record) are judged by
// their own failures alone, never by the overflow. A full set makes room by
// dropping the client whose last login is the oldest; failures it still has
// in their window go to the record, or when that is full to the overflow.
// The set can be kept in a file (keepKnownIn), so that it survives a
// restart: the failures do not, the logins that earned a place do (after a
// clean stop all of them, after a crash all but up to the last minute's).
// The host's own addresses (127.0.0.1 and ::1 exactly) need no login to be
// kept apart: they always have a place of their own, so that an operator on
// the machine can log in whatever the network does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct NetAddress;

// How one request's credentials fared: Throttled when the client's own
// failures refuse it, Crowded when the overflow does (it has no place of its
// own while many addresses are failing).
enum class AuthVerdict { Valid, Invalid, Throttled, Crowded };

struct AuthLimits {
    uint32_t failureLimit;   // failures per window; 0: no limit
    uint32_t windowSeconds;  // before time scaling
};

// One record of failed logins. Blocks are reported through a counted report
// (the first at once, then one line a second at most with the count and the
// last one); the overflow in one line when it starts refusing clients and one
// when its window has ended (written with the first request after it).
class FailedLogins {
public:
    // capacity: addresses on record at most; knownClients: clients with a
    // valid login kept at most; print: where report lines go (the agent's log
    // by default).
    FailedLogins(size_t capacity, size_t knownClients, std::function<void(const std::string &)> print = nullptr);
    ~FailedLogins();
    FailedLogins(const FailedLogins &) = delete;
    FailedLogins &operator=(const FailedLogins &) = delete;

    // Judges one request from `peer` (nullptr: not throttled) at `now` (a
    // tick in ms). While the address has used up its failures (Throttled), or
    // it has no place of its own and the overflow's are used up (Crowded),
    // `compare` is not called and *retryAfter holds the seconds left of the
    // window that refuses it (at least 1). Otherwise `compare` decides (none given: the
    // request carries no credentials, which is Invalid but no failure), and a
    // failure is counted. Comparisons run one at a time (the password check
    // serialises them anyway), so concurrent guesses cannot pass the limit.
    AuthVerdict judge(const NetAddress *peer, const AuthLimits &limits, const std::function<bool()> &compare,
                      uint32_t *retryAfter, uint64_t now);

    // Addresses with failures on record now (the overflow not counted).
    size_t tracked();
    // Clients with a valid login kept now.
    size_t known();

    // Keeps the set of valid logins in the file at `path` from now on (`now`
    // a tick, as for judge): the clients it holds whose last login is less
    // than a day old join the set (the most recent when there are more than
    // it holds). A missing file holds none; one that cannot be read, is
    // longer than kKnownFileMaxBytes (it is not read) or is malformed holds
    // none either, with a log line, and is left as it is until the set is
    // next written. A valid login that changes the set writes the file
    // (crash-safe, mode 0600) when the last write was at least a minute ago,
    // or there was none; otherwise writeKnownWhenDue's timer or saveKnown
    // does. The file is written outside the lock that judge takes.
    void keepKnownIn(const std::string &path, uint64_t now);
    // From now on, a thread of its own writes the set once the minute since
    // the last write has passed (plat_tick_ms's ticks), so that a change is
    // on disk within about a minute even when no login follows it; a write
    // that failed is tried again a minute later. saveKnown and the
    // destructor stop the thread.
    void writeKnownWhenDue();
    // Stops writeKnownWhenDue's thread, then writes the set when logins
    // changed it since the last write (a clean stop's).
    void saveKnown(uint64_t now);

private:
    struct State;
    std::unique_ptr<State> state_;
};

namespace AuthThrottle {

// Addresses on record at most in the agent's record (KVX_AUTH_RECORD_SIZE
// sets a smaller one, for tests), and clients with a valid login kept.
extern const size_t kMaxAddresses;
extern const size_t kNumKnownClients;
// How long a valid login keeps a client apart from the overflow (scaled).
extern const uint32_t kKnownSeconds;
// The least time between two writes of the set of valid logins, and the
// longest a change waits for its write (scaled).
extern const uint32_t kKnownWriteSeconds;
// The longest file of valid logins read: a few times what a full set takes.
extern const size_t kKnownFileMaxBytes;

// FailedLogins::judge on the agent's record, now.
AuthVerdict judge(const NetAddress *peer, const AuthLimits &limits, const std::function<bool()> &compare,
                  uint32_t *retryAfter);

// Addresses with failures on record now.
size_t trackedAddresses();

// FailedLogins::keepKnownIn (with writeKnownWhenDue) and saveKnown on the
// agent's record, now. Read the set once logging is set up: its lines go to
// the agent's log.
void keepKnownClientsIn(const std::string &path);
void saveKnownClients();

} // namespace AuthThrottle
