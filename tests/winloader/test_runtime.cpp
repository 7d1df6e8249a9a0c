// tamsell_test_runtime.dll: a small OpenXR runtime for Direct3D 11 that the
// real Khronos loader loads from a runtime manifest. Its swapchains are real
// textures on the application's device; it offers a configurable list of
// swapchain formats and a configurable layer limit, refuses what a strict
// runtime refuses (a format it does not offer, more layers than its limit,
// image calls out of order) and records every frame for the test application
// (test_runtime.h).
#include "test_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/loader_interface.h"

namespace {

// The exported negotiation call hands the loader one lookup function, and the loader reaches every
// other runtime call through the table behind it. Instance creation reads the configuration, a
// session supplies the device, and swapchains built on that device pass their images round in
// acquire, wait, release order. Frame submission checks the layers against this bookkeeping and
// records its verdict, whether it accepts or refuses. One global state object ties these calls
// together, and three further exports let the test application read back the counters, the
// recorded frames and the pixels of the last accepted quad.
constexpr uintptr_t kInstanceHandle = 0x7E57;
constexpr XrSystemId kSystemId = 0x5157;
constexpr uintptr_t kSessionHandle = 0x5E55;
// Space and swapchain handles are these bases plus a one-based position in the matching vector, so
// the first swapchain is 0x5C0001 and the base itself is never a valid handle. They are numbers,
// not pointers, and must not be dereferenced.
constexpr uintptr_t kSpaceBase = 0x5A0000;
constexpr uintptr_t kSwapchainBase = 0x5C0000;
constexpr uint32_t kImagesPerSwapchain = 3;
// XrTime counts nanoseconds, so this period is about 90 frames a second.
constexpr XrTime kFramePeriod = 11111111;

// Bookkeeping for one swapchain. The entry stays in the state's vector after destruction, with its
// textures released and the destroyed flag set, because removing it would shift the positions that
// later handles are computed from.
struct Swapchain {
    XrSwapchainCreateInfo info{};
    std::vector<ID3D11Texture2D*> textures;
    // Ring position of the image the next acquire hands out. With three images the sequence is 0,
    // 1, 2, 0.
    uint32_t nextAcquire = 0;
    // Image indices acquired and not yet released, oldest first. Wait and release both act on the
    // front entry.
    std::vector<uint32_t> acquired;
    // Tells whether the front entry of the acquired list has been waited on. One flag is enough
    // because a second wait is refused until that image is released.
    bool oldestWaited = false;
    // Index of the image most recently released, or -1 until the first release. A quad shows this
    // image, and the readback copies it.
    int32_t lastReleased = -1;
    bool destroyed = false;
};

struct State {
    std::vector<int64_t> formats;
    uint32_t maxLayers = 16;
    bool instanceLive = false;
    bool sessionLive = false;
    // Borrowed from the session's graphics binding without adding a reference, so the application
    // has to keep the device alive while it uses swapchains.
    ID3D11Device* device = nullptr;
    std::vector<XrReferenceSpaceType> spaces;  // index + 1 is the handle's offset
    std::vector<Swapchain> swapchains;
    std::vector<TestRuntimeFrame> frames;
    // Position in the swapchain vector, not a pointer, because a later swapchain can make the
    // vector reallocate. It is -1 until a quad passes its checks.
    int32_t lastQuadSwapchain = -1;
    TestRuntimeSummary summary{};
    uint64_t frameCounter = 0;
};

// No lock guards this object, so calls into the runtime must not overlap on different threads.
State state;

// Counts every broken rule but keeps only the first message, since later violations are often
// consequences of the first. The text is cut to fit the fixed buffer in the summary.
void violation(const char* what) {
    if (state.summary.violations++ == 0)
        std::snprintf(state.summary.firstViolation, sizeof state.summary.firstViolation, "%s", what);
}

std::string environment(const char* name, const char* fallback) {
    char value[512];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // A length of zero covers both an unset and an empty variable, and a value that does not fit
    // reports the size it needs. In each case the fallback is used, so the longest accepted value
    // is 511 characters.
    if (length == 0 || length >= sizeof value)
        return fallback;
    return std::string(value, length);
}

// Replaces the format list and layer limit from the environment. An empty variable means the
// default here, which is why an empty format list has to be asked for with the word "none".
void readConfiguration() {
    state.formats.clear();
    const std::string list = environment("TAMSELL_TEST_RUNTIME_FORMATS", "87,91,28,29");
    if (list != "none") {
        std::size_t start = 0;
        while (start <= list.size()) {
            // Without a further comma, find returns npos and min turns that into the end of the
            // list. For "87,91" the items start at 0 and 3, then start becomes 6, which is past
            // the size of 5, and the loop ends. Empty items, as after a trailing comma, are
            // skipped.
            const std::size_t comma = std::min(list.find(',', start), list.size());
            const std::string item = list.substr(start, comma - start);
            if (!item.empty())
                state.formats.push_back(std::strtoll(item.c_str(), nullptr, 10));
            start = comma + 1;
        }
    }
    const long limit = std::strtol(environment("TAMSELL_TEST_RUNTIME_MAX_LAYERS", "16").c_str(), nullptr, 10);
    // Zero, a negative number and text that does not begin with a number all fall back to 16.
    state.maxLayers = limit > 0 ? static_cast<uint32_t>(limit) : 16;
}

bool offered(int64_t format) {
    for (int64_t item : state.formats) {
        if (item == format)
            return true;
    }
    return false;
}

// Turns a handle back into its entry, or null if it was never issued or has been destroyed. With
// two swapchains the accepted values are base + 1 and base + 2, which map to positions 0 and 1.
// The pointer holds only until the next swapchain is added, as the vector may then move.
Swapchain* findSwapchain(XrSwapchain handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value <= kSwapchainBase || value > kSwapchainBase + state.swapchains.size())
        return nullptr;
    Swapchain& swapchain = state.swapchains[value - kSwapchainBase - 1];
    return swapchain.destroyed ? nullptr : &swapchain;
}

