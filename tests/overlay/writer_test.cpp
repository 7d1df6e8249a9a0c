// The public writer header against the layer's reader: what an app author's
// program publishes through tamsell/overlay_writer.h (compiled as C99 and as
// C++) is what the layer takes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "overlay_fixture.h"
#include "writer_c99.h"
#include "writer_order.h"

namespace {

constexpr uint64_t kStartTick = 1'000'000;
// The layer's log line for a completed recenter. recenters() counts exact matches, so the text has
// to stay identical to what the layer writes.
const char* const kRecenterLine = "RECENTER -> posicion persistida restaurada.";

// Copies the four bytes out instead of casting the pointer, which avoids any demand on alignment
// or type. The offset is in bytes.
uint32_t fieldAt(const uint8_t* view, std::size_t offset) {
    uint32_t value;
    std::memcpy(&value, view + offset, 4);
    return value;
}

// Writer and layer meet in one block of memory: the writer functions store into app.view, and
// pollCompanionApp() reads the same section from the layer's side. Nothing reaches the panel until
// a poll.
class WriterTest : public OverlayFixture {
protected:
    AppPublisher app;

    void SetUp() override {
        OverlayFixture::SetUp();
        // Comes after the base SetUp, so the tests begin from a known tick whatever the fixture
        // did before.
        hostctl::setTick(kStartTick);
    }
    // The app's section as a C app makes it: created, then initialised.
    void connectedSetup() {
        // The section must exist and carry its magic before setup() runs, because setup is where
        // the layer looks for the app. The handle check at the end confirms that it connected.
        ASSERT_TRUE(app.create(TAMSELL_OVERLAY_SECTION_BYTES));
        c99Init(app.view, app.size);
        setup();
        ASSERT_TRUE(layerState.overlayReady);
        ASSERT_NE(layerState.panels[0].app.section.handle, nullptr);
    }
    // Counts over the entire log, so the result is a running total: a test with two requests
    // expects 1 and then 2.
    std::size_t recenters() const {
        std::size_t n = 0;
        for (const std::string& line : log())
            n += line == kRecenterLine ? 1 : 0;
        return n;
    }
};

TEST(WriterLayout, TheCAndCppViewsOfTheHeaderAgreeWithTheLayersReader) {
    EXPECT_EQ(c99HeaderSize(), sizeof(OverlayMemHeader));
    // Listed in the order in which c99FieldOffset numbers the fields. A field added to one side
    // has to be added to the other, and to the loop's limit.
    const std::size_t layerOffsets[] = {offsetof(OverlayMemHeader, magic),
                                        offsetof(OverlayMemHeader, active),
                                        offsetof(OverlayMemHeader, frame_seq),
                                        offsetof(OverlayMemHeader, width),
                                        offsetof(OverlayMemHeader, height),
                                        offsetof(OverlayMemHeader, recenter_seq),
                                        kAppPixelOffset};
    for (int field = 0; field < 7; ++field)
        EXPECT_EQ(c99FieldOffset(field), layerOffsets[field]) << "field " << field;
    // Whole pages, and at least what the layer maps.
    EXPECT_EQ(TAMSELL_OVERLAY_SECTION_BYTES % 4096, 0u);
    EXPECT_GE(TAMSELL_OVERLAY_SECTION_BYTES, kAppViewSize);
    EXPECT_EQ(TAMSELL_OVERLAY_MAX_PIXELS, 800u * 450u);
    // The large section: whole pages, all of it mapped, every valid size.
    EXPECT_EQ(TAMSELL_OVERLAY_LARGE_SECTION_BYTES % 4096, 0u);
    EXPECT_EQ(TAMSELL_OVERLAY_LARGE_SECTION_BYTES, kAppLargeViewSize);
    EXPECT_EQ(TAMSELL_OVERLAY_LARGE_MAPPED_BYTES, kAppLargeViewSize);
    EXPECT_EQ(TAMSELL_OVERLAY_LARGE_MAX_PIXELS, 1024u * 1024u);
    // The mapped size is exactly the header plus 1024 x 1024 pixels of four bytes, 4,194,304 bytes
    // of picture. The largest valid picture therefore fits to its last byte.
    EXPECT_EQ(TAMSELL_OVERLAY_LARGE_MAPPED_BYTES,
              TAMSELL_OVERLAY_HEADER_BYTES + std::size_t{TAMSELL_OVERLAY_LARGE_MAX_PIXELS} * 4);
}

TEST_F(WriterTest, ANewSectionAsksForNothingAndEachPublishedPictureIsTakenOnce) {
    connectedSetup();
    // Kept because the test returns to it at the end: withdrawing the app's picture must bring
    // back these very pixels.
    const std::vector<uint8_t> pattern = layerState.panels[0].image.pixels;
    pollCompanionApp();
    EXPECT_EQ(recenters(), 0u) << "a fresh section carries no recenter request";
    EXPECT_EQ(layerState.panels[0].image.pixels, pattern) << "nor a picture";

    const auto first = AppPublisher::picture(800, 450, 1);
    // An arbitrary starting value that the publish overwrites with the frame_seq it stored, which
    // the layer must then report as the last one taken.
    uint32_t seq = 0xABCD;
    ASSERT_EQ(c99Publish(app.view, app.size, first.data(), 800, 450, 0, &seq), TAMSELL_OVERLAY_OK);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, seq);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(first));

    // The version grows when the picture is replaced, so an equal version shows that the second
    // poll copied nothing, even though the copy would have been identical.
    const uint64_t taken = layerState.panels[0].image.version;
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].image.version, taken) << "the same frame_seq is not copied twice";

    const auto second = AppPublisher::picture(800, 450, 2);
    uint32_t next = 0;
    app.publishNext(second, 800, 450, &next);  // the C++ face of the same writer
    // The C++ call continues the sequence found in the section. If both faces could produce the
    // same number, the layer would see no change and skip the picture.
    EXPECT_NE(next, seq);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(second));

    // Withdrawing is seen at the next poll, as a picture is, and needs no new frame.
    c99Withdraw(app.view);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].image.pixels, pattern) << "withdrawn: the test pattern again";
    EXPECT_FALSE(layerState.panels[0].app.appPictureShown);
}

