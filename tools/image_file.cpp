/*
 * Moves pictures between files and memory and resizes them for the panel. stb does the decoding,
 * filtering and PNG encoding, and its implementations are compiled into this unit. stb works in
 * RGBA while a Picture holds BGRA, so red and blue are swapped on the way in and again on the way
 * out. The order of calls is load, premultiply, then fit: fitPicture reads the `premultiplied`
 * flag to choose the band's alpha and whether to clamp, so the flag must be settled by then.
 */
#include "image_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// File names are UTF-8 and opened through the wide Windows API.
#define STBI_WINDOWS_UTF8
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#define STBIW_WINDOWS_UTF8
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "tamsell/overlay_writer.h"

namespace tools {

namespace {
// The swap undoes itself, so loading and saving share it. The bound stops before an incomplete
// last pixel and leaves an empty vector alone.
void swapRedBlue(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        std::swap(pixels[i], pixels[i + 2]);
}

// Uses stb's own helper, which takes the path as UTF-8 just as stbi_load does, so both agree on
// which file is meant. It lets loadPictureFile tell a file that cannot be opened from one that
// cannot be decoded.
bool fileOpens(const std::string& path) {
    FILE* file = stbi__fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}
}  // namespace

bool loadPictureFile(const std::string& path, Picture& picture, std::string& error) {
    if (!fileOpens(path)) {
        error = "cannot open " + path + ": the file does not exist or may not be read";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds, which is why the copy below counts four
    // bytes per pixel and ignores `channels`.
    stbi_uc* rgba = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!rgba) {
        const char* reason = stbi_failure_reason();
        bool unknownKind = reason && std::strcmp(reason, "unknown image type") == 0;
        error = "cannot read " + path +
                (unknownKind ? ": it is not a PNG or BMP picture"
                             : ": the picture is damaged or of a kind this tool does not read");
        return false;
    }
    picture.width = std::uint32_t(width);
    picture.height = std::uint32_t(height);
    picture.bgra.assign(rgba, rgba + std::size_t(width) * std::size_t(height) * 4);
    stbi_image_free(rgba);
    swapRedBlue(picture.bgra);
    return true;
}

void premultiplyIfTransparent(Picture& picture) {
    // Colours multiplied by alpha twice would come out too dark, so a picture already marked is
    // skipped.
    if (!picture.premultiplied)
        picture.premultiplied = tamsell_overlay::premultiply(picture.bgra.data(), picture.width, picture.height,
                                                             std::size_t(picture.width) * 4);
}

bool savePngFile(const std::string& path, const Picture& picture, std::string& error) {
    std::vector<std::uint8_t> rgba = picture.bgra;
    swapRedBlue(rgba);
    if (picture.premultiplied) {
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
            // Division by alpha, rounded to nearest: colour 64 at alpha 128 gives (16320 + 64) /
            // 128 = 128. Alpha 0 has no colour to recover and would divide by zero, so it becomes
            // black; a colour above its alpha is capped at 255.
            const unsigned alpha = rgba[i + 3];
            for (int c = 0; c < 3; ++c)
                rgba[i + c] = alpha == 0 ? 0 : std::uint8_t(std::min(255u, (rgba[i + c] * 255u + alpha / 2) / alpha));
        }
    }
    if (!stbi_write_png(path.c_str(), int(picture.width), int(picture.height), 4, rgba.data(),
                        int(std::size_t(picture.width) * 4))) {
        error = "cannot write " + path + ": the folder does not exist or may not be written";
        return false;
    }
    return true;
}

void clampColoursToAlpha(std::uint8_t* bgra, std::size_t bytes) {
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        std::uint8_t* p = bgra + i;
        for (int c = 0; c < 3; ++c)
            p[c] = std::min(p[c], p[3]);
    }
}

Picture fitPicture(const Picture& picture, const FitPlan& plan) {
    if (!plan.scaled() && plan.width == picture.width && plan.height == picture.height)
        return picture;
    Picture fitted;
    fitted.width = plan.width;
    fitted.height = plan.height;
    fitted.premultiplied = picture.premultiplied;
    fitted.bgra.assign(std::size_t(plan.width) * plan.height * 4, 0);
    // A band around a transparent picture is transparent too.
    if (!picture.premultiplied) {
        for (std::size_t i = 3; i < fitted.bgra.size(); i += 4)
            fitted.bgra[i] = 255;
    }
    // First content pixel inside the band. A 2000x100 picture with sides 64..1024 becomes 1024x51
    // in a 1024x64 plan, so offsetY is 6 and the content starts 6 * 1024 * 4 = 24576 bytes in.
    std::uint8_t* content = fitted.bgra.data() + (std::size_t(plan.offsetY) * plan.width + plan.offsetX) * 4;
    if (plan.contentWidth == picture.width && plan.contentHeight == picture.height) {
        for (std::uint32_t row = 0; row < picture.height; ++row)
            std::memcpy(content + std::size_t(row) * plan.width * 4,
                        picture.bgra.data() + std::size_t(row) * picture.width * 4, std::size_t(picture.width) * 4);
    } else {
        // Input stride 0 means tightly packed rows; the output stride is the whole plan's row, so
        // that each content row lands between the side bands.
        stbir_resize_uint8(picture.bgra.data(), int(picture.width), int(picture.height), 0, content,
                           int(plan.contentWidth), int(plan.contentHeight), int(std::size_t(plan.width) * 4), 4);
        // Premultiplied pixels scale as they are, but the filter can ring past
        // an edge: no colour may end up brighter than its alpha allows.
        if (picture.premultiplied)
            clampColoursToAlpha(fitted.bgra.data(), fitted.bgra.size());
    }
    return fitted;
}

Picture fitPicture(const Picture& picture, std::uint32_t minSide, std::uint32_t maxSide, std::uint64_t maxPixels) {
    return fitPicture(picture, planFit(picture.width, picture.height, minSide, maxSide, maxPixels));
}

}  // namespace tools
