// The premultiplied maths of opacity and transparent pictures: the factor,
// the product of every byte with it, and the copy that cuts a faulty app's
// colours down to their alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "overlay/overlay.h"
#include "srgb_curves.h"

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

// The exact bake of a colour byte at factor f, before rounding: in bytes.
double linearLightColour(uint32_t byte, uint32_t factor) {
    return 255.0 * linearToSrgb(srgbToLinear(byte / 255.0) * factor / 255.0);
}

// An sRGB image's table: each colour byte within one step of the exact
// encode(decode(c) x o), alpha as the byte product; the order of bytes and
// of factors kept, 0 cleared, 255 the identity; and no colour byte decoded
// above its alpha (premultiplied in light; with the order kept, a colour at
// most its alpha stays so).
TEST(LinearLight, TheTableFollowsTheCurvesKeepsOrderAndColourWithinAlpha) {
    struct Case {
        uint32_t byte, factor, colour, alpha;  // exact: 255 x encode(decode(byte) x factor / 255)
    } cases[] = {
        {0, 128, 0, 0},        // black stays black
        {255, 0, 0, 0},        // factor 0 clears
        {255, 255, 255, 255},  // factor 255 keeps
        {1, 255, 1, 1},        // the least light kept
        {0xC0, 128, 141, 96},  // 140.57: the byte product gives 96
        {0x60, 128, 69, 48},   // 68.54
        {0x20, 128, 21, 16},   // 20.51
        {10, 128, 5, 5},       // decoded in the curves' straight part: the product
        {200, 26, 69, 20},     // 68.64
        {40, 26, 7, 4},        // 7.13
        {128, 230, 122, 115},  // 122.02
        {255, 128, 187, 128},  // 187.84, a step down: 188 would decode above alpha 128
    };
    LinearLightTable table;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.byte << " at " << c.factor);
        makeLinearLightTable(table, c.factor);
        EXPECT_EQ(table.colour[c.byte], c.colour);
        EXPECT_EQ(table.alpha[c.byte], c.alpha);
        EXPECT_NEAR(table.colour[c.byte], linearLightColour(c.byte, c.factor), 1.0);
    }
    // Every pair.
    uint32_t far = 0, wrongAlpha = 0, disordered = 0, aboveAlpha = 0;
    LinearLightTable below;
    makeLinearLightTable(below, 0);
    for (uint32_t factor = 0; factor < 256; ++factor) {
        makeLinearLightTable(table, factor);
        EXPECT_EQ(table.factor, factor);
        EXPECT_EQ(table.colour[0], 0);
        EXPECT_EQ(table.alpha[0], 0);
        for (uint32_t v = 0; v < 256; ++v) {
            // Within a step, or (at factors of 1 and 2, where alpha rounds
            // to 0 or 1) cut to the brightest byte that its alpha lets out.
            const uint32_t got = table.colour[v];
            const bool cutToAlpha = got < linearLightColour(v, factor) && got < 255 &&
                                    srgbToLinear((got + 1) / 255.0) > table.alpha[v] / 255.0;
            far += (std::fabs(got - linearLightColour(v, factor)) > 1.0 && !cutToAlpha) ? 1 : 0;
            wrongAlpha += table.alpha[v] != static_cast<uint32_t>(std::floor(v * factor / 255.0 + 0.5)) ? 1 : 0;
            disordered += (v > 0 && table.colour[v] < table.colour[v - 1]) ? 1 : 0;
            disordered += (table.colour[v] < below.colour[v] || table.alpha[v] < below.alpha[v]) ? 1 : 0;
            // Colour v under alpha v, the brightest premultiplied pixel of that alpha.
            aboveAlpha += srgbToLinear(table.colour[v] / 255.0) > table.alpha[v] / 255.0 + 1e-12 ? 1 : 0;
        }
        below = table;
    }
    EXPECT_EQ(far, 0u);
    EXPECT_EQ(wrongAlpha, 0u);
    EXPECT_EQ(disordered, 0u);
    EXPECT_EQ(aboveAlpha, 0u);
    makeLinearLightTable(table, 255);
    for (uint32_t v = 0; v < 256; ++v) {
        EXPECT_EQ(table.colour[v], v);
        EXPECT_EQ(table.alpha[v], v);
    }
}

