/*
 * Works out where a panel's quad stands, ties it to the car or frees it, and decides which panel
 * the head faces and how opaque it is. The car pose comes from the head's location in LOCAL space
 * less the head position that telemetry reports. Fixing a panel stores that pose and the panel's
 * pose relative to it; placement combines the two with the car's current position, and unfixing
 * writes the result back to worldPose. The gaze functions work on poses and sizes handed to them,
 * and the fade turns a looked-at flag into an opacity over time.
 */
#include "panel/panel_state.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "config/panel_config.h"
#include "log/layer_log.h"
#include "overlay/overlay.h"
#include "panel/pose_math.h"
#include "telemetry/telemetry.h"

namespace {

constexpr XrQuaternionf kIdentityQuat{0.0f, 0.0f, 0.0f, 1.0f};

// The anchor's orientation at FIX time with the car's position now: the panel
// follows the car frame's displacement but not the head's turns.
XrPosef anchoredPose(const PanelState& panel, const CarPoseResult& car) {
    // With no car position the whole FIX-time pose stands in, which puts the panel back where it
    // was in LOCAL space when it was fixed.
    if (!car.ok)
        return composePose(panel.fixCarPose, panel.carRelPose);
    // With an unturned anchor at the origin and the panel at (0, 1, -1) relative to it, a car now
    // at (2, 0, 0) puts the panel at (2, 1, -1).
    const XrPosef anchor{panel.fixCarPose.orientation, car.pose.position};
    return composePose(anchor, panel.carRelPose);
}

}  // namespace

CarPoseResult locateCarPose(const CarSources& sources) {
    const OverlaySession& overlay = sources.overlay;
    if (!sources.next.xrLocateSpace || overlay.viewSpace == XR_NULL_HANDLE || overlay.localSpace == XR_NULL_HANDLE ||
        sources.predictedDisplayTime == 0) {
        return {};
    }
    XrSpaceLocation location{};
    location.type = XR_TYPE_SPACE_LOCATION;
    const XrResult result =
        sources.next.xrLocateSpace(overlay.viewSpace, overlay.localSpace, sources.predictedDisplayTime, &location);
    if (XR_FAILED(result) || (location.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT) == 0)
        return {};

    const HeadPosition head = readHeadPosition(sources.telemetry);
    if (!head.ok)
        return {};

    // Telemetry axes onto OpenXR's; the car frame keeps the head's orientation.
    const XrVector3f headOffset{head.z, head.y, -head.x};
    // Steps back from the head along the head's own axes. For an unturned head at (1, 1.2, 0) and
    // telemetry (0.5, 1, 0.2), the offset is (0.2, 1, -0.5) and the car frame lands at (0.8, 0.2,
    // 0.5).
    const XrPosef back{kIdentityQuat, {-headOffset.x, -headOffset.y, -headOffset.z}};
    return {true, composePose(location.pose, back)};
}

void toggleCarFix(PanelState& panel, const PanelSurroundings& around) {
    if (panel.mode == PanelMode::Car) {
        unfixFromCar(panel, around);
        logLine("UNFIX: de vuelta a modo mundo.");
        return;
    }
    const CarPoseResult car = locateCarPose(around.car);
    // Checked before anything is written, so a failed fix leaves the panel's mode and poses as
    // they were.
    if (!car.ok) {
        logLine("FIX: no se pudo calcular pose del auto (SDK o espacio no disponible).");
        return;
    }
    // worldPose is taken as a LOCAL pose even when it came from Head mode.
    panel.fixCarPose = car.pose;
    // Composing this with the same car pose gives worldPose again, so the panel does not jump when
    // fixed. A car at (1, 0, 0), unturned, and a panel at (1.5, 1, -1) give (0.5, 1, -1).
    panel.carRelPose = composePose(invertPose(car.pose), panel.worldPose);
    panel.carAnchored = true;
    panel.mode = PanelMode::Car;
    requestPanelSave(around.saves, around.folders, panel, around.sessionLive);
    logLine("FIX AL AUTO: panel anclado al coche. (Verde)");
    repaintPanel(around.image, around.car.overlay, around.app, {around.editMode, true, around.editMode});
}

