// Several panels, one per companion app section: driven through the real
// entry point with the fake runtime, the apps played through host sections
// written with the public writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_publisher.h"
#include "config/panel_config.h"
#include "layer_harness.h"
#include "panel/input.h"
#include "panel/panel_state.h"
#include "panel/pose_math.h"
#include "platform/host/host_control.h"
#include "tamsell/overlay_writer.h"

namespace {

using Lines = std::vector<std::string>;

std::vector<uint8_t> picture(uint32_t width, uint32_t height, uint8_t salt) {
    std::vector<uint8_t> bytes(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i % 4 == 3 ? 7 : (i * 7 + salt * 31 + i / 4000) % 253);
    return bytes;
}

// One companion app's picture through the writer's own sequence.
void publish(const AppPublisher& app, uint32_t width, uint32_t height, uint8_t salt) {
    app.publishNext(picture(width, height, salt), width, height);
}

// One simulated machine and session with its panels' apps: each case of a
// table gets its own.
struct PanelsRig {
    LayerHarness harness;
    std::size_t mark = 0;

    FakeRuntime& rt() { return fakeRuntime(); }

    void start() {
        harness.startSession();
        ASSERT_TRUE(layerState.overlayReady);
        ASSERT_EQ(harness.waitFrame(), XR_SUCCESS);  // a display time to locate the head at
        harness.switchOn();
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);  // panel 1's transition frame
        mark = harness.logMark();
    }
    Lines logSince() const { return harness.logMessages(mark); }
    // Without the frame diagnostics, which count afresh from each switch-on.
    Lines eventsSince() const {
        Lines lines;
        for (const std::string& line : logSince()) {
            if (line.rfind("INJECT #", 0) != 0)
                lines.push_back(line);
        }
        return lines;
    }
    bool logged(const std::string& line) const {
        const Lines lines = logSince();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Past the retry cadence, and a frame for every section to be looked
    // at, each picture taken and each transition frame passed.
    void frames(int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    }
    void connectApps() {
        hostctl::advanceTick(2000);
        frames(40);
    }
    // Panel 2's app with an 800x450 picture, the session started and the
    // app connected.
    void startWithPanelTwo(AppPublisher& two) {
        ASSERT_TRUE(two.createWithWriter(2));
        publish(two, 800, 450, 2);
        start();
        connectApps();
    }
    // The panel numbers of the last frame's quads, in submission order.
    std::vector<uint32_t> lastPanels() {
        std::vector<uint32_t> numbers;
        for (const XrCompositionLayerQuad& quad : rt().frames.back().quads) {
            for (uint32_t i = 0; i < kPanelCount; ++i) {
                if (layerState.panels[i].overlay.swapchain == quad.subImage.swapchain)
                    numbers.push_back(i + 1);
            }
        }
        return numbers;
    }
    const XrCompositionLayerQuad* lastQuadOf(uint32_t number) {
        for (const XrCompositionLayerQuad& quad : rt().frames.back().quads) {
            if (quad.subImage.swapchain == layerState.panels[number - 1].overlay.swapchain)
                return &quad;
        }
        return nullptr;
    }
    // What the panel's last upload wrote.
    const UpdateRecord* lastUploadOf(uint32_t number) {
        FakeSwapchain* swapchain = rt().findSwapchain(layerState.panels[number - 1].overlay.swapchain);
        if (swapchain == nullptr)
            return nullptr;
        const std::vector<UpdateRecord>& updates = harness.device.context.updates;
        for (auto it = updates.rbegin(); it != updates.rend(); ++it) {
            if (std::find(swapchain->textures.begin(), swapchain->textures.end(), it->texture) !=
                swapchain->textures.end())
                return &*it;
        }
        return nullptr;
    }
    void chord(int key) {
        hostctl::setKey(vk::Control, true);
        hostctl::setKey(vk::Shift, true);
        hostctl::setKey(key, true);
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
        // The letter seen up while the chord is held, which frees its latch.
        hostctl::setKey(key, false);
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
        hostctl::setKey(vk::Control, false);
        hostctl::setKey(vk::Shift, false);
    }
    // The head at the origin looking at `target` (LOCAL).
    void lookAt(const XrVector3f& target) {
        const float yaw = std::atan2(-target.x, -target.z);
        const float pitch = std::atan2(target.y, std::sqrt(target.x * target.x + target.z * target.z));
        const XrQuaternionf qYaw{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
        const XrQuaternionf qPitch{std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)};
        rt().headPose = {quatMultiply(qYaw, qPitch), {0, 0, 0}};
    }
    std::string panelFile(uint32_t number) const {
        return harness.configPath().substr(0, harness.configPath().size() - 4) + "_" + std::to_string(number) + ".txt";
    }
};

class PanelsTest : public ::testing::Test, public PanelsRig {
protected:
    void TearDown() override { hostctl::holdWrites(false); }
};

// Every panel shares the spaces, the telemetry and the display time, so
// panels anchored to the car take the frame's one location of it.
TEST_F(PanelsTest, CarAnchoredPanelsLocateTheCarOncePerFrame) {
    AppPublisher two;
    startWithPanelTwo(two);
    for (uint32_t i = 0; i < 2; ++i) {
        PanelState& placement = layerState.panels[i].placement;
        placement.mode = PanelMode::Car;
        placement.carAnchored = true;
        placement.fixCarPose = {{0, 0, 0, 1}, {0, 0, 0}};
        placement.carRelPose = placement.worldPose;
    }
    for (int frame = 0; frame < 3; ++frame) {
        const std::size_t locates = rt().locateSpaces.size();
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
        ASSERT_EQ(rt().frames.back().quads.size(), 2u);
        EXPECT_EQ(rt().locateSpaces.size() - locates, 1u);
    }
}

TEST_F(PanelsTest, SectionsPresentAndAbsentInAnyOrderShowTheirPictures) {
    const std::vector<std::vector<uint32_t>> cases = {{2}, {5, 3}, {8, 2, 4}, {7, 6, 5, 4, 3, 2, 8}};
    for (const std::vector<uint32_t>& present : cases) {
        SCOPED_TRACE(::testing::PrintToString(present));
        PanelsRig rig;
        std::vector<AppPublisher> apps(present.size());
        for (std::size_t i = 0; i < present.size(); ++i) {
            ASSERT_TRUE(apps[i].createWithWriter(present[i]));
            publish(apps[i], 640 + 16 * present[i], 360, static_cast<uint8_t>(present[i]));
        }
        rig.start();
        hostctl::advanceTick(2000);
        // One section opened per frame at most.
        for (int frame = 0; frame < 40; ++frame) {
            const uint64_t opens = hostctl::callCount(hostctl::Call::OpenSection);
            ASSERT_EQ(rig.harness.endFrame(1), XR_SUCCESS);
            EXPECT_LE(hostctl::callCount(hostctl::Call::OpenSection), opens + 1);
        }
        std::vector<uint32_t> expected = present;
        expected.push_back(1);
        std::sort(expected.begin(), expected.end());
        // Panel 1 is selected: it goes last.
        std::vector<uint32_t> order(expected.begin() + 1, expected.end());
        order.push_back(1);
        EXPECT_EQ(rig.lastPanels(), order);
        EXPECT_EQ(rig.rt().frames.back().info.layerCount, 1 + expected.size());
        for (uint32_t number : present) {
            const uint32_t width = 640 + 16 * number;
            EXPECT_TRUE(rig.logged("App del panel " + std::to_string(number) + " conectada (retry)."));
            EXPECT_TRUE(rig.logged("Memoria de la app del panel " + std::to_string(number) +
                                   ": vista mapeada de 1444096 bytes, imagen maxima 360000 pixeles (800x450)."));
            EXPECT_TRUE(rig.logged("Frame de transicion del panel " + std::to_string(number) +
                                   " (swapchain recreada): sin ese panel."));
            EXPECT_TRUE(rig.logged("Swapchain del quad del panel " + std::to_string(number) + " -> " +
                                   std::to_string(width) + "x360 (3 imagenes)."));
            const OverlaySession& overlay = layerState.panels[number - 1].overlay;
            EXPECT_EQ(overlay.panelWidth, width);
            EXPECT_EQ(overlay.panelHeight, 360u);
            const UpdateRecord* upload = rig.lastUploadOf(number);
            ASSERT_NE(upload, nullptr);
            EXPECT_EQ(upload->bytes, opaque(picture(width, 360, static_cast<uint8_t>(number))));
            const XrCompositionLayerQuad* quad = rig.lastQuadOf(number);
            ASSERT_NE(quad, nullptr);
            EXPECT_EQ(quad->subImage.imageRect.extent.width, static_cast<int32_t>(width));
            EXPECT_FLOAT_EQ(quad->pose.position.x, defaultPanelPose(number).position.x);
            EXPECT_FLOAT_EQ(quad->pose.position.y, defaultPanelPose(number).position.y);
        }
        for (uint32_t number = 2; number <= kPanelCount; ++number) {
            if (std::find(present.begin(), present.end(), number) == present.end()) {
                EXPECT_EQ(layerState.panels[number - 1].overlay.swapchain, XR_NULL_HANDLE) << number;
            }
        }
    }
}

// A steady frame with several panels takes no image of an unchanged panel;
// a new picture of one panel takes one image of that panel only.
TEST_F(PanelsTest, SteadyPanelsTakeNoImageAndAChangeTakesOne) {
    AppPublisher two, three;
    ASSERT_TRUE(two.createWithWriter(2));
    ASSERT_TRUE(three.createWithWriter(3));
    publish(two, 800, 450, 2);
    publish(three, 800, 450, 3);
    start();
    connectApps();
    ASSERT_EQ(lastPanels(), (std::vector<uint32_t>{2, 3, 1}));
    const int acquires = rt().count("xrAcquireSwapchainImage");
    const std::size_t uploads = harness.device.context.updates.size();
    frames(5);
    EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), acquires);
    EXPECT_EQ(harness.device.context.updates.size(), uploads);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{2, 3, 1}));

    publish(three, 800, 450, 33);
    frames(1);
    EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), acquires + 1);
    EXPECT_EQ(harness.device.context.updates.size(), uploads + 1);
    EXPECT_EQ(lastUploadOf(3)->bytes, opaque(picture(800, 450, 33)));
}

