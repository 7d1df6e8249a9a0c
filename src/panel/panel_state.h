// The panel's mode and placement: anchoring to the car and the per-frame
// choice of the quad's space, pose and size. The panel folder moves the
// placement (PanelState, declared with the configuration file that keeps it)
// and owns the keyboard and mouse records and the editMode flag of
// LayerState, and flips overlayEnabled for Ctrl+Shift+V. Its functions take
// the records they work on; only the keyboard's shortcuts still reach
// LayerState themselves. It reaches the runtime only through xrLocateSpace,
// and other folders through requestPanelSave, paintTestPattern,
// readHeadPosition and logLine.
#pragma once

#include "config/panel_config.h"
#include "config/panel_saves.h"
#include "overlay/overlay.h"
#include "platform/xr.h"
#include "telemetry/telemetry.h"
#include "xr/next_dispatch.h"

inline constexpr float QUAD_BASE_WIDTH = 0.5f;

struct CarPoseResult {
    bool ok = false;
    XrPosef pose{};
};

struct QuadPlacement {
    XrSpace space = XR_NULL_HANDLE;
    XrPosef pose{};
    XrExtent2Df size{};
};

// What finding the car's frame reads of other folders' records: the spaces
// and the panel's size from the overlay, the head's offset from the telemetry.
struct CarSources {
    const NextDispatch& next;
    const OverlaySession& overlay;
    const TelemetryLink& telemetry;
    XrTime predictedDisplayTime;
};

// What the panel's mode changes reach beyond the placement: the car's frame,
// where the placement is saved (only while `sessionLive`: the simulator's own
// process with its panel set up) and the picture they repaint.
struct PanelSurroundings {
    CarSources car;
    const UserFolders& folders;
    PanelSaveWriter& saves;
    bool sessionLive;
    PanelImage& image;
    // The panel's app link: a panel 2-8 takes its app's picture again
    // where panel 1 repaints its pattern.
    AppLink& app;
    bool editMode;
};

CarPoseResult locateCarPose(const CarSources& sources);
void toggleCarFix(PanelState& panel, const PanelSurroundings& around);
void unfixFromCar(PanelState& panel, const PanelSurroundings& around);
void recenterPanel(PanelState& panel, const PanelSurroundings& around);
QuadPlacement computeQuadPlacement(const PanelState& panel, const CarSources& sources);
// The car's frame of one frame: every panel shares its spaces, the telemetry
// and the display time, so the first car-anchored panel locates it and the
// others take that result instead of asking the runtime again.
struct FrameCarPose {
    bool located = false;
    CarPoseResult car;
};
QuadPlacement computeQuadPlacement(const PanelState& panel, const CarSources& sources, FrameCarPose& frameCar);
// A shown panel's quad in LOCAL, for the choice by gaze.
struct GazeCandidate {
    XrPosef pose{};
    XrExtent2Df size{};
};
// The candidate the forward ray of `head` (a VIEW pose in LOCAL) hits,
// nearest first; with none hit, the one whose centre lies closest to the
// ray within 20 degrees; -1 when none.
int pickPanelByGaze(const XrPosef& head, const GazeCandidate* candidates, int count);
// Whether the forward ray of `head` meets the quad, or passes it within an
// angle of its edge whose tangent is `marginTangent`, as seen from the head.
bool gazeOnQuad(const XrPosef& head, const GazeCandidate& quad, float marginTangent);

// A panel that fades while not looked at: 0 at its gaze_fade level, 1 at its
// full opacity, moving between them over kFadeDuration of display time.
inline constexpr XrDuration kFadeDuration = 250000000;  // 0.25 s
struct PanelFade {
    float progress = 1.0f;
    // The first look of the session sets the level at once: no fade at start.
    bool started = false;
    XrTime lastTime = 0;
};
// One frame of the fade toward looked at (1) or away (0), by the predicted
// display time since the last frame (one 90 Hz frame when it did not move).
void advanceFade(PanelFade& fade, bool lookedAt, XrTime displayTime);
// The opacity at `progress`: from the gaze_fade level (never above the
// panel's own opacity) up to the panel's opacity.
float fadedOpacity(const PanelState& panel, float progress);

// The head's pose in LOCAL (one xrLocateSpace of VIEW); ok false when the
// runtime does not give a valid position and orientation.
CarPoseResult locateHead(const NextDispatch& next, const OverlaySession& overlay, XrTime time);
// Turns the panel's worldPose about its own axes.
void rotatePanelLocal(PanelState& panel, float pitchDegrees, float yawDegrees, float rollDegrees);
