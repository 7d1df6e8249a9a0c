// Pictures read from PNG and BMP files and written as PNG, in the panel's
// pixel order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fit.h"

namespace tools {

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;  // width * height * 4, rows top to bottom
    // The colours are premultiplied by alpha and the alpha counts: published
    // with the control block's premultiplied-alpha flag. False: opaque.
    bool premultiplied = false;
};

// `path` is UTF-8. False with a sentence in `error` when the file cannot be
// read or decoded.
bool loadPictureFile(const std::string& path, Picture& picture, std::string& error);

// A picture as loaded (straight alpha) made ready for the panel: when some
// pixel is not opaque, its colours premultiplied by alpha and `premultiplied`
// set; an opaque picture is left as it is.
void premultiplyIfTransparent(Picture& picture);

// Premultiplied BGRA may carry no colour above its alpha: each colour cut to it.
void clampColoursToAlpha(std::uint8_t* bgra, std::size_t bytes);

// Writes `picture` as an RGBA PNG at the UTF-8 `path`, a premultiplied one
// brought back to the straight alpha a PNG holds. False with a sentence in
// `error` on failure.
bool savePngFile(const std::string& path, const Picture& picture, std::string& error);

// The picture laid out as `plan` says (planFit over its size): scaled and,
// where the plan asks for it, centred on black (on transparent for a
// premultiplied picture, whose colours stay at most their alpha). A plan
// that changes nothing gives an exact copy.
Picture fitPicture(const Picture& picture, const FitPlan& plan);

// Shorthand: planFit with these limits, then fitPicture.
Picture fitPicture(const Picture& picture, std::uint32_t minSide, std::uint32_t maxSide, std::uint64_t maxPixels);

}  // namespace tools