// Busy apps take turns: one new picture per frame, each panel in its turn.
TEST_F(PanelsTest, AppsPublishingEveryFrameTakeTurns) {
    AppPublisher apps[3];
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(apps[i].createWithWriter(i + 2));
        publish(apps[i], 800, 450, static_cast<uint8_t>(i));
    }
    start();
    connectApps();
    std::vector<uint32_t> taken;
    for (int frame = 0; frame < 6; ++frame) {
        for (uint32_t i = 0; i < 3; ++i)
            publish(apps[i], 800, 450, static_cast<uint8_t>(10 * frame + i));
        const std::size_t uploads = harness.device.context.updates.size();
        frames(1);
        ASSERT_EQ(harness.device.context.updates.size(), uploads + 1) << "one picture per frame";
        for (uint32_t i = 0; i < 3; ++i) {
            if (lastUploadOf(i + 2) == &harness.device.context.updates.back())
                taken.push_back(i + 2);
        }
    }
    ASSERT_EQ(taken.size(), 6u);
    for (uint32_t number : {2u, 3u, 4u})
        EXPECT_EQ(std::count(taken.begin(), taken.end(), number), 2) << number;
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(taken[i], taken[i + 3]) << "in turn";
}

TEST_F(PanelsTest, AWithdrawnAppLeavesAndComesBackWithItsNextPicture) {
    AppPublisher two;
    ASSERT_NO_FATAL_FAILURE(startWithPanelTwo(two));
    ASSERT_EQ(lastPanels(), (std::vector<uint32_t>{2, 1}));
    const XrSwapchain swapchain = layerState.panels[1].overlay.swapchain;

    two.withdraw();
    frames(1);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{1}));
    two.setField(TAMSELL_OVERLAY_OFFSET_ACTIVE, 1);
    frames(2);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{1})) << "active again, but no new picture yet";

    publish(two, 800, 450, 22);
    frames(1);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(layerState.panels[1].overlay.swapchain, swapchain) << "same size, same swapchain";
    EXPECT_EQ(lastUploadOf(2)->bytes, opaque(picture(800, 450, 22)));
}

