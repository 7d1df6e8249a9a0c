// Frames as the simulator submits them and as the runtime receives them,
// through the layer's real entry points after a complete setup.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "config/panel_config.h"
#include "layer_harness.h"
#include "overlay/overlay.h"
#include "panel/input.h"
#include "platform/host/host_control.h"
#include "xr_compare.h"

namespace {

using Lines = std::vector<std::string>;

// The log line of the first injected frame when the application sends one layer: layers=2 counts
// that layer plus the panel, and the position is the one the panel has in world mode (mode=0).
const std::string kFirstInject = "INJECT #1 acq=0 wait=0 layers=2 tex=800x450 mode=0 pos(0.300000,-0.120000,-0.550000)";
const std::string kTransition = "Frame de transicion (swapchain recreada): sin inyeccion.";

// Layer i of the harness's last frame of `count` layers.
const XrCompositionLayerBaseHeader* appLayer(const LayerHarness& harness, uint32_t i, uint32_t count = 1) {
    // The harness keeps frames of up to 16 layers in one array and larger ones in another, so
    // `count` must be the number given to endFrame: layer 0 of a 17-layer frame is in moreLayers,
    // not in appLayers.
    return reinterpret_cast<const XrCompositionLayerBaseHeader*>(count <= 16 ? &harness.appLayers[i]
                                                                             : &harness.moreLayers[i]);
}

// Starts each test with a session that is set up and a panel that is still off. Tests send frames
// through the harness, then read what arrived from the fake runtime and what was logged from
// `mark` onwards.
class FrameTest : public ::testing::Test {
protected:
    LayerHarness harness;
    std::size_t mark = 0;

    void SetUp() override {
        harness.startSession();
        ASSERT_TRUE(layerState.overlayReady);
        ASSERT_FALSE(layerState.overlayEnabled);
        // Taken after the session started, so the lines that setup logs never show up in
        // logSince().
        mark = harness.logMark();
    }

    FakeRuntime& rt() { return fakeRuntime(); }
    // Needs a frame that reached the runtime, since back() on an empty list is undefined.
    const SubmittedFrame& lastFrame() { return rt().frames.back(); }
    Lines logSince() const { return harness.logMessages(mark); }
    void markLog() { mark = harness.logMark(); }

    // Switch-on and the transition frame that follows it: the next frame carries the panel.
    void switchOnPastTransition() {
        harness.switchOn();
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
        ASSERT_TRUE(lastFrame().quads.empty());
    }

    // The application's frame reached the runtime as it was sent.
    void expectUnchanged(uint32_t layerCount) {
        // Compares layer pointers rather than contents: the runtime must get the application's own
        // structures, in their order. The frame must have been sent with endFrame(layerCount), or
        // the pointers come from the other harness array.
        const SubmittedFrame& frame = lastFrame();
        ASSERT_TRUE(frame.hadInfo);
        EXPECT_TRUE(frame.quads.empty());
        ASSERT_EQ(frame.info.layerCount, layerCount);
        for (uint32_t i = 0; i < layerCount; ++i)
            EXPECT_EQ(frame.layerPointers[i], appLayer(harness, i, layerCount));
    }

    // The application's pointers must keep places 0 to appLayerCount - 1 and the single quad must
    // take the place after them. Later layers are composited over earlier ones, so the last place
    // is what puts the panel on top.
    void expectPanelLast(uint32_t appLayerCount) {
        const SubmittedFrame& frame = lastFrame();
        ASSERT_EQ(frame.info.layerCount, appLayerCount + 1);
        for (uint32_t i = 0; i < appLayerCount; ++i) {
            EXPECT_EQ(frame.layerPointers[i], appLayer(harness, i, appLayerCount));
        }
        ASSERT_EQ(frame.quads.size(), 1u);
        EXPECT_EQ(frame.layerTypes.back(), XR_TYPE_COMPOSITION_LAYER_QUAD);
    }
};

TEST_F(FrameTest, RightAfterSetupThePanelIsOffAndOnlyTheCountGrows) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(harness.endFrame(2), XR_SUCCESS);
        expectUnchanged(2);
    }
    // Frames are counted even while the panel is off; only the injected count and the image calls
    // stay at zero.
    EXPECT_EQ(layerState.endFrameCount, 5u);
    EXPECT_EQ(layerState.injectedFrameCount, 0u);
    EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), 0);
    EXPECT_TRUE(logSince().empty());
}

TEST(FrameNotReady, FramesPassUnchangedAndAreNotCounted) {
    LayerHarness harness;
    harness.start();
    auto info = XrSessionCreateInfo{};
    info.type = XR_TYPE_SESSION_CREATE_INFO;  // no D3D11 binding: setup stops
    ASSERT_EQ(harness.createSession(info), XR_SUCCESS);
    ASSERT_FALSE(layerState.overlayReady);
    // Switched on by hand, so that the incomplete setup is the only thing left that can keep the
    // panel out of the frame.
    layerState.overlayEnabled = true;
    EXPECT_EQ(harness.endFrame(3), XR_SUCCESS);
    EXPECT_EQ(fakeRuntime().frames.back().info.layerCount, 3u);
    EXPECT_TRUE(fakeRuntime().frames.back().quads.empty());
    EXPECT_EQ(layerState.endFrameCount, 0u);
}

