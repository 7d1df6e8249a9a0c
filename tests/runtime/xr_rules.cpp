/*
 * Judges single OpenXR calls on plain records, without calling a runtime. One ImageCycle per
 * swapchain carries the state: an acquire queues an index, a wait marks the front of the queue,
 * and a release moves the front into lastReleased. checkQuadLayer reads lastReleased, so a quad
 * passes only after its swapchain has been through that cycle once. The functions for frames and
 * swapchains only read their input and return the first broken rule they meet, so the order of
 * their checks decides which error comes back.
 */
#include "xr_rules.h"

// Indices go round robin: with three images the calls hand out 0, 1, 2, and then 0 again once an
// image was released. A refused call leaves `index` and the cycle untouched.
XrResult acquireImage(ImageCycle& cycle, uint32_t& index, const char*& violation) {
    violation = nullptr;
    if (cycle.imageCount == 0 || cycle.acquiredCount >= cycle.imageCount) {
        violation = "xrAcquireSwapchainImage with every image acquired";
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    index = cycle.nextAcquire;
    cycle.acquired[cycle.acquiredCount++] = index;
    // An image entering an empty queue becomes the oldest, and nobody has waited on it yet. With
    // others queued the flag describes the one in front and must stay.
    if (cycle.acquiredCount == 1)
        cycle.oldestWaited = false;
    cycle.nextAcquire = (cycle.nextAcquire + 1) % cycle.imageCount;
    return XR_SUCCESS;
}

XrResult waitImage(ImageCycle& cycle, XrResult result, const char*& violation) {
    violation = nullptr;
    if (cycle.acquiredCount == 0 || cycle.oldestWaited) {
        violation = "xrWaitSwapchainImage without an acquired image to wait on";
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    if (result == XR_SUCCESS || result == XR_SESSION_LOSS_PENDING)
        cycle.oldestWaited = true;
    return result;
}

// Shifts the queue down one place, so {2, 0, 1} becomes {0, 1}. The wait flag belonged to the
// image that left and is cleared, so the next one needs its own wait. An empty queue is left
// alone.
void dropOldestImage(ImageCycle& cycle) {
    if (cycle.acquiredCount == 0)
        return;
    for (uint32_t i = 1; i < cycle.acquiredCount; ++i)
        cycle.acquired[i - 1] = cycle.acquired[i];
    --cycle.acquiredCount;
    cycle.oldestWaited = false;
}

XrResult releaseImage(ImageCycle& cycle, const char*& violation) {
    violation = nullptr;
    if (cycle.acquiredCount == 0 || !cycle.oldestWaited) {
        violation = "xrReleaseSwapchainImage without a successful wait";
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    // Must be read before the drop, which overwrites slot 0 with the next image.
    cycle.lastReleased = cycle.acquired[0];
    dropOldestImage(cycle);
    return XR_SUCCESS;
}

XrResult checkQuadLayer(const XrCompositionLayerQuad& quad, const QuadTarget& target, const char*& violation) {
    violation = nullptr;
    // This check comes first because the ones below read through both pointers.
    if (target.swapchain == nullptr || target.images == nullptr) {
        violation = "a quad names a swapchain that does not exist";
        return XR_ERROR_HANDLE_INVALID;
    }
    if (target.images->lastReleased < 0) {
        violation = "a quad names a swapchain with no released image";
        return XR_ERROR_LAYER_INVALID;
    }
    if (!target.spaceAlive) {
        violation = "a quad in a space that does not exist";
        return XR_ERROR_HANDLE_INVALID;
    }
    const XrRect2Di& rect = quad.subImage.imageRect;
    // The sign tests run first, so the casts cannot wrap, and the 64-bit sums cannot overflow. In
    // a swapchain 800 wide, offset 700 with width 200 gives 900 and is refused; width 100 just
    // fits.
    if (rect.offset.x < 0 || rect.offset.y < 0 || rect.extent.width <= 0 || rect.extent.height <= 0 ||
        static_cast<uint64_t>(rect.offset.x) + static_cast<uint64_t>(rect.extent.width) > target.swapchain->width ||
        static_cast<uint64_t>(rect.offset.y) + static_cast<uint64_t>(rect.extent.height) > target.swapchain->height) {
        violation = "a quad's image rectangle lies outside its swapchain";
        return XR_ERROR_SWAPCHAIN_RECT_INVALID;
    }
    if (quad.subImage.imageArrayIndex >= target.swapchain->arraySize) {
        violation = "a quad's array index lies outside its swapchain";
        return XR_ERROR_VALIDATION_FAILURE;
    }
    return XR_SUCCESS;
}

XrResult checkQuadChain(const XrCompositionLayerQuad& quad, bool colourScaleEnabled,
                        XrCompositionLayerColorScaleBiasKHR& colourScale, bool& found, const char*& violation) {
    violation = nullptr;
    found = false;
    constexpr XrCompositionLayerFlags kKnownFlags = XR_COMPOSITION_LAYER_CORRECT_CHROMATIC_ABERRATION_BIT |
                                                    XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT |
                                                    XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT;
    if ((quad.layerFlags & ~kKnownFlags) != 0) {
        violation = "a quad with unknown layer flags";
        return XR_ERROR_VALIDATION_FAILURE;
    }
    for (auto* item = static_cast<const XrBaseInStructure*>(quad.next); item != nullptr; item = item->next) {
        // `found` also makes a second colour scale in the same chain a violation.
        if (item->type != XR_TYPE_COMPOSITION_LAYER_COLOR_SCALE_BIAS_KHR || found) {
            violation = "a quad's next chain holds a structure the runtime does not know";
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (!colourScaleEnabled) {
            violation = "a quad's colour scale without XR_KHR_composition_layer_color_scale_bias enabled";
            return XR_ERROR_VALIDATION_FAILURE;
        }
        colourScale = *reinterpret_cast<const XrCompositionLayerColorScaleBiasKHR*>(item);
        colourScale.next = nullptr;
        found = true;
    }
    return XR_SUCCESS;
}

XrResult checkLayerList(const XrFrameEndInfo& info, uint32_t maxLayerCount, const char*& violation) {
    violation = nullptr;
    // Exceeding the limit returns an error but leaves `violation` null, unlike a null pointer.
    // Zero layers pass even when `layers` itself is null.
    if (info.layerCount > maxLayerCount)
        return XR_ERROR_LAYER_LIMIT_EXCEEDED;
    for (uint32_t i = 0; i < info.layerCount; ++i) {
        if (info.layers == nullptr || info.layers[i] == nullptr) {
            violation = "a null layer pointer";
            return XR_ERROR_LAYER_INVALID;
        }
    }
    return XR_SUCCESS;
}

XrResult checkSwapchainCreateInfo(const XrSwapchainCreateInfo& info, const int64_t* formats, uint32_t formatCount) {
    bool offered = false;
    for (uint32_t i = 0; i < formatCount && !offered; ++i)
        offered = formats[i] == info.format;
    if (!offered)
        return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
    if (info.width == 0 || info.height == 0 || info.sampleCount != 1 || info.arraySize != 1 || info.mipCount != 1 ||
        info.faceCount != 1) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    return XR_SUCCESS;
}

// The total is written before the capacity is judged, so a caller whose buffer is too small still
// learns the size: total 4 with capacity 2 stores 4 and returns XR_ERROR_SIZE_INSUFFICIENT.
// Capacity 0 is the size query and never looks at `out`.
XrResult twoCallCount(uint32_t total, uint32_t capacity, uint32_t* count, const void* out, bool& fill) {
    fill = false;
    if (count == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    *count = total;
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < total)
        return XR_ERROR_SIZE_INSUFFICIENT;
    if (out == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    fill = true;
    return XR_SUCCESS;
}
