// xrCreateSession, xrDestroySession and xrWaitFrame through the handed-out
// hooks, with the next layer lacking or failing each function; and the lock
// discipline with the application's frame threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "layer_harness.h"
#include "platform/host/host_control.h"

namespace {

using Lines = std::vector<std::string>;

// The comparison is on the whole vector, so the order counts as well: a lookup that the session
// hook adds, drops or moves shows up as a difference from this list.
const Lines kSessionLookups = {"xrCreateReferenceSpace",
                               "xrDestroySpace",
                               "xrCreateSwapchain",
                               "xrDestroySwapchain",
                               "xrEnumerateSwapchainImages",
                               "xrAcquireSwapchainImage",
                               "xrWaitSwapchainImage",
                               "xrReleaseSwapchainImage",
                               "xrLocateSpace",
                               "xrGetSystemProperties",
                               "xrEnumerateSwapchainFormats"};

// A process that fails the gate, so that setup adds nothing but its one line.
const char* const kOtherProcess = "C:\\Program Files\\App\\app.exe";

// After the instance's own: in the simulator's process its creation also
// asks for the runtime's extensions first.
Lines lookupsAfterInstance() {
    // The first entry tells the two kinds of process apart. With 16 lookups recorded and an
    // ordinary first entry, 5 are skipped and 11 returned; when the extension query comes first, 6
    // are skipped.
    const Lines& all = fakeRuntime().lookups;
    const std::ptrdiff_t instanceLookups =
        5 + (!all.empty() && all[0] == "xrEnumerateInstanceExtensionProperties" ? 1 : 0);
    // The clamp covers a run that stopped early: with only 3 lookups recorded the start moves to
    // the end and the result is empty, instead of an iterator past the vector.
    return Lines(all.begin() + std::min<std::ptrdiff_t>(instanceLookups, static_cast<std::ptrdiff_t>(all.size())),
                 all.end());
}

}  // namespace

// The gate turns this process away, so the log, the lookups and the call list show the hook's own
// work without the calls of a panel being built.
TEST(CreateSessionHook, RecordsTheSessionResolvesNineFunctionsAndSetsUp) {
    LayerHarness harness(kOtherProcess);
    harness.start();
    // Taken after start(), so that lines logged while the instance was created stay out of the
    // comparison below.
    const std::size_t mark = harness.logMark();
    ASSERT_EQ(harness.createSession(), XR_SUCCESS);

    EXPECT_EQ(harness.session, kFakeSession);
    // The handle is recorded although the gate then refuses the panel; recording does not depend
    // on a successful setup.
    EXPECT_EQ(layerState.panels[0].overlay.session, kFakeSession);
    EXPECT_EQ(lookupsAfterInstance(), kSessionLookups);
    // Index 5 is the first session lookup here, since this process makes no extension query before
    // its five instance lookups. Each later one must carry the handle of the created instance,
    // because the next layer resolves functions per instance.
    for (std::size_t i = 5; i < fakeRuntime().lookupInstances.size(); ++i) {
        EXPECT_EQ(fakeRuntime().lookupInstances[i], reinterpret_cast<uint64_t>(harness.instance));
    }
    EXPECT_NE(layerState.next.xrLocateSpace, nullptr);
    EXPECT_NE(layerState.next.xrReleaseSwapchainImage, nullptr);
    // Both text and order are fixed: the success line comes before setup starts, and the gate's
    // line is all that setup adds.
    EXPECT_EQ(harness.logMessages(mark), (Lines{"xrCreateSession OK. Inicializando overlay.",
                                                "Proceso no-iRacing: overlay desactivado (fail-closed)."}));
    // The application's create info reached the runtime as given.
    ASSERT_EQ(fakeRuntime().sessionCreateInfos.size(), 1u);
    // Being last also shows that nothing after the session creation, neither the lookups nor the
    // refused setup, called a recorded function of the runtime.
    EXPECT_EQ(fakeRuntime().calls.back().name, "xrCreateSession");
}