// Writes the pose the panel is drawn at into worldPose, so it stays in place when it stops
// following the car. This has to precede clearing carAnchored, which guards it, and the save and
// repaint come last because they take the new mode and pose. Without an anchor, worldPose is kept.
void unfixFromCar(PanelState& panel, const PanelSurroundings& around) {
    if (panel.carAnchored)
        panel.worldPose = anchoredPose(panel, locateCarPose(around.car));
    panel.carAnchored = false;
    panel.mode = PanelMode::World;
    requestPanelSave(around.saves, around.folders, panel, around.sessionLive);
    repaintPanel(around.image, around.car.overlay, around.app, {around.editMode, false, around.editMode});
}

void recenterPanel(PanelState& panel, const PanelSurroundings& around) {
    // Unfixing goes first: it may write worldPose itself and would otherwise overwrite the
    // restored pose.
    if (panel.mode == PanelMode::Car)
        unfixFromCar(panel, around);
    panel.worldPose = panel.savedPose;
    panel.scale = panel.savedScale;
    logLine(panel.number == 1
                ? std::string("RECENTER -> posicion persistida restaurada.")
                : "RECENTER -> panel " + decimalUnsigned(panel.number) + ": posicion persistida restaurada.");
}

QuadPlacement computeQuadPlacement(const PanelState& panel, const CarSources& sources) {
    FrameCarPose frameCar;
    return computeQuadPlacement(panel, sources, frameCar);
}

// The car is located at most once per `frameCar`, by the first anchored panel, and the others
// reuse the result, even a failed one. Nothing here resets `located`, so each frame needs a fresh
// record.
QuadPlacement computeQuadPlacement(const PanelState& panel, const CarSources& sources, FrameCarPose& frameCar) {
    const OverlaySession& overlay = sources.overlay;
    QuadPlacement placement;
    // In Head mode worldPose is read relative to the view space, so the panel moves with the head.
    placement.space = panel.mode == PanelMode::Head ? overlay.viewSpace : overlay.localSpace;
    if (panel.mode == PanelMode::Car && panel.carAnchored) {
        if (!frameCar.located) {
            frameCar.car = locateCarPose(sources);
            frameCar.located = true;
        }
        placement.pose = anchoredPose(panel, frameCar.car);
    } else {
        placement.pose = panel.worldPose;
    }
    placement.size.width = panel.scale * QUAD_BASE_WIDTH;
    // Keeps the image's aspect ratio: 1024 by 512 pixels give a height of half the width. The
    // panel's pixel width must not be zero.
    placement.size.height =
        (static_cast<float>(overlay.panelHeight) / static_cast<float>(overlay.panelWidth)) * placement.size.width;
    return placement;
}

CarPoseResult locateHead(const NextDispatch& next, const OverlaySession& overlay, XrTime time) {
    if (next.xrLocateSpace == nullptr || overlay.viewSpace == XR_NULL_HANDLE || overlay.localSpace == XR_NULL_HANDLE ||
        time == 0)
        return {};
    XrSpaceLocation location{};
    location.type = XR_TYPE_SPACE_LOCATION;
    // Both parts must be valid, since a gaze ray starts at the position and runs along the
    // orientation.
    constexpr XrSpaceLocationFlags kValid =
        XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
    if (XR_FAILED(next.xrLocateSpace(overlay.viewSpace, overlay.localSpace, time, &location)) ||
        (location.locationFlags & kValid) != kValid)
        return {};
    return {true, location.pose};
}

namespace {

// Where the forward ray meets the quad's plane, `distance` along the ray,
// when it does so in front of the head within the quad's rectangle grown by
// `marginTangent` x distance on each side. In the quad's own frame the quad
// is the rectangle |x| <= w/2, |y| <= h/2 of the plane z = 0.
bool rayOnQuad(const XrPosef& head, const XrVector3f& forward, const GazeCandidate& c, float marginTangent,
               float& distance) {
    const XrPosef toQuad = invertPose(c.pose);
    const XrPosef eye = composePose(toQuad, head);
    const XrVector3f dir = rotateVector(toQuad.orientation, forward);
    // A ray parallel to the plane never meets it, and the division below would fail.
    if (dir.z == 0.0f)
        return false;
    // An eye at z = 2 looking along z = -1 gives t = 2. The same holds from behind, at z = -2
    // looking along z = 1; a negative t means the quad is behind the head.
    const float t = -eye.position.z / dir.z;
    const float x = eye.position.x + dir.x * t;
    const float y = eye.position.y + dir.y * t;
    const float margin = t * marginTangent;
    // Written on a miss too, so it means something only when the result is true.
    distance = t;
    return t > 0.0f && std::fabs(x) <= c.size.width / 2 + margin && std::fabs(y) <= c.size.height / 2 + margin;
}

}  // namespace

