#include <algorithm>
#include <cmath>
#include <string>

#include "config/panel_config.h"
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
// Opacity moves in tenths, so that a step never drifts from the value the
// file and the log show.
constexpr int kOpacityTenths = 10;
constexpr int kMinOpacityTenths = 1;

PanelTarget choose(const ShortcutTargets& t, PanelChoice choice) {
    return t.chooser.choose(t.chooser.context, choice);
}

// The chosen panel is the selected one, so edit mode is its edit mode.
PanelSurroundings surroundings(const ShortcutTargets& t, const PanelTarget& p) {
    return {{t.next, *p.overlay, t.telemetry, t.predictedDisplayTime},
            t.folders,
            *p.saves,
            t.sessionLive,
            *p.image,
            *p.app,
            t.editMode};
}

void repaintForMode(ShortcutTargets& t, const PanelTarget& p) {
    repaintPanel(*p.image, *p.overlay, *p.app,
                 PatternLook{t.editMode, p.placement->mode == PanelMode::Car, t.editMode});
}

std::string panelName(const PanelTarget& p) {
    return "PANEL " + decimalUnsigned(p.placement->number);
}

void savePlacement(ShortcutTargets& t) {
    const PanelTarget target = choose(t, PanelChoice::ByGaze);
    requestPanelSave(*target.saves, t.folders, *target.placement, t.sessionLive);
}

void toggleOverlay(ShortcutTargets& t) {
    t.overlayEnabled = !t.overlayEnabled;
    if (t.overlayEnabled) {
        // The frame diagnostics count afresh from each switch-on.
        t.injectedFrameCount = 0;
        t.detailLineCount = 0;
    }
    logLine(t.overlayEnabled ? "TOGGLE -> ON" : "TOGGLE -> OFF");
}

// Leaving Car mode this way keeps the anchor and does not convert the pose.
void cycleMode(ShortcutTargets& t) {
    const PanelTarget target = choose(t, PanelChoice::ByGaze);
    PanelState& panel = *target.placement;
    if (panel.mode == PanelMode::World) {
        panel.mode = PanelMode::Head;
        logLine("MODO -> CABEZA (diag)");
    } else {
        const bool wasCar = panel.mode == PanelMode::Car;
        panel.mode = PanelMode::World;
        logLine(wasCar ? "MODO -> MUNDO (desfijado)" : "MODO -> MUNDO");
    }
    repaintForMode(t, target);
}

void toggleEditMode(ShortcutTargets& t) {
    // Chosen before the switch: entering looks for the panel, leaving keeps it.
    const PanelTarget target = choose(t, PanelChoice::ByGaze);
    t.editMode = !t.editMode;
    if (t.editMode) {
        // Gestures start from the cursor as it is now, so whatever the mouse
        // did outside edit mode moves nothing.
        MouseEditState& mouse = t.mouse;
        int32_t x = 0, y = 0;
        if (platform::cursorPosition(x, y)) {
            mouse.lastCursor = {x, y};
            mouse.lastCursorValid = true;
        } else {
            mouse.lastCursorValid = false;
        }
        mouse.prevLeft = mouse.prevRight = mouse.prevMiddle = false;
        mouse.leftDragging = mouse.rightDragging = mouse.middleDragging = false;
        if (target.placement->mode == PanelMode::Car) {
            unfixFromCar(*target.placement, surroundings(t, target));
            logLine("EDIT: desanclado del auto para mover.");
        }
        logLine("EDIT -> ON (raton).");
    } else {
        requestPanelSave(*target.saves, t.folders, *target.placement, t.sessionLive);
        logLine("EDIT -> OFF (guardado).");
    }
    repaintForMode(t, target);
}

void recenter(ShortcutTargets& t) {
    const PanelTarget target = choose(t, PanelChoice::ByGaze);
    recenterPanel(*target.placement, surroundings(t, target));
}

void toggleFix(ShortcutTargets& t) {
    const PanelTarget target = choose(t, PanelChoice::ByGaze);
    toggleCarFix(*target.placement, surroundings(t, target));
}

void selectNextPanel(ShortcutTargets& t) {
    logLine("PANEL -> " + decimalUnsigned(choose(t, PanelChoice::Next).placement->number) + " (seleccionado)");
}

// A hidden panel cannot be looked at: while the selection rests on one (as
// Ctrl+Shift+N leaves it), H brings that one back rather than hiding another.
void toggleHidden(ShortcutTargets& t) {
    const PanelTarget selected = choose(t, PanelChoice::Selected);
    const PanelTarget target = *selected.hidden ? selected : choose(t, PanelChoice::ByGaze);
    *target.hidden = !*target.hidden;
    logLine(panelName(target) + (*target.hidden ? " -> OCULTO" : " -> VISIBLE"));
}

