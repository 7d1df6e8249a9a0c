// The swapchain's format: taken from the runtime's list at setup, kept for
// every recreation, and the bytes that reach the texture in each format.
#include <algorithm>

#include "overlay_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Setup must log this when the list cannot be had, and then go on with 87. The tests compare whole
// lines, so a reworded message in the layer has to be changed here too.
constexpr const char* kNoList = "FORMATO: lista del runtime no disponible; uso 87 (B8G8R8A8_UNORM).";
constexpr const char* kNoneOfThem = "ERROR: el runtime no ofrece ningun formato compatible (91, 87, 29, 28).";
constexpr const char* kSetupStops = "ERROR: no se pudo crear la swapchain inicial del quad.";

// The lines of setup that are about the format, in order.
Lines formatLines(const Lines& log) {
    // The log's order is kept, since the caller compares the result as a sequence. rfind with
    // position 0 can match at the very start alone, so it is a starts-with test; "FORMATO" also
    // takes in the lines that begin with "FORMATOS".
    Lines lines;
    for (const std::string& line : log) {
        if (line.rfind("FORMATO", 0) == 0 || line.rfind("ERROR", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// BGRA bytes as an RGBA texture holds them.
std::vector<uint8_t> redBlueSwapped(std::vector<uint8_t> bytes) {
    // The bytes come in by value, so the caller's buffer stays as it was. {1, 2, 3, 4} becomes {3,
    // 2, 1, 4}: green and alpha keep their places, and an incomplete pixel at the end is left
    // alone.
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
        std::swap(bytes[i], bytes[i + 2]);
    return bytes;
}

class FormatTest : public OverlayFixture {};

// How the fake runtime is bent before setup: Offered leaves the list as given, Empty clears it,
// Failing makes the enumeration return an error, FillingFails sets the result of the filling step,
// and Missing takes the entry point away.
enum class ListKind { Offered, Empty, Failing, FillingFails, Missing };

struct ChoiceCase {
    const char* name;
    ListKind kind;
    // Where the list cannot be read, it still holds 91 while 87 is expected, so a layer that used
    // it anyway would be caught.
    std::vector<int64_t> offered;
    int64_t chosen;  // 0: setup stops
    // The whole filtered log, not a sample of it: one extra line starting with FORMATO or ERROR
    // fails the case.
    Lines lines;
};

// The layer's preference decides, not the runtime's order: {29, 91, 2, 40} gives 91 although 29
// comes first, and {28, 29} gives 29. A list that was read but holds none of the four stops setup,
// whereas a list that could not be had, or is empty, falls back to 87.
const ChoiceCase kChoiceCases[] = {
    {"SteamVRWithout87",
     ListKind::Offered,
     {29, 91, 2, 40},
     91,
     {"FORMATOS del runtime: 29, 91, 2, 40", "FORMATO elegido: 91 (B8G8R8A8_UNORM_SRGB)"}},
    {"WindowsMixedReality",
     ListKind::Offered,
     {87, 91, 28, 29, 40},
     91,
     {"FORMATOS del runtime: 87, 91, 28, 29, 40", "FORMATO elegido: 91 (B8G8R8A8_UNORM_SRGB)"}},
    {"Bgra87Without91",
     ListKind::Offered,
     {28, 29, 87},
     87,
     {"FORMATOS del runtime: 28, 29, 87", "FORMATO elegido: 87 (B8G8R8A8_UNORM)"}},
    {"OnlyTheRgbaPair",
     ListKind::Offered,
     {28, 29},
     29,
     {"FORMATOS del runtime: 28, 29", "FORMATO elegido: 29 (R8G8B8A8_UNORM_SRGB)"}},
    {"Only28",
     ListKind::Offered,
     {10, 28},
     28,
     {"FORMATOS del runtime: 10, 28", "FORMATO elegido: 28 (R8G8B8A8_UNORM)"}},
    {"NoneOfTheFour",
     ListKind::Offered,
     {2, 10, 40, 45},
     0,
     {"FORMATOS del runtime: 2, 10, 40, 45", kNoneOfThem, kSetupStops}},
    {"EmptyList", ListKind::Empty, {}, 87, {kNoList}},
    {"FailingEnumeration", ListKind::Failing, {91}, 87, {kNoList}},
    // The count is had, the list is not: its zero-filled room is no list.
    {"FillingCallFails", ListKind::FillingFails, {91, 29}, 87, {kNoList}},
    {"NoEntryPoint", ListKind::Missing, {91}, 87, {kNoList}},
};

class FormatChoiceTest : public OverlayFixture, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(FormatChoiceTest, TheFirstOf91_87_29_28InTheRuntimesList) {
    const ChoiceCase& c = GetParam();
    {
        // All of this has to be in place before setup(), which reads the list.
        runtime().swapchainFormats = c.offered;
        if (c.kind == ListKind::Empty)
            runtime().swapchainFormats.clear();
        if (c.kind == ListKind::Failing)
            runtime().results["xrEnumerateSwapchainFormats"] = XR_ERROR_RUNTIME_FAILURE;
        if (c.kind == ListKind::FillingFails)
            runtime().formatFillResult = XR_ERROR_RUNTIME_FAILURE;
        if (c.kind == ListKind::Missing) {
            runtime().missing.insert("xrEnumerateSwapchainFormats");
            // The layer calls through pointers it has resolved, so they are resolved again once
            // the name is marked missing. The assertion after it proves that the case really runs
            // without the entry point.
            resolveSessionFunctions();
            ASSERT_EQ(layerState.next.xrEnumerateSwapchainFormats, nullptr);
        }
        setup();

        EXPECT_EQ(formatLines(log()), c.lines);
        EXPECT_EQ(layerState.overlayReady, c.chosen != 0);
        // No swapchain may even be attempted here. The return keeps the checks below from indexing
        // a swapchain that was not made.
        if (c.chosen == 0) {
            EXPECT_EQ(runtime().count("xrCreateSwapchain"), 0);
            EXPECT_EQ(layerState.panels[0].overlay.swapchain, XR_NULL_HANDLE);
            return;
        }
        ASSERT_EQ(runtime().swapchains.size(), 1u);
        EXPECT_EQ(runtime().swapchains[0].createInfo.format, c.chosen);
        EXPECT_EQ(layerState.panels[0].overlay.swapchainFormat, c.chosen);
        // With the entry point missing there is no such call to find, and this loop then checks
        // nothing.
        for (const FakeCall& call : runtime().calls) {
            if (call.name == "xrEnumerateSwapchainFormats") {
                EXPECT_EQ(call.handle, reinterpret_cast<uint64_t>(kFakeSession));
            }
        }
    }
}

// The case name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lists, FormatChoiceTest, ::testing::ValuesIn(kChoiceCases),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST_F(FormatTest, TheListIsAskedForByCountThenReadOnce) {
    runtime().swapchainFormats = {28, 91};
    setup();
    // The first call has capacity 0 and just asks for the count; the second brings room for the
    // two formats counted.
    EXPECT_EQ(runtime().formatCapacities, (std::vector<uint32_t>{0, 2}));
    const Lines calls = runtime().callNames({"xrEnumerateSwapchainFormats", "xrCreateSwapchain"});
    EXPECT_EQ(calls, (Lines{"xrEnumerateSwapchainFormats", "xrEnumerateSwapchainFormats", "xrCreateSwapchain"}));
}

TEST_F(FormatTest, EveryRecreationAsksForTheChosenFormat) {
    // This list leads to 29, which is not the fallback 87, so a recreation that went back to a
    // default would show.
    runtime().swapchainFormats = {28, 29};
    AppPublisher app;
    ASSERT_TRUE(app.create());
    app.setMagic();
    app.setRecenterSeq(0xFFFFFFFF);
    setup();
    ASSERT_TRUE(layerState.overlayReady);
    // Each one larger than the swapchain before it in a side.
    const uint32_t sizes[][2] = {{850, 300}, {1000, 300}, {700, 500}};
    uint32_t seq = 1;
    for (const auto& size : sizes) {
        app.publish(AppPublisher::picture(size[0], size[1]), size[0], size[1], seq++);
        pollCompanionApp();
    }
    // One swapchain from setup and one for each of the three sizes: 850 outgrows the first width,
    // 1000 the next, and 500 the height.
    ASSERT_EQ(runtime().swapchains.size(), 4u);
    for (const FakeSwapchain& swapchain : runtime().swapchains)
        EXPECT_EQ(swapchain.createInfo.format, 29);
    // Two calls are one reading: the count, then the list.
    EXPECT_EQ(runtime().count("xrEnumerateSwapchainFormats"), 2) << "the list is read at setup only";
}

// Tails of every length and a source whose alpha is not 255.
TEST(RedBlueCopy, SwapsRedAndBlueAndForcesAlphaForEveryLength) {
    // The counts lie on, just below and just above 8 and 16, where a copy working in blocks would
    // pass to its tail. With 0 nothing may be written.
    for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 800u}) {
        SCOPED_TRACE(count);
        // One pixel more than is copied, to catch writes past the end: for a count of 7 the buffer
        // has 32 bytes, and bytes 28 to 31 must still be 0xAB. The pattern gives 255 just at i =
        // 228 modulo 256, a first channel, so no source alpha is 255 already.
        std::vector<uint8_t> src(count * 4 + 4);
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint8_t>(i * 37 + 11);
        std::vector<uint8_t> dst(src.size(), 0xAB);
        copyPixelsSwappingRedBlue(dst.data(), src.data(), count);
        for (std::size_t p = 0; p < count; ++p) {
            ASSERT_EQ(dst[p * 4 + 0], src[p * 4 + 2]) << "pixel " << p;
            ASSERT_EQ(dst[p * 4 + 1], src[p * 4 + 1]) << "pixel " << p;
            ASSERT_EQ(dst[p * 4 + 2], src[p * 4 + 0]) << "pixel " << p;
            ASSERT_EQ(dst[p * 4 + 3], 255) << "pixel " << p;
        }
        for (std::size_t i = count * 4; i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0xAB) << "written past the run at byte " << i;
    }
}

TEST(RedBlueCopy, APictureOfAnotherSizeIsSwappedRowByRow) {
    const uint32_t w = 50, h = 30;
    // The view ends exactly where the picture does, 50 * 30 * 4 = 6000 bytes after the pixel
    // offset.
    const std::size_t viewSize = kAppPixelOffset + std::size_t{w} * h * 4;
    std::vector<uint8_t> view(viewSize);
    const std::vector<uint8_t> picture = AppPublisher::picture(w, h);
    std::copy(picture.begin(), picture.end(), view.begin() + kAppPixelOffset);
    // The target is wider and shorter than the picture. Rows are 256 bytes here against 200 in the
    // source, so one straight copy would shear the picture; source rows 20 to 29 have no place,
    // and columns 50 to 63 must keep 0x33.
    std::vector<uint8_t> dst(64u * 20u * 4u, 0x33);
    ASSERT_TRUE(copyAppPicture(view.data(), viewSize, w, h, dst.data(), 64, 20, true));
    const std::vector<uint8_t> expected = redBlueSwapped(opaque(picture));
    for (uint32_t y = 0; y < 20; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const uint8_t* got = dst.data() + (std::size_t{y} * 64 + x) * 4;
            for (int b = 0; b < 4; ++b) {
                const uint8_t want = x < w ? expected[(std::size_t{y} * w + x) * 4 + b] : 0x33;
                ASSERT_EQ(got[b], want) << x << "," << y << " byte " << b;
            }
        }
    }
}

