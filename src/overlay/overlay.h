// Overlay rendering: setup at session creation, the quad swapchain, the
// panel's picture and its upload, and the companion app link. Owns the
// overlay, panelImage and app records of LayerState; reaches out only through
// the next layer's session functions, the simulator's Direct3D 11 device and
// the platform's sections and tick.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layer/layer_state.h"

void setupOverlay(XrInstance instance, const XrSessionCreateInfo* createInfo);

// The DXGI formats the panel can be drawn in (the companion app and the test
// pattern are BGRA; 28 and 29 get red and blue swapped on the way in).
inline constexpr int64_t kFormatRgba = 28;      // DXGI_FORMAT_R8G8B8A8_UNORM
inline constexpr int64_t kFormatRgbaSrgb = 29;  // DXGI_FORMAT_R8G8B8A8_UNORM_SRGB
inline constexpr int64_t kFormatBgra = 87;      // DXGI_FORMAT_B8G8R8A8_UNORM
inline constexpr int64_t kFormatBgraSrgb = 91;  // DXGI_FORMAT_B8G8R8A8_UNORM_SRGB
// The first of 91, 87, 29, 28 in the list; 0 when none is there.
int64_t choosePanelFormat(const int64_t* formats, std::size_t count);
// The DXGI name without its DXGI_FORMAT_ prefix ("?" for other formats).
const char* dxgiFormatName(int64_t format);
bool swapsRedBlue(int64_t format);
// Reads the session's list of formats and sets overlay.swapchainFormat,
// logging the list and the choice. False when the list has none of the four
// formats; a list that cannot be had gives 87.
bool selectSwapchainFormat();

bool createQuadSwapchain(uint32_t requestedWidth, uint32_t requestedHeight);
// The size a request really gets: each side clamped to [128, 1024], then even.
uint32_t clampPanelDimension(uint32_t requested);

void paintTestPattern(bool editMode, bool carMode);
void uploadPanelImage(uint32_t imageIndex);
// Records that PanelImage changed: a new version that no image holds yet.
void markPanelImageChanged();

// Pixel runs of 4-byte BGRA pixels; colours are little-endian words (blue in
// the low byte). The copies force every alpha byte to 255 on the way; the
// second one also swaps the red and blue bytes (BGRA into RGBA).
void fillPixels(uint8_t* dst, std::size_t pixelCount, uint32_t colour);
void copyPixelsForcingAlpha(uint8_t* dst, const uint8_t* src, std::size_t pixelCount);
void copyPixelsSwappingRedBlue(uint8_t* dst, const uint8_t* src, std::size_t pixelCount);

// The companion section's header as one poll sees it. Each field is read
// once; when the magic is wrong (or the view too small for a header) nothing
// after it is read and magicOk is false.
struct AppHeaderSnapshot {
    bool magicOk = false;
    uint32_t recenterSeq = 0;
    uint32_t active = 0;
    uint32_t frameSeq = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
// `view` is the section's mapped view (4-byte aligned) of `viewSize` bytes.
AppHeaderSnapshot readAppHeader(const uint8_t* view, std::size_t viewSize);
// Whether a width x height picture lies entirely inside a view of `viewSize` bytes.
bool appPictureFits(std::size_t viewSize, uint32_t width, uint32_t height);
// Copies the top-left min(width, dstWidth) x min(height, dstHeight) pixels of
// the section's picture into a dstWidth x dstHeight picture, forcing alpha to
// 255 (and swapping red and blue when `swapRedBlue`); the rest of `dst` keeps
// what it held. Copies nothing and returns false when the picture does not
// fit in the view.
bool copyAppPicture(const uint8_t* view, std::size_t viewSize, uint32_t width, uint32_t height, uint8_t* dst,
                    uint32_t dstWidth, uint32_t dstHeight, bool swapRedBlue = false);

enum class ConnectForm { Setup, Retry };
void connectCompanionApp(ConnectForm form = ConnectForm::Setup);
void pollCompanionApp();
// Unmaps and closes the section and resets the link (teardown).
void closeCompanionApp();
