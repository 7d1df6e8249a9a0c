// The panel's picture: the test pattern, the per-image versions and the
// copy into the swapchain image that the frame injection acquired.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "overlay/overlay.h"

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// Little-endian words: blue in the low byte, alpha in the high one.
constexpr uint32_t bgra(uint8_t blue, uint8_t green, uint8_t red) {
    return kOpaque | (uint32_t{red} << 16) | (uint32_t{green} << 8) | uint32_t{blue};
}

constexpr uint32_t kFrameColour = bgra(0x00, 0x00, 0x00);
constexpr uint32_t kCornerColour = bgra(0x10, 0x10, 0xF0);
constexpr uint32_t kCarColour = bgra(0x40, 0xF0, 0x20);
constexpr uint32_t kEditColour = bgra(0x10, 0x80, 0xF0);
constexpr uint32_t kDefaultColour = bgra(0x10, 0xE0, 0xF0);

constexpr uint32_t kFrameWidth = 10;
constexpr uint32_t kCornerSize = 22;
constexpr uint32_t kMarkWidth = 14;

// Where a row changes colour: [0, frameEnd) frame, [frameEnd, innerBegin)
// corner or interior, [innerBegin, innerEnd) interior, [innerEnd,
// frameBegin) corner or interior, [frameBegin, size) frame. Also valid for
// sizes below 44, where the spans collapse.
struct Spans {
    uint32_t frameEnd;
    uint32_t innerBegin;
    uint32_t innerEnd;
    uint32_t frameBegin;
};

Spans spansFor(uint32_t size) {
    Spans s{};
    s.frameEnd = std::min(kFrameWidth, size);
    s.frameBegin = std::max(size >= kFrameWidth ? size - kFrameWidth : 0u, s.frameEnd);
    s.innerBegin = std::clamp(kCornerSize, s.frameEnd, s.frameBegin);
    s.innerEnd = std::clamp(size >= kCornerSize ? size - kCornerSize : 0u, s.innerBegin, s.frameBegin);
    return s;
}

enum class RowKind { None, Frame, Corner, Interior };

RowKind rowKind(const Spans& rows, uint32_t y) {
    if (y < rows.frameEnd || y >= rows.frameBegin)
        return RowKind::Frame;
    if (y < rows.innerBegin || y >= rows.innerEnd)
        return RowKind::Corner;
    return RowKind::Interior;
}

void fillSpan(uint8_t* row, uint32_t begin, uint32_t end, uint32_t colour) {
    if (end > begin)
        fillPixels(row + std::size_t{begin} * 4, end - begin, colour);
}

// Two pixels per 8-byte word. Red and blue trade places, green stays, alpha
// is forced: the masks repeat per pixel and no shift carries a byte across
// into the other pixel, so gcc vectorises it as it does the alpha-only copy.
uint64_t swappedOpaquePair(uint64_t pair) {
    constexpr uint64_t kLow = 0x000000FF000000FFu;
    constexpr uint64_t kGreen = 0x0000FF000000FF00u;
    constexpr uint64_t kAlpha = 0xFF000000FF000000u;
    return kAlpha | (pair & kGreen) | ((pair & kLow) << 16) | ((pair >> 16) & kLow);
}

uint64_t opaquePair(uint64_t pair) {
    return pair | (uint64_t{kOpaque} << 32 | kOpaque);
}

// Bytes 0, 2, 4, 6 (or, shifted down by 8, bytes 1, 3, 5, 7) of a pair of
// pixels, each in a 16-bit lane of its own: lane arithmetic on values up to
// 255 never carries into the next lane.
constexpr uint64_t kLaneBytes = 0x00FF00FF00FF00FFu;

// Lanewise min of two words of lanes, each lane at most 255: the lane of
// (x + 0x8000) - y keeps its top bit exactly when x >= y.
uint64_t laneMin(uint64_t x, uint64_t y) {
    constexpr uint64_t kTop = 0x8000800080008000u;
    const uint64_t xAtLeastY = (((x | kTop) - y) & kTop) >> 15;
    const uint64_t mask = xAtLeastY * 0xFFFFu;
    return (y & mask) | (x & ~mask);
}