// Ctrl+Shift+N walks the panels that have something to show; Ctrl+Shift+H
// hides the selected one and brings it back where it was.
TEST_F(PanelsTest, NextSelectsInPanelOrderAndHideKeepsThePlacement) {
    AppPublisher three, five, seven;
    ASSERT_TRUE(three.createWithWriter(3));
    ASSERT_TRUE(five.createWithWriter(5));
    ASSERT_TRUE(seven.createWithWriter(7));  // never publishes: cannot be selected
    publish(three, 800, 450, 3);
    publish(five, 800, 450, 5);
    start();
    connectApps();
    mark = harness.logMark();
    for (uint32_t expected : {3u, 5u, 1u, 3u}) {
        chord(vk::N);
        EXPECT_EQ(layerState.selectedPanel + 1, expected);
        EXPECT_EQ(lastPanels().back(), expected) << "the selected panel is drawn last";
    }
    EXPECT_EQ(logSince(), (Lines{"PANEL -> 3 (seleccionado)", "PANEL -> 5 (seleccionado)", "PANEL -> 1 (seleccionado)",
                                 "PANEL -> 3 (seleccionado)"}));

    const XrPosef before = lastQuadOf(3)->pose;
    mark = harness.logMark();
    chord(vk::H);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{1, 5}));
    frames(3);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{1, 5}));
    chord(vk::H);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{1, 5, 3}));
    EXPECT_FLOAT_EQ(lastQuadOf(3)->pose.position.x, before.position.x);
    EXPECT_FLOAT_EQ(lastQuadOf(3)->pose.position.y, before.position.y);
    EXPECT_EQ(logSince(), (Lines{"PANEL 3 -> OCULTO", "PANEL 3 -> VISIBLE"}));
}

