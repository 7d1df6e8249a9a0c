/*
 * Turns polled mouse buttons and cursor positions into edits of one panel's pose and scale. Each
 * poll measures the cursor's movement since the previous one: a left drag slides the panel, a
 * right drag pushes and scales it, a middle drag turns it, and left and right held together pitch
 * and roll it. These drags act in World mode; a left or middle double click toggles the car fix in
 * other modes too. Ending a drag or a roll requests a save. MouseEditState carries the previous
 * buttons, press points and cursor from poll to poll, so they are updated only after the handlers
 * have compared against them.
 */
#include <algorithm>
#include <cstdlib>

#include "config/panel_config.h"
#include "log/layer_log.h"
#include "panel/input.h"
#include "panel/panel_state.h"
#include "panel/pose_math.h"

namespace {

// Metres per pixel: a drag of 100 pixels moves the panel 0.08 m.
constexpr float kMovePerPixel = 0.0008f;
constexpr float kScalePerPixel = 0.004f;
constexpr float kMinScale = 0.3f;
constexpr float kMaxScale = 3.0f;
constexpr float kTurnDegreesPerPixel = 0.06f;
constexpr int64_t kDragStartPixels = 8;
constexpr int64_t kMiddleClickTravel = 20;
constexpr uint64_t kDoubleClickMs = 400;
constexpr int64_t kLeftDoubleClickPixels = 10;
constexpr int64_t kMiddleDoubleClickPixels = 40;

// Widened to 64 bits before subtracting, because the difference of two 32-bit coordinates can
// overflow 32 bits.
int64_t distance(int32_t a, int32_t b) {
    return std::llabs(static_cast<int64_t>(a) - static_cast<int64_t>(b));
}

// One axis past the limit is enough, and the limit itself does not count: with 8 pixels, a travel
// of (8, 8) is still no drag, while (9, 0) is.
bool beyond(const CursorPoint& a, const CursorPoint& b, int64_t pixels) {
    return distance(a.x, b.x) > pixels || distance(a.y, b.y) > pixels;
}

// Both axes must be under the limit, so the region is a square: with 10 pixels, (9, 9) passes and
// (10, 0) does not.
bool within(const CursorPoint& a, const CursorPoint& b, int64_t pixels) {
    return distance(a.x, b.x) < pixels && distance(a.y, b.y) < pixels;
}

// A position step along the panel's own axis `localAxis`.
void movePanelAlong(PanelState& panel, const XrVector3f& localAxis, float metres) {
    XrPosef& pose = panel.worldPose;
    const XrVector3f axis = rotateVector(pose.orientation, localAxis);
    pose.position = {pose.position.x + axis.x * metres, pose.position.y + axis.y * metres,
                     pose.position.z + axis.z * metres};
}

// Moves the panel in its own plane, whichever way it faces. Screen y grows downwards, hence the
// minus sign: dx = 100, dy = -50 gives 0.08 m to the panel's right and 0.04 m up.
void slidePanel(PanelState& panel, float dx, float dy) {
    XrPosef& pose = panel.worldPose;
    const XrVector3f right = rotateVector(pose.orientation, {1.0f, 0.0f, 0.0f});
    const XrVector3f up = rotateVector(pose.orientation, {0.0f, 1.0f, 0.0f});
    const float a = dx * kMovePerPixel;
    const float b = -dy * kMovePerPixel;
    pose.position = {pose.position.x + (right.x * a + up.x * b), pose.position.y + (right.y * a + up.y * b),
                     pose.position.z + (right.z * a + up.z * b)};
}

void pushAndScalePanel(PanelState& panel, float dx, float dy) {
    movePanelAlong(panel, {0.0f, 0.0f, -1.0f}, -dy * kMovePerPixel);
    // A step that would leave the range is dropped whole, not clamped.
    const float scale = panel.scale + dx * kScalePerPixel;
    if (scale >= kMinScale && scale <= kMaxScale)
        panel.scale = scale;
}

void leftButton(MouseEditState& m, PanelState& panel, const PanelSurroundings& around, bool down,
                const CursorPoint& cursor, bool world, float dx, float dy) {
    if (down) {
        if (!m.prevLeft) {
            m.leftPressPos = cursor;
            m.leftDragging = false;
        }
        // The press is already recorded, but outside World mode no drag starts, so the release
        // counts as a click. That lets a double click free a panel in Car mode.
        if (!world)
            return;
        // The poll that crosses the threshold only sets the flag; movement applies from the next
        // poll, so the panel does not jump by the threshold distance.
        if (m.leftDragging) {
            slidePanel(panel, dx, dy);
        } else if (beyond(cursor, m.leftPressPos, kDragStartPixels)) {
            m.leftDragging = true;
        }
        return;
    }
    if (!m.prevLeft)
        return;
    if (m.leftDragging) {
        requestPanelSave(around.saves, around.folders, panel, around.sessionLive);
        logLine("LMB soltado: posicion guardada.");
    } else {
        const uint64_t now = platform::tickCount64();
        if (now - m.leftLastClickTick < kDoubleClickMs && within(cursor, m.leftLastClickPos, kLeftDoubleClickPixels)) {
            toggleCarFix(panel, around);
            // Clearing the tick ends the pair, so a third quick click starts a new pair instead of
            // toggling the fix back.
            m.leftLastClickTick = 0;
        } else {
            m.leftLastClickTick = now;
            m.leftLastClickPos = cursor;
        }
    }
    m.leftDragging = false;
}

void rightButton(MouseEditState& m, PanelState& panel, const PanelSurroundings& around, bool down,
                 const CursorPoint& cursor, bool world, float dx, float dy) {
    if (down) {
        if (!m.prevRight) {
            m.rightPressPos = cursor;
            m.rightDragging = false;
        }
        if (!world)
            return;
        if (m.rightDragging) {
            pushAndScalePanel(panel, dx, dy);
        } else if (beyond(cursor, m.rightPressPos, kDragStartPixels)) {
            m.rightDragging = true;
        }
        return;
    }
    if (!m.prevRight)
        return;
    // A right press that never became a drag does nothing on release; this button has no click
    // action.
    if (m.rightDragging) {
        requestPanelSave(around.saves, around.folders, panel, around.sessionLive);
        logLine("RMB soltado: escala/distancia guardada.");
    }
    m.rightDragging = false;
}

void middleButton(MouseEditState& m, PanelState& panel, const PanelSurroundings& around, bool down,
                  const CursorPoint& cursor, bool world, float dx, float dy) {
    if (down) {
        if (!m.prevMiddle) {
            m.middlePressPos = cursor;
            m.middleMaxTravel = 0;
            m.middleDragging = false;
        }
        // Keeps the farthest travel of the press, not the current one, so a cursor that wanders
        // off and returns is not mistaken for a click. The larger axis counts: (5, 12) gives 12.
        const int64_t travel = std::max(distance(cursor.x, m.middlePressPos.x), distance(cursor.y, m.middlePressPos.y));
        m.middleMaxTravel =
            static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(m.middleMaxTravel, travel), INT32_MAX));
        // Unlike the left and right drags, the poll that starts the turn applies its movement.
        if (world && m.middleMaxTravel > kDragStartPixels) {
            m.middleDragging = true;
            rotatePanelLocal(panel, dy * kTurnDegreesPerPixel, -dx * kTurnDegreesPerPixel, 0.0f);
        }
        return;
    }
    if (!m.prevMiddle)
        return;
    if (m.middleDragging) {
        requestPanelSave(around.saves, around.folders, panel, around.sessionLive);
        logLine("MMB soltado: rotacion guardada.");
    } else if (m.middleMaxTravel <= kMiddleClickTravel) {
        const uint64_t now = platform::tickCount64();
        if (now - m.middleLastClickTick < kDoubleClickMs &&
            within(cursor, m.middleLastClickPos, kMiddleDoubleClickPixels)) {
            // Requested before the toggle, because toggleCarFix returns without a save when the
            // car cannot be located.
            requestPanelSave(around.saves, around.folders, panel, around.sessionLive);
            toggleCarFix(panel, around);
            logLine("MMB doble click: GUARDAR + FIJAR.");
            m.middleLastClickTick = 0;
        } else {
            m.middleLastClickTick = now;
            m.middleLastClickPos = cursor;
        }
    }
    m.middleDragging = false;
    m.middleMaxTravel = 0;
}

}  // namespace