// Two premultiplied pixels with every colour byte cut down to its alpha.
// The even lanes hold blue and red, the odd ones green and alpha; each
// pixel's alpha spread over both of its lanes is the bound of all four bytes
// (alpha itself stays as it is).
uint64_t clampedPair(uint64_t pair) {
    const uint64_t even = pair & kLaneBytes;
    const uint64_t odd = (pair >> 8) & kLaneBytes;
    const uint64_t alphas = odd & 0xFFFF0000FFFF0000u;
    const uint64_t bound = alphas | (alphas >> 16);
    return laneMin(even, bound) | (laneMin(odd, bound) << 8);
}

uint64_t clampedSwappedPair(uint64_t pair) {
    constexpr uint64_t kLow = 0x000000FF000000FFu;
    constexpr uint64_t kGreenAlpha = 0xFF00FF00FF00FF00u;
    const uint64_t clamped = clampedPair(pair);
    return (clamped & kGreenAlpha) | ((clamped & kLow) << 16) | ((clamped >> 16) & kLow);
}

// round(v x factor / 255) for every byte of the word, four lanes at a time.
uint64_t scaledLanes(uint64_t lanes, uint64_t factor) {
    constexpr uint64_t kHalf = 0x0080008000800080u;
    const uint64_t product = lanes * factor + kHalf;
    return ((product + ((product >> 8) & kLaneBytes)) >> 8) & kLaneBytes;
}

uint64_t scaledWord(uint64_t word, uint64_t factor) {
    return scaledLanes(word & kLaneBytes, factor) | (scaledLanes((word >> 8) & kLaneBytes, factor) << 8);
}

#if defined(__SSE2__)
// Every x86-64 processor has SSE2, and gcc's -O2 does not vectorise the
// word code above: sixteen bytes a step here, the same results (the tail
// goes through the word code).

// Each pixel's colour bytes cut to its alpha, which spreads over its four
// bytes (the alpha's own min is itself).
__m128i clampedPixels(__m128i pixels) {
    const __m128i alpha = _mm_srli_epi32(pixels, 24);
    const __m128i spread = _mm_or_si128(_mm_or_si128(alpha, _mm_slli_epi32(alpha, 8)),
                                        _mm_or_si128(_mm_slli_epi32(alpha, 16), _mm_slli_epi32(alpha, 24)));
    return _mm_min_epu8(pixels, spread);
}

__m128i swappedRedBluePixels(__m128i pixels) {
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i greenAlpha = _mm_set1_epi32(static_cast<int32_t>(0xFF00FF00u));
    return _mm_or_si128(
        _mm_and_si128(pixels, greenAlpha),
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(pixels, low), 16), _mm_and_si128(_mm_srli_epi32(pixels, 16), low)));
}

__m128i scaledHalf(__m128i lanes, __m128i factor) {
    const __m128i product = _mm_add_epi16(_mm_mullo_epi16(lanes, factor), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(product, _mm_srli_epi16(product, 8)), 8);
}

__m128i scaledPixels(__m128i pixels, __m128i factor) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(scaledHalf(_mm_unpacklo_epi8(pixels, zero), factor),
                            scaledHalf(_mm_unpackhi_epi8(pixels, zero), factor));
}
#endif

uint32_t swappedOpaque(uint32_t word) {
    return static_cast<uint32_t>(swappedOpaquePair(word));
}

