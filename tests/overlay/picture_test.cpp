// The panel's picture without a runtime: the size clamp, the test pattern
// and the bounded reading of the companion section.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "layer/layer_state.h"
#include "overlay/overlay.h"

namespace {

// Colour bytes in the order they lie in memory, so pixelAt can fill it straight from the buffer.
// Alpha is left out and checked separately where it matters.
struct Bgr {
    uint8_t blue, green, red;
    bool operator==(const Bgr&) const = default;
};

// The initialisers run blue, green, red: kRed has its 0xF0 last.
constexpr Bgr kBlack{0x00, 0x00, 0x00};
constexpr Bgr kRed{0x10, 0x10, 0xF0};
constexpr Bgr kYellow{0x10, 0xE0, 0xF0};
constexpr Bgr kOrange{0x10, 0x80, 0xF0};
constexpr Bgr kGreen{0x40, 0xF0, 0x20};

// Rows are packed with no padding, four bytes a pixel. At width 128, pixel (10, 10) starts at byte
// (10 * 128 + 10) * 4 = 5160. The width comes from the overlay state, so paintAt must have run
// first. Nothing is bounds-checked here, which is why tests assert the buffer's size before
// reading.
Bgr pixelAt(uint32_t x, uint32_t y) {
    const uint8_t* p =
        layerState.panels[0].image.pixels.data() + (std::size_t{y} * layerState.panels[0].overlay.panelWidth + x) * 4;
    return {p[0], p[1], p[2]};
}

// The size is written into the overlay state before painting, because the pattern and pixelAt both
// take it from there. It does not go through clampPanelDimension, so tests can paint sizes as
// small as 1 x 1.
void paintAt(uint32_t width, uint32_t height, bool editMode, bool carMode) {
    layerState.panels[0].overlay.panelWidth = width;
    layerState.panels[0].overlay.panelHeight = height;
    paintTestPattern(layerState.panels[0].image, layerState.panels[0].overlay, {editMode, carMode});
}

// The pattern's regions tested per pixel, in the order of their priority.
Bgr expectedPixel(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Bgr interior) {
    // Signed 64-bit copies keep the subtractions below from wrapping: at width 9, W - 10 is -1,
    // not a huge unsigned number.
    const int64_t X = x, Y = y, W = w, H = h;
    // The ten-pixel frame is tested first, so it wins wherever regions overlap. At 20 x 20, X < 10
    // and X >= 10 cover everything and the whole picture is black.
    if (X < 10 || Y < 10 || X >= W - 10 || Y >= H - 10)
        return kBlack;
    // Squares of 12 pixels just inside the frame, from 10 to 21 on the near side. At 44 x 44 they
    // meet and no interior is left; at 43 x 45 only row 22 escapes them.
    if ((X < 22 || X >= W - 22) && (Y < 22 || Y >= H - 22))
        return kRed;
    return interior;
}

// layerState is a global shared by the tests, so it is reset on both sides: no test inherits a
// picture or version, or leaves one behind.
class PictureTest : public ::testing::Test {
protected:
    void SetUp() override { resetLayerState(); }
    void TearDown() override { resetLayerState(); }
};

// The order matters at the top: rounding 0xFFFFFFFF up first would wrap to 0 and end at 128
// instead of 1024. As both limits are even, rounding after the clamp cannot leave the range.
TEST(ClampPanelDimension, ClampsToRangeThenRoundsUpToEven) {
    const struct {
        uint32_t requested, expected;
    } cases[] = {{0, 128},   {64, 128},  {127, 128},   {128, 128},   {129, 130},   {449, 450},   {450, 450},
                 {800, 800}, {801, 802}, {1023, 1024}, {1024, 1024}, {1025, 1024}, {5000, 1024}, {0xFFFFFFFFu, 1024}};
    for (const auto& c : cases)
        EXPECT_EQ(clampPanelDimension(c.requested), c.expected) << c.requested;
}

TEST_F(PictureTest, TestPatternPixelsOfA128Panel) {
    paintAt(128, 128, false, false);
    ASSERT_EQ(layerState.panels[0].image.pixels.size(), 128u * 128u * 4u);
    // Points on both sides of each border. At 128 the frame takes 0-9 and 118-127, the corner
    // squares 10-21 and 106-117, so (105, 10) is interior while (106, 10) is red.
    const struct {
        uint32_t x, y;
        Bgr colour;
    } cases[] = {{0, 0, kBlack},     {10, 10, kRed},     {21, 21, kRed},   {22, 22, kYellow}, {127, 127, kBlack},
                 {117, 117, kRed},   {64, 5, kBlack},    {9, 64, kBlack},  {10, 64, kYellow}, {106, 10, kRed},
                 {105, 10, kYellow}, {117, 22, kYellow}, {118, 20, kBlack}};
    for (const auto& c : cases)
        EXPECT_EQ(pixelAt(c.x, c.y), c.colour) << c.x << "," << c.y;
    for (std::size_t i = 3; i < layerState.panels[0].image.pixels.size(); i += 4) {
        ASSERT_EQ(layerState.panels[0].image.pixels[i], 255) << "alpha of pixel " << i / 4;
    }
}

TEST_F(PictureTest, InteriorColourPerMode) {
    // Car mode takes precedence: with both flags set the interior is green, not orange.
    const struct {
        bool editMode, carMode;
        Bgr interior;
    } cases[] = {{false, false, kYellow}, {true, false, kOrange}, {false, true, kGreen}, {true, true, kGreen}};
    for (const auto& c : cases) {
        paintAt(800, 450, c.editMode, c.carMode);
        EXPECT_EQ(pixelAt(400, 225), c.interior) << c.editMode << c.carMode;
        EXPECT_EQ(pixelAt(15, 15), kRed);
        EXPECT_EQ(pixelAt(5, 225), kBlack);
    }
}

// Every pixel of every size the swapchain can take, and of degenerate sizes
// where the frame and the corners overlap, against the region table.
TEST_F(PictureTest, TestPatternMatchesTheRegionTableAtEverySize) {
    const struct {
        uint32_t width, height;
    } sizes[] = {{128, 128}, {130, 1024}, {1024, 128}, {802, 452}, {800, 450}, {1024, 1024},
                 {44, 44},   {43, 45},    {30, 19},    {20, 20},   {9, 3},     {1, 1}};
    for (const auto& s : sizes) {
        paintAt(s.width, s.height, true, false);
        ASSERT_EQ(layerState.panels[0].image.pixels.size(), std::size_t{s.width} * s.height * 4);
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width; ++x) {
                ASSERT_EQ(pixelAt(x, y), expectedPixel(x, y, s.width, s.height, kOrange))
                    << s.width << "x" << s.height << " at " << x << "," << y;
                ASSERT_EQ(layerState.panels[0].image.pixels[(std::size_t{y} * s.width + x) * 4 + 3], 255);
            }
        }
    }
}