// A shortcut acts on the panel looked at: the one the forward ray hits, else
// the one nearest the ray within 20 degrees, else the selection stays.
TEST_F(PanelsTest, ShortcutsActOnThePanelLookedAt) {
    AppPublisher two;
    ASSERT_NO_FATAL_FAILURE(startWithPanelTwo(two));
    const XrVector3f one = defaultPanelPose(1).position;
    const XrVector3f twoCentre = defaultPanelPose(2).position;
    struct Case {
        const char* what;
        XrVector3f target;
        uint32_t selected;
    } cases[] = {
        {"panel 2 hit", twoCentre, 2},
        {"panel 1 hit", one, 1},
        // 0.2 m above panel 2's centre is off its quad, some 17 degrees off
        // the ray to its centre.
        {"near panel 2 within 20 degrees", {twoCentre.x, twoCentre.y + 0.2f, twoCentre.z}, 2},
        {"nothing near: the selection stays", {0.0f, -1.0f, 0.2f}, 2},
        {"behind: the selection stays", {0.0f, 0.0f, 1.0f}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lookAt(c.target);
        const std::size_t locates = rt().locateSpaces.size();
        chord(vk::S);
        EXPECT_EQ(rt().locateSpaces.size(), locates + 1) << "one xrLocateSpace of VIEW in LOCAL";
        EXPECT_EQ(rt().locateSpaces.back(), layerState.panels[0].overlay.viewSpace);
        EXPECT_EQ(rt().locateBases.back(), layerState.panels[0].overlay.localSpace);
        EXPECT_EQ(layerState.selectedPanel + 1, c.selected);
        EXPECT_EQ(lastPanels().back(), c.selected);
        const std::size_t steady = rt().locateSpaces.size();
        frames(3);
        EXPECT_EQ(rt().locateSpaces.size(), steady) << "no call in steady frames";
    }
}

TEST_F(PanelsTest, RecenterLookedAtRecentersThatPanelOnly) {
    AppPublisher two;
    ASSERT_NO_FATAL_FAILURE(startWithPanelTwo(two));
    layerState.panels[0].placement.worldPose.position.z = -0.9f;
    layerState.panels[1].placement.worldPose.position.z = -0.9f;
    lookAt({-0.3f, -0.12f, -0.9f});
    mark = harness.logMark();
    chord(vk::R);
    EXPECT_EQ(logSince(), (Lines{"PANEL -> 2 (mirada)", "RECENTER -> panel 2: posicion persistida restaurada."}));
    EXPECT_FLOAT_EQ(lastQuadOf(2)->pose.position.z, defaultPanelPose(2).position.z);
    EXPECT_FLOAT_EQ(lastQuadOf(1)->pose.position.z, -0.9f);
}

// With one panel shown nothing is located: that panel is the one.
TEST_F(PanelsTest, OnePanelShownAddsNoLocate) {
    start();
    frames(2);
    const std::size_t locates = rt().locateSpaces.size();
    for (int key : {vk::S, vk::R, vk::E, vk::E})
        chord(key);
    EXPECT_EQ(rt().locateSpaces.size(), locates);
    EXPECT_EQ(layerState.selectedPanel, 0u);
}

// Edit mode keeps the panel it started on while the head turns, and marks it.
TEST_F(PanelsTest, EditModeKeepsItsPanelAndMarksIt) {
    AppPublisher two;
    ASSERT_NO_FATAL_FAILURE(startWithPanelTwo(two));
    lookAt(defaultPanelPose(2).position);
    chord(vk::E);
    ASSERT_TRUE(layerState.editMode);
    ASSERT_EQ(layerState.selectedPanel, 1u);
    frames(1);  // the picture taken again, with the mark
    const UpdateRecord* marked = lastUploadOf(2);
    ASSERT_NE(marked, nullptr);
    const std::vector<uint8_t> plain = opaque(picture(800, 450, 2));
    const uint8_t orange[4] = {0x10, 0x80, 0xF0, 0xFF};
    for (const std::size_t pixel :
         {std::size_t{0}, std::size_t{13}, std::size_t{800 * 449 + 799}, std::size_t{800 * 200}})
        EXPECT_EQ(std::memcmp(marked->bytes.data() + pixel * 4, orange, 4), 0) << pixel;
    const std::size_t inner = (std::size_t{200} * 800 + 400) * 4;
    EXPECT_EQ(std::memcmp(marked->bytes.data() + inner, plain.data() + inner, 4), 0) << "the picture inside";
    const uint8_t yellow[4] = {0x10, 0xE0, 0xF0, 0xFF};
    EXPECT_EQ(std::memcmp(layerState.panels[0].image.pixels.data() + inner, yellow, 4), 0)
        << "panel 1, not in edit mode, keeps its plain pattern";

    // Turned to panel 1, a drag still moves panel 2.
    lookAt(defaultPanelPose(1).position);
    const float x1 = lastQuadOf(1)->pose.position.x;
    const float x2 = lastQuadOf(2)->pose.position.x;
    hostctl::setCursor(100, 100);
    frames(1);
    hostctl::setKey(vk::LButton, true);
    for (int step = 1; step <= 5; ++step) {
        hostctl::setCursor(100 + 20 * step, 100);
        frames(1);
    }
    hostctl::setKey(vk::LButton, false);
    frames(1);
    EXPECT_GT(lastQuadOf(2)->pose.position.x, x2 + 0.01f);
    EXPECT_FLOAT_EQ(lastQuadOf(1)->pose.position.x, x1);
    EXPECT_EQ(layerState.selectedPanel, 1u);

    chord(vk::E);
    EXPECT_FALSE(layerState.editMode);
    frames(1);
    EXPECT_EQ(lastUploadOf(2)->bytes, plain) << "the mark is gone";
    EXPECT_TRUE(std::ifstream(panelFile(2)).good()) << "leaving edit mode saves the panel's own file";
}

TEST_F(PanelsTest, PanelFilesAreWrittenOnlyForShownPanelsAndLoadedAtSetup) {
    AppPublisher two, three;
    ASSERT_TRUE(two.createWithWriter(2));
    ASSERT_TRUE(three.createWithWriter(3));  // connects, never publishes
    publish(two, 800, 450, 2);
    start();
    connectApps();
    ASSERT_EQ(lastPanels(), (std::vector<uint32_t>{2, 1}));
    layerState.panels[1].placement.worldPose.position = {-0.4f, 0.1f, -0.7f};
    ASSERT_EQ(harness.destroySession(), XR_SUCCESS);
    std::ifstream file(panelFile(2), std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.substr(0, 12), "mode=world\r\n");
    EXPECT_NE(text.find("px=-0.4\r\n"), std::string::npos);
    EXPECT_FALSE(std::ifstream(panelFile(3)).good()) << "never shown, never written";
    for (uint32_t number = 4; number <= kPanelCount; ++number)
        EXPECT_FALSE(std::ifstream(panelFile(number)).good()) << number;

    // The next session starts panel 2 where the file puts it.
    mark = harness.logMark();
    ASSERT_EQ(harness.createSession(), XR_SUCCESS);
    EXPECT_TRUE(logged("LOAD: config del panel 2 cargada (modo world)"));
    harness.switchOn();
    frames(1);
    connectApps();
    ASSERT_NE(lastQuadOf(2), nullptr);
    EXPECT_FLOAT_EQ(lastQuadOf(2)->pose.position.x, -0.4f);
    EXPECT_FLOAT_EQ(lastQuadOf(2)->pose.position.z, -0.7f);
}

// Panel 2's pictures against its swapchain: a smaller one is shown through
// the quad's rectangle of the one it has, a larger one in a swapchain grown
// to the next multiple of 128, filled in the frame that switches to it, so
// that no frame goes without the panel; the replaced one stays alive.
TEST_F(PanelsTest, PanelTwoKeepsItsSwapchainForSmallerPicturesAndFillsAGrownOneFirst) {
    AppPublisher two;
    ASSERT_TRUE(two.createWithWriter(2, TAMSELL_OVERLAY_LARGE_SECTION_BYTES));
    publish(two, 800, 450, 2);
    start();
    connectApps();
    const XrSwapchain first = layerState.panels[1].overlay.swapchain;
    ASSERT_NE(first, XR_NULL_HANDLE);
    const struct {
        const char* what;
        uint32_t width, height;
        uint32_t swapchainWidth, swapchainHeight;
        bool grown;
    } cases[] = {
        {"smaller", 640, 360, 800, 450, false},
        {"wider", 900, 450, 1024, 450, true},
        {"smaller again, in the grown one", 700, 400, 1024, 450, false},
        {"taller", 700, 500, 1024, 512, true},
    };
    uint8_t salt = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const XrSwapchain before = layerState.panels[1].overlay.swapchain;
        const std::size_t created = rt().swapchains.size();
        mark = harness.logMark();
        publish(two, c.width, c.height, ++salt);
        // Panel 2's picture is taken in the next frame, or the one after when
        // panel 1's turn comes first.
        frames(2);
        EXPECT_EQ(rt().swapchains.size(), created + (c.grown ? 1 : 0));
        const OverlaySession& overlay = layerState.panels[1].overlay;
        EXPECT_EQ(overlay.swapchainWidth, c.swapchainWidth);
        EXPECT_EQ(overlay.swapchainHeight, c.swapchainHeight);
        EXPECT_EQ(overlay.panelWidth, c.width);
        EXPECT_EQ(overlay.panelHeight, c.height);
        const XrCompositionLayerQuad* quad = lastQuadOf(2);
        ASSERT_NE(quad, nullptr) << "no frame without panel 2";
        EXPECT_EQ(quad->subImage.imageRect.extent.width, static_cast<int32_t>(c.width));
        EXPECT_EQ(quad->subImage.imageRect.extent.height, static_cast<int32_t>(c.height));
        EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{2, 1}));
        for (const std::string& line : logSince())
            EXPECT_EQ(line.find("Frame de transicion"), std::string::npos) << line;
        if (c.grown) {
            EXPECT_NE(overlay.swapchain, before);
            EXPECT_EQ(overlay.previousSwapchain, before);
            EXPECT_FALSE(rt().findSwapchain(before)->destroyed) << "the replaced swapchain is still read";
            EXPECT_TRUE(logged("Swapchain del quad del panel 2 -> " + std::to_string(c.swapchainWidth) + "x" +
                               std::to_string(c.swapchainHeight) + " (3 imagenes)."));
        } else {
            EXPECT_EQ(overlay.swapchain, before);
        }
    }
    EXPECT_FALSE(rt().findSwapchain(first)->destroyed) << "two generations are kept";
}