// One pass instead of a copy and a second pass over the pixels: four 8-byte
// words per step, each through memcpy, free of aliasing questions, vector
// code at -O2, and plain loads that a sanitizer checks inline (a 32-byte
// block went through its memcpy). The last odd pixels go through the same
// pair operation in the low half of a word.
template <uint64_t (*pairOp)(uint64_t)>
void copyPixelsThrough(uint8_t* dst, const uint8_t* src, std::size_t pixelCount) {
    const uint8_t* const end = src + pixelCount * 4;
    for (; end - src >= 32; src += 32, dst += 32) {
        uint64_t w0, w1, w2, w3;
        std::memcpy(&w0, src, 8);
        std::memcpy(&w1, src + 8, 8);
        std::memcpy(&w2, src + 16, 8);
        std::memcpy(&w3, src + 24, 8);
        w0 = pairOp(w0);
        w1 = pairOp(w1);
        w2 = pairOp(w2);
        w3 = pairOp(w3);
        std::memcpy(dst, &w0, 8);
        std::memcpy(dst + 8, &w1, 8);
        std::memcpy(dst + 16, &w2, 8);
        std::memcpy(dst + 24, &w3, 8);
    }
    for (; src != end; src += 4, dst += 4) {
        uint32_t word;
        std::memcpy(&word, src, 4);
        word = static_cast<uint32_t>(pairOp(word));
        std::memcpy(dst, &word, 4);
    }
}

// The pattern's colours are given in BGRA; an RGBA swapchain gets them swapped
// once here rather than pixel by pixel.
uint32_t inTextureOrder(const OverlaySession& overlay, uint32_t colour) {
    return swapsRedBlue(overlay.swapchainFormat) ? swappedOpaque(colour) : colour;
}

}  // namespace

void fillPixels(uint8_t* dst, std::size_t pixelCount, uint32_t colour) {
    // Eight pixels per store group: gcc turns the fixed-size copies into
    // vector stores even at -O2, where it does not vectorise the plain loop.
    uint32_t block[8];
    for (uint32_t& word : block)
        word = colour;
    uint8_t* const end = dst + pixelCount * 4;
    for (; end - dst >= 32; dst += 32)
        std::memcpy(dst, block, 32);
    for (; dst != end; dst += 4)
        std::memcpy(dst, &colour, 4);
}

void copyPixelsForcingAlpha(uint8_t* dst, const uint8_t* src, std::size_t pixelCount) {
    copyPixelsThrough<opaquePair>(dst, src, pixelCount);
}

void copyPixelsSwappingRedBlue(uint8_t* dst, const uint8_t* src, std::size_t pixelCount) {
    copyPixelsThrough<swappedOpaquePair>(dst, src, pixelCount);
}

void copyPixelsPremultiplied(uint8_t* dst, const uint8_t* src, std::size_t pixelCount) {
#if defined(__SSE2__)
    for (; pixelCount >= 4; pixelCount -= 4, src += 16, dst += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), clampedPixels(pixels));
    }
#endif
    copyPixelsThrough<clampedPair>(dst, src, pixelCount);
}

void copyPixelsPremultipliedSwappingRedBlue(uint8_t* dst, const uint8_t* src, std::size_t pixelCount) {
#if defined(__SSE2__)
    for (; pixelCount >= 4; pixelCount -= 4, src += 16, dst += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), swappedRedBluePixels(clampedPixels(pixels)));
    }
#endif
    copyPixelsThrough<clampedSwappedPair>(dst, src, pixelCount);
}

uint32_t opacityFactor(float opacity) {
    // Written so that NaN, which no comparison holds for, gives 0.
    if (!(opacity > 0.0f))
        return 0;
    if (opacity >= 1.0f)
        return 255;
    return static_cast<uint32_t>(std::lround(opacity * 255.0f));
}

void scalePixels(uint8_t* dst, const uint8_t* src, std::size_t pixelCount, uint32_t factor) {
    // round(v x f / 255) for v, f in [0, 255], without a division: exact for
    // every pair (a test walks them all). Rounding keeps the order of the
    // bytes, so a colour that was at most its alpha still is. Eight bytes a
    // word, in 16-bit lanes, as the copies above go.
    const uint64_t f = factor > 255 ? 255 : factor;
    const uint8_t* const end = src + pixelCount * 4;
#if defined(__SSE2__)
    const __m128i wide = _mm_set1_epi16(static_cast<int16_t>(f));
    for (; end - src >= 16; src += 16, dst += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), scaledPixels(pixels, wide));
    }
