// Overlay rendering: setup at session creation, the quad swapchain, the
// panel's picture and its upload, and the companion app link. Owns the
// overlay, panelImage and app records of LayerState; reaches out only through
// the next layer's session functions, the simulator's Direct3D 11 device and
// the platform's sections and tick.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layer/layer_state.h"

void setupOverlay(const XrSessionCreateInfo* createInfo);

bool createQuadSwapchain(uint32_t requestedWidth, uint32_t requestedHeight);
// The size a request really gets: each side clamped to [128, 1024], then even.
uint32_t clampPanelDimension(uint32_t requested);

void paintTestPattern(bool editMode, bool carMode);
void uploadPanelImage(uint32_t imageIndex);
// Records that PanelImage changed: a new version that no image holds yet.
void markPanelImageChanged();

// Pixel runs of 4-byte BGRA pixels; colours are little-endian words (blue in
// the low byte). The copy forces every alpha byte to 255 on the way.
void fillPixels(uint8_t* dst, std::size_t pixelCount, uint32_t colour);
void copyPixelsForcingAlpha(uint8_t* dst, const uint8_t* src, std::size_t pixelCount);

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
// 255; the rest of `dst` keeps what it held. Copies nothing and returns false
// when the picture does not fit in the view.
bool copyAppPicture(const uint8_t* view, std::size_t viewSize, uint32_t width, uint32_t height, uint8_t* dst,
                    uint32_t dstWidth, uint32_t dstHeight);

enum class ConnectForm { Setup, Retry };
void connectCompanionApp(ConnectForm form = ConnectForm::Setup);
void pollCompanionApp();
// Unmaps and closes the section and resets the link (teardown).
void closeCompanionApp();
