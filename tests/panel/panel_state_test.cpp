/*
 * Drives the panel through its world, head and car modes and checks the quad pose, the config
 * file, the log and the painted colour that result. The tests work on the global layerState, with
 * a fake xrLocateSpace supplying the head pose and simulated telemetry supplying the driver's head
 * offset in the car. The car pose is derived from those two, and an anchored quad is the car pose
 * composed with the relative pose stored at the fix. Car tests therefore install a car first and
 * fix the panel before they move anything. Several loops reset or restore the state by hand,
 * because it outlives an iteration.
 */
#include "panel/panel_state.h"

#include <gtest/gtest.h>

#include "config/panel_config.h"
#include "panel/pose_math.h"
#include "panel_fixture.h"

namespace {

// Both turned and away from the LOCAL origin, so that a skipped rotation or a wrong multiplication
// order changes the numbers instead of passing unnoticed.
const XrPosef kHead = makePose(axisAngle(0.2, 1, 0.1, 35), 0.2f, 1.1f, -0.3f);

class PlacementTest : public PanelTest {};

TEST_F(PlacementTest, QuadSpacePoseAndSize) {
    struct Case {
        PanelMode mode;
        float scale;
        uint32_t width, height;
        bool viewSpace;
        // The width is 0.5 times the scale and the height follows the picture's aspect ratio. An
        // 800 x 450 picture at scale 1 gives 0.5 * 450 / 800 = 0.28125; a 128 x 1024 one at scale
        // 0.3 gives 0.15 wide and 0.15 * 1024 / 128 = 1.2 high.
        float quadWidth, quadHeight;
    } cases[] = {
        {PanelMode::World, 1.0f, 800, 450, false, 0.5f, 0.28125f},
        {PanelMode::Head, 1.0f, 800, 450, true, 0.5f, 0.28125f},
        {PanelMode::World, 2.0f, 800, 450, false, 1.0f, 0.5625f},
        {PanelMode::World, 1.0f, 1024, 1024, false, 0.5f, 0.5f},
        {PanelMode::Head, 0.3f, 128, 1024, true, 0.15f, 1.2f},
    };
    for (const Case& c : cases) {
        resetLayerState();
        layerState.panels[0].overlay.viewSpace = kViewSpace;
        layerState.panels[0].overlay.localSpace = kLocalSpace;
        layerState.panels[0].placement.mode = c.mode;
        layerState.panels[0].placement.scale = c.scale;
        layerState.panels[0].overlay.panelWidth = c.width;
        layerState.panels[0].overlay.panelHeight = c.height;
        const QuadPlacement q =
            computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0]));
        EXPECT_EQ(q.space, c.viewSpace ? kViewSpace : kLocalSpace);
        // The default pose must come through bit for bit in both modes: switching between world
        // and head changes the space it is read in, not its numbers. The quaternion is a turn of
        // -8 degrees about X, as sin 4 = 0.069756 and cos 4 = 0.997564.
        EXPECT_EQ(q.pose.orientation.x, -0.069756f);
        EXPECT_EQ(q.pose.orientation.y, 0.0f);
        EXPECT_EQ(q.pose.orientation.z, 0.0f);
        EXPECT_EQ(q.pose.orientation.w, 0.997564f);
        EXPECT_EQ(q.pose.position.x, 0.3f);
        EXPECT_EQ(q.pose.position.y, -0.12f);
        EXPECT_EQ(q.pose.position.z, -0.55f);
        // The size is computed, so it gets a few units of rounding tolerance, unlike the pose
        // above.
        EXPECT_FLOAT_EQ(q.size.width, c.quadWidth);
        EXPECT_FLOAT_EQ(q.size.height, c.quadHeight);
    }
}

