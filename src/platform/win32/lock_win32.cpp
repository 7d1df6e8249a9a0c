/*
 * Implements the lock and condition functions by viewing each record's one zeroed pointer as the
 * Windows object of the same size and passing it to the matching system call.
 */
#include <windows.h>

#include "platform/lock.h"

namespace platform {

namespace {

SRWLOCK* srwOf(Lock& lock) {
    // Stops the build if the Windows type ever differs in size from the pointer reserved for it in
    // the header.
    static_assert(sizeof(SRWLOCK) == sizeof(lock.srw));
    return reinterpret_cast<SRWLOCK*>(&lock.srw);
}

CONDITION_VARIABLE* conditionOf(Condition& condition) {
    static_assert(sizeof(CONDITION_VARIABLE) == sizeof(condition.cv));
    return reinterpret_cast<CONDITION_VARIABLE*>(&condition.cv);
}

}  // namespace

void acquireLock(Lock& lock) {
    AcquireSRWLockExclusive(srwOf(lock));
}

bool tryAcquireLock(Lock& lock) {
    return TryAcquireSRWLockExclusive(srwOf(lock)) != 0;
}

void releaseLock(Lock& lock) {
    ReleaseSRWLockExclusive(srwOf(lock));
}

void waitCondition(Condition& condition, Lock& lock) {
    // Flags of 0 say the lock is held exclusively, the one mode acquireLock takes; with INFINITE
    // there is no timeout to report.
    SleepConditionVariableSRW(conditionOf(condition), srwOf(lock), INFINITE, 0);
}

void wakeAllWaiting(Condition& condition) {
    WakeAllConditionVariable(conditionOf(condition));
}

}  // namespace platform
