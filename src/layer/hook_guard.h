// The one boundary around a hook's own work. Whatever goes wrong inside it
// (an allocation, a mutex that cannot be taken) ends in one log line, and the
// hook then passes the application's call on as if the layer were not there.
#pragma once

#include <mutex>
#include <string_view>

#include "layer/layer_state.h"
#include "log/layer_log.h"

// std::lock_guard for hookMutex, in a form the compiler's lock analysis
// understands.
struct TAMSELL_SCOPED_CAPABILITY HookLock {
    HookMutex& mutex;
    explicit HookLock(HookMutex& held) TAMSELL_ACQUIRE(held) : mutex(held) { mutex.lock(); }
    ~HookLock() TAMSELL_RELEASE() { mutex.unlock(); }
    HookLock(const HookLock&) = delete;
    HookLock& operator=(const HookLock&) = delete;
};

// Runs `work` with hookMutex held. Returns false when it threw; the lock is
// gone again either way, so the caller can go on to the next layer.
template <typename Work>
bool runUnderHookMutex(std::string_view failureMessage, Work&& work) noexcept {
    try {
        HookLock lock(layerState.hookMutex);
        work();
        return true;
    } catch (...) {
        logLine(failureMessage);
        return false;
    }
}