TEST_F(FrameTest, FramesThatCannotCarryThePanelAreSubmittedAsGiven) {
    switchOnPastTransition();
    const XrCompositionLayerBaseHeader* one[] = {appLayer(harness, 0)};
    // Each case takes away one thing the injection needs while the panel is on and past its
    // transition frame. The frame must then go on untouched, without an image being acquired for
    // it.
    struct Case {
        const char* what;
        bool nullInfo;
        uint32_t layerCount;
        bool nullLayers;
        bool noSwapchain;
    } cases[] = {
        {"no frame end info", true, 0, true, false},
        {"no layers", false, 0, false, false},
        {"a count without layers", false, 2, true, false},
        {"no swapchain", false, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept so that the end of the loop can put it back; the case without a swapchain must not
        // change the state the fixture still holds.
        const XrSwapchain swapchain = layerState.panels[0].overlay.swapchain;
        if (c.noSwapchain)
            layerState.panels[0].overlay.swapchain = XR_NULL_HANDLE;
        auto info = XrFrameEndInfo{};
        info.type = XR_TYPE_FRAME_END_INFO;
        info.layerCount = c.layerCount;
        info.layers = c.nullLayers ? nullptr : one;
        const int acquiresBefore = rt().count("xrAcquireSwapchainImage");
        const uint64_t countBefore = layerState.endFrameCount;

        EXPECT_EQ(harness.endFrame(c.nullInfo ? nullptr : &info), XR_SUCCESS);
        // The same pointer must arrive, not an equal copy, and a null one must arrive as null.
        EXPECT_EQ(lastFrame().received, c.nullInfo ? nullptr : &info);
        EXPECT_TRUE(lastFrame().quads.empty());
        EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), acquiresBefore);
        // Such a frame still counts as an ended frame, even the one with a null info.
        EXPECT_EQ(layerState.endFrameCount, countBefore + 1);
        layerState.panels[0].overlay.swapchain = swapchain;
    }
}

TEST_F(FrameTest, TheFirstFrameAfterSwitchOnIsATransitionFrame) {
    harness.switchOn();
    EXPECT_EQ(harness.endFrame(1), XR_SUCCESS);
    expectUnchanged(1);
    // The transition frame does not touch the swapchain at all; the first acquire belongs to the
    // frame after it.
    EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), 0);
    EXPECT_EQ(logSince(), Lines{kTransition});

    EXPECT_EQ(harness.endFrame(1), XR_SUCCESS);
    expectPanelLast(1);
    // The log is still read from the fixture's mark, so the transition line is expected again in
    // front of the new one.
    EXPECT_EQ(logSince(), (Lines{kTransition, kFirstInject}));
    EXPECT_EQ(layerState.injectedFrameCount, 1u);
}