// A transparent picture made as the header says: premultiplied, the flag
// set first. The layer takes its bytes as they are; an opaque picture after
// it, with the flag cleared, is opaque again.
TEST_F(WriterTest, APicturePremultipliedUnderTheFlagReachesThePanelAsItIs) {
    connectedSetup();
    pollCompanionApp();
    std::vector<uint8_t> transparent = AppPublisher::picture(800, 450, 4);  // alpha 0..199
    // The result 1 says that at least one pixel is not opaque, so the picture needs the flag.
    ASSERT_EQ(c99Premultiply(transparent.data(), 800, 450, 0), 1);
    c99SetPremultiplied(app.view, 1);
    ASSERT_EQ(c99Publish(app.view, app.size, transparent.data(), 800, 450, 0, nullptr), TAMSELL_OVERLAY_OK);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].image.pixels, transparent) << "alpha and colours as published";
    EXPECT_TRUE(layerState.panels[0].image.transparent);

    // With every alpha at 255 the pixels read the same with the flag or without it, so clearing
    // the flag after the publish cannot spoil this picture.
    const auto solid = opaque(AppPublisher::picture(800, 450, 5));
    ASSERT_EQ(c99Publish(app.view, app.size, solid.data(), 800, 450, 0, nullptr), TAMSELL_OVERLAY_OK);
    c99SetPremultiplied(app.view, 0);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].image.pixels, solid);
    EXPECT_FALSE(layerState.panels[0].image.transparent);

    // The wrong order: a premultiplied picture published before the flag is
    // taken opaque, darker where it was meant to be transparent.
    ASSERT_EQ(c99Publish(app.view, app.size, transparent.data(), 800, 450, 0, nullptr), TAMSELL_OVERLAY_OK);
    // This poll takes the picture while the flag is still clear. The next one finds the flag set
    // but frame_seq unchanged, so nothing is read again.
    pollCompanionApp();
    c99SetPremultiplied(app.view, 1);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(transparent)) << "the flag counts from the next picture";
}

// The layer acts when recenter_seq differs from the value it saw last. The second poll finds the
// same value and does nothing, and a request from the C++ face counts as a new one.
TEST_F(WriterTest, EachRecenterRequestRecentersOnce) {
    connectedSetup();
    pollCompanionApp();
    c99RequestRecenter(app.view);
    pollCompanionApp();
    pollCompanionApp();
    EXPECT_EQ(recenters(), 1u);
    app.requestRecenter();
    pollCompanionApp();
    EXPECT_EQ(recenters(), 2u);
}