// Each panel saves its own file off the frame: a save of panel 2 does not
// wait behind one of panel 1 under way (nor coalesce with it), and the
// session's teardown waits for both before its last saves.
TEST_F(PanelsTest, EachPanelSavesItsOwnFileOffTheFrameAndTheTeardownWaitsForAll) {
    AppPublisher two;
    ASSERT_NO_FATAL_FAILURE(startWithPanelTwo(two));
    hostctl::holdWrites(true);
    layerState.panels[0].placement.worldPose.position.x = 0.45f;
    lookAt(layerState.panels[0].placement.worldPose.position);
    chord(vk::S);
    hostctl::waitForHeldWrites(1);
    layerState.panels[1].placement.worldPose.position.x = -0.45f;
    lookAt(layerState.panels[1].placement.worldPose.position);
    const std::size_t framesBefore = rt().frames.size();
    chord(vk::S);
    ASSERT_EQ(layerState.selectedPanel, 1u);
    EXPECT_EQ(rt().frames[framesBefore].quads.size(), 2u) << "the save's frame carries both panels";
    hostctl::waitForHeldWrites(2);

    EXPECT_TRUE(harness.teardownWaitsForHeldWrites()) << "the teardown went on under the panels' writes";

    const Lines lines = logSince();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SAVE: configuracion guardada (modo world)"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SAVE: configuracion del panel 2 guardada (modo world)"), 2);
    for (uint32_t number : {1u, 2u}) {
        std::ifstream file(number == 1 ? harness.configPath() : panelFile(number), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(number == 1 ? "px=0.45\r\n" : "px=-0.45\r\n"), std::string::npos) << number;
    }
}

