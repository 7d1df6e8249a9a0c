#include "fit.h"

#include <algorithm>
#include <cmath>

namespace tools {

FitPlan planFit(std::uint32_t width, std::uint32_t height, std::uint32_t minSide, std::uint32_t maxSide,
                std::uint64_t maxPixels) {
    FitPlan plan;
    if (width == 0 || height == 0 || maxSide == 0 || maxPixels == 0)
        return plan;
    minSide = std::min(minSide, maxSide);
    const double w = width, h = height;
    const double down = std::min({double(maxSide) / w, double(maxSide) / h, std::sqrt(double(maxPixels) / (w * h))});
    const double up = std::max(double(minSide) / w, double(minSide) / h);
    const double scale = std::min(std::max(1.0, up), down);

    auto side = [&](double length) {
        return std::clamp<std::uint32_t>(std::uint32_t(std::lround(length * scale)), 1, maxSide);
    };
    std::uint32_t cw = scale == 1.0 ? width : side(w);
    std::uint32_t ch = scale == 1.0 ? height : side(h);
    // Rounding may overshoot the pixel budget by a row or a column.
    while (std::uint64_t(cw) * ch > maxPixels) {
        if (cw >= ch)
            --cw;
        else
            --ch;
    }
    // Rounding may also land one short of the least side.
    if (up <= down) {
        if (cw < minSide && std::uint64_t(minSide) * ch <= maxPixels)
            cw = minSide;
        if (ch < minSide && std::uint64_t(minSide) * cw <= maxPixels)
            ch = minSide;
    }
    // Even sides: the layer rounds an odd side of its texture up, and that
    // last column or row would show its test pattern's black edge. A side
    // the content fills loses its odd pixel (minSide and maxSide are even).
    if (cw % 2 != 0 && cw > minSide)
        --cw;
    if (ch % 2 != 0 && ch > minSide)
        --ch;
    plan.contentWidth = cw;
    plan.contentHeight = ch;
    plan.width = std::max(cw, minSide);
    plan.height = std::max(ch, minSide);
    plan.offsetX = (plan.width - cw) / 2;
    plan.offsetY = (plan.height - ch) / 2;
    return plan;
}

}  // namespace tools
