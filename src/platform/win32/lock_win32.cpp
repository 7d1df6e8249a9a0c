/*
 * Runs the Windows slim lock calls directly on the Lock's own storage, allocating nothing.
 */
#include <windows.h>

#include "platform/lock.h"

namespace platform {

namespace {

SRWLOCK* srwOf(Lock& lock) {
    // A larger SRWLOCK would be written past the end of srw.
    static_assert(sizeof(SRWLOCK) == sizeof(lock.srw));
    return reinterpret_cast<SRWLOCK*>(&lock.srw);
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

}  // namespace platform