// One step of opacity (+1 up, -1 down) on the chosen panel, logged and
// saved like the other edits; nothing at either end of the range.
void stepOpacity(ShortcutTargets& t, const PanelTarget& target, int direction) {
    PanelState& panel = *target.placement;
    const int tenths = static_cast<int>(std::lround(panel.opacity * static_cast<float>(kOpacityTenths)));
    const int next = std::clamp(tenths + direction, kMinOpacityTenths, kOpacityTenths);
    const float opacity = static_cast<float>(next) / static_cast<float>(kOpacityTenths);
    if (opacity == panel.opacity)
        return;
    panel.opacity = opacity;
    logLine("OPACIDAD" + panelLabel(panel.number) + " -> " + decimal(next / kOpacityTenths) + "." +
            decimal(next % kOpacityTenths));
    requestPanelSave(*target.saves, t.folders, panel, t.sessionLive);
}

// The member pointer lets one loop serve every shortcut while each key keeps its own latch.
struct Shortcut {
    int virtualKey;
    bool KeyboardState::*latch;
    void (*action)(ShortcutTargets&);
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
    {vk::N, &KeyboardState::latchN, selectNextPanel},
    {vk::H, &KeyboardState::latchH, toggleHidden},
};
// clang-format on

enum class NudgeKind { StepX, StepY, StepZ, Turn };

// The kind selects which fields count: steps use metres, turns use pitch and yaw in degrees.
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

void applyNudge(PanelState& panel, const Nudge& nudge) {
    XrVector3f& position = panel.worldPose.position;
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
            rotatePanelLocal(panel, nudge.pitch, nudge.yaw, 0.0f);
            break;
    }
}

// Page Up and Page Down under Ctrl+Shift step the opacity, in any mode;
// the other nudges move a panel that stands in the room.
bool opacityKey(int index) {
    return kNudges[index].virtualKey == vk::Prior || kNudges[index].virtualKey == vk::Next;
}

void pollNudgeKeys(ShortcutTargets& t, const PanelTarget& target, bool chord) {
    KeyboardState& keyboard = t.keyboard;
    PanelState& panel = *target.placement;
    const bool world = panel.mode == PanelMode::World;
    for (int i = 0; i < 10; ++i) {
        const bool opacity = chord && opacityKey(i);
        if (!world && !opacity)
            continue;
        RepeatKey& key = keyboard.nudge[i];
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
        if (opacity)
            stepOpacity(t, target, kNudges[i].virtualKey == vk::Prior ? 1 : -1);
        else
            applyNudge(panel, kNudges[i]);
    }
}

}  // namespace

void pollKeyboardShortcuts(ShortcutTargets& targets) {
    const bool ctrl = keyDown(vk::Control);
    const bool shift = keyDown(vk::Shift);
    const bool chord = ctrl && shift;
    KeyboardState& keyboard = targets.keyboard;
    // Without the chord no letter counts, so none is read: a steady frame
    // reads two keys, not ten.
    for (const Shortcut& shortcut : kShortcuts) {
        if (!chord)
            break;
        const bool letter = keyDown(shortcut.virtualKey);
        bool& latch = keyboard.*shortcut.latch;
        if (letter && !latch) {
            latch = true;
            shortcut.action(targets);
        } else {
            latch = letter;
        }
    }
    if (targets.editMode) {
        const PanelTarget target = choose(targets, PanelChoice::Selected);
        pollMouseGestures(targets.mouse, *target.placement, surroundings(targets, target));
        if (targets.editMode)
            pollNudgeKeys(targets, target, chord);
    }
}

void runShortcutAction(ShortcutTargets& targets, ShortcutAction action) {
    switch (action) {
        case ShortcutAction::ToggleOverlay:
            toggleOverlay(targets);
            break;
        case ShortcutAction::Recenter:
            recenter(targets);
            break;
        case ShortcutAction::ToggleEditMode:
            toggleEditMode(targets);
            break;
        case ShortcutAction::ToggleHidden:
            toggleHidden(targets);
            break;
        case ShortcutAction::OpacityUp:
            stepOpacity(targets, choose(targets, PanelChoice::Selected), 1);
            break;
        case ShortcutAction::OpacityDown:
            stepOpacity(targets, choose(targets, PanelChoice::Selected), -1);
            break;
    }
}

bool keyDown(int virtualKey) {
    // Only the current state counts, so a tap that starts and ends between two polls goes
    // unnoticed.
    return (platform::asyncKeyState(virtualKey) & 0x8000) != 0;
}