// Three ways to end up without a usable session. In each the hook must stop before it records a
// handle, looks up functions or logs, while the caller still gets the result in the last column.
TEST(CreateSessionHook, FailuresOfTheNextLayerLeaveTheLayerAsItWas) {
    struct Case {
        const char* what;
        bool missing;
        XrResult forced;
        // The odd case: the next layer reports success but gives no handle. The result goes
        // through unchanged, yet the layer must not treat it as a session.
        bool nullHandle;
        XrResult expected;
    } cases[] = {
        {"next xrCreateSession missing", true, XR_SUCCESS, false, XR_ERROR_INITIALIZATION_FAILED},
        {"next xrCreateSession fails", false, XR_ERROR_GRAPHICS_DEVICE_INVALID, false,
         XR_ERROR_GRAPHICS_DEVICE_INVALID},
        {"next xrCreateSession gives a null handle", false, XR_SUCCESS, true, XR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The default process passes the gate, so a missing overlay below comes from the failure
        // under test and not from the gate.
        LayerHarness harness;
        // This has to precede start(): the layer resolves xrCreateSession while the instance is
        // created, and a name removed later would leave it with a working pointer.
        if (c.missing)
            fakeRuntime().missing.insert("xrCreateSession");
        harness.start();
        if (c.forced != XR_SUCCESS)
            fakeRuntime().results["xrCreateSession"] = c.forced;
        fakeRuntime().nullSessionHandle = c.nullHandle;
        const std::size_t mark = harness.logMark();

        EXPECT_EQ(harness.createSession(), c.expected);
        EXPECT_EQ(fakeRuntime().count("xrCreateSession"), c.missing ? 0 : 1);
        EXPECT_EQ(layerState.panels[0].overlay.session, XR_NULL_HANDLE);
        EXPECT_TRUE(lookupsAfterInstance().empty());
        // Not even the line announcing a created session may appear.
        EXPECT_TRUE(harness.logLines(mark).empty());
        EXPECT_FALSE(layerState.overlayReady);
    }
}

TEST(CreateSessionHook, AFailedSetupKeepsTheRuntimesResult) {
    LayerHarness harness;
    harness.start();
    // A positive result code, which OpenXR counts as success. The hook therefore goes on to setup,
    // and the value differs from both XR_SUCCESS and an error, so a result replaced on the way
    // back would be noticed.
    fakeRuntime().results["xrCreateSession"] = XR_SESSION_LOSS_PENDING;
    auto info = XrSessionCreateInfo{};
    info.type = XR_TYPE_SESSION_CREATE_INFO;  // no graphics binding at all
    const std::size_t mark = harness.logMark();
    EXPECT_EQ(harness.createSession(info), XR_SESSION_LOSS_PENDING);
    EXPECT_FALSE(layerState.overlayReady);
    EXPECT_EQ(harness.logMessages(mark),
              (Lines{"xrCreateSession OK. Inicializando overlay.", "ERROR: sin D3D11 binding."}));
}

// The panel's resources belong to one setup. While overlayReady is set, another session creation
// must not build a second set, so only the handle in the overlay changes.
TEST(CreateSessionHook, ASecondSessionWhileReadyOnlyReplacesTheRecordedHandle) {
    LayerHarness harness;
    harness.startSession();
    ASSERT_TRUE(layerState.overlayReady);
    // Copied before the second call, because createSession() overwrites harness.session.
    const XrSession first = harness.session;
    const XrSwapchain swapchain = layerState.panels[0].overlay.swapchain;
    const std::size_t mark = harness.logMark();

    ASSERT_EQ(harness.createSession(), XR_SUCCESS);
    EXPECT_NE(harness.session, first);
    EXPECT_EQ(layerState.panels[0].overlay.session, harness.session);
    EXPECT_EQ(layerState.panels[0].overlay.swapchain, swapchain);
    // One creation over both sessions; together with the unchanged handle above it rules out a
    // swapchain that was destroyed and made again.
    EXPECT_EQ(fakeRuntime().count("xrCreateSwapchain"), 1);
    EXPECT_EQ(layerState.panels[0].overlay.device, &harness.device);
    // The hook's own line is the only one, so the second pass through setup ended without a
    // message.
    EXPECT_EQ(harness.logMessages(mark), Lines{"xrCreateSession OK. Inicializando overlay."});
}

TEST(CreateSessionHook, WithoutTheNextLookupResolvesNothingButStillSetsUp) {
    LayerHarness harness(kOtherProcess);
    harness.start();
    // Cleared only after start(), which needs this pointer to resolve the instance's functions.
    // From here on the session hook has to test it before use and leave its own pointers null.
    layerState.next.xrGetInstanceProcAddr = nullptr;
    ASSERT_EQ(harness.createSession(), XR_SUCCESS);
    EXPECT_EQ(layerState.next.xrCreateReferenceSpace, nullptr);
    EXPECT_EQ(layerState.panels[0].overlay.session, kFakeSession);
}

// The order is the point: the layer's swapchain must go while its session still exists, so
// teardown runs before the call is handed on, and it has happened whatever the next layer then
// answers.
TEST(DestroySessionHook, TearsDownFirstThenReachesTheRuntime) {
    struct Case {
        const char* what;
        bool missing;
        XrResult forced;
        XrResult expected;
    } cases[] = {
        {"next succeeds", false, XR_SUCCESS, XR_SUCCESS},
        {"next fails", false, XR_ERROR_SESSION_NOT_STOPPING, XR_ERROR_SESSION_NOT_STOPPING},
        {"next missing", true, XR_SUCCESS, XR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayerHarness harness;
        if (c.missing)
            fakeRuntime().missing.insert("xrDestroySession");
        harness.startSession();
        ASSERT_TRUE(layerState.overlayReady);
        if (c.forced != XR_SUCCESS)
            fakeRuntime().results["xrDestroySession"] = c.forced;
        // Drops the calls made while the session was set up, so that front() below is the first
        // call of the teardown.
        fakeRuntime().calls.clear();

        // With no next function there is nobody to ask, and the hook answers XR_SUCCESS itself
        // once its teardown is done. An error from the next layer is returned, but overlayReady is
        // already false by then.
        EXPECT_EQ(harness.destroySession(), c.expected);
        EXPECT_FALSE(layerState.overlayReady);
        const Lines calls = fakeRuntime().callNames();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "xrDestroySwapchain");
        if (!c.missing) {
            EXPECT_EQ(calls.back(), "xrDestroySession");
        }
        EXPECT_EQ(fakeRuntime().count("xrDestroySession"), c.missing ? 0 : 1);
    }
}

// Setup stopped at the gate, so there is no swapchain or space to destroy, and the forwarded call
// must be the only one.
TEST(DestroySessionHook, ASessionWhoseSetupNeverCompletedStillReachesTheRuntime) {
    LayerHarness harness(kOtherProcess);
    harness.startSession();
    fakeRuntime().calls.clear();
    // Any handle: it is not compared with the recorded one.
    auto destroy = reinterpret_cast<PFN_xrDestroySession>(harness.lookup("xrDestroySession"));
    EXPECT_EQ(destroy(reinterpret_cast<XrSession>(0x9999)), XR_SUCCESS);
    EXPECT_EQ(fakeRuntime().callNames(), Lines{"xrDestroySession"});
    EXPECT_EQ(fakeRuntime().calls[0].handle, 0x9999u);
}

// The stored time changes only when the wait succeeded: 5555 is kept through the failed wait
// although the runtime has moved on to 7777, and 7777 is taken over by the next wait that
// succeeds.
TEST(WaitFrameHook, StoresThePredictedTimeOfSuccessfulWaitsOnly) {
    LayerHarness harness(kOtherProcess);
    harness.startSession();
    fakeRuntime().predictedDisplayTime = 5555;
    EXPECT_EQ(harness.waitFrame(), XR_SUCCESS);
    EXPECT_EQ(layerState.predictedDisplayTime, 5555);

    fakeRuntime().predictedDisplayTime = 7777;
    fakeRuntime().results["xrWaitFrame"] = XR_ERROR_SESSION_NOT_RUNNING;
    EXPECT_EQ(harness.waitFrame(), XR_ERROR_SESSION_NOT_RUNNING);
    EXPECT_EQ(layerState.predictedDisplayTime, 5555);

    // Success codes other than XR_SUCCESS count as success.
    fakeRuntime().results["xrWaitFrame"] = XR_SESSION_LOSS_PENDING;
    EXPECT_EQ(harness.waitFrame(), XR_SESSION_LOSS_PENDING);
    EXPECT_EQ(layerState.predictedDisplayTime, 7777);

    auto wait = reinterpret_cast<PFN_xrWaitFrame>(harness.lookup("xrWaitFrame"));
    // With a null state there is no time to read. The hook has to notice that before touching it
    // and still return the runtime's own result.
    EXPECT_EQ(wait(harness.session, nullptr, nullptr), XR_SESSION_LOSS_PENDING);
}

// The hooks differ in their answer when the next function is absent: this one gives an
// initialization error, xrEndFrame reports an unsupported function and xrDestroySession succeeds.
TEST(WaitFrameHook, WithoutTheNextFunctionRefuses) {
    LayerHarness harness(kOtherProcess);
    fakeRuntime().missing.insert("xrWaitFrame");
    harness.startSession();
    EXPECT_EQ(harness.waitFrame(), XR_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(fakeRuntime().count("xrWaitFrame"), 0);
}

TEST(EndFrameHook, InAProcessOutsideIRacingPassesFramesOnUntouched) {
    LayerHarness harness(kOtherProcess);
    harness.startSession();
    // Set by hand so that a switched-off panel cannot be the reason why no layer is added; only
    // the process gate is left.
    layerState.overlayEnabled = true;  // even then
    for (uint32_t layers : {0u, 1u, 3u}) {
        // Read anew for each frame, so the check below is about this one call and not about polls
        // of earlier rounds.
        const uint64_t keyPolls = hostctl::callCount(hostctl::Call::AsyncKeyState);
        EXPECT_EQ(harness.endFrame(layers), XR_SUCCESS);
        // The keyboard is polled in every process.
        EXPECT_GT(hostctl::callCount(hostctl::Call::AsyncKeyState), keyPolls);
        const SubmittedFrame& frame = fakeRuntime().frames.back();
        EXPECT_EQ(frame.info.layerCount, layers);
        // Compares addresses, not contents: the runtime must see the application's own layer
        // structures in their order, not copies.
        for (uint32_t i = 0; i < layers; ++i) {
            EXPECT_EQ(frame.layerPointers[i],
                      reinterpret_cast<const XrCompositionLayerBaseHeader*>(&harness.appLayers[i]));
        }
    }
    // The counter stays at zero after three frames, so in this process the hook leaves before it
    // counts.
    EXPECT_EQ(layerState.endFrameCount, 0u);
    EXPECT_EQ(fakeRuntime().count("xrCreateSwapchain") + fakeRuntime().count("xrCreateReferenceSpace"), 0);
    EXPECT_FALSE(std::filesystem::exists(harness.configPath()));
}

TEST(EndFrameHook, WithoutTheNextFunctionGivesFunctionUnsupported) {
    LayerHarness harness(kOtherProcess);
    fakeRuntime().missing.insert("xrEndFrame");
    harness.startSession();
    EXPECT_EQ(harness.endFrame(1), XR_ERROR_FUNCTION_UNSUPPORTED);
    EXPECT_TRUE(fakeRuntime().frames.empty());
}

// Every call of the layer's own reaches the next layer with hookMutex held;
// the application's four calls never do.
TEST(LockDiscipline, OnlyTheApplicationsFourCallsRunOutsideTheLock) {
    LayerHarness harness;
    harness.startSession();
    ASSERT_TRUE(layerState.overlayReady);
    harness.switchOn();
    // Several rounds, so that the calls of repeated frames with the panel on are checked and not
    // just those of its first one.
    for (int i = 0; i < 4; ++i) {
        harness.waitFrame();
        harness.endFrame(2);
    }
    // Written without the lock, which works because this test runs a single thread. The anchored
    // car placement gets one frame so that its calls are checked too.
    layerState.panels[0].placement.mode = PanelMode::Car;
    layerState.panels[0].placement.carAnchored = true;
    harness.waitFrame();
    harness.endFrame(1);
    harness.destroySession();

    const std::set<std::string> applicationCalls = {"xrCreateApiLayerInstance", "xrCreateSession", "xrDestroySession",
                                                    "xrWaitFrame", "xrEndFrame"};
    // The loop only judges calls that took place. The names gathered here are compared with a list
    // afterwards, so that a function that was never called cannot pass unnoticed.
    std::set<std::string> seen;
    for (const FakeCall& call : fakeRuntime().calls) {
        SCOPED_TRACE(call.name);
        seen.insert(call.name);
        // For xrCreateSwapchain the count is 0 and the mutex must be held; for xrEndFrame it is 1
        // and the mutex must be free.
        EXPECT_EQ(call.underHookMutex, applicationCalls.count(call.name) == 0);
    }
    for (const char* name : {"xrCreateReferenceSpace", "xrCreateSwapchain", "xrEnumerateSwapchainImages",
                             "xrAcquireSwapchainImage", "xrWaitSwapchainImage", "xrReleaseSwapchainImage",
                             "xrLocateSpace", "xrDestroySwapchain", "xrDestroySpace", "xrEndFrame"}) {
        EXPECT_EQ(seen.count(name), 1u) << name;
    }
}

namespace {

// Atomic because the waiting and the rendering thread both count here, without the layer's lock.
std::atomic<int> framesInsideRuntime{0};
std::atomic<int> lockedAtHandOver{0};

// Runs inside the fake runtime on the thread that made the call. It asks about this thread only,
// since the other one may rightly hold the mutex at the same moment.
void checkHandOverIsUnlocked() {
    if (layerState.hookMutex.heldByThisThread())
        ++lockedAtHandOver;
    ++framesInsideRuntime;
}

}  // namespace

// The simulator waits on one thread and ends frames on another. The layer's
// work on its state is serialised (ThreadSanitizer checks the accesses in CI),
// and neither application call reaches the runtime with the lock held.
TEST(LockDiscipline, WaitAndEndFrameOnTwoThreads) {
    LayerHarness harness;
    harness.startSession();
    ASSERT_TRUE(layerState.overlayReady);
    harness.switchOn();
    // The calls, the two counters and the callbacks are set while no other thread runs. The
    // counters are globals of this file, so values from an earlier run in the same process must
    // not remain.
    fakeRuntime().calls.clear();
    framesInsideRuntime = 0;
    lockedAtHandOver = 0;
    fakeRuntime().onWaitFrame = checkHandOverIsUnlocked;
    fakeRuntime().onEndFrame = checkHandOverIsUnlocked;

    constexpr int kFrames = 400;
    std::thread waiter([&] {
        for (int i = 0; i < kFrames; ++i)
            harness.waitFrame();
    });
    std::thread renderer([&] {
        for (int i = 0; i < kFrames; ++i)
            harness.endFrame(1);
    });
    // Both threads must have ended before the checks, which read the layer's and the runtime's
    // state without any lock.
    waiter.join();
    renderer.join();

    // 400 waits and 400 frame ends give 800 hand-overs, however the two threads interleave.
    EXPECT_EQ(framesInsideRuntime.load(), 2 * kFrames);
    EXPECT_EQ(lockedAtHandOver.load(), 0);
    EXPECT_EQ(layerState.endFrameCount, static_cast<uint64_t>(kFrames));
    // One transition frame after the switch-on, the panel on every other one.
    EXPECT_EQ(layerState.injectedFrameCount, static_cast<uint64_t>(kFrames - 1));
    // All waits succeeded and came from one thread, so the layer's copy must match the runtime's
    // value.
    EXPECT_EQ(layerState.predictedDisplayTime, fakeRuntime().predictedDisplayTime);
    for (const FakeCall& call : fakeRuntime().calls) {
        const bool application = call.name == "xrWaitFrame" || call.name == "xrEndFrame";
        EXPECT_EQ(call.underHookMutex, !application) << call.name;
    }
}
