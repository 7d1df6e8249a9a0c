// The OpenXR loader and the simulator around the real Tamsell_Overlay.dll:
// the library is loaded and negotiated as the loader does it, the instance
// is created through the layer with the fake runtime as the next link, and
// the session and frames go through the functions the layer hands out.
#pragma once

#include <string>

#include "fake_runtime.h"

struct Simulator {
    HMODULE module = nullptr;
    PFN_xrNegotiateLoaderApiLayerInterface negotiate = nullptr;
    XrNegotiateLoaderInfo loaderInfo{};
    XrNegotiateApiLayerRequest request{};
    XrResult negotiateResult = XR_ERROR_RUNTIME_FAILURE;
    XrResult instanceResult = XR_ERROR_RUNTIME_FAILURE;
    XrInstance instance = XR_NULL_HANDLE;

    // What the layer hands out for these names.
    PFN_xrCreateSession createSession = nullptr;
    PFN_xrDestroySession destroySession = nullptr;
    PFN_xrWaitFrame waitFrame = nullptr;
    PFN_xrBeginFrame beginFrame = nullptr;
    PFN_xrEndFrame endFrame = nullptr;

    XrSession session = XR_NULL_HANDLE;
    XrGraphicsBindingD3D11KHR binding{};
    XrSessionCreateInfo sessionInfo{};

    // The simulator's own layer and frame end info, resubmitted every frame.
    XrCompositionLayerProjection projection{};
    const XrCompositionLayerBaseHeader* layerList[1] = {};
    XrFrameEndInfo frameInfo{};
};

extern Simulator simulator;

inline constexpr const char* kLayerName = "XR_APILAYER_TAMSELL_overlay";

bool loadLayerLibrary(const std::string& path, std::string& error);
void unloadLayerLibrary();
// Negotiation and instance creation, as the loader makes them, with the fake
// runtime (or what stands in its place) as the next link.
bool negotiateAndCreateInstance(std::string& error,
                                PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr = runtimeGetInstanceProcAddr);
XrResult createSimulatorSession();
XrResult destroySimulatorSession();
// xrWaitFrame and xrBeginFrame, and the frame end info with the simulator's
// one layer in `simulator.frameInfo`, ready for xrEndFrame.
void prepareSimulatorFrame();
// The same, then xrEndFrame; returns what xrEndFrame returned.
XrResult runSimulatorFrame();
// What the layer's lookup gives for a name.
PFN_xrVoidFunction layerLookup(const char* name);