#endif
    for (; end - src >= 32; src += 32, dst += 32) {
        uint64_t w[4];
        std::memcpy(w, src, 32);
        for (uint64_t& word : w)
            word = scaledWord(word, f);
        std::memcpy(dst, w, 32);
    }
    for (; src != end; src += 4, dst += 4) {
        uint32_t word;
        std::memcpy(&word, src, 4);
        word = static_cast<uint32_t>(scaledWord(word, f));
        std::memcpy(dst, &word, 4);
    }
}

namespace {

// The sRGB transfer functions of IEC 61966-2-1, on values in [0, 1].
double decodedSrgb(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

double encodedSrgb(double linear) {
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

uint8_t nearestByte(double value) {
    return static_cast<uint8_t>(std::clamp(std::floor(value * 255.0 + 0.5), 0.0, 255.0));
}

// What every table shares, whatever its factor: each byte's light, and the
// largest colour byte whose light is at most each alpha.
struct SrgbBytes {
    double decoded[256];
    uint8_t withinAlpha[256];
};

const SrgbBytes& srgbBytes() {
    static const SrgbBytes bytes = [] {
        SrgbBytes made{};
        for (uint32_t v = 0; v < 256; ++v)
            made.decoded[v] = decodedSrgb(v / 255.0);
        // The bytes decode in increasing order, so one walk finds them all.
        uint32_t e = 0;
        for (uint32_t a = 0; a < 256; ++a) {
            while (e < 255 && made.decoded[e + 1] <= a / 255.0)
                ++e;
            made.withinAlpha[a] = static_cast<uint8_t>(e);
        }
        return made;
    }();
    return bytes;
}

}  // namespace

void makeLinearLightTable(LinearLightTable& table, uint32_t factor) {
    const uint32_t f = factor > 255 ? 255 : factor;
    table.factor = f;
    const SrgbBytes& bytes = srgbBytes();
    const double* const decoded = bytes.decoded;
    const uint8_t* const withinAlpha = bytes.withinAlpha;
    const double opacity = f / 255.0;
    for (uint32_t v = 0; v < 256; ++v) {
        // round(v x f / 255) as scalePixels has it, in integers.
        table.alpha[v] = static_cast<uint8_t>((v * f + 127) / 255);
        // A premultiplied colour c <= a keeps c' <= withinAlpha[a'] through
        // this bound on each byte, since both sides keep the bytes' order.
        table.colour[v] = std::min(nearestByte(encodedSrgb(decoded[v] * opacity)), withinAlpha[table.alpha[v]]);
    }
}

void scalePixelsInLinearLight(uint8_t* dst, const uint8_t* src, std::size_t pixelCount, const LinearLightTable& table) {
    // Two pixels a word, eight lookups: the loads of the table, not the
    // arithmetic, set the pace. A panel's picture is mostly runs of one
    // colour (backgrounds, bars, text on them): a word like the one before
    // takes that one's result without a lookup.
    const uint8_t* const colour = table.colour;
    const uint8_t* const alpha = table.alpha;
    const uint8_t* const end = src + pixelCount * 4;
    uint64_t previous = 0;
    uint64_t out = 0;  // the table keeps 0 as 0
    for (; end - src >= 8; src += 8, dst += 8) {
        uint64_t w;
        std::memcpy(&w, src, 8);
        if (w != previous) {
            previous = w;
            out = uint64_t{colour[w & 0xFF]} | uint64_t{colour[(w >> 8) & 0xFF]} << 8 |
                  uint64_t{colour[(w >> 16) & 0xFF]} << 16 | uint64_t{alpha[(w >> 24) & 0xFF]} << 24 |
                  uint64_t{colour[(w >> 32) & 0xFF]} << 32 | uint64_t{colour[(w >> 40) & 0xFF]} << 40 |
                  uint64_t{colour[(w >> 48) & 0xFF]} << 48 | uint64_t{alpha[w >> 56]} << 56;
        }
        std::memcpy(dst, &out, 8);
    }
    if (src != end) {
        dst[0] = colour[src[0]];
        dst[1] = colour[src[1]];
        dst[2] = colour[src[2]];
        dst[3] = alpha[src[3]];
    }
}

const uint8_t* uploadedPixels(PanelImage& image) {
    if (image.bakedOpacity >= 1.0f)
        return image.pixels.data();
    if (image.fadedVersion != image.version || image.faded.size() != image.pixels.size()) {
        image.faded.resize(image.pixels.size());
        const uint32_t factor = opacityFactor(image.bakedOpacity);
        const std::size_t pixelCount = image.pixels.size() / 4;
        if (image.bakedInLinearLight) {
            if (image.linearTable.factor != factor)
                makeLinearLightTable(image.linearTable, factor);
            scalePixelsInLinearLight(image.faded.data(), image.pixels.data(), pixelCount, image.linearTable);
        } else {
            scalePixels(image.faded.data(), image.pixels.data(), pixelCount, factor);
        }
        image.fadedVersion = image.version;
    }
    return image.faded.data();
}

void markPanelImageChanged(PanelImage& image) {
    // 0 means "holds nothing" in imageVersions.
    if (++image.version == 0)
        image.version = 1;
    image.uploadPending = true;
}

void paintTestPattern(PanelImage& image, const OverlaySession& overlay, PatternLook look) {
    const uint32_t width = overlay.panelWidth;
    const uint32_t height = overlay.panelHeight;
    std::vector<uint8_t>& pixels = image.pixels;
    // Every byte is written below, so the zero fill of a resize adds nothing;
    // an unchanged size keeps the buffer and allocates nothing.
    pixels.resize(std::size_t{width} * height * 4);

    image.transparent = false;
    const uint32_t frameColour = inTextureOrder(overlay, kFrameColour);
    const uint32_t cornerColour = inTextureOrder(overlay, kCornerColour);
    const uint32_t interior =
        inTextureOrder(overlay, look.carMode ? kCarColour : (look.editMode ? kEditColour : kDefaultColour));
    const Spans columns = spansFor(width);
    const Spans rows = spansFor(height);
    const std::size_t rowBytes = std::size_t{width} * 4;
    RowKind previous = RowKind::None;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels.data() + y * rowBytes;
        const RowKind kind = rowKind(rows, y);
        // Rows of one kind are identical. Copying the row above runs at the
        // speed of a plain fill; painting every row span by span costs a
        // third more.
        if (kind == previous) {
            std::memcpy(row, row - rowBytes, rowBytes);
            continue;
        }
        previous = kind;
        if (kind == RowKind::Frame) {
            fillPixels(row, width, frameColour);
            continue;
        }
        const uint32_t side = kind == RowKind::Corner ? cornerColour : interior;
        fillSpan(row, 0, columns.frameEnd, frameColour);
        fillSpan(row, columns.frameEnd, columns.innerBegin, side);
        fillSpan(row, columns.innerBegin, columns.innerEnd, interior);
        fillSpan(row, columns.innerEnd, columns.frameBegin, side);
        fillSpan(row, columns.frameBegin, width, frameColour);
    }
    markPanelImageChanged(image);
}

void repaintPanel(PanelImage& image, const OverlaySession& overlay, AppLink& app, PatternLook look) {
    if (app.panelNumber == 1) {
        paintTestPattern(image, overlay, look);
        return;
    }
    app.retakePicture = true;
}

void drawEditMark(PanelImage& image, const OverlaySession& overlay) {
    const uint32_t width = overlay.panelWidth;
    const uint32_t height = overlay.panelHeight;
    if (image.pixels.size() < std::size_t{width} * height * 4)
        return;
    // Wider than the pattern's black frame, so that it reads at a distance.
    const uint32_t band = std::min({kMarkWidth, width / 2, height / 2});
    const uint32_t colour = inTextureOrder(overlay, kEditColour);
    const std::size_t rowBytes = std::size_t{width} * 4;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.pixels.data() + y * rowBytes;
        if (y < band || y >= height - band) {
            fillPixels(row, width, colour);
            continue;
        }
        fillSpan(row, 0, band, colour);
        fillSpan(row, width - band, width, colour);
    }
    markPanelImageChanged(image);
}

