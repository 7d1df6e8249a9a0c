// A fake next layer (the runtime behind the layer) and a fake Direct3D 11
// device, for tests that drive the layer through its real entry points.
//
// The fake next layer answers xrGetInstanceProcAddr for every function the
// layer may call, records each call with its arguments, and can lack any
// entry point (its lookup yields null) or fail any call with a chosen result.
// Where no result is forced it holds the layer to the image and frame rules
// of the Wine stages' runtime (tests/runtime/xr_rules.h) and lists what broke
// them in `violations`.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "layer/layer_state.h"
#include "xr_rules.h"

// ---- Fake Direct3D 11 ----------------------------------------------------

struct FakeTexture;

struct UpdateRecord {
    FakeTexture* texture = nullptr;
    UINT subresource = 0;
    bool hadBox = false;
    D3D11_BOX box{};  // when hadBox
    UINT rowPitch = 0;
    UINT depthPitch = 0;
    // rowPitch x (texture height, or the box's) bytes as passed
    std::vector<uint8_t> bytes;
};

struct FakeTexture final : ID3D11Texture2D {
    uint32_t width = 0;
    uint32_t height = 0;
    // The texel store, width x height x 4 bytes (empty until the first upload
    // unless the runtime starts its images zeroed); uploads write into it.
    std::vector<uint8_t> contents;
    ULONG refs = 1;
    HRESULT QueryInterface(const void*, void**) override { return -1; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

struct FakeDevice;

// As in Direct3D 11, a reference on the immediate context also keeps its
// device alive: each one counts towards the device's references too.
struct FakeContext final : ID3D11DeviceContext {
    ULONG refs = 1;
    FakeDevice* device = nullptr;
    std::vector<UpdateRecord> updates;
    HRESULT QueryInterface(const void*, void**) override { return -1; }
    ULONG AddRef() override;
    ULONG Release() override;
    void UpdateSubresource(ID3D11Resource* dst, UINT dstSubresource, const D3D11_BOX* box, const void* src,
                           UINT srcRowPitch, UINT srcDepthPitch) override;
};

struct FakeDevice final : ID3D11Device {
    // The simulator's own reference, plus one per reference on the context
    // beyond the context's first.
    ULONG refs = 1;
    FakeContext context;
    bool giveContext = true;  // false: GetImmediateContext yields null
    int immediateContextCalls = 0;
    // Where the last reference went, which destroys a real device: how often
    // the count reached 0, and whether that happened inside the simulated
    // loader lock (DllMain).
    int finalReleases = 0;
    bool finalReleaseInLoaderLock = false;
    FakeDevice() { context.device = this; }
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;
    HRESULT QueryInterface(const void*, void**) override { return -1; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override;
    void GetImmediateContext(ID3D11DeviceContext** out) override;
};

// ---- Fake next layer -----------------------------------------------------

struct FakeCall {
    std::string name;
    uint64_t handle = 0;  // first handle argument (instance, session, space or swapchain)
    // The type of the call's info structure (acquire, wait, release, end
    // frame ...), 0 when none was passed; and whether its `next` was null.
    int64_t infoType = 0;
    bool infoNextNull = true;
    // Whether the calling thread held layerState.hookMutex.
    bool underHookMutex = false;
};

// A deep copy of what the runtime received in one xrEndFrame.
struct SubmittedFrame {
    XrSession session = XR_NULL_HANDLE;
    bool hadInfo = false;
    const XrFrameEndInfo* received = nullptr;                        // the frame end info pointer as passed
    XrFrameEndInfo info{};                                           // layers pointer as received
    std::vector<const XrCompositionLayerBaseHeader*> layerPointers;  // may dangle once the call returned
    std::vector<XrStructureType> layerTypes;                         // read during the call
    std::vector<XrCompositionLayerQuad> quads;  // copies of the layers whose type is QUAD, in order
    // Beside `quads`: the colour scale chained to each (read during the
    // call), and whether there was one.
    std::vector<XrCompositionLayerColorScaleBiasKHR> colourScales;
    std::vector<bool> hasColourScale;
};

struct FakeSwapchain {
    XrSwapchain handle = XR_NULL_HANDLE;
    XrSwapchainCreateInfo createInfo{};
    std::vector<FakeTexture*> textures;  // owned by the runtime until resetFakeRuntime
    bool destroyed = false;
    ImageCycle images;  // acquire hands out images round-robin
};

struct FakeSpace {
    XrSpace handle = XR_NULL_HANDLE;
    XrReferenceSpaceCreateInfo createInfo{};
    bool destroyed = false;
};

struct FakeRuntime {
    // -- configuration (set before the call that uses it) --
    std::set<std::string> missing;            // lookups of these names yield null
    std::map<std::string, XrResult> results;  // forced results per function name
    uint32_t imageCount = 3;                  // images per swapchain
    bool nullTextures = false;                // enumerate yields null textures
    bool zeroedTextures = true;               // new images start with a zeroed store (off: empty until an upload)
    XrResult waitImageResult = XR_SUCCESS;    // xrWaitSwapchainImage's result (also via results)
    // After a wait that fails with an error, whether the runtime forgets the
    // acquire (OpenXR does not say which it does).
    bool dropAcquireOnFailedWait = false;
    // xrLocateSpace answer
    XrPosef headPose{{0, 0, 0, 1}, {0, 0, 0}};
    XrSpaceLocationFlags locationFlags = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
    XrTime predictedDisplayTime = 1000;  // what xrWaitFrame reports
    bool nullInstanceHandle = false;     // creation succeeds but writes XR_NULL_HANDLE
    bool nullSessionHandle = false;
    bool nullSwapchainHandle = false;
    // Reference space types that xrCreateReferenceSpace refuses
    // (XR_ERROR_REFERENCE_SPACE_UNSUPPORTED).
    std::set<XrReferenceSpaceType> refusedSpaceTypes;
    // xrEnumerateSwapchainFormats' list; xrGetSystemProperties' limit;
    // xrGetInstanceProperties' answer.
    std::vector<int64_t> swapchainFormats{87};
    // The result of the filling call of xrEnumerateSwapchainFormats alone
    // (the count call succeeds), which still reports the count.
    XrResult formatFillResult = XR_SUCCESS;
    uint32_t maxLayerCount = 64;
    // What xrEnumerateInstanceExtensionProperties lists (the D3D11 one alone
    // unless a test adds the colour scale's).
    std::vector<std::string> instanceExtensions{XR_KHR_D3D11_ENABLE_EXTENSION_NAME};
    // An extension the runtime lists and still refuses at creation
    // (XR_ERROR_INITIALIZATION_FAILED).
    std::string refusedExtension;
    std::string runtimeName = "Fake Runtime";
    XrVersion runtimeVersion = XR_MAKE_VERSION(1, 2, 3);

    // -- records --
    std::vector<FakeCall> calls;                            // every call, in order
    std::vector<std::string> lookups;                       // every name looked up through xrGetInstanceProcAddr
    std::vector<uint64_t> lookupInstances;                  // the instance passed with each lookup
    std::vector<bool> lookupNullNames;                      // whether each lookup's name pointer was null
    std::vector<FakeSwapchain> swapchains;                  // every swapchain created, in order
    std::vector<FakeSpace> spaces;                          // every space created, in order
    std::vector<SubmittedFrame> frames;                     // every xrEndFrame
    std::vector<std::string> violations;                    // image and frame rules broken, in order
    std::vector<XrApiLayerCreateInfo> createApiLayerInfos;  // copies of what reached the next xrCreateApiLayerInstance
    std::vector<const XrInstanceCreateInfo*> instanceCreateInfos;
    // The enabled extension names of each creation, read during the call.
    std::vector<std::vector<std::string>> enabledExtensions;
    // The colour scale's extension was enabled at the last successful creation.
    bool colourScaleEnabled = false;
    std::vector<const XrSessionCreateInfo*> sessionCreateInfos;
    std::vector<XrSpace> locateSpaces, locateBases;
    std::vector<XrTime> locateTimes;
    std::vector<uint64_t> waitTimeouts;         // timeouts passed to xrWaitSwapchainImage
    std::vector<uint32_t> enumerateCapacities;  // capacityInput of each xrEnumerateSwapchainImages
    std::vector<uint32_t> acquiredIndices;      // what each successful acquire handed out
    std::vector<uint32_t> formatCapacities;     // capacityInput of each xrEnumerateSwapchainFormats
    std::vector<XrSystemId> systemIds;          // systemId of each xrGetSystemProperties

    // Optional hook run inside the fake xrEndFrame / xrWaitFrame (for
    // lock-discipline tests).
    void (*onEndFrame)() = nullptr;
    void (*onWaitFrame)() = nullptr;

    int count(const std::string& name) const;
    // The names of the calls, in order, leaving out those not in `only` when given.
    std::vector<std::string> callNames(const std::set<std::string>& only = {}) const;
    // The runtime's result for `name`: the forced one, else `otherwise`.
    XrResult resultFor(const std::string& name, XrResult otherwise = XR_SUCCESS) const;
    FakeSpace* findSpace(XrSpace handle);
    FakeSwapchain* findSwapchain(XrSwapchain handle);
    int liveSwapchains() const;
    int liveSpaces() const;
    ~FakeRuntime();
};

// The one fake runtime; the C entry points reach it through this.
FakeRuntime& fakeRuntime();
// Clears configuration and records (frees the fake textures).
void resetFakeRuntime();

// The fake's own lookup and instance creation, as the next layer would
// hand them to the layer in XrApiLayerNextInfo.
XrResult XRAPI_CALL fakeGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);
XrResult XRAPI_CALL fakeCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                               const XrApiLayerCreateInfo* apiLayerInfo, XrInstance* instance);

inline const XrInstance kFakeInstance = reinterpret_cast<XrInstance>(0x1000);
inline const XrSession kFakeSession = reinterpret_cast<XrSession>(0x2000);
