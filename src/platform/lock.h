// The lock around the layer's own work. The record that holds it is
// initialised at compile time, before any code of the library runs, so the
// lock needs no constructor of its own: an SRWLOCK on Windows (SRWLOCK_INIT
// is all zeros; mingw-w64's std::mutex has no constant initialiser), a
// std::mutex on the host, where it has one.
#pragma once

#ifndef _WIN32
#include <pthread.h>

#include <mutex>
#endif

namespace platform {

struct Lock {
#ifdef _WIN32
    void* srw = nullptr;
#else
    std::mutex m;
#endif
};

// A condition variable to sleep on while holding a Lock: a
// CONDITION_VARIABLE on Windows (CONDITION_VARIABLE_INIT is all zeros), a
// statically initialised pthread condition on the host.
struct Condition {
#ifdef _WIN32
    void* cv = nullptr;
#else
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
#endif
};

// AcquireSRWLockExclusive: not recursive.
void acquireLock(Lock& lock);
// TryAcquireSRWLockExclusive.
bool tryAcquireLock(Lock& lock);
// ReleaseSRWLockExclusive, by the thread that acquired it.
void releaseLock(Lock& lock);
// SleepConditionVariableSRW with the lock held exclusively: releases it while
// asleep and holds it again on return. Wakes may be spurious.
void waitCondition(Condition& condition, Lock& lock);
// WakeAllConditionVariable.
void wakeAllWaiting(Condition& condition);

}  // namespace platform