TEST_F(FrameTest, TheQuadIsExactAndGoesAboveTheApplicationsLayers) {
    switchOnPastTransition();
    markLog();

    XrCompositionLayerProjection layers[3]{};
    const XrCompositionLayerBaseHeader* pointers[3];
    for (int i = 0; i < 3; ++i) {
        layers[i].type = XR_TYPE_COMPOSITION_LAYER_PROJECTION;
        pointers[i] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layers[i]);
    }
    XrFrameEndInfo info{};
    info.type = XR_TYPE_FRAME_END_INFO;
    info.next = &layers[0];  // anything: it is passed on as it is
    info.displayTime = 123456789;
    info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_ADDITIVE;
    info.layerCount = 3;
    info.layers = pointers;
    // Copies of the info and the pointer array, compared after the call to show that the layer
    // wrote into neither.
    const XrFrameEndInfo sent = info;
    const XrCompositionLayerBaseHeader* sentPointers[3] = {pointers[0], pointers[1], pointers[2]};

    ASSERT_EQ(harness.endFrame(&info), XR_SUCCESS);

    const SubmittedFrame& frame = lastFrame();
    // The runtime gets a different info, because its layer list is one longer than the
    // application's. The fields checked next must have been carried over into it.
    EXPECT_NE(frame.received, &info);
    EXPECT_EQ(frame.info.type, XR_TYPE_FRAME_END_INFO);
    EXPECT_EQ(frame.info.next, &layers[0]);
    EXPECT_EQ(frame.info.displayTime, 123456789);
    EXPECT_EQ(frame.info.environmentBlendMode, XR_ENVIRONMENT_BLEND_MODE_ADDITIVE);
    ASSERT_EQ(frame.info.layerCount, 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frame.layerPointers[i], pointers[i]);
    ASSERT_EQ(frame.quads.size(), 1u);
    EXPECT_EQ(frame.layerTypes[3], XR_TYPE_COMPOSITION_LAYER_QUAD);

    const XrCompositionLayerQuad& quad = frame.quads[0];
    // XR_TYPE_COMPOSITION_LAYER_QUAD written as its number, so the check does not lean on the
    // constant the code under test uses.
    EXPECT_EQ(quad.type, 36);
    EXPECT_EQ(quad.next, nullptr);
    EXPECT_EQ(quad.layerFlags, 0u);
    EXPECT_EQ(quad.space, layerState.panels[0].overlay.localSpace);
    EXPECT_EQ(quad.eyeVisibility, XR_EYE_VISIBILITY_BOTH);
    EXPECT_EQ(quad.subImage.swapchain, layerState.panels[0].overlay.swapchain);
    EXPECT_EQ(quad.subImage.imageRect.offset.x, 0);
    EXPECT_EQ(quad.subImage.imageRect.offset.y, 0);
    EXPECT_EQ(quad.subImage.imageRect.extent.width, 800);
    EXPECT_EQ(quad.subImage.imageRect.extent.height, 450);
    EXPECT_EQ(quad.subImage.imageArrayIndex, 0u);
    // A quaternion holds the sine and cosine of half the angle: sin(4°) is 0.069756 and cos(4°) is
    // 0.997564, so the panel is turned by -8° about the x axis, its top edge leaning away from the
    // viewer.
    EXPECT_EQ(quad.pose.orientation.x, -0.069756f);
    EXPECT_EQ(quad.pose.orientation.y, 0.0f);
    EXPECT_EQ(quad.pose.orientation.z, 0.0f);
    EXPECT_EQ(quad.pose.orientation.w, 0.997564f);
    EXPECT_EQ(quad.pose.position.x, 0.3f);
    EXPECT_EQ(quad.pose.position.y, -0.12f);
    EXPECT_EQ(quad.pose.position.z, -0.55f);
    EXPECT_EQ(quad.size.width, 0.5f);
    // The height follows from the width and the picture's shape: 0.5 x 450 / 800 = 0.28125.
    EXPECT_EQ(quad.size.height, 0.28125f);

    // The application's own structures are left as they were.
    EXPECT_TRUE(sameFrameEndInfo(sent, info));
    EXPECT_EQ(std::memcmp(sentPointers, pointers, sizeof(pointers)), 0);
    EXPECT_EQ(logSince(),
              Lines{"INJECT #1 acq=0 wait=0 layers=4 tex=800x450 mode=0 pos(0.300000,-0.120000,-0.550000)"});

    // The image went through acquire, wait and release, in that order, with the info the runtime expects.
    const Lines order =
        rt().callNames({"xrAcquireSwapchainImage", "xrWaitSwapchainImage", "xrReleaseSwapchainImage", "xrEndFrame"});
    // The transition frame left an xrEndFrame of its own in this list, so only the last four names
    // belong to the frame under test. Without the size check, end() - 4 could point before the
    // beginning.
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(Lines(order.end() - 4, order.end()),
              (Lines{"xrAcquireSwapchainImage", "xrWaitSwapchainImage", "xrReleaseSwapchainImage", "xrEndFrame"}));
    const std::map<std::string, int64_t> infoTypes = {
        {"xrAcquireSwapchainImage", XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO},
        {"xrWaitSwapchainImage", XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO},
        {"xrReleaseSwapchainImage", XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO},
    };
    // Looks at all recorded calls and picks out the three image calls by name; each must carry its
    // own info type, a null `next` and the panel's swapchain.
    for (const FakeCall& call : rt().calls) {
        const auto expectedType = infoTypes.find(call.name);
        if (expectedType != infoTypes.end()) {
            EXPECT_EQ(call.infoType, expectedType->second) << call.name;
            EXPECT_TRUE(call.infoNextNull);
            EXPECT_EQ(call.handle, reinterpret_cast<uint64_t>(layerState.panels[0].overlay.swapchain));
        }
    }
    // OpenXR durations are in nanoseconds, so this is 100 ms.
    EXPECT_EQ(rt().waitTimeouts.back(), 100000000u);
}

// Changes only the mode between frames. Head mode must name the VIEW space and the other two
// LOCAL, while the distance of -0.55 stays the same in all of them.
TEST_F(FrameTest, EachModePlacesThePanelInItsSpace) {
    switchOnPastTransition();
    struct Case {
        PanelMode mode;
        bool viewSpace;
        const char* modeNumber;
    } cases[] = {
        {PanelMode::Head, true, "2"},
        {PanelMode::World, false, "0"},
        {PanelMode::Car, false, "1"},  // not anchored: the world pose in LOCAL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modeNumber);
        layerState.panels[0].placement.mode = c.mode;
        // Marked again for each mode, so that exactly one INJECT line is expected. Three frames
        // stay within the eight that are logged in detail.
        markLog();
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
        ASSERT_EQ(lastFrame().quads.size(), 1u);
        EXPECT_EQ(lastFrame().quads[0].space,
                  c.viewSpace ? layerState.panels[0].overlay.viewSpace : layerState.panels[0].overlay.localSpace);
        EXPECT_EQ(lastFrame().quads[0].pose.position.z, -0.55f);
        const Lines log = logSince();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(std::string(" mode=") + c.modeNumber + " pos("), std::string::npos) << log[0];
    }
}

TEST_F(FrameTest, AnyNumberOfApplicationLayersKeepsThePanelLast) {
    switchOnPastTransition();
    // The counts lie on both sides of 16, where one more layer for the panel makes 17, and go well
    // beyond it, so a list of fixed size would show up here.
    for (uint32_t count : {1u, 15u, 16u, 17u, 40u}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(harness.endFrame(count), XR_SUCCESS);
        expectPanelLast(count);
    }
}