// World and car poses are both expressed in LOCAL, so without that space they yield a null handle
// rather than falling back to the view space, where the same numbers would mean another place.
TEST_F(PlacementTest, WithoutLocalSpaceOnlyHeadModeHasASpace) {
    layerState.panels[0].overlay.viewSpace = kViewSpace;
    for (PanelMode mode : {PanelMode::World, PanelMode::Car, PanelMode::Head}) {
        layerState.panels[0].placement.mode = mode;
        // Keeps the flag in step with the mode, as fixing and unfixing do.
        layerState.panels[0].placement.carAnchored = mode == PanelMode::Car;
        EXPECT_EQ(
            computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0])).space,
            mode == PanelMode::Head ? kViewSpace : XR_NULL_HANDLE);
    }
    installCar(kHead, 0.1f, 0.2f, 0.3f);
    // Cleared after installCar so that the missing space is the one thing that stops an otherwise
    // complete car.
    layerState.panels[0].overlay.localSpace = XR_NULL_HANDLE;
    EXPECT_FALSE(locateCarPose(carSources(layerState, layerState.panels[0])).ok);
    // The spaces are checked before the runtime is asked, so a null handle never reaches
    // xrLocateSpace here.
    EXPECT_EQ(locateStandIn().calls, 0);
}

// The head is located in LOCAL at the predicted display time, so that the car pose belongs to the
// moment the frame is shown.
TEST_F(PlacementTest, LocatesTheHeadAtThePredictedTime) {
    installCar(kHead, 0, 0, 0);
    const CarPoseResult car = locateCarPose(carSources(layerState, layerState.panels[0]));
    ASSERT_TRUE(car.ok);
    const LocateStandIn& s = locateStandIn();
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.space, kViewSpace);
    EXPECT_EQ(s.baseSpace, kLocalSpace);
    EXPECT_EQ(s.time, kDisplayTime);
    // This is the location struct as the runtime receives it. OpenXR requires type and next to be
    // set by the caller, and an uninitialised next would be followed as a pointer chain.
    EXPECT_EQ(s.received.type, XR_TYPE_SPACE_LOCATION);
    EXPECT_EQ(s.received.next, nullptr);
    EXPECT_EQ(s.received.locationFlags, 0u);
    // With the driver's head at the car's origin the car frame is the head.
    EXPECT_TRUE(poseNear(car.pose, kHead, 1e-6));

    // Only the position bit is required.
    locateStandIn().flags = XR_SPACE_LOCATION_POSITION_VALID_BIT;
    EXPECT_TRUE(locateCarPose(carSources(layerState, layerState.panels[0])).ok);
    // The opposite combination: an orientation that is valid and even tracked does not make up for
    // a missing position.
    locateStandIn().flags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT;
    EXPECT_FALSE(locateCarPose(carSources(layerState, layerState.panels[0])).ok);
}

// A round trip through car mode must leave the panel where it was. The pose is converted to one
// relative to the car and back in float, hence the 1e-5 tolerance instead of an exact match.
TEST_F(PlacementTest, FixThenUnfixReturnsThePose) {
    installCar(kHead, 0.4f, 0.65f, -0.25f);
    // Differs from the default pose, so a toggle that restored the default would be caught.
    layerState.panels[0].placement.worldPose = makePose(axisAngle(1, 0.5, 0, -12), 0.25f, -0.1f, -0.6f);
    const XrPosef before = layerState.panels[0].placement.worldPose;

    markLog();
    toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::Car);
    EXPECT_TRUE(layerState.panels[0].placement.carAnchored);
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // logged.
    ASSERT_FALSE(newLogMessages().empty());
    EXPECT_EQ(newLogMessages().back(), "FIX AL AUTO: panel anclado al coche. (Verde)");
    // With a start position of 0, rfind can match only at the beginning, so this asks whether the
    // file starts with the line. It also shows that fixing saves at once.
    EXPECT_EQ(configFileBytes().rfind("mode=car\r\n", 0), 0u);
    EXPECT_EQ(patternInterior(), kGreen);
    // Nothing moved: the panel shows where it stood.
    const QuadPlacement shown =
        computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0]));
    EXPECT_EQ(shown.space, kLocalSpace);
    EXPECT_TRUE(poseNear(shown.pose, before, 1e-5));

    // Moves the mark so that the messages of the fix cannot satisfy the checks on the unfix.
    markLog();
    toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::World);
    EXPECT_FALSE(layerState.panels[0].placement.carAnchored);
    ASSERT_FALSE(newLogMessages().empty());
    EXPECT_EQ(newLogMessages().back(), "UNFIX: de vuelta a modo mundo.");
    EXPECT_TRUE(poseNear(layerState.panels[0].placement.worldPose, before, 1e-5));
    // The saved file must be exactly the formatted current state, so saving has to come after the
    // mode and the pose are updated.
    EXPECT_EQ(configFileBytes(), formatPanelConfig(layerState.panels[0].placement));
    EXPECT_EQ(patternInterior(), kYellow);
}

