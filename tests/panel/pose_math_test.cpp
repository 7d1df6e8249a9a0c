#include "panel/pose_math.h"

#include <gtest/gtest.h>

#include <cmath>

#include "panel/panel_state.h"
#include "panel_fixture.h"

namespace {

constexpr XrQuaternionf kIdentity{0, 0, 0, 1};

TEST(PoseMathTest, HamiltonProductOfBasisQuaternions) {
    const XrQuaternionf i{1, 0, 0, 0}, j{0, 1, 0, 0}, k{0, 0, 1, 0};
    struct Case {
        XrQuaternionf a, b, expected;
    } cases[] = {
        {i, j, k},
        {j, k, i},
        {k, i, j},
        {j, i, {0, 0, -1, 0}},
        {k, j, {-1, 0, 0, 0}},
        {i, k, {0, -1, 0, 0}},
        {i, i, {0, 0, 0, -1}},
        {kIdentity, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
    };
    for (const Case& c : cases) {
        const XrQuaternionf r = quatMultiply(c.a, c.b);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.z, c.expected.z);
        EXPECT_EQ(r.w, c.expected.w);
    }
    const XrQuaternionf c = quatConjugate({0.1f, -0.2f, 0.3f, 0.4f});
    EXPECT_TRUE(quatNear(c, {-0.1f, 0.2f, -0.3f, 0.4f}, 0));
    EXPECT_EQ(quatNormSquared({1, 2, 3, 4}), 30.0f);
}

TEST(PoseMathTest, RotateVectorWithIdentityAndWithUnnormalisedQuaternion) {
    const XrVector3f vectors[] = {{1, 2, 3}, {-0.0f, -0.0f, -0.0f}, {-0.0f, 5, -0.0f}, {-0.25f, 0, 7.5f}};
    for (const XrVector3f& v : vectors) {
        const XrVector3f same = rotateVector(kIdentity, v);
        EXPECT_EQ(same.x, v.x);
        EXPECT_EQ(same.y, v.y);
        EXPECT_EQ(same.z, v.z);
        // Nothing is normalised: a norm of 2 scales by its square.
        const XrVector3f four = rotateVector({0, 0, 0, 2}, v);
        EXPECT_EQ(four.x, 4 * v.x);
        EXPECT_EQ(four.y, 4 * v.y);
        EXPECT_EQ(four.z, 4 * v.z);
    }
}

TEST(PoseMathTest, RotateVectorTurnsRightHanded) {
    struct Case {
        XrQuaternionf q;
        XrVector3f v, expected;
    } cases[] = {
        {axisAngle(0, 1, 0, 90), {1, 0, 0}, {0, 0, -1}},  // yaw left: right becomes forward
        {axisAngle(1, 0, 0, 90), {0, 1, 0}, {0, 0, 1}},   // pitch up: up becomes backwards
        {axisAngle(0, 0, 1, 90), {1, 0, 0}, {0, 1, 0}},   // roll: right becomes up
        {axisAngle(0, 1, 0, 180), {0, 0, -1}, {0, 0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(vecNear(rotateVector(c.q, c.v), c.expected, 1e-6));
}

TEST(PoseMathTest, EulerDeltaQuatValues) {
    const XrQuaternionf zero = eulerDeltaQuat(0, 0, 0);
    EXPECT_TRUE(sameBits(zero.x, 0.0f) && sameBits(zero.y, 0.0f) && sameBits(zero.z, 0.0f) && sameBits(zero.w, 1.0f))
        << zero.x << " " << zero.y << " " << zero.z << " " << zero.w;

    struct Case {
        float pitch, yaw, roll;
        XrQuaternionf expected;
    } cases[] = {
        {30, 0, 0, {0.258819f, 0, 0, 0.965926f}},    {0, 30, 0, {0, 0.258819f, 0, 0.965926f}},
        {0, 0, 30, {0, 0, 0.258819f, 0.965926f}},    {0, 2, 0, {0, 0.0174524f, 0, 0.9998477f}},
        {-2, 0, 0, {-0.0174524f, 0, 0, 0.9998477f}},
    };
    for (const Case& c : cases) {
        const XrQuaternionf q = eulerDeltaQuat(c.pitch, c.yaw, c.roll);
        EXPECT_TRUE(quatNear(q, c.expected, 1e-6)) << c.pitch << " " << c.yaw << " " << c.roll;
        EXPECT_NEAR(quatNormSquared(q), 1.0f, 1e-6);
    }
}

TEST(PoseMathTest, EulerDeltaQuatAppliesPitchFirstThenYawThenRoll) {
    // qz(roll) * qy(yaw) * qx(pitch): a point is pitched, then yawed, then rolled.
    const XrQuaternionf q = eulerDeltaQuat(90, 90, 0);
    // Up pitched 90 degrees points backwards (+Z); yawed 90 it points right.
    EXPECT_TRUE(vecNear(rotateVector(q, {0, 1, 0}), {1, 0, 0}, 1e-6));
    const XrQuaternionf r = eulerDeltaQuat(0, 90, 90);
    // Right yawed 90 points forward (-Z); rolling about Z leaves it there.
    EXPECT_TRUE(vecNear(rotateVector(r, {1, 0, 0}), {0, 0, -1}, 1e-6));
}

TEST(PoseMathTest, ComposeAndInvert) {
    const XrPosef poses[] = {
        makePose(kIdentity, 0, 0, 0),
        makePose({-0.069756f, 0, 0, 0.997564f}, 0.3f, -0.12f, -0.55f),
        makePose(axisAngle(1, 2, 3, 47), -1.5f, 2.25f, 10),
        makePose(axisAngle(0, 1, 0, 180), 0.001f, 0, -3),
    };
    const XrPosef identityPose = makePose(kIdentity, 0, 0, 0);
    for (const XrPosef& p : poses) {
        const XrPosef same = composePose(p, identityPose);
        EXPECT_TRUE(poseNear(same, p, 0));
        EXPECT_TRUE(poseNear(composePose(invertPose(p), p), identityPose, 1e-6));
        EXPECT_TRUE(poseNear(composePose(p, invertPose(p)), identityPose, 1e-6));
    }
    // A pose given in A's frame comes out in A's parent frame.
    const XrPosef a = makePose(axisAngle(0, 1, 0, 90), 1, 2, 3);
    const XrPosef b = makePose(kIdentity, 1, 0, 0);
    EXPECT_TRUE(poseNear(composePose(a, b), makePose(a.orientation, 1, 2, 2), 1e-6));
}

TEST(PoseMathTest, RotatePanelLocalTurnsAboutThePanelsOwnAxis) {
    resetLayerState();
    const XrQuaternionf before = layerState.panels[0].placement.worldPose.orientation;
    rotatePanelLocal(layerState.panels[0].placement, 0, 2, 0);
    const XrQuaternionf after = layerState.panels[0].placement.worldPose.orientation;

    // q0 * (0, sin 1deg, 0, cos 1deg) for q0 = (x0, 0, 0, w0).
    const double s = std::sin(3.14159265358979323846 / 180), c = std::cos(3.14159265358979323846 / 180);
    const XrQuaternionf expected{static_cast<float>(-0.069756 * c), static_cast<float>(0.997564 * s),
                                 static_cast<float>(-0.069756 * s), static_cast<float>(0.997564 * c)};
    EXPECT_TRUE(quatNear(after, expected, 1e-6));
    // The panel's tilted up axis is the one it turned about.
    EXPECT_TRUE(vecNear(rotateVector(after, {0, 1, 0}), rotateVector(before, {0, 1, 0}), 1e-6));
    // A turn about the room's vertical would have left z of the opposite sign.
    EXPECT_LT(after.z, 0.0f);
    EXPECT_EQ(layerState.panels[0].placement.worldPose.position.x, 0.3f);
}

}  // namespace
