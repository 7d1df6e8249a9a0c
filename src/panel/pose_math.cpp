// Placeholder until this part is built.
#include "panel/pose_math.h"

XrQuaternionf quatMultiply(const XrQuaternionf&, const XrQuaternionf&) { return {}; }
XrQuaternionf quatConjugate(const XrQuaternionf&) { return {}; }
XrVector3f rotateVector(const XrQuaternionf&, const XrVector3f&) { return {}; }
XrPosef composePose(const XrPosef&, const XrPosef&) { return {}; }
XrPosef invertPose(const XrPosef&) { return {}; }
XrQuaternionf eulerDeltaQuat(float, float, float) { return {}; }
float quatNormSquared(const XrQuaternionf&) { return 0; }
void rotatePanelLocal(float, float, float) {}