TEST_F(WriterTest, ARestartedAppKeepsTheSectionsSequencesSoItsFirstPictureIsShown) {
    connectedSetup();
    const auto before = AppPublisher::picture(800, 450, 3);
    ASSERT_EQ(c99Publish(app.view, app.size, before.data(), 800, 450, 0, nullptr), TAMSELL_OVERLAY_OK);
    c99RequestRecenter(app.view);
    pollCompanionApp();
    ASSERT_EQ(recenters(), 1u);

    // Initialising a section that is already in use must keep its counters. If frame_seq started
    // over, the next publish could repeat the number in lastFrameSeq and the layer would take the
    // new picture for the old one.
    c99Init(app.view, app.size);  // the app's next run on the section the layer still holds
    pollCompanionApp();
    EXPECT_EQ(recenters(), 1u) << "initialising again asks for no recenter";
    const auto after = AppPublisher::picture(800, 450, 4);
    ASSERT_EQ(c99Publish(app.view, app.size, after.data(), 800, 450, 0, nullptr), TAMSELL_OVERLAY_OK);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(after));
}

TEST_F(WriterTest, TheSequenceStepsOverTheValueTheLayerStartsFrom) {
    connectedSetup();
    // The next number would be 0xFFFFFFFF, the value the layer starts from. A picture published
    // under it could look like one already seen, so the writer goes on to 0.
    app.setFrameSeq(0xFFFFFFFEu);
    const auto picture = AppPublisher::picture(800, 450, 5);
    uint32_t seq = 0;
    ASSERT_EQ(c99Publish(app.view, app.size, picture.data(), 800, 450, 0, &seq), TAMSELL_OVERLAY_OK);
    EXPECT_EQ(seq, 0u);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(picture));
}

// Source rows are 3200 bytes apart but carry only 796 x 4 = 3184 bytes of picture. The writer has
// to drop the 16 bytes of padding in each row, and the layer must not read the rows as if they
// were 800 pixels wide.
TEST_F(WriterTest, APaddedSourceIsPublishedRowByRowAndTheLayerTakesItsRows) {
    connectedSetup();
    constexpr uint32_t w = 796, h = 446, pitch = 800 * 4;  // within the layer's tolerance: no recreation
    // The whole buffer starts as 0xEE and only the picture part is overwritten, which leaves the
    // padding with a value of its own.
    std::vector<uint8_t> source(std::size_t{pitch} * h, 0xEE);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 4; ++x)
            source[std::size_t{y} * pitch + x] = static_cast<uint8_t>(x * 7 + y);
    ASSERT_EQ(c99Publish(app.view, app.size, source.data(), w, h, pitch, nullptr), TAMSELL_OVERLAY_OK);
    pollCompanionApp();
    ASSERT_TRUE(layerState.panels[0].app.appPictureShown);
    const std::vector<uint8_t>& panel = layerState.panels[0].image.pixels;
    // Read from the panel and not taken from w: the panel keeps its own width for a picture this
    // close in size, so its rows are spaced by that width.
    const uint32_t panelWidth = layerState.panels[0].overlay.panelWidth;
    // First, middle and last of each axis. A wrong row step grows with y, so it shows most clearly
    // at h - 1.
    for (uint32_t y : {0u, 200u, h - 1}) {
        for (uint32_t x : {0u, 399u, w - 1}) {
            // Only the colours are compared. The source's fourth byte is arbitrary, and without
            // the premultiplied flag the layer shows the picture opaque.
            for (uint32_t c = 0; c < 3; ++c) {
                EXPECT_EQ(panel[(std::size_t{y} * panelWidth + x) * 4 + c], source[std::size_t{y} * pitch + x * 4 + c])
                    << x << "," << y;
            }
        }
    }
}