bool knownSpace(XrSpace handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    return value > kSpaceBase && value <= kSpaceBase + state.spaces.size();
}

bool liveSession(XrSession session) {
    return state.sessionLive && reinterpret_cast<uintptr_t>(session) == kSessionHandle;
}

// Gives up the one reference that creation obtained for each texture. Clearing the list prevents a
// second release, and the flag makes the handle unknown to later calls. It also cleans up a
// swapchain that was only partly built.
void releaseSwapchain(Swapchain& swapchain) {
    for (ID3D11Texture2D* texture : swapchain.textures)
        texture->Release();
    swapchain.textures.clear();
    swapchain.destroyed = true;
}

// The OpenXR two-call pattern: a capacity of zero only reports the count, and a second call with
// enough room fetches the items. The count is written before the capacity check, so a caller whose
// array is too small still learns the size it needs. Nothing is copied in that case.
template <typename T>
XrResult fillArray(const std::vector<T>& items, uint32_t capacity, uint32_t* count, T* out) {
    if (count == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    *count = static_cast<uint32_t>(items.size());
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < items.size() || out == nullptr)
        return XR_ERROR_SIZE_INSUFFICIENT;
    for (std::size_t i = 0; i < items.size(); ++i)
        out[i] = items[i];
    return XR_SUCCESS;
}

// Declared ahead of its body because the function table lists it, while the body itself searches
// that table.
XrResult XRAPI_CALL rtGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);

