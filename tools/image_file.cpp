#include "image_file.h"

#include <algorithm>
#include <cmath>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

namespace tools {

namespace {
void swapRedBlue(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        std::swap(pixels[i], pixels[i + 2]);
}
}  // namespace

bool loadPictureFile(const std::string& path, Picture& picture, std::string& error) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* rgba = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!rgba) {
        const char* reason = stbi_failure_reason();
        error = "cannot read " + path + ": " + (reason ? reason : "unknown error");
        return false;
    }
    picture.width = std::uint32_t(width);
    picture.height = std::uint32_t(height);
    picture.bgra.assign(rgba, rgba + std::size_t(width) * std::size_t(height) * 4);
    stbi_image_free(rgba);
    swapRedBlue(picture.bgra);
    return true;
}

Picture fitPicture(const Picture& picture, std::uint32_t maxSide, std::uint64_t maxPixels) {
    double scale = std::min({1.0, double(maxSide) / picture.width, double(maxSide) / picture.height,
                             std::sqrt(double(maxPixels) / (double(picture.width) * picture.height))});
    if (scale >= 1.0)
        return picture;
    Picture fitted;
    fitted.width = std::max<std::uint32_t>(1, std::uint32_t(std::lround(picture.width * scale)));
    fitted.height = std::max<std::uint32_t>(1, std::uint32_t(std::lround(picture.height * scale)));
    while (fitted.width > maxSide || fitted.height > maxSide ||
           std::uint64_t(fitted.width) * fitted.height > maxPixels) {
        if (fitted.width >= fitted.height)
            --fitted.width;
        else
            --fitted.height;
    }
    fitted.bgra.resize(std::size_t(fitted.width) * fitted.height * 4);
    stbir_resize_uint8(picture.bgra.data(), int(picture.width), int(picture.height), 0, fitted.bgra.data(),
                       int(fitted.width), int(fitted.height), 0, 4);
    return fitted;
}

}  // namespace tools
