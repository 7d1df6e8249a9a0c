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
constexpr uint32_t kGrowthStep = 128;
constexpr XrDuration kFirstImageWaitTimeout = 100000000;  // 100 ms, as the frame's own wait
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

void recordImages(const NextDispatch& next, XrSwapchain swapchain, std::vector<XrSwapchainImageD3D11KHR>& images) {
    const PFN_xrEnumerateSwapchainImages enumerate = next.xrEnumerateSwapchainImages;
    images.clear();
    if (enumerate != nullptr) {
        uint32_t count = 0;
        enumerate(swapchain, 0, &count, nullptr);
        XrSwapchainImageD3D11KHR blank{};
        blank.type = XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR;
        blank.next = nullptr;
        blank.texture = nullptr;
        images.assign(count, blank);
        uint32_t written = 0;
        enumerate(swapchain, count, &written, reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data()));
    }
}

// Asks the runtime for a width x height swapchain of the session's format;
// the refusal's line when it says no.
XrSwapchain makeSwapchain(const NextDispatch& next, const OverlaySession& overlay, uint32_t width, uint32_t height) {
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
        return XR_NULL_HANDLE;
    }
    return created;
}

// `created` becomes the current swapchain with its images. A retired
// swapchain may still be read by the compositor for a frame or two, so it is
// destroyed only when it falls out of the third slot.
void adoptSwapchain(const NextDispatch& next, OverlaySession& overlay, XrSwapchain created, uint32_t width,
                    uint32_t height, std::vector<XrSwapchainImageD3D11KHR>&& images) {
    if (next.xrDestroySwapchain != nullptr) {
        if (overlay.oldestSwapchain != XR_NULL_HANDLE)
            next.xrDestroySwapchain(overlay.oldestSwapchain);
        overlay.oldestSwapchain = overlay.previousSwapchain;
        overlay.previousSwapchain = overlay.swapchain;
    }
    overlay.swapchain = created;
    overlay.swapchainWidth = width;
    overlay.swapchainHeight = height;
    // An image left acquired belongs to the swapchain just replaced.
    forgetHeldImage(overlay);
    overlay.swapchainImages = std::move(images);
    // A new ring holds none of the picture's versions yet.
    overlay.imageVersions.assign(overlay.swapchainImages.size(), 0);
}

void logNewSwapchain(const OverlaySession& overlay) {
    logLine("Swapchain del quad" + panelLabel(overlay.panelNumber) + " -> " +
            sizeText(overlay.swapchainWidth, overlay.swapchainHeight) + " (" +
            decimalUnsigned(overlay.swapchainImages.size()) + " imagenes).");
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

bool decodesSrgb(int64_t format) {
    return format == kFormatBgraSrgb || format == kFormatRgbaSrgb;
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
    const XrSwapchain created = makeSwapchain(next, overlay, width, height);
    if (created == XR_NULL_HANDLE)
        return false;

    std::vector<XrSwapchainImageD3D11KHR> images;
    recordImages(next, created, images);
    adoptSwapchain(next, overlay, created, width, height, std::move(images));
    overlay.panelWidth = width;
    overlay.panelHeight = height;
    overlay.transitionFrame = true;

    // The image outlives its sessions, and a new one may take the other kind
    // of format; the pattern below is a new version, so a baked opacity is
    // made again the new way.
    image.bakedInLinearLight = decodesSrgb(overlay.swapchainFormat);
    paintTestPattern(image, overlay, look);
    logNewSwapchain(overlay);
    return true;
}

uint32_t grownPanelDimension(uint32_t pictureSide) {
    const uint32_t rounded = (std::min(pictureSide, kMaxDimension) + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
    return std::clamp(rounded, kMinDimension, kMaxDimension);
}

bool createGrownSwapchain(const NextDispatch& next, const OverlaySession& overlay, uint32_t pictureWidth,
                          uint32_t pictureHeight, NewSwapchain& grown) {
    if (next.xrCreateSwapchain == nullptr)
        return false;
    // A side the picture fits in keeps its room; the other one grows.
    const auto side = [](uint32_t current, uint32_t picture) {
        return picture <= current ? current : std::max(current, grownPanelDimension(picture));
    };
    const uint32_t width = side(overlay.swapchainWidth, pictureWidth);
    const uint32_t height = side(overlay.swapchainHeight, pictureHeight);
    grown.handle = makeSwapchain(next, overlay, width, height);
    if (grown.handle == XR_NULL_HANDLE)
        return false;
    grown.width = width;
    grown.height = height;
    recordImages(next, grown.handle, grown.images);
    return true;
}

void destroyNewSwapchain(const NextDispatch& next, NewSwapchain& grown) {
    if (grown.handle != XR_NULL_HANDLE && next.xrDestroySwapchain != nullptr)
        next.xrDestroySwapchain(grown.handle);
    grown = NewSwapchain{};
}

bool switchToSwapchain(const NextDispatch& next, OverlaySession& overlay, PanelImage& image, NewSwapchain& grown) {
    if (next.xrAcquireSwapchainImage == nullptr || next.xrWaitSwapchainImage == nullptr ||
        next.xrReleaseSwapchainImage == nullptr) {
        destroyNewSwapchain(next, grown);
        return false;
    }
    XrSwapchainImageAcquireInfo acquireInfo{};
    acquireInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO;
    uint32_t index = 0;
    XrResult result = next.xrAcquireSwapchainImage(grown.handle, &acquireInfo, &index);
    if (result == XR_SUCCESS) {
        XrSwapchainImageWaitInfo waitInfo{};
        waitInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO;
        waitInfo.timeout = kFirstImageWaitTimeout;
        result = next.xrWaitSwapchainImage(grown.handle, &waitInfo);
    }
    // Only a waited image is ours to write and to release; a swapchain may be
    // destroyed with an image still acquired.
    const bool writable = result == XR_SUCCESS && index < grown.images.size() &&
                          grown.images[index].texture != nullptr &&
                          uploadPicture(overlay.device, grown.images[index].texture, image, overlay.panelWidth,
                                        overlay.panelHeight, grown.width, grown.height);
    if (writable) {
        XrSwapchainImageReleaseInfo releaseInfo{};
        releaseInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO;
        result = next.xrReleaseSwapchainImage(grown.handle, &releaseInfo);
    }
    if (!writable || result < 0) {
        logLine("AVISO: la swapchain" + panelLabel(overlay.panelNumber) + " " + sizeText(grown.width, grown.height) +
                " no dio imagen (" + decimal(result) + "). Se conserva la actual.");
        destroyNewSwapchain(next, grown);
        return false;
    }
    adoptSwapchain(next, overlay, grown.handle, grown.width, grown.height, std::move(grown.images));
    overlay.imageVersions[index] = image.version;
    overlay.releasedVersion = image.version;
    overlay.imageReleasedThisFrame = true;
    grown = NewSwapchain{};
    logNewSwapchain(overlay);
    return true;
}
