// The companion app link: the section played by the test through a host
// section, the layer polled as the frame injection does.
#include "overlay_fixture.h"

namespace {

using Lines = std::vector<std::string>;
// Far above zero, so that the first poll, measured from a lastRetryTick of 0, is already past the
// two-second interval.
constexpr uint64_t kStartTick = 1'000'000;
const char* const kRecenterLine = "RECENTER -> posicion persistida restaurada.";

uint32_t colourAt(uint32_t x, uint32_t y) {
    uint32_t word;
    std::memcpy(
        &word,
        layerState.panels[0].image.pixels.data() + (std::size_t{y} * layerState.panels[0].overlay.panelWidth + x) * 4,
        4);
    return word;
}

// A session up through the real hooks, the app's section in place (magic
// written, nothing active) and the panel switched on.
void startWithApp(LayerHarness& harness, AppPublisher& app) {
    hostctl::setTick(kStartTick);
    ASSERT_TRUE(app.create());
    app.setMagic();
    harness.startSession();
    ASSERT_TRUE(layerState.overlayReady);
    harness.switchOn();
}

class CompanionTest : public OverlayFixture {
protected:
    AppPublisher app;
    std::vector<uint8_t> pattern;  // the picture right after setup

    // The clock is set after the base fixture's own setup, so each test body starts at kStartTick.
    void SetUp() override {
        OverlayFixture::SetUp();
        hostctl::setTick(kStartTick);
    }

    // Setup with the app's section in place (magic written, nothing active).
    void connectedSetup(std::size_t sectionSize = kAppViewSize) {
        ASSERT_TRUE(app.create(sectionSize));
        app.setMagic();
        setup();
        ASSERT_TRUE(layerState.overlayReady);
        pattern = layerState.panels[0].image.pixels;
    }

