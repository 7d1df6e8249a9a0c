// PoseMath: float32 vector, quaternion and pose operations on the OpenXR
// value types. Pure, no allocation, no normalisation anywhere.
#pragma once

#include "platform/xr.h"

inline constexpr float kHalfAnglePerDegree = 0.008726646f;  // pi / 360

XrQuaternionf quatMultiply(const XrQuaternionf& a, const XrQuaternionf& b);
XrQuaternionf quatConjugate(const XrQuaternionf& q);
XrVector3f rotateVector(const XrQuaternionf& q, const XrVector3f& v);
XrPosef composePose(const XrPosef& a, const XrPosef& b);
XrPosef invertPose(const XrPosef& p);
XrQuaternionf eulerDeltaQuat(float pitchDegrees, float yawDegrees, float rollDegrees);
float quatNormSquared(const XrQuaternionf& q);
