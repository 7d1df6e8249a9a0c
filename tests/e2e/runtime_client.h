// The test runtime as the story and the frame-tail benchmark see it: the
// runtime DLL beside the program (tests/runtime, tamsell_test_runtime.dll),
// negotiated as the loader does it, and what it recorded read back into
// records of this program's own. The runtime's swapchains are real
// Direct3D 11 textures on the simulator's device; it refuses a frame that
// breaks a rule a real runtime enforces.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/loader_interface.h"
#include "test_runtime.h"

struct RuntimeSwapchain {
    XrSwapchain handle = XR_NULL_HANDLE;
    XrSwapchainCreateInfo info{};
    uint32_t imageCount = 0;
    bool destroyed = false;
    std::size_t createdAtFrame = 0;  // frames submitted before its creation
};

struct RuntimeSpace {
    XrSpace handle = XR_NULL_HANDLE;
    XrReferenceSpaceCreateInfo info{};
    bool destroyed = false;
};

struct SubmittedLayer {
    XrStructureType type = XR_TYPE_UNKNOWN;
    const void* pointer = nullptr;
    XrCompositionLayerQuad quad{};  // a copy when the layer is one of the frame's quads
    int64_t image = -1;             // the quad's image: its swapchain's last released one
};

// A quad of the frame and the image it showed.
struct SubmittedQuad {
    XrCompositionLayerQuad quad{};
    int64_t image = -1;
    // XrCompositionLayerColorScaleBiasKHR in the quad's chain, as the runtime
    // saw it; scale 1 and bias 0 without one.
    bool colorScaleBias = false;
    XrColor4f colorScale{1.0f, 1.0f, 1.0f, 1.0f};
    XrColor4f colorBias{0.0f, 0.0f, 0.0f, 0.0f};
};

struct SubmittedFrame {
    const void* infoPointer = nullptr;
    XrTime displayTime = 0;
    std::vector<SubmittedLayer> layers;  // the first four are known
    XrResult result = XR_SUCCESS;
    // Index of the image released for the quad's swapchain before this frame.
    int64_t quadImage = -1;
    uint32_t acquiresBefore = 0;  // acquire calls made since the previous frame
    uint32_t releasesBefore = 0;
    std::vector<SubmittedQuad> quads;  // every quad, in order (up to eight)

    const XrCompositionLayerQuad* quad() const;
};

using LocateCall = TestRuntimeLocate;

struct RuntimeRecords {
    XrInstance instance = XR_NULL_HANDLE;
    bool createInfoNextWasNull = false;  // the layer handed on an empty chain
    XrSession session = XR_NULL_HANDLE;
    const void* sessionDevice = nullptr;  // the device of the session's binding
    XrTime lastPredictedTime = 0;
    // What xrCreateInstance enabled, as the runtime saw it: names, one space
    // between them.
    std::string enabledExtensions;
    // Every xrAcquireSwapchainImage so far: the runtime's own count, kept when
    // the records are forgotten.
    uint32_t acquireCalls = 0;

    std::vector<RuntimeSwapchain> swapchains;
    std::vector<RuntimeSpace> spaces;
    std::vector<SubmittedFrame> frames;
    std::vector<LocateCall> locates;
    // Calls that create or destroy, in order, e.g. "xrDestroySwapchain 2".
    std::vector<std::string> lifecycleCalls;
    std::vector<std::string> errors;  // rule violations, for the report
};

// What Khronos' loader offers in a negotiation, up to the interface version
// of a layer's or of a runtime's.
XrNegotiateLoaderInfo loaderOffer(uint32_t maxInterfaceVersion);
// Loads the runtime DLL and negotiates with it.
bool loadTestRuntime(std::string& error);
void unloadTestRuntime();

// The records, brought up to date with the runtime's at each call.
RuntimeRecords& runtime();
// The runtime's knobs: formats, layer limit, head pose, one-shot faults.
TestRuntimeKnobs& runtimeKnobs();
// The swapchain formats the runtime offers, in order (at most 16).
void offerFormats(std::initializer_list<int64_t> formats);
// Forgets every record (the textures go back); with `framesOnly`, the frames.
void resetRuntimeRecords(bool framesOnly = false);

// The runtime's lookup, what the layer calls its next one.
PFN_xrGetInstanceProcAddr runtimeGetInstanceProcAddr();
// The loader's end of the chain: creates the runtime's instance.
XrResult XRAPI_CALL runtimeCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                                  const XrApiLayerCreateInfo* layerInfo, XrInstance* instance);
// The runtime's own function of that name, to tell it from a hook.
PFN_xrVoidFunction runtimeFunction(const char* name);

const RuntimeSwapchain* findSwapchain(XrSwapchain handle);
const RuntimeSwapchain* currentSwapchain();  // the last one created and not destroyed
const RuntimeSpace* findSpace(XrSpace handle);
XrSpace spaceOfType(XrReferenceSpaceType type);  // the live one, or null
// Where a space of the session stands in LOCAL now (a VIEW space follows the
// head pose), for the eye-view compositor.
XrPosef spacePoseInLocal(XrSpace handle);

// Image `image` of a live swapchain, width x height x 4 bytes, no padding.
bool readImage(XrSwapchain swapchain, uint32_t image, std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height,
               std::string& error);