    uint64_t version() const { return layerState.panels[0].image.version; }
    std::size_t swapchainsCreated() { return runtime().swapchains.size(); }
    std::size_t linesMatching(const std::string& text) const {
        std::size_t n = 0;
        for (const std::string& line : log())
            n += line == text ? 1 : 0;
        return n;
    }
};

// ---- Connecting ------------------------------------------------------------

struct ConnectCase {
    const char* name;
    bool create;
    std::size_t size;
    // Makes the open call fail although the section exists; the log must then read as if there
    // were no section.
    bool failOpen;
    const char* line;
    bool connected;
    // Handles closed during setup: 1 where the section opens but cannot be mapped, 0 where it
    // stays open or was never opened.
    uint64_t closes;
    hostctl::SectionAccess access;  // what the section's security grants the sim
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in
// failures, instead of a dump of the struct's bytes.
void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr auto kFull = hostctl::SectionAccess::ReadWrite;
const char* const kReadOnlyLine = "App conectada (solo lectura): la app corre con otros permisos.";
const char* const kDeniedLine = "AVISO: acceso denegado a la memoria compartida de la app (app elevada?).";
const char* const kSmallViewLine =
    "Memoria de la app: vista mapeada de 1444096 bytes, imagen maxima 360000 pixeles (800x450).";

// The rows separate the three ways to fail. With 4096 bytes the open succeeds and the mapping does
// not, so one handle must be closed, whether access is full or read-only. A missing section or a
// refused open leaves no handle and closes nothing. NoAccess closes nothing either, but has a line
// of its own.
const ConnectCase kConnectCases[] = {
    {"Present", true, kAppViewSize, false, "App conectada: memoria compartida del overlay OK.", true, 0, kFull},
    {"Larger", true, 4u << 20, false, "App conectada: memoria compartida del overlay OK.", true, 0, kFull},
    {"TooSmall", true, 4096, false, "AVISO: no se pudo mapear la memoria de la app.", false, 1, kFull},
    {"Absent", false, 0, false, "AVISO: app no presente (memoria compartida no encontrada). Cuadro de prueba activo.",
     false, 0, kFull},
    {"NotOpenable", true, kAppViewSize, true,
     "AVISO: app no presente (memoria compartida no encontrada). Cuadro de prueba activo.", false, 0, kFull},
    // An elevated app: writing refused, reading granted, or nothing granted.
    {"ReadOnlyGranted", true, kAppViewSize, false, kReadOnlyLine, true, 0, hostctl::SectionAccess::ReadOnly},
    {"ReadOnlyTooSmall", true, 4096, false, "AVISO: no se pudo mapear la memoria de la app.", false, 1,
     hostctl::SectionAccess::ReadOnly},
    {"NoAccess", true, kAppViewSize, false, kDeniedLine, false, 0, hostctl::SectionAccess::None},
};

// Adds the parameter to the shared fixture here, so that the plain TEST_F cases can go on using
// CompanionTest without one.
class CompanionConnectTest : public CompanionTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(CompanionConnectTest, SetupLogsExactlyOneConnectLine) {
    const ConnectCase& c = GetParam();
    if (c.create) {
        ASSERT_TRUE(app.create(c.size));
        hostctl::setSectionAccess(kAppSection, c.access);
    }
    hostctl::failCall(hostctl::Call::OpenSection, c.failOpen);
    setup();
    std::size_t connectLines = 0;
    for (const std::string& line : log()) {
        connectLines += line.rfind("App conectada", 0) == 0 || line.rfind("AVISO: no se pudo mapear", 0) == 0 ||
                        line.rfind("AVISO: app no presente", 0) == 0 || line.rfind("AVISO: acceso denegado", 0) == 0;
    }
    EXPECT_EQ(connectLines, 1u);
    EXPECT_EQ(linesMatching(c.line), 1u);
    const AppLink& link = layerState.panels[0].app;
    EXPECT_EQ(link.section.handle != nullptr, c.connected);
    EXPECT_EQ(link.section.view != nullptr, c.connected);
    EXPECT_EQ(link.appHeader != nullptr, c.connected);
    if (c.connected) {
        EXPECT_EQ(static_cast<const volatile void*>(link.appHeader), link.section.view);
    }
    EXPECT_EQ(hostctl::callCount(hostctl::Call::CloseSection), c.closes) << "a view that cannot be mapped is closed";
    EXPECT_EQ(link.lastRetryTick, 0u) << "setup leaves the retry clock alone";
    EXPECT_TRUE(layerState.overlayReady);
}

// The row's name becomes the end of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, CompanionConnectTest, ::testing::ValuesIn(kConnectCases),
                         [](const ::testing::TestParamInfo<ConnectCase>& info) { return info.param.name; });

TEST_F(CompanionTest, RetriesEveryTwoSecondsAndConnectsSilentlyUntilItSucceeds) {
    setup();
    const uint64_t opens = hostctl::callCount(hostctl::Call::OpenSection);
    const std::size_t logged = log().size();

    pollCompanionApp();  // the first poll may retry at once
    EXPECT_EQ(hostctl::callCount(hostctl::Call::OpenSection), opens + 1);
    EXPECT_EQ(layerState.panels[0].app.lastRetryTick, kStartTick);

    ASSERT_TRUE(app.create());
    app.setMagic();
    app.publish(AppPublisher::picture(800, 450), 800, 450, 1);
    hostctl::setTick(kStartTick + 1999);
    pollCompanionApp();
    EXPECT_EQ(hostctl::callCount(hostctl::Call::OpenSection), opens + 1);
    EXPECT_EQ(layerState.panels[0].app.section.handle, nullptr);

    hostctl::setTick(kStartTick + 2000);
    pollCompanionApp();
    EXPECT_NE(layerState.panels[0].app.section.handle, nullptr);
    EXPECT_EQ(logSince(logged), (Lines{"App conectada (retry).", kSmallViewLine}));
    EXPECT_FALSE(layerState.panels[0].app.appPictureShown) << "the header is read from the next poll on";

    pollCompanionApp();
    EXPECT_TRUE(layerState.panels[0].app.appPictureShown);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(800, 450)));
}

// The app started elevated after the sim: "no access" is told apart from
// "not running" once, and a read-only grant is enough for the pictures.
TEST_F(CompanionTest, RetriesTellDeniedAccessOnceAndConnectReadOnly) {
    setup();
    ASSERT_TRUE(app.create());
    hostctl::setSectionAccess(kAppSection, hostctl::SectionAccess::None);
    app.setMagic();
    app.publish(AppPublisher::picture(800, 450), 800, 450, 1);
    const std::size_t logged = log().size();
    for (int i = 0; i < 3; ++i) {
        pollCompanionApp();
        hostctl::advanceTick(2000);
    }
    EXPECT_EQ(layerState.panels[0].app.section.handle, nullptr);
    EXPECT_EQ(logSince(logged), Lines{kDeniedLine});

    hostctl::setSectionAccess(kAppSection, hostctl::SectionAccess::ReadOnly);
    pollCompanionApp();
    EXPECT_NE(layerState.panels[0].app.section.handle, nullptr);
    EXPECT_EQ(logSince(logged), (Lines{kDeniedLine, kReadOnlyLine, kSmallViewLine}));
    pollCompanionApp();
    EXPECT_TRUE(layerState.panels[0].app.appPictureShown);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(800, 450)));

    // A new session says it again.
    closeCompanionApp(layerState.panels[0].app);
    hostctl::setSectionAccess(kAppSection, hostctl::SectionAccess::None);
    const std::size_t again = log().size();
    connectCompanionApp(layerState.panels[0].app);
    hostctl::advanceTick(2000);
    pollCompanionApp();
    EXPECT_EQ(logSince(again), Lines{kDeniedLine});
}

