// Opacity, transparent pictures and the fade of a panel that is not looked
// at: driven through the real entry point with the fake runtime, the apps
// played through host sections written with the public writer. What is
// checked is what the runtime receives: each quad's flags and colour scale,
// the bytes of each upload, the calls made per frame, and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app_publisher.h"
#include "config/panel_config.h"
#include "layer/hooks.h"
#include "layer_harness.h"
#include "overlay/overlay.h"
#include "platform/host/host_control.h"
#include "srgb_curves.h"
#include "tamsell/overlay_writer.h"

namespace {

using Lines = std::vector<std::string>;

constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 450;
constexpr XrCompositionLayerFlags kAlphaBit = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
constexpr XrTime kFrame = 11111111;  // 90 Hz

// A picture whose bytes differ from pixel to pixel, with alphas from 0 to
// 255 and colours both below and above their alpha.
std::vector<uint8_t> picture(uint8_t salt) {
    std::vector<uint8_t> bytes(std::size_t{kWidth} * kHeight * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + salt * 31 + i / 4000) % 256);
    return bytes;
}

// What the layer's copy should hold: alpha forced, or (for a picture that
// carries its own) each colour cut down to its alpha.
std::vector<uint8_t> taken(std::vector<uint8_t> bytes, bool premultiplied) {
    if (!premultiplied)
        return opaque(std::move(bytes));
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            bytes[i + c] = std::min(bytes[i + c], bytes[i + 3]);
    }
    return bytes;
}

// Each byte times round(opacity x 255) / 255, rounded, worked out in double.
std::vector<uint8_t> times(std::vector<uint8_t> bytes, float opacity) {
    const double factor = std::floor(static_cast<double>(opacity) * 255.0 + 0.5);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(std::floor(byte * factor / 255.0 + 0.5));
    return bytes;
}

// One simulated machine and session: each case of a table gets its own.
struct Rig {
    explicit Rig(const std::string& executable = "C:\\Program Files\\iRacing\\iRacingSim64DX11.exe")
        : harness(executable) {}
    LayerHarness harness;
    std::size_t mark = 0;
    XrTime now = 1000;

    FakeRuntime& rt() { return fakeRuntime(); }

