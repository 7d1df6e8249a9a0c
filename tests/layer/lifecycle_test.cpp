// Load and unload banners, the process gate, and the teardown of a session.
#include "layer/lifecycle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app_publisher.h"
#include "layer_harness.h"
#include "overlay/overlay.h"
#include "platform/host/host_control.h"
#include "tamsell_version.h"

namespace {

using Lines = std::vector<std::string>;

}  // namespace

// Reads the global state straight after a reset, with no harness attached, so each value below
// comes from the reset alone and not from a load or a session.
TEST(LayerState, StartsWithItsInitialValues) {
    resetLayerState();
    const LayerState& s = layerState;
    EXPECT_EQ(s.next.xrGetInstanceProcAddr, nullptr);
    EXPECT_EQ(s.next.xrEndFrame, nullptr);
    EXPECT_EQ(s.panels[0].overlay.session, XR_NULL_HANDLE);
    EXPECT_EQ(s.panels[0].overlay.panelWidth, 800u);
    EXPECT_EQ(s.panels[0].overlay.panelHeight, 450u);
    EXPECT_FALSE(s.panels[0].overlay.imageHeld);
    EXPECT_EQ(s.predictedDisplayTime, 0);
    // Minus one stands for "no offset", because 0 could be a real position inside a value buffer.
    EXPECT_EQ(s.telemetry.driverHeadPosX.valueOffset, -1);
    // All ones rather than 0, so a section whose counter still stands at 0 compares unequal to the
    // remembered number. Teardown has to bring this value back, which expectFlagsCleared checks.
    EXPECT_EQ(s.panels[0].app.lastFrameSeq, 0xFFFFFFFFu);
    EXPECT_EQ(s.panels[0].app.lastRecenterSeq, 0xFFFFFFFFu);
    // Four flags in one expectation: a single true one fails it, without telling which.
    EXPECT_FALSE(s.hostIsIRacing || s.overlayReady || s.overlayEnabled || s.editMode);
    EXPECT_EQ(s.panels[0].placement.mode, PanelMode::World);
    EXPECT_EQ(s.panels[0].placement.scale, 1.0f);
    EXPECT_EQ(s.endFrameCount + s.injectedFrameCount + s.detailLineCount, 0u);
}

// The gate is a substring match that ignores case, on folders and file name alike.
// "myiracingtool.exe" passes because "iracing" sits inside it; "i racing" fails on the space, and
// "iracin" is one letter short.
TEST(ProcessGate, MatchesIRacingAnywhereInThePathInAnyCase) {
    struct Case {
        const char* path;
        bool iRacing;
    } cases[] = {
        {"C:\\Program Files (x86)\\iRacing\\iRacingSim64DX11.exe", true},
        {"D:\\Games\\IRACING\\sim.exe", true},
        {"C:\\Sims\\iRaCiNg\\x.exe", true},
        {"C:\\Tools\\myiracingtool.exe", true},
        {"iracing", true},
        {"C:\\Program Files\\racing\\racing.exe", false},
        {"C:\\i racing\\sim.exe", false},
        {"C:\\Program Files\\App\\app.exe", false},
        {"iracin", false},
        {"", false},
    };
    // Each row loads the layer anew with its own path, since the gate is decided during load and
    // negotiation.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LayerHarness harness(c.path);
        harness.attach();
        harness.negotiate();
        EXPECT_EQ(layerState.hostIsIRacing, c.iRacing);
        // The path as the system gave it, capitals kept.
        const Lines log = harness.logMessages();
        // Four banner lines and one from the negotiation. This is an ASSERT because the range
        // begin() to begin() + 4 below would run past the end of a shorter log.
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(
            Lines(log.begin(), log.begin() + 4),
            (Lines{"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", "Version: " TAMSELL_VERSION, "Fecha: 2026-03-07",
                   std::string("Proceso: ") + c.path + " | iRacing=" + (c.iRacing ? "SI" : "NO")}));
    }
}