// The default placements of all eight panels overlap nowhere (16:9 at scale 1).
TEST(PanelDefaults, NoTwoDefaultPlacementsOverlap) {
    for (uint32_t a = 1; a <= 8; ++a) {
        for (uint32_t b = a + 1; b <= 8; ++b) {
            const XrVector3f pa = defaultPanelPose(a).position;
            const XrVector3f pb = defaultPanelPose(b).position;
            EXPECT_FLOAT_EQ(pa.z, pb.z);
            const bool apart = std::fabs(pa.x - pb.x) > 0.5f || std::fabs(pa.y - pb.y) > 0.5f * 450 / 800;
            EXPECT_TRUE(apart) << a << " and " << b;
        }
    }
}

TEST_F(PanelsTest, TheLayerLimitDropsTheHighestNumberedPanelsFirst) {
    rt().maxLayerCount = 4;
    AppPublisher apps[3];
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(apps[i].createWithWriter(i + 2));
        publish(apps[i], 800, 450, static_cast<uint8_t>(i));
    }
    start();
    mark = harness.logMark();
    connectApps();
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{2, 3, 1})) << "room for three beside one app layer";
    const std::string line =
        "AVISO: limite de capas del runtime (4) alcanzado: 1 panel(es) fuera del frame, desde el panel 4.";
    const Lines lines = logSince();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << "once per run";

    ASSERT_EQ(harness.endFrame(2), XR_SUCCESS);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{2, 1}));
    ASSERT_EQ(harness.endFrame(3), XR_SUCCESS);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{1})) << "panel 1 last to go";
    ASSERT_EQ(harness.endFrame(4), XR_SUCCESS);
    EXPECT_TRUE(rt().frames.back().quads.empty());
    rt().maxLayerCount = 0;
}

