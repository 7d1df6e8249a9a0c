// The overlay as the runtime sees it through real frames: the layer driven
// by the harness through its export, the companion app played by the test.
#include <algorithm>
#include <cstring>

#include "overlay_fixture.h"

namespace {

// Tests here go through whole frames and do not call the layer's steps themselves. The app is
// declared after the harness and is therefore destroyed before it.
class FramesTest : public ::testing::Test {
protected:
    LayerHarness harness;
    AppPublisher app;

    // The clock stands still until a test advances it, so the timing checks do not depend on the
    // machine's speed.
    void SetUp() override { hostctl::setTick(1'000'000); }

    // The app is there before the session starts, so no later retry is needed to find it. A failed
    // ASSERT in this helper or in start() leaves the helper alone; the test body still goes on.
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
    // Both emptiness checks come before the back() and the answer, so it can be asked before any
    // frame has been ended.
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
    // Ten rounds of the three-image ring, enough for a repeated upload to any image to show.
    for (int i = 0; i < 30; ++i)
        harness.endFrame();
    EXPECT_EQ(updates().size(), 3u) << "an unchanged picture is not uploaded";

    const auto picture = AppPublisher::picture(800, 450);
    app.publish(picture, 800, 450, 1);
    for (int i = 0; i < 30; ++i)
        harness.endFrame();
    // The three uploads of the pattern plus three of the picture, one per image, although 30
    // frames went by.
    EXPECT_EQ(updates().size(), 6u);
    for (const FakeTexture* texture : swapchain.textures)
        EXPECT_EQ(texture->contents, opaque(picture));
    EXPECT_TRUE(lastFrameHadPanel());
}

// Every picture is shown in the frame that takes it, through the quad's image
// rectangle: smaller and equal ones in the swapchain there is, larger ones in
// a grown swapchain whose first image already holds the picture. What the
// runtime samples at the rectangle's edge repeats the picture's edge.
TEST_F(FramesTest, EveryPictureSizeIsShownInTheFrameThatTakesIt) {
    ASSERT_TRUE(app.create(kAppLargeViewSize));
    app.setMagic();
    app.setRecenterSeq(0xFFFFFFFF);
    start();
    harness.endFrame();  // the setup's transition frame
    // The rows depend on their order, as each picture meets the swapchain left by the rows before.
    // A side that is too small grows in steps, 810 to 896 and 460 to 512, while one that suffices
    // is kept: 500x460 leaves the width at 896. A picture of exactly 896x450 still fits and makes
    // no new swapchain.
    const struct {
        const char* what;
        uint32_t width, height;
        std::size_t swapchain;  // which one the quad shows, in creation order
        uint32_t swapchainWidth, swapchainHeight;
    } cases[] = {
        {"equal", 800, 450, 0, 800, 450},
        {"smaller", 640, 360, 0, 800, 450},
        {"much smaller", 64, 100, 0, 800, 450},
        {"larger in one side", 810, 300, 1, 896, 450},
        {"fits the grown one", 896, 450, 1, 896, 450},
        {"larger in the other", 500, 460, 2, 896, 512},
        {"larger in both", 1000, 1000, 3, 1024, 1024},
    };
    uint32_t seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The seed is the sequence number before it is raised, so each picture differs from the
        // one before and a stale image cannot pass.
        const auto picture = AppPublisher::picture(c.width, c.height, static_cast<uint8_t>(seq));
        app.publish(picture, c.width, c.height, ++seq);
        const std::size_t acquires = runtime().acquiredIndices.size();
        harness.endFrame();
        ASSERT_TRUE(lastFrameHadPanel()) << "a frame without the panel";
        ASSERT_EQ(runtime().swapchains.size(), c.swapchain + 1);
        // Taken anew after the frame, because a grown swapchain adds to the vector and may move
        // its elements.
        const FakeSwapchain& shown = runtime().swapchains[c.swapchain];
        EXPECT_EQ(shown.createInfo.width, c.swapchainWidth);
        EXPECT_EQ(shown.createInfo.height, c.swapchainHeight);
        const XrCompositionLayerQuad& quad = runtime().frames.back().quads.back();
        EXPECT_EQ(quad.subImage.swapchain, shown.handle);
        EXPECT_EQ(quad.subImage.imageRect.offset.x, 0);
        EXPECT_EQ(quad.subImage.imageRect.offset.y, 0);
        EXPECT_EQ(quad.subImage.imageRect.extent.width, static_cast<int32_t>(c.width));
        EXPECT_EQ(quad.subImage.imageRect.extent.height, static_cast<int32_t>(c.height));
        EXPECT_EQ(quad.size.width, 0.5f);
        // The width is fixed and the height follows the picture's shape, not the swapchain's:
        // 800x450 gives 0.28125 and 64x100 gives 0.78125.
        EXPECT_FLOAT_EQ(quad.size.height, 0.5f * static_cast<float>(c.height) / static_cast<float>(c.width));
        ASSERT_EQ(runtime().acquiredIndices.size(), acquires + 1) << "one image per frame";
        // The image must have been released again by the time the frame is over.
        ASSERT_EQ(shown.images.acquiredCount, 0u);

        // The image the quad shows: the picture in its rectangle, then the guard band.
        const std::vector<uint8_t>& texels = shown.textures[runtime().acquiredIndices.back()]->contents;
        const std::vector<uint8_t> expected = opaque(picture);
        // Rows here are as wide as the swapchain, those of pixel() below as wide as the picture;
        // mixing the two would read the wrong rows. memcpy fetches all four bytes as one word for
        // a single comparison.
        const auto texel = [&](uint32_t x, uint32_t y) {
            uint32_t word;
            std::memcpy(&word, texels.data() + (std::size_t{y} * c.swapchainWidth + x) * 4, 4);
            return word;
        };
        const auto pixel = [&](uint32_t x, uint32_t y) {
            uint32_t word;
            std::memcpy(&word, expected.data() + (std::size_t{y} * c.width + x) * 4, 4);
            return word;
        };
        ASSERT_EQ(texels.size(), std::size_t{c.swapchainWidth} * c.swapchainHeight * 4);
        // Row by row, since the strides differ. The loop stops at the first bad row, so a wrong
        // picture gives one failure and not hundreds.
        bool same = true;
        for (uint32_t y = 0; y < c.height && same; ++y) {
            same = std::memcmp(texels.data() + std::size_t{y} * c.swapchainWidth * 4,
                               expected.data() + std::size_t{y} * c.width * 4, std::size_t{c.width} * 4) == 0;
        }
        EXPECT_TRUE(same) << "the picture in the rectangle";
        // A guard exists where the swapchain has room beyond the picture. For 64x100 in 800x450,
        // texel (64, 50) must repeat pixel (63, 50); for 896x450 in its own size there is neither
        // column nor row.
        if (c.width < c.swapchainWidth) {
            for (uint32_t y : {0u, c.height / 2, c.height - 1})
                EXPECT_EQ(texel(c.width, y), pixel(c.width - 1, y)) << "guard column, row " << y;
        }
        if (c.height < c.swapchainHeight) {
            for (uint32_t x : {0u, c.width / 2, c.width - 1})
                EXPECT_EQ(texel(x, c.height), pixel(x, c.height - 1)) << "guard row, column " << x;
            if (c.width < c.swapchainWidth) {
                EXPECT_EQ(texel(c.width, c.height), pixel(c.width - 1, c.height - 1)) << "guard corner";
            }
        }
    }
    const std::vector<std::string> log = harness.logMessages();
    // The three growths of the table must not have cost a frame without the panel.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Frame de transicion (swapchain recreada): sin inyeccion."), 1)
        << "only the setup's";
}

