// The runtime's layer limit: a frame with no room left for the panel goes out
// as the simulator made it, without an image taken, and the log says so once
// per run of such frames.
#include <gtest/gtest.h>

#include <cstdint>

#include "layer_harness.h"
#include "platform/host/host_control.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kLimit16 = "AVISO: limite de capas del runtime (16) alcanzado: frame sin panel.";

class LayerLimitTest : public ::testing::Test {
protected:
    LayerHarness harness;
    std::size_t mark = 0;

    // Setup with the runtime as configured, the panel on and past its
    // transition frame.
    void start() {
        harness.startSession();
        ASSERT_TRUE(layerState.overlayReady);
        harness.switchOn();
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
        ASSERT_TRUE(rt().frames.back().quads.empty());
        mark = harness.logMark();
    }
    FakeRuntime& rt() { return fakeRuntime(); }
    Lines logSince() const { return harness.logMessages(mark); }
    bool lastHadPanel() { return !rt().frames.back().quads.empty(); }
    // The frame reached the runtime as the application passed it.
    void expectUnchanged(uint32_t layerCount) {
        const SubmittedFrame& frame = rt().frames.back();
        EXPECT_TRUE(frame.quads.empty());
        EXPECT_EQ(frame.info.layerCount, layerCount);
        const XrCompositionLayerProjection* layers = layerCount <= 16 ? harness.appLayers : harness.moreLayers.data();
        for (uint32_t i = 0; i < layerCount && i < frame.layerPointers.size(); ++i)
            EXPECT_EQ(frame.layerPointers[i], reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layers[i]));
    }
};

TEST_F(LayerLimitTest, APanelOnlyWhereTheLimitLeavesRoom) {
    rt().maxLayerCount = 16;
    start();
    EXPECT_EQ(rt().systemIds, (std::vector<XrSystemId>{1})) << "the session's own system";
    struct Case {
        uint32_t appLayers;
        bool panel;
    } cases[] = {{1, true}, {15, true}, {16, false}, {17, false}, {40, false}, {15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appLayers);
        const int acquires = rt().count("xrAcquireSwapchainImage");
        EXPECT_EQ(harness.endFrame(c.appLayers), XR_SUCCESS);
        if (c.panel) {
            EXPECT_TRUE(lastHadPanel());
            EXPECT_EQ(rt().frames.back().info.layerCount, c.appLayers + 1);
            EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), acquires + 1);
        } else {
            expectUnchanged(c.appLayers);
            EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), acquires) << "no image taken for nothing";
        }
    }
    EXPECT_TRUE(layerState.overlayEnabled) << "a frame left alone is no failure";
}

TEST_F(LayerLimitTest, OneLinePerRunOfFramesWithoutRoom) {
    rt().maxLayerCount = 16;
    start();
    for (uint32_t count : {16u, 16u, 20u, 16u}) {
        harness.endFrame(count);
    }
    EXPECT_EQ(logSince(), Lines{kLimit16});
    harness.endFrame(15);
    ASSERT_TRUE(lastHadPanel());
    mark = harness.logMark();
    hostctl::advanceTick(kRepeatedLineIntervalMs);
    harness.endFrame(16);
    harness.endFrame(16);
    harness.endFrame(3);
    harness.endFrame(16);
    EXPECT_EQ(logSince(), (Lines{kLimit16,
                                 "INJECT #2 acq=0 wait=0 layers=4 tex=800x450 mode=0 "
                                 "pos(0.300000,-0.120000,-0.550000)"}))
        << "the next run within the minute goes without a line";
}

// An application whose layer count alternates around the limit starts a new
// run at every other frame: one line at the first, then at most one a
// minute, and one again after each switch-on.
TEST_F(LayerLimitTest, ACountAlternatingAroundTheLimitWritesOneLineAMinute) {
    rt().maxLayerCount = 16;
    start();
    auto limitLines = [&] {
        std::size_t n = 0;
        for (const std::string& line : logSince())
            n += line == kLimit16 ? 1 : 0;
        return n;
    };
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            harness.endFrame(i % 2 == 0 ? 16 : 15);
            hostctl::advanceTick(500);
        }
    };
    frames(118);  // a minute less a frame
    EXPECT_EQ(limitLines(), 1u);
    frames(4);
    EXPECT_EQ(limitLines(), 2u);
    EXPECT_EQ(logSince().size(), 2u + 8u) << "the two lines and the detailed frames";
    harness.switchOn();
    frames(2);
    EXPECT_EQ(limitLines(), 2u) << "still on: no switch-on";
    layerState.overlayEnabled = false;
    harness.endFrame(1);
    harness.switchOn();
    frames(2);
    EXPECT_EQ(limitLines(), 3u) << "a switch-on reports afresh";
}

// Without a limit from the runtime, frames of any size carry the panel, also
// past the 17 pointers kept on the stack.
TEST(LayerLimitUnknown, MissingFailingOrZeroKeepsThePanelOnEveryFrame) {
    enum class How { Missing, Failing, Zero };
    for (How how : {How::Missing, How::Failing, How::Zero}) {
        SCOPED_TRACE(static_cast<int>(how));
        LayerHarness harness;
        if (how == How::Missing)
            fakeRuntime().missing.insert("xrGetSystemProperties");
        if (how == How::Failing)
            fakeRuntime().results["xrGetSystemProperties"] = XR_ERROR_SYSTEM_INVALID;
        if (how == How::Zero)
            fakeRuntime().maxLayerCount = 0;
        harness.startSession();
        ASSERT_TRUE(layerState.overlayReady);
        EXPECT_EQ(layerState.panels[0].overlay.maxLayerCount, 0u);
        harness.switchOn();
        harness.endFrame(1);
        for (uint32_t count : {16u, 17u, 40u}) {
            EXPECT_EQ(harness.endFrame(count), XR_SUCCESS);
            ASSERT_EQ(fakeRuntime().frames.back().quads.size(), 1u) << count;
            EXPECT_EQ(fakeRuntime().frames.back().info.layerCount, count + 1);
        }
        for (const std::string& line : harness.logMessages())
            EXPECT_EQ(line.rfind("AVISO: limite", 0), std::string::npos) << line;
    }
}

// A count that cannot grow by one: passed on exactly as given, whatever the
// runtime said about its limit, and its layers are never read.
TEST(LayerCountAtTheTop, UINT32_MAXPassesThroughUnchanged) {
    for (uint32_t limit : {0u, 16u}) {
        SCOPED_TRACE(limit);
        LayerHarness harness;
        fakeRuntime().maxLayerCount = limit;
        harness.startSession();
        harness.switchOn();
        harness.endFrame(1);
        const XrCompositionLayerBaseHeader* one[] = {
            reinterpret_cast<const XrCompositionLayerBaseHeader*>(&harness.appLayers[0])};
        XrFrameEndInfo info{};
        info.type = XR_TYPE_FRAME_END_INFO;
        info.displayTime = 1000;
        info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        info.layerCount = UINT32_MAX;
        info.layers = one;
        const int acquires = fakeRuntime().count("xrAcquireSwapchainImage");
        EXPECT_EQ(harness.endFrame(&info), XR_SUCCESS);
        const SubmittedFrame& frame = fakeRuntime().frames.back();
        EXPECT_EQ(frame.received, &info);
        EXPECT_EQ(frame.info.layerCount, UINT32_MAX);
        EXPECT_EQ(frame.info.layers, one);
        EXPECT_EQ(fakeRuntime().count("xrAcquireSwapchainImage"), acquires);
        EXPECT_TRUE(layerState.overlayEnabled);
    }
}

}  // namespace