// Each row removes one input the car pose depends on. The toggle must then be refused as a whole:
// a half-applied fix would leave a panel anchored to a car pose that was never computed.
TEST_F(PlacementTest, FixWithoutACarPoseChangesNothing) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to plain function pointers; they can do their work
        // because the state they change is global.
        void (*spoil)();
    } cases[] = {
        {"no telemetry", [] { layerState.telemetry.telemetryReady = false; }},
        {"before the first frame", [] { layerState.predictedDisplayTime = 0; }},
        {"no xrLocateSpace", [] { layerState.next.xrLocateSpace = nullptr; }},
        {"no view space", [] { layerState.panels[0].overlay.viewSpace = XR_NULL_HANDLE; }},
        {"no local space", [] { layerState.panels[0].overlay.localSpace = XR_NULL_HANDLE; }},
        {"locate fails", [] { locateStandIn().result = XR_ERROR_TIME_INVALID; }},
        {"position not valid", [] { locateStandIn().flags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous row's damage; otherwise a later row could be refused for an earlier
        // row's reason.
        SetUp();
        installCar(kHead, 0.4f, 0.65f, -0.25f);
        for (PanelMode mode : {PanelMode::World, PanelMode::Head}) {
            layerState.panels[0].placement.mode = mode;
            // Runs once per mode without a reset between them, which is harmless because each of
            // these changes gives the same result when repeated.
            c.spoil();
            const PanelState before = layerState.panels[0].placement;
            markLog();
            toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
            EXPECT_TRUE(samePanel(layerState.panels[0].placement, before));
            // Comparing the whole vector also proves that the refusal logs one line and nothing
            // else.
            EXPECT_EQ(newLogMessages(), std::vector<std::string>{
                                            "FIX: no se pudo calcular pose del auto (SDK o espacio no disponible)."});
            EXPECT_FALSE(configFileExists());
        }
    }
}

// In head mode the pose numbers are offsets from the head, yet the fix reads them as offsets from
// the LOCAL origin without converting them. The panel therefore keeps its numbers, not its place
// in view.
TEST_F(PlacementTest, FixFromHeadModeKeepsTheOffsetsFromTheLocalOrigin) {
    installCar(kHead, 0.4f, 0.65f, -0.25f);
    layerState.panels[0].placement.mode = PanelMode::Head;
    toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    ASSERT_EQ(layerState.panels[0].placement.mode, PanelMode::Car);
    const QuadPlacement shown =
        computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0]));
    EXPECT_EQ(shown.space, kLocalSpace);
    EXPECT_TRUE(poseNear(shown.pose, kDefaultWorldPose, 1e-5));
}