TEST_F(CompanionTest, AFailedRetryMapClosesItsHandleAndWaitsAgain) {
    setup();
    ASSERT_TRUE(app.create(4096));
    const uint64_t closes = hostctl::callCount(hostctl::Call::CloseSection);
    const std::size_t logged = log().size();
    pollCompanionApp();
    EXPECT_EQ(hostctl::callCount(hostctl::Call::CloseSection), closes + 1);
    EXPECT_EQ(layerState.panels[0].app.section.handle, nullptr);
    EXPECT_TRUE(logSince(logged).empty());
    const uint64_t opens = hostctl::callCount(hostctl::Call::OpenSection);
    hostctl::advanceTick(1000);
    pollCompanionApp();
    EXPECT_EQ(hostctl::callCount(hostctl::Call::OpenSection), opens);
}

TEST_F(CompanionTest, TheRetryIntervalUsesUnsignedArithmetic) {
    setup();
    // A retry tick ahead of the clock (kept from an earlier session) wraps
    // around to a huge interval: the retry is not blocked.
    layerState.panels[0].app.lastRetryTick = kStartTick + 5000;
    const uint64_t opens = hostctl::callCount(hostctl::Call::OpenSection);
    pollCompanionApp();
    EXPECT_EQ(hostctl::callCount(hostctl::Call::OpenSection), opens + 1);
    EXPECT_EQ(layerState.panels[0].app.lastRetryTick, kStartTick);
}

TEST_F(CompanionTest, ClosingResetsTheLinkButKeepsTheRetryClock) {
    connectedSetup();
    app.publish(AppPublisher::picture(800, 450), 800, 450, 7);
    pollCompanionApp();
    layerState.panels[0].app.lastRetryTick = 1234;
    const uint64_t unmaps = hostctl::callCount(hostctl::Call::UnmapSection);
    const uint64_t closes = hostctl::callCount(hostctl::Call::CloseSection);

    closeCompanionApp(layerState.panels[0].app);
    const AppLink& link = layerState.panels[0].app;
    EXPECT_EQ(hostctl::callCount(hostctl::Call::UnmapSection), unmaps + 1);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::CloseSection), closes + 1);
    EXPECT_EQ(link.section.handle, nullptr);
    EXPECT_EQ(link.section.view, nullptr);
    EXPECT_EQ(link.appHeader, nullptr);
    EXPECT_EQ(link.lastFrameSeq, 0xFFFFFFFFu);
    EXPECT_EQ(link.lastRecenterSeq, 0xFFFFFFFFu);
    EXPECT_FALSE(link.appPictureShown);
    EXPECT_EQ(link.lastRetryTick, 1234u);

    closeCompanionApp(layerState.panels[0].app);  // a second teardown finds nothing to release
    EXPECT_EQ(hostctl::callCount(hostctl::Call::CloseSection), closes + 1);
}

// ---- Recenter ----------------------------------------------------------------

TEST_F(CompanionTest, AnyFirstRecenterSeqRecentersOnceEvenWhileInactive) {
    connectedSetup();
    const XrPosef saved{{0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 2.0f, 3.0f}};
    layerState.panels[0].placement.savedPose = saved;
    layerState.panels[0].placement.savedScale = 1.5f;
    app.setRecenterSeq(0);
    app.setActive(0);

    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].placement.worldPose.position.x, 1.0f);
    EXPECT_EQ(layerState.panels[0].placement.scale, 1.5f);
    for (int i = 0; i < 3; ++i)
        pollCompanionApp();
    EXPECT_EQ(linesMatching(kRecenterLine), 1u);

    app.setRecenterSeq(41);
    pollCompanionApp();
    pollCompanionApp();
    EXPECT_EQ(linesMatching(kRecenterLine), 2u);
    EXPECT_EQ(layerState.panels[0].app.lastRecenterSeq, 41u);
}

// The value equals the start value of lastRecenterSeq, so the comparison finds no change. Tests
// that want no recenter line in their log can set it for that reason.
TEST_F(CompanionTest, ARecenterSeqOfAllOnesIsNotARequestAtFirst) {
    connectedSetup();
    app.setRecenterSeq(0xFFFFFFFF);
    pollCompanionApp();
    EXPECT_EQ(linesMatching(kRecenterLine), 0u);
}

// ---- Pictures ----------------------------------------------------------------