void uploadPanelImage(OverlaySession& overlay, PanelImage& image, uint32_t imageIndex) {
    if (imageIndex >= overlay.swapchainImages.size() || imageIndex >= overlay.imageVersions.size())
        return;
    if (overlay.device == nullptr)
        return;
    ID3D11Texture2D* texture = overlay.swapchainImages[imageIndex].texture;
    if (texture == nullptr || image.pixels.empty())
        return;
    if (overlay.imageVersions[imageIndex] == image.version)
        return;
    // The pixels always match the picture's size, within the swapchain's;
    // the checks only keep a broken invariant from turning into a read past
    // the buffer or a write past the texture.
    if (image.pixels.size() < std::size_t{overlay.panelWidth} * overlay.panelHeight * 4 ||
        overlay.panelWidth > overlay.swapchainWidth || overlay.panelHeight > overlay.swapchainHeight) {
        return;
    }

    if (!uploadPicture(overlay.device, texture, image, overlay.panelWidth, overlay.panelHeight, overlay.swapchainWidth,
                       overlay.swapchainHeight)) {
        return;
    }
    overlay.imageVersions[imageIndex] = image.version;

    bool allCurrent = true;
    for (const uint64_t held : overlay.imageVersions)
        allCurrent = allCurrent && held == image.version;
    if (allCurrent)
        image.uploadPending = false;
}