// The control block: read only behind its magic and as far as ext_size goes;
// a change of command_seq runs the command once; the value found when the
// layer connects is not run.
TEST_F(PanelsTest, ControlBlockCommands) {
    AppPublisher two;
    ASSERT_TRUE(two.createWithWriter(2));
    publish(two, 800, 450, 2);
    // Before the layer connects: recorded, not run.
    tamsell_overlay_send_command(two.view, TAMSELL_OVERLAY_COMMAND_HIDE_SHOW);
    start();
    connectApps();
    ASSERT_EQ(lastPanels(), (std::vector<uint32_t>{2, 1}));

    const auto send = [&](uint32_t command) {
        mark = harness.logMark();
        tamsell_overlay_send_command(two.view, command);
        frames(1);
    };
    send(TAMSELL_OVERLAY_COMMAND_HIDE_SHOW);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(logSince(), (Lines{"ORDEN 4 de la app del panel 2.", "PANEL 2 -> OCULTO"}));
    frames(2);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{1})) << "run once";
    send(TAMSELL_OVERLAY_COMMAND_HIDE_SHOW);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{2, 1}));

    send(TAMSELL_OVERLAY_COMMAND_SELECT);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(layerState.selectedPanel, 1u);

    layerState.panels[1].placement.worldPose.position.x = 0.9f;
    send(TAMSELL_OVERLAY_COMMAND_RECENTER);
    EXPECT_FLOAT_EQ(lastQuadOf(2)->pose.position.x, defaultPanelPose(2).position.x);

    send(TAMSELL_OVERLAY_COMMAND_EDIT_MODE);
    EXPECT_TRUE(layerState.editMode);
    send(TAMSELL_OVERLAY_COMMAND_EDIT_MODE);
    EXPECT_FALSE(layerState.editMode);

    send(TAMSELL_OVERLAY_COMMAND_TOGGLE_OVERLAY);
    EXPECT_FALSE(layerState.overlayEnabled);
    EXPECT_TRUE(rt().frames.back().quads.empty());
    send(TAMSELL_OVERLAY_COMMAND_TOGGLE_OVERLAY);
    EXPECT_TRUE(layerState.overlayEnabled) << "the block is read while the overlay is off";
    EXPECT_EQ(eventsSince(), (Lines{"ORDEN 1 de la app del panel 2.", "TOGGLE -> ON"}));

    send(9);
    EXPECT_EQ(eventsSince(), (Lines{"AVISO: orden desconocida 9 de la app del panel 2; ignorada."}));
    frames(3);
    EXPECT_EQ(eventsSince().size(), 1u);
}

