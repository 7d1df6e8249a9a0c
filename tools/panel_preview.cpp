/*
 * Judges a section header and its pixels by the layer's rules and builds the picture the panel
 * would show. The checks run in order, and the first that fails returns its reason with `taken`
 * still false. Only after the last one are pixels copied and their alpha settled.
 */
#include "panel_preview.h"

#include <algorithm>

namespace tools {

PanelPreview previewPanel(const tamsell_overlay::OverlayMemHeader& header, const std::uint8_t* pixels,
                          std::size_t pixelBytes, bool premultipliedFlag) {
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
    // The sides are at most 1024 by now, so this product stays within 4 MiB and cannot overflow.
    const std::size_t pictureBytes = std::size_t(header.width) * header.height * 4;
    // maxPixels takes the size of a whole view, so the header is added back to the pixel bytes.
    const std::size_t limit = tov::maxPixels(tov::kHeaderBytes + pixelBytes);
    // The first test keeps the copy below inside `pixels`; the second applies the layer's own
    // limit.
    if (pictureBytes > pixelBytes || std::size_t(header.width) * header.height > limit) {
        preview.reason = "the picture is " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                         ": larger than the " + std::to_string(limit) +
                         " pixels the layer reads from this section, so it is skipped";
        return preview;
    }
    Picture& panel = preview.panel;
    panel.width = header.width;
    panel.height = header.height;
    panel.bgra.assign(pixels, pixels + pictureBytes);
    panel.premultiplied = premultipliedFlag;
    if (premultipliedFlag) {
        clampColoursToAlpha(panel.bgra.data(), panel.bgra.size());
    } else {
        for (std::size_t i = 3; i < panel.bgra.size(); i += 4)
            panel.bgra[i] = 255;
    }
    preview.taken = true;
    return preview;
}

}  // namespace tools
