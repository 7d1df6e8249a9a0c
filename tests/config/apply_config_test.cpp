// The file's bytes applied to a placement, without files or log.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "config/panel_config.h"

namespace {

// What setupOverlay has prepared when it loads: the defaults.
PanelState preparedPanel() {
    // Opacity, gaze fade and the two car poses are not set here and keep PanelState's own initial
    // values. Tests below depend on that: without an opacity line they expect 1, and without
    // car_qw there is no usable anchor.
    PanelState panel;
    panel.worldPose = kDefaultWorldPose;
    panel.scale = 1.0f;
    panel.carAnchored = false;
    return panel;
}

// Applies `text` held in a heap block of exactly its length (no terminator).
ParsedPanelConfig applyExact(const std::string& text, PanelState& panel) {
    // A read past the end leaves this block, where a memory checker can report it; a std::string
    // would hide a read of one byte too many behind its terminator. An empty text still gets one
    // byte, so the pointer refers to real storage.
    std::unique_ptr<char[]> bytes(new char[text.size() == 0 ? 1 : text.size()]);
    std::memcpy(bytes.get(), text.data(), text.size());
    return applyPanelConfig(bytes.get(), text.size(), panel);
}

// The comparison is exact, without a tolerance, so expected values must be floats that were copied
// or that the text parses to.
void expectPose(const XrPosef& actual, const XrPosef& expected) {
    EXPECT_EQ(actual.orientation.x, expected.orientation.x);
    EXPECT_EQ(actual.orientation.y, expected.orientation.y);
    EXPECT_EQ(actual.orientation.z, expected.orientation.z);
    EXPECT_EQ(actual.orientation.w, expected.orientation.w);
    EXPECT_EQ(actual.position.x, expected.position.x);
    EXPECT_EQ(actual.position.y, expected.position.y);
    EXPECT_EQ(actual.position.z, expected.position.z);
}

TEST(ApplyPanelConfig, ScaleIsClampedAndOnlyItsExactKeyCounts) {
    struct Case {
        const char* text;
        float scale;
    } cases[] = {
        {"scale=10", 3.0f},
        {"scale=3", 3.0f},
        {"scale=2.9999", 2.9999f},
        {"scale=0.2", 0.3f},
        {"scale=-5", 0.3f},
        {"scale=abc", 0.3f},
        {"scale=", 0.3f},
        {"scale= 2", 2.0f},
        {"scale=1.5x", 1.5f},
        {"scale=2\r\n", 2.0f},
        {"scale=2\r\r\n", 2.0f},
        {"scale=2\nscale=0.5\n", 0.5f},
        {" scale=2", 1.7f},
        {"Scale=2", 1.7f},
        {"scale =2", 1.7f},
        {"scale", 1.7f},
        {"\xEF\xBB\xBFscale=2\n", 1.7f},
        // Not a number the panel could be drawn with: the line counts as missing.
        {"scale=nan", 1.7f},
        {"scale=inf", 1.7f},
        {"scale=-inf", 1.7f},
        {"scale=1e39", 1.7f},
        {"scale=2\nscale=nan\n", 2.0f},
    };
    for (const Case& c : cases) {
        PanelState panel = preparedPanel();
        // 1.7 is neither the default nor a limit, so the result tells what happened to the line:
        // 1.7 means it was ignored, 0.3 that it was read and clamped. "scale=abc" reads as 0 and
        // becomes 0.3, while "scale=1e39" is too large for a float and is ignored. With two lines
        // the last usable one wins.
        panel.scale = 1.7f;
        applyExact(c.text, panel);
        EXPECT_EQ(panel.scale, c.scale) << '"' << c.text << '"';
        // The saved scale must be the one after clamping, not the number in the file.
        EXPECT_EQ(panel.savedScale, panel.scale);
    }
}

// Unlike scale, these numbers are not limited: qw=2 stays 2. Text that is no number reads as 0, so
// pz=abc moves the panel to 0 instead of keeping -0.55. The last line has no line end and must
// count all the same.
TEST(ApplyPanelConfig, PositionAndOrientationKeysSetTheirFieldsUnchecked) {
    PanelState panel = preparedPanel();
    applyExact(
        "px=1.25\npy=-2\r\npz=abc\nqx=0.1\nqy=0.2\nqz=0.3\nqw=2\n"
        "car_px=4\ncar_py=5\ncar_pz=6\ncar_qx=0.5\ncar_qy=0.6\ncar_qz=0.7\ncar_qw=0.8\n"
        "fix_px=7\nfix_py=8\nfix_pz=9\nfix_qx=-0.5\nfix_qy=-0.6\nfix_qz=-0.7\nfix_qw=-0.8",
        panel);
    expectPose(panel.worldPose, {{0.1f, 0.2f, 0.3f, 2.0f}, {1.25f, -2.0f, 0.0f}});
    expectPose(panel.carRelPose, {{0.5f, 0.6f, 0.7f, 0.8f}, {4, 5, 6}});
    expectPose(panel.fixCarPose, {{-0.5f, -0.6f, -0.7f, -0.8f}, {7, 8, 9}});
    // The saved pose has to follow the loaded one, or it would still describe the placement from
    // before the load.
    expectPose(panel.savedPose, panel.worldPose);
}

TEST(ApplyPanelConfig, MissingAndNonFiniteValuesKeepTheirFields) {
    PanelState panel = preparedPanel();
    // The fields start with distinct values other than zero, so one that was wrongly cleared or
    // mixed up with another would show.
    panel.carRelPose = {{0.1f, 0.2f, 0.3f, 0.4f}, {1, 2, 3}};
    panel.fixCarPose = {{0.5f, 0.6f, 0.7f, 0.8f}, {4, 5, 6}};
    applyExact("px=nan\npy=inf\npz=-infinity\nqx=NAN(1)\nqw=1e39\ncar_px=nan\ncar_qw=inf\nfix_pz=-1e40\nfix_qx=nan\n",
               panel);
    expectPose(panel.worldPose, kDefaultWorldPose);
    expectPose(panel.carRelPose, {{0.1f, 0.2f, 0.3f, 0.4f}, {1, 2, 3}});
    expectPose(panel.fixCarPose, {{0.5f, 0.6f, 0.7f, 0.8f}, {4, 5, 6}});
}

// The limit applies to the sum of the squares of the four parts and is 0.001: 0.0316 squared is
// 0.000999 and gives the default, 0.0317 squared is 0.001005 and is kept. Those rows also set
// qx=0, because the default qx of -0.069756 contributes about 0.0049 by itself and would lift the
// sum over the limit.
TEST(ApplyPanelConfig, NearlyZeroWorldOrientationBecomesTheDefault) {
    struct Case {
        const char* text;
        XrQuaternionf orientation;
    } cases[] = {
        {"qx=0\nqy=0\nqz=0\nqw=0\n", kDefaultWorldPose.orientation},
        {"qx=0\nqw=0.0316\n", kDefaultWorldPose.orientation},  // 0.000999 in all
        {"qx=0\nqw=0.0317\n", {0, 0, 0, 0.0317f}},             // 0.001005 in all
        {"qw=2\n", {-0.069756f, 0, 0, 2}},                     // not normalised
        {"qx=0.5\nqy=0.5\nqz=0.5\nqw=0.5\n", {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        PanelState panel = preparedPanel();
        applyExact(c.text, panel);
        EXPECT_EQ(panel.worldPose.orientation.x, c.orientation.x) << c.text;
        EXPECT_EQ(panel.worldPose.orientation.y, c.orientation.y) << c.text;
        EXPECT_EQ(panel.worldPose.orientation.z, c.orientation.z) << c.text;
        EXPECT_EQ(panel.worldPose.orientation.w, c.orientation.w) << c.text;
        // The repaired orientation must reach the saved pose too, not just the current one.
        EXPECT_EQ(panel.savedPose.orientation.w, c.orientation.w) << c.text;
    }
}

// modeText is the word as read, mode is what came of it, so "mode=car" without a usable car
// orientation gives "car" and World. The lines may come in either order. One CR before the line
// end is dropped, so "car\r\r\n" leaves "car\r", which is not the exact word. A good fix_qw does
// not make up for a zero car orientation.
TEST(ApplyPanelConfig, CarModeNeedsTheExactWordAndAUsableAnchor) {
    struct Case {
        const char* text;
        PanelMode mode;
        const char* modeText;
    } cases[] = {
        {"", PanelMode::World, "world"},
        {"mode=world\n", PanelMode::World, "world"},
        {"mode=car\ncar_qw=1\n", PanelMode::Car, "car"},
        {"mode=car\r\ncar_qw=1\r\n", PanelMode::Car, "car"},
        {"car_qw=1\nmode=car", PanelMode::Car, "car"},
        {"mode=car\n", PanelMode::World, "car"},
        {"mode=car\ncar_qx=0\ncar_qy=0\ncar_qz=0\ncar_qw=0\nfix_qw=1\n", PanelMode::World, "car"},
        {"mode=car\ncar_qw=0.0316\n", PanelMode::World, "car"},
        {"mode=car\ncar_qw=nan\n", PanelMode::World, "car"},
        {"mode=car \ncar_qw=1\n", PanelMode::World, "car "},
        {"mode=CAR\ncar_qw=1\n", PanelMode::World, "CAR"},
        {"mode=car\r\r\ncar_qw=1\n", PanelMode::World, "car\r"},
        {"mode=head\ncar_qw=1\n", PanelMode::World, "head"},
        {"mode=\ncar_qw=1\n", PanelMode::World, ""},
        {"mode=car\ncar_qw=1\nmode=world\n", PanelMode::World, "world"},
        {" mode=car\ncar_qw=1\n", PanelMode::World, "world"},
        {"\xEF\xBB\xBFmode=car\ncar_qw=1\n", PanelMode::World, "world"},
    };
    for (const Case& c : cases) {
        // Anchored before: only the file decides.
        PanelState panel = preparedPanel();
        panel.mode = PanelMode::Car;
        panel.carAnchored = true;
        const ParsedPanelConfig parsed = applyExact(c.text, panel);
        EXPECT_EQ(parsed.modeText, c.modeText) << '"' << c.text << '"';
        EXPECT_EQ(panel.mode, c.mode) << '"' << c.text << '"';
        EXPECT_EQ(panel.carAnchored, c.mode == PanelMode::Car) << '"' << c.text << '"';
        // Mode, carAnchored and anchorRestored have to agree: car mode without an anchor, or an
        // anchor left over from before the load, must not come out of any row.
        EXPECT_EQ(parsed.anchorRestored, c.mode == PanelMode::Car) << '"' << c.text << '"';
    }
}

TEST(ApplyPanelConfig, AnEmptyFileGivesTheDefaultsInWorldMode) {
    PanelState panel = preparedPanel();
    // Head mode and the odd saved values are leftovers that the load must replace. The saved pose
    // and scale are then taken from the prepared ones, not kept.
    panel.mode = PanelMode::Head;
    panel.savedPose = {{0, 0, 0, 1}, {9, 9, 9}};
    panel.savedScale = 2.5f;
    // A null pointer is allowed together with size 0, so an empty file needs no buffer.
    const ParsedPanelConfig parsed = applyPanelConfig(nullptr, 0, panel);
    EXPECT_EQ(parsed.modeText, "world");
    EXPECT_FALSE(parsed.anchorRestored);
    EXPECT_EQ(panel.mode, PanelMode::World);
    EXPECT_FALSE(panel.carAnchored);
    expectPose(panel.worldPose, kDefaultWorldPose);
    expectPose(panel.savedPose, kDefaultWorldPose);
    EXPECT_EQ(panel.savedScale, 1.0f);
}

TEST(ApplyPanelConfig, ReadsNothingPastTheSize) {
    // The bytes after `size` would change every field if they were read.
    const std::string text = "scale=2\npx=1\nmode=car\ncar_qw=1\nscale=2.5";
    // At size 6 "scale=" has no digits, reads as 0 and is clamped to 0.3. At size 11 the text ends
    // right after "px=" (8 + 3 bytes), so px becomes 0 instead of the default 0.3. Two bytes short
    // of the end, "scale=2.5" is cut to "scale=2".
    struct Case {
        std::size_t size;
        float scale;
        float px;
        PanelMode mode;
    } cases[] = {
        {6, 0.3f, 0.3f, PanelMode::World},              // "scale="
        {7, 2.0f, 0.3f, PanelMode::World},              // "scale=2"
        {11, 2.0f, 0.0f, PanelMode::World},             // "px=" cut after the key
        {text.size() - 2, 2.0f, 1.0f, PanelMode::Car},  // "scale=2" again, "2.5" cut to "2"
        {text.size(), 2.5f, 1.0f, PanelMode::Car},
    };
    for (const Case& c : cases) {
        PanelState panel = preparedPanel();
        applyExact(text.substr(0, c.size), panel);
        EXPECT_EQ(panel.scale, c.scale) << "size " << c.size;
        EXPECT_EQ(panel.worldPose.position.x, c.px) << "size " << c.size;
        EXPECT_EQ(panel.mode, c.mode) << "size " << c.size;
    }
}

TEST(FormatPanelConfig, TheDefaultPlacementIsNineLinesWithCrLf) {
    // The numbers are written in their shortest form, so a scale of 1 has no decimals, and CRLF
    // ends the last line too.
    EXPECT_EQ(formatPanelConfig(preparedPanel()),
              "mode=world\r\nscale=1\r\npx=0.3\r\npy=-0.12\r\npz=-0.55\r\n"
              "qx=-0.069756\r\nqy=0\r\nqz=0\r\nqw=0.997564\r\n");
}

TEST(FormatPanelConfig, AnAnchoredPlacementAddsTheCarAndFixLines) {
    PanelState panel = preparedPanel();
    panel.carAnchored = true;
    // Six significant digits are written, so 1.23456789 becomes 1.23457 and, below, 123456789
    // becomes 1.23457e+08. The sign of a negative zero is kept as "-0".
    panel.worldPose.position.x = 1.23456789f;
    panel.carRelPose = {{0.1f, 0.2f, 0.3f, 0.9f}, {-1, -0.0f, 1e-7f}};
    panel.fixCarPose = {{0, 0, 0, 1}, {123456789.0f, 2.5f, -3}};
    const char* const carAndFix =
        "car_px=-1\r\ncar_py=-0\r\ncar_pz=1e-07\r\ncar_qx=0.1\r\ncar_qy=0.2\r\ncar_qz=0.3\r\ncar_qw=0.9\r\n"
        "fix_px=1.23457e+08\r\nfix_py=2.5\r\nfix_pz=-3\r\nfix_qx=0\r\nfix_qy=0\r\nfix_qz=0\r\nfix_qw=1\r\n";
    const std::string world =
        "scale=1\r\npx=1.23457\r\npy=-0.12\r\npz=-0.55\r\nqx=-0.069756\r\nqy=0\r\nqz=0\r\nqw=0.997564\r\n";
    // carAnchored, not the mode, decides; head mode is written as world.
    const struct {
        PanelMode mode;
        const char* word;
    } modes[] = {{PanelMode::Car, "car"}, {PanelMode::World, "world"}, {PanelMode::Head, "world"}};
    for (const auto& m : modes) {
        panel.mode = m.mode;
        EXPECT_EQ(formatPanelConfig(panel), std::string("mode=") + m.word + "\r\n" + world + carAndFix);
    }
    // The other way round: car mode without an anchor still writes the word "car" but leaves out
    // the car and fix lines. Read into a freshly prepared panel, such a text ends in World, as the
    // "mode=car" row above shows.
    panel.carAnchored = false;
    panel.mode = PanelMode::Car;
    EXPECT_EQ(formatPanelConfig(panel), "mode=car\r\n" + world);
}

TEST(FormatPanelConfig, WhatIsWrittenReadsBackAsTheSamePlacement) {
    PanelState saved = preparedPanel();
    saved.mode = PanelMode::Car;
    saved.carAnchored = true;
    saved.scale = 2.25f;
    // Six significant digits are enough for these numbers, so the exact comparison below holds; a
    // value such as 1.23456789 would not come back the same. The car orientation must also be well
    // away from zero, or the anchor would not be restored.
    saved.worldPose = {{0.1f, -0.2f, 0.3f, 0.9f}, {0.75f, -1.5f, 2.0f}};
    saved.carRelPose = {{0, 0.6f, 0, 0.8f}, {0.01f, 0.02f, -0.03f}};
    saved.fixCarPose = {{0, 0, 0.6f, -0.8f}, {10, 20, 30}};
    const std::string text = formatPanelConfig(saved);

    PanelState loaded = preparedPanel();
    const ParsedPanelConfig parsed = applyExact(text, loaded);
    EXPECT_TRUE(parsed.anchorRestored);
    EXPECT_EQ(loaded.mode, PanelMode::Car);
    EXPECT_EQ(loaded.scale, 2.25f);
    expectPose(loaded.worldPose, saved.worldPose);
    expectPose(loaded.carRelPose, saved.carRelPose);
    expectPose(loaded.fixCarPose, saved.fixCarPose);
}

// opacity= clamped to [0.1, 1] like scale=; gaze_fade= a number in [0, 1]
// or off, anything else leaving the panel without a fade.
TEST(ApplyPanelConfig, OpacityAndGazeFadeAreClampedAndOnlyNumbersFade) {
    struct Case {
        const char* text;
        float opacity;
        float gazeFade;
    } cases[] = {
        {"", 1.0f, kGazeFadeOff},
        {"opacity=0.5", 0.5f, kGazeFadeOff},
        {"opacity=0.01", 0.1f, kGazeFadeOff},
        {"opacity=-1", 0.1f, kGazeFadeOff},
        {"opacity=1.5", 1.0f, kGazeFadeOff},
        {"opacity=inf", 1.0f, kGazeFadeOff},
        {"opacity =0.5", 1.0f, kGazeFadeOff},
        {"gaze_fade=0", 1.0f, 0.0f},
        {"gaze_fade=0.3", 1.0f, 0.3f},
        {"gaze_fade= 0.3", 1.0f, 0.3f},
        {"gaze_fade=-2", 1.0f, 0.0f},
        {"gaze_fade=4", 1.0f, 1.0f},
        {"gaze_fade=off", 1.0f, kGazeFadeOff},
        {"gaze_fade=abc", 1.0f, kGazeFadeOff},
        {"gaze_fade=", 1.0f, kGazeFadeOff},
        {"gaze_fade=nan", 1.0f, kGazeFadeOff},
        {"gaze_fade=0.3\r\ngaze_fade=off\r\n", 1.0f, kGazeFadeOff},
        {"opacity=0.4\r\ngaze_fade=0.2\r\n", 0.4f, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PanelState panel = preparedPanel();
        applyExact(c.text, panel);
        EXPECT_EQ(panel.opacity, c.opacity);
        EXPECT_EQ(panel.gazeFade, c.gazeFade);
    }
}

// Written after the placement, and only when they change something: an
// opaque panel without a fade keeps the nine lines it always had.
TEST(FormatPanelConfig, OpacityAndGazeFadeFollowThePlacementOnlyWhenSet) {
    const std::string nine =
        "mode=world\r\nscale=1\r\npx=0.3\r\npy=-0.12\r\npz=-0.55\r\nqx=-0.069756\r\nqy=0\r\nqz=0\r\nqw=0.997564\r\n";
    PanelState panel = preparedPanel();
    panel.opacity = 0.7f;
    EXPECT_EQ(formatPanelConfig(panel), nine + "opacity=0.7\r\n");
    // 0 has to be written, since leaving the line out means off.
    panel.gazeFade = 0.0f;
    EXPECT_EQ(formatPanelConfig(panel), nine + "opacity=0.7\r\ngaze_fade=0\r\n");
    // Back at 1 the opacity line disappears again, so the two lines come and go independently of
    // each other.
    panel.opacity = 1.0f;
    panel.gazeFade = 0.25f;
    EXPECT_EQ(formatPanelConfig(panel), nine + "gaze_fade=0.25\r\n");

    PanelState loaded = preparedPanel();
    // Both values now differ from the prepared ones, so reading them back proves that the lines
    // were both written and understood.
    panel.opacity = 0.3f;
    applyExact(formatPanelConfig(panel), loaded);
    EXPECT_EQ(loaded.opacity, 0.3f);
    EXPECT_EQ(loaded.gazeFade, 0.25f);
}

}  // namespace