TEST_F(WriterTest, ALargeSectionCarriesA1024SquarePictureToThePanel) {
    // Does not use connectedSetup(), which makes the small section. The layer decides how much to
    // map when it opens the section, so the large one must be in place before setup().
    ASSERT_TRUE(app.create(TAMSELL_OVERLAY_LARGE_SECTION_BYTES));
    c99Init(app.view, app.size);
    setup();
    ASSERT_TRUE(layerState.overlayReady);
    ASSERT_EQ(layerState.panels[0].app.section.size, kAppLargeViewSize) << "the layer maps the whole large section";

    const auto square = AppPublisher::picture(1024, 1024, 6);
    uint32_t seq = 0;
    ASSERT_EQ(c99Publish(app.view, app.size, square.data(), 1024, 1024, 0, &seq), TAMSELL_OVERLAY_OK);
    const std::size_t logged = log().size();
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].app.lastFrameSeq, seq);
    // The panel started at 800x450, so taking this picture meant recreating the swapchain at the
    // new size during the poll.
    EXPECT_EQ(layerState.panels[0].overlay.panelWidth, 1024u);
    EXPECT_EQ(layerState.panels[0].overlay.panelHeight, 1024u);
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(square));
    for (const std::string& line : logSince(logged))
        EXPECT_EQ(line.find("excede"), std::string::npos) << line;
}

TEST_F(WriterTest, ASmallSectionRefusesWhatOnlyALargeOneCarriesAndKeepsThePicture) {
    connectedSetup();
    const auto shown = AppPublisher::picture(800, 450, 7);
    ASSERT_EQ(c99Publish(app.view, app.size, shown.data(), 800, 450, 0, nullptr), TAMSELL_OVERLAY_OK);
    pollCompanionApp();
    ASSERT_EQ(layerState.panels[0].image.pixels, opaque(shown));

    const auto square = AppPublisher::picture(1024, 1024, 8);
    // A marker value: a refused publish must leave the caller's variable alone, so that it cannot
    // be mistaken for the number of a published frame.
    uint32_t seq = 99;
    // The writer itself refuses, before storing anything. The layer sees no new frame_seq and has
    // no reason to change the panel.
    EXPECT_EQ(c99Publish(app.view, app.size, square.data(), 1024, 1024, 0, &seq), TAMSELL_OVERLAY_TOO_LARGE);
    EXPECT_EQ(seq, 99u);
    pollCompanionApp();
    EXPECT_EQ(layerState.panels[0].image.pixels, opaque(shown)) << "the picture shown stays";
}

// The limit has just two values. It stays at 360,000 pixels until the view covers the entire large
// mapping, then becomes 1,048,576; a view one byte short still gets the lower one, and so does a
// size of 0.
TEST(WriterLimits, TheMostPixelsFollowTheViewMapped) {
    const struct {
        std::size_t viewBytes;
        uint32_t maxPixels;
    } cases[] = {
        {0, 360000},
        {TAMSELL_OVERLAY_MAPPED_BYTES, 360000},
        {TAMSELL_OVERLAY_SECTION_BYTES, 360000},
        {2 * 1024 * 1024, 360000},  // between the sizes: the layer maps only the first size of it
        {TAMSELL_OVERLAY_LARGE_MAPPED_BYTES - 1, 360000},
        {TAMSELL_OVERLAY_LARGE_MAPPED_BYTES, 1024 * 1024},
        {64 * 1024 * 1024, 1024 * 1024},  // no section lifts the side limit
        {SIZE_MAX, 1024 * 1024},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c99MaxPixels(c.viewBytes), c.maxPixels) << c.viewBytes;
        EXPECT_EQ(tamsell_overlay::maxPixels(c.viewBytes), c.maxPixels) << c.viewBytes;
    }
    // Without a view the writer keeps to the first size, safe in any section.
    EXPECT_EQ(c99CheckSize(800, 450), TAMSELL_OVERLAY_OK);
    EXPECT_EQ(c99CheckSize(1024, 1024), TAMSELL_OVERLAY_TOO_LARGE);
    // Only 65,600 pixels, far below the limit, but one side is longer than 1024. The side rule
    // gives BAD_SIZE whatever the pixel count.
    EXPECT_EQ(c99CheckSize(1025, 64), TAMSELL_OVERLAY_BAD_SIZE);
    EXPECT_EQ(tamsell_overlay::checkPictureSize(1024, 1024), tamsell_overlay::PublishResult::TooLarge);
    // 553 x 651 is 360,003 pixels, just over the small limit, with both sides within the valid
    // range.
    EXPECT_EQ(tamsell_overlay::checkPictureSize(553, 651), tamsell_overlay::PublishResult::TooLarge);
}