void pollMouseGestures(MouseEditState& m, PanelState& panel, const PanelSurroundings& around) {
    const bool left = keyDown(vk::LButton);
    const bool right = keyDown(vk::RButton);
    const bool middle = keyDown(vk::MButton);
    const bool both = left && right;
    // A failed cursor read (the desktop is not the input one, as behind a
    // UAC prompt) counts as no movement. Without a position yet, it gives
    // none either: taking the stale one would turn the first good read into
    // a jump across the desktop.
    CursorPoint cursor = m.lastCursor;
    int32_t x = 0, y = 0;
    const bool cursorRead = platform::cursorPosition(x, y);
    if (cursorRead)
        cursor = {x, y};

    // On the first good read the last position becomes the current one, so dx and dy are zero for
    // that poll.
    if (!m.lastCursorValid) {
        m.lastCursor = cursor;
        m.lastCursorValid = cursorRead;
    }
    const CursorPoint last = m.lastCursor;
    const bool world = panel.mode == PanelMode::World;
    const float dx = static_cast<float>(static_cast<int64_t>(cursor.x) - last.x);
    const float dy = static_cast<float>(static_cast<int64_t>(cursor.y) - last.y);

    bool singleButtons = true;
    if (both && world) {
        m.rolling = true;
        // A slide or push in progress ends here without a save of its own; the one requested when
        // the roll ends passes the panel with those moves included.
        m.leftDragging = m.rightDragging = false;
        rotatePanelLocal(panel, dy * kTurnDegreesPerPixel, 0.0f, -dx * kTurnDegreesPerPixel);
        singleButtons = false;
    } else {
        // The first button to come up ends the roll. If the panel leaves World mode while both are
        // held, the turning stops but the save still waits for that release.
        if (m.rolling && (!left || !right)) {
            m.rolling = false;
            requestPanelSave(around.saves, around.folders, panel, around.sessionLive);
            logLine("LMB+RMB soltado: rotacion de volante (roll) guardada.");
        }
        // Both held outside World mode moves nothing.
        if (both || m.rolling)
            singleButtons = false;
    }
    if (singleButtons) {
        leftButton(m, panel, around, left, cursor, world, dx, dy);
        rightButton(m, panel, around, right, cursor, world, dx, dy);
    }
    m.prevLeft = left;
    m.prevRight = right;

    // Handled whatever the other two buttons do, so a turn can go on during a slide or a roll.
    middleButton(m, panel, around, middle, cursor, world, dx, dy);
    m.prevMiddle = middle;
    m.lastCursor = cursor;
}