// A failed read must end like a path that does not match: the flag stays false, and the empty path
// leaves two spaces after "Proceso:" in the banner.
TEST(ProcessGate, AnUnreadablePathKeepsTheLayerClosed) {
    LayerHarness harness;
    // Has to be armed before attach, or the path could already have been read successfully.
    hostctl::failCall(hostctl::Call::ExecutablePath);
    harness.attach();
    harness.negotiate();
    EXPECT_FALSE(layerState.hostIsIRacing);
    ASSERT_GE(harness.logMessages().size(), 4u);
    EXPECT_EQ(harness.logMessages()[3], "Proceso:  | iRacing=NO");
}

// Builds a session in which everything teardown must give up is filled or set to something other
// than its default. Each test then ends it in its own way and counts what was called;
// expectFlagsCleared checks the state left behind where a full teardown is expected.
class TeardownTest : public ::testing::Test {
protected:
    LayerHarness harness;

    // The order matters: the section must exist before the session starts so that the layer has it
    // open, and the call record is emptied last so that the tests see just their own calls. A
    // failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        // The companion app's section with a valid header and no picture yet.
        AppPublisher app;
        ASSERT_TRUE(app.create());
        app.setMagic();
        harness.startSession();
        ASSERT_TRUE(layerState.overlayReady);
        ASSERT_NE(layerState.panels[0].app.section.handle, nullptr);
        // Two more generations, so that all three swapchain slots are filled.
        ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 640,
                                        360, patternLook(layerState, layerState.panels[0])));
        // Each creation pushes the earlier swapchains back one slot: the one from session start
        // ends as oldest, 640x360 as previous and 1024x576 as current.
        ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 1024,
                                        576, patternLook(layerState, layerState.panels[0])));
        harness.switchOn();
        layerState.editMode = true;
        // Head differs from the initial World, so the later check for World proves a reset and not
        // an untouched field.
        layerState.panels[0].placement.mode = PanelMode::Head;
        layerState.panels[0].placement.carAnchored = true;
        layerState.panels[0].overlay.imageHeld = true;  // a wait that had timed out
        // With the record empty, calls[0] in a test is the first call its own ending made.
        fakeRuntime().calls.clear();
    }

    // Leaves out overlay.session on purpose: destroying a session keeps the old handle recorded
    // until the next creation overwrites it.
    void expectFlagsCleared() {
        const LayerState& s = layerState;
        EXPECT_FALSE(s.overlayReady);
        EXPECT_FALSE(s.overlayEnabled);
        EXPECT_FALSE(s.editMode);
        EXPECT_FALSE(s.panels[0].placement.carAnchored);
        EXPECT_EQ(s.panels[0].placement.mode, PanelMode::World);
        EXPECT_EQ(s.panels[0].overlay.swapchain, XR_NULL_HANDLE);
        EXPECT_EQ(s.panels[0].overlay.previousSwapchain, XR_NULL_HANDLE);
        EXPECT_EQ(s.panels[0].overlay.oldestSwapchain, XR_NULL_HANDLE);
        EXPECT_EQ(s.panels[0].overlay.viewSpace, XR_NULL_HANDLE);
        EXPECT_EQ(s.panels[0].overlay.localSpace, XR_NULL_HANDLE);
        EXPECT_FALSE(s.panels[0].overlay.imageHeld);
        EXPECT_TRUE(s.panels[0].overlay.swapchainImages.empty());
        EXPECT_TRUE(s.panels[0].image.pixels.empty());
        // The pointer is forgotten without a Release, since the device is borrowed; the tests
        // check its reference count separately.
        EXPECT_EQ(s.panels[0].overlay.device, nullptr);
        EXPECT_EQ(s.panels[0].app.section.handle, nullptr);
        EXPECT_EQ(s.panels[0].app.lastFrameSeq, 0xFFFFFFFFu);
        EXPECT_FALSE(s.telemetry.telemetryReady);
    }
};

