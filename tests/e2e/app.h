// The OpenXR loader and the simulator around the real Tamsell_Overlay.dll:
// the library is loaded and negotiated as the loader does it, the instance
// is created through the layer with the test runtime as the next link, and
// the session (on the simulator's Direct3D 11 device) and frames go through
// the functions the layer hands out. The story and the frame-tail benchmark
// share all of it.
#pragma once

#include <string>

#include "runtime_client.h"

struct Simulator {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;

    HMODULE module = nullptr;
    PFN_xrNegotiateLoaderApiLayerInterface negotiate = nullptr;
    XrNegotiateLoaderInfo loaderInfo{};
    XrNegotiateApiLayerRequest request{};
    XrResult negotiateResult = XR_ERROR_RUNTIME_FAILURE;
    XrResult instanceResult = XR_ERROR_RUNTIME_FAILURE;
    XrInstance instance = XR_NULL_HANDLE;
    XrSystemId systemId = XR_NULL_SYSTEM_ID;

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

// Hardware first, then WARP. Returns a description of what was made.
bool createDevice(std::string& description);
bool loadLayerLibrary(const std::string& path, std::string& error);
void unloadLayerLibrary();
// Negotiation, instance creation and the system, as the loader and the
// simulator make them, with the test runtime's lookup (or what stands in its
// place) as the next link.
bool negotiateAndCreateInstance(std::string& error, PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr = nullptr);
// The runtime, the device, the layer and the instance, for a program that
// checks none of the steps on its own; `description` names the device.
bool openSimulator(const std::string& dll, std::string& description, std::string& error,
                   PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr = nullptr);
// Every Direct3D object goes before the process ends: with megabytes of
// textures still alive at exit, Wine at times ended the process with SIGKILL
// (exit 137) after main had returned. False when the device outlived its
// last reference.
bool closeSimulator();
XrResult createSimulatorSession();
XrResult destroySimulatorSession();
// xrWaitFrame and xrBeginFrame, and the frame end info with the simulator's
// one layer in `simulator.frameInfo`, ready for xrEndFrame.
void prepareSimulatorFrame();
// The same, then xrEndFrame; returns what xrEndFrame returned.
XrResult runSimulatorFrame();
// What the layer's lookup gives for a name.
PFN_xrVoidFunction layerLookup(const char* name);
