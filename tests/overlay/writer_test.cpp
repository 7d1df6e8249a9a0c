// The public writer header against the layer's reader: what an app author's
// program publishes through tamsell_overlay_writer.h (compiled as C99 and as
// C++) is what the layer takes.
#include "overlay_fixture.h"
#include "writer_c99.h"

namespace {

constexpr uint64_t kStartTick = 1'000'000;
const char* const kRecenterLine = "RECENTER -> posicion persistida restaurada.";

std::vector<uint8_t> opaque(std::vector<uint8_t> pixels) {
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    return pixels;
}

uint32_t fieldAt(const uint8_t* view, std::size_t offset) {
    uint32_t value;
    std::memcpy(&value, view + offset, 4);
    return value;
}

class WriterTest : public OverlayFixture {
protected:
    AppPublisher app;

    void SetUp() override {
        OverlayFixture::SetUp();
        hostctl::setTick(kStartTick);
    }
    // The app's section as a C app makes it: created, then initialised.
    void connectedSetup() {
        ASSERT_TRUE(app.create(TAMSELL_OVERLAY_SECTION_BYTES));
        c99Init(app.view, app.size);
        setup();
        ASSERT_TRUE(layerState.overlayReady);
        ASSERT_NE(layerState.app.section.handle, nullptr);
    }
    std::size_t recenters() const {
        std::size_t n = 0;
        for (const std::string& line : log())
            n += line == kRecenterLine ? 1 : 0;
        return n;
    }
};

TEST(WriterLayout, TheCAndCppViewsOfTheHeaderAgreeWithTheLayersReader) {
    EXPECT_EQ(c99HeaderSize(), sizeof(OverlayMemHeader));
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
}

TEST_F(WriterTest, ANewSectionAsksForNothingAndEachPublishedPictureIsTakenOnce) {
    connectedSetup();
    const std::vector<uint8_t> pattern = layerState.panelImage.pixels;
    pollCompanionApp();
    EXPECT_EQ(recenters(), 0u) << "a fresh section carries no recenter request";
    EXPECT_EQ(layerState.panelImage.pixels, pattern) << "nor a picture";

    const auto first = AppPublisher::picture(800, 450, 1);
    uint32_t seq = 0xABCD;
    ASSERT_EQ(c99Publish(app.view, app.size, first.data(), 800, 450, 0, &seq), TAMSELL_OVERLAY_OK);
    pollCompanionApp();
    EXPECT_EQ(layerState.app.lastFrameSeq, seq);
    EXPECT_EQ(layerState.panelImage.pixels, opaque(first));

    const uint64_t taken = layerState.panelImage.version;
    pollCompanionApp();
    EXPECT_EQ(layerState.panelImage.version, taken) << "the same frame_seq is not copied twice";

    const auto second = AppPublisher::picture(800, 450, 2);
    const uint32_t next = app.publishNext(second, 800, 450);  // the C++ face of the same writer
    EXPECT_NE(next, seq);
    pollCompanionApp();
    EXPECT_EQ(layerState.panelImage.pixels, opaque(second));

    c99Withdraw(app.view);
    pollCompanionApp();
    EXPECT_EQ(layerState.panelImage.pixels, pattern) << "withdrawn: the test pattern again";
    EXPECT_FALSE(layerState.app.appPictureShown);
}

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

    c99Init(app.view, app.size);  // the app's next run on the section the layer still holds
    pollCompanionApp();
    EXPECT_EQ(recenters(), 1u) << "initialising again asks for no recenter";
    const auto after = AppPublisher::picture(800, 450, 4);
    ASSERT_EQ(c99Publish(app.view, app.size, after.data(), 800, 450, 0, nullptr), TAMSELL_OVERLAY_OK);
    pollCompanionApp();
    EXPECT_EQ(layerState.panelImage.pixels, opaque(after));
}

TEST_F(WriterTest, TheSequenceStepsOverTheValueTheLayerStartsFrom) {
    connectedSetup();
    app.setFrameSeq(0xFFFFFFFEu);
    const auto picture = AppPublisher::picture(800, 450, 5);
    uint32_t seq = 0;
    ASSERT_EQ(c99Publish(app.view, app.size, picture.data(), 800, 450, 0, &seq), TAMSELL_OVERLAY_OK);
    EXPECT_EQ(seq, 0u);
    pollCompanionApp();
    EXPECT_EQ(layerState.panelImage.pixels, opaque(picture));
}

TEST_F(WriterTest, APaddedSourceIsPublishedRowByRowAndTheLayerTakesItsRows) {
    connectedSetup();
    constexpr uint32_t w = 796, h = 446, pitch = 800 * 4;  // within the layer's tolerance: no recreation
    std::vector<uint8_t> source(std::size_t{pitch} * h, 0xEE);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 4; ++x)
            source[std::size_t{y} * pitch + x] = static_cast<uint8_t>(x * 7 + y);
    ASSERT_EQ(c99Publish(app.view, app.size, source.data(), w, h, pitch, nullptr), TAMSELL_OVERLAY_OK);
    pollCompanionApp();
    ASSERT_TRUE(layerState.app.appPictureShown);
    const std::vector<uint8_t>& panel = layerState.panelImage.pixels;
    const uint32_t panelWidth = layerState.overlay.panelWidth;
    for (uint32_t y : {0u, 200u, h - 1}) {
        for (uint32_t x : {0u, 399u, w - 1}) {
            for (uint32_t c = 0; c < 3; ++c) {
                EXPECT_EQ(panel[(std::size_t{y} * panelWidth + x) * 4 + c], source[std::size_t{y} * pitch + x * 4 + c])
                    << x << "," << y;
            }
        }
    }
}

struct RefusedCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    std::size_t viewBytes;
    int result;
};

const RefusedCase kRefused[] = {
    {"SideBelow64", 63, 450, TAMSELL_OVERLAY_SECTION_BYTES, TAMSELL_OVERLAY_BAD_SIZE},
    {"SideAbove1024", 1025, 100, TAMSELL_OVERLAY_SECTION_BYTES, TAMSELL_OVERLAY_BAD_SIZE},
    {"MorePixelsThanTheLayerMaps", 801, 450, 8 * 1024 * 1024, TAMSELL_OVERLAY_TOO_LARGE},
    {"ViewSmallerThanThePicture", 800, 450, TAMSELL_OVERLAY_MAPPED_BYTES - 1, TAMSELL_OVERLAY_SMALL_VIEW},
};

TEST(WriterRefuses, SizesTheLayerCannotTakeAndWritesNothing) {
    for (const RefusedCase& c : kRefused) {
        std::vector<uint32_t> words(8 * 1024 * 1024 / 4, 0);
        auto* view = reinterpret_cast<uint8_t*>(words.data());
        c99Init(view, c.viewBytes);
        const std::vector<uint8_t> before(view, view + TAMSELL_OVERLAY_MAPPED_BYTES);
        const std::vector<uint8_t> picture(std::size_t{c.width} * c.height * 4, 0x55);
        uint32_t seq = 77;
        EXPECT_EQ(c99Publish(view, c.viewBytes, picture.data(), c.width, c.height, 0, &seq), c.result) << c.name;
        EXPECT_EQ(seq, 77u) << c.name;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), view)) << c.name << ": the section was touched";
        EXPECT_EQ(fieldAt(view, TAMSELL_OVERLAY_OFFSET_MAGIC), TAMSELL_OVERLAY_MAGIC) << c.name;
    }
}

}  // namespace