TEST_F(TeardownTest, SessionDestructionDestroysEverythingBeforeTheSession) {
    const FakeRuntime& rt = fakeRuntime();
    // The handles are copied now because teardown sets these fields to null, and the recorded
    // calls are compared with them afterwards.
    const XrSwapchain current = layerState.panels[0].overlay.swapchain;
    const XrSwapchain previous = layerState.panels[0].overlay.previousSwapchain;
    const XrSwapchain oldest = layerState.panels[0].overlay.oldestSwapchain;
    const XrSpace view = layerState.panels[0].overlay.viewSpace;
    const XrSpace local = layerState.panels[0].overlay.localSpace;
    // Call counts are cumulative and SetUp may already have closed sections, so the test compares
    // before and after instead of expecting a fixed number.
    const uint64_t closesBefore = hostctl::callCount(hostctl::Call::CloseSection);

    EXPECT_EQ(harness.destroySession(), XR_SUCCESS);

    // Swapchains and spaces are children of the session in OpenXR, and destroying the session
    // invalidates their handles. They must therefore go first, with the session call passed on
    // last.
    ASSERT_EQ(rt.callNames(), (Lines{"xrDestroySwapchain", "xrDestroySwapchain", "xrDestroySwapchain", "xrDestroySpace",
                                     "xrDestroySpace", "xrDestroySession"}));
    // XrSwapchain and XrSpace can be different pointer types, while the record keeps plain 64-bit
    // numbers; the generic lambda converts both.
    auto handle = [](auto h) { return reinterpret_cast<uint64_t>(h); };
    EXPECT_EQ(rt.calls[0].handle, handle(current));
    EXPECT_EQ(rt.calls[1].handle, handle(previous));
    EXPECT_EQ(rt.calls[2].handle, handle(oldest));
    EXPECT_EQ(rt.calls[3].handle, handle(view));
    EXPECT_EQ(rt.calls[4].handle, handle(local));
    EXPECT_EQ(rt.liveSwapchains(), 0);
    EXPECT_EQ(rt.liveSpaces(), 0);
    // No reference on the context or the device is left; the device is borrowed.
    EXPECT_EQ(harness.device.context.refs, 1u);
    // The one reference left is the simulator's own.
    EXPECT_EQ(harness.device.refs, 1u);
    EXPECT_GT(hostctl::callCount(hostctl::Call::CloseSection), closesBefore);
    expectFlagsCleared();
    // The next session creation overwrites it.
    EXPECT_EQ(layerState.panels[0].overlay.session, harness.session);
}

// Here the session is still recorded when the library goes, so the layer must drop its runtime
// handles without destroying them, yet still unmap and close the section it opened itself.
TEST_F(TeardownTest, UnloadMakesNoCallIntoTheRuntimeAndClosesTheLayersOwn) {
    const uint64_t unmapsBefore = hostctl::callCount(hostctl::Call::UnmapSection);
    const uint64_t closesBefore = hostctl::callCount(hostctl::Call::CloseSection);
    const std::size_t mark = harness.logMark();
    ASSERT_EQ(harness.device.context.refs, 1u) << "no reference kept between frames";

    // The loader frees the library at xrDestroyInstance, the session still recorded.
    harness.detach();

    EXPECT_TRUE(fakeRuntime().calls.empty()) << "the instance is gone";
    EXPECT_EQ(harness.device.context.refs, 1u);
    EXPECT_EQ(harness.device.refs, 1u);
    EXPECT_GT(hostctl::callCount(hostctl::Call::UnmapSection), unmapsBefore);
    EXPECT_GT(hostctl::callCount(hostctl::Call::CloseSection), closesBefore);
    expectFlagsCleared();
    ASSERT_FALSE(harness.logMessages(mark).empty());
    // Just the first line is compared, because the save that follows writes a line of its own.
    EXPECT_EQ(harness.logMessages(mark).front(), "=== Tamsell_Overlay.dll DESCARGANDOSE ===");
    // The placement is still saved.
    EXPECT_TRUE(std::filesystem::exists(harness.configPath()));
}

// Destroying the session has already done the teardown, so the unload must not repeat it: no
// second release, unmap or save.
TEST_F(TeardownTest, UnloadAfterTheSessionWasDestroyedOnlyWritesTheBanner) {
    ASSERT_EQ(harness.destroySession(), XR_SUCCESS);
    fakeRuntime().calls.clear();
    std::error_code ignored;
    // Any file saved before the unload is removed, so its absence at the end shows that detach did
    // not save again. The error_code overload keeps a removal failure from throwing.
    std::filesystem::remove(harness.configPath(), ignored);
    const std::size_t mark = harness.logMark();
    const uint64_t unmapsBefore = hostctl::callCount(hostctl::Call::UnmapSection);

    harness.detach();

    EXPECT_EQ(harness.logMessages(mark), Lines{"=== Tamsell_Overlay.dll DESCARGANDOSE ==="});
    EXPECT_TRUE(fakeRuntime().calls.empty());
    EXPECT_EQ(harness.device.context.refs, 1u) << "released once, at session destruction";
    EXPECT_EQ(hostctl::callCount(hostctl::Call::UnmapSection), unmapsBefore);
    EXPECT_FALSE(std::filesystem::exists(harness.configPath()));
    expectFlagsCleared();
}