// Grown swapchains retire as before: each one lives through the next two
// and is destroyed when the third after it is made.
TEST_F(FramesTest, GrownSwapchainsAreDestroyedTwoGenerationsLater) {
    ASSERT_TRUE(app.create(kAppLargeViewSize));
    app.setMagic();
    app.setRecenterSeq(0xFFFFFFFF);
    start();
    harness.endFrame();
    // Every size has to outgrow the swapchain made for the one before, or no new one appears and
    // the count of five fails. After the first, the height does it: 1000 may already fit the
    // rounded-up width, but 500 exceeds 450.
    const uint32_t sizes[][2] = {{900, 450}, {1000, 500}, {1000, 600}, {1000, 700}};
    uint32_t seq = 0;
    for (const auto& size : sizes) {
        app.publish(AppPublisher::picture(size[0], size[1]), size[0], size[1], ++seq);
        harness.endFrame();
        ASSERT_TRUE(lastFrameHadPanel());
    }
    const std::vector<FakeSwapchain>& made = runtime().swapchains;
    ASSERT_EQ(made.size(), 5u);
    // With five made, the fourth ended made[0] and the fifth ended made[1]; the last three are the
    // ones the overlay still holds.
    EXPECT_TRUE(made[0].destroyed);
    EXPECT_TRUE(made[1].destroyed);
    EXPECT_FALSE(made[2].destroyed);
    EXPECT_FALSE(made[3].destroyed);
    EXPECT_FALSE(made[4].destroyed);
    EXPECT_EQ(layerState.panels[0].overlay.swapchain, made[4].handle);
    EXPECT_EQ(layerState.panels[0].overlay.previousSwapchain, made[3].handle);
    EXPECT_EQ(layerState.panels[0].overlay.oldestSwapchain, made[2].handle);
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
    // The limit of 5000 ms ends the loop when the app is never found, so the test fails and does
    // not hang.
    while (layerState.panels[0].app.section.handle == nullptr && elapsed < 5000) {
        hostctl::advanceTick(11);
        elapsed += 11;
        harness.endFrame();
    }
    ASSERT_NE(layerState.panels[0].app.section.handle, nullptr);
    // The layer can act just when a frame comes, so one frame step of 11 ms is allowed on top of
    // the two seconds.
    EXPECT_LE(elapsed, 2000u + 11u);
    const std::vector<std::string> messages = harness.logMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "App conectada (retry)."), 1);

    // The loop waited for the section to be opened, no more; this frame gives the layer the chance
    // to take the picture as well.
    hostctl::advanceTick(11);
    harness.endFrame();
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(800, 450)));
}

TEST_F(FramesTest, NoRetryWhileThePanelIsOff) {
    // The session is started directly and not through start(), which would switch the panel on.
    harness.startSession();
    ASSERT_TRUE(app.create());
    app.setMagic();
    // Counted after the session has started, so that opens made during setup do not matter.
    const uint64_t opens = hostctl::callCount(hostctl::Call::OpenSection);
    // 5000 ms in all, well beyond the two seconds within which a visible panel would have found
    // the app.
    for (int i = 0; i < 10; ++i) {
        hostctl::advanceTick(500);
        harness.endFrame();
    }
    EXPECT_EQ(hostctl::callCount(hostctl::Call::OpenSection), opens);
    EXPECT_EQ(layerState.panels[0].app.section.handle, nullptr);
}

}  // namespace