bool gazeOnQuad(const XrPosef& head, const GazeCandidate& quad, float marginTangent) {
    const XrVector3f forward = rotateVector(head.orientation, {0.0f, 0.0f, -1.0f});
    float distance = 0.0f;
    return rayOnQuad(head, forward, quad, marginTangent, distance);
}

void advanceFade(PanelFade& fade, bool lookedAt, XrTime displayTime) {
    constexpr XrDuration kFallbackFrame = 11111111;  // 90 Hz
    const float target = lookedAt ? 1.0f : 0.0f;
    // The first call takes the target at once, so a new panel does not fade in or out.
    if (!fade.started) {
        fade.started = true;
        fade.progress = target;
        fade.lastTime = displayTime;
        return;
    }
    XrDuration elapsed = displayTime - fade.lastTime;
    // A repeated or backward display time counts as one 90 Hz frame, so the fade still advances.
    if (elapsed <= 0)
        elapsed = kFallbackFrame;
    fade.lastTime = displayTime;
    const float step =
        elapsed >= kFadeDuration ? 1.0f : static_cast<float>(elapsed) / static_cast<float>(kFadeDuration);
    fade.progress = lookedAt ? std::min(1.0f, fade.progress + step) : std::max(0.0f, fade.progress - step);
}

float fadedOpacity(const PanelState& panel, float progress) {
    if (panel.gazeFade < 0.0f)
        return panel.opacity;
    // Looking away can dim a panel but not brighten it: opacity 0.8 with gazeFade 0.9 stays at
    // 0.8. With gazeFade 0.2, a progress of 0.5 gives 0.5. A negative gazeFade turns the fading
    // off.
    const float away = std::min(panel.gazeFade, panel.opacity);
    if (progress >= 1.0f)
        return panel.opacity;
    return away + (panel.opacity - away) * std::clamp(progress, 0.0f, 1.0f);
}

// A panel the forward ray hits wins over one merely near it, and among hits the nearest wins.
// Without a hit, the panel whose centre is least off the axis is taken, up to 20 degrees: of two
// at 5 and 15 degrees, the first. Returns -1 when none qualifies or `count` is 0.
int pickPanelByGaze(const XrPosef& head, const GazeCandidate* candidates, int count) {
    constexpr float kMaxOffAxisCos = 0.9396926f;  // cos 20 degrees
    const XrVector3f forward = rotateVector(head.orientation, {0.0f, 0.0f, -1.0f});
    int hit = -1;
    float hitDistance = 0.0f;
    int closest = -1;
    float nearCos = kMaxOffAxisCos;
    for (int i = 0; i < count; ++i) {
        const GazeCandidate& c = candidates[i];
        float t = 0.0f;
        if (rayOnQuad(head, forward, c, 0.0f, t) && (hit < 0 || t < hitDistance)) {
            hit = i;
            hitDistance = t;
        }
        const XrVector3f to{c.pose.position.x - head.position.x, c.pose.position.y - head.position.y,
                            c.pose.position.z - head.position.z};
        const float length = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
        // A head exactly at the panel's centre has no direction to it, and dividing by the length
        // would be a division by zero.
        if (length > 0.0f) {
            const float cosine = (to.x * forward.x + to.y * forward.y + to.z * forward.z) / length;
            // A larger cosine is a smaller angle, so raising nearCos narrows the cone to the best
            // panel so far.
            if (cosine >= nearCos) {
                closest = i;
                nearCos = cosine;
            }
        }
    }
    return hit >= 0 ? hit : closest;
}

// The delta multiplies on the right, so the turn is about the panel's own axes.
void rotatePanelLocal(PanelState& panel, float pitchDegrees, float yawDegrees, float rollDegrees) {
    // Only the orientation changes, so the panel turns in place.
    XrQuaternionf& q = panel.worldPose.orientation;
    q = quatMultiply(q, eulerDeltaQuat(pitchDegrees, yawDegrees, rollDegrees));
}