struct SizeCase {
    const char* name;
    std::size_t viewBytes;
    uint32_t width;
    uint32_t height;
    int result;  // of the publish; the size check alone passes a picture the view is too small for
};

// The sizes sit on both sides of the writer's thresholds. kAlmostLargeView lacks a single byte of
// the large mapping and so counts as small; kHugeView is the largest and also sets the size of the
// test's buffer.
constexpr std::size_t kSmallView = TAMSELL_OVERLAY_SECTION_BYTES;
constexpr std::size_t kLargeView = TAMSELL_OVERLAY_LARGE_SECTION_BYTES;
constexpr std::size_t kAlmostLargeView = TAMSELL_OVERLAY_LARGE_MAPPED_BYTES - 1;
constexpr std::size_t kHugeView = 8 * 1024 * 1024;

// 800x450 and 600x600 hit the limit of 360,000 exactly and pass, while 801x450 is 360,450 and does
// not. 1024x351 is 359,424, the most a full-width picture can have in a small view. In
// ViewSmallerThanThePicture the pixel count is allowed, but the last byte would fall outside the
// view.
const SizeCase kSizes[] = {
    {"Small800x450", kSmallView, 800, 450, TAMSELL_OVERLAY_OK},
    {"Small600x600", kSmallView, 600, 600, TAMSELL_OVERLAY_OK},
    {"Small1024x351", kSmallView, 1024, 351, TAMSELL_OVERLAY_OK},
    {"Small64x64", kSmallView, 64, 64, TAMSELL_OVERLAY_OK},
    {"SmallJustOver360000", kSmallView, 553, 651, TAMSELL_OVERLAY_TOO_LARGE},  // 360,003: no valid size has 360,001
    {"Small801x450", kSmallView, 801, 450, TAMSELL_OVERLAY_TOO_LARGE},
    {"Small1024x1024", kSmallView, 1024, 1024, TAMSELL_OVERLAY_TOO_LARGE},
    {"SmallSideBelow64", kSmallView, 63, 450, TAMSELL_OVERLAY_BAD_SIZE},
    {"SmallSideAbove1024", kSmallView, 1025, 100, TAMSELL_OVERLAY_BAD_SIZE},
    {"ViewSmallerThanThePicture", TAMSELL_OVERLAY_MAPPED_BYTES - 1, 800, 450, TAMSELL_OVERLAY_SMALL_VIEW},
    {"BetweenTheSizes900x500", 2 * 1024 * 1024, 900, 500, TAMSELL_OVERLAY_TOO_LARGE},
    {"AlmostLarge800x450", kAlmostLargeView, 800, 450, TAMSELL_OVERLAY_OK},
    {"AlmostLargeJustOver360000", kAlmostLargeView, 553, 651, TAMSELL_OVERLAY_TOO_LARGE},
    {"AlmostLarge1024x1024", kAlmostLargeView, 1024, 1024, TAMSELL_OVERLAY_TOO_LARGE},
    {"Large1024x1024", kLargeView, 1024, 1024, TAMSELL_OVERLAY_OK},
    {"LargeJustOver360000", kLargeView, 553, 651, TAMSELL_OVERLAY_OK},
    {"Large1024x64", kLargeView, 1024, 64, TAMSELL_OVERLAY_OK},
    {"Large1025x1024", kLargeView, 1025, 1024, TAMSELL_OVERLAY_BAD_SIZE},
    {"Large1024x1025", kLargeView, 1024, 1025, TAMSELL_OVERLAY_BAD_SIZE},
    {"LargeSideBelow64", kLargeView, 1024, 63, TAMSELL_OVERLAY_BAD_SIZE},
    {"Huge1024x1024", kHugeView, 1024, 1024, TAMSELL_OVERLAY_OK},
    {"Huge1025x64", kHugeView, 1025, 64, TAMSELL_OVERLAY_BAD_SIZE},
};

