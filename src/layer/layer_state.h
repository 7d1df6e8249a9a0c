// LayerState: the one process-wide record of the layer. It only gathers the
// plain records that each folder declares and works on (log/, overlay/,
// telemetry/, config/, panel/); the hooks in this folder hand each function
// the records it needs. Members follow the order in which the library's
// lifecycle introduces them.
//
// Locking: everything below except `folders`, `next` and `hostIsIRacing` is
// read and written under `hookMutex` (see layer/session_hooks.cpp). Those
// three are written before any session exists and read without the lock.
// The saves' work item takes hookMutex too, on a pool thread, but never
// holds it over the file work.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "config/panel_config.h"
#include "config/panel_saves.h"
#include "layer/thread_annotations.h"
#include "log/layer_log.h"
#include "overlay/overlay.h"
#include "panel/input.h"
#include "panel/panel_state.h"
#include "platform/lock.h"
#include "platform/platform.h"
#include "platform/xr.h"
#include "telemetry/telemetry.h"
#include "xr/next_dispatch.h"

// The lock of the layer's own work. Copying or assigning it (tests reset
// LayerState by assignment) yields or keeps an unlocked lock of its own. It
// also knows its holder, so that the lock discipline can be checked from
// inside the calls that reach the next layer (a try-lock on one's own lock
// would be undefined). Constant-initialised, like the LayerState around it.
struct TAMSELL_CAPABILITY("mutex") HookMutex {
    platform::Lock lockState;
    std::atomic<std::uintptr_t> holder{0};
    constexpr HookMutex() = default;
    HookMutex(const HookMutex&) {}
    HookMutex& operator=(const HookMutex&) { return *this; }
    void lock() TAMSELL_ACQUIRE() {
        platform::acquireLock(lockState);
        holder.store(threadToken(), std::memory_order_relaxed);
    }
    void unlock() TAMSELL_RELEASE() {
        holder.store(0, std::memory_order_relaxed);
        platform::releaseLock(lockState);
    }
    bool try_lock() TAMSELL_TRY_ACQUIRE(true) {
        if (!platform::tryAcquireLock(lockState))
            return false;
        holder.store(threadToken(), std::memory_order_relaxed);
        return true;
    }
    // Sleeps on `condition` with the lock let go meanwhile, and holds it
    // again on return.
    void wait(platform::Condition& condition) TAMSELL_REQUIRES(this) {
        holder.store(0, std::memory_order_relaxed);
        platform::waitCondition(condition, lockState);
        holder.store(threadToken(), std::memory_order_relaxed);
    }
    bool heldByThisThread() const { return holder.load(std::memory_order_relaxed) == threadToken(); }
    // A value no other live thread shares: the address of a thread-local byte.
    static std::uintptr_t threadToken() {
        thread_local char token = 0;
        return reinterpret_cast<std::uintptr_t>(&token);
    }
};

// One panel: its swapchain (with the session's handles), its picture, its
// link to its companion app and its placement. Panel 1 is the first of the
// array; its section, pattern and file are the ones the layer always had.
struct Panel {
    OverlaySession overlay;
    PanelImage image;
    AppLink app;
    PanelState placement;
    // The saves of `placement`'s file, each panel's own: saves of one panel
    // in a row coalesce, those of two panels never stand in for each other.
    PanelSaveWriter saves;
    // Ctrl+Shift+H: kept with its picture and placement, left out of frames.
    bool hidden = false;
    // Where its fade stands while it fades when not looked at (gaze_fade=).
    PanelFade fade;
};

// The panels numbered 1 to 8, at compile time like the rest of LayerState.
constexpr std::array<Panel, kPanelCount> numberedPanels() {
    std::array<Panel, kPanelCount> panels{};
    for (uint32_t i = 0; i < kPanelCount; ++i) {
        panels[i].overlay.panelNumber = i + 1;
        panels[i].app.panelNumber = i + 1;
        panels[i].placement.number = i + 1;
        panels[i].placement.shownOnce = i == 0;
        panels[i].placement.worldPose = defaultPanelPose(i + 1);
        panels[i].placement.savedPose = panels[i].placement.worldPose;
    }
    return panels;
}