TEST_F(FrameTest, AcquireFailuresShareTheLimitOfDetailedLines) {
    switchOnPastTransition();
    markLog();
    // An entry in `results` stays in force until it is erased, so all three frames below fail to
    // acquire.
    rt().results["xrAcquireSwapchainImage"] = XR_ERROR_RUNTIME_FAILURE;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
        expectUnchanged(1);
    }
    // With no image acquired there is nothing to wait on, and the frame goes out without the
    // panel.
    EXPECT_EQ(rt().count("xrWaitSwapchainImage"), 0);
    rt().results.erase("xrAcquireSwapchainImage");
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);

    // The budget is eight detailed lines: three failures leave room for INJECT #1 to #5, and the
    // other 15 of the 20 frames log nothing. The number in a line counts injected frames, so the
    // failures do not shift it.
    Lines expected(3, "ACQUIRE fallo: -2");
    for (int n = 1; n <= 5; ++n) {
        expected.push_back("INJECT #" + std::to_string(n) +
                           " acq=0 wait=0 layers=2 tex=800x450 mode=0 pos(0.300000,-0.120000,-0.550000)");
    }
    EXPECT_EQ(logSince(), expected);
    EXPECT_EQ(layerState.injectedFrameCount, 20u);
}

// The two numbers in a heartbeat differ by the frames without the panel: 5 while it was off and 1
// transition frame, so 900 injected frames make 906 ended ones.
TEST_F(FrameTest, HeartbeatsEvery900PanelFramesAfterTheDetailedLines) {
    for (int i = 0; i < 5; ++i)
        harness.endFrame(1);  // panel off: counted in endFrames only
    switchOnPastTransition();
    markLog();
    for (int i = 0; i < 1800; ++i)
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);

    const Lines log = logSince();
    // Eight detailed lines and the heartbeats at 900 and 1800.
    ASSERT_EQ(log.size(), 10u);
    EXPECT_EQ(log[0], kFirstInject);
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // prefix test.
    EXPECT_EQ(log[7].rfind("INJECT #8 ", 0), 0u);
    EXPECT_EQ(log[8], "HEARTBEAT: inyectados=900 endFrames=906");
    EXPECT_EQ(log[9], "HEARTBEAT: inyectados=1800 endFrames=1806");
}

TEST_F(FrameTest, LogLinesOnTheRenderThreadNeverWaitForTheDisk) {
    switchOnPastTransition();
    markLog();
    // A baseline is needed because the setup and the transition frame have already logged. The
    // flush count below needs none: nothing up to that point may have flushed.
    const uint64_t appendsBefore = hostctl::callCount(hostctl::Call::AppendFile);
    for (int i = 0; i < 900; ++i)
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    ASSERT_EQ(logSince().size(), 9u) << "eight INJECT lines and one heartbeat";
    // One append for each of the nine lines, so the remaining frames never touch the file.
    EXPECT_EQ(hostctl::callCount(hostctl::Call::AppendFile) - appendsBefore, 9u);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::FlushFile), 0u);

    // A placement the user commits is still forced to the disk, once.
    layerState.panels[0].placement.scale = 1.5f;
    savePanelConfig(layerState.folders, layerState.panels[0].placement,
                    layerState.overlayReady && layerState.hostIsIRacing);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::FlushFile), 1u);
    EXPECT_EQ(logSince().back(), "SAVE: configuracion guardada (modo world)");
}

TEST_F(FrameTest, ARejectedFrameWithThePanelSwitchesItOff) {
    switchOnPastTransition();
    markLog();
    // The rejection comes after the panel was added, so this one frame is lost to the application,
    // which gets the runtime's error code unchanged. The layer answers by leaving the panel out
    // from then on.
    rt().results["xrEndFrame"] = XR_ERROR_LAYER_LIMIT_EXCEEDED;
    EXPECT_EQ(harness.endFrame(1), XR_ERROR_LAYER_LIMIT_EXCEEDED);
    expectPanelLast(1);
    EXPECT_FALSE(layerState.overlayEnabled);
    EXPECT_EQ(logSince(), (Lines{kFirstInject,
                                 "xrEndFrame fallo (codigo -24): overlay DESACTIVADO por seguridad "
                                 "(Ctrl+Shift+V para reintentar)."}));

    // Later frames, failing or not, pass unchanged and log nothing.
    markLog();
    const int acquires = rt().count("xrAcquireSwapchainImage");
    // The runtime still refuses frames here, now without the panel. The error must reach the
    // application without a second warning in the log.
    EXPECT_EQ(harness.endFrame(1), XR_ERROR_LAYER_LIMIT_EXCEEDED);
    expectUnchanged(1);
    rt().results.erase("xrEndFrame");
    EXPECT_EQ(harness.endFrame(1), XR_SUCCESS);
    expectUnchanged(1);
    EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), acquires);
    EXPECT_TRUE(logSince().empty());

    // Switching on again counts afresh; the swapchain is not new, so no transition frame.
    harness.switchOn();
    EXPECT_EQ(harness.endFrame(1), XR_SUCCESS);
    expectPanelLast(1);
    // INJECT #1 appears again: switching on restarts both the number and the allowance of detailed
    // lines.
    EXPECT_EQ(logSince(), Lines{kFirstInject});
}

// By the time of the release the picture is already written, so a failure is only logged, with -37
// for XR_ERROR_CALL_ORDER_INVALID, and the quad is submitted all the same.
TEST_F(FrameTest, ReleaseFailureIsReportedAndThePanelStillGoesOut) {
    switchOnPastTransition();
    markLog();
    rt().results["xrReleaseSwapchainImage"] = XR_ERROR_CALL_ORDER_INVALID;
    EXPECT_EQ(harness.endFrame(1), XR_SUCCESS);
    expectPanelLast(1);
    EXPECT_EQ(logSince(), (Lines{"RELEASE fallo: -37", kFirstInject}));
}