TEST_F(CompanionTest, AFullSizePictureIsTakenOnceWithAlphaForced) {
    connectedSetup();
    const auto picture = AppPublisher::picture(800, 450);
    app.publish(picture, 800, 450, 1);
    const uint64_t before = version();

    pollCompanionApp();
    EXPECT_EQ(swapchainsCreated(), 1u);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(picture));
    EXPECT_TRUE(layerState.panels[0].app.appPictureShown);
    EXPECT_TRUE(layerState.panels[0].image.uploadPending);
    EXPECT_EQ(version(), before + 1);
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 1u);

    // The texture receives the picture with alpha 255 everywhere.
    uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, 0);
    ASSERT_EQ(context().updates.size(), 1u);
    EXPECT_EQ(currentFakeSwapchain().textures[0]->contents, opaque(picture));

    // The same frame_seq is never copied again, whatever the pixels do.
    app.publish(AppPublisher::picture(800, 450, 99), 800, 450, 1);
    for (int i = 0; i < 5; ++i)
        pollCompanionApp();
    EXPECT_EQ(version(), before + 1);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(picture));
}

// A picture that fits is shown through the quad's image rectangle in the
// swapchain there is; one larger in a side gets a swapchain grown to the next
// multiple of 128 in that side (the other side keeps its room), shown at once.
TEST_F(CompanionTest, PictureSizesAgainstTheSwapchain) {
    connectedSetup(kAppLargeViewSize);
    layerState.panels[0].overlay.transitionFrame = false;  // the setup's, taken by the first frame
    const struct {
        const char* what;
        uint32_t width, height;
        uint32_t swapchainWidth, swapchainHeight;  // afterwards
        bool created;
    } cases[] = {
        {"equal", 800, 450, 800, 450, false},
        {"smaller", 640, 360, 800, 450, false},
        {"a few pixels smaller", 796, 446, 800, 450, false},
        {"below the smallest swapchain", 64, 64, 800, 450, false},
        {"wider by one", 801, 450, 896, 450, true},
        {"smaller again, in the grown one", 700, 400, 896, 450, false},
        {"taller", 640, 451, 896, 512, true},
        {"larger in both", 900, 600, 1024, 640, true},
        {"the largest", 1024, 1024, 1024, 1024, true},
        {"back to the first size", 800, 450, 1024, 1024, false},
    };
    uint32_t seq = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t created = swapchainsCreated();
        const auto picture = AppPublisher::picture(c.width, c.height, static_cast<uint8_t>(seq));
        app.publish(picture, c.width, c.height, ++seq);
        pollCompanionApp();
        EXPECT_EQ(swapchainsCreated(), created + (c.created ? 1 : 0));
        EXPECT_EQ(layerState.panels[0].overlay.swapchainWidth, c.swapchainWidth);
        EXPECT_EQ(layerState.panels[0].overlay.swapchainHeight, c.swapchainHeight);
        EXPECT_EQ(runtime().swapchains.back().createInfo.width, c.swapchainWidth);
        EXPECT_EQ(runtime().swapchains.back().createInfo.height, c.swapchainHeight);
        EXPECT_EQ(layerState.panels[0].overlay.panelWidth, c.width);
        EXPECT_EQ(layerState.panels[0].overlay.panelHeight, c.height);
        EXPECT_EQ(layerState.panels[0].image.pixels, opaque(picture)) << "the picture at its own size";
        EXPECT_FALSE(layerState.panels[0].overlay.transitionFrame) << "no frame without the panel";
        EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, seq);
    }
}

// Small pictures never ask for a swapchain again and again.
TEST_F(CompanionTest, PicturesBelowTheMinimumSwapchainDoNotChurn) {
    connectedSetup();
    for (uint32_t seq = 1; seq <= 5; ++seq) {
        const auto picture = AppPublisher::picture(100, 100, static_cast<uint8_t>(seq));
        app.publish(picture, 100, 100, seq);
        pollCompanionApp();
        ASSERT_EQ(layerState.panels[0].overlay.panelWidth, 100u);
        ASSERT_EQ(layerState.panels[0].overlay.panelHeight, 100u);
        EXPECT_EQ(layerState.panels[0].image.pixels, opaque(picture)) << "picture " << seq;
    }
    EXPECT_EQ(swapchainsCreated(), 1u) << "the setup's swapchain holds them all";
}

// A larger picture whose swapchain the runtime refuses: the current one
// shows what of the picture fits, from its top left corner.
TEST_F(CompanionTest, ARefusedGrowthShowsThePartThatFits) {
    connectedSetup();
    runtime().results["xrCreateSwapchain"] = XR_ERROR_LIMIT_REACHED;
    const std::size_t logged = log().size();
    const auto picture = AppPublisher::picture(960, 360);
    app.publish(picture, 960, 360, 1);
    pollCompanionApp();
    EXPECT_EQ(logSince(logged),
              (Lines{kRecenterLine, "ERROR: swapchain 1024x450 rechazada (-10). Se conserva la actual."}));
    ASSERT_EQ(layerState.panels[0].overlay.panelWidth, 800u);
    ASSERT_EQ(layerState.panels[0].overlay.panelHeight, 360u);
    EXPECT_EQ(layerState.panels[0].overlay.swapchainWidth, 800u);
    uint32_t expected;
    std::memcpy(&expected, picture.data() + (359u * 960u + 799u) * 4u, 4);
    EXPECT_EQ(colourAt(799, 359), expected | 0xFF000000u);
    EXPECT_TRUE(layerState.panels[0].app.appPictureShown);
}