TEST_F(PanelsTest, ControlBlockWithoutItsMagicOrSizeIsNotRead) {
    AppPublisher two;
    ASSERT_NO_FATAL_FAILURE(startWithPanelTwo(two));
    struct Case {
        const char* what;
        uint32_t magic;
        uint32_t extSize;
        const char* line;
    } cases[] = {
        {"no magic: an older app's own bytes", 0x12345678u, 20, nullptr},
        {"the first header's magic", TAMSELL_OVERLAY_MAGIC, 20, nullptr},
        {"short ext_size", TAMSELL_OVERLAY_EXT_MAGIC, 16,
         "AVISO: bloque de control de la app del panel 2 con ext_size 16 (minimo 20); ignorado."},
    };
    uint32_t seq = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        two.setField(TAMSELL_OVERLAY_OFFSET_EXT_MAGIC, c.magic);
        two.setField(TAMSELL_OVERLAY_OFFSET_EXT_SIZE, c.extSize);
        two.setField(TAMSELL_OVERLAY_OFFSET_COMMAND, TAMSELL_OVERLAY_COMMAND_HIDE_SHOW);
        mark = harness.logMark();
        for (int i = 0; i < 3; ++i) {
            two.setField(TAMSELL_OVERLAY_OFFSET_COMMAND_SEQ, ++seq);
            frames(1);
        }
        EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{2, 1}));
        EXPECT_EQ(logSince(), c.line == nullptr ? Lines{} : Lines{c.line}) << "said once";
    }
    // The block was not there at connection (command_seq 0 then): once it
    // is whole, its command_seq is new and runs, once.
    two.setField(TAMSELL_OVERLAY_OFFSET_EXT_SIZE, 20);
    frames(1);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{1}));
    frames(2);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{1}));
    two.setField(TAMSELL_OVERLAY_OFFSET_COMMAND_SEQ, ++seq);
    frames(1);
    EXPECT_EQ(lastPanels(), (std::vector<uint32_t>{2, 1}));
}

TEST_F(PanelsTest, TheConnectionSaysWhatWasMapped) {
    struct Case {
        std::size_t sectionBytes;
        const char* line;
    } cases[] = {
        {4194304,
         "Memoria de la app del panel 2: vista mapeada de 1444096 bytes, imagen maxima 360000 pixeles "
         "(800x450)."},
        {TAMSELL_OVERLAY_LARGE_SECTION_BYTES,
         "Memoria de la app del panel 2: vista mapeada de 4198400 bytes, imagen maxima 1048576 pixeles (1024x1024)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectionBytes);
        PanelsRig rig;
        AppPublisher two;
        ASSERT_TRUE(two.createWithWriter(2, c.sectionBytes));
        rig.start();
        rig.connectApps();
        EXPECT_TRUE(rig.logged(c.line));
    }
}

}  // namespace