// Every case through the C99 and the C++ faces of the writer: the size
// check, then a publish into a view of exactly that many bytes. A refused
// publish leaves every byte of the view as it was; an accepted one writes
// the pixels and then the header.
TEST(WriterSizes, EachViewTakesWhatTheLayerReadsFromItAndARefusalWritesNothing) {
    // Allocated as 32-bit words so that the header fields are aligned, and large enough for the
    // biggest view in the table. Each case uses the front part of it.
    std::vector<uint32_t> words(kHugeView / 4);
    auto* view = reinterpret_cast<uint8_t*>(words.data());
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        const int checked = c.result == TAMSELL_OVERLAY_SMALL_VIEW ? TAMSELL_OVERLAY_OK : c.result;
        EXPECT_EQ(c99CheckSizeIn(c.viewBytes, c.width, c.height), checked);
        // The C++ result's enumerators must have the same numeric values as the C constants for
        // this cast to compare correctly.
        EXPECT_EQ(static_cast<int>(tamsell_overlay::checkPictureSize(c.viewBytes, c.width, c.height)), checked);

        // The fill marks bytes nobody has written. The header is then zeroed, so that c99Init
        // finds a new section and not leftover values.
        std::fill(words.begin(), words.end(), 0x5A5A5A5Au);
        std::memset(view, 0, TAMSELL_OVERLAY_HEADER_BYTES);
        c99Init(view, c.viewBytes);
        // Taken after the initialisation, so the header stores made there do not count as changes
        // by the publish.
        const std::vector<uint8_t> before(view, view + c.viewBytes);
        // The picture's byte differs from the 0x5A fill, so a pixel that was not written can be
        // told from one that was.
        const std::vector<uint8_t> picture(std::size_t{c.width} * c.height * 4, 0x55);
        uint32_t seq = 77;
        ASSERT_EQ(c99Publish(view, c.viewBytes, picture.data(), c.width, c.height, 0, &seq), c.result);
        if (c.result != TAMSELL_OVERLAY_OK) {
            EXPECT_EQ(seq, 77u);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), view)) << "the section was touched";
            EXPECT_EQ(fieldAt(view, TAMSELL_OVERLAY_OFFSET_MAGIC), TAMSELL_OVERLAY_MAGIC);
            continue;
        }
        EXPECT_EQ(fieldAt(view, TAMSELL_OVERLAY_OFFSET_FRAME_SEQ), seq);
        EXPECT_EQ(fieldAt(view, TAMSELL_OVERLAY_OFFSET_WIDTH), c.width);
        EXPECT_EQ(fieldAt(view, TAMSELL_OVERLAY_OFFSET_HEIGHT), c.height);
        EXPECT_EQ(fieldAt(view, TAMSELL_OVERLAY_OFFSET_ACTIVE), 1u);
        // First byte after the picture. The byte before it must be the picture's, and from here to
        // the end of the view the fill must be intact.
        const std::size_t end = TAMSELL_OVERLAY_OFFSET_PIXELS + picture.size();
        EXPECT_EQ(view[end - 1], 0x55) << "the last pixel written";
        EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(end), before.end(), view + end))
            << "nothing written past the picture";
    }
}

