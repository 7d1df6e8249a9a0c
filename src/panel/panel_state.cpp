// Placeholder until this part is built.
#include "panel/panel_state.h"

CarPoseResult locateCarPose() { return {}; }
void toggleCarFix() {}
void unfixFromCar() {}
void recenterPanel() {}
QuadPlacement computeQuadPlacement() { return {}; }
