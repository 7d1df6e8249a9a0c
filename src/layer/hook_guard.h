// The one boundary around a hook's own work. Whatever goes wrong inside it
// (an allocation, a mutex that cannot be taken) ends in one log line, and the
// hook then passes the application's call on as if the layer were not there.
#pragma once

#include <mutex>
#include <string_view>

#include "layer/layer_state.h"
#include "log/layer_log.h"

// Runs `work` with hookMutex held. Returns false when it threw; the lock is
// gone again either way, so the caller can go on to the next layer.
template <typename Work>
bool runUnderHookMutex(std::string_view failureMessage, Work&& work) noexcept {
    try {
        std::lock_guard lock(layerState.hookMutex);
        work();
        return true;
    } catch (...) {
        logLine(failureMessage);
        return false;
    }
}
