// In-process lock classes shared by the agent and the library.
//
// Locks are taken only through a guard object, so no code path can return or
// throw with a lock still held: lock() and unlock() are protected and reached
// only from ScopedLock (and ScopedTryLock for the one caller that must not wait).
#pragma once

#include <mutex>

#include "common/CommonApi.h"

class KVX_COMMON_API Mutex {
public:
    Mutex() = default;
    virtual ~Mutex() {}
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

protected:
    virtual void lock() = 0;
    virtual void unlock() = 0;

    friend class ScopedLock;
};

// A lock the owning thread may take again; each level is released once.
class KVX_COMMON_API RecursiveMutex : public Mutex {
public:
    RecursiveMutex();
    ~RecursiveMutex() override;

    // True only when another thread holds the lock; never waits. The holding
    // thread gets false because the lock is recursive. Only a hint: the lock
    // may change hands right after the answer, so callers that must refuse a
    // second concurrent run use ScopedTryLock instead.
    bool IsMutexInUse();

protected:
    void lock() override;
    void unlock() override;
    bool tryLock();

private:
    std::recursive_mutex section_;

    friend class ScopedTryLock;
};

// Holds one level of a lock for the extent of a scope, also when the scope
// is left by an exception. Never owns the lock object itself.
class KVX_COMMON_API ScopedLock {
public:
    explicit ScopedLock(Mutex &mutex);
    virtual ~ScopedLock();
    ScopedLock(const ScopedLock &) = delete;
    ScopedLock &operator=(const ScopedLock &) = delete;

private:
    Mutex &mutex_;
};

// Takes a RecursiveMutex only if it is free (or already held by this thread),
// without waiting. Checking IsMutexInUse and then taking a ScopedLock leaves a
// gap in which a second caller can slip in; this closes it in one step.
class KVX_COMMON_API ScopedTryLock {
public:
    explicit ScopedTryLock(RecursiveMutex &mutex);
    virtual ~ScopedTryLock();
    ScopedTryLock(const ScopedTryLock &) = delete;
    ScopedTryLock &operator=(const ScopedTryLock &) = delete;

    bool acquired() const { return acquired_; }

private:
    RecursiveMutex &mutex_;
    bool acquired_;
};
