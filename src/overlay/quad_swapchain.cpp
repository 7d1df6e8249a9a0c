// The panel's quad swapchain: its format taken from the runtime's list,
// creation at a clamped size, the two retired generations kept alive, and the
// record of its images.
#include <algorithm>
#include <string>
#include <vector>

#include "log/layer_log.h"
#include "overlay/overlay.h"

namespace {

constexpr uint32_t kMinDimension = 128;
constexpr uint32_t kMaxDimension = 1024;
// Desktop pictures are sRGB-encoded, so the _SRGB formats show them as drawn
// (the runtime decodes them when sampling); a UNORM format shows them washed
// out. BGRA first: it is the companion app's own byte order. 87 stays second,
// as the format the layer asked for before it read the list at all.
constexpr int64_t kPreferredFormats[] = {kFormatBgraSrgb, kFormatBgra, kFormatRgbaSrgb, kFormatRgba};
// More than any runtime lists; a longer answer is taken as no answer.
constexpr uint32_t kMaxListedFormats = 256;

std::string sizeText(uint32_t width, uint32_t height) {
    return decimalUnsigned(width) + "x" + decimalUnsigned(height);
}

void recordImages(const NextDispatch& next, OverlaySession& overlay) {
    const PFN_xrEnumerateSwapchainImages enumerate = next.xrEnumerateSwapchainImages;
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

std::string formatListText(const std::vector<int64_t>& formats) {
    std::string text;
    for (std::size_t i = 0; i < formats.size(); ++i)
        text += (i == 0 ? "" : ", ") + decimal(formats[i]);
    return text;
}

// The runtime's list, or an empty one when it cannot be had.
std::vector<int64_t> runtimeFormats(const NextDispatch& next, XrSession session) {
    const PFN_xrEnumerateSwapchainFormats enumerate = next.xrEnumerateSwapchainFormats;
    if (enumerate == nullptr)
        return {};
    uint32_t count = 0;
    if (XR_FAILED(enumerate(session, 0, &count, nullptr)) || count == 0)
        return {};
    std::vector<int64_t> formats(std::min(count, kMaxListedFormats), 0);
    uint32_t written = 0;
    if (XR_FAILED(enumerate(session, static_cast<uint32_t>(formats.size()), &written, formats.data())))
        return {};
    formats.resize(std::min<std::size_t>(written, formats.size()));
    return formats;
}

}  // namespace

int64_t choosePanelFormat(const int64_t* formats, std::size_t count) {
    for (const int64_t preferred : kPreferredFormats) {
        if (std::find(formats, formats + count, preferred) != formats + count)
            return preferred;
    }
    return 0;
}

const char* dxgiFormatName(int64_t format) {
    switch (format) {
        case kFormatBgraSrgb:
            return "B8G8R8A8_UNORM_SRGB";
        case kFormatBgra:
            return "B8G8R8A8_UNORM";
        case kFormatRgbaSrgb:
            return "R8G8B8A8_UNORM_SRGB";
        case kFormatRgba:
            return "R8G8B8A8_UNORM";
        default:
            return "?";
    }
}

bool swapsRedBlue(int64_t format) {
    return format == kFormatRgba || format == kFormatRgbaSrgb;
}

bool selectSwapchainFormat(const NextDispatch& next, OverlaySession& overlay) {
    const std::vector<int64_t> formats = runtimeFormats(next, overlay.session);
    if (formats.empty()) {
        // A runtime that cannot say keeps getting what the layer always asked for.
        overlay.swapchainFormat = kFormatBgra;
        logLine("FORMATO: lista del runtime no disponible; uso 87 (B8G8R8A8_UNORM).");
        return true;
    }
    logLine("FORMATOS del runtime: " + formatListText(formats));
    const int64_t chosen = choosePanelFormat(formats.data(), formats.size());
    if (chosen == 0) {
        logLine("ERROR: el runtime no ofrece ningun formato compatible (91, 87, 29, 28).");
        return false;
    }
    overlay.swapchainFormat = chosen;
    logLine("FORMATO elegido: " + decimal(chosen) + " (" + dxgiFormatName(chosen) + ")");
    return true;
}

uint32_t clampPanelDimension(uint32_t requested) {
    const uint32_t bounded = std::max(std::min(requested, kMaxDimension), kMinDimension);
    return (bounded + 1) & ~1u;
}

bool createQuadSwapchain(const NextDispatch& next, OverlaySession& overlay, PanelImage& image, uint32_t requestedWidth,
                         uint32_t requestedHeight, PatternLook look) {
    const uint32_t width = clampPanelDimension(requestedWidth);
    const uint32_t height = clampPanelDimension(requestedHeight);
    if (next.xrCreateSwapchain == nullptr)
        return false;

    XrSwapchainCreateInfo info{};
    info.type = XR_TYPE_SWAPCHAIN_CREATE_INFO;
    info.next = nullptr;
    info.createFlags = 0;
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    info.format = overlay.swapchainFormat;
    info.sampleCount = 1;
    info.width = width;
    info.height = height;
    info.faceCount = 1;
    info.arraySize = 1;
    info.mipCount = 1;

    XrSwapchain created = XR_NULL_HANDLE;
    const XrResult result = next.xrCreateSwapchain(overlay.session, &info, &created);
    if (XR_FAILED(result) || created == XR_NULL_HANDLE) {
        logLine("ERROR: swapchain" + panelLabel(overlay.panelNumber) + " " + sizeText(width, height) + " rechazada (" +
                decimal(result) + "). Se conserva la actual.");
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
    recordImages(next, overlay);

    paintTestPattern(image, overlay, look);

    logLine("Swapchain del quad" + panelLabel(overlay.panelNumber) + " -> " + sizeText(width, height) + " (" +
            decimalUnsigned(overlay.swapchainImages.size()) + " imagenes).");
    return true;
}
