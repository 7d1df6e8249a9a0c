// The panel's mode and placement: anchoring to the car and the per-frame
// choice of the quad's space, pose and size.
#pragma once

#include "layer/layer_state.h"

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

CarPoseResult locateCarPose();
void toggleCarFix();
void unfixFromCar();
void recenterPanel();
QuadPlacement computeQuadPlacement();