// The car's origin is the head's position minus the driver's offset in the car. If telemetry puts
// the driver 0.1 further along X while the headset stays still, the car must lie 0.1 further back,
// which is +Z in the head's axes. Telemetry Z likewise maps to the head's right and Y to up, so
// those rows expect -X and -Y.
TEST_F(PlacementTest, ThePanelFollowsTheCarFrame) {
    const float x0 = 0.4f, y0 = 0.65f, z0 = -0.25f;
    struct Case {
        const char* what;
        float dX, dY, dZ;       // telemetry change
        XrVector3f headMove;    // headset change (LOCAL)
        XrVector3f headAxis;    // expected displacement, in the head's axes
        // Moving the headset carries the car along in LOCAL axes, while the telemetry part is
        // turned by the head. In the last row, 0.1 along LOCAL X and -0.1 along the head's X would
        // cancel for an unturned head; with kHead turned, a remainder is left.
        XrVector3f localShift;  // plus this, in LOCAL
    } cases[] = {
        {"DriverHeadPosX +0.1", 0.1f, 0, 0, {0, 0, 0}, {0, 0, 0.1f}, {0, 0, 0}},
        {"DriverHeadPosZ +0.1", 0, 0, 0.1f, {0, 0, 0}, {-0.1f, 0, 0}, {0, 0, 0}},
        {"DriverHeadPosY +0.1", 0, 0.1f, 0, {0, 0, 0}, {0, -0.1f, 0}, {0, 0, 0}},
        {"headset and driver move together", 0, 0, 0.1f, {0.1f, 0, 0}, {-0.1f, 0, 0}, {0.1f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        installCar(kHead, x0, y0, z0);
        toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
        ASSERT_EQ(layerState.panels[0].placement.mode, PanelMode::Car);
        // Taken after the fix and before any movement, so the expected position below is a pure
        // displacement from it.
        const XrPosef atFix =
            computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0])).pose;

        telemetry.setHead(x0 + c.dX, y0 + c.dY, z0 + c.dZ);
        locateStandIn().headPose.position.x += c.headMove.x;
        locateStandIn().headPose.position.y += c.headMove.y;
        locateStandIn().headPose.position.z += c.headMove.z;
        const XrPosef now =
            computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0])).pose;

        // None of the rows turns the head, so its orientation at the fix and now are the same and
        // either gives this displacement.
        const XrVector3f along = rotateVector(kHead.orientation, c.headAxis);
        const XrVector3f expected{atFix.position.x + along.x + c.localShift.x,
                                  atFix.position.y + along.y + c.localShift.y,
                                  atFix.position.z + along.z + c.localShift.z};
        EXPECT_TRUE(vecNear(now.position, expected, 1e-5));
        EXPECT_TRUE(quatNear(now.orientation, atFix.orientation, 1e-6));
        // The per-frame placement is not written back.
        EXPECT_TRUE(layerState.panels[0].placement.carAnchored);
    }
}

TEST_F(PlacementTest, TurningTheHeadDoesNotTurnTheAnchoredPanel) {
    // With a zero driver offset the car's origin coincides with the head whichever way it faces.
    // The turn below thus cannot shift the position, and the orientation stored at the fix is what
    // is left to check.
    installCar(kHead, 0, 0, 0);
    toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    const XrPosef atFix =
        computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0])).pose;
    locateStandIn().headPose.orientation = axisAngle(0, 1, 0, -50);
    const XrPosef now =
        computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0])).pose;
    EXPECT_TRUE(poseNear(now, atFix, 1e-5));
}

TEST_F(PlacementTest, WithoutACarPoseTheAnchoredPanelStaysWhereItWasFixed) {
    installCar(kHead, 0.4f, 0.65f, -0.25f);
    toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    // Moves the live car pose away from the one stored at the fix; without this, using either
    // would give the same result.
    telemetry.setHead(1, 1, 1);
    struct Case {
        const char* what;
        void (*spoil)();
    } cases[] = {
        {"telemetry gone", [] { layerState.telemetry.telemetryReady = false; }},
        {"head pose lost", [] { locateStandIn().flags = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies are put back after each row instead of calling SetUp, which would also discard
        // the fix that the rows share.
        const TelemetryLink link = layerState.telemetry;
        const LocateStandIn locate = locateStandIn();
        c.spoil();
        const PanelState& p = layerState.panels[0].placement;
        // The fallback is the stored car pose composed with the stored relative pose, and it is
        // compared exactly because it involves no live reading.
        EXPECT_TRUE(samePose(
            computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0])).pose,
            composePose(p.fixCarPose, p.carRelPose)));
        layerState.telemetry = link;
        locateStandIn() = locate;
    }
    // Unfixing then falls back to the same pose.
    layerState.telemetry.telemetryReady = false;
    // A copy, not a reference: the toggle rewrites the placement, and the expected pose needs the
    // values from before it.
    const PanelState p = layerState.panels[0].placement;
    toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, composePose(p.fixCarPose, p.carRelPose)));
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::World);
}