// Does not call expectFlagsCleared, unlike the other endings: at process exit the resources are
// left as they are, and just the save and the log lines are expected.
TEST_F(TeardownTest, ProcessExitSavesAndWritesTheBannerButTouchesNothingElse) {
    const uint64_t unmapsBefore = hostctl::callCount(hostctl::Call::UnmapSection);
    const uint64_t closesBefore = hostctl::callCount(hostctl::Call::CloseSection);
    const std::size_t mark = harness.logMark();
    // Differs from the initial 1.0, so finding it in the file shows that the current placement was
    // written. It is exact in binary, so it prints as 1.75 without rounding digits.
    layerState.panels[0].placement.scale = 1.75f;
    const int contextCalls = harness.device.immediateContextCalls;

    harness.detach(/*processTerminating=*/true);

    // Other threads are gone and the runtime's and Direct3D's code may be
    // unmapped: their objects are only forgotten, with the process.
    EXPECT_TRUE(fakeRuntime().calls.empty());
    EXPECT_EQ(harness.device.immediateContextCalls, contextCalls) << "Direct3D is not called on the way out";
    EXPECT_EQ(harness.device.context.refs, 1u);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::UnmapSection), unmapsBefore);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::CloseSection), closesBefore);
    EXPECT_EQ(hostctl::folderLookupsInLoaderLock(), 0u);
    // The line says world although SetUp put the panel in Head mode, so the mode reported here is
    // not the live one.
    EXPECT_EQ(harness.logMessages(mark),
              (Lines{"=== Tamsell_Overlay.dll DESCARGANDOSE ===", "SAVE: configuracion guardada (modo world)"}));
    // Binary mode keeps the carriage returns, which the search below needs.
    std::ifstream config(harness.configPath(), std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
    // The line breaks on both sides make this match a whole line, so a value such as 1.755 would
    // not pass.
    EXPECT_NE(saved.find("\r\nscale=1.75\r\n"), std::string::npos) << saved;
}

// The loader never called: the library was loaded and is unloaded without
// ever being outside the loader lock, so it cannot know where to write.
TEST(UnloadBeforeTheLoaderCalled, WritesNothingAnywhere) {
    for (const bool processTerminating : {false, true}) {
        SCOPED_TRACE(processTerminating ? "process exit" : "FreeLibrary");
        LayerHarness harness;
        // Taken after the harness is built, so that just the lookups of attach and detach count.
        const uint64_t lookupsBefore = hostctl::callCount(hostctl::Call::DocumentsFolder);
        harness.attach();
        harness.detach(processTerminating);
        EXPECT_EQ(hostctl::callCount(hostctl::Call::DocumentsFolder), lookupsBefore);
        EXPECT_EQ(hostctl::callCount(hostctl::Call::AppendFile), 0u);
        EXPECT_EQ(hostctl::callCount(hostctl::Call::CreateFolder), 0u);
        EXPECT_EQ(hostctl::callCount(hostctl::Call::ReplaceFileOpen), 0u);
        EXPECT_FALSE(std::filesystem::exists(harness.logPath()));
    }
}

// Windows' loader lock: the Documents folder is found at the loader's first
// call and kept; load and unload only use what was found then.
class LoaderLockTest : public ::testing::Test {
protected:
    // Not created yet: a first run, with Documents moved to another place.
    LayerHarness harness{"C:\\Program Files (x86)\\iRacing\\iRacingSim64DX11.exe", false};
    // The path as the layer is given it; movedFolder is the same place translated for
    // std::filesystem.
    std::string movedDocuments;
    std::string movedFolder;  // host path of its iRacing\TamsellOverlays

