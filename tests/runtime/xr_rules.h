// The rules a strict OpenXR runtime holds an application to, shared by the
// test runtimes: the host's fake next layer (tests/support) and the
// Direct3D 11 runtime DLL of the Wine stages. Each check answers what such a
// runtime returns and, where a rule is broken, says which (`violation`, left
// null when none is). Also the table each runtime's xrGetInstanceProcAddr
// hands its functions out from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/xr.h"

// One swapchain's images as the application cycles through them: handed out
// round robin, waited on and released oldest first.
struct ImageCycle {
    static constexpr uint32_t kMaxImages = 8;
    uint32_t imageCount = 0;
    uint32_t nextAcquire = 0;
    uint32_t acquired[kMaxImages] = {};  // oldest first, not yet released
    uint32_t acquiredCount = 0;
    bool oldestWaited = false;
    int64_t lastReleased = -1;  // -1 until an image was released
};

// xrAcquireSwapchainImage: the next image, unless every image is out.
XrResult acquireImage(ImageCycle& cycle, uint32_t& index, const char*& violation);
// xrWaitSwapchainImage: the oldest acquired image, once. The runtime's answer
// `result` leaves it waited when it is XR_SUCCESS or XR_SESSION_LOSS_PENDING,
// unwaited when it is a timeout or an error.
XrResult waitImage(ImageCycle& cycle, XrResult result, const char*& violation);
// A runtime that forgets the oldest acquired image (after a failed wait).
void dropOldestImage(ImageCycle& cycle);
// xrReleaseSwapchainImage: the oldest acquired image, after its wait.
XrResult releaseImage(ImageCycle& cycle, const char*& violation);

// What a quad layer names, as the runtime knows it: its swapchain (null when
// it names none alive) and whether its space is alive.
struct QuadTarget {
    const XrSwapchainCreateInfo* swapchain = nullptr;
    const ImageCycle* images = nullptr;
    bool spaceAlive = false;
};
XrResult checkQuadLayer(const XrCompositionLayerQuad& quad, const QuadTarget& target, const char*& violation);

// A quad's `next` chain as a runtime reads it: a colour scale
// (XrCompositionLayerColorScaleBiasKHR, copied into `colourScale`, `found`
// set) only when the instance enabled its extension, and no other structure.
// Layer flags: only the three OpenXR defines.
XrResult checkQuadChain(const XrCompositionLayerQuad& quad, bool colourScaleEnabled,
                        XrCompositionLayerColorScaleBiasKHR& colourScale, bool& found, const char*& violation);

// The frame end info's layer list, before any layer is read: the layer limit
// and no null pointer.
XrResult checkLayerList(const XrFrameEndInfo& info, uint32_t maxLayerCount, const char*& violation);

// xrCreateSwapchain's fixed fields for a flat panel's swapchain, and its
// format among those offered.
XrResult checkSwapchainCreateInfo(const XrSwapchainCreateInfo& info, const int64_t* formats, uint32_t formatCount);

// The two-call idiom of the xrEnumerate functions: writes the count, and
// sets `fill` when there is room for every item.
XrResult twoCallCount(uint32_t total, uint32_t capacity, uint32_t* count, const void* out, bool& fill);

template <typename T>
XrResult fillTwoCall(const T* items, uint32_t total, uint32_t capacity, uint32_t* count, T* out) {
    bool fill = false;
    const XrResult result = twoCallCount(total, capacity, count, out, fill);
    for (uint32_t i = 0; fill && i < total; ++i)
        out[i] = items[i];
    return result;
}

// A runtime's table of the functions its xrGetInstanceProcAddr hands out.
struct NamedFunction {
    const char* name;
    PFN_xrVoidFunction function;
};

template <typename Function>
PFN_xrVoidFunction asVoid(Function function) {
    return reinterpret_cast<PFN_xrVoidFunction>(function);
}

// The table's function named `name`, null when it holds none.
template <std::size_t Count>
PFN_xrVoidFunction namedFunction(const NamedFunction (&table)[Count], const char* name) {
    for (const NamedFunction& entry : table) {
        if (std::strcmp(entry.name, name) == 0)
            return entry.function;
    }
    return nullptr;
}