TEST_F(PlacementTest, UnfixKeepsTheFixOrientationWithTheCarsPositionNow) {
    installCar(kHead, 0.4f, 0.65f, -0.25f);
    toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    // Turns and moves the head, then records the pose an anchored panel shows at that moment, just
    // before it is released.
    const XrPosef shown = [] {
        locateStandIn().headPose = makePose(axisAngle(1, 0, 0, 20), 0.5f, 1.0f, 0.0f);
        return computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0])).pose;
    }();
    unfixFromCar(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    // An exact match means that releasing takes over the very pose last shown, so the panel does
    // not jump.
    EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, shown));
    EXPECT_FALSE(layerState.panels[0].placement.carAnchored);
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::World);
}

TEST_F(PlacementTest, RecenterRestoresTheLastSavedPlacement) {
    const XrPosef saved = makePose(axisAngle(0, 1, 0, 10), 0.1f, 0.2f, -0.7f);
    struct Case {
        PanelMode mode;
    } cases[] = {{PanelMode::World}, {PanelMode::Head}};
    for (const Case& c : cases) {
        SetUp();
        layerState.panels[0].placement.mode = c.mode;
        layerState.panels[0].placement.savedPose = saved;
        layerState.panels[0].placement.savedScale = 1.7f;
        // Pose and scale both differ from the saved ones, so each restoration is visible on its
        // own.
        layerState.panels[0].placement.worldPose = makePose(axisAngle(1, 0, 0, 40), 3, 3, 3);
        layerState.panels[0].placement.scale = 0.4f;
        markLog();
        recenterPanel(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
        EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, saved));
        EXPECT_EQ(layerState.panels[0].placement.scale, 1.7f);
        EXPECT_EQ(layerState.panels[0].placement.mode, c.mode);
        EXPECT_EQ(newLogMessages(), std::vector<std::string>{"RECENTER -> posicion persistida restaurada."});
        // Recentering itself neither saves nor repaints.
        EXPECT_FALSE(configFileExists());
        EXPECT_TRUE(layerState.panels[0].image.pixels.empty());
    }
}

TEST_F(PlacementTest, RecenterInCarModeUnfixesFirstAndRestoresTheUnfixedPose) {
    installCar(kHead, 0.4f, 0.65f, -0.25f);
    toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    // Moves the driver after the fix, so the pose at release differs from the pose at the fix and
    // the checks can tell them apart.
    telemetry.setHead(0.5f, 0.65f, -0.25f);
    const XrPosef unfixed =
        computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0])).pose;
    // Set after the fix and still expected at the end: the unfix saves the scale together with the
    // pose, so the restore that follows brings back 2.5 and not an older value.
    layerState.panels[0].placement.scale = 2.5f;
    markLog();
    recenterPanel(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::World);
    EXPECT_FALSE(layerState.panels[0].placement.carAnchored);
    // The unfix saved, so the pose restored is the one it computed.
    EXPECT_TRUE(samePose(layerState.panels[0].placement.savedPose, unfixed));
    EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, unfixed));
    EXPECT_EQ(layerState.panels[0].placement.scale, 2.5f);
    ASSERT_FALSE(newLogMessages().empty());
    // The unfix logs before the restore does, so only the last message is compared.
    EXPECT_EQ(newLogMessages().back(), "RECENTER -> posicion persistida restaurada.");
    EXPECT_EQ(configFileBytes().rfind("mode=world\r\n", 0), 0u);
}

}  // namespace
