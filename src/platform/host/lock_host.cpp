/*
 * Forwards acquiring, trying and releasing a lock to the object Lock wraps.
 */
#include "platform/lock.h"

namespace platform {

void acquireLock(Lock& lock) {
    lock.m.lock();
}

bool tryAcquireLock(Lock& lock) {
    return lock.m.try_lock();
}

void releaseLock(Lock& lock) {
    lock.m.unlock();
}

}  // namespace platform