TEST(FrameMissingEnd, WithoutTheNextEndFrameNothingIsSubmitted) {
    LayerHarness harness;
    // Set before the session starts, so that the layer finds no xrEndFrame when it looks for the
    // next functions.
    fakeRuntime().missing.insert("xrEndFrame");
    harness.startSession();
    ASSERT_TRUE(layerState.overlayReady);
    harness.switchOn();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(harness.endFrame(1), XR_ERROR_FUNCTION_UNSUPPORTED);
    EXPECT_TRUE(fakeRuntime().frames.empty());
    // Unlike a frame the runtime rejected, a missing function does not switch the panel off.
    EXPECT_TRUE(layerState.overlayEnabled);
}

// The same line ends both ways of giving up on an image: waits that timed out too often and a wait
// that failed.
const std::string kStuckLine =
    "AVISO: la imagen del quad no queda lista; overlay desactivado (Ctrl+Shift+V para reintentar).";

// An image whose wait did not return XR_SUCCESS still belongs to the
// compositor: nothing is written into it, it is not released, and the next
// frame waits on it again instead of acquiring another one. A failed wait
// switches the panel off at once; the switch-on waits on the same image.
TEST_F(FrameTest, AnImageNotYetReadyIsKeptAndWaitedOnAgain) {
    struct Case {
        XrResult waitResult;
        const char* line;
        int frames;  // frames that go without the panel before it is ready
        bool switchedOff;
    } cases[] = {
        {XR_TIMEOUT_EXPIRED, "WAIT fallo: 1", 2, false},
        {XR_ERROR_RUNTIME_FAILURE, "WAIT fallo: -2", 1, true},
    };
    switchOnPastTransition();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // For the first case the panel is already on. Switching on still restarts the INJECT
        // numbering, which is why both cases end with line #1.
        harness.switchOn();
        markLog();
        const std::size_t uploads = harness.device.context.updates.size();
        const int acquires = rt().count("xrAcquireSwapchainImage");
        const int releases = rt().count("xrReleaseSwapchainImage");
        const int waits = rt().count("xrWaitSwapchainImage");
        // The index the coming acquire will hand out. At the end it is compared with the last
        // index acquired, to show that the panel came back on the same image.
        const uint32_t heldIndex = rt().findSwapchain(layerState.panels[0].overlay.swapchain)->images.nextAcquire;

        rt().waitImageResult = c.waitResult;
        // Only the first of these frames acquires; a second one waits on the held image. With two
        // timeouts the count goes up by one acquire and two waits, with no release and no upload.
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
            expectUnchanged(1);
        }
        EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), acquires + 1);
        EXPECT_EQ(rt().count("xrWaitSwapchainImage"), waits + c.frames);
        EXPECT_EQ(rt().count("xrReleaseSwapchainImage"), releases);
        EXPECT_EQ(harness.device.context.updates.size(), uploads);
        EXPECT_EQ(layerState.overlayEnabled, !c.switchedOff);
        // One WAIT line per frame without the panel. Two timeouts stay below the three that would
        // switch it off, so only the failed wait adds the warning and needs another switch-on.
        Lines expected(static_cast<std::size_t>(c.frames), c.line);
        if (c.switchedOff) {
            expected.push_back(kStuckLine);
            harness.switchOn();
        }
        expected.push_back(kFirstInject);

        rt().waitImageResult = XR_SUCCESS;
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
        expectPanelLast(1);
        // Still one acquire in total, now matched by one release, which leaves the runtime with no
        // image out.
        EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), acquires + 1);
        EXPECT_EQ(rt().count("xrReleaseSwapchainImage"), releases + 1);
        EXPECT_EQ(rt().findSwapchain(layerState.panels[0].overlay.swapchain)->images.acquiredCount, 0u);
        EXPECT_EQ(rt().acquiredIndices.back(), heldIndex);
        EXPECT_EQ(logSince(), expected);
    }
}

