// What the panel should show, computed here independently of the layer, and
// the pictures handed to the companion-app tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "srgb_curves.h"

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;  // rows top to bottom, no padding
};

enum class PatternInterior { World, Edit, Car };  // yellow, orange, green

// Black 10-pixel frame, red 22 x 22 corner squares under it, the interior in
// the mode's colour; alpha 255.
Picture testPattern(uint32_t width, uint32_t height, PatternInterior interior);

// A picture in which every row and column differs, with an alpha that runs
// through all values. `variant` changes it.
Picture companionPicture(uint32_t width, uint32_t height, uint32_t variant);
Picture opaque(Picture picture);
// What the layer makes of a picture with its own alpha: each colour times
// its alpha, to the nearest byte (straight alpha in, premultiplied out).
Picture premultiplied(Picture picture);
// A premultiplied picture seen through a panel of that opacity on an sRGB
// swapchain, whose colour the runtime decodes before it blends, as a runtime
// without a colour scale must be given it: each colour byte c becomes
// encode(decode(c) x factor / 255) to the nearest byte, factor being
// round(opacity x 255), and alpha times factor / 255 to the nearest.
// (The layer takes a colour a step lower where
// the nearest would decode above its alpha: never for an opaque colour
// below 255 at 0.5.)
Picture timesOpacityInLinearLight(Picture picture, double opacity);
// Premultiplied back to straight alpha, for a PNG.
Picture straightAlpha(Picture picture);

// Empty when equal; otherwise where and how they differ.
std::string pictureDifference(const Picture& actual, const Picture& expected);
