/*
 * Forwards locking to a std::recursive_mutex; guards take a level when constructed and release it
 * when destroyed.
 */
#include "common/Mutex.h"

RecursiveMutex::RecursiveMutex() = default;

RecursiveMutex::~RecursiveMutex() = default;

void RecursiveMutex::lock() { section_.lock(); }

void RecursiveMutex::unlock() { section_.unlock(); }

bool RecursiveMutex::tryLock() { return section_.try_lock(); }

bool RecursiveMutex::IsMutexInUse() {
    if (!section_.try_lock())
        return true;
    // The successful probe took a level, which has to be given back.
    section_.unlock();
    return false;
}

ScopedLock::ScopedLock(Mutex &mutex) : mutex_(mutex) { mutex_.lock(); }

ScopedLock::~ScopedLock() { mutex_.unlock(); }

ScopedTryLock::ScopedTryLock(RecursiveMutex &mutex) : mutex_(mutex), acquired_(mutex.tryLock()) {}

ScopedTryLock::~ScopedTryLock() {
    // Unlocking a level never taken would be undefined.
    if (acquired_)
        mutex_.unlock();
}