struct LayerState {
    UserFolders folders;
    NextDispatch next;
    std::array<Panel, kPanelCount> panels TAMSELL_GUARDED_BY(hookMutex) = numberedPanels();
    XrTime predictedDisplayTime TAMSELL_GUARDED_BY(hookMutex) = 0;
    TelemetryLink telemetry TAMSELL_GUARDED_BY(hookMutex);
    bool hostIsIRacing = false;
    bool overlayReady TAMSELL_GUARDED_BY(hookMutex) = false;
    bool overlayEnabled TAMSELL_GUARDED_BY(hookMutex) = false;
    // overlayEnabled as the last frame saw it, to find each switch-on.
    bool panelWasOn TAMSELL_GUARDED_BY(hookMutex) = false;
    bool editMode TAMSELL_GUARDED_BY(hookMutex) = false;
    // The index of the panel the keys, the mouse and edit mode act on.
    uint32_t selectedPanel TAMSELL_GUARDED_BY(hookMutex) = 0;
    // Where the next frame starts looking for a new picture: the panel after
    // the one that took the last, so that busy apps take turns.
    uint32_t pictureTurn TAMSELL_GUARDED_BY(hookMutex) = 0;
    // Counts the frames between looks for the absent apps of panels 2-8.
    uint32_t absentLookTurn TAMSELL_GUARDED_BY(hookMutex) = 0;
    KeyboardState keyboard TAMSELL_GUARDED_BY(hookMutex);
    MouseEditState mouse TAMSELL_GUARDED_BY(hookMutex);
    HookMutex hookMutex;
    // XR_KHR_composition_layer_color_scale_bias is enabled on the instance:
    // opacity goes out as the quad's colour scale, the pixels stay as they are.
    bool colourScale TAMSELL_GUARDED_BY(hookMutex) = false;
    // Which of the two ways opacity takes was logged in this session.
    bool opacityWayLogged TAMSELL_GUARDED_BY(hookMutex) = false;
    uint64_t endFrameCount TAMSELL_GUARDED_BY(hookMutex) = 0;
    uint64_t injectedFrameCount TAMSELL_GUARDED_BY(hookMutex) = 0;
    uint32_t detailLineCount TAMSELL_GUARDED_BY(hookMutex) = 0;
};

extern LayerState layerState;

// Marks a function that works on layerState's guarded records itself, so that
// its callers must hold hookMutex.
#define TAMSELL_WITH_HOOK_LOCK TAMSELL_REQUIRES(layerState.hookMutex)

// The keyboard's shortcuts (and in edit mode the mouse's gestures) as the
// frame hook runs them: on layerState's records, under the lock.
void pollKeyboardShortcuts() TAMSELL_WITH_HOOK_LOCK;

// Whether edit mode is on for this panel (the selected one).
inline bool editingPanel(const LayerState& state, const Panel& panel) TAMSELL_REQUIRES(state.hookMutex) {
    return state.editMode && &state.panels[state.selectedPanel] == &panel;
}

// The test pattern's look for the panel's edit state and mode as they are
// now. Panel 1 shows edit mode in its pattern's colour, the others with the
// mark over their picture.
inline PatternLook patternLook(const LayerState& state, const Panel& panel) TAMSELL_REQUIRES(state.hookMutex) {
    const bool editing = editingPanel(state, panel);
    return {editing, panel.placement.mode == PanelMode::Car, editing && panel.placement.number != 1};
}

// The records that finding the car's frame reads, as they are now.
inline CarSources carSources(const LayerState& state, const Panel& panel) TAMSELL_REQUIRES(state.hookMutex) {
    return {state.next, panel.overlay, state.telemetry, state.predictedDisplayTime};
}

// What the panel's mode changes reach, as it is now.
inline PanelSurroundings panelSurroundings(LayerState& state, Panel& panel) TAMSELL_REQUIRES(state.hookMutex) {
    return {carSources(state, panel),
            state.folders,
            panel.saves,
            state.overlayReady && state.hostIsIRacing,
            panel.image,
            panel.app,
            editingPanel(state, panel)};
}

// Hands the placement's saves to the pool's work item (drainPanelSaves).
void enablePanelSaveWork() TAMSELL_WITH_HOOK_LOCK;
// Until no panel's save is queued or being written, with hookMutex let go while
// asleep so that the work item can finish. Never under the loader lock.
void waitForPanelSaves() TAMSELL_WITH_HOOK_LOCK;

// Brings the record back to its initial values (tests only; the library
// itself never resets it). Must not be called while the mutex is held.
void resetLayerState();