// Premultiplying, as the header does it for apps and tamsell-publish: each
// colour byte times its alpha to the nearest value, so that the panel blends
// it as OpenXR does, and never a colour above its alpha (a runtime would add
// light that is not there).
TEST(WriterPremultiply, ColoursTakeTheirAlphaToTheNearestAndNeverExceedIt) {
    // Expected values are colour x alpha / 255, rounded: 100 at 128 is 50.2 and gives 50, and 128
    // at 128 is 64.25 and gives 64.
    struct Case {
        uint8_t colour, alpha, expected;
    } const cases[] = {
        {200, 0, 0},     {255, 0, 0},    {200, 255, 200}, {0, 255, 0},
        {255, 128, 128}, {100, 128, 50}, {1, 127, 0},  // 0.498: down
        {1, 128, 1},                                   // 0.502: up
        {255, 1, 1},     {128, 128, 64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c99PremultiplyChannel(c.colour, c.alpha), c.expected) << int(c.colour) << " at " << int(c.alpha);
    // All 65,536 pairs are tried. These checks are fatal, so a broken formula stops at its first
    // bad pair instead of flooding the output.
    for (int alpha = 0; alpha < 256; ++alpha) {
        for (int colour = 0; colour < 256; ++colour) {
            const int got = c99PremultiplyChannel(uint8_t(colour), uint8_t(alpha));
            ASSERT_LE(got, alpha) << colour << " at " << alpha;
            // Nearest without floating point: got is right when got x 255 is at most 127 away from
            // the product. For colour 1 at alpha 127, 0 is 127 away and passes, while 1 would be
            // 128 away. A tie cannot happen, since 255 is odd.
            ASSERT_LE(std::abs(got * 255 - colour * alpha), 127) << colour << " at " << alpha << ": not the nearest";
        }
    }
}

TEST(WriterPremultiply, APictureIsPremultipliedInPlaceRowByRowAndSaysWhetherItNeedsTheFlag) {
    // 2 x 2 pixels in rows of 12 bytes: the padding stays untouched.
    std::vector<uint8_t> rows = {
        10,  20,  30,  255, 200, 100, 50, 128, 0xEE, 0xEE, 0xEE, 0xEE,  //
        255, 255, 255, 0,   90,  60,  30, 255, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    // Here the rows touch each other: two pixels of four bytes, with a pitch of 0 standing for no
    // padding.
    const std::vector<uint8_t> opaqueRows = {10, 20, 30, 255, 90, 60, 30, 255, 1, 2, 3, 255, 4, 5, 6, 255};
    std::vector<uint8_t> opaqueCopy = opaqueRows;
    EXPECT_EQ(c99Premultiply(opaqueCopy.data(), 2, 2, 0), 0) << "an opaque picture needs no flag";
    EXPECT_EQ(opaqueCopy, opaqueRows) << "and stays as it was";
    // A pitch of 12 leaves four bytes of padding after each 8-byte row. The second pixel, 200,
    // 100, 50 at alpha 128, becomes 100, 50, 25, and the one with alpha 0 loses its colour
    // entirely.
    EXPECT_EQ(c99Premultiply(rows.data(), 2, 2, 12), 1);
    const std::vector<uint8_t> expected = {
        10, 20, 30, 255, 100, 50, 25, 128, 0xEE, 0xEE, 0xEE, 0xEE,  //
        0,  0,  0,  0,   90,  60, 30, 255, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    EXPECT_EQ(rows, expected);
}

TEST(WriterPremultiply, TheFlagOpensTheControlBlockAndKeepsItsOtherBitsAndCommands) {
    std::vector<uint32_t> words(TAMSELL_OVERLAY_SECTION_BYTES / 4, 0);
    auto* view = reinterpret_cast<uint8_t*>(words.data());
    c99Init(view, TAMSELL_OVERLAY_SECTION_BYTES);
    EXPECT_EQ(c99SetPremultiplied(view, 1), TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA);
    EXPECT_EQ(fieldAt(view, TAMSELL_OVERLAY_OFFSET_EXT_MAGIC), TAMSELL_OVERLAY_EXT_MAGIC);
    // At least, not equal: a control block that declares itself longer is still valid.
    EXPECT_GE(fieldAt(view, TAMSELL_OVERLAY_OFFSET_EXT_SIZE), TAMSELL_OVERLAY_EXT_SIZE);
    EXPECT_EQ(fieldAt(view, TAMSELL_OVERLAY_OFFSET_FLAGS), TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA);
    // Read once the block is open, so the comparison at the end covers the later flag changes and
    // not the opening.
    const uint32_t seq = fieldAt(view, TAMSELL_OVERLAY_OFFSET_COMMAND_SEQ);
    // A bit the header does not know yet, set by a later writer, survives.
    words[TAMSELL_OVERLAY_OFFSET_FLAGS / 4] |= 0x4;
    // The call returns the flags now in force. Clearing takes away its own bit and leaves 0x4;
    // setting it again gives 0x4 + 0x1 = 0x5. Writing the whole word instead would wipe the
    // foreign bit.
    EXPECT_EQ(c99SetPremultiplied(view, 0), 0x4u);
    EXPECT_EQ(c99SetPremultiplied(view, 1), 0x5u);
    EXPECT_EQ(fieldAt(view, TAMSELL_OVERLAY_OFFSET_COMMAND_SEQ), seq) << "setting a flag sends no command";
}

// The order of the writer's stores, not only their result: the layer takes a
// picture as complete when it sees frame_seq change, so frame_seq must be the
// last store, after a release fence that follows every other field and the
// pixels; and a new section's magic comes last, after its recenter_seq.
TEST(WriterOrder, FrameSeqIsStoredLastBehindAFenceAndMagicLastAtInit) {
    std::vector<uint32_t> words(TAMSELL_OVERLAY_SECTION_BYTES / 4, 0);
    auto* view = reinterpret_cast<uint8_t*>(words.data());
    // Room for 16 events, the capacity handed to both recording calls. The second call fills the
    // array again from the start.
    WriterEvent events[16];
    // Turns the recorded events into one line of text for SCOPED_TRACE, so that a failed check
    // shows the entire sequence and not just one index.
    auto describe = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += events[i].kind == WRITER_FENCE
                        ? std::string(" fence")
                        : " store@" + std::to_string(events[i].offset) + "=" + std::to_string(events[i].value);
        return text;
    };

    std::size_t count = orderedInit(view, TAMSELL_OVERLAY_SECTION_BYTES, events, 16);
    SCOPED_TRACE("init:" + describe(count));
    // Exactly three events: recenter_seq, a fence, then magic. The indexed checks below rely on
    // this count.
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(events[0].kind, WRITER_STORE);
    EXPECT_EQ(events[0].offset, TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ);
    // A new section starts with the value meaning that nothing was seen, so the layer finds no
    // recenter request in it. It must be visible before magic, because magic is what makes the
    // section valid to a reader.
    EXPECT_EQ(events[0].value, TAMSELL_OVERLAY_NEVER_SEEN);
    EXPECT_EQ(events[1].kind, WRITER_FENCE);
    EXPECT_EQ(events[2].kind, WRITER_STORE);
    EXPECT_EQ(events[2].offset, TAMSELL_OVERLAY_OFFSET_MAGIC);

    const auto picture = AppPublisher::picture(640, 360, 9);
    count = orderedPublish(view, TAMSELL_OVERLAY_SECTION_BYTES, picture.data(), 640, 360, events, 16);
    SCOPED_TRACE("publish:" + describe(count));
    ASSERT_GE(count, 2u);
    const WriterEvent& last = events[count - 1];
    EXPECT_EQ(last.kind, WRITER_STORE);
    EXPECT_EQ(last.offset, TAMSELL_OVERLAY_OFFSET_FRAME_SEQ) << "frame_seq is the last store";
    // The section began zeroed, so the first publish stores 0 + 1.
    EXPECT_EQ(last.value, 1u);
    EXPECT_EQ(events[count - 2].kind, WRITER_FENCE) << "a release fence right before frame_seq";
    // The pixel copy is not listed as a store of its own; the recorder notes at the fence whether
    // the pixels were already there.
    EXPECT_TRUE(events[count - 2].pixelsWritten) << "the pixels are in place before the fence";
    bool stored[3] = {false, false, false};  // width, height, active before the fence
    // Covers everything before the final fence and store. Written as i + 2 < count and not i <
    // count - 2, it cannot wrap around in unsigned arithmetic.
    for (std::size_t i = 0; i + 2 < count; ++i) {
        EXPECT_EQ(events[i].kind, WRITER_STORE) << i;
        EXPECT_NE(events[i].offset, TAMSELL_OVERLAY_OFFSET_FRAME_SEQ) << "frame_seq stored early, at " << i;
        // Each flag stays true once its store is seen, so width, height and active may come in any
        // order as long as all three are ahead of the fence.
        stored[0] = stored[0] || (events[i].offset == TAMSELL_OVERLAY_OFFSET_WIDTH && events[i].value == 640);
        stored[1] = stored[1] || (events[i].offset == TAMSELL_OVERLAY_OFFSET_HEIGHT && events[i].value == 360);
        stored[2] = stored[2] || (events[i].offset == TAMSELL_OVERLAY_OFFSET_ACTIVE && events[i].value == 1);
    }
    EXPECT_TRUE(stored[0] && stored[1] && stored[2]) << "width, height and active all ahead of the fence";
    // The events are a record of the stores; this looks at the memory itself, to confirm that the
    // recorded value is what a reader would find.
    EXPECT_EQ(fieldAt(view, TAMSELL_OVERLAY_OFFSET_FRAME_SEQ), 1u);
}

}  // namespace
