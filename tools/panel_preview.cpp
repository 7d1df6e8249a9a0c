/*
 * Predicts the panel picture that a header and its pixels lead to, without touching the section
 * itself. The header passes a chain of checks, and the first one that fails ends the call with a
 * reason in words and `taken` still false. A picture that passes fixes the panel's size, the test
 * pattern is painted over the whole panel, and the picture's rows are then copied on top. The
 * pattern therefore stays visible wherever the picture does not reach.
 */
#include "panel_preview.h"

#include <algorithm>
#include <cstring>

namespace tools {

namespace {

std::uint32_t panelSide(std::uint32_t requested) {
    // Clamps first and then rounds odd sides up: 100 gives 128, 451 gives 452 and 1023 gives 1024.
    // The upper limit is even, so rounding cannot pass it.
    std::uint32_t side = std::max<std::uint32_t>(128, std::min<std::uint32_t>(requested, 1024));
    return (side + 1) & ~1u;
}

bool beyondTolerance(std::uint32_t a, std::uint32_t b) {
    // Subtracts the smaller side from the larger because unsigned subtraction would wrap
    // otherwise. A difference of exactly 8 is still tolerated.
    return (a > b ? a - b : b - a) > 8;
}

// World mode's pattern: black frame, red corner squares, yellow inside.
void paintPattern(Picture& panel) {
    const std::uint32_t w = panel.width, h = panel.height;
    panel.bgra.assign(std::size_t(w) * h * 4, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &panel.bgra[(std::size_t(y) * w + x) * 4];
            const bool frame = x < 10 || y < 10 || x >= w - 10 || y >= h - 10;
            // The frame is tested before the corner, so of these 22 pixels the outer 10 stay black
            // and a 12 by 12 red square shows.
            const bool corner = (x < 22 || x >= w - 22) && (y < 22 || y >= h - 22);
            const std::uint8_t black[3] = {0, 0, 0}, red[3] = {0x10, 0x10, 0xF0}, yellow[3] = {0x10, 0xE0, 0xF0};
            std::memcpy(p, frame ? black : corner ? red : yellow, 3);
            p[3] = 255;
        }
    }
}

}  // namespace

PanelPreview previewPanel(const tamsell_overlay::OverlayMemHeader& header, const std::uint8_t* pixels,
                          std::size_t pixelBytes) {
    namespace tov = tamsell_overlay;
    PanelPreview preview;
    if (header.magic != tov::kMagic) {
        preview.reason = "the section does not start with the magic 31 4C 53 54: the layer ignores it";
        return preview;
    }
    if (header.active == 0) {
        preview.reason = "no picture is published (active 0): the panel shows the layer's test pattern";
        return preview;
    }
    if (header.width < tov::kMinSide || header.width > tov::kMaxSide || header.height < tov::kMinSide ||
        header.height > tov::kMaxSide) {
        preview.reason = "the picture is " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                         ": the layer skips pictures whose sides lie outside 64..1024";
        return preview;
    }
    const std::size_t pictureBytes = std::size_t(header.width) * header.height * 4;
    // The limit is worked out from the size of the whole view, so the header's bytes are added
    // back to the pixel bytes.
    const std::size_t limit = tov::maxPixels(tov::kHeaderBytes + pixelBytes);
    if (pictureBytes > pixelBytes || std::size_t(header.width) * header.height > limit) {
        preview.reason = "the picture is " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                         ": larger than the " + std::to_string(limit) +
                         " pixels the layer reads from this section, so it is skipped";
        return preview;
    }
    Picture& panel = preview.panel;
    panel.width = 800;
    panel.height = 450;
    // One side beyond the tolerance resizes both. An 806x444 picture keeps the 800x450 panel,
    // whereas 800x470 makes the panel 800x470.
    if (beyondTolerance(panelSide(header.width), panel.width) ||
        beyondTolerance(panelSide(header.height), panel.height)) {
        panel.width = panelSide(header.width);
        panel.height = panelSide(header.height);
    }
    paintPattern(panel);
    // The overlap handles both mismatches: 806x444 on 800x450 loses its last 6 columns and leaves
    // 6 rows of pattern below.
    const std::uint32_t cw = std::min(header.width, panel.width), ch = std::min(header.height, panel.height);
    for (std::uint32_t row = 0; row < ch; ++row) {
        // Source and target rows have different lengths, so each pointer advances by its own
        // width.
        const std::uint8_t* from = pixels + std::size_t(row) * header.width * 4;
        std::uint8_t* to = panel.bgra.data() + std::size_t(row) * panel.width * 4;
        for (std::uint32_t x = 0; x < cw; ++x) {
            std::memcpy(to + std::size_t(x) * 4, from + std::size_t(x) * 4, 3);
            to[std::size_t(x) * 4 + 3] = 255;
        }
    }
    preview.taken = true;
    return preview;
}

}  // namespace tools
