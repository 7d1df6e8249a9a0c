/*
 * Builds the reference pictures that the scenarios compare with what the layer shows, and reports
 * how two pictures differ. Pixels are four bytes in BGRA order, rows top to bottom without
 * padding. The generators compute each pixel from its position; the alpha conversions take a
 * picture by value and return the changed copy, so the caller's original survives and steps can be
 * chained. Results are rounded to the nearest byte because the comparison allows no tolerance.
 */
#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

Picture testPattern(uint32_t width, uint32_t height, PatternInterior interior) {
    Picture picture{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    const uint8_t black[3] = {0x00, 0x00, 0x00};
    const uint8_t red[3] = {0x10, 0x10, 0xF0};
    const uint8_t yellow[3] = {0x10, 0xE0, 0xF0};
    const uint8_t orange[3] = {0x10, 0x80, 0xF0};
    const uint8_t green[3] = {0x40, 0xF0, 0x20};
    const uint8_t* fill = interior == PatternInterior::Car    ? green
                          : interior == PatternInterior::Edit ? orange
                                                              : yellow;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The frame wins over the corners, so of each 22 pixel corner a 12 by 12 red square
            // remains visible. On a picture narrower than 10 pixels the unsigned subtraction
            // wraps, but x < 10 already holds for each column.
            const bool frame = x < 10 || y < 10 || x >= width - 10 || y >= height - 10;
            const bool corner = (x < 22 || x >= width - 22) && (y < 22 || y >= height - 22);
            const uint8_t* colour = frame ? black : corner ? red : fill;
            uint8_t* p = &picture.bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[2];
            p[3] = 0xFF;
        }
    }
    return picture;
}

Picture companionPicture(uint32_t width, uint32_t height, uint32_t variant) {
    Picture picture{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &picture.bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            // Spreads 0 to 255 over the full width, so the last column is exactly 255. Width and
            // height must be at least 2, or the division is by zero.
            p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (height - 1));
            // Squares of 32 pixels. A variant one higher swaps the two kinds and lightens the dark
            // ones: the top left square is 30 for variant 0 and E0 for variant 1, whose dark
            // squares are 50.
            p[2] = static_cast<uint8_t>((x / 32 + y / 32 + variant) % 2 ? 0xE0 : 0x30 + variant * 0x20);
            // Wraps at 256: x 100, y 60 gives 280, stored as 24. Colours can exceed alpha, so this
            // picture is not premultiplied.
            p[3] = static_cast<uint8_t>(x + 3 * y);
        }
    }
    return picture;
}

Picture opaque(Picture picture) {
    for (std::size_t i = 3; i < picture.bgra.size(); i += 4)
        picture.bgra[i] = 0xFF;
    return picture;
}

namespace {
// Rounds to nearest: 192 by 128 is 96.38, giving 96. The factor must not exceed 255, or the result
// may not fit a byte.
uint8_t nearestProduct(uint8_t value, uint32_t factor) {
    return static_cast<uint8_t>(std::floor(value * static_cast<double>(factor) / 255.0 + 0.5));
}
}  // namespace

Picture premultiplied(Picture picture) {
    for (std::size_t i = 0; i + 3 < picture.bgra.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            picture.bgra[i + c] = nearestProduct(picture.bgra[i + c], picture.bgra[i + 3]);
    }
    return picture;
}

Picture timesOpacityInLinearLight(Picture picture, double opacity) {
    const auto factor = static_cast<uint32_t>(std::floor(opacity * 255.0 + 0.5));
    for (std::size_t i = 0; i + 3 < picture.bgra.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            // Opacity scales light, so the byte is decoded from sRGB, multiplied and encoded
            // again. Alpha is not sRGB encoded and is scaled directly below.
            const double light = srgbToLinear(picture.bgra[i + c] / 255.0) * factor / 255.0;
            picture.bgra[i + c] = static_cast<uint8_t>(std::floor(linearToSrgb(light) * 255.0 + 0.5));
        }
        picture.bgra[i + 3] = nearestProduct(picture.bgra[i + 3], factor);
    }
    return picture;
}

Picture straightAlpha(Picture picture) {
    for (std::size_t i = 0; i + 3 < picture.bgra.size(); i += 4) {
        // Undoes premultiplication as far as bytes allow: 96 at alpha 128 gives 191, though it may
        // have come from 192. Alpha 0 keeps no colour and yields black, and the cap at 255 handles
        // colours larger than their alpha.
        const double alpha = picture.bgra[i + 3];
        for (int c = 0; c < 3; ++c)
            picture.bgra[i + c] =
                alpha == 0
                    ? 0
                    : static_cast<uint8_t>(std::min(255.0, std::floor(picture.bgra[i + c] * 255.0 / alpha + 0.5)));
    }
    return picture;
}

std::string pictureDifference(const Picture& actual, const Picture& expected) {
    char text[200];
    // Sizes must agree before the pixels are read, because one index walks both pictures.
    if (actual.width != expected.width || actual.height != expected.height) {
        std::snprintf(text, sizeof text, "size %ux%u, expected %ux%u", actual.width, actual.height, expected.width,
                      expected.height);
        return text;
    }
    std::size_t differing = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < actual.bgra.size(); i += 4) {
        if (actual.bgra[i] != expected.bgra[i] || actual.bgra[i + 1] != expected.bgra[i + 1] ||
            actual.bgra[i + 2] != expected.bgra[i + 2] || actual.bgra[i + 3] != expected.bgra[i + 3]) {
            // The increment happens on each difference, but the position is stored for the first
            // alone.
            if (differing++ == 0)
                first = i;
        }
    }
    if (differing == 0)
        return {};
    const std::size_t pixel = first / 4;
    const uint8_t* a = &actual.bgra[first];
    const uint8_t* e = &expected.bgra[first];
    std::snprintf(text, sizeof text,
                  "%zu pixels differ; first at (%zu,%zu): BGRA %02X %02X %02X %02X, expected %02X %02X %02X %02X",
                  differing, pixel % actual.width, pixel / actual.width, a[0], a[1], a[2], a[3], e[0], e[1], e[2],
                  e[3]);
    return text;
}
