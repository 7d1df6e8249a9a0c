// A small PNG writer: 8-bit RGBA, stored (uncompressed) deflate blocks. Enough
// for pictures of the panel and for inputs of the companion-app tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// `bgra` holds width x height pixels in blue, green, red, alpha order (the
// swapchain's byte order); the file gets them as RGBA.
bool writePng(const std::string& path, const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height);
