// What the panel should show, computed here independently of the layer, and
// the pictures handed to the companion-app tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// through all values (the panel must show it opaque). `variant` changes it.
Picture companionPicture(uint32_t width, uint32_t height, uint32_t variant);
Picture opaque(Picture picture);

// Empty when equal; otherwise where and how they differ.
std::string pictureDifference(const Picture& actual, const Picture& expected);
