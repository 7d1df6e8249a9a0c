// The premultiplied maths of opacity and transparent pictures: the factor,
// the product of every byte with it, and the copy that cuts a faulty app's
// colours down to their alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "overlay/overlay.h"

namespace {

TEST(Premultiplied, OpacityFactorAtTheEndsAndBetween) {
    struct Case {
        float opacity;
        uint32_t factor;
    } cases[] = {{0.0f, 0}, {1.0f, 255}, {0.5f, 128}, {0.1f, 26}, {0.9f, 230}, {-1.0f, 0}, {3.0f, 255}, {NAN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        EXPECT_EQ(opacityFactor(c.opacity), c.factor);
    }
}

// Every byte value times every factor: the rounded product, 0 keeps nothing,
// 255 keeps the byte; and a colour at most its alpha stays so.
TEST(Premultiplied, EveryByteTimesEveryFactorRoundsAndKeepsColourWithinAlpha) {
    std::vector<uint8_t> bytes(256 * 4);
    for (uint32_t v = 0; v < 256; ++v)
        bytes[v * 4] = bytes[v * 4 + 1] = bytes[v * 4 + 2] = bytes[v * 4 + 3] = static_cast<uint8_t>(v);
    std::vector<uint8_t> scaled(bytes.size());
    uint32_t wrong = 0;
    uint32_t disordered = 0;
    for (uint32_t factor = 0; factor < 256; ++factor) {
        scalePixels(scaled.data(), bytes.data(), 256, factor);
        for (uint32_t v = 0; v < 256; ++v) {
            const auto expected = static_cast<uint32_t>(std::floor(v * factor / 255.0 + 0.5));
            wrong += scaled[v * 4] != expected ? 1 : 0;
            // Byte v as a colour under every alpha a >= v.
            if (v > 0 && scaled[v * 4] < scaled[(v - 1) * 4])
                ++disordered;
        }
        EXPECT_EQ(scaled[0], 0);
        EXPECT_EQ(scaled[255 * 4], factor);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(disordered, 0u);
    scalePixels(scaled.data(), bytes.data(), 256, 255);
    EXPECT_EQ(scaled, bytes);
    // Runs that do not fill the wide steps: the same bytes from the tail's code.
    for (const std::size_t pixels : {1u, 3u, 5u, 9u, 255u}) {
        SCOPED_TRACE(pixels);
        std::vector<uint8_t> whole(bytes.size());
        std::vector<uint8_t> part(bytes.size(), 0xEE);
        scalePixels(whole.data(), bytes.data(), 256, 77);
        scalePixels(part.data(), bytes.data() + 4, pixels, 77);
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + pixels * 4, whole.begin() + 4));
        EXPECT_EQ(part[pixels * 4], 0xEE);
    }
}

TEST(Premultiplied, CopiesCutColoursToTheirAlphaAndSwapWhenAsked) {
    // B, G, R, A
    const std::vector<uint8_t> src = {10, 200, 30, 100, 0, 0, 0, 0, 255, 255, 255, 0, 5, 6, 7, 255, 90, 80, 70, 80};
    const std::vector<uint8_t> kept = {10, 100, 30, 100, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 255, 80, 80, 70, 80};
    const std::vector<uint8_t> swapped = {30, 100, 10, 100, 0, 0, 0, 0, 0, 0, 0, 0, 7, 6, 5, 255, 70, 80, 80, 80};
    std::vector<uint8_t> dst(src.size(), 0xEE);
    copyPixelsPremultiplied(dst.data(), src.data(), src.size() / 4);
    EXPECT_EQ(dst, kept);
    copyPixelsPremultipliedSwappingRedBlue(dst.data(), src.data(), src.size() / 4);
    EXPECT_EQ(dst, swapped);
    // Every (colour, alpha) pair, through the wide steps and the tail alike.
    std::vector<uint8_t> all;
    for (uint32_t alpha = 0; alpha < 256; ++alpha) {
        for (uint32_t colour = 0; colour < 256; ++colour) {
            const auto c = static_cast<uint8_t>(colour);
            all.insert(all.end(),
                       {c, static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c ^ 0x5A), static_cast<uint8_t>(alpha)});
        }
    }
    all.resize(all.size() - 4);  // an odd count: the last pixels go through the tail
    std::vector<uint8_t> out(all.size());
    std::vector<uint8_t> outSwapped(all.size());
    copyPixelsPremultiplied(out.data(), all.data(), all.size() / 4);
    copyPixelsPremultipliedSwappingRedBlue(outSwapped.data(), all.data(), all.size() / 4);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < all.size(); i += 4) {
        const uint8_t a = all[i + 3];
        const uint8_t b = std::min(all[i], a), g = std::min(all[i + 1], a), r = std::min(all[i + 2], a);
        wrong += (out[i] != b || out[i + 1] != g || out[i + 2] != r || out[i + 3] != a) ? 1 : 0;
        wrong +=
            (outSwapped[i] != r || outSwapped[i + 1] != g || outSwapped[i + 2] != b || outSwapped[i + 3] != a) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
}

// The upload's bytes: the pixels themselves at 1, a product made once per
// version below it.
TEST(Premultiplied, UploadedPixelsFollowTheBakedOpacityOncePerVersion) {
    PanelImage image;
    image.pixels = {200, 100, 50, 255, 40, 30, 20, 40};
    markPanelImageChanged(image);
    EXPECT_EQ(uploadedPixels(image), image.pixels.data());
    image.bakedOpacity = 0.5f;
    markPanelImageChanged(image);
    const uint8_t* faded = uploadedPixels(image);
    EXPECT_EQ(std::vector<uint8_t>(faded, faded + 8), (std::vector<uint8_t>{100, 50, 25, 128, 20, 15, 10, 20}));
    image.faded[0] = 1;  // not made again for the same version
    EXPECT_EQ(uploadedPixels(image)[0], 1);
    markPanelImageChanged(image);
    EXPECT_EQ(uploadedPixels(image)[0], 100);
}

}  // namespace
