#include "config/panel_config.h"
#include "layer/layer_state.h"
#include "log/layer_log.h"
#include "overlay/overlay.h"
#include "panel/input.h"
#include "panel/panel_state.h"
#include "panel/pose_math.h"

namespace {

constexpr uint64_t kRepeatDelayMs = 250;
constexpr uint64_t kRepeatIntervalMs = 60;
constexpr float kNudgeStep = 0.02f;
constexpr float kNudgeTurnDegrees = 2.0f;

void repaintForMode() TAMSELL_WITH_HOOK_LOCK {
    paintTestPattern(layerState.panelImage, layerState.overlay, patternLook(layerState));
}

void toggleOverlay() TAMSELL_WITH_HOOK_LOCK {
    layerState.overlayEnabled = !layerState.overlayEnabled;
    if (layerState.overlayEnabled) {
        // The frame diagnostics count afresh from each switch-on.
        layerState.injectedFrameCount = 0;
        layerState.detailLineCount = 0;
    }
    logLine(layerState.overlayEnabled ? "TOGGLE -> ON" : "TOGGLE -> OFF");
}

// Leaving Car mode this way keeps the anchor and does not convert the pose.
void cycleMode() TAMSELL_WITH_HOOK_LOCK {
    PanelState& panel = layerState.panel;
    if (panel.mode == PanelMode::World) {
        panel.mode = PanelMode::Head;
        logLine("MODO -> CABEZA (diag)");
    } else {
        const bool wasCar = panel.mode == PanelMode::Car;
        panel.mode = PanelMode::World;
        logLine(wasCar ? "MODO -> MUNDO (desfijado)" : "MODO -> MUNDO");
    }
    repaintForMode();
}

void toggleEditMode() TAMSELL_WITH_HOOK_LOCK {
    layerState.editMode = !layerState.editMode;
    if (layerState.editMode) {
        // Gestures start from the cursor as it is now, so whatever the mouse
        // did outside edit mode moves nothing.
        MouseEditState& mouse = layerState.mouse;
        int32_t x = 0, y = 0;
        if (platform::cursorPosition(x, y)) {
            mouse.lastCursor = {x, y};
            mouse.lastCursorValid = true;
        } else {
            mouse.lastCursorValid = false;
        }
        mouse.prevLeft = mouse.prevRight = mouse.prevMiddle = false;
        mouse.leftDragging = mouse.rightDragging = mouse.middleDragging = false;
        if (layerState.panel.mode == PanelMode::Car) {
            unfixFromCar(layerState.panel, panelSurroundings(layerState));
            logLine("EDIT: desanclado del auto para mover.");
        }
        logLine("EDIT -> ON (raton).");
    } else {
        savePlacement();
        logLine("EDIT -> OFF (guardado).");
    }
    repaintForMode();
}

void recenter() TAMSELL_WITH_HOOK_LOCK {
    recenterPanel(layerState.panel, panelSurroundings(layerState));
}

void toggleFix() TAMSELL_WITH_HOOK_LOCK {
    toggleCarFix(layerState.panel, panelSurroundings(layerState));
}

struct Shortcut {
    int virtualKey;
    bool KeyboardState::*latch;
    void (*action)();
};

// Polled in this order; the latches are stored in another.
// clang-format off
constexpr Shortcut kShortcuts[] = {
    {vk::V, &KeyboardState::latchV, toggleOverlay},
    {vk::R, &KeyboardState::latchR, recenter},
    {vk::M, &KeyboardState::latchM, cycleMode},
    {vk::E, &KeyboardState::latchE, toggleEditMode},
    {vk::S, &KeyboardState::latchS, savePlacement},
    {vk::F, &KeyboardState::latchF, toggleFix},
};
// clang-format on

enum class NudgeKind { StepX, StepY, StepZ, Turn };

struct Nudge {
    int virtualKey;
    NudgeKind kind;
    float metres;  // steps: along the LOCAL axis, not the panel's
    float pitch, yaw;
};

// In the order of KeyboardState::nudge.
// clang-format off
constexpr Nudge kNudges[10] = {
    {vk::Left,  NudgeKind::StepX, -kNudgeStep, 0, 0},
    {vk::Right, NudgeKind::StepX, kNudgeStep, 0, 0},
    {vk::Up,    NudgeKind::StepY, kNudgeStep, 0, 0},
    {vk::Down,  NudgeKind::StepY, -kNudgeStep, 0, 0},
    {vk::Next,  NudgeKind::StepZ, -kNudgeStep, 0, 0},
    {vk::Prior, NudgeKind::StepZ, kNudgeStep, 0, 0},
    {vk::Q,     NudgeKind::Turn, 0, 0, -kNudgeTurnDegrees},
    {vk::E,     NudgeKind::Turn, 0, 0, kNudgeTurnDegrees},
    {vk::W,     NudgeKind::Turn, 0, -kNudgeTurnDegrees, 0},
    {vk::S,     NudgeKind::Turn, 0, kNudgeTurnDegrees, 0},
};
// clang-format on

void applyNudge(const Nudge& nudge) TAMSELL_WITH_HOOK_LOCK {
    XrVector3f& position = layerState.panel.worldPose.position;
    switch (nudge.kind) {
        case NudgeKind::StepX:
            position.x += nudge.metres;
            break;
        case NudgeKind::StepY:
            position.y += nudge.metres;
            break;
        case NudgeKind::StepZ:
            position.z += nudge.metres;
            break;
        case NudgeKind::Turn:
            rotatePanelLocal(layerState.panel, nudge.pitch, nudge.yaw, 0.0f);
            break;
    }
}

void pollNudgeKeys() TAMSELL_WITH_HOOK_LOCK {
    for (int i = 0; i < 10; ++i) {
        RepeatKey& key = layerState.keyboard.nudge[i];
        const bool down = keyDown(kNudges[i].virtualKey);
        const uint64_t now = platform::tickCount64();
        if (!down) {
            key.held = false;
            continue;
        }
        if (!key.held) {
            key.held = true;
            key.pressTick = now;
        } else if (now - key.pressTick < kRepeatDelayMs || now - key.lastStepTick < kRepeatIntervalMs) {
            continue;
        }
        key.lastStepTick = now;
        applyNudge(kNudges[i]);
    }
}

}  // namespace

void pollKeyboardShortcuts() {
    const bool ctrl = keyDown(vk::Control);
    const bool shift = keyDown(vk::Shift);
    const bool chord = ctrl && shift;
    KeyboardState& keyboard = layerState.keyboard;
    for (const Shortcut& shortcut : kShortcuts) {
        const bool letter = keyDown(shortcut.virtualKey);
        bool& latch = keyboard.*shortcut.latch;
        if (!chord)
            continue;
        if (letter && !latch) {
            latch = true;
            shortcut.action();
        } else {
            latch = letter;
        }
    }
    if (layerState.editMode) {
        pollMouseGestures(layerState.mouse, layerState.panel, panelSurroundings(layerState));
        if (layerState.editMode && layerState.panel.mode == PanelMode::World)
            pollNudgeKeys();
    }
}

bool keyDown(int virtualKey) {
    return (platform::asyncKeyState(virtualKey) & 0x8000) != 0;
}