    // The panel's file as the driver left it, before the session reads it.
    void writeConfig(const std::string& extraLines) {
        std::ofstream(harness.configPath(), std::ios::binary) << "mode=world\r\nscale=1\r\npx=0.3\r\npy=-0.12\r\npz=-0."
                                                                 "55\r\nqx=-0.069756\r\nqy=0\r\nqz=0\r\nqw=0.997564\r\n"
                                                              << extraLines;
    }
    void offerColourScale() {
        rt().instanceExtensions.push_back(XR_KHR_COMPOSITION_LAYER_COLOR_SCALE_BIAS_EXTENSION_NAME);
    }
    void start() {
        harness.startSession();
        ASSERT_TRUE(layerState.overlayReady);
        harness.switchOn();
        frame();  // the transition frame
        hostctl::advanceTick(2000);
        mark = harness.logMark();
    }
    // One frame as the simulator makes it: a wait that predicts the next
    // display time, then the frame.
    void frame() {
        now += kFrame;
        rt().predictedDisplayTime = now;
        harness.displayTime = now;
        ASSERT_EQ(harness.waitFrame(), XR_SUCCESS);
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i)
            frame();
    }
    const XrCompositionLayerQuad& lastQuad() {
        EXPECT_EQ(rt().frames.back().quads.size(), 1u);
        return rt().frames.back().quads.back();
    }
    // The colour scale's alpha on the last frame's quad, 1 without one.
    float lastScale() {
        const SubmittedFrame& last = rt().frames.back();
        if (last.hasColourScale.empty() || !last.hasColourScale.back())
            return 1.0f;
        const XrCompositionLayerColorScaleBiasKHR& scale = last.colourScales.back();
        EXPECT_EQ(scale.colorScale.r, scale.colorScale.a);
        EXPECT_EQ(scale.colorScale.g, scale.colorScale.a);
        EXPECT_EQ(scale.colorScale.b, scale.colorScale.a);
        EXPECT_EQ(scale.colorBias.r, 0.0f);
        EXPECT_EQ(scale.colorBias.a, 0.0f);
        return scale.colorScale.a;
    }
    // Ctrl+Shift+<key> (or the key alone) pressed in one frame, released in the next.
    void tap(int key, bool chord = true) {
        hostctl::setKey(vk::Control, chord);
        hostctl::setKey(vk::Shift, chord);
        hostctl::setKey(key, true);
        frame();
        hostctl::setKey(key, false);
        hostctl::setKey(vk::Control, false);
        hostctl::setKey(vk::Shift, false);
        frame();
    }
    std::size_t uploads() const { return harness.device.context.updates.size(); }
    const std::vector<uint8_t>& lastUpload() const { return harness.device.context.updates.back().bytes; }
    Lines linesStarting(const std::string& prefix) const {
        Lines found;
        for (const std::string& line : harness.logMessages(mark)) {
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        }
        return found;
    }
    std::string savedFile() const {
        std::ifstream in(harness.configPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

class OpacityTest : public ::testing::Test, public Rig {};

// The file's opacity, clamped like the scale, and bit 0 of the control
// block: at 1 with an opaque picture the quad and the pixels are those of
// the layer without opacity; below 1, or with the bit, the alpha bit alone
// and premultiplied pixels: the app's alpha (each colour cut to it) or 255,
// times the opacity. A block shorter than its first version counts as without.
TEST(Opacity, FlagsAndPixelsFollowTheOpacityAndTheAppsFlag) {
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t extSize;
        const char* opacityLine;
        float opacity;
        bool premultiplied;
    } cases[] = {
        {"no flag", 0, TAMSELL_OVERLAY_EXT_SIZE, "", 1.0f, false},
        {"opacity=1", 0, TAMSELL_OVERLAY_EXT_SIZE, "opacity=1\r\n", 1.0f, false},
        {"opacity=0.5", 0, TAMSELL_OVERLAY_EXT_SIZE, "opacity=0.5\r\n", 0.5f, false},
        {"opacity clamped up", 0, TAMSELL_OVERLAY_EXT_SIZE, "opacity=0.05\r\n", 0.1f, false},
        {"opacity clamped up from below 0", 0, TAMSELL_OVERLAY_EXT_SIZE, "opacity=-3\r\n", 0.1f, false},
        {"opacity clamped down", 0, TAMSELL_OVERLAY_EXT_SIZE, "opacity=7\r\n", 1.0f, false},
        {"opacity not a number", 0, TAMSELL_OVERLAY_EXT_SIZE, "opacity=nan\r\n", 1.0f, false},
        {"flag", 1, TAMSELL_OVERLAY_EXT_SIZE, "", 1.0f, true},
        {"flag and other bits", 0xFFFFFFFFu, TAMSELL_OVERLAY_EXT_SIZE, "", 1.0f, true},
        {"flag, block ends before it", 1, 8, "", 1.0f, false},
        {"flag, block ends with it", 1, 12, "", 1.0f, false},
        {"flag, block one byte short", 1, TAMSELL_OVERLAY_EXT_SIZE - 1, "", 1.0f, false},
        {"flag at half opacity", 1, TAMSELL_OVERLAY_EXT_SIZE, "opacity=0.5\r\n", 0.5f, true},
        {"no flag at 0.3", 0, TAMSELL_OVERLAY_EXT_SIZE, "opacity=0.3\r\n", 0.3f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.writeConfig(c.opacityLine);
        AppPublisher app;
        ASSERT_TRUE(app.createWithWriter());
        app.setFlags(c.flags);
        std::memcpy(app.view + TAMSELL_OVERLAY_OFFSET_EXT_SIZE, &c.extSize, 4);
        const std::vector<uint8_t> pixels = picture(5);
        app.publishNext(pixels, kWidth, kHeight);
        rig.start();
        rig.frames(3);
        EXPECT_EQ(layerState.panels[0].placement.opacity, c.opacity);
        EXPECT_EQ(rig.lastQuad().layerFlags, (c.premultiplied || c.opacity < 1.0f) ? kAlphaBit : 0u);
        EXPECT_EQ(rig.lastQuad().next, nullptr);
        ASSERT_GT(rig.uploads(), 0u);
        const std::vector<uint8_t> expected = times(taken(pixels, c.premultiplied), c.opacity);
        EXPECT_TRUE(rig.lastUpload() == expected);
        // Premultiplied in every pixel: no colour above its alpha.
        const std::vector<uint8_t>& sent = rig.lastUpload();
        std::size_t above = 0;
        for (std::size_t i = 0; i < sent.size(); i += 4)
            above += (sent[i] > sent[i + 3] || sent[i + 1] > sent[i + 3] || sent[i + 2] > sent[i + 3]) ? 1 : 0;
        EXPECT_EQ(above, 0u);
        // Back to the pattern when the app withdraws: opaque again.
        tamsell_overlay_withdraw(app.view);
        rig.frames(2);
        EXPECT_EQ(rig.lastQuad().layerFlags, c.opacity < 1.0f ? kAlphaBit : 0u);
        EXPECT_EQ(rig.rt().violations, Lines{});
    }
}

// Ctrl+Shift+Page Up / Page Down in edit mode, and the app's commands 6 and
// 7: steps of a tenth within 0.1 and 1, each logged and saved; plain Page
// Down still moves the panel.
TEST_F(OpacityTest, KeysAndCommandsStepTheOpacityByTenths) {
    AppPublisher app;
    ASSERT_TRUE(app.createWithWriter());
    app.publishNext(picture(1), kWidth, kHeight);
    start();
    frames(2);
    // Outside edit mode the keys do nothing.
    tap(vk::Next, true);
    EXPECT_EQ(layerState.panels[0].placement.opacity, 1.0f);
    tap(vk::E, true);
    ASSERT_TRUE(layerState.editMode);
    for (int i = 0; i < 3; ++i)
        tap(vk::Next, true);
    EXPECT_FLOAT_EQ(layerState.panels[0].placement.opacity, 0.7f);
    const float z = layerState.panels[0].placement.worldPose.position.z;
    tap(vk::Next, false);
    EXPECT_FLOAT_EQ(layerState.panels[0].placement.opacity, 0.7f);
    EXPECT_NE(layerState.panels[0].placement.worldPose.position.z, z);
    for (int i = 0; i < 9; ++i)
        tap(vk::Next, true);
    tap(vk::Prior, true);
    EXPECT_EQ(linesStarting("OPACIDAD ->"),
              (Lines{"OPACIDAD -> 0.9", "OPACIDAD -> 0.8", "OPACIDAD -> 0.7", "OPACIDAD -> 0.6", "OPACIDAD -> 0.5",
                     "OPACIDAD -> 0.4", "OPACIDAD -> 0.3", "OPACIDAD -> 0.2", "OPACIDAD -> 0.1", "OPACIDAD -> 0.2"}));
    LayerHarness::settleSaves();
    EXPECT_NE(savedFile().find("\r\nopacity=0.2\r\n"), std::string::npos);
    tap(vk::E, true);
    ASSERT_FALSE(layerState.editMode);

    // The app's commands act on its own panel, edit mode or not.
    mark = harness.logMark();
    for (int i = 0; i < 9; ++i) {
        tamsell_overlay_send_command(app.view, TAMSELL_OVERLAY_COMMAND_OPACITY_UP);
        frame();
    }
    tamsell_overlay_send_command(app.view, TAMSELL_OVERLAY_COMMAND_OPACITY_DOWN);
    frame();
    const Lines orders = linesStarting("ORDEN ");
    EXPECT_EQ(orders.size(), 10u);
    EXPECT_EQ(orders.front(), "ORDEN 6 de la app.");
    EXPECT_EQ(orders.back(), "ORDEN 7 de la app.");
    const Lines steps = linesStarting("OPACIDAD ->");
    ASSERT_EQ(steps.size(), 9u);  // 0.2 up to 1.0 is eight steps, then one down
    EXPECT_EQ(steps[7], "OPACIDAD -> 1.0");
    EXPECT_EQ(steps[8], "OPACIDAD -> 0.9");
    LayerHarness::settleSaves();
    EXPECT_NE(savedFile().find("\r\nopacity=0.9\r\n"), std::string::npos);
    tamsell_overlay_send_command(app.view, TAMSELL_OVERLAY_COMMAND_OPACITY_UP);
    frame();
    LayerHarness::settleSaves();
    // Back at 1 the file is the one of a panel that never had opacity.
    EXPECT_EQ(savedFile().find("opacity="), std::string::npos);
}

// The layer asks for the colour scale only when the runtime lists it, adds
// it to a copy of the application's list (never twice), and says which way
// opacity goes, once per session, the first time a panel is below 1.
TEST(Opacity, ColourScaleOnlyWhenListedAndEachWayLoggedOnce) {
    const char* const kScale = XR_KHR_COMPOSITION_LAYER_COLOR_SCALE_BIAS_EXTENSION_NAME;
    const char* const kD3D11 = XR_KHR_D3D11_ENABLE_EXTENSION_NAME;
    struct Case {
        const char* what;
        bool listed;
        bool appAsks;
        bool refused;
        std::vector<std::string> reaching;  // what the runtime's last creation enabled
        bool colourScale;
    } cases[] = {
        {"not listed", false, false, false, {kD3D11}, false},
        {"listed", true, false, false, {kD3D11, kScale}, true},
        {"listed, the app asks too", true, true, false, {kD3D11, kScale}, true},
        {"listed and refused", true, false, true, {kD3D11}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        LayerHarness& harness = rig.harness;
        if (c.listed)
            rig.offerColourScale();
        if (c.refused)
            rig.rt().refusedExtension = kScale;
        harness.attach();
        ASSERT_EQ(harness.negotiate(), XR_SUCCESS);

        const char* names[] = {kD3D11, kScale};
        const char* const* const namesBefore = names;
        XrInstanceCreateInfo info{};
        info.type = XR_TYPE_INSTANCE_CREATE_INFO;
        info.enabledExtensionCount = c.appAsks ? 2 : 1;
        info.enabledExtensionNames = names;
        const XrInstanceCreateInfo infoBefore = info;
        ASSERT_EQ(harness.createInstance(info), XR_SUCCESS);

        EXPECT_EQ(rig.rt().enabledExtensions.back(), c.reaching);
        // The application's own structure and array, untouched; handed on
        // as they are when nothing was added.
        EXPECT_EQ(std::memcmp(&info, &infoBefore, sizeof info), 0);
        EXPECT_EQ(names[0], kD3D11);
        EXPECT_EQ(names[1], kScale);
        EXPECT_EQ(info.enabledExtensionNames, namesBefore);
        if (!c.listed || c.appAsks) {
            EXPECT_EQ(rig.rt().instanceCreateInfos.back(), &info);
        }
        EXPECT_EQ(rig.rt().count("xrCreateApiLayerInstance"), c.refused ? 2 : 1);
        {
            std::lock_guard lock(layerState.hookMutex);
            EXPECT_EQ(layerState.colourScale, c.colourScale);
        }

        // A panel at half opacity: the colour scale, or the pixels.
        rig.writeConfig("opacity=0.5\r\n");
        ASSERT_EQ(harness.createSession(), XR_SUCCESS);
        harness.switchOn();
        rig.mark = harness.logMark();
        rig.frames(30);
        EXPECT_EQ(rig.lastScale(), c.colourScale ? 0.5f : 1.0f);
        EXPECT_EQ(rig.lastQuad().layerFlags, kAlphaBit);
        const Lines way = rig.linesStarting("OPACIDAD:");
        ASSERT_EQ(way.size(), 1u);
        EXPECT_EQ(way[0], c.colourScale ? "OPACIDAD: el runtime escala el color del quad "
                                          "(XR_KHR_composition_layer_color_scale_bias); la imagen no se vuelve a subir."
                                        : "OPACIDAD: el runtime no ofrece escala de color; la imagen se vuelve a "
                                          "subir con la opacidad, en pocos pasos por fundido.");
        if (c.refused) {
            EXPECT_EQ(rig.linesStarting("AVISO: el runtime rechazo").size(), 0u);  // logged before the mark
            const Lines all = harness.logMessages();
            EXPECT_NE(std::find(all.begin(), all.end(),
                                "AVISO: el runtime rechazo la instancia con "
                                "XR_KHR_composition_layer_color_scale_bias (codigo -6); se crea sin ella."),
                      all.end());
        }
        // With the colour scale no upload bakes the opacity in: the pattern
        // goes up opaque.
        if (c.colourScale) {
            const std::vector<uint8_t>& sent = rig.lastUpload();
            std::size_t solid = 0;
            for (std::size_t i = 3; i < sent.size(); i += 4)
                solid += sent[i] == 255 ? 1 : 0;
            EXPECT_EQ(solid, sent.size() / 4);
        }
        EXPECT_EQ(rig.rt().violations, Lines{});

        // A new session says it again, once.
        ASSERT_EQ(harness.destroySession(), XR_SUCCESS);
        ASSERT_EQ(harness.createSession(), XR_SUCCESS);
        harness.switchOn();
        rig.mark = harness.logMark();
        rig.frames(5);
        EXPECT_EQ(rig.linesStarting("OPACIDAD:").size(), 1u);
    }
}

// Outside the simulator instance creation is the application's alone.
TEST(Opacity, OtherProcessesGetNoExtensionAndNoLookup) {
    Rig rig("C:\\Program Files\\App\\app.exe");
    rig.offerColourScale();
    rig.harness.start();
    EXPECT_EQ(rig.rt().enabledExtensions.back(), std::vector<std::string>{});
    EXPECT_EQ(std::count(rig.rt().lookups.begin(), rig.rt().lookups.end(), "xrEnumerateInstanceExtensionProperties"),
              0);
}

// The head turning as a yaw about the vertical, in degrees (to the right
// when negative): straight ahead looks past panel 1, -28.6 degrees at it.
XrPosef headTurned(float yawDegrees) {
    const float half = yawDegrees * 3.14159265f / 360.0f;
    return {{0.0f, std::sin(half), 0.0f, std::cos(half)}, {0.0f, 0.0f, 0.0f}};
}
constexpr float kAtPanelOne = -28.6f;

// gaze_fade=0.2 over a scripted head turn: away, at the panel, away again.
// With the colour scale the opacity moves every frame and nothing is
// uploaded; without it the pixels take four steps each way, one upload
// each. Either way one xrLocateSpace per frame.
TEST(GazeFade, AHeadTurnFadesThePanelInAndOutOverAQuarterSecond) {
    for (const bool colourScale : {true, false}) {
        SCOPED_TRACE(colourScale ? "colour scale" : "uploads");
        Rig rig;
        if (colourScale)
            rig.offerColourScale();
        rig.writeConfig("gaze_fade=0.2\r\n");
        rig.rt().headPose = headTurned(0.0f);
        rig.start();
        rig.frames(3);

        struct Seen {
            float opacity;  // the colour scale's, or the one baked into the last upload
            XrCompositionLayerFlags flags;
            std::size_t locates;
            std::size_t uploads;
        };
        float baked = 0.2f;
        const auto step = [&]() {
            const std::size_t locates = rig.rt().locateSpaces.size();
            const std::size_t uploads = rig.uploads();
            rig.frame();
            if (rig.uploads() != uploads) {
                // The pattern's black frame pixel: its alpha is the opacity.
                baked = static_cast<float>(rig.lastUpload()[3]) / 255.0f;
            }
            return Seen{colourScale ? rig.lastScale() : baked, rig.lastQuad().layerFlags,
                        rig.rt().locateSpaces.size() - locates, rig.uploads() - uploads};
        };
        const auto turn = [&](float yaw, int count) {
            rig.rt().headPose = headTurned(yaw);
            std::vector<Seen> seen;
            for (int i = 0; i < count; ++i)
                seen.push_back(step());
            return seen;
        };

        // Looking past it from the start: at its level at once, no fade.
        const std::vector<Seen> away = turn(0.0f, 5);
        for (const Seen& s : away) {
            EXPECT_NEAR(s.opacity, 0.2f, 0.003f);
            EXPECT_EQ(s.flags, kAlphaBit);
            EXPECT_EQ(s.locates, 1u);
            EXPECT_EQ(s.uploads, 0u);
        }

        const std::vector<Seen> in = turn(kAtPanelOne, 30);
        std::size_t uploadsIn = 0;
        int framesToFull = -1;
        for (std::size_t i = 0; i < in.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(in[i].locates, 1u);
            uploadsIn += in[i].uploads;
            if (i > 0) {
                EXPECT_GE(in[i].opacity, in[i - 1].opacity);
            }
            if (framesToFull < 0 && in[i].opacity >= 1.0f)
                framesToFull = static_cast<int>(i) + 1;
            // Opaque again at full opacity: no flag, nothing chained.
            EXPECT_EQ(in[i].flags, in[i].opacity >= 1.0f ? 0u : kAlphaBit);
        }
        if (colourScale) {
            // 0.8 over 0.25 s of 90 Hz frames: 0.0356 a frame.
            EXPECT_NEAR(in[0].opacity, 0.2f + 0.8f * 11111111.0f / 250000000.0f, 0.001f);
            EXPECT_NEAR(in[10].opacity, 0.2f + 0.8f * 11.0f * 11111111.0f / 250000000.0f, 0.001f);
            EXPECT_EQ(framesToFull, 23);
            EXPECT_EQ(uploadsIn, 0u);
        } else {
            EXPECT_GE(framesToFull, 20);
            EXPECT_LE(framesToFull, 23);
            EXPECT_EQ(uploadsIn, 4u);
        }

        const std::vector<Seen> out = turn(0.0f, 30);
        std::size_t uploadsOut = 0;
        for (std::size_t i = 1; i < out.size(); ++i) {
            EXPECT_LE(out[i].opacity, out[i - 1].opacity);
        }
        for (const Seen& s : out)
            uploadsOut += s.uploads;
        EXPECT_NEAR(out.back().opacity, 0.2f, 0.003f);
        EXPECT_EQ(uploadsOut, colourScale ? 0u : 4u);
        EXPECT_EQ(rig.rt().violations, Lines{});
    }
}

// In edit mode the panel being edited stays in full view; a looked-away
// panel without a fade costs no locate at all.
TEST(GazeFade, TheEditedPanelStaysInFullViewAndNoFadeMeansNoLocate) {
    Rig rig;
    rig.offerColourScale();
    rig.writeConfig("gaze_fade=0\r\n");
    rig.start();
    rig.frames(3);
    EXPECT_EQ(rig.lastScale(), 0.0f);
    rig.tap(vk::E);
    ASSERT_TRUE(layerState.editMode);
    rig.frames(24);
    EXPECT_EQ(rig.lastScale(), 1.0f);

    Rig steady;
    steady.offerColourScale();
    steady.start();
    const std::size_t locates = steady.rt().locateSpaces.size();
    steady.frames(20);
    EXPECT_EQ(steady.rt().locateSpaces.size(), locates);
    EXPECT_EQ(steady.lastQuad().layerFlags, 0u);
    EXPECT_EQ(steady.lastQuad().next, nullptr);
}

// A shortcut that chooses its panel by gaze and a fade in the same frame
// share one xrLocateSpace.
TEST(GazeFade, AChoiceByGazeAndTheFadeShareOneLocate) {
    Rig rig;
    rig.offerColourScale();
    rig.writeConfig("gaze_fade=0.5\r\n");
    AppPublisher two;
    ASSERT_TRUE(two.createWithWriter(2));
    two.publishNext(picture(2), kWidth, kHeight);
    rig.start();
    hostctl::advanceTick(2000);
    rig.frames(40);
    ASSERT_EQ(rig.rt().frames.back().quads.size(), 2u);
    // The frame of the chord, then the frame of the release: one each.
    const std::size_t locates = rig.rt().locateSpaces.size();
    rig.tap(vk::R);
    EXPECT_EQ(rig.rt().locateSpaces.size() - locates, 2u);
    EXPECT_EQ(rig.linesStarting("RECENTER ->").size(), 1u);
}

// A panel at 0.5 on a runtime without the colour scale that offers one
// format: on an sRGB one (91, 29: decoded before blending) each colour byte
// of the upload is encode(decode(c) x 128/255), within a step, alpha the
// byte product, no colour decoded above its alpha; on a UNORM one (87, 28)
// every byte the product, no colour byte above its alpha. Opaque pictures
// and the app's premultiplied ones alike (the app's bytes are its own).
TEST(Opacity, AnSrgbImageGetsTheOpacityInLinearLightAUnormOneInItsBytes) {
    struct Case {
        int64_t format;
        bool premultiplied;
        bool srgb;     // decoded before blending
        bool swapped;  // R and B in the texture's order
    } cases[] = {{91, false, true, false},  {91, true, true, false},  {29, true, true, true},
                 {87, false, false, false}, {87, true, false, false}, {28, true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << (c.premultiplied ? ", premultiplied" : ""));
        Rig rig;
        rig.rt().swapchainFormats = {c.format};
        rig.writeConfig("opacity=0.5\r\n");
        AppPublisher app;
        ASSERT_TRUE(app.createWithWriter());
        app.setFlags(c.premultiplied ? 1 : 0);
        const std::vector<uint8_t> pixels = picture(3);
        app.publishNext(pixels, kWidth, kHeight);
        rig.start();
        rig.frames(3);
        ASSERT_EQ(rig.lastQuad().layerFlags, kAlphaBit);
        ASSERT_GT(rig.uploads(), 0u);
        std::vector<uint8_t> kept = taken(pixels, c.premultiplied);
        if (c.swapped) {
            for (std::size_t i = 0; i < kept.size(); i += 4)
                std::swap(kept[i], kept[i + 2]);
        }
        const std::vector<uint8_t>& sent = rig.lastUpload();
        ASSERT_EQ(sent.size(), kept.size());
        const bool srgb = c.srgb;
        if (!srgb) {
            EXPECT_TRUE(sent == times(kept, 0.5f));
        }
        std::size_t far = 0, wrongAlpha = 0, above = 0;
        for (std::size_t i = 0; i < sent.size(); i += 4) {
            wrongAlpha += sent[i + 3] != static_cast<uint8_t>(std::floor(kept[i + 3] * 128.0 / 255.0 + 0.5)) ? 1 : 0;
            for (int k = 0; k < 3; ++k) {
                const double exact = 255.0 * linearToSrgb(srgbToLinear(kept[i + k] / 255.0) * 128.0 / 255.0);
                far += (srgb && std::fabs(sent[i + k] - exact) > 1.0) ? 1 : 0;
                // Premultiplied where the runtime blends: in light, or in bytes.
                const bool colourAbove =
                    srgb ? srgbToLinear(sent[i + k] / 255.0) > sent[i + 3] / 255.0 + 1e-12 : sent[i + k] > sent[i + 3];
                above += colourAbove ? 1 : 0;
            }
        }
        EXPECT_EQ(far, 0u);
        EXPECT_EQ(wrongAlpha, 0u);
        EXPECT_EQ(above, 0u);
        // Five tenths up, back at 1: the picture as taken, byte for byte.
        for (int step = 0; step < 5; ++step) {
            tamsell_overlay_send_command(app.view, TAMSELL_OVERLAY_COMMAND_OPACITY_UP);
            rig.frames(2);
        }
        rig.frames(3);
        EXPECT_EQ(layerState.panels[0].placement.opacity, 1.0f);
        EXPECT_TRUE(rig.lastUpload() == kept);
        EXPECT_EQ(rig.rt().violations, Lines{});
    }
}

}  // namespace