// After a wait that failed with an error, OpenXR does not say whether the
// image is still acquired. A runtime that kept it gets its re-wait at the
// next switch-on; one that dropped it answers the re-wait with
// XR_ERROR_CALL_ORDER_INVALID, and the panel comes back in that same frame
// on a fresh image. XR_SESSION_LOSS_PENDING from a wait hands the image over.
TEST_F(FrameTest, AfterAFailedWaitThePanelComesBackWhateverTheRuntimeDidWithTheImage) {
    // -37 is XR_ERROR_CALL_ORDER_INVALID, the answer to a wait when no image is acquired.
    const std::string kDropped = "WAIT: la imagen retenida ya no estaba adquirida; se adquiere otra. Codigo -37";
    const struct {
        const char* name;
        bool runtimeDropsTheImage;
        XrResult firstWait;
        Lines lines;  // from the failed wait to the panel's first frame
        int acquires;
        int waits;
    } cases[] = {
        {"RuntimeKeptTheImage", false, XR_ERROR_RUNTIME_FAILURE, {"WAIT fallo: -2", kStuckLine, kFirstInject}, 1, 2},
        {"RuntimeDroppedTheImage",
         true,
         XR_ERROR_RUNTIME_FAILURE,
         {"WAIT fallo: -2", kStuckLine, kDropped, kFirstInject},
         2,
         3},
        {"SessionLossPendingCountsAsWaited",
         false,
         XR_SESSION_LOSS_PENDING,
         {"INJECT #1 acq=0 wait=3 layers=2 tex=800x450 mode=0 pos(0.300000,-0.120000,-0.550000)"},
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case: the acquire, wait and release counts below are totals, so
        // they rely on the fake runtime's records starting from zero.
        LayerHarness run;
        run.startSession();
        ASSERT_TRUE(layerState.overlayReady);
        rt().dropAcquireOnFailedWait = c.runtimeDropsTheImage;
        run.switchOn();
        ASSERT_EQ(run.endFrame(1), XR_SUCCESS);  // the transition frame
        const std::size_t from = run.logMark();
        const std::size_t uploads = run.device.context.updates.size();

        rt().waitImageResult = c.firstWait;
        ASSERT_EQ(run.endFrame(1), XR_SUCCESS);
        rt().waitImageResult = XR_SUCCESS;
        // Only the cases with a failed wait get here. Session loss pending counts as success, so
        // that frame already carried the panel.
        if (!layerState.overlayEnabled) {
            ASSERT_TRUE(rt().frames.back().quads.empty());
            run.switchOn();
            ASSERT_EQ(run.endFrame(1), XR_SUCCESS);
        }
        const SubmittedFrame& frame = rt().frames.back();
        ASSERT_EQ(frame.quads.size(), 1u) << "the panel is back";
        EXPECT_TRUE(layerState.overlayEnabled);
        EXPECT_FALSE(layerState.panels[0].overlay.imageHeld);
        // One upload in the whole run from the mark: nothing was written while the wait was
        // failing.
        EXPECT_EQ(run.device.context.updates.size(), uploads + 1);
        EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), c.acquires);
        // When the runtime dropped the image there are three waits: the one that failed, the one
        // answered with -37, and the one on the newly acquired image. When it kept the image, the
        // first and the repeated wait make two.
        EXPECT_EQ(rt().count("xrWaitSwapchainImage"), c.waits);
        EXPECT_EQ(rt().count("xrReleaseSwapchainImage"), 1);
        EXPECT_EQ(rt().findSwapchain(layerState.panels[0].overlay.swapchain)->images.acquiredCount, 0u);
        EXPECT_EQ(run.logMessages(from), c.lines);
    }
}

// A runtime that keeps answering XR_TIMEOUT_EXPIRED: three frames of 100 ms
// and the panel goes off; each Ctrl+Shift+V looks at the same image again
// without waiting, so the stuck image never costs more than 300 ms in all.
// A wait that succeeds brings the panel back and a full budget for the next.
TEST_F(FrameTest, AStuckImageSwitchesThePanelOffWithinThreeHundredMilliseconds) {
    // Called while the panel is off: the frame with the chord but no V yet
    // (the shortcut's edge) waits on nothing.
    auto pressToggle = [&] {
        hostctl::setKey(vk::Control, true);
        hostctl::setKey(vk::Shift, true);
        EXPECT_EQ(harness.endFrame(1), XR_SUCCESS);
        hostctl::setKey('V', true);
        EXPECT_EQ(harness.endFrame(1), XR_SUCCESS);
        // All keys go up again, so that the next press is seen as a new one.
        hostctl::releaseAllKeys();
    };
    // Adds up the timeouts the layer asked for, which is the longest the waits could have blocked,
    // not time measured.
    auto totalWaited = [&] {
        uint64_t sum = 0;
        for (uint64_t timeout : rt().waitTimeouts)
            sum += timeout;
        return sum;
    };
    switchOnPastTransition();
    markLog();
    const int acquires = rt().count("xrAcquireSwapchainImage");
    rt().waitImageResult = XR_TIMEOUT_EXPIRED;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
        expectUnchanged(1);
        // Still on after the first and second timeout, off after the third.
        EXPECT_EQ(layerState.overlayEnabled, i < 2) << i;
    }
    EXPECT_EQ(rt().waitTimeouts, (std::vector<uint64_t>{100000000, 100000000, 100000000}));
    EXPECT_EQ(logSince(), (Lines{"WAIT fallo: 1", "WAIT fallo: 1", "WAIT fallo: 1", kStuckLine}));
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    EXPECT_EQ(rt().count("xrWaitSwapchainImage"), 3) << "off means no more waiting";

    // Switched on while the image is still stuck: looked at, not waited for.
    for (int press = 0; press < 2; ++press) {
        markLog();
        pressToggle();
        expectUnchanged(1);
        EXPECT_FALSE(layerState.overlayEnabled);
        // The 300 ms are used up, so the wait asks for no time at all and only finds out whether
        // the image is ready. One such look is enough to switch the panel off again.
        EXPECT_EQ(rt().waitTimeouts.back(), 0u);
        EXPECT_EQ(logSince(), (Lines{"TOGGLE -> ON", "WAIT fallo: 1", kStuckLine}));
    }
    // The two looks with a timeout of 0 add nothing to the three waits of 100 ms.
    EXPECT_LE(totalWaited(), 300000000u);
    EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), acquires + 1) << "the held image is the one waited on";

    // Ready at last: the panel is back, on the image that was held.
    rt().waitImageResult = XR_SUCCESS;
    pressToggle();
    expectPanelLast(1);
    EXPECT_TRUE(layerState.overlayEnabled);
    EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), acquires + 1);
    EXPECT_EQ(rt().findSwapchain(layerState.panels[0].overlay.swapchain)->images.acquiredCount, 0u);

    // The next stuck image gets its own 300 ms.
    rt().waitTimeouts.clear();
    rt().waitImageResult = XR_TIMEOUT_EXPIRED;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    EXPECT_EQ(rt().waitTimeouts, (std::vector<uint64_t>{100000000, 100000000, 100000000}));
    EXPECT_FALSE(layerState.overlayEnabled);
}

