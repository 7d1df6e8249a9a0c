// The sRGB transfer functions of IEC 61966-2-1, on values in 0..1, worked out
// in double: what a runtime does to the colour of an sRGB texture when it
// reads it, and back. The tests' own reckoning, apart from the layer's.
#pragma once

#include <cmath>

inline double srgbToLinear(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

inline double linearToSrgb(double linear) {
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}