TEST_F(PictureTest, EveryRepaintIsANewVersionWithAnUploadPending) {
    paintAt(128, 128, false, false);
    const uint64_t first = layerState.panels[0].image.version;
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(layerState.panels[0].image.uploadPending);
    // Stands for an upload having happened, so the last check proves that the second repaint
    // raised the flag again.
    layerState.panels[0].image.uploadPending = false;
    paintAt(128, 128, false, false);
    EXPECT_GT(layerState.panels[0].image.version, first);
    EXPECT_TRUE(layerState.panels[0].image.uploadPending);
}

TEST_F(PictureTest, ARepaintReplacesAPictureOfAnotherSizeEntirely) {
    // A larger leftover picture in a byte the pattern never uses: the repaint has to shrink the
    // buffer as well as overwrite it.
    layerState.panels[0].image.pixels.assign(1024u * 1024u * 4u, 0x77);
    paintAt(128, 130, false, false);
    ASSERT_EQ(layerState.panels[0].image.pixels.size(), 128u * 130u * 4u);
    EXPECT_EQ(pixelAt(64, 65), kYellow);
    EXPECT_EQ(pixelAt(127, 129), kBlack);
}

TEST(PixelRuns, CopyForcesAlphaAndKeepsColourForEveryTailLength) {
    for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 31u, 33u}) {
        // Four guard bytes follow the run in dst; they must still hold 0xAB afterwards.
        std::vector<uint8_t> src(count * 4), dst(count * 4 + 4, 0xAB);
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint8_t>(i * 7 + 1);
        copyPixelsForcingAlpha(dst.data(), src.data(), count);
        for (std::size_t i = 0; i < count * 4; ++i) {
            ASSERT_EQ(dst[i], i % 4 == 3 ? 255 : src[i]) << count << " byte " << i;
        }
        for (std::size_t i = count * 4; i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0xAB) << "written past " << count;
    }
}

