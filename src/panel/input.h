// Keyboard shortcuts and mouse edit gestures, polled once per xrEndFrame.
#pragma once

#include <cstdint>

#include "panel/panel_state.h"

// Auto-repeat state of one nudge key.
struct RepeatKey {
    bool held = false;
    uint64_t pressTick = 0;
    uint64_t lastStepTick = 0;
};

// The keyboard's edge state.
struct KeyboardState {
    // Latches in the order V, E, F, S, R, M, N, H.
    bool latchV = false;
    bool latchE = false;
    bool latchF = false;
    bool latchS = false;
    bool latchR = false;
    bool latchM = false;
    bool latchN = false;
    bool latchH = false;
    // Order: left, right, up, down, page down, page up, Q, E, W, S.
    RepeatKey nudge[10];
};

struct CursorPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// The mouse gestures' state.
struct MouseEditState {
    bool prevLeft = false;
    bool prevRight = false;
    bool prevMiddle = false;
    CursorPoint lastCursor;
    CursorPoint leftPressPos;
    CursorPoint rightPressPos;
    CursorPoint middlePressPos;
    bool leftDragging = false;
    bool rightDragging = false;
    bool middleDragging = false;
    bool rolling = false;
    uint64_t leftLastClickTick = 0;
    CursorPoint leftLastClickPos;
    uint64_t middleLastClickTick = 0;
    CursorPoint middleLastClickPos;
    int32_t middleMaxTravel = 0;
    bool lastCursorValid = false;
};

// Virtual-key codes, as Windows defines them.
namespace vk {
inline constexpr int LButton = 0x01;
inline constexpr int RButton = 0x02;
inline constexpr int MButton = 0x04;
inline constexpr int Shift = 0x10;
inline constexpr int Control = 0x11;
inline constexpr int Prior = 0x21;  // Page Up
inline constexpr int Next = 0x22;   // Page Down
inline constexpr int Left = 0x25;
inline constexpr int Up = 0x26;
inline constexpr int Right = 0x27;
inline constexpr int Down = 0x28;
inline constexpr int E = 0x45;
inline constexpr int F = 0x46;
inline constexpr int H = 0x48;
inline constexpr int M = 0x4D;
inline constexpr int N = 0x4E;
inline constexpr int Q = 0x51;
inline constexpr int R = 0x52;
inline constexpr int S = 0x53;
inline constexpr int V = 0x56;
inline constexpr int W = 0x57;
}  // namespace vk

// GetAsyncKeyState's high bit, for keys and mouse buttons alike.
bool keyDown(int virtualKey);

// The records of the panel a shortcut acts on.
struct PanelTarget {
    PanelState* placement = nullptr;
    PanelImage* image = nullptr;
    AppLink* app = nullptr;
    const OverlaySession* overlay = nullptr;
    bool* hidden = nullptr;
    PanelSaveWriter* saves = nullptr;
};

// How a shortcut finds its panel: the one selected; the one the driver looks
// at (the selection stays when none, and in edit mode); the next one shown.
enum class PanelChoice { Selected, ByGaze, Next };

// Chooses the panel (and selects it); `context` is the chooser's own.
struct PanelChooser {
    void* context = nullptr;
    PanelTarget (*choose)(void* context, PanelChoice choice) = nullptr;
};

// What the shortcuts read and change beyond the keyboard's own record: the
// hooks hand over their records, under the lock.
struct ShortcutTargets {
    KeyboardState& keyboard;
    MouseEditState& mouse;
    bool& overlayEnabled;
    bool& editMode;
    // The frame diagnostics, which count afresh from each switch-on.
    uint64_t& injectedFrameCount;
    uint32_t& detailLineCount;
    PanelChooser chooser;
    // What the mode changes reach (see PanelSurroundings and CarSources),
    // with the chosen panel's records; the edit mode read from `editMode`
    // as it is at each use.
    const NextDispatch& next;
    const TelemetryLink& telemetry;
    XrTime predictedDisplayTime;
    const UserFolders& folders;
    bool sessionLive;
};

void pollKeyboardShortcuts(ShortcutTargets& targets);
// What a companion app's command does: a shortcut's action without its keys,
// on the panel the chooser gives.
// OpacityUp and OpacityDown step the panel's opacity by a tenth.
enum class ShortcutAction { ToggleOverlay, Recenter, ToggleEditMode, ToggleHidden, OpacityUp, OpacityDown };
void runShortcutAction(ShortcutTargets& targets, ShortcutAction action);
// The edit gestures on the placement; `around` is read as it was when the
// poll began (a gesture does not change the edit mode).
void pollMouseGestures(MouseEditState& mouse, PanelState& panel, const PanelSurroundings& around);