namespace {

void uploadThrough(ID3D11DeviceContext* context, ID3D11Texture2D* texture, PanelImage& image, uint32_t width,
                   uint32_t height, uint32_t textureWidth, uint32_t textureHeight) {
    const UINT rowPitch = width * 4;
    const uint8_t* const pixels = uploadedPixels(image);
    if (width == textureWidth && height == textureHeight) {
        context->UpdateSubresource(texture, 0, nullptr, pixels, rowPitch, 0);
        return;
    }
    const D3D11_BOX picture{0, 0, 0, width, height, 1};
    context->UpdateSubresource(texture, 0, &picture, pixels, rowPitch, 0);

    // The runtime samples the quad's edge between the picture's last texel
    // and the next one: that one repeats the edge, as a clamp would.
    const bool guardColumn = width < textureWidth;
    const bool guardRow = height < textureHeight;
    const uint32_t rowLength = width + (guardColumn ? 1 : 0);
    image.guard.resize((std::size_t{height} + rowLength) * 4);
    uint8_t* column = image.guard.data();
    uint8_t* row = column + std::size_t{height} * 4;
    const uint8_t* lastRow = pixels + std::size_t{height - 1} * rowPitch;
    if (guardColumn) {
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(column + std::size_t{y} * 4, pixels + std::size_t{y} * rowPitch + rowPitch - 4, 4);
        const D3D11_BOX box{width, 0, 0, width + 1, height, 1};
        context->UpdateSubresource(texture, 0, &box, column, 4, 0);
    }
    if (guardRow) {
        std::memcpy(row, lastRow, rowPitch);
        if (guardColumn)
            std::memcpy(row + rowPitch, lastRow + rowPitch - 4, 4);
        const D3D11_BOX box{0, height, 0, rowLength, height + 1, 1};
        context->UpdateSubresource(texture, 0, &box, row, rowLength * 4, 0);
    }
}

}  // namespace

bool uploadPicture(ID3D11Device* device, ID3D11Texture2D* texture, PanelImage& image, uint32_t width, uint32_t height,
                   uint32_t textureWidth, uint32_t textureHeight) {
    if (device == nullptr || width == 0 || height == 0)
        return false;
    // The context is taken for this upload and released right after it: a
    // reference kept between frames could be the device's last one at
    // FreeLibrary, and the device would then be destroyed inside DllMain,
    // under the loader lock.
    ID3D11DeviceContext* context = nullptr;
    device->GetImmediateContext(&context);
    if (context == nullptr)
        return false;
    uploadThrough(context, texture, image, width, height, textureWidth, textureHeight);
    context->Release();
    return true;
}