    // Creates both Documents folders but not the layer's subfolder, which the layer has to make
    // itself. The folder under user exists too, so a write to the place Documents was moved from
    // could succeed and would be noticed.
    void SetUp() override {
        movedDocuments = hostctl::root() + "\\OneDrive\\Documents";
        movedFolder = hostctl::hostPath(movedDocuments + "\\iRacing\\TamsellOverlays");
        std::filesystem::create_directories(hostctl::hostPath(movedDocuments));
        std::filesystem::create_directories(hostctl::hostPath(hostctl::root() + "\\user\\Documents"));
        hostctl::setDocumentsFolder(movedDocuments);
    }

    // A file that cannot be opened gives an empty string, so a missing log shows up as a failed
    // comparison in the test.
    std::string movedFile(const char* name) const {
        std::ifstream file(movedFolder + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
};

// Load at 8:00:00.000 and negotiation 2.5 seconds later: the four banner lines are held in memory
// meanwhile and must keep the earlier time when they are finally written.
TEST_F(LoaderLockTest, LinesLoggedAtLoadWaitForTheFolderWithTheirOwnTimes) {
    hostctl::setLocalTime(8, 0, 0, 0);
    hostctl::setLocalDate(2027, 1, 9);
    harness.attach();
    EXPECT_EQ(hostctl::folderLookupsInLoaderLock(), 0u);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::AppendFile), 0u);

    hostctl::setLocalTime(8, 0, 2, 500);
    ASSERT_EQ(harness.negotiate(), XR_SUCCESS);
    // Compares the entire file, so order, line ends and time stamps are all fixed, and a line
    // written twice would fail.
    EXPECT_EQ(movedFile("tamsell.log"),
              "[08:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\r\n"
              "[08:00:00.000] Version: " TAMSELL_VERSION
              "\r\n"
              "[08:00:00.000] Fecha: 2027-01-09\r\n"
              "[08:00:00.000] Proceso: C:\\Program Files (x86)\\iRacing\\iRacingSim64DX11.exe | iRacing=SI\r\n"
              "[08:00:02.500] xrNegotiateLoaderApiLayerInterface OK (layer=XR_APILAYER_TAMSELL_overlay)\r\n");
}

TEST_F(LoaderLockTest, UnloadWithASessionUsesOnlyTheFolderFoundAtTheStart) {
    const uint64_t lookupsBefore = hostctl::callCount(hostctl::Call::DocumentsFolder);
    harness.startSession();
    ASSERT_TRUE(layerState.overlayReady);
    layerState.panels[0].placement.scale = 2.5f;

    harness.detach();

    EXPECT_EQ(hostctl::folderLookupsInLoaderLock(), 0u);
    // The difference spans both the session start and the unload, so a second lookup during detach
    // would make it 2.
    EXPECT_EQ(hostctl::callCount(hostctl::Call::DocumentsFolder) - lookupsBefore, 1u)
        << "asked once, at the loader's first call";
    EXPECT_NE(movedFile("vr_panel_config.txt").find("\r\nscale=2.5\r\n"), std::string::npos);
    const std::string log = movedFile("tamsell.log");
    // The unload's two lines must be the last in the log. The clock is not set in this test, hence
    // the zero time on the save line.
    EXPECT_TRUE(
        log.ends_with("] === Tamsell_Overlay.dll DESCARGANDOSE ===\r\n"
                      "[00:00:00.000] SAVE: configuracion guardada (modo world)\r\n"))
        << log;
    // Nothing may appear under the other Documents folder, which SetUp created.
    EXPECT_FALSE(std::filesystem::exists(hostctl::hostPath(hostctl::root() + "\\user\\Documents\\iRacing")));
}

// Teardown is called directly with handles present but no session recorded: it must clear the
// handles without passing them to the runtime.
TEST(Teardown, WithoutARecordedSessionDestroysNothingButStillForgets) {
    LayerHarness harness;
    harness.start();
    fakeRuntime().calls.clear();
    // The destroy functions are filled in by hand so that they can be called. Otherwise an empty
    // call record could merely mean that the pointers were null.
    PFN_xrVoidFunction destroy = nullptr;
    fakeGetInstanceProcAddr(kFakeInstance, "xrDestroySwapchain", &destroy);
    layerState.next.xrDestroySwapchain = reinterpret_cast<PFN_xrDestroySwapchain>(destroy);
    fakeGetInstanceProcAddr(kFakeInstance, "xrDestroySpace", &destroy);
    layerState.next.xrDestroySpace = reinterpret_cast<PFN_xrDestroySpace>(destroy);
    // Arbitrary non-null values that belong to no real object; they serve to show that the fields
    // are cleared.
    layerState.panels[0].overlay.swapchain = reinterpret_cast<XrSwapchain>(0x77);
    layerState.panels[0].overlay.viewSpace = reinterpret_cast<XrSpace>(0x78);
    teardownOverlay();
    EXPECT_TRUE(fakeRuntime().calls.empty());
    EXPECT_EQ(layerState.panels[0].overlay.swapchain, XR_NULL_HANDLE);
    EXPECT_EQ(layerState.panels[0].overlay.viewSpace, XR_NULL_HANDLE);
}