// What the runtime's textures hold, through real frames, with the swapchain
// in one format: first the test pattern, then the companion app's picture.
struct TextureRun {
    std::vector<uint8_t> pattern;
    std::vector<uint8_t> picture;
};

// Runs a session of its own for the format. The list is set before startSession, because setup
// reads it. The checks in here are EXPECTs, as an ASSERT cannot be used in a function that returns
// a value.
TextureRun texturesIn(int64_t format) {
    TextureRun run;
    LayerHarness harness;
    hostctl::setTick(1'000'000);
    fakeRuntime().swapchainFormats = {format};
    AppPublisher app;
    EXPECT_TRUE(app.create());
    app.setMagic();
    app.setRecenterSeq(0xFFFFFFFF);
    harness.startSession();
    EXPECT_TRUE(layerState.overlayReady);
    harness.switchOn();
    // One transition frame without the panel, then one frame for each of the three images.
    for (int i = 0; i < 4; ++i)
        harness.endFrame();
    const FakeSwapchain& swapchain = fakeRuntime().swapchains.at(0);
    EXPECT_EQ(swapchain.createInfo.format, format);
    // A copy, since the same texture is overwritten by the picture further down.
    run.pattern = swapchain.textures.at(0)->contents;
    // The size equals the swapchain's, so none is added. A larger picture would grow the runtime's
    // vector and could leave the reference above dangling.
    app.publish(AppPublisher::picture(800, 450, 7), 800, 450, 1);
    for (int i = 0; i < 4; ++i)
        harness.endFrame();
    run.picture = swapchain.textures.at(0)->contents;
    for (const FakeTexture* texture : swapchain.textures)
        EXPECT_EQ(texture->contents, run.picture) << "every image of the ring";
    return run;
}

