#include "panel/pose_math.h"

#include <cmath>

// The operation order below is part of the results: float32 products and sums
// are not associative, and saved placements are compared bit for bit.

XrQuaternionf quatMultiply(const XrQuaternionf& a, const XrQuaternionf& b) {
    XrQuaternionf r;
    r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
    r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    return r;
}

XrQuaternionf quatConjugate(const XrQuaternionf& q) {
    return {-q.x, -q.y, -q.z, q.w};
}

// Conjugate rather than inverse: a non-unit quaternion scales the vector by
// its squared norm, which is what the stored, never renormalised poses expect.
XrVector3f rotateVector(const XrQuaternionf& q, const XrVector3f& v) {
    const XrQuaternionf t = quatMultiply(q, {v.x, v.y, v.z, 0.0f});
    const XrQuaternionf r = quatMultiply(t, quatConjugate(q));
    return {r.x, r.y, r.z};
}

XrPosef composePose(const XrPosef& a, const XrPosef& b) {
    XrPosef r;
    r.orientation = quatMultiply(a.orientation, b.orientation);
    const XrVector3f p = rotateVector(a.orientation, b.position);
    r.position = {p.x + a.position.x, p.y + a.position.y, p.z + a.position.z};
    return r;
}

XrPosef invertPose(const XrPosef& p) {
    XrPosef r;
    r.orientation = quatConjugate(p.orientation);
    const XrVector3f t = rotateVector(r.orientation, p.position);
    r.position = {-t.x, -t.y, -t.z};
    return r;
}

XrQuaternionf eulerDeltaQuat(float pitchDegrees, float yawDegrees, float rollDegrees) {
    const float a = pitchDegrees * kHalfAnglePerDegree;
    const float b = yawDegrees * kHalfAnglePerDegree;
    const float c = rollDegrees * kHalfAnglePerDegree;
    const float sa = std::sin(a), ca = std::cos(a);
    const float sb = std::sin(b), cb = std::cos(b);
    const float sc = std::sin(c), cc = std::cos(c);
    XrQuaternionf q;
    q.w = ca * cb * cc + sa * sb * sc;
    q.x = sa * cb * cc - ca * sb * sc;
    q.y = ca * sb * cc + sa * cb * sc;
    q.z = ca * cb * sc - sa * sb * cc;
    return q;
}

float quatNormSquared(const XrQuaternionf& q) {
    return q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
}