// A grown swapchain whose first image cannot be had is never shown: it is
// destroyed again and the current one shows the part that fits.
TEST_F(CompanionTest, AGrownSwapchainWithoutAnImageIsDroppedAgain) {
    connectedSetup();
    const XrSwapchain current = layerState.panels[0].overlay.swapchain;
    uint32_t seq = 0;
    for (const char* failing : {"xrAcquireSwapchainImage", "xrWaitSwapchainImage", "xrReleaseSwapchainImage"}) {
        SCOPED_TRACE(failing);
        runtime().results.clear();
        runtime().results[failing] = XR_ERROR_RUNTIME_FAILURE;
        app.publish(AppPublisher::picture(960, 360), 960, 360, ++seq);
        pollCompanionApp();
        ASSERT_EQ(swapchainsCreated(), 1u + seq);
        EXPECT_TRUE(runtime().swapchains.back().destroyed);
        EXPECT_EQ(layerState.panels[0].overlay.swapchain, current);
        EXPECT_EQ(layerState.panels[0].overlay.previousSwapchain, XR_NULL_HANDLE);
        EXPECT_EQ(layerState.panels[0].overlay.panelWidth, 800u);
        EXPECT_EQ(layerState.panels[0].overlay.panelHeight, 360u);
        EXPECT_FALSE(layerState.panels[0].overlay.imageReleasedThisFrame);
    }
}

TEST_F(CompanionTest, AnInvalidWidthIsSkippedUntilFixedUnderTheSameFrameSeq) {
    connectedSetup();
    const auto picture = AppPublisher::picture(800, 450);
    app.publish(picture, 63, 450, 5);
    const uint64_t before = version();
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 0xFFFFFFFFu);
    EXPECT_EQ(version(), before);

    app.setSize(800, 450);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 5u);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(picture));
}

TEST_F(CompanionTest, InactiveShowsThePatternOnceAndActiveWaitsForANewPicture) {
    connectedSetup();
    app.publish(AppPublisher::picture(800, 450), 800, 450, 1);
    pollCompanionApp();
    ASSERT_TRUE(layerState.panels[0].app.appPictureShown);

    layerState.editMode = true;
    app.setActive(0);
    pollCompanionApp();
    EXPECT_FALSE(layerState.panels[0].app.appPictureShown);
    EXPECT_EQ(colourAt(400, 225), 0xFFF08010u) << "orange: the pattern of the current mode";
    const std::vector<uint8_t> orange = layerState.panels[0].image.pixels;
    const uint64_t painted = version();
    pollCompanionApp();
    EXPECT_EQ(version(), painted) << "painted once per period of inactivity";

    app.setActive(1);
    for (int i = 0; i < 3; ++i)
        pollCompanionApp();
    EXPECT_EQ(version(), painted);
    EXPECT_EQ(layerState.panels[0].image.pixels, orange);

    app.publish(AppPublisher::picture(800, 450, 7), 800, 450, 2);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(800, 450, 7)));
}

// ---- Hostile headers ---------------------------------------------------------

TEST_F(CompanionTest, AWrongMagicIgnoresTheWholeSection) {
    connectedSetup();
    app.publish(AppPublisher::picture(800, 450), 800, 450, 1);
    pollCompanionApp();
    const std::vector<uint8_t> shown = layerState.panels[0].image.pixels;
    const std::size_t logged = log().size();
    const uint64_t before = version();

    app.setMagic(0x54534C32);
    app.setRecenterSeq(77);
    app.publish(AppPublisher::picture(800, 450, 3), 800, 450, 2);
    pollCompanionApp();
    app.setActive(0);
    pollCompanionApp();
    EXPECT_EQ(version(), before);
    EXPECT_EQ(layerState.panels[0].image.pixels, shown);
    EXPECT_TRUE(layerState.panels[0].app.appPictureShown);
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 1u);
    EXPECT_TRUE(logSince(logged).empty());
}