// A wait that fails outright switches the panel off at once; the switch-on
// waits on the held image again with what is left of its 300 ms.
TEST_F(FrameTest, AFailedImageWaitSwitchesThePanelOffAtOnce) {
    switchOnPastTransition();
    markLog();
    rt().waitImageResult = XR_ERROR_RUNTIME_FAILURE;
    ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    expectUnchanged(1);
    EXPECT_FALSE(layerState.overlayEnabled);
    EXPECT_EQ(logSince(), (Lines{"WAIT fallo: -2", kStuckLine}));
    // A frame while the panel is off must not wait, so the total stays at one.
    ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    EXPECT_EQ(rt().count("xrWaitSwapchainImage"), 1);

    harness.switchOn();
    ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    EXPECT_FALSE(layerState.overlayEnabled);
    harness.switchOn();
    rt().waitImageResult = XR_TIMEOUT_EXPIRED;
    ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    // The two failures and the timeout each count as 100 ms of the same image's budget. That is
    // why a single timeout is enough here to switch the panel off, where a fresh image would be
    // allowed three.
    EXPECT_EQ(rt().waitTimeouts, (std::vector<uint64_t>{100000000, 100000000, 100000000}));
    EXPECT_FALSE(layerState.overlayEnabled) << "the third wait in a row that did not succeed";
    EXPECT_EQ(rt().count("xrAcquireSwapchainImage"), 1);
}

// The timeout leaves an image held on the old swapchain. Once that is replaced, waiting on it
// would name the wrong swapchain, so the next panel frame has to acquire from the new one.
TEST_F(FrameTest, ANewSwapchainDropsTheHeldImage) {
    switchOnPastTransition();
    rt().waitImageResult = XR_TIMEOUT_EXPIRED;
    ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    const XrSwapchain old = layerState.panels[0].overlay.swapchain;
    // Called directly to replace the swapchain with one of another size, with no companion app
    // involved.
    ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 640, 360,
                                    patternLook(layerState, layerState.panels[0])));
    rt().waitImageResult = XR_SUCCESS;

    markLog();
    ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);  // the new swapchain's transition frame
    expectUnchanged(1);
    ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    expectPanelLast(1);
    EXPECT_EQ(lastFrame().quads[0].subImage.swapchain, layerState.panels[0].overlay.swapchain);
    EXPECT_NE(layerState.panels[0].overlay.swapchain, old);
    // Walks the calls from the newest back to find the last acquire. The first call is only a
    // fallback so that the reference has something to bind to; its name is not checked.
    const FakeCall& acquire = [&]() -> const FakeCall& {
        for (auto it = rt().calls.rbegin(); it != rt().calls.rend(); ++it) {
            if (it->name == "xrAcquireSwapchainImage")
                return *it;
        }
        return rt().calls.front();
    }();
    EXPECT_EQ(acquire.handle, reinterpret_cast<uint64_t>(layerState.panels[0].overlay.swapchain));
    EXPECT_EQ(logSince()[0], kTransition);
}

TEST(FrameWithoutLocalSpace, WorldAndCarFramesGoWithoutThePanelHeadModeIsUnaffected) {
    LayerHarness harness;
    // Refused before the session starts, since that is when the layer creates its spaces. Setup
    // still succeeds, with a null localSpace.
    fakeRuntime().refusedSpaceTypes.insert(XR_REFERENCE_SPACE_TYPE_LOCAL);
    harness.startSession();
    ASSERT_TRUE(layerState.overlayReady);
    ASSERT_EQ(layerState.panels[0].overlay.localSpace, XR_NULL_HANDLE);
    harness.switchOn();
    harness.endFrame(1);  // transition
    const std::size_t mark = harness.logMark();

    // Both modes place the panel in LOCAL, which does not exist here. The frames must go out
    // without it, with no image acquired, nothing logged and the panel still switched on, so a
    // change of mode is enough to bring it back.
    for (PanelMode mode : {PanelMode::World, PanelMode::Car}) {
        layerState.panels[0].placement.mode = mode;
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
        EXPECT_TRUE(fakeRuntime().frames.back().quads.empty());
    }
    EXPECT_EQ(fakeRuntime().count("xrAcquireSwapchainImage"), 0);
    EXPECT_TRUE(layerState.overlayEnabled);
    EXPECT_TRUE(harness.logLines(mark).empty());

    layerState.panels[0].placement.mode = PanelMode::Head;
    ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    ASSERT_EQ(fakeRuntime().frames.back().quads.size(), 1u);
    // Head mode needs only the VIEW space, which was not refused.
    EXPECT_EQ(fakeRuntime().frames.back().quads[0].space, layerState.panels[0].overlay.viewSpace);
}

