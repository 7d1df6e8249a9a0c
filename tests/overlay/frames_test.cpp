// The overlay as the runtime sees it through real frames: the layer driven
// by the harness through its export, the companion app played by the test.
#include <algorithm>

#include "overlay_fixture.h"

namespace {

std::vector<uint8_t> opaque(std::vector<uint8_t> pixels) {
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    return pixels;
}

class FramesTest : public ::testing::Test {
protected:
    LayerHarness harness;
    AppPublisher app;

    void SetUp() override { hostctl::setTick(1'000'000); }

    void startWithApp() {
        ASSERT_TRUE(app.create());
        app.setMagic();
        app.setRecenterSeq(0xFFFFFFFF);
        start();
    }
    void start() {
        harness.startSession();
        ASSERT_TRUE(layerState.overlayReady);
        harness.switchOn();
    }
    FakeRuntime& runtime() { return fakeRuntime(); }
    std::vector<UpdateRecord>& updates() { return harness.device.context.updates; }
    bool lastFrameHadPanel() { return !runtime().frames.empty() && !runtime().frames.back().quads.empty(); }
};

TEST_F(FramesTest, EveryImageOfTheRingGetsEachChangeOnce) {
    startWithApp();
    harness.endFrame();
    EXPECT_FALSE(lastFrameHadPanel()) << "the transition frame of the first swapchain";
    for (int i = 0; i < 3; ++i)
        harness.endFrame();
    ASSERT_EQ(updates().size(), 3u);
    const FakeSwapchain& swapchain = runtime().swapchains[0];
    for (const FakeTexture* texture : swapchain.textures)
        EXPECT_EQ(texture->contents, layerState.panels[0].image.pixels);
    for (int i = 0; i < 30; ++i)
        harness.endFrame();
    EXPECT_EQ(updates().size(), 3u) << "an unchanged picture is not uploaded";

    const auto picture = AppPublisher::picture(800, 450);
    app.publish(picture, 800, 450, 1);
    for (int i = 0; i < 30; ++i)
        harness.endFrame();
    EXPECT_EQ(updates().size(), 6u);
    for (const FakeTexture* texture : swapchain.textures)
        EXPECT_EQ(texture->contents, opaque(picture));
    EXPECT_TRUE(lastFrameHadPanel());
}

TEST_F(FramesTest, ANewPictureSizeCostsOneFrameWithoutThePanel) {
    startWithApp();
    harness.endFrame();
    harness.endFrame();
    ASSERT_TRUE(lastFrameHadPanel());

    const auto picture = AppPublisher::picture(700, 400);
    app.publish(picture, 700, 400, 1);
    const std::size_t logged = harness.logMark();
    harness.endFrame();
    EXPECT_FALSE(lastFrameHadPanel());
    EXPECT_EQ(harness.logMessages(logged),
              (std::vector<std::string>{"Swapchain del quad -> 700x400 (3 imagenes).",
                                        "Frame de transicion (swapchain recreada): sin inyeccion."}));

    harness.endFrame();
    ASSERT_TRUE(lastFrameHadPanel());
    const XrCompositionLayerQuad& quad = runtime().frames.back().quads.back();
    ASSERT_EQ(runtime().swapchains.size(), 2u);
    EXPECT_EQ(quad.subImage.swapchain, runtime().swapchains[1].handle);
    EXPECT_EQ(quad.subImage.imageRect.extent.width, 700);
    EXPECT_EQ(quad.subImage.imageRect.extent.height, 400);
    ASSERT_FALSE(updates().empty());
    EXPECT_EQ(updates().back().rowPitch, 2800u);
    EXPECT_EQ(updates().back().bytes, opaque(picture));
}

TEST_F(FramesTest, AnAppStartedLaterIsPickedUpWithinTwoSeconds) {
    start();
    for (int i = 0; i < 5; ++i) {
        hostctl::advanceTick(11);
        harness.endFrame();
    }
    ASSERT_TRUE(app.create());
    app.setMagic();
    app.publish(AppPublisher::picture(800, 450), 800, 450, 1);
    uint64_t elapsed = 0;
    while (layerState.panels[0].app.section.handle == nullptr && elapsed < 5000) {
        hostctl::advanceTick(11);
        elapsed += 11;
        harness.endFrame();
    }
    ASSERT_NE(layerState.panels[0].app.section.handle, nullptr);
    EXPECT_LE(elapsed, 2000u + 11u);
    const std::vector<std::string> messages = harness.logMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "App conectada (retry)."), 1);

    hostctl::advanceTick(11);
    harness.endFrame();
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(800, 450)));
}

TEST_F(FramesTest, NoRetryWhileThePanelIsOff) {
    harness.startSession();
    ASSERT_TRUE(app.create());
    app.setMagic();
    const uint64_t opens = hostctl::callCount(hostctl::Call::OpenSection);
    for (int i = 0; i < 10; ++i) {
        hostctl::advanceTick(500);
        harness.endFrame();
    }
    EXPECT_EQ(hostctl::callCount(hostctl::Call::OpenSection), opens);
    EXPECT_EQ(layerState.panels[0].app.section.handle, nullptr);
}

}  // namespace