TEST(PixelRuns, FillWritesExactlyTheRun) {
    for (std::size_t count : {0u, 1u, 8u, 13u}) {
        std::vector<uint8_t> dst(count * 4 + 4, 0xAB);
        // The fill value is a little-endian word, so its lowest byte, 0x30, lands first as blue
        // and 0xFF last as alpha.
        fillPixels(dst.data(), count, 0xFF102030u);
        for (std::size_t i = 0; i < count; ++i) {
            const std::array<uint8_t, 4> expected{0x30, 0x20, 0x10, 0xFF};
            ASSERT_EQ(0, std::memcmp(dst.data() + i * 4, expected.data(), 4)) << count;
        }
        for (std::size_t i = count * 4; i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0xAB);
    }
}

// ---- Reading the companion section ---------------------------------------

struct HeaderFields {
    // The defaults form a valid header, so each test changes only the fields it is about. Order
    // matters: viewWith lays them out as seven consecutive words, 28 bytes.
    uint32_t magic = kAppMagic, reserved = 0, active = 1, frameSeq = 1, width = 800, height = 450, recenterSeq = 0;
};

// A buffer standing for the mapped view, 4-byte aligned.
std::vector<uint32_t> viewWith(const HeaderFields& h, std::size_t bytes) {
    // Whole words give the alignment that readAppHeader demands; the byte count is rounded up and
    // the rest stays zero.
    std::vector<uint32_t> view((bytes + 3) / 4, 0);
    const uint32_t fields[] = {h.magic, h.reserved, h.active, h.frameSeq, h.width, h.height, h.recenterSeq};
    // The minimum keeps a view shorter than the header from being overrun.
    std::memcpy(view.data(), fields, std::min(sizeof(fields), view.size() * 4));
    return view;
}

// The pointer is valid only while the vector lives and is not resized.
const uint8_t* bytesOf(const std::vector<uint32_t>& view) {
    return reinterpret_cast<const uint8_t*>(view.data());
}

TEST(AppHeader, ReadsEveryFieldAtItsOffset) {
    HeaderFields fields;
    // Five different values, so two fields read from each other's offsets would show.
    fields.active = 5;
    fields.frameSeq = 0x01020304;
    fields.width = 700;
    fields.height = 400;
    fields.recenterSeq = 9;
    const auto view = viewWith(fields, 4096);
    const AppHeaderSnapshot header = readAppHeader(bytesOf(view), 4096);
    EXPECT_TRUE(header.magicOk);
    EXPECT_EQ(header.active, 5u);
    EXPECT_EQ(header.frameSeq, 0x01020304u);
    EXPECT_EQ(header.width, 700u);
    EXPECT_EQ(header.height, 400u);
    EXPECT_EQ(header.recenterSeq, 9u);
}

TEST(AppHeader, MagicIsTheBytesOfTSL1) {
    alignas(4) const uint8_t bytes[28] = {0x31, 0x4C, 0x53, 0x54};
    EXPECT_TRUE(readAppHeader(bytes, sizeof(bytes)).magicOk);
}