TEST_F(CompanionTest, SizesOutsideTheRangeAreSkippedSilently) {
    connectedSetup();
    const struct {
        uint32_t width, height;
    } cases[] = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0x40000000u, 0x40000000u}, {1025, 450}, {800, 0}, {64, 63}};
    const std::size_t logged = log().size();
    uint32_t seq = 1;
    for (const auto& c : cases) {
        app.setSize(c.width, c.height);
        app.setActive(1);
        app.setFrameSeq(seq++);
        pollCompanionApp();
        EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 0xFFFFFFFFu) << c.width << "x" << c.height;
    }
    EXPECT_EQ(logSince(logged), Lines{kRecenterLine});
    EXPECT_EQ(swapchainsCreated(), 1u);
    EXPECT_EQ(layerState.panels[0].image.pixels, pattern);
}

TEST_F(CompanionTest, APicturePastTheViewIsRefusedWithOneLineAndChangesNothing) {
    connectedSetup();
    app.publish(AppPublisher::picture(800, 450), 800, 450, 1);
    pollCompanionApp();
    const std::vector<uint8_t> shown = layerState.panels[0].image.pixels;
    const uint64_t before = version();
    const std::size_t logged = log().size();

    app.setSize(1024, 1024);
    app.setFrameSeq(2);
    for (int i = 0; i < 5; ++i)
        pollCompanionApp();
    EXPECT_EQ(logSince(logged), Lines{"AVISO: imagen de la app 1024x1024 excede la memoria compartida; ignorada."});
    EXPECT_EQ(swapchainsCreated(), 1u);
    EXPECT_EQ(layerState.panels[0].image.pixels, shown);
    EXPECT_EQ(version(), before);
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 1u);

    // Only a few bytes too many is still too many; a new size a minute
    // later, a new line.
    hostctl::advanceTick(kRepeatedLineIntervalMs);
    app.setSize(801, 450);
    app.setFrameSeq(3);
    pollCompanionApp();
    pollCompanionApp();
    EXPECT_EQ(logSince(logged), (Lines{"AVISO: imagen de la app 1024x1024 excede la memoria compartida; ignorada.",
                                       "AVISO: imagen de la app 801x450 excede la memoria compartida; ignorada."}));

    // Fixed under the same frame_seq: taken.
    app.publish(AppPublisher::picture(600, 600), 600, 600, 3);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 3u);
    EXPECT_EQ(layerState.panels[0].overlay.panelWidth, 600u);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(600, 600)));
}

// An app that publishes a picture too large at every frame writes one line,
// not one per frame on the render thread; after a picture is taken, the next
// refusal is reported again once a minute has passed since the last line.
TEST_F(CompanionTest, ThePictureTooLargeAtEveryFrameIsReportedOncePerRun) {
    connectedSetup();
    app.publish(AppPublisher::picture(800, 450), 800, 450, 1);
    pollCompanionApp();
    const std::size_t logged = log().size();
    for (uint32_t seq = 2; seq <= 31; ++seq) {
        app.setSize(1024, 1024);
        app.setFrameSeq(seq);
        pollCompanionApp();
    }
    const std::string tooLarge = "AVISO: imagen de la app 1024x1024 excede la memoria compartida; ignorada.";
    EXPECT_EQ(logSince(logged), Lines{tooLarge});

    app.publish(AppPublisher::picture(800, 450), 800, 450, 32);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 32u);
    app.setSize(1024, 1024);
    app.setFrameSeq(33);
    pollCompanionApp();
    EXPECT_EQ(logSince(logged), Lines{tooLarge}) << "within the minute";

    app.publish(AppPublisher::picture(800, 450), 800, 450, 34);
    pollCompanionApp();
    hostctl::advanceTick(kRepeatedLineIntervalMs);
    app.setSize(1024, 1024);
    app.setFrameSeq(35);
    pollCompanionApp();
    EXPECT_EQ(logSince(logged), (Lines{tooLarge, tooLarge}));
}

// An app whose pictures alternate between two sizes that do not fit (or
// between one that fits and one that does not) refuses a picture at every
// frame: one line at the first, then at most one a minute, and a new one
// after the driver switches the panel on again.
TEST(CompanionRefusals, AlternatingSizesWriteOneLineAMinuteAndOneAfterEachSwitchOn) {
    LayerHarness harness;
    AppPublisher app;
    startWithApp(harness, app);
    harness.endFrame();  // the transition frame
    const std::size_t mark = harness.logMark();
    auto refusals = [&] {
        std::size_t n = 0;
        for (const std::string& line : harness.logMessages(mark))
            n += line.find("excede la memoria compartida") != std::string::npos ? 1 : 0;
        return n;
    };
    uint32_t seq = 1;
    const std::vector<uint8_t> pixels = AppPublisher::picture(800, 450);
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const bool fits = i % 3 == 2;
            app.publish(pixels, fits ? 800 : (i % 2 == 0 ? 1024 : 1000), fits ? 450 : 1024, seq++);
            harness.endFrame();
            hostctl::advanceTick(500);
        }
    };
    frames(118);  // a minute less a frame
    EXPECT_EQ(refusals(), 1u);
    frames(4);
    EXPECT_EQ(refusals(), 2u) << "the next line a minute after the first";
    layerState.overlayEnabled = false;
    harness.endFrame();
    harness.switchOn();
    frames(2);
    EXPECT_EQ(refusals(), 3u) << "a switch-on reports afresh";
}