// Every pixel through the table, the last odd one too; colour bytes (B, G, R
// or R, G, B alike) through the colour table, the fourth through alpha's.
TEST(LinearLight, PixelsGoThroughTheTableInWordsAndTail) {
    LinearLightTable table;
    makeLinearLightTable(table, 128);
    for (const std::size_t pixels : {1u, 2u, 3u, 7u, 64u}) {
        SCOPED_TRACE(pixels);
        std::vector<uint8_t> src(pixels * 4);
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint8_t>(i * 37 + 11);
        std::vector<uint8_t> dst(src.size() + 4, 0xEE);
        scalePixelsInLinearLight(dst.data(), src.data(), pixels, table);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < src.size(); ++i)
            wrong += dst[i] != (i % 4 == 3 ? table.alpha[src[i]] : table.colour[src[i]]) ? 1 : 0;
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(dst[src.size()], 0xEE);
    }
    // Runs of one word take the word before's result: a word that differs
    // from it in one byte only, of either pixel, is looked up again; so is
    // a first word of zeros.
    const uint8_t zeros[] = {0, 0, 0, 0}, base[] = {200, 100, 50, 255}, red[] = {200, 100, 90, 255},
                  alpha[] = {200, 100, 50, 100}, blue[] = {240, 100, 50, 255}, odd[] = {9, 8, 7, 6};
    std::vector<uint8_t> runs;
    // Zeros first; two words alike; then words that differ from the one before
    // in the second pixel's red only, its alpha only, the first pixel's blue
    // only; then the odd pixel.
    for (const uint8_t* pixel : {zeros, zeros, base, base, base, base, base, red, base, alpha, blue, alpha, odd})
        runs.insert(runs.end(), pixel, pixel + 4);
    std::vector<uint8_t> out(runs.size(), 0xEE);
    scalePixelsInLinearLight(out.data(), runs.data(), runs.size() / 4, table);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < runs.size(); ++i)
        wrong += out[i] != (i % 4 == 3 ? table.alpha[runs[i]] : table.colour[runs[i]]) ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
}

// The upload of an sRGB image: the table's bytes, its table made once per
// factor; at 1 the pixels themselves.
TEST(LinearLight, UploadedPixelsOfAnSrgbImageAreBakedInLinearLight) {
    PanelImage image;
    image.pixels = {0xC0, 0x60, 0x20, 255, 40, 30, 20, 40};
    image.bakedInLinearLight = true;
    markPanelImageChanged(image);
    EXPECT_EQ(uploadedPixels(image), image.pixels.data());
    image.bakedOpacity = 0.5f;
    markPanelImageChanged(image);
    const uint8_t* faded = uploadedPixels(image);
    LinearLightTable table;
    makeLinearLightTable(table, 128);
    EXPECT_EQ(std::vector<uint8_t>(faded, faded + 8),
              (std::vector<uint8_t>{141, 69, 21, 128, table.colour[40], table.colour[30], table.colour[20], 20}));
    EXPECT_EQ(image.linearTable.factor, 128u);
    image.bakedInLinearLight = false;
    markPanelImageChanged(image);
    faded = uploadedPixels(image);
    EXPECT_EQ(std::vector<uint8_t>(faded, faded + 4), (std::vector<uint8_t>{96, 48, 16, 128}));
    // Another opacity, another table.
    image.bakedInLinearLight = true;
    image.bakedOpacity = 0.2f;
    markPanelImageChanged(image);
    faded = uploadedPixels(image);
    EXPECT_EQ(image.linearTable.factor, 51u);
    EXPECT_NEAR(faded[0], linearLightColour(0xC0, 51), 1.0);
    EXPECT_NEAR(faded[1], linearLightColour(0x60, 51), 1.0);
    EXPECT_EQ(faded[3], 51);
}

}  // namespace
