// Lock classes: recursion, the non-waiting in-use probe, release on
// exceptions, mutual exclusion between threads and the try-lock guard.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "common/Mutex.h"

namespace {

template <class T, class = void>
struct HasPublicLock : std::false_type {};
template <class T>
struct HasPublicLock<T, std::void_t<decltype(std::declval<T &>().lock())>> : std::true_type {};

static_assert(!HasPublicLock<Mutex>::value && !HasPublicLock<RecursiveMutex>::value,
              "locks are taken only through a guard");
static_assert(!std::is_copy_constructible<RecursiveMutex>::value && !std::is_copy_assignable<RecursiveMutex>::value,
              "a lock is never copied");
static_assert(!std::is_copy_constructible<ScopedLock>::value && !std::is_copy_assignable<ScopedLock>::value,
              "a guard releases exactly once");

// Only reached when the probe waits, which is the fault being looked for.
constexpr auto kHang = std::chrono::seconds(5);

// IsMutexInUse as seen from a thread that holds nothing. Fails the test
// instead of hanging when the probe waits for the lock.
bool inUseFromOtherThread(RecursiveMutex &m) {
    auto probe = std::async(std::launch::async, [&m] { return m.IsMutexInUse(); });
    if (probe.wait_for(kHang) != std::future_status::ready) {
        ADD_FAILURE() << "IsMutexInUse waited for the lock";
        probe.wait();
    }
    return probe.get();
}

TEST(RecursiveMutexTest, FreeLockIsNotInUseAndStaysFree) {
    RecursiveMutex m;
    EXPECT_FALSE(m.IsMutexInUse());
    // A probe that forgot to release would make the lock look held elsewhere.
    EXPECT_FALSE(inUseFromOtherThread(m));
    EXPECT_FALSE(inUseFromOtherThread(m));
    EXPECT_FALSE(m.IsMutexInUse());
}

TEST(RecursiveMutexTest, HeldLockIsInUseOnlyForOtherThreads) {
    RecursiveMutex m;
    {
        ScopedLock held(m);
        EXPECT_TRUE(inUseFromOtherThread(m));
        EXPECT_FALSE(m.IsMutexInUse());
        // The holder's probe must not have released its own level.
        EXPECT_TRUE(inUseFromOtherThread(m));
    }
    EXPECT_FALSE(inUseFromOtherThread(m));
}

TEST(ScopedLockTest, NestedGuardsInOneThreadReleaseLevelByLevel) {
    RecursiveMutex m;
    {
        ScopedLock outer(m);
        {
            ScopedLock inner(m);  // must not block
            EXPECT_TRUE(inUseFromOtherThread(m));
        }
        EXPECT_TRUE(inUseFromOtherThread(m)) << "inner guard released the outer level";
    }
    EXPECT_FALSE(inUseFromOtherThread(m));
}

TEST(ScopedLockTest, WorksThroughTheAbstractBase) {
    RecursiveMutex m;
    Mutex &base = m;
    {
        ScopedLock held(base);
        EXPECT_TRUE(inUseFromOtherThread(m));
    }
    EXPECT_FALSE(inUseFromOtherThread(m));
}

TEST(ScopedLockTest, ExceptionReleasesEveryLevel) {
    RecursiveMutex m;
    EXPECT_THROW(
        {
            ScopedLock outer(m);
            ScopedLock inner(m);
            throw std::runtime_error("failed under the lock");
        },
        std::runtime_error);
    EXPECT_FALSE(inUseFromOtherThread(m));
}

TEST(ScopedLockTest, SecondThreadWaitsUntilRelease) {
    RecursiveMutex m;
    std::atomic<bool> released{false};
    std::atomic<bool> sawReleased{false};
    std::thread waiter;
    {
        ScopedLock held(m);
        waiter = std::thread([&] {
            ScopedLock mine(m);
            sawReleased = released.load();
        });
        // Give the waiter time to reach the lock; if the lock let it through,
        // it records the flag before it is set.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
    }
    waiter.join();
    EXPECT_TRUE(sawReleased);
    EXPECT_FALSE(inUseFromOtherThread(m));
}

TEST(ScopedTryLockTest, TakesAFreeLockAndReleasesIt) {
    RecursiveMutex m;
    {
        ScopedTryLock attempt(m);
        ASSERT_TRUE(attempt.acquired());
        EXPECT_TRUE(inUseFromOtherThread(m));
    }
    EXPECT_FALSE(inUseFromOtherThread(m));
}

TEST(ScopedTryLockTest, RefusesWithoutWaitingWhileAnotherThreadHoldsIt) {
    RecursiveMutex m;
    ScopedLock held(m);
    auto attempt = std::async(std::launch::async, [&m] {
        bool acquired;
        {
            ScopedTryLock t(m);
            acquired = t.acquired();
        }
        // A refused attempt must not release the holder's level on the way out.
        return std::make_pair(acquired, m.IsMutexInUse());
    });
    ASSERT_EQ(attempt.wait_for(kHang), std::future_status::ready) << "try-lock waited";
    auto [acquired, stillInUse] = attempt.get();
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(stillInUse);
}

} // namespace
