// Pictures read from PNG and BMP files, in the panel's pixel order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;  // width * height * 4, rows top to bottom
};

// False with a message in `error` when the file cannot be read or decoded.
bool loadPictureFile(const std::string& path, Picture& picture, std::string& error);

// A copy scaled down (keeping the aspect ratio) so that each side is at most
// maxSide and the pixel count at most maxPixels. Pictures already within the
// limits come back unchanged.
Picture fitPicture(const Picture& picture, std::uint32_t maxSide, std::uint64_t maxPixels);

}  // namespace tools