// A section made with SEC_RESERVE faults on every page its writer has not
// committed: neither the header nor the pixels are read from such pages.
TEST_F(CompanionTest, PagesNotYetCommittedAreNeverRead) {
    ASSERT_TRUE(app.createReserved());
    setup();
    ASSERT_NE(layerState.panels[0].app.section.view, nullptr) << "a reserved section maps like any other";
    const std::size_t logged = log().size();
    const std::vector<uint8_t> before = layerState.panels[0].image.pixels;

    // Header page not committed: nothing at all is read.
    app.setMagic();
    app.setRecenterSeq(5);
    app.publish(AppPublisher::picture(800, 450), 800, 450, 1);
    for (int i = 0; i < 3; ++i)
        pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastRecenterSeq, 0xFFFFFFFFu);
    EXPECT_TRUE(logSince(logged).empty());

    // Header and the first rows committed: the picture is refused once, as
    // one that does not fit, and the header is read.
    app.commit(0, kAppPixelOffset + 800 * 4 * 100);
    pollCompanionApp();
    pollCompanionApp();
    EXPECT_EQ(logSince(logged),
              (Lines{kRecenterLine, "AVISO: imagen de la app 800x450 excede la memoria compartida; ignorada."}));
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 0xFFFFFFFFu);
    EXPECT_EQ(layerState.panels[0].image.pixels, before);

    // A smaller picture that lies in committed pages is taken.
    app.publish(AppPublisher::picture(800, 90, 3), 800, 90, 2);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 2u);
    EXPECT_TRUE(layerState.panels[0].app.appPictureShown);

    // Once the writer commits the rest, the full picture is taken under the
    // frame_seq that was refused.
    app.commit(0, kAppViewSize);
    app.publish(AppPublisher::picture(800, 450), 800, 450, 1);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 1u);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(800, 450)));
}

// ---- The two section sizes ------------------------------------------------

struct SectionSizeCase {
    const char* name;
    std::size_t sectionSize;
    std::size_t mappedView;  // what the layer maps of it
};

void PrintTo(const SectionSizeCase& c, std::ostream* os) {
    *os << c.name;
}

// The layer maps one of two sizes: the large view if the section can hold all of it, otherwise the
// least one. A section one page short of large thus gets the least view, and its remaining bytes
// are not used. Anything beyond the large view is ignored too.
const SectionSizeCase kSectionSizeCases[] = {
    {"Least", kAppViewSize, kAppViewSize},
    {"FirstSizeInWholePages", TAMSELL_OVERLAY_SECTION_BYTES, kAppViewSize},
    {"OnePageShortOfLarge", kAppLargeViewSize - 4096, kAppViewSize},
    {"Large", TAMSELL_OVERLAY_LARGE_SECTION_BYTES, kAppLargeViewSize},
    {"LargerThanLarge", 8u << 20, kAppLargeViewSize},
};

class CompanionSectionSizeTest : public CompanionTest, public ::testing::WithParamInterface<SectionSizeCase> {};

