// The OpenXR runtime behind the real Tamsell_Overlay.dll in the end-to-end
// test: an in-process stand-in whose swapchains are real Direct3D 11 textures
// on a real device, and which records what the layer hands it. It checks the
// rules a real runtime enforces (acquire, wait, release order; live handles in
// a submitted quad) so that a frame breaking them is refused as it would be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/loader_interface.h"

struct RuntimeSwapchain {
    XrSwapchain handle = XR_NULL_HANDLE;
    XrSwapchainCreateInfo info{};
    std::vector<ID3D11Texture2D*> textures;
    uint32_t nextAcquire = 0;
    std::vector<uint32_t> acquired;  // oldest first, not yet released
    bool oldestWaited = false;
    int64_t lastReleased = -1;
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
    XrCompositionLayerQuad quad{};  // deep copy when the layer is a quad
    int64_t image = -1;             // the quad's image: its swapchain's last released one
};

struct SubmittedFrame {
    const XrFrameEndInfo* infoPointer = nullptr;
    XrTime displayTime = 0;
    std::vector<SubmittedLayer> layers;
    XrResult result = XR_SUCCESS;
    // Index of the image released for the quad's swapchain before this frame.
    int64_t quadImage = -1;
    uint32_t acquiresBefore = 0;  // acquire calls made since the previous frame
    uint32_t releasesBefore = 0;

    const XrCompositionLayerQuad* quad() const;
};

struct LocateCall {
    XrSpace space = XR_NULL_HANDLE;
    XrSpace baseSpace = XR_NULL_HANDLE;
    XrTime time = 0;
};

struct FakeRuntime {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    uint32_t imagesPerSwapchain = 3;

    XrInstance instance = XR_NULL_HANDLE;
    bool createInfoNextWasNull = false;  // the layer handed on an empty chain
    XrSession session = XR_NULL_HANDLE;
    bool sessionBindingSeen = false;
    uint32_t sessionsCreated = 0;

    std::vector<RuntimeSwapchain> swapchains;
    std::vector<RuntimeSpace> spaces;
    std::vector<SubmittedFrame> frames;
    std::vector<LocateCall> locates;
    // Calls that create or destroy, in order, e.g. "xrDestroySwapchain 2".
    std::vector<std::string> lifecycleCalls;

    // What the layer is told: the swapchain formats (SteamVR's kind of list,
    // without 87; others are refused), the layer limit and who the runtime is.
    std::vector<int64_t> swapchainFormats{29, 91, 28};
    uint32_t maxLayerCount = 16;

    XrPosef headPose{{0, 0, 0, 1}, {0, 0, 0}};
    XrTime lastPredictedTime = 0;

    // One-shot faults.
    XrResult failNextEndFrame = XR_SUCCESS;
    XrResult nextWaitResult = XR_SUCCESS;

    uint32_t acquireCalls = 0;
    uint32_t waitCalls = 0;
    uint32_t releaseCalls = 0;
    uint32_t acquiresSinceFrame = 0;
    uint32_t releasesSinceFrame = 0;
    std::vector<std::string> errors;  // rule violations, for the report
};

extern FakeRuntime runtime;

inline constexpr const char* kRuntimeName = "Tamsell Test Runtime";  // version 0.9.1

XrResult XRAPI_CALL runtimeGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);
XrResult XRAPI_CALL runtimeCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                                  const XrApiLayerCreateInfo* layerInfo, XrInstance* instance);
// The runtime's own function of that name, to tell it from a hook.
PFN_xrVoidFunction runtimeFunction(const char* name);

RuntimeSwapchain* findSwapchain(XrSwapchain handle);
RuntimeSwapchain* currentSwapchain();  // the last one created and not destroyed
const RuntimeSpace* findSpace(XrSpace handle);
XrSpace spaceOfType(XrReferenceSpaceType type);  // the live one, or null
// Where a space of the session stands in LOCAL now (a VIEW space follows
// headPose), for the eye-view compositor.
XrPosef spacePoseInLocal(XrSpace handle);

// Releases the textures of every swapchain and forgets all records; the
// device stays.
void resetRuntimeRecords();

// A staging copy of a texture, mapped and copied row by row into `pixels`
// (width x height x 4 bytes, no padding).
bool readTexture(ID3D11Texture2D* texture, std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height,
                 std::string& error);

// Hardware first, then WARP. Returns a description of what was made.
bool createDevice(std::string& description);
