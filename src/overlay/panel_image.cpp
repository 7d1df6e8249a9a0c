// The panel's picture: the test pattern, the per-image versions and the
// copy into the swapchain image that the frame injection acquired.
#include <algorithm>
#include <cstring>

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
    // The pixels always match the swapchain's size; the check only keeps a
    // broken invariant from turning into a read past the buffer.
    if (image.pixels.size() < std::size_t{overlay.panelWidth} * overlay.panelHeight * 4)
        return;

    // The context is taken for this upload and released right after it: a
    // reference kept between frames could be the device's last one at
    // FreeLibrary, and the device would then be destroyed inside DllMain,
    // under the loader lock.
    ID3D11DeviceContext* context = nullptr;
    overlay.device->GetImmediateContext(&context);
    if (context == nullptr)
        return;
    context->UpdateSubresource(texture, 0, nullptr, image.pixels.data(), overlay.panelWidth * 4, 0);
    context->Release();
    overlay.imageVersions[imageIndex] = image.version;

    bool allCurrent = true;
    for (const uint64_t held : overlay.imageVersions)
        allCurrent = allCurrent && held == image.version;
    if (allCurrent)
        image.uploadPending = false;
}
