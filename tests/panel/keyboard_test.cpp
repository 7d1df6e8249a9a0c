/*
 * Presses keys through hostctl, runs pollKeyboardShortcuts and checks what changed in layerState,
 * the log, the config file and the painted pattern. One poll handles three things in turn: the
 * Ctrl+Shift+letter shortcuts, the nudge keys and the mouse buttons, and several tests pin how
 * these meet in a single pass. A key change counts only once a poll has seen it, so the order of
 * setKey and poll is part of each scenario. Time moves only when a test sets or advances the tick,
 * which makes the repeat timing exact.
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

// Adds key gestures to PanelTest and keeps no state of its own. The tests share layerState, the
// log and the simulated keyboard, so a gesture that leaves a key down affects the next poll.
class KeyboardTest : public PanelTest {
protected:
    // Only changes the key state. The caller must poll before the product can notice the chord.
    void holdChord(bool down) {
        hostctl::setKey(vk::Control, down);
        hostctl::setKey(vk::Shift, down);
    }
    // Ctrl+Shift+letter, then the letter let go before the chord, as one
    // usually types it (which clears the latch).
    void shortcut(int letter) {
        holdChord(true);
        hostctl::setKey(letter, true);
        pollKeyboardShortcuts();
        hostctl::setKey(letter, false);
        pollKeyboardShortcuts();
        // The letter is already up here, so this lets go of the chord, and the last poll sees an
        // idle keyboard. The tick does not move during the whole gesture, so no held-key repeat
        // can come from it.
        hostctl::releaseAllKeys();
        pollKeyboardShortcuts();
    }
    // The second poll sees the key up, so the next tap is a fresh press and steps at once instead
    // of waiting for the repeat delay.
    void tap(int key) {
        hostctl::setKey(key, true);
        pollKeyboardShortcuts();
        hostctl::setKey(key, false);
        pollKeyboardShortcuts();
        hostctl::advanceTick(100);
    }
    int count(const std::string& line) const {
        int n = 0;
        for (const std::string& m : logMessages())
            n += m == line;
        return n;
    }
    // Sets the flags directly instead of using the shortcut. Ctrl+Shift+E would also write a log
    // line and turn the panel by the E nudge, and would spoil tests that expect an empty log or an
    // exact pose.
    void enterEditMode() {
        layerState.editMode = true;
        layerState.mouse.lastCursorValid = true;
    }
};

TEST_F(KeyboardTest, HoldingTheChordTogglesOnce) {
    holdChord(true);
    hostctl::setKey(vk::V, true);
    // 300 polls of 11 ms hold the chord for 3.3 s, far beyond the 250 ms after which a nudge key
    // would repeat. A shortcut must not repeat at all, hence the single log line.
    for (int i = 0; i < 300; ++i) {
        pollKeyboardShortcuts();
        hostctl::advanceTick(11);
    }
    EXPECT_TRUE(layerState.overlayEnabled);
    EXPECT_EQ(logMessages(), Lines{"TOGGLE -> ON"});
}

TEST_F(KeyboardTest, LatchClearsOnlyWhenTheLetterIsSeenUpUnderTheChord) {
    holdChord(true);
    hostctl::setKey(vk::V, true);
    pollKeyboardShortcuts();
    ASSERT_TRUE(layerState.overlayEnabled);

    // Ctrl let go before V: V's release goes unseen by the latch.
    hostctl::setKey(vk::Control, false);
    pollKeyboardShortcuts();
    hostctl::setKey(vk::V, false);
    pollKeyboardShortcuts();
    holdChord(true);
    hostctl::setKey(vk::V, true);
    // V is down under the chord again, but no poll has seen it up with both Ctrl and Shift held.
    // The latch from the first press still stands, so these polls toggle nothing.
    for (int i = 0; i < 3; ++i)
        pollKeyboardShortcuts();
    EXPECT_TRUE(layerState.overlayEnabled);

    // This time V goes up while the chord is held. That poll clears the latch and the next press
    // toggles to OFF.
    hostctl::setKey(vk::V, false);
    pollKeyboardShortcuts();
    hostctl::setKey(vk::V, true);
    pollKeyboardShortcuts();
    EXPECT_FALSE(layerState.overlayEnabled);
    EXPECT_EQ(logMessages(), (Lines{"TOGGLE -> ON", "TOGGLE -> OFF"}));
}

TEST_F(KeyboardTest, ChordFirstAndTheLetterLaterFires) {
    holdChord(true);
    for (int i = 0; i < 5; ++i)
        pollKeyboardShortcuts();
    EXPECT_FALSE(layerState.overlayEnabled);
    hostctl::setKey(vk::V, true);
    pollKeyboardShortcuts();
    EXPECT_TRUE(layerState.overlayEnabled);
    // The letter without the chord does nothing and leaves the latch alone.
    hostctl::releaseAllKeys();
    hostctl::setKey(vk::V, true);
    pollKeyboardShortcuts();
    // Shift with V is still only half the chord, so the overlay stays on and the log keeps its one
    // line.
    hostctl::setKey(vk::Shift, true);
    pollKeyboardShortcuts();
    EXPECT_TRUE(layerState.overlayEnabled);
    EXPECT_EQ(logMessages(), Lines{"TOGGLE -> ON"});
}

TEST_F(KeyboardTest, ToggleLogsTheNewStateAndRestartsTheFrameCounters) {
    layerState.injectedFrameCount = 1234;
    layerState.detailLineCount = 8;
    shortcut(vk::V);
    EXPECT_TRUE(layerState.overlayEnabled);
    EXPECT_EQ(layerState.injectedFrameCount, 0u);
    EXPECT_EQ(layerState.detailLineCount, 0u);

    layerState.injectedFrameCount = 50;
    layerState.detailLineCount = 3;
    shortcut(vk::V);
    EXPECT_FALSE(layerState.overlayEnabled);
    // Only the change to ON zeroes the counters. Switching off leaves 50 and 3 as they were, and
    // the next ON clears them.
    EXPECT_EQ(layerState.injectedFrameCount, 50u);
    EXPECT_EQ(layerState.detailLineCount, 3u);

    // As after the failure guard switched it off.
    shortcut(vk::V);
    EXPECT_TRUE(layerState.overlayEnabled);
    EXPECT_EQ(layerState.injectedFrameCount, 0u);
    EXPECT_EQ(logMessages(), (Lines{"TOGGLE -> ON", "TOGGLE -> OFF", "TOGGLE -> ON"}));
}

// The shortcut goes from World to Head, and from either Head or Car to World, so Car is never
// reached with it.
TEST_F(KeyboardTest, ModeShortcutCyclesWorldHeadWorld) {
    struct Case {
        PanelMode from, to;
        const char* line;
    } cases[] = {
        {PanelMode::World, PanelMode::Head, "MODO -> CABEZA (diag)"},
        {PanelMode::Head, PanelMode::World, "MODO -> MUNDO"},
        {PanelMode::Car, PanelMode::World, "MODO -> MUNDO (desfijado)"},
    };
    for (const Case& c : cases) {
        // gtest has already run SetUp once for this test. Running it again gives each row a fresh
        // panel and an empty log, which the comparison with a single line depends on. No TearDown
        // runs in between.
        SetUp();
        layerState.panels[0].placement.mode = c.from;
        layerState.panels[0].placement.carAnchored = c.from == PanelMode::Car;
        // Three different poses, so that a conversion or a mix-up between them would show in the
        // comparison below.
        layerState.panels[0].placement.worldPose = makePose(axisAngle(0, 1, 0, 20), 1, 2, 3);
        layerState.panels[0].placement.carRelPose = makePose(axisAngle(1, 0, 0, 5), 0, 0, -1);
        layerState.panels[0].placement.fixCarPose = makePose(axisAngle(0, 0, 1, 5), 4, 5, 6);
        const PanelState before = layerState.panels[0].placement;
        shortcut(vk::M);
        EXPECT_EQ(layerState.panels[0].placement.mode, c.to);
        EXPECT_EQ(logMessages(), Lines{c.line});
        // Nothing converted, nothing cleared, nothing saved; only repainted.
        PanelState expected = before;
        // Mode is the only field allowed to differ. In the Car row this means carAnchored stays
        // true and the anchor poses survive the switch to World.
        expected.mode = c.to;
        EXPECT_TRUE(samePanel(layerState.panels[0].placement, expected));
        EXPECT_FALSE(configFileExists());
        EXPECT_EQ(patternInterior(), kYellow);
    }
}

TEST_F(KeyboardTest, ModeShortcutFromCarShowsTheWorldPoseAndAFixReplacesTheAnchor) {
    const XrPosef head = makePose(axisAngle(0, 1, 0, 30), 0.1f, 1.2f, 0.2f);
    installCar(head, 0.3f, 0.6f, -0.2f);
    layerState.panels[0].placement.worldPose = makePose(axisAngle(1, 0, 0, -8), 0.3f, -0.12f, -0.55f);
    // Fixing to the car leaves worldPose alone, so this is also the pose that World mode must show
    // again after the shortcut.
    const XrPosef beforeFix = layerState.panels[0].placement.worldPose;
    toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    ASSERT_EQ(layerState.panels[0].placement.mode, PanelMode::Car);
    const XrPosef firstAnchor = layerState.panels[0].placement.fixCarPose;

    shortcut(vk::M);
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::World);
    // The anchor flag outlives the mode change. The next fix must therefore go by the mode and not
    // by this flag, or it would release the panel instead of anchoring it.
    EXPECT_TRUE(layerState.panels[0].placement.carAnchored);
    const QuadPlacement shown =
        computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0]));
    EXPECT_EQ(shown.space, kLocalSpace);
    EXPECT_TRUE(samePose(shown.pose, beforeFix));

    // The head moves 0.5 in LOCAL while the telemetry stays put, so the car's computed position
    // moves by the same 0.5. A new anchor must show that shift; a reused one would keep the old x.
    locateStandIn().headPose.position.x += 0.5f;
    toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::Car);
    EXPECT_NEAR(layerState.panels[0].placement.fixCarPose.position.x, firstAnchor.position.x + 0.5f, 1e-6);
}

TEST_F(KeyboardTest, EditShortcutTogglesEditModeAndLogs) {
    layerState.panels[0].placement.mode = PanelMode::Head;  // no nudges from the E key itself
    hostctl::setCursor(640, 360);
    // Every flag starts true, so a flag found false after the poll was cleared by entering edit
    // mode.
    layerState.mouse.prevLeft = layerState.mouse.prevRight = layerState.mouse.prevMiddle = true;
    layerState.mouse.leftDragging = layerState.mouse.rightDragging = layerState.mouse.middleDragging = true;
    // A roll held through the switch stays a roll.
    layerState.mouse.rolling = true;
    hostctl::setKey(vk::LButton, true);
    hostctl::setKey(vk::RButton, true);
    holdChord(true);
    hostctl::setKey(vk::E, true);
    pollKeyboardShortcuts();
    EXPECT_TRUE(layerState.editMode);
    EXPECT_EQ(logMessages(), Lines{"EDIT -> ON (raton)."});
    EXPECT_EQ(patternInterior(), kOrange);
    const MouseEditState& m = layerState.mouse;
    EXPECT_TRUE(m.lastCursorValid);
    EXPECT_EQ(m.lastCursor.x, 640);
    EXPECT_EQ(m.lastCursor.y, 360);
    // The mouse poll of the same frame already saw both buttons held again.
    EXPECT_TRUE(m.prevLeft && m.prevRight);
    // The middle button is not held, so its prev flag stays cleared. The drag flags stay cleared
    // too, even for the two buttons that are down.
    EXPECT_FALSE(m.prevMiddle || m.leftDragging || m.rightDragging || m.middleDragging);
    EXPECT_TRUE(m.rolling);
    EXPECT_FALSE(configFileExists());
    hostctl::setKey(vk::E, false);
    pollKeyboardShortcuts();
    hostctl::releaseAllKeys();
    layerState.mouse.rolling = false;

    // Marks the log so that newLogMessages returns only what leaving edit mode writes.
    markLog();
    shortcut(vk::E);
    EXPECT_FALSE(layerState.editMode);
    const Lines lines = newLogMessages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "EDIT -> OFF (guardado).");
    // Leaving edit mode saves, while entering it above left no file.
    EXPECT_EQ(configFileBytes(), formatPanelConfig(layerState.panels[0].placement));
    EXPECT_EQ(patternInterior(), kYellow);
}

TEST_F(KeyboardTest, EditShortcutFromCarModeUnfixesFirst) {
    const XrPosef head = makePose(axisAngle(0, 1, 0, -25), 0.1f, 1.2f, 0.2f);
    installCar(head, 0.3f, 0.6f, -0.2f);
    toggleCarFix(layerState.panels[0].placement, panelSurroundings(layerState, layerState.panels[0]));
    ASSERT_EQ(layerState.panels[0].placement.mode, PanelMode::Car);
    // The head moves 5 cm inside the car after the fix, from 0.3 to 0.35, while its LOCAL pose
    // stays. The pose shown now differs from the one at the moment of fixing, and the unfix has to
    // keep this later one.
    telemetry.setHead(0.35f, 0.6f, -0.2f);
    const XrPosef shown =
        computeQuadPlacement(layerState.panels[0].placement, carSources(layerState, layerState.panels[0])).pose;

    markLog();
    holdChord(true);
    hostctl::setKey(vk::E, true);
    pollKeyboardShortcuts();
    EXPECT_TRUE(layerState.editMode);
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::World);
    EXPECT_FALSE(layerState.panels[0].placement.carAnchored);
    const Lines lines = newLogMessages();
    // Stops the test before size() - 2 could wrap around on a shorter log.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "EDIT: desanclado del auto para mover.");
    EXPECT_EQ(lines.back(), "EDIT -> ON (raton).");
    // Converted back into worldPose, then turned by the E nudge of the same poll.
    EXPECT_TRUE(samePose(layerState.panels[0].placement.savedPose, shown));
    // A tolerance of 0: the E nudge only turns the panel, so the converted position must come
    // through exactly. savedPose above equals the unturned pose, which shows it was stored before
    // the nudge.
    EXPECT_TRUE(vecNear(layerState.panels[0].placement.worldPose.position, shown.position, 0));
    EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose,
                         {quatMultiply(shown.orientation, eulerDeltaQuat(0, 2, 0)), shown.position}));
    EXPECT_EQ(patternInterior(), kOrange);
}

TEST_F(KeyboardTest, SaveRecenterAndFixShortcuts) {
    struct Case {
        int letter;
        const char* lastLine;
    } cases[] = {
        {vk::S, "SAVE: configuracion guardada (modo world)"},
        {vk::R, "RECENTER -> posicion persistida restaurada."},
        {vk::F, "FIX: no se pudo calcular pose del auto (SDK o espacio no disponible)."},
    };
    for (const Case& c : cases) {
        SetUp();
        // Moves the panel off its defaults so that each shortcut has something to save, restore or
        // leave alone. Edit mode is off, so S does not also pitch the panel.
        layerState.panels[0].placement.worldPose.position.x = 1.25f;
        layerState.panels[0].placement.scale = 2.0f;
        shortcut(c.letter);
        ASSERT_FALSE(logMessages().empty());
        EXPECT_EQ(logMessages().back(), c.lastLine);
        if (c.letter == vk::S) {
            EXPECT_EQ(configFileBytes(), formatPanelConfig(layerState.panels[0].placement));
        } else {
            // Neither a recenter nor a failed fix writes the config. No car is installed in this
            // test, which is why F ends in its error line.
            EXPECT_FALSE(configFileExists());
        }
        if (c.letter == vk::R) {
            // Nothing was saved since SetUp, so recentering returns to the default pose. The scale
            // goes back from 2 to 1 as well.
            EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, kDefaultWorldPose));
            EXPECT_EQ(layerState.panels[0].placement.scale, 1.0f);
        }
    }
}

TEST_F(KeyboardTest, FixShortcutAnchorsAndReleases) {
    installCar(makePose(axisAngle(0, 1, 0, 15), 0, 1.1f, 0), 0.3f, 0.6f, -0.2f);
    shortcut(vk::F);
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::Car);
    ASSERT_FALSE(logMessages().empty());
    EXPECT_EQ(logMessages().back(), "FIX AL AUTO: panel anclado al coche. (Verde)");
    // A second press works because the gesture let F go under the chord and so cleared the latch.
    shortcut(vk::F);
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::World);
    EXPECT_EQ(logMessages().back(), "UNFIX: de vuelta a modo mundo.");
}

TEST_F(KeyboardTest, ShortcutLettersAlsoNudgeInTheSamePoll) {
    const XrQuaternionf q0 = layerState.panels[0].placement.worldPose.orientation;
    holdChord(true);
    hostctl::setKey(vk::E, true);
    pollKeyboardShortcuts();
    ASSERT_TRUE(layerState.editMode);
    // The shortcut runs first and turns edit mode on, so the nudge step of the same poll already
    // accepts E as a yaw key. The delta is the right-hand factor, which turns the panel about its
    // own axes.
    const XrQuaternionf q1 = quatMultiply(q0, eulerDeltaQuat(0, 2, 0));
    EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, {q1, kDefaultWorldPose.position}));
    // Held past 250 ms the yaw repeats.
    hostctl::advanceTick(300);
    pollKeyboardShortcuts();
    const XrQuaternionf q2 = quatMultiply(q1, eulerDeltaQuat(0, 2, 0));
    EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose, {q2, kDefaultWorldPose.position}));
    // The yaw repeated but the shortcut did not: E is still latched, so edit mode stays on.
    EXPECT_TRUE(layerState.editMode);

    // Ctrl+Shift+S saves the placement first, then pitches it.
    hostctl::releaseAllKeys();
    pollKeyboardShortcuts();
    // Taken before the poll because S does two things in it: the file and savedPose must match
    // this copy, while worldPose ends up pitched by a further 2.
    const PanelState beforeSave = layerState.panels[0].placement;
    holdChord(true);
    hostctl::setKey(vk::S, true);
    pollKeyboardShortcuts();
    EXPECT_EQ(configFileBytes(), formatPanelConfig(beforeSave));
    EXPECT_TRUE(samePose(layerState.panels[0].placement.savedPose, beforeSave.worldPose));
    EXPECT_TRUE(samePose(layerState.panels[0].placement.worldPose,
                         {quatMultiply(q2, eulerDeltaQuat(2, 0, 0)), kDefaultWorldPose.position}));
}

TEST_F(KeyboardTest, NudgeKeysStepAlongLocalAxesAndTurnAboutThePanels) {
    struct Case {
        int key;
        XrVector3f move;
        float pitch, yaw;
    } cases[] = {
        {vk::Left, {-0.02f, 0, 0}, 0, 0}, {vk::Right, {0.02f, 0, 0}, 0, 0}, {vk::Up, {0, 0.02f, 0}, 0, 0},
        {vk::Down, {0, -0.02f, 0}, 0, 0}, {vk::Next, {0, 0, -0.02f}, 0, 0}, {vk::Prior, {0, 0, 0.02f}, 0, 0},
        {vk::Q, {0, 0, 0}, 0, -2},        {vk::E, {0, 0, 0}, 0, 2},         {vk::W, {0, 0, 0}, -2, 0},
        {vk::S, {0, 0, 0}, 2, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        enterEditMode();
        // Turned away from the room's axes: the steps still follow LOCAL.
        layerState.panels[0].placement.worldPose.orientation = axisAngle(0.3, 1, 0.2, 70);
        const XrPosef before = layerState.panels[0].placement.worldPose;
        tap(c.key);
        const XrPosef after = layerState.panels[0].placement.worldPose;
        const XrPosef expected{
            quatMultiply(before.orientation, eulerDeltaQuat(c.pitch, c.yaw, 0)),
            {before.position.x + c.move.x, before.position.y + c.move.y, before.position.z + c.move.z}};
        // A key either moves or turns, never both. The half of the pose it must not touch is
        // compared with the value from before the tap.
        if (c.pitch == 0 && c.yaw == 0) {
            EXPECT_TRUE(samePose({before.orientation, expected.position}, after)) << c.key;
        } else {
            EXPECT_TRUE(samePose({expected.orientation, before.position}, after)) << c.key;
        }
        EXPECT_TRUE(logMessages().empty());
        EXPECT_FALSE(configFileExists());
    }
}

TEST_F(KeyboardTest, FiveTapsRightMoveTenCentimetres) {
    enterEditMode();
    // With the panel turned by 90, a step along its own x axis would change z. The expected result
    // moves only x, from 0.3 to 0.4 in five steps of 0.02.
    layerState.panels[0].placement.worldPose.orientation = axisAngle(0, 1, 0, 90);
    for (int i = 0; i < 5; ++i)
        tap(vk::Right);
    EXPECT_TRUE(vecNear(layerState.panels[0].placement.worldPose.position, {0.4f, -0.12f, -0.55f}, 1e-6));
}

TEST_F(KeyboardTest, HeldKeyRepeatsAfter250MsAtMostEvery60Ms) {
    enterEditMode();
    const float z0 = layerState.panels[0].placement.worldPose.position.z;
    // The first press steps at once. The first repeat comes at 250 ms (10249 no, 10250 yes), and
    // later ones need 60 ms since the last step (10309 no, 10310 yes). The 90 ms gap to 10400
    // gives one step, not two. Letting go at 10470 resets the delay: the press at 10480 steps at
    // once and then repeats only at 10730.
    struct Step {
        uint64_t tick;
        bool down;
        int steps;  // total so far
    } steps[] = {
        {10000, true, 1}, {10100, true, 1}, {10249, true, 1}, {10250, true, 2}, {10300, true, 2}, {10309, true, 2},
        {10310, true, 3}, {10369, true, 3}, {10400, true, 4}, {10401, true, 4}, {10460, true, 5}, {10470, false, 5},
        {10480, true, 6}, {10500, true, 6}, {10729, true, 6}, {10730, true, 7},
    };
    for (const Step& s : steps) {
        hostctl::setTick(s.tick);
        hostctl::setKey(vk::Next, s.down);
        pollKeyboardShortcuts();
        // The total is compared with a tolerance because the product adds 0.02 in float one step
        // at a time.
        EXPECT_NEAR(layerState.panels[0].placement.worldPose.position.z, z0 - 0.02f * static_cast<float>(s.steps), 1e-5)
            << "at " << s.tick;
    }
}

TEST_F(KeyboardTest, NudgesOnlyInEditModeAndWorldMode) {
    // Each row breaks one of the two conditions for a nudge: edit mode off in World, then edit
    // mode on in Head and in Car.
    struct Case {
        bool edit;
        PanelMode mode;
    } cases[] = {{false, PanelMode::World}, {true, PanelMode::Head}, {true, PanelMode::Car}};
    for (const Case& c : cases) {
        SetUp();
        if (c.edit)
            enterEditMode();
        layerState.panels[0].placement.mode = c.mode;
        layerState.panels[0].placement.carAnchored = c.mode == PanelMode::Car;
        const PanelState before = layerState.panels[0].placement;
        for (int key : {vk::Left, vk::Right, vk::Up, vk::Down, vk::Next, vk::Prior, vk::Q, vk::E, vk::W, vk::S})
            hostctl::setKey(key, true);
        // 20 polls 100 ms apart cover 2 s, so both the first press and the repeats get their
        // chance.
        for (int i = 0; i < 20; ++i) {
            pollKeyboardShortcuts();
            hostctl::advanceTick(100);
        }
        EXPECT_TRUE(samePanel(layerState.panels[0].placement, before));
    }
}

TEST_F(KeyboardTest, OnePollReadsTheLettersOnlyUnderTheChord) {
    enterEditMode();
    pollKeyboardShortcuts();
    // Ctrl and Shift, the ten nudge keys and the mouse's three buttons: with
    // the chord up no letter can fire, so none is read.
    EXPECT_EQ(hostctl::callCount(hostctl::Call::AsyncKeyState), 2u + 10u + 3u);
    // The tick is read once for each nudge key, even though none of them is down.
    EXPECT_EQ(hostctl::callCount(hostctl::Call::TickCount), 10u);
    // Cleared directly, since the shortcut would add key reads of its own. The counts are never
    // reset, so each expectation is the earlier total plus the new reads.
    layerState.editMode = false;
    pollKeyboardShortcuts();
    // Outside edit mode the nudge keys and the mouse buttons are not read, which leaves just Ctrl
    // and Shift: 15 + 2 = 17.
    EXPECT_EQ(hostctl::callCount(hostctl::Call::AsyncKeyState), 15u + 2u);
    hostctl::setKey(vk::Control, true);
    hostctl::setKey(vk::Shift, true);
    pollKeyboardShortcuts();
    EXPECT_EQ(hostctl::callCount(hostctl::Call::AsyncKeyState), 17u + 2u + 8u) << "the chord, then eight letters";
}

}  // namespace