XrResult XRAPI_CALL rtEnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity, uint32_t* count,
                                                           XrExtensionProperties* properties) {
    // A runtime carries no API layers of its own, so a query for a named layer is refused.
    if (layerName != nullptr)
        return XR_ERROR_API_LAYER_NOT_PRESENT;
    if (count == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    *count = 1;
    if (capacity == 0)
        return XR_SUCCESS;
    if (properties == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    std::snprintf(properties[0].extensionName, sizeof properties[0].extensionName, "%s",
                  XR_KHR_D3D11_ENABLE_EXTENSION_NAME);
    properties[0].extensionVersion = 1;
    return XR_SUCCESS;
}

// Allows one instance at a time. The environment is read again for each new instance, so a test
// can change the variables between two instances, but not while one is live.
XrResult XRAPI_CALL rtCreateInstance(const XrInstanceCreateInfo* info, XrInstance* instance) {
    if (info == nullptr || instance == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    if (state.instanceLive)
        return XR_ERROR_LIMIT_REACHED;
    readConfiguration();
    state.instanceLive = true;
    *instance = reinterpret_cast<XrInstance>(kInstanceHandle);
    return XR_SUCCESS;
}

// Releases swapchains that are still open without counting a violation, unlike session
// destruction. The recorded frames and counters stay, so they can be read after the instance is
// gone.
XrResult XRAPI_CALL rtDestroyInstance(XrInstance) {
    for (Swapchain& swapchain : state.swapchains) {
        if (!swapchain.destroyed)
            releaseSwapchain(swapchain);
    }
    state.instanceLive = false;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtGetInstanceProperties(XrInstance, XrInstanceProperties* properties) {
    if (properties == nullptr || properties->type != XR_TYPE_INSTANCE_PROPERTIES)
        return XR_ERROR_VALIDATION_FAILURE;
    properties->runtimeVersion = XR_MAKE_VERSION(1, 2, 3);
    std::snprintf(properties->runtimeName, sizeof properties->runtimeName, "%s", "Tamsell Test Runtime");
    return XR_SUCCESS;
}

// No event is ever delivered, including session state changes, so an application that waits for
// one before it begins its session would wait forever.
XrResult XRAPI_CALL rtPollEvent(XrInstance, XrEventDataBuffer*) {
    return XR_EVENT_UNAVAILABLE;
}

XrResult XRAPI_CALL rtGetSystem(XrInstance, const XrSystemGetInfo* info, XrSystemId* system) {
    if (info == nullptr || system == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY)
        return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
    *system = kSystemId;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtGetSystemProperties(XrInstance, XrSystemId system, XrSystemProperties* properties) {
    if (system != kSystemId)
        return XR_ERROR_SYSTEM_INVALID;
    if (properties == nullptr || properties->type != XR_TYPE_SYSTEM_PROPERTIES)
        return XR_ERROR_VALIDATION_FAILURE;
    properties->systemId = kSystemId;
    properties->vendorId = 0x7A;
    std::snprintf(properties->systemName, sizeof properties->systemName, "%s", "Tamsell Test HMD");
    properties->graphicsProperties.maxSwapchainImageWidth = 4096;
    properties->graphicsProperties.maxSwapchainImageHeight = 4096;
    // The same value that frame submission enforces, so an application that respects the reported
    // limit is not refused for its layer count.
    properties->graphicsProperties.maxLayerCount = state.maxLayers;
    properties->trackingProperties.orientationTracking = XR_TRUE;
    properties->trackingProperties.positionTracking = XR_TRUE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtGetD3D11GraphicsRequirementsKHR(XrInstance, XrSystemId system,
                                                      XrGraphicsRequirementsD3D11KHR* requirements) {
    if (system != kSystemId)
        return XR_ERROR_SYSTEM_INVALID;
    if (requirements == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    requirements->adapterLuid = LUID{};
    requirements->minFeatureLevel = D3D_FEATURE_LEVEL_10_0;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtCreateSession(XrInstance, const XrSessionCreateInfo* info, XrSession* session) {
    if (info == nullptr || session == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    if (state.sessionLive)
        return XR_ERROR_LIMIT_REACHED;
    ID3D11Device* device = nullptr;
    // The device arrives in a structure chained to the create info, among others that may be there
    // too. Unknown types are passed over, and if several D3D11 bindings are chained the last one
    // counts.
    for (auto* item = static_cast<const XrBaseInStructure*>(info->next); item != nullptr; item = item->next) {
        if (item->type == XR_TYPE_GRAPHICS_BINDING_D3D11_KHR)
            device = reinterpret_cast<const XrGraphicsBindingD3D11KHR*>(item)->device;
    }
    if (device == nullptr)
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    state.device = device;
    state.sessionLive = true;
    *session = reinterpret_cast<XrSession>(kSessionHandle);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtDestroySession(XrSession session) {
    if (!liveSession(session))
        return XR_ERROR_HANDLE_INVALID;
    // The application is expected to destroy its swapchains first. Each one left over counts as a
    // violation, then is released so that its textures do not outlive the session.
    for (Swapchain& swapchain : state.swapchains) {
        if (!swapchain.destroyed) {
            violation("a swapchain outlived its session");
            releaseSwapchain(swapchain);
        }
    }
    state.sessionLive = false;
    return XR_SUCCESS;
}

// Beginning and ending a session or beginning a frame only checks the session handle. No running
// state is kept, so the order of these calls is not judged.
XrResult XRAPI_CALL rtBeginSession(XrSession session, const XrSessionBeginInfo*) {
    return liveSession(session) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

XrResult XRAPI_CALL rtEndSession(XrSession session) {
    return liveSession(session) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

// Returns at once instead of pacing the caller, so tests run at full speed. Display time comes
// from a counter, not a clock: the first frame gets 1011111111 and each later one is a period
// further on, which makes the times repeatable.
XrResult XRAPI_CALL rtWaitFrame(XrSession session, const XrFrameWaitInfo*, XrFrameState* frameState) {
    if (!liveSession(session) || frameState == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    ++state.frameCounter;
    frameState->predictedDisplayTime = 1000000000 + kFramePeriod * static_cast<XrTime>(state.frameCounter);
    frameState->predictedDisplayPeriod = kFramePeriod;
    frameState->shouldRender = XR_TRUE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtBeginFrame(XrSession session, const XrFrameBeginInfo*) {
    return liveSession(session) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

// Checks a quad against the swapchain and space records. The image index and the readback target
// are set only when all checks pass, so a refused quad leaves the caller's -1 and the previous
// target untouched.
XrResult checkQuad(const XrCompositionLayerQuad& quad, int32_t& image) {
    Swapchain* swapchain = findSwapchain(quad.subImage.swapchain);
    if (swapchain == nullptr) {
        violation("a quad names a swapchain that does not exist");
        return XR_ERROR_HANDLE_INVALID;
    }
    if (swapchain->lastReleased < 0) {
        violation("a quad names a swapchain with no released image");
        return XR_ERROR_LAYER_INVALID;
    }
    if (!knownSpace(quad.space)) {
        violation("a quad in a space that does not exist");
        return XR_ERROR_HANDLE_INVALID;
    }
    const XrRect2Di& rect = quad.subImage.imageRect;
    // Negative offsets are ruled out first because the casts to unsigned would turn them into huge
    // values. The sums use 64 bits so that two large 32-bit numbers cannot wrap round. In a
    // swapchain 1024 wide, offset 1000 with width 100 reaches 1100 and is refused, while offset
    // 924 just fits.
    if (rect.offset.x < 0 || rect.offset.y < 0 || rect.extent.width <= 0 || rect.extent.height <= 0 ||
        static_cast<uint64_t>(rect.offset.x) + static_cast<uint64_t>(rect.extent.width) > swapchain->info.width ||
        static_cast<uint64_t>(rect.offset.y) + static_cast<uint64_t>(rect.extent.height) > swapchain->info.height) {
        violation("a quad's image rectangle lies outside its swapchain");
        return XR_ERROR_SWAPCHAIN_RECT_INVALID;
    }
    image = swapchain->lastReleased;
    state.lastQuadSwapchain = static_cast<int32_t>(swapchain - state.swapchains.data());
    return XR_SUCCESS;
}

// Judges one submitted frame and records it in every case, including refusals and invalid
// arguments, so frame indices match the order of the calls. The info and layer pointers are stored
// as plain addresses for comparison and are not followed after the call returns.
XrResult XRAPI_CALL rtEndFrame(XrSession session, const XrFrameEndInfo* info) {
    TestRuntimeFrame frame{};
    frame.frameEndInfo = info;
    frame.quadIndex = -1;
    frame.quadImage = -1;
    XrResult result = XR_SUCCESS;
    if (!liveSession(session) || info == nullptr || info->type != XR_TYPE_FRAME_END_INFO) {
        result = XR_ERROR_VALIDATION_FAILURE;
    } else {
        frame.layerCount = info->layerCount;
        // The record has room for four layer pointers. They are taken before the limit check, so a
        // frame refused for too many layers still shows what was submitted.
        for (uint32_t i = 0; i < info->layerCount && i < 4; ++i)
            frame.firstLayers[i] = info->layers != nullptr ? info->layers[i] : nullptr;
        // With a limit of 16, a frame of 16 layers goes on to be checked and one of 17 is refused.
        // The refusal is not a violation, and no quad is looked for, so its quad index stays -1.
        if (info->layerCount > state.maxLayers) {
            result = XR_ERROR_LAYER_LIMIT_EXCEEDED;
        } else {
            for (uint32_t i = 0; i < info->layerCount; ++i) {
                const XrCompositionLayerBaseHeader* layer = info->layers != nullptr ? info->layers[i] : nullptr;
                if (layer == nullptr) {
                    violation("a null layer pointer");
                    result = XR_ERROR_LAYER_INVALID;
                    break;
                }
                // Only the first quad is examined. Later quads and other layer types just need a
                // non-null pointer.
                if (layer->type == XR_TYPE_COMPOSITION_LAYER_QUAD && frame.quadIndex < 0) {
                    frame.quadIndex = static_cast<int32_t>(i);
                    XrCompositionLayerQuad quad;
                    // The full quad size is read only after the type field has shown that the
                    // layer is a quad, since the base header is smaller.
                    std::memcpy(&quad, layer, sizeof quad);
                    const XrResult quadResult = checkQuad(quad, frame.quadImage);
                    if (XR_FAILED(quadResult)) {
                        result = quadResult;
                        break;
                    }
                }
            }
        }
    }
    frame.result = result;
    state.frames.push_back(frame);
    return result;
}

XrResult XRAPI_CALL rtCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space) {
    if (!liveSession(session) || info == nullptr || space == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    state.spaces.push_back(info->referenceSpaceType);
    *space = reinterpret_cast<XrSpace>(kSpaceBase + state.spaces.size());
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtDestroySpace(XrSpace space) {
    if (!knownSpace(space)) {
        violation("xrDestroySpace of an unknown space");
        return XR_ERROR_HANDLE_INVALID;
    }
    return XR_SUCCESS;
}

// Every known space sits at the same place: the pose is the identity whatever the two spaces and
// the time are, and it is flagged as valid and tracked.
XrResult XRAPI_CALL rtLocateSpace(XrSpace space, XrSpace baseSpace, XrTime, XrSpaceLocation* location) {
    if (!knownSpace(space) || !knownSpace(baseSpace))
        return XR_ERROR_HANDLE_INVALID;
    if (location == nullptr || location->type != XR_TYPE_SPACE_LOCATION)
        return XR_ERROR_VALIDATION_FAILURE;
    location->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                              XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    location->pose = XrPosef{{0, 0, 0, 1}, {0, 0, 0}};
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtEnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count,
                                                int64_t* formats) {
    if (!liveSession(session))
        return XR_ERROR_HANDLE_INVALID;
    return fillArray(state.formats, capacity, count, formats);
}

XrResult XRAPI_CALL rtCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* handle) {
    if (!liveSession(session) || info == nullptr || handle == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    // Only this refusal is counted in the summary. Bad dimensions or unsupported counts fail below
    // without being counted.
    if (!offered(info->format)) {
        ++state.summary.swapchainsRefused;
        return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
    }
    if (info->width == 0 || info->height == 0 || info->sampleCount != 1 || info->arraySize != 1 ||
        info->mipCount != 1 || info->faceCount != 1) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    Swapchain swapchain;
    swapchain.info = *info;
    // The chained structures belong to the caller and may be gone after this call, so the stored
    // copy must not point to them.
    swapchain.info.next = nullptr;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = info->width;
    desc.Height = info->height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = static_cast<DXGI_FORMAT>(info->format);
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    for (uint32_t i = 0; i < kImagesPerSwapchain; ++i) {
        ID3D11Texture2D* texture = nullptr;
        if (FAILED(state.device->CreateTexture2D(&desc, nullptr, &texture))) {
            // If, say, the third texture fails, the two already made are released here. The entry
            // has not joined the vector yet, so no handle is used up.
            releaseSwapchain(swapchain);
            return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
        }
        swapchain.textures.push_back(texture);
    }
    state.swapchains.push_back(std::move(swapchain));
    ++state.summary.swapchainsCreated;
    state.summary.lastSwapchainFormat = info->format;
    *handle = reinterpret_cast<XrSwapchain>(kSwapchainBase + state.swapchains.size());
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtDestroySwapchain(XrSwapchain handle) {
    Swapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr) {
        violation("xrDestroySwapchain of an unknown swapchain");
        return XR_ERROR_HANDLE_INVALID;
    }
    releaseSwapchain(*swapchain);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtEnumerateSwapchainImages(XrSwapchain handle, uint32_t capacity, uint32_t* count,
                                               XrSwapchainImageBaseHeader* images) {
    Swapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr)
        return XR_ERROR_HANDLE_INVALID;
    if (count == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    const auto total = static_cast<uint32_t>(swapchain->textures.size());
    *count = total;
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < total || images == nullptr)
        return XR_ERROR_SIZE_INSUFFICIENT;
    auto* d3dImages = reinterpret_cast<XrSwapchainImageD3D11KHR*>(images);
    for (uint32_t i = 0; i < total; ++i) {
        // The caller must set the type of each element before the call. Elements ahead of a wrong
        // one have already received their texture when the error is returned.
        if (d3dImages[i].type != XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR)
            return XR_ERROR_VALIDATION_FAILURE;
        d3dImages[i].texture = swapchain->textures[i];
    }
    return XR_SUCCESS;
}

// Hands out images in ring order and allows several to be held at once, up to the whole set. The
// call counter rises even when the call fails.
XrResult XRAPI_CALL rtAcquireSwapchainImage(XrSwapchain handle, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
    ++state.summary.acquireCalls;
    Swapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr || index == nullptr)
        return XR_ERROR_HANDLE_INVALID;
    if (swapchain->acquired.size() >= swapchain->textures.size()) {
        violation("xrAcquireSwapchainImage with every image acquired");
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    *index = swapchain->nextAcquire;
    swapchain->acquired.push_back(swapchain->nextAcquire);
    if (swapchain->acquired.size() == 1)
        swapchain->oldestWaited = false;
    // The remainder wraps the ring, so 2 is followed by 0. The divisor is not zero here, because
    // destroyed swapchains, whose texture list is empty, are turned away by the lookup.
    swapchain->nextAcquire = (swapchain->nextAcquire + 1) % static_cast<uint32_t>(swapchain->textures.size());
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtWaitSwapchainImage(XrSwapchain handle, const XrSwapchainImageWaitInfo*) {
    Swapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr)
        return XR_ERROR_HANDLE_INVALID;
    // A wait concerns the oldest acquired image only. After acquiring 0 and 1, one wait covers
    // image 0, and a second is refused until image 0 has been released.
    if (swapchain->acquired.empty() || swapchain->oldestWaited) {
        violation("xrWaitSwapchainImage without an acquired image to wait on");
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    swapchain->oldestWaited = true;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtReleaseSwapchainImage(XrSwapchain handle, const XrSwapchainImageReleaseInfo*) {
    Swapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr)
        return XR_ERROR_HANDLE_INVALID;
    if (swapchain->acquired.empty() || !swapchain->oldestWaited) {
        violation("xrReleaseSwapchainImage without a successful wait");
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    // The oldest image becomes the one that quads show. The flag is then cleared because the next
    // image in the list has not been waited on yet.
    swapchain->lastReleased = static_cast<int32_t>(swapchain->acquired.front());
    swapchain->acquired.erase(swapchain->acquired.begin());
    swapchain->oldestWaited = false;
    return XR_SUCCESS;
}

struct NamedFunction {
    const char* name;
    PFN_xrVoidFunction function;
};

// Brings functions of different signatures to the one pointer type the table stores. The caller
// must cast back to the true signature before calling.
template <typename F>
PFN_xrVoidFunction asVoid(F function) {
    return reinterpret_cast<PFN_xrVoidFunction>(function);
}

// A function is reachable by the loader only if it is listed here under its exact OpenXR name, so
// a new entry point needs a row as well as a body.
const NamedFunction kFunctions[] = {
    {"xrGetInstanceProcAddr", asVoid(rtGetInstanceProcAddr)},
    {"xrEnumerateInstanceExtensionProperties", asVoid(rtEnumerateInstanceExtensionProperties)},
    {"xrCreateInstance", asVoid(rtCreateInstance)},
    {"xrDestroyInstance", asVoid(rtDestroyInstance)},
    {"xrGetInstanceProperties", asVoid(rtGetInstanceProperties)},
    {"xrPollEvent", asVoid(rtPollEvent)},
    {"xrGetSystem", asVoid(rtGetSystem)},
    {"xrGetSystemProperties", asVoid(rtGetSystemProperties)},
    {"xrGetD3D11GraphicsRequirementsKHR", asVoid(rtGetD3D11GraphicsRequirementsKHR)},
    {"xrCreateSession", asVoid(rtCreateSession)},
    {"xrDestroySession", asVoid(rtDestroySession)},
    {"xrBeginSession", asVoid(rtBeginSession)},
    {"xrEndSession", asVoid(rtEndSession)},
    {"xrWaitFrame", asVoid(rtWaitFrame)},
    {"xrBeginFrame", asVoid(rtBeginFrame)},
    {"xrEndFrame", asVoid(rtEndFrame)},
    {"xrCreateReferenceSpace", asVoid(rtCreateReferenceSpace)},
    {"xrDestroySpace", asVoid(rtDestroySpace)},
    {"xrLocateSpace", asVoid(rtLocateSpace)},
    {"xrEnumerateSwapchainFormats", asVoid(rtEnumerateSwapchainFormats)},
    {"xrCreateSwapchain", asVoid(rtCreateSwapchain)},
    {"xrDestroySwapchain", asVoid(rtDestroySwapchain)},
    {"xrEnumerateSwapchainImages", asVoid(rtEnumerateSwapchainImages)},
    {"xrAcquireSwapchainImage", asVoid(rtAcquireSwapchainImage)},
    {"xrWaitSwapchainImage", asVoid(rtWaitSwapchainImage)},
    {"xrReleaseSwapchainImage", asVoid(rtReleaseSwapchainImage)},
};

// Ignores the instance, so functions needed before one exists, such as xrCreateInstance, are found
// too. An unknown name also sets the output to null, which keeps a stale pointer from being
// called.
XrResult XRAPI_CALL rtGetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function) {
    if (name == nullptr || function == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    for (const NamedFunction& entry : kFunctions) {
        if (std::strcmp(entry.name, name) == 0) {
            *function = entry.function;
            return XR_SUCCESS;
        }
    }
    *function = nullptr;
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

extern "C" {

// Entry point the loader looks up by name. It succeeds only if the current interface version lies
// within the loader's range, both ends included, and the structure types match. The lookup
// function it returns leads to all the rest.
__declspec(dllexport) XrResult XRAPI_CALL
    xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* request) {
    if (loaderInfo == nullptr || request == nullptr ||
        loaderInfo->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
        request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST ||
        loaderInfo->minInterfaceVersion > XR_CURRENT_LOADER_RUNTIME_VERSION ||
        loaderInfo->maxInterfaceVersion < XR_CURRENT_LOADER_RUNTIME_VERSION) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    request->runtimeInterfaceVersion = XR_CURRENT_LOADER_RUNTIME_VERSION;
    request->runtimeApiVersion = XR_MAKE_VERSION(1, 0, 0);
    request->getInstanceProcAddr = rtGetInstanceProcAddr;
    return XR_SUCCESS;
}

__declspec(dllexport) void __cdecl testRuntimeSummary(TestRuntimeSummary* summary) {
    if (summary == nullptr)
        return;
    *summary = state.summary;
    // The frame count is taken from the record list at this moment, so it equals the number of
    // xrEndFrame calls, refused ones included, and bounds the index for reading frames.
    summary->frames = static_cast<uint32_t>(state.frames.size());
}

__declspec(dllexport) int __cdecl testRuntimeFrame(uint32_t index, TestRuntimeFrame* frame) {
    if (frame == nullptr || index >= state.frames.size())
        return 0;
    *frame = state.frames[index];
    return 1;
}

// Copies through a staging texture, because a default-usage texture cannot be mapped for reading.
// It takes the image released last at the time of this call, which may be newer than the one noted
// in the frame record if another release came after that frame.
__declspec(dllexport) int __cdecl testRuntimeReadQuad(uint8_t* pixels, uint32_t capacity, uint32_t* width,
                                                      uint32_t* height) {
    if (state.lastQuadSwapchain < 0 || state.device == nullptr || pixels == nullptr || width == nullptr ||
        height == nullptr) {
        return 0;
    }
    const Swapchain& swapchain = state.swapchains[static_cast<std::size_t>(state.lastQuadSwapchain)];
    // A destroyed swapchain has an empty texture list, so this check must come before the indexing
    // below.
    if (swapchain.destroyed || swapchain.lastReleased < 0)
        return 0;
    ID3D11Texture2D* texture = swapchain.textures[static_cast<std::size_t>(swapchain.lastReleased)];
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // Capacity is in bytes at four per pixel: a 640 by 480 image needs 1228800. The product is
    // formed in 64 bits so a large image cannot wrap round and seem to fit.
    if (static_cast<uint64_t>(desc.Width) * desc.Height * 4 > capacity)
        return 0;
    D3D11_TEXTURE2D_DESC stagingDesc = desc;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    // Direct3D 11 rejects a staging texture with bind flags, so those copied from the source
    // description have to be cleared.
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stagingDesc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(state.device->CreateTexture2D(&stagingDesc, nullptr, &staging)))
        return 0;
    ID3D11DeviceContext* context = nullptr;
    state.device->GetImmediateContext(&context);
    context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    int ok = 0;
    // Mapping with no flags waits until the GPU has finished the copy, so the rows read below are
    // complete.
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        for (uint32_t row = 0; row < desc.Height; ++row) {
            // The driver may pad each row, so the source advances by RowPitch and the destination
            // by width times four. Copying the image as one block would skew it whenever the two
            // differ.
            std::memcpy(pixels + static_cast<std::size_t>(row) * desc.Width * 4,
                        static_cast<const uint8_t*>(mapped.pData) + static_cast<std::size_t>(row) * mapped.RowPitch,
                        static_cast<std::size_t>(desc.Width) * 4);
        }
        context->Unmap(staging, 0);
        *width = desc.Width;
        *height = desc.Height;
        ok = 1;
    }
    // GetImmediateContext adds a reference, so the context is released along with the staging
    // texture, whether or not the mapping worked.
    context->Release();
    staging->Release();
    return ok;
}

}  // extern "C"
