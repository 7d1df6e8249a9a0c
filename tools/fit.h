// How a picture of any size becomes one the layer takes whole: scaled,
// keeping its aspect, so that each side lies within [minSide, maxSide] and
// the pixel count stays within maxPixels, and each side is even (for even
// minSide and maxSide). A picture too long and thin for
// both at once is scaled to fit and laid on a black band (letterboxed) that
// brings the short side up to minSide.
#pragma once

#include <cstdint>

namespace tools {

struct FitPlan {
    std::uint32_t width = 0;  // the picture published
    std::uint32_t height = 0;
    std::uint32_t contentWidth = 0;  // the scaled source inside it
    std::uint32_t contentHeight = 0;
    std::uint32_t offsetX = 0;  // where the content starts (centred)
    std::uint32_t offsetY = 0;
    bool scaled() const { return contentWidth != width || contentHeight != height; }
};

// Zero sides give an empty plan.
FitPlan planFit(std::uint32_t width, std::uint32_t height, std::uint32_t minSide, std::uint32_t maxSide,
                std::uint64_t maxPixels);

}  // namespace tools