TEST(Teardown, SkipsDestroyCallsThatAreNotResolved) {
    LayerHarness harness;
    // Set before the session starts, so the layer finds these two functions absent when it looks
    // them up.
    fakeRuntime().missing = {"xrDestroySwapchain", "xrDestroySpace"};
    harness.startSession();
    ASSERT_TRUE(layerState.overlayReady);
    fakeRuntime().calls.clear();
    EXPECT_EQ(harness.destroySession(), XR_SUCCESS);
    // A missing destroy function must neither crash the teardown nor keep the session's own
    // destruction from reaching the runtime.
    EXPECT_EQ(fakeRuntime().callNames(), Lines{"xrDestroySession"});
    EXPECT_EQ(harness.device.context.refs, 1u);
    EXPECT_EQ(layerState.panels[0].overlay.swapchain, XR_NULL_HANDLE);
}

// Ready and enabled are separate: the new session sets the overlay up again, but the panel stays
// off until it is switched on.
TEST(Teardown, ASessionDestroyedWithThePanelOnStartsTheNextOneOff) {
    LayerHarness harness;
    harness.startSession();
    harness.switchOn();
    ASSERT_EQ(harness.destroySession(), XR_SUCCESS);
    ASSERT_EQ(harness.createSession(), XR_SUCCESS);
    EXPECT_TRUE(layerState.overlayReady);
    EXPECT_FALSE(layerState.overlayEnabled);
    // No session keeps a reference on the context.
    EXPECT_EQ(harness.device.context.refs, 1u);
    ASSERT_EQ(harness.destroySession(), XR_SUCCESS);
    EXPECT_EQ(harness.device.context.refs, 1u);
}

// A simulator that lets its device go before the loader frees the library
// (its session never destroyed, the instance destroyed): a reference the
// layer still held would be the device's last one, dropped inside DllMain,
// under the loader lock, where destroying a device may deadlock. The frames
// in between upload pictures, so each of them took the context.
TEST(Teardown, TheDevicesLastReferenceIsNeverDroppedInsideTheUnloadHandler) {
    for (const bool sessionDestroyed : {false, true}) {
        SCOPED_TRACE(sessionDestroyed ? "session destroyed first" : "session left to the instance");
        LayerHarness harness;
        harness.startSession();
        ASSERT_TRUE(layerState.overlayReady);
        harness.switchOn();
        for (int frame = 0; frame < 4; ++frame) {
            // Marked before each frame, so that there is a changed picture to upload and the
            // context is really used.
            markPanelImageChanged(layerState.panels[0].image);
            harness.waitFrame();
            harness.endFrame();
        }
        ASSERT_GE(harness.device.context.updates.size(), 3u) << "the frames uploaded";
        ASSERT_GE(harness.device.immediateContextCalls, 3);
        // With one reference left, the Release below takes the count from 1 to 0. A reference kept
        // by the layer would leave it at 1 and move the final release into detach.
        EXPECT_EQ(harness.device.refs, 1u) << "nothing held between frames";
        if (sessionDestroyed) {
            ASSERT_EQ(harness.destroySession(), XR_SUCCESS);
        }

        harness.device.Release();  // the simulator's own reference
        harness.detach();

        // Exactly one final release, made by the simulator's call before detach; the unload must
        // not release the device again.
        EXPECT_EQ(harness.device.finalReleases, 1);
        EXPECT_FALSE(harness.device.finalReleaseInLoaderLock);
        EXPECT_EQ(harness.device.refs, 0u);
    }
}