TEST(FormatTextures, ThePanelIsByteExactInEachFormat) {
    const std::vector<uint8_t> bgraPicture = opaque(AppPublisher::picture(800, 450, 7));
    const TextureRun bgra = texturesIn(87);
    // The 87 run is the yardstick for the others, so it is first checked against the published
    // picture and a known pixel of the pattern.
    ASSERT_EQ(bgra.picture, bgraPicture);
    ASSERT_EQ(bgra.pattern.size(), 800u * 450u * 4u);
    // The corner square at (10, 10) is red: blue 0x10, green 0x10, red 0xF0.
    const uint8_t* corner = bgra.pattern.data() + (10u * 800u + 10u) * 4u;
    EXPECT_EQ((std::vector<uint8_t>(corner, corner + 4)), (std::vector<uint8_t>{0x10, 0x10, 0xF0, 0xFF}));

    // 91 has the same byte order as 87, and its bytes must be identical: no colour conversion is
    // expected on the way to an sRGB texture. 29 and 28 hold red first.
    struct Case {
        int64_t format;
        bool swapped;
    } cases[] = {{91, false}, {29, true}, {28, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const TextureRun run = texturesIn(c.format);
        EXPECT_EQ(run.pattern, c.swapped ? redBlueSwapped(bgra.pattern) : bgra.pattern);
        EXPECT_EQ(run.picture, c.swapped ? redBlueSwapped(bgraPicture) : bgraPicture);
    }
}

}  // namespace