// The view decides what can be shown: every valid size from a large section,
// at most 360,000 pixels from any other; a refused picture leaves the panel
// and its swapchain as they were.
TEST_P(CompanionSectionSizeTest, TheViewMappedDecidesWhichPicturesAreTaken) {
    const SectionSizeCase& c = GetParam();
    connectedSetup(c.sectionSize);
    EXPECT_EQ(layerState.panels[0].app.section.size, c.mappedView);
    EXPECT_EQ(linesMatching("App conectada: memoria compartida del overlay OK."), 1u);
    const bool large = c.mappedView == kAppLargeViewSize;

    app.publish(AppPublisher::picture(800, 450, 1), 800, 450, 1);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 1u);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(800, 450, 1)));

    const std::size_t swapchains = swapchainsCreated();
    const std::vector<uint8_t> before = layerState.panels[0].image.pixels;
    if (large) {
        app.publish(AppPublisher::picture(1024, 1024, 2), 1024, 1024, 2);
    } else {
        // Its pixels would not even fit the section: only the header says so.
        app.setSize(1024, 1024);
        app.setFrameSeq(2);
    }
    pollCompanionApp();
    pollCompanionApp();
    const char* const refused = "AVISO: imagen de la app 1024x1024 excede la memoria compartida; ignorada.";
    if (large) {
        EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 2u);
        EXPECT_EQ(layerState.panels[0].overlay.panelWidth, 1024u);
        EXPECT_EQ(layerState.panels[0].overlay.panelHeight, 1024u);
        EXPECT_EQ(swapchainsCreated(), swapchains + 1);
        EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(1024, 1024, 2)));
        EXPECT_EQ(linesMatching(refused), 0u);
    } else {
        EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 1u);
        EXPECT_EQ(swapchainsCreated(), swapchains);
        EXPECT_EQ(layerState.panels[0].image.pixels, before);
        EXPECT_EQ(linesMatching(refused), 1u);
    }

    // 360,000 pixels in another shape fit every section.
    app.publish(AppPublisher::picture(600, 600, 3), 600, 600, 3);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 3u);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(600, 600, 3)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CompanionSectionSizeTest, ::testing::ValuesIn(kSectionSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A large section made with SEC_RESERVE: the layer maps all of it, and takes
// what lies in committed pages only, whatever the view would allow.
TEST_F(CompanionTest, ALargeReservedSectionShowsOnlyWhatIsCommitted) {
    ASSERT_TRUE(app.createReserved(kAppLargeViewSize));
    app.commit(0, kAppViewSize);
    app.setMagic();
    setup();
    ASSERT_TRUE(layerState.overlayReady);
    EXPECT_EQ(layerState.panels[0].app.section.size, kAppLargeViewSize);

    app.publish(AppPublisher::picture(800, 450), 800, 450, 1);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 1u);

    // The picture's last rows lie in pages nobody committed.
    const std::size_t logged = log().size();
    const std::vector<uint8_t> before = layerState.panels[0].image.pixels;
    app.setSize(1024, 1024);
    app.setFrameSeq(2);
    pollCompanionApp();
    EXPECT_EQ(logSince(logged), (Lines{"AVISO: imagen de la app 1024x1024 excede la memoria compartida; ignorada."}));
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 1u);
    EXPECT_EQ(layerState.panels[0].image.pixels, before);

    app.commit(0, kAppLargeViewSize);
    app.publish(AppPublisher::picture(1024, 1024, 4), 1024, 1024, 2);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 2u);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(1024, 1024, 4)));
}

// A section's pages cannot be decommitted, so the layer asks once whether
// the header's page is committed; that answer belongs to the section it was
// asked of. Across two sessions: a committed section first, then an app that
// made a new, reserved section and has committed nothing yet. Trusting the
// old answer would read the new header's page, which faults on Windows.
TEST(CompanionSessions, ANewSectionIsAskedAgainWhetherItsHeaderCanBeRead) {
    LayerHarness harness;
    AppPublisher first;
    startWithApp(harness, first);
    first.publish(AppPublisher::picture(800, 450), 800, 450, 1);
    for (int i = 0; i < 3; ++i)
        harness.endFrame();
    ASSERT_TRUE(layerState.panels[0].app.headerReadable);
    ASSERT_EQ(layerState.panels[0].app.lastFrameSeq, 1u);
    ASSERT_EQ(harness.destroySession(), XR_SUCCESS);
    hostctl::destroySection(kAppSection);

    AppPublisher second;
    ASSERT_TRUE(second.createReserved());
    second.setMagic();
    second.setRecenterSeq(7);
    second.publish(AppPublisher::picture(800, 450, 5), 800, 450, 2);
    ASSERT_EQ(harness.createSession(), XR_SUCCESS);
    ASSERT_TRUE(layerState.overlayReady);
    ASSERT_NE(layerState.panels[0].app.section.view, nullptr);
    harness.switchOn();
    const std::size_t mark = harness.logMark();
    for (int i = 0; i < 4; ++i)
        harness.endFrame();
    for (const std::string& line : harness.logMessages(mark)) {
        const bool framesOwn = line.rfind("INJECT #", 0) == 0 || line.rfind("Frame de transicion", 0) == 0;
        EXPECT_TRUE(framesOwn) << "only the frames' own lines: " << line;
    }
    EXPECT_FALSE(layerState.panels[0].app.headerReadable);
    EXPECT_EQ(layerState.panels[0].app.lastRecenterSeq, 0xFFFFFFFFu);
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 0xFFFFFFFFu);

    second.commit(0, kAppViewSize);
    harness.endFrame();
    EXPECT_TRUE(layerState.panels[0].app.headerReadable);
    EXPECT_EQ(layerState.panels[0].app.lastRecenterSeq, 7u);
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, 2u);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(AppPublisher::picture(800, 450, 5)));
    const Lines lines = harness.logMessages(mark);
    EXPECT_NE(std::find(lines.begin(), lines.end(), kRecenterLine), lines.end());
}

}  // namespace
