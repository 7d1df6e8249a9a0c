// The panel's quad swapchain: creation at a clamped size, the two retired
// generations kept alive, and the record of its images.
#include <algorithm>
#include <string>

#include "log/layer_log.h"
#include "overlay/overlay.h"

namespace {

constexpr uint32_t kMinDimension = 128;
constexpr uint32_t kMaxDimension = 1024;
constexpr int64_t kSwapchainFormat = 87;  // DXGI_FORMAT_B8G8R8A8_UNORM, not sRGB

std::string sizeText(uint32_t width, uint32_t height) {
    return decimalUnsigned(width) + "x" + decimalUnsigned(height);
}

void recordImages(OverlaySession& overlay) {
    const PFN_xrEnumerateSwapchainImages enumerate = layerState.next.xrEnumerateSwapchainImages;
    overlay.swapchainImages.clear();
    if (enumerate != nullptr) {
        uint32_t count = 0;
        enumerate(overlay.swapchain, 0, &count, nullptr);
        XrSwapchainImageD3D11KHR blank{};
        blank.type = XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR;
        blank.next = nullptr;
        blank.texture = nullptr;
        overlay.swapchainImages.assign(count, blank);
        uint32_t written = 0;
        enumerate(overlay.swapchain, count, &written,
                  reinterpret_cast<XrSwapchainImageBaseHeader*>(overlay.swapchainImages.data()));
    }
    // A new ring holds none of the picture's versions yet.
    overlay.imageVersions.assign(overlay.swapchainImages.size(), 0);
}

}  // namespace

uint32_t clampPanelDimension(uint32_t requested) {
    const uint32_t bounded = std::max(std::min(requested, kMaxDimension), kMinDimension);
    return (bounded + 1) & ~1u;
}

bool createQuadSwapchain(uint32_t requestedWidth, uint32_t requestedHeight) {
    const uint32_t width = clampPanelDimension(requestedWidth);
    const uint32_t height = clampPanelDimension(requestedHeight);
    const NextDispatch& next = layerState.next;
    if (next.xrCreateSwapchain == nullptr)
        return false;

    OverlaySession& overlay = layerState.overlay;
    XrSwapchainCreateInfo info{};
    info.type = XR_TYPE_SWAPCHAIN_CREATE_INFO;
    info.next = nullptr;
    info.createFlags = 0;
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    info.format = kSwapchainFormat;
    info.sampleCount = 1;
    info.width = width;
    info.height = height;
    info.faceCount = 1;
    info.arraySize = 1;
    info.mipCount = 1;

    XrSwapchain created = XR_NULL_HANDLE;
    const XrResult result = next.xrCreateSwapchain(overlay.session, &info, &created);
    if (XR_FAILED(result) || created == XR_NULL_HANDLE) {
        logLine("ERROR: swapchain " + sizeText(width, height) + " rechazada (" + decimal(result) +
                "). Se conserva la actual.");
        return false;
    }

    // A retired swapchain may still be read by the compositor for a frame or
    // two, so it is destroyed only when it falls out of the third slot.
    if (next.xrDestroySwapchain != nullptr) {
        if (overlay.oldestSwapchain != XR_NULL_HANDLE)
            next.xrDestroySwapchain(overlay.oldestSwapchain);
        overlay.oldestSwapchain = overlay.previousSwapchain;
        overlay.previousSwapchain = overlay.swapchain;
    }
    overlay.swapchain = created;
    overlay.panelWidth = width;
    overlay.panelHeight = height;
    overlay.transitionFrame = true;
    // An image left acquired belongs to the swapchain just replaced.
    overlay.imageHeld = false;
    overlay.failedWaitFrames = 0;
    overlay.heldWaitSpent = 0;
    recordImages(overlay);

    paintTestPattern(layerState.editMode, layerState.panel.mode == PanelMode::Car);

    logLine("Swapchain del quad -> " + sizeText(width, height) + " (" +
            decimalUnsigned(overlay.swapchainImages.size()) + " imagenes).");
    return true;
}