TEST_F(FrameTest, AnUnchangedPictureIsUploadedOncePerImage) {
    switchOnPastTransition();
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    const std::vector<UpdateRecord>& updates = harness.device.context.updates;
    // Twelve frames use each of the three images four times, yet each is written only the first
    // time, because its texture keeps the picture.
    ASSERT_EQ(updates.size(), 3u);
    const FakeSwapchain* swapchain = rt().findSwapchain(layerState.panels[0].overlay.swapchain);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(updates[i].texture, swapchain->textures[i]);
        // One row is 800 pixels of 4 bytes, without padding.
        EXPECT_EQ(updates[i].rowPitch, 3200u);
        EXPECT_EQ(updates[i].subresource, 0u);
        EXPECT_FALSE(updates[i].hadBox);
        EXPECT_TRUE(swapchain->textures[i]->contents == layerState.panels[0].image.pixels);
    }
}

// The companion app's side of its section.
struct CompanionApp {
    // Start of the shared section; set by the test, and needed before put or publish is called.
    uint8_t* view = nullptr;
    // Stores a 32-bit field byte by byte, so the offset needs no alignment, but all four bytes
    // must lie inside the view.
    void put(std::size_t offset, uint32_t value) const { std::memcpy(view + offset, &value, 4); }
    // Writes the pixels first, then the size and the active flag, and the sequence number last, so
    // a new number stands for a picture that is complete. A caller has to raise `seq` for each new
    // picture.
    void publish(uint32_t width, uint32_t height, uint32_t seq, uint8_t shade) const {
        for (uint32_t i = 0; i < width * height; ++i) {
            uint8_t* pixel = view + kAppPixelOffset + std::size_t{i} * 4;
            pixel[0] = shade;
            // Two channels carry the low bytes of the pixel's index, so a shifted or wrongly
            // spaced row shows up in the texture. Pixel 300 gets 44 and 1, since 300 = 1 x 256 +
            // 44.
            pixel[1] = static_cast<uint8_t>(i);
            pixel[2] = static_cast<uint8_t>(i >> 8);
            pixel[3] = 7;  // the layer makes every pixel opaque
        }
        put(TAMSELL_OVERLAY_OFFSET_WIDTH, width);
        put(TAMSELL_OVERLAY_OFFSET_HEIGHT, height);
        put(TAMSELL_OVERLAY_OFFSET_ACTIVE, 1);
        put(TAMSELL_OVERLAY_OFFSET_FRAME_SEQ, seq);
    }
};

TEST(FrameWithCompanionApp, ThePicturesReachTheTexturesAndANewSizeCostsOneFrame) {
    LayerHarness harness;
    CompanionApp app;
    app.view = hostctl::createSection(TAMSELL_OVERLAY_SECTION_NAME, kAppViewSize);
    ASSERT_NE(app.view, nullptr);
    app.put(TAMSELL_OVERLAY_OFFSET_MAGIC, kAppMagic);
    app.put(TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ, 0xFFFFFFFF);  // no recenter request
    harness.startSession();
    ASSERT_TRUE(layerState.overlayReady);
    harness.switchOn();
    harness.endFrame(1);  // transition

    app.publish(800, 450, 1, 0x40);
    // Three frames, because the swapchain has three images and each is written when its turn
    // comes. After fewer, the loop below would find a texture without the picture.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
        ASSERT_EQ(fakeRuntime().frames.back().quads.size(), 1u);
    }
    const FakeSwapchain* first = fakeRuntime().findSwapchain(layerState.panels[0].overlay.swapchain);
    for (const FakeTexture* texture : first->textures) {
        ASSERT_EQ(texture->contents.size(), 800u * 450u * 4u);
        EXPECT_EQ(texture->contents[0], 0x40);
        // The app wrote 7 as alpha; the texture must hold 255.
        EXPECT_EQ(texture->contents[3], 0xFF);
        EXPECT_EQ(texture->contents[4 * 300 + 1], static_cast<uint8_t>(300));
        EXPECT_EQ(texture->contents[4 * 300 + 2], static_cast<uint8_t>(300 >> 8));
    }

    const std::size_t mark = harness.logMark();
    app.publish(700, 400, 2, 0x80);
    ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    // This frame notices the new size and replaces the swapchain, so it is the transition frame
    // and goes without the panel.
    EXPECT_TRUE(fakeRuntime().frames.back().quads.empty());
    ASSERT_EQ(harness.endFrame(1), XR_SUCCESS);
    ASSERT_EQ(fakeRuntime().frames.back().quads.size(), 1u);
    const XrCompositionLayerQuad& quad = fakeRuntime().frames.back().quads[0];
    EXPECT_EQ(quad.subImage.imageRect.extent.width, 700);
    EXPECT_EQ(quad.subImage.imageRect.extent.height, 400);
    EXPECT_EQ(quad.size.width, 0.5f);
    // The width of 0.5 stays and only the height follows the new shape: 0.5 x 400 / 700 is about
    // 0.2857, against 0.28125 before.
    EXPECT_EQ(quad.size.height, 0.5f * (400.0f / 700.0f));
    const Lines log = harness.logMessages(mark);
    // The injected frame may add lines after these two, so only the minimum is required and the
    // first two are compared.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Swapchain del quad -> 700x400 (3 imagenes).");
    EXPECT_EQ(log[1], kTransition);
    const FakeSwapchain* second = fakeRuntime().findSwapchain(layerState.panels[0].overlay.swapchain);
    ASSERT_NE(second, first);
    // The first image of the new swapchain holds the second picture's shade, so nothing of the old
    // one was carried over.
    EXPECT_EQ(second->textures[0]->contents[0], 0x80);
}

}  // namespace