TEST(AppHeader, RefusesWhatCannotBeAHeader) {
    HeaderFields wrongMagic;
    wrongMagic.magic = 0x31534C54;  // the bytes the other way round
    const auto wrong = viewWith(wrongMagic, 4096);
    EXPECT_FALSE(readAppHeader(bytesOf(wrong), 4096).magicOk);
    EXPECT_EQ(readAppHeader(bytesOf(wrong), 4096).recenterSeq, 0u);

    // The header itself is valid here; 27 is one byte short of its 28. In the shifted case, 4000
    // bytes still lie inside the 4096-byte buffer.
    const auto good = viewWith(HeaderFields{}, 4096);
    EXPECT_FALSE(readAppHeader(bytesOf(good), 27).magicOk) << "view smaller than a header";
    EXPECT_FALSE(readAppHeader(nullptr, 4096).magicOk);
    EXPECT_FALSE(readAppHeader(bytesOf(good) + 1, 4000).magicOk) << "unaligned view";
}

TEST(AppHeader, PictureFitsOnlyInsideTheView) {
    // Pixels start at byte 4096, so a picture fits when 4096 + width * height * 4 is at most the
    // view's size. Only the area counts: 800 x 450 and 600 x 600 are both 360000 pixels. The
    // 100-byte view fails even for an empty picture, as it ends before the pixels start.
    const struct {
        std::size_t viewSize;
        uint32_t width, height;
        bool fits;
    } cases[] = {
        {kAppViewSize, 800, 450, true},
        {kAppViewSize, 600, 600, true},
        {kAppViewSize, 801, 450, false},
        {kAppViewSize, 1024, 1024, false},
        {kAppLargeViewSize, 1024, 1024, true},
        {kAppLargeViewSize - 1, 1024, 1024, false},
        {kAppViewSize, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
        // Their bytes wrap to 0 in 64 bits.
        {kAppViewSize, 0x80000000u, 0x80000000u, false},
        {kAppLargeViewSize, 0x80000000u, 0x80000000u, false},
        {kAppViewSize, 0x40000000u, 0x40000000u, false},
        {4096 + 64 * 64 * 4, 64, 64, true},
        {4096 + 64 * 64 * 4 - 1, 64, 64, false},
        {100, 0, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appPictureFits(c.viewSize, c.width, c.height), c.fits)
            << c.viewSize << " " << c.width << "x" << c.height;
    }
}

TEST(AppHeader, CopyAnchorsAtTopLeftAndNeverReadsPastTheView) {
    // A 70 x 66 picture exactly filling its view; any read past it would be
    // caught by the sanitizers, and a refused size copies nothing.
    const uint32_t w = 70, h = 66;
    const std::size_t viewSize = kAppPixelOffset + std::size_t{w} * h * 4;
    std::vector<uint32_t> view = viewWith(HeaderFields{}, viewSize);
    uint8_t* pixels = reinterpret_cast<uint8_t*>(view.data()) + kAppPixelOffset;
    // Each pixel holds its own index, so a wrong row or column shows. The indices stay below 4620,
    // leaving the alpha byte 0 until the copy forces it.
    for (uint32_t i = 0; i < w * h; ++i)
        std::memcpy(pixels + i * 4, &i, 4);

    std::vector<uint8_t> dst(64u * 64u * 4u, 0x55);
    ASSERT_TRUE(copyAppPicture(bytesOf(view), viewSize, w, h, dst.data(), 64, 64));
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            // The source steps 70 pixels a row, the destination 64. Pixel (3, 2) must therefore be
            // index 2 * 70 + 3 = 143, or 0xFF00008F with alpha.
            uint32_t expected = (y * w + x) | 0xFF000000u, got;
            std::memcpy(&got, dst.data() + (y * 64 + x) * 4, 4);
            ASSERT_EQ(got, expected) << x << "," << y;
        }
    }

    // One more row needs 280 bytes beyond the view. The destination is large enough for 70 x 67,
    // so the refusal comes from the view's size alone.
    std::vector<uint8_t> untouched(100u * 100u * 4u, 0x55);
    EXPECT_FALSE(copyAppPicture(bytesOf(view), viewSize, w, h + 1, untouched.data(), 100, 100));
    EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0x55), static_cast<long>(untouched.size()));
}

}  // namespace
