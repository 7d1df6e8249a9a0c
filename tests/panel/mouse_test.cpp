/*
 * Drives pollMouseGestures with a simulated cursor, buttons and clock, then checks the first
 * panel's pose and scale, the log lines and the saved configuration. The helpers change an input
 * and then poll, because the gesture code learns of a press or movement by comparing one poll with
 * the one before. Tests that run a table of cases call SetUp again for each case, so that state,
 * log and clock start afresh. Two tests enter through pollKeyboardShortcuts instead, to cover the
 * moment edit mode is switched on. Where no car is installed, a fix attempt fails with its own log
 * line, which is enough to count toggles.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "config/panel_config.h"
#include "panel/input.h"
#include "panel/panel_state.h"
#include "panel/pose_math.h"
#include "panel_fixture.h"
#include "platform/host/host_control.h"

namespace {

using Lines = std::vector<std::string>;

// Logged when a fix is tried with no car pose to be had. Tests without a car use this line as
// proof that a toggle was attempted.
constexpr const char* kFixFailed = "FIX: no se pudo calcular pose del auto (SDK o espacio no disponible).";
constexpr const char* kSaved = "SAVE: configuracion guardada (modo world)";

class MouseTest : public PanelTest {
protected:
    // The stored cursor must equal the simulated one. Otherwise the first poll would see a jump
    // from a stale position, and moveBy, which counts from lastCursor, would aim at the wrong
    // place.
    void SetUp() override {
        PanelTest::SetUp();
        layerState.editMode = true;
        hostctl::setCursor(500, 500);
        layerState.mouse.lastCursor = {500, 500};
        layerState.mouse.lastCursorValid = true;
    }
    // Sets the cursor and polls once, so the whole distance reaches the gesture code as one
    // movement. Two calls of 50 px are therefore not the same input as one call of 100 px.
    void moveTo(int32_t x, int32_t y) {
        hostctl::setCursor(x, y);
        pollMouseGestures(layerState.mouse, layerState.panels[0].placement,
                          panelSurroundings(layerState, layerState.panels[0]));
    }
    // Counts from lastCursor, the position the gesture code stored, not from the simulated cursor.
    // The two differ while cursor reads are made to fail.
    void moveBy(int32_t dx, int32_t dy) {
        moveTo(layerState.mouse.lastCursor.x + dx, layerState.mouse.lastCursor.y + dy);
    }
    // Polls with the cursor where it was, so the press position is the last one moved to.
    void press(int button) {
        hostctl::setKey(button, true);
        pollMouseGestures(layerState.mouse, layerState.panels[0].placement,
                          panelSurroundings(layerState, layerState.panels[0]));
    }
    void release(int button) {
        hostctl::setKey(button, false);
        pollMouseGestures(layerState.mouse, layerState.panels[0].placement,
                          panelSurroundings(layerState, layerState.panels[0]));
    }
    // Three polls: the move is seen with the button up, so that it cannot count as a drag, then
    // the press, then the release that ends the click.
    void click(int button, int32_t x, int32_t y) {
        moveTo(x, y);
        press(button);
        release(button);
    }
    // Every toggleCarFix leaves one of these lines.
    int toggles() const {
        int n = 0;
        // The comparisons are joined with || into one bool, so a message adds at most 1 whichever
        // of the three texts it matches.
        for (const std::string& m : logMessages())
            n += m == kFixFailed || m == "UNFIX: de vuelta a modo mundo." ||
                 m == "FIX AL AUTO: panel anclado al coche. (Verde)";
        return n;
    }
    int count(const std::string& line) const {
        int n = 0;
        for (const std::string& m : logMessages())
            n += m == line;
        return n;
    }
    // Turns a direction in the panel's own frame into world space, using the orientation of the
    // moment. Call it before a gesture that turns the panel if the old axis is wanted.
    XrVector3f panelAxis(const XrVector3f& local) const {
        return rotateVector(layerState.panels[0].placement.worldPose.orientation, local);
    }
    // Gives a + b * k; with b a unit axis, k is the distance in metres.
    static XrVector3f plus(const XrVector3f& a, const XrVector3f& b, float k) {
        return {a.x + b.x * k, a.y + b.y * k, a.z + b.z * k};
    }
};

// The threshold is tested on each axis alone: (8, 8) is about 11.3 px away in a straight line and
// still no drag, while (-9, 3) is one because of its 9. A running drag moves the panel 0.0008 m a
// pixel, so 20 px give 0.016 m.
TEST_F(MouseTest, LeftDragStartsBeyondEightPixels) {
    struct Case {
        int32_t dx, dy;
        bool drag;
    } cases[] = {{8, 0, false}, {0, -8, false}, {8, 8, false}, {9, 0, true}, {0, 9, true}, {-9, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        SetUp();
        const XrPosef start = layerState.panels[0].placement.worldPose;
        press(vk::LButton);
        moveBy(c.dx, c.dy);
        // The movement up to the start of a drag is not applied.
        EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, start));
        EXPECT_EQ(layerState.mouse.leftDragging, c.drag);
        if (c.drag) {
            const XrVector3f right = panelAxis({1, 0, 0});
            moveBy(20, 0);
            EXPECT_TRUE(
                vecNear(layerState.panels[0].placement.worldPose.position, plus(start.position, right, 0.016f), 1e-6));
            release(vk::LButton);
            // The whole list is compared, so this also shows that the release saved just once and
            // toggled nothing.
            EXPECT_EQ(logMessages(), (Lines{kSaved, "LMB soltado: posicion guardada."}));
            EXPECT_EQ(configFileBytes(), formatPanelConfig(layerState.panels[0].placement));
        } else {
            release(vk::LButton);
            EXPECT_TRUE(logMessages().empty());
            // It was a click: one more makes a double click.
            hostctl::advanceTick(100);
            // Same spot and 100 ms later, well inside the pairing limits. With no car installed
            // the toggle fails, so the pose has to stay as it was.
            click(vk::LButton, layerState.mouse.lastCursor.x, layerState.mouse.lastCursor.y);
            EXPECT_EQ(toggles(), 1);
            EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, start));
        }
    }
}

// The second click must come less than 400 ms after the first and less than 10 px away on each
// axis. So 399 ms passes and 400 does not, and (-9, 9) passes though it is about 12.7 px away in a
// straight line.
TEST_F(MouseTest, LeftDoubleClickTimeAndDistance) {
    struct Case {
        uint64_t ms;
        int32_t dx, dy;
        bool toggles;
    } cases[] = {
        {300, 5, 0, true},   {300, 9, 0, true},  {300, 10, 0, false}, {300, 0, -9, true},
        {300, 0, 10, false}, {300, -9, 9, true}, {399, 0, 0, true},   {400, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms, " << c.dx << ", " << c.dy);
        SetUp();
        click(vk::LButton, 500, 500);
        hostctl::advanceTick(c.ms);
        click(vk::LButton, 500 + c.dx, 500 + c.dy);
        EXPECT_EQ(toggles(), c.toggles ? 1 : 0);
    }
}

// A completed double click uses up both its clicks. They come 100 ms apart, so if the second could
// pair again the counts would be 0, 1, 2, 3, 4 rather than 0, 1, 1, 2, 2.
TEST_F(MouseTest, AThirdQuickClickOnlyArms) {
    const int expected[] = {0, 1, 1, 2, 2};
    for (int i = 0; i < 5; ++i) {
        click(vk::LButton, 500, 500);
        EXPECT_EQ(toggles(), expected[i]) << "click " << i + 1;
        hostctl::advanceTick(100);
    }
}

// Middle clicks pair within the same 400 ms but may lie up to 39 px apart on each axis. The order
// of the lines matters: the save comes first, then the fix, which fails here for want of a car,
// then the closing line, which is written even so.
TEST_F(MouseTest, MiddleDoubleClickSavesThenToggles) {
    struct Case {
        uint64_t ms;
        int32_t dx, dy;
        bool toggles;
    } cases[] = {
        {350, 30, 0, true},  {350, 0, -30, true}, {350, 39, 39, true}, {350, 40, 0, false},
        {350, 0, 40, false}, {399, 0, 0, true},   {400, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms, " << c.dx << ", " << c.dy);
        SetUp();
        click(vk::MButton, 500, 500);
        hostctl::advanceTick(c.ms);
        click(vk::MButton, 500 + c.dx, 500 + c.dy);
        if (c.toggles) {
            EXPECT_EQ(logMessages(), (Lines{kSaved, kFixFailed, "MMB doble click: GUARDAR + FIJAR."}));
        } else {
            EXPECT_TRUE(logMessages().empty());
        }
    }
}

TEST_F(MouseTest, MiddleDoubleClickFixesToTheCar) {
    // The car must be in place before the double click, since the fix works out its pose from head
    // tracking and telemetry together.
    installCar(makePose(axisAngle(0, 1, 0, 20), 0, 1.1f, 0), 0.3f, 0.6f, -0.2f);
    click(vk::MButton, 500, 500);
    hostctl::advanceTick(350);
    click(vk::MButton, 530, 500);
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::Car);
    const Lines lines = logMessages();
    // Ends the test here if the log is too short, as back() and size() - 2 below need two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "MMB doble click: GUARDAR + FIJAR.");
    EXPECT_EQ(lines[lines.size() - 2], "FIX AL AUTO: panel anclado al coche. (Verde)");
    // rfind with position 0 looks only at the start of the string, so a result of 0 means the file
    // begins with this text. The file was therefore last written after the mode had changed to
    // Car.
    EXPECT_EQ(configFileBytes().rfind("mode=car\r\n", 0), 0u);
}

// Travel above 20 px spoils the click for good. The cursor is back at its start before the
// release, so 21 px out and back is refused only if the largest distance is remembered rather than
// the one at release.
TEST_F(MouseTest, MiddlePressTravelDecidesWhetherItIsAClickOutsideWorldMode) {
    struct Case {
        int32_t travel;
        bool click;
    } cases[] = {{15, true}, {20, true}, {21, false}, {25, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.travel);
        SetUp();
        layerState.panels[0].placement.mode = PanelMode::Head;
        const PanelState before = layerState.panels[0].placement;
        press(vk::MButton);
        moveBy(c.travel, 0);
        moveBy(-c.travel, 0);
        release(vk::MButton);
        EXPECT_TRUE(samePanel(layerState.panels[0].placement, before));
        EXPECT_TRUE(logMessages().empty());
        // One more click completes a double click only if that press was a click.
        hostctl::advanceTick(100);
        click(vk::MButton, 500, 500);
        EXPECT_EQ(count("MMB doble click: GUARDAR + FIJAR."), c.click ? 1 : 0);
    }
}

// Unlike the left drag, the poll that starts the turn also applies its movement, though not what
// came before it: 8 px do nothing, then 2 px more turn the panel by 2 * 0.06 and not by 10 * 0.06.
TEST_F(MouseTest, MiddleDragTurnsFromThePollThatStartsIt) {
    const XrQuaternionf q0 = layerState.panels[0].placement.worldPose.orientation;
    press(vk::MButton);
    moveBy(8, 0);
    EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, kDefaultWorldPose));
    moveBy(2, 0);  // 10 px from the press: the turn starts with these 2 px
    const XrQuaternionf q1 = quatMultiply(q0, eulerDeltaQuat(0, -2 * 0.06f, 0));
    // Tolerance 0 asks for equal floats, so the expected value has to be built step by step: one
    // factor for each poll, multiplied on the right of the orientation before it.
    EXPECT_TRUE(quatNear(layerState.panels[0].placement.worldPose.orientation, q1, 0));
    moveBy(0, 20);
    const XrQuaternionf q2 = quatMultiply(q1, eulerDeltaQuat(20 * 0.06f, 0, 0));
    EXPECT_TRUE(quatNear(layerState.panels[0].placement.worldPose.orientation, q2, 0));
    EXPECT_TRUE(vecNear(layerState.panels[0].placement.worldPose.position, kDefaultWorldPose.position, 0));
    release(vk::MButton);
    EXPECT_EQ(logMessages(), (Lines{kSaved, "MMB soltado: rotacion guardada."}));
    EXPECT_EQ(configFileBytes(), formatPanelConfig(layerState.panels[0].placement));
}

// A step that would leave the range is dropped whole, not cut down to the limit. At 0.004 a pixel,
// 2.9 with 30 px would be 3.02 and stays 2.9, while 15 px reach 2.96 and the next 15 are refused.
// At the low end 0.4 with -30 px would be 0.28 and is refused, but -20 px then give 0.32.
TEST_F(MouseTest, RightDragScalesWithinRange) {
    struct Case {
        float start;
        std::vector<int32_t> steps;
        std::vector<float> expected;  // after each step
    } cases[] = {
        {2.9f, {30}, {2.9f}},           {2.9f, {15, 15, 15}, {2.96f, 2.96f, 2.96f}}, {1.0f, {100}, {1.4f}},
        {1.0f, {50, 50}, {1.2f, 1.4f}}, {0.4f, {-30, -20}, {0.4f, 0.32f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        SetUp();
        layerState.panels[0].placement.scale = c.start;
        press(vk::RButton);
        moveBy(9, 0);  // starts the drag, not applied
        ASSERT_EQ(layerState.panels[0].placement.scale, c.start);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            moveBy(c.steps[i], 0);
            EXPECT_NEAR(layerState.panels[0].placement.scale, c.expected[i], 1e-6) << "step " << i;
        }
        // Sideways movement changes the scale alone; the push needs vertical movement.
        EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, kDefaultWorldPose));
        release(vk::RButton);
        EXPECT_EQ(logMessages(), (Lines{kSaved, "RMB soltado: escala/distancia guardada."}));
    }
}

// Forward is the panel's own -Z axis, so the push follows its tilt and not the world's horizontal.
// 100 px up give 100 * 0.0008 = 0.08 m, and 50 px down take half of it back. A purely vertical
// drag must leave the scale exactly as it was.
TEST_F(MouseTest, RightDragUpPushesAlongThePanelsForwardAxis) {
    const XrVector3f forward = panelAxis({0, 0, -1});
    press(vk::RButton);
    moveBy(0, -9);
    moveBy(0, -100);
    EXPECT_TRUE(vecNear(layerState.panels[0].placement.worldPose.position,
                        plus(kDefaultWorldPose.position, forward, 0.08f), 1e-6));
    EXPECT_EQ(layerState.panels[0].placement.scale, 1.0f);
    moveBy(0, 50);
    EXPECT_TRUE(vecNear(layerState.panels[0].placement.worldPose.position,
                        plus(kDefaultWorldPose.position, forward, 0.04f), 1e-6));
}

// 125 px at 0.0008 m a pixel are 0.1 m. The turned cases tell the panel's axes from the world's:
// turned 90 degrees about Y, the panel's right is world -Z, and turned 90 about X, its up is world
// +Z.
TEST_F(MouseTest, LeftDragSlidesInThePanelsOwnPlane) {
    struct Case {
        const char* what;
        XrQuaternionf orientation;
        int32_t dx, dy;
        XrVector3f expectedMove;
    } cases[] = {
        {"right, default tilt", kDefaultWorldPose.orientation, 125, 0, {0.1f, 0, 0}},
        {"right, turned 90 about Y", axisAngle(0, 1, 0, 90), 125, 0, {0, 0, -0.1f}},
        {"right, turned -90 about Y", axisAngle(0, 1, 0, -90), 125, 0, {0, 0, 0.1f}},
        {"up, turned 90 about X", axisAngle(1, 0, 0, 90), 0, -125, {0, 0, 0.1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        layerState.panels[0].placement.worldPose.orientation = c.orientation;
        const XrVector3f p0 = layerState.panels[0].placement.worldPose.position;
        press(vk::LButton);
        // Starts the drag downwards. This movement is not applied, so p0 is still the point to
        // measure from.
        moveBy(0, 9);
        moveBy(c.dx, c.dy);
        EXPECT_TRUE(vecNear(layerState.panels[0].placement.worldPose.position, plus(p0, c.expectedMove, 1), 1e-6));
        // The current position stands on both sides, so in effect only the orientation is
        // compared, bit for bit.
        EXPECT_TRUE(samePose({c.orientation, layerState.panels[0].placement.worldPose.position},
                             layerState.panels[0].placement.worldPose));
    }
    // With the default tilt, up follows the panel's tilted up axis.
    SetUp();
    const XrVector3f up = panelAxis({0, 1, 0});
    press(vk::LButton);
    moveBy(9, 0);
    moveBy(0, -125);
    EXPECT_TRUE(
        vecNear(layerState.panels[0].placement.worldPose.position, plus(kDefaultWorldPose.position, up, 0.1f), 1e-6));
}

// Rolling turns 0.06 degrees a pixel: 100 px to the left give 6 degrees about the panel's Z axis.
// A quaternion holds half the angle, hence the 3 degrees here.
TEST_F(MouseTest, BothButtonsRollAndPitchAboutThePanelsAxes) {
    const double s = std::sin(3 * 3.14159265358979323846 / 180), c = std::cos(3 * 3.14159265358979323846 / 180);
    const XrQuaternionf q0 = layerState.panels[0].placement.worldPose.orientation;
    // Set without a poll, so that the next one sees both buttons go down together.
    hostctl::setKey(vk::LButton, true);
    press(vk::RButton);
    // All 100 px count here, whereas a left drag discards the movement that starts it.
    moveBy(-100, 0);
    // q0 * (0, 0, sin 3deg, cos 3deg), with q0 = (x0, 0, 0, w0).
    const XrQuaternionf rolled{static_cast<float>(q0.x * c), static_cast<float>(-q0.x * s),
                               static_cast<float>(q0.w * s), static_cast<float>(q0.w * c)};
    EXPECT_TRUE(quatNear(layerState.panels[0].placement.worldPose.orientation, rolled, 1e-6));
    EXPECT_TRUE(layerState.mouse.rolling);

    SetUp();
    hostctl::setKey(vk::LButton, true);
    press(vk::RButton);
    moveBy(0, 100);
    // The default pose is tilted -8 degrees about X and 100 px down add 6, which leaves -2. Both
    // turns share one axis, so the angles simply add up.
    EXPECT_TRUE(quatNear(layerState.panels[0].placement.worldPose.orientation, axisAngle(1, 0, 0, -8 + 6), 1e-6));
    EXPECT_TRUE(samePose({layerState.panels[0].placement.worldPose.orientation, kDefaultWorldPose.position},
                         layerState.panels[0].placement.worldPose));
}

// A roll ends, and saves, when the first of its two buttons goes up. The button still held carries
// on as a plain left drag, measured from its own press, so the cursor is already far beyond the 8
// px threshold.
TEST_F(MouseTest, ReleasingOneRollButtonSavesOnceAndTheOtherGoesOn) {
    press(vk::LButton);  // press position (500, 500)
    press(vk::RButton);
    moveBy(-100, 0);
    moveBy(0, 50);
    release(vk::RButton);
    EXPECT_EQ(logMessages(), (Lines{kSaved, "LMB+RMB soltado: rotacion de volante (roll) guardada."}));
    EXPECT_FALSE(layerState.mouse.rolling);
    // 100 px from the left button's press: its drag starts in the release poll.
    EXPECT_TRUE(layerState.mouse.leftDragging);
    const XrPosef afterRoll = layerState.panels[0].placement.worldPose;
    const XrVector3f right = panelAxis({1, 0, 0});
    // 10 px at 0.0008 m are 0.008 m, counted from the pose the roll left behind. The distance
    // covered while rolling must not be added.
    moveBy(10, 0);
    EXPECT_TRUE(
        vecNear(layerState.panels[0].placement.worldPose.position, plus(afterRoll.position, right, 0.008f), 1e-6));
    // A poll without movement, which must not repeat the roll's save or message.
    moveBy(0, 0);
    release(vk::LButton);
    EXPECT_EQ(count("LMB+RMB soltado: rotacion de volante (roll) guardada."), 1);
    EXPECT_EQ(count("LMB soltado: posicion guardada."), 1);
    // Neither release may pass for a click, or a later one could pair with it.
    EXPECT_EQ(toggles(), 0);
}

// Drags and rolls act in World mode only, but clicks are still recognised in the others. A double
// click leads from Head to Car, and from Car back to World.
TEST_F(MouseTest, OutsideWorldModeNothingMovesButClicksToggleTheFix) {
    struct Case {
        PanelMode mode;
        PanelMode afterDoubleClick;
        const char* line;
    } cases[] = {
        {PanelMode::Head, PanelMode::Car, "FIX AL AUTO: panel anclado al coche. (Verde)"},
        {PanelMode::Car, PanelMode::World, "UNFIX: de vuelta a modo mundo."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        SetUp();
        // Has to follow SetUp, which resets the layer state that this writes to.
        installCar(makePose(axisAngle(0, 1, 0, 20), 0, 1.1f, 0), 0.3f, 0.6f, -0.2f);
        layerState.panels[0].placement.mode = c.mode;
        if (c.mode == PanelMode::Car) {
            // Gives Car mode an anchor and poses that differ from each other, so that samePanel
            // would notice if one were changed or overwritten.
            layerState.panels[0].placement.carAnchored = true;
            layerState.panels[0].placement.fixCarPose = makePose(axisAngle(0, 1, 0, 20), 0, 1, 0);
            layerState.panels[0].placement.carRelPose = makePose(axisAngle(1, 0, 0, -8), 0.2f, 0, -0.5f);
        }
        const PanelState before = layerState.panels[0].placement;
        for (int button : {vk::LButton, vk::RButton, vk::MButton}) {
            press(button);
            moveBy(60, 0);
            moveBy(0, 60);
            release(button);
            // Longer than the 400 ms pairing limit, so a release here cannot pair with a later
            // one.
            hostctl::advanceTick(1000);
        }
        // Now both buttons together: the roll must change and save nothing either.
        hostctl::setKey(vk::LButton, true);
        press(vk::RButton);
        moveBy(-100, 0);
        release(vk::RButton);
        release(vk::LButton);
        EXPECT_TRUE(samePanel(layerState.panels[0].placement, before));
        EXPECT_TRUE(logMessages().empty());

        hostctl::advanceTick(1000);
        click(vk::LButton, 300, 300);
        hostctl::advanceTick(200);
        click(vk::LButton, 305, 305);
        EXPECT_EQ(layerState.panels[0].placement.mode, c.afterDoubleClick);
        ASSERT_FALSE(logMessages().empty());
        EXPECT_EQ(logMessages().back(), c.line);
    }
}

// Switching edit mode on must drop the gesture state of the last session. The stored cursor (0, 0)
// is still marked valid and a left drag still marked as running, so with the real cursor at (400,
// 300) a poll that believed them would slide the panel by 400 * 0.0008 = 0.32 m to the side.
TEST_F(MouseTest, FirstPollAfterEditModeIsSwitchedOnMovesNothing) {
    // State left over from an earlier edit session.
    layerState.editMode = false;
    layerState.mouse.lastCursor = {0, 0};
    layerState.mouse.prevLeft = true;
    layerState.mouse.leftDragging = true;
    layerState.panels[0].placement.mode = PanelMode::World;
    hostctl::setCursor(400, 300);
    hostctl::setKey(vk::LButton, true);

    hostctl::setKey(vk::Control, true);
    hostctl::setKey(vk::Shift, true);
    hostctl::setKey(vk::E, true);
    pollKeyboardShortcuts();
    ASSERT_TRUE(layerState.editMode);
    hostctl::setKey(vk::E, false);
    pollKeyboardShortcuts();
    hostctl::setKey(vk::Control, false);
    hostctl::setKey(vk::Shift, false);
    pollKeyboardShortcuts();
    // Compares the position alone, because pressing E also turns the panel.
    EXPECT_TRUE(vecNear(layerState.panels[0].placement.worldPose.position, kDefaultWorldPose.position, 0));

    // The held button counts as pressed where edit mode began.
    for (int32_t x : {405, 408}) {
        hostctl::setCursor(x, 300);
        pollKeyboardShortcuts();
    }
    EXPECT_TRUE(vecNear(layerState.panels[0].placement.worldPose.position, kDefaultWorldPose.position, 0));
    // At 408 the cursor is 8 px from where edit mode began, one short of a drag. Measured from the
    // stale (0, 0) it would be far past the threshold.
    EXPECT_FALSE(layerState.mouse.leftDragging);
}

// With no readable cursor there is nothing to measure from, so the first good read may only set
// the reference. It finds (900, 700) while the stored position is (0, 0), and using the difference
// would turn the panel by a wide angle.
TEST_F(MouseTest, CursorReadsThatFailMoveNothingAndTheFirstGoodOneDoesNotJump) {
    // Edit mode begins while the cursor cannot be read, with a position from
    // an earlier edit session far from where the cursor really is.
    layerState.editMode = false;
    layerState.mouse.lastCursor = {0, 0};
    layerState.panels[0].placement.mode = PanelMode::World;
    hostctl::failCall(hostctl::Call::CursorPosition);
    hostctl::setCursor(900, 700);
    hostctl::setKey(vk::Control, true);
    hostctl::setKey(vk::Shift, true);
    hostctl::setKey(vk::E, true);
    pollKeyboardShortcuts();
    ASSERT_TRUE(layerState.editMode);
    for (int key : {vk::E, vk::Control, vk::Shift})
        hostctl::setKey(key, false);
    // Polls once with the keys up, so that shortcut and nudge are over before the start pose is
    // taken.
    pollKeyboardShortcuts();
    // E is also a nudge key: the switch-on poll turned the panel once.
    const XrPosef start = layerState.panels[0].placement.worldPose;

    // A middle press while the reads still fail, then they come back.
    press(vk::MButton);
    // A second poll with the button held shows that failed reads change nothing during a press
    // either.
    pollMouseGestures(layerState.mouse, layerState.panels[0].placement,
                      panelSurroundings(layerState, layerState.panels[0]));
    EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, start));
    hostctl::failCall(hostctl::Call::CursorPosition, false);
    pollMouseGestures(layerState.mouse, layerState.panels[0].placement,
                      panelSurroundings(layerState, layerState.panels[0]));
    EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, start));

    // From there on the turn follows the cursor's own movement.
    moveTo(910, 700);
    const XrQuaternionf turned = quatMultiply(start.orientation, eulerDeltaQuat(0, -10 * 0.06f, 0));
    EXPECT_TRUE(quatNear(layerState.panels[0].placement.worldPose.orientation, turned, 0));

    // A read that fails in the middle of the drag moves nothing; the next
    // good one applies the movement since the last good position.
    hostctl::failCall(hostctl::Call::CursorPosition);
    hostctl::setCursor(920, 700);
    pollMouseGestures(layerState.mouse, layerState.panels[0].placement,
                      panelSurroundings(layerState, layerState.panels[0]));
    EXPECT_TRUE(quatNear(layerState.panels[0].placement.worldPose.orientation, turned, 0));
    // The stored position is still (910, 700), so reading (920, 700) applies 10 px more and the
    // total is two turns of 10 px.
    hostctl::failCall(hostctl::Call::CursorPosition, false);
    pollMouseGestures(layerState.mouse, layerState.panels[0].placement,
                      panelSurroundings(layerState, layerState.panels[0]));
    EXPECT_TRUE(quatNear(layerState.panels[0].placement.worldPose.orientation,
                         quatMultiply(turned, eulerDeltaQuat(0, -10 * 0.06f, 0)), 0));
}

// press and moveBy poll once each, so three buttons give 6 key reads and the cursor is read twice.
// The clock stays unread because no click ends here.
TEST_F(MouseTest, OnePollReadsThreeButtonsAndTheCursor) {
    press(vk::LButton);
    moveBy(30, 0);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::AsyncKeyState), 6u);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::CursorPosition), 2u);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::TickCount), 0u);
}

}  // namespace
